// The keys of friends and of everyone else Kestro exchanged mail with: what
// is known of an address's key, and the user's decisions on it, as the
// friend editor and the "Friends' keys" window make them.
#include "config/ConfigStore.h"
#include "core/PeerKeys.h"
#include "kestroctl/Command.h"
#include "kestroctl/ConfigEdit.h"
#include "message/PrivateFormat.h"
#include "state/Secrets.h"

namespace {

// Used both when ShowKey finds no entry and when KeyEdit refuses a change, so every command
// reports a missing key the same way.
QString NoKeyMessage(const QString& address) {
  return QStringLiteral("no key of %1 is known yet; it comes with the first mail from that address").arg(address);
}

// The state line: "not known yet", "trusted since DATE", "verified (...)" or "KEY CHANGED ...".
QString StateText(const PeerKey* entry) {
  if (!entry) return QStringLiteral("not known yet");
  // A pending change is reported before the verified mark, so an entry with a new key reads as KEY
  // CHANGED even when its old key was verified.
  if (entry->Changed())
    return QStringLiteral(
        "KEY CHANGED: a mail came with a different key; 'friend accept' takes it, "
        "'friend keep' keeps the old one");
  if (entry->Verified) return QStringLiteral("verified (trusted since %1)").arg(entry->Since);
  return QStringLiteral("trusted since %1").arg(entry->Since);
}

// The safety number is computed from both public keys, own first, and shown in digit groups;
// ShowKey calls it once for the known key and, while a change is pending, once more for the new
// one.
QString NumberText(const QByteArray& own, const QByteArray& theirs) {
  return peer::GroupedDigits(peer::SafetyNumber(own, theirs));
}

// Read-only command: exactly DIR and ADDRESS, and the folder and the address are checked before
// anything is opened.
int ShowKey(const QStringList& args) {
  CtlExpectArgs(args, 2, 2);
  const QString dir = CtlFolder(args[0]);
  const QString& address = args[1];
  CtlRequireFolder(dir);
  CtlCheckAddress(address);
  ConfigStore data(nullptr, dir);
  // Nothing is written back when data goes out of scope, so showing a key never alters the
  // configuration.
  data.SetSaveOnDestroy(false);
  ConfigSecrets kept(data);
  kept.Load();  // the identity's secret key may be in the keyring
  PeerKeyBook book;
  book.LoadFrom(data.DataMain().Nested("PEERKEYS"));
  // The identity is derived from the stored base64 secret; identity.IsNull() below is the case
  // where no key pair came from it.
  const peer::KeyPair identity =
      peer::KeyPairFromSecret(QByteArray::fromBase64(data.DataMain().AsString("MAIN_IDENTITY_KEY").toLatin1()));
  const PeerKey* entry = book.Find(address);

  // Three cases in order: the keyring held the secret back (its problem text is shown instead of a
  // key), no identity exists yet, or the own public key is printed.
  QString out = QStringLiteral("Own key: %1\n")
                    .arg(kept.Held("MAIN_IDENTITY_KEY") ? kept.Problem()
                         : identity.IsNull()           ? QStringLiteral("none yet; Kestro makes one at its next start")
                                                       : peer::KeyText(identity.Public));
  out += QStringLiteral("Friend's key: %1\n").arg(entry ? peer::KeyText(entry->Key) : QStringLiteral("none"));
  if (entry && entry->Changed()) out += QStringLiteral("New key: %1\n").arg(peer::KeyText(entry->NewKey));
  out += QStringLiteral("State: %1\n").arg(StateText(entry));
  // A safety number needs both sides, so it is left out when either the entry or the own identity
  // is missing.
  if (entry && !identity.IsNull()) {
    out += QStringLiteral("Safety number: %1\n").arg(NumberText(identity.Public, entry->Key));
    if (entry->Changed())
      out += QStringLiteral("New safety number: %1\n").arg(NumberText(identity.Public, entry->NewKey));
  }
  if (entry && entry->Private)
    out += QStringLiteral("Private: requests in the older format are refused until the key is forgotten\n");
  CtlPrint(out);
  // Printing first means the own key and the 'not known yet' state still reach the user before the
  // command ends with an error.
  if (!entry) throw CtlError(NoKeyMessage(address).toStdString());
  return 0;
}

// Opens the configuration for a change of address's entry; raises CtlError
// when the book has none.
struct KeyEdit : CtlModelEdit {
  const PeerKey* Entry;
  explicit KeyEdit(const QStringList& args)
      : CtlModelEdit((CtlCheckAddress(args[1]), CtlFolder(args[0]))), Entry(Main.PeerKeys().Find(args[1])) {
    if (!Entry) throw CtlError(NoKeyMessage(args[1]).toStdString());
  }
};

int Verify(const QStringList& args) {
  CtlExpectArgs(args, 2, 3);
  // The optional third argument may only be --off; without it the mark is set.
  const bool off = CtlOptionalFlag(args, 2, "--off");
  KeyEdit edit(args);
  // Setting the mark is refused while a new key waits for a decision; clearing it is allowed in
  // either state.
  if (!off && edit.Entry->Changed())
    throw CtlError(QStringLiteral("the key of %1 changed; decide on it first with 'friend accept' or 'friend keep'")
                       .arg(args[1])
                       .toStdString());
  // !off becomes the new value of the mark: true sets it, false clears it.
  edit.Main.PeerKeys().SetVerified(args[1], !off);
  return edit.Save();
}

int Decide(const QStringList& args, bool accept) {
  CtlExpectArgs(args, 2, 2);
  KeyEdit edit(args);
  // Accept and keep apply only to a pending change; an unchanged entry is an error that names the
  // word of the command that was run.
  if (!edit.Entry->Changed())
    throw CtlError(QStringLiteral("the key of %1 has not changed; there is nothing to %2")
                       .arg(args[1], accept ? QStringLiteral("accept") : QStringLiteral("keep"))
                       .toStdString());
  if (accept)
    edit.Main.PeerKeys().AcceptNewKey(args[1]);
  else
    edit.Main.PeerKeys().KeepOldKey(args[1]);
  return edit.Save();
}

int Accept(const QStringList& args) { return Decide(args, true); }
int Keep(const QStringList& args) { return Decide(args, false); }

int Reset(const QStringList& args) {
  CtlExpectArgs(args, 2, 2);
  KeyEdit edit(args);
  // Any entry, changed or not, may be forgotten; KeyEdit has already refused an address with none.
  edit.Main.PeerKeys().Forget(args[1]);
  return edit.Save();
}

}  // namespace

KESTROCTL_COMMAND("friend key", "DIR ADDRESS",
                  "Prints the own public key, the key known of ADDRESS (and a new one, when it changed), its state and "
                  "the safety number to compare with the friend; exit 1 when no key of ADDRESS is known.",
                  ShowKey);
KESTROCTL_COMMAND("friend verify", "DIR ADDRESS [--off]",
                  "Marks the key of ADDRESS as verified (the safety number was compared with the friend), or with "
                  "--off clears the mark.",
                  Verify);
KESTROCTL_COMMAND("friend accept", "DIR ADDRESS", "Takes the new key of ADDRESS in place of the old one.", Accept);
KESTROCTL_COMMAND("friend keep", "DIR ADDRESS", "Keeps the old key of ADDRESS and drops the new one.", Keep);
KESTROCTL_COMMAND("friend reset", "DIR ADDRESS",
                  "Forgets the key of ADDRESS: the next key that comes from it is trusted, and its requests in the "
                  "older format are served again.",
                  Reset);
