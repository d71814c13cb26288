/*
 * Keeps the secret fields of a configuration's main table in the desktop keyring and out of the
 * saved files, while the table in memory holds the plain values. Load probes the keyring, fills
 * empty listed fields from their entries, records the ones it cannot read in FHeld, and then opens
 * the sealed request keys; Retry repeats those reads for held fields. SaveFiles first syncs
 * changed values to the keyring, then blanks the fields whose entry matches, seals the request
 * keys under a key derived from the identity secret, writes the files and puts the blanked values
 * back. FListed (entries named by the file), FKnown (what each entry holds now) and FHeld are
 * shared by every method, and Load must run before the others rely on them.
 */
#include "state/Secrets.h"

#include "platform/ErrorLog.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <optional>

#include <sodium.h>

namespace {

// One row per secret field: the main-table field, the word that starts its keyring key, and a
// translatable description where %1 is the account and %2 the configuration folder.
struct SecretKind {
  const char* Field;
  const char* Kind;  // the first word of the entry's key
  const char* What;  // for the person: "the password of ACCOUNT"
};
// The order of these rows is the order Fields() returns, so it fixes which held secret Problem()
// reports first and the order SyncKeyring and SaveFiles walk the fields.
const SecretKind kKinds[] = {
    {"OPTIONS_POP3_PASSWORD", "password", QT_TRANSLATE_NOOP("Secrets", "the password of %1")},
    {"OPTIONS_SMTP_PASSWORD", "smtp-password", QT_TRANSLATE_NOOP("Secrets", "the outgoing password of %1")},
    {"OPTIONS_OAUTH2_TOKEN", "oauth2-token", QT_TRANSLATE_NOOP("Secrets", "the sign-in tokens of %1")},
    {"MAIN_IDENTITY_KEY", "identity-key", QT_TRANSLATE_NOOP("Secrets", "the identity key of the configuration %2")},
};
const QString kIdentityField = QStringLiteral("MAIN_IDENTITY_KEY");
const QString kRequests = QStringLiteral("REQUESTS");

// Linear search; null for any field not in kKinds, which Load uses to drop unknown list lines and
// KeyFor and HeldText use to fall back to generic wording.
const SecretKind* KindOf(const QString& field) {
  for (const SecretKind& k : kKinds)
    if (field == QLatin1String(k.Field)) return &k;
  return nullptr;
}

// The request keys sealed in one field: "1:" and Base64 of nonce and box, the
// box holding "NUMBER SECRET" lines, under a key derived from the identity's
// secret key (never the identity key itself).
const char kSealContext[crypto_kdf_CONTEXTBYTES + 1] = "KestroRq";
// Marks the sealed format; OpenSealedKeys refuses any text that does not start with it.
const QByteArray kSealPrefix = "1:";
// Passed as additional authenticated data to both encrypt and decrypt, so a box sealed with other
// data fails to open.
const QByteArray kSealData = "Kestro request keys";

// sodium_init runs on the first call only; the static keeps its result, and SealKey checks it
// before any derivation.
bool SodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Derives subkey 1 under the seal context from the identity secret. Returns empty when the secret
// is not crypto_kdf_KEYBYTES long, libsodium failed to start, or derivation failed, and callers
// treat empty as "cannot seal or open".
QByteArray SealKey(const QByteArray& identitySecret) {
  QByteArray key(crypto_aead_xchacha20poly1305_ietf_KEYBYTES, '\0');
  if (identitySecret.size() != crypto_kdf_KEYBYTES || !SodiumReady()) return {};
  if (crypto_kdf_derive_from_key(reinterpret_cast<unsigned char*>(key.data()), key.size(), 1, kSealContext,
                                 reinterpret_cast<const unsigned char*>(identitySecret.constData())) != 0)
    return {};
  return key;
}

// Layout: 24-byte nonce, then ciphertext and 16-byte tag, Base64 after the prefix. Example: keys
// {7: abc, 12: xyz} give "12 xyz\n7 abc\n", 13 bytes, so the box is 24+13+16 = 53 bytes, 72 Base64
// characters, 74 with the prefix.
QString SealRequestKeys(const QMap<QString, QString>& keys, const QByteArray& identitySecret) {
  const QByteArray key = SealKey(identitySecret);
  if (key.isEmpty()) return {};
  QByteArray plain;
  // QMap iterates in key order, so lines come out sorted by request number as text ("12" before
  // "7").
  for (auto it = keys.begin(); it != keys.end(); ++it) plain += it.key().toLatin1() + ' ' + it.value().toLatin1() + '\n';
  QByteArray out(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  // A fresh random nonce per seal, so sealing the same keys twice gives different text.
  randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &written,
      reinterpret_cast<const unsigned char*>(plain.constData()), plain.size(),
      reinterpret_cast<const unsigned char*>(kSealData.constData()), kSealData.size(), nullptr, nonce,
      reinterpret_cast<const unsigned char*>(key.constData()));
  // Wipes the plaintext copy; only the encrypted box leaves this function.
  sodium_memzero(plain.data(), plain.size());
  return QString::fromLatin1(kSealPrefix + out.toBase64());
}

// The request keys of a sealed field; nothing when it cannot be opened.
std::optional<QMap<QString, QString>> OpenSealedKeys(const QString& sealed, const QByteArray& identitySecret) {
  const QByteArray text = sealed.toLatin1();
  const QByteArray key = SealKey(identitySecret);
  if (!text.startsWith(kSealPrefix) || key.isEmpty()) return std::nullopt;
  const QByteArray box = QByteArray::fromBase64(text.mid(kSealPrefix.size()));
  constexpr int kOverhead = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES;
  // Anything shorter than nonce plus tag cannot be a box; the check also keeps the plaintext size
  // below from going negative.
  if (box.size() < kOverhead) return std::nullopt;
  QByteArray plain(box.size() - kOverhead, '\0');
  unsigned long long got = 0;
  const auto* nonce = reinterpret_cast<const unsigned char*>(box.constData());
  // Decryption checks the tag against the derived key and the associated data, so a different
  // identity secret or altered text ends here with nothing.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data()), &got, nullptr,
          nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, box.size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
          reinterpret_cast<const unsigned char*>(kSealData.constData()), kSealData.size(), nonce,
          reinterpret_cast<const unsigned char*>(key.constData())) != 0)
    return std::nullopt;
  // Keeps only the bytes the decryption reported.
  plain.truncate(static_cast<qsizetype>(got));
  QMap<QString, QString> keys;
  // Each line splits at its first space, so the value may hold further spaces; a line with no
  // space or a leading space, such as the empty piece after the last newline, is skipped.
  for (const QByteArray& line : plain.split('\n')) {
    const qsizetype space = line.indexOf(' ');
    if (space > 0) keys.insert(QString::fromLatin1(line.left(space)), QString::fromLatin1(line.mid(space + 1)));
  }
  sodium_memzero(plain.data(), plain.size());
  return keys;
}

// Where the secrets are kept is said in the log once per configuration, and
// again when it changes: not at every start of every command.
const QString kToldField = QStringLiteral("MAIN_SECRETS_TOLD");

}  // namespace

// Holds a reference only: the store must outlive this object.
ConfigSecrets::ConfigSecrets(ConfigStore& data) : FData(data) {}

// Built once from kKinds on first use and shared by every instance.
const QStringList& ConfigSecrets::Fields() {
  static const QStringList fields = [] {
    QStringList f;
    for (const SecretKind& k : kKinds) f << QString::fromLatin1(k.Field);
    return f;
  }();
  return fields;
}

// The account name is part of every keyring key and of the texts; an empty one switches both to
// their account-less forms.
QString ConfigSecrets::Account() const { return FData.DataMain().AsString("OPTIONS_POP3_ACCOUNT").trimmed(); }

// The folder of the main file, as an absolute path, so configurations in different folders get
// different keyring entries.
QString ConfigSecrets::Folder() const { return QFileInfo(FData.MainFile()).absolutePath(); }

// Example: OPTIONS_SMTP_PASSWORD with account "a1" in folder "/c" gives "smtp-password of a1 in
// /c"; with no account "smtp-password in /c"; a field not in kKinds starts with "secret".
QString ConfigSecrets::KeyFor(const QString& field) const {
  const SecretKind* kind = KindOf(field);
  const QString account = Account();
  const QString name = QString::fromLatin1(kind ? kind->Kind : "secret");
  return account.isEmpty() ? QStringLiteral("%1 in %2").arg(name, Folder())
                           : QStringLiteral("%1 of %2 in %3").arg(name, account, Folder());
}

// The same message serves the window (translated) and the log (untranslated); the identity key
// gets other advice because it cannot be typed in again.
QString ConfigSecrets::HeldText(const QString& field, const QString& reason, bool translated) const {
  // In the person's language for the window, in English for the log.
  const auto text = [translated](const char* source) {
    return translated ? QCoreApplication::translate("Secrets", source) : QString::fromUtf8(source);
  };
  const SecretKind* kind = KindOf(field);
  const QString account = Account().isEmpty() ? text(QT_TRANSLATE_NOOP("Secrets", "the account")) : Account();
  const QString what = (kind ? text(kind->What) : text(QT_TRANSLATE_NOOP("Secrets", "a secret of %1"))).arg(account, Folder());
  const QString todo = field == kIdentityField
                           ? text(QT_TRANSLATE_NOOP("Secrets", "Unlock the keyring and try again."))
                           : text(QT_TRANSLATE_NOOP("Secrets", "Unlock the keyring, or enter the password again."));
  return text(QT_TRANSLATE_NOOP("Secrets", "The keyring did not give Kestro %1: %2. %3")).arg(what, reason, todo);
}

// Empty in keyring mode; otherwise the text depends on Keyring::Allowed(), telling apart a keyring
// turned off by the installation from one that did not answer.
QString ConfigSecrets::Notice() const {
  if (FWhere == SecretsPlace::Keyring) return QString();
  if (!Keyring::Allowed())
    return QCoreApplication::translate("Secrets", 
               "The installation keeps no secrets in a keyring (KEYRING=0): the password is kept in the configuration "
               "file %1, encrypted only with the program's own key.")
        .arg(FData.MainFile());
  return QCoreApplication::translate("Secrets", 
             "No keyring answered: the password is kept in the configuration file %1, encrypted only with the "
             "program's own key. Install a keyring (GNOME Keyring, KWallet, KeePassXC) to keep it safe.")
      .arg(FData.MainFile());
}

// Reports only the first held field in Fields() order, even when several are held.
QString ConfigSecrets::Problem() const {
  for (const QString& field : Fields())
    if (FHeld.contains(field)) return HeldText(field, FHeld.value(field), true);
  return QString();
}

// Precedence: a held secret is reported first although its field is empty, then an empty or absent
// field, then a keyring entry known to hold it, and the file otherwise.
QString ConfigSecrets::PlaceText(const QString& field) const {
  if (FHeld.contains(field))
    return QStringLiteral("in the keyring (%1, key \"%2\"), but not readable now: %3")
        .arg(Keyring::kService, FListed.value(field), FHeld.value(field));
  TMemTable& main = FData.DataMain();
  if (!main.FindField(field) || main.AsString(field).isEmpty()) return QStringLiteral("not set");
  if (FWhere == SecretsPlace::Keyring && FKnown.contains(field))
    return QStringLiteral("in the keyring (%1, key \"%2\")").arg(Keyring::kService, FKnown.value(field).Key);
  return QStringLiteral("in the configuration file");
}

// Opens an edit only when none is open and posts only the edit it opened, so a caller's open edit
// stays open.
void ConfigSecrets::FillField(const QString& field, const QString& value) {
  TMemTable& main = FData.DataMain();
  const bool editing = main.Editing();
  if (!editing) main.Edit();
  main.SetString(field, value);
  if (!editing) main.Post();
}

// Any length other than crypto_kdf_KEYBYTES, including an empty field, yields empty, which SealKey
// and SaveFiles both refuse.
QByteArray ConfigSecrets::IdentitySecret() const {
  const QByteArray secret = QByteArray::fromBase64(FData.DataMain().AsString(kIdentityField).toLatin1());
  return secret.size() == crypto_kdf_KEYBYTES ? secret : QByteArray();
}

void ConfigSecrets::Load() {
  TMemTable& main = FData.DataMain();
  // All following reads and writes address the first record.
  main.First();
  FListed.clear();
  FKnown.clear();
  FHeld.clear();
  // List lines are "FIELD<tab>KEY"; lines without a tab, with it first, or naming a field not in
  // kKinds are ignored, and a later line for the same field replaces an earlier one.
  if (main.RecordCount() > 0 && main.FindField(kListField)) {
    for (const QString& line : main.AsString(kListField).split(u'\n', Qt::SkipEmptyParts)) {
      const qsizetype tab = line.indexOf(u'\t');
      if (tab > 0 && KindOf(line.left(tab))) FListed.insert(line.left(tab), line.mid(tab + 1));
    }
  }
  const Keyring::Answer probe = Keyring::Probe();
  // The probe fixes the mode for this session until Retry finds a keyring.
  FWhere = probe.Ok() ? SecretsPlace::Keyring : SecretsPlace::ConfigFile;
  FNoKeyringReason = probe.Error;
  const QString place = FWhere == SecretsPlace::Keyring ? QStringLiteral("keyring") : QStringLiteral("file");
  // Only a table that has this field records the place, and it is rewritten only when the place
  // changed, so the log line appears once per change.
  if (main.FindField(kToldField) && main.AsString(kToldField) != place) {
    if (FWhere == SecretsPlace::ConfigFile)
      qCInfo(lcKestro).noquote() << QStringLiteral(
          "No keyring answered (%1): the secrets stay in the configuration file %2, encrypted only with the "
          "program's own key.").arg(probe.Error, FData.MainFile());
    FillField(kToldField, place);
  }
  for (auto it = FListed.begin(); it != FListed.end(); ++it) {
    const QString& field = it.key();
    if (!main.FindField(field) || !main.AsString(field).isEmpty()) continue;  // the file's value wins
    // In file mode every listed empty field is held with the probe's error, so its listing
    // survives and Retry can still fetch it.
    if (FWhere == SecretsPlace::ConfigFile) {
      FHeld.insert(field, probe.Error);
      continue;
    }
    const Keyring::Answer answer = Keyring::Read(it.value());
    if (answer.Ok()) {
      FillField(field, answer.Secret);
      // FKnown lets SyncKeyring skip an unchanged write and lets SaveFiles blank the field.
      FKnown.insert(field, {it.value(), answer.Secret});
    } else {
      FHeld.insert(field, answer.State == Keyring::Status::NotFound
                              ? QStringLiteral("its entry was not found, or the keyring stayed locked")
                              : answer.Error);
    }
  }
  for (const QString& field : FHeld.keys())
    qCWarning(lcKestro).noquote() << HeldText(field, FHeld.value(field), false);
  // Runs after the fields are filled because the identity secret may have just come from the
  // keyring.
  OpenRequestKeys();
}

void ConfigSecrets::OpenRequestKeys() {
  TMemTable& main = FData.DataMain();
  FRequestKeys.clear();
  FRequestKeysOpen = true;
  // FRequestKeysOpen stays true when nothing is sealed; it turns false only when a non-empty
  // sealed field fails to open, which makes SaveFiles leave that field and the rows alone.
  if (main.RecordCount() == 0 || !main.FindField(kWrappedField)) return;
  const QString sealed = main.AsString(kWrappedField);
  if (sealed.isEmpty()) return;
  const auto keys = OpenSealedKeys(sealed, IdentitySecret());
  if (!keys) {
    FRequestKeysOpen = false;
    // A held identity key already explains the failure and Retry reopens the field later, so only
    // the other case is logged.
    if (!Held(kIdentityField))
      qCWarning(lcKestro).noquote() << QStringLiteral(
          "The secret keys of the requests kept in %1 cannot be opened with this configuration's identity key: "
          "their answers cannot be read.").arg(FData.MainFile());
    return;
  }
  FRequestKeys = *keys;
  // Rows that hold their key already (older files, the file fallback) keep it.
  const bool editing = main.Editing();
  if (!editing) main.Edit();
  TTable& requests = main.Nested(kRequests);
  for (requests.First(); !requests.Eof(); requests.Next()) {
    const QString number = requests.AsString("REQUEST_NUMBER");
    // Rows that have a key already, or whose number is not in the opened field, are left as they
    // are.
    if (!requests.AsString("REQUEST_EPHEMERAL").isEmpty() || !FRequestKeys.contains(number)) continue;
    requests.Edit();
    requests.SetString("REQUEST_EPHEMERAL", FRequestKeys.value(number));
    requests.Post();
  }
  if (!editing) main.Post();
}

bool ConfigSecrets::Retry() {
  // Nothing held: no keyring call at all.
  if (FHeld.isEmpty()) return true;
  const Keyring::Answer probe = Keyring::Probe();
  if (!probe.Ok()) {
    // The keyring still does not answer: each held secret takes the new reason, and the mode is
    // unchanged.
    for (auto it = FHeld.begin(); it != FHeld.end(); ++it) it.value() = probe.Error;
    return false;
  }
  // A keyring that answers now switches the session to keyring mode, even when Load chose the
  // file.
  FWhere = SecretsPlace::Keyring;
  // keys() is a copy, so removing entries from FHeld inside the loop is allowed.
  for (const QString& field : FHeld.keys()) {
    const QString key = FListed.value(field);
    const Keyring::Answer answer = Keyring::Read(key);
    if (!answer.Ok()) {
      FHeld[field] = answer.State == Keyring::Status::NotFound
                         ? QStringLiteral("its entry was not found, or the keyring stayed locked")
                         : answer.Error;
      continue;
    }
    FillField(field, answer.Secret);
    FKnown.insert(field, {key, answer.Secret});
    FHeld.remove(field);
  }
  // The request keys are reopened once the identity key is no longer held and the earlier attempt
  // failed.
  if (!Held(kIdentityField) && !FRequestKeysOpen) OpenRequestKeys();
  return FHeld.isEmpty();
}

// Per field: an unchanged key and value is skipped, a changed one is written under KeyFor, an
// emptied one has its listed entry removed; a failed write leaves the value in the file.
void ConfigSecrets::SyncKeyring() {
  TMemTable& main = FData.DataMain();
  const QString folderSuffix = QStringLiteral(" in ") + Folder();
  for (const QString& field : Fields()) {
    if (!main.FindField(field)) continue;
    const QString value = main.AsString(field);
    // A held field whose value is still empty keeps its entry and listing untouched; a value typed
    // in since replaces the held one.
    if (FHeld.contains(field)) {
      if (value.isEmpty()) continue;  // still the keyring's: nothing of it is touched
      FHeld.remove(field);            // given anew
    }
    const QString key = KeyFor(field);
    const QString listed = FListed.value(field);
    if (value.isEmpty()) {
      if (listed.isEmpty()) continue;
      const Keyring::Answer removed = Keyring::Remove(listed);
      if (!removed.Ok())
        qCWarning(lcKestro).noquote() << QStringLiteral("The keyring entry \"%1\" could not be removed: %2")
                                             .arg(listed, removed.Error);
      FListed.remove(field);
      FKnown.remove(field);
      continue;
    }
    if (FKnown.contains(field) && FKnown.value(field).Key == key && FKnown.value(field).Value == value) continue;
    const Keyring::Answer written = Keyring::Write(key, value);
    if (!written.Ok()) {
      qCWarning(lcKestro).noquote() << QStringLiteral(
          "The keyring did not take %1 (%2): it is kept in the configuration file %3 for now.")
          .arg(key, written.Error, FData.MainFile());
      // Without FKnown, SaveFiles leaves this value in the file; the old listing is kept.
      FKnown.remove(field);
      continue;
    }
    // The entry under the account's former name goes (one of another
    // configuration folder, whose files name it too, stays).
    if (!listed.isEmpty() && listed != key && listed.endsWith(folderSuffix)) Keyring::Remove(listed);
    FListed.insert(field, key);
    FKnown.insert(field, {key, value});
  }
}

void ConfigSecrets::SaveFiles() {
  TMemTable& main = FData.DataMain();
  // A save started by an event while the keyring is waited for: the tables
  // are up to date, and the save under way writes them once the keyring answered.
  if (FSyncing) return;
  // An empty table has no secrets to strip, so the files are saved directly.
  if (main.RecordCount() == 0) {
    FData.SaveFiles();
    return;
  }
  if (FWhere == SecretsPlace::Keyring) {
    // Waits for the keyring: events go on meanwhile (a save started by one
    // of them writes the tables only and leaves the files to this one).
    FSyncing = true;
    // The flag is cleared on an exception too, so later saves are not skipped for good.
    try {
      SyncKeyring();
    } catch (...) {
      FSyncing = false;
      throw;
    }
    FSyncing = false;
  }

  // From here on nothing waits: the tables as they are now go to the files.
  if (!main.Editing()) main.Edit();
  const QByteArray identity = IdentitySecret();
  QMap<QString, QString> taken;  // field -> the secret left out of the file
  for (const QString& field : Fields()) {
    if (!main.FindField(field)) continue;
    const QString value = main.AsString(field);
    // Blanked only when the keyring entry holds exactly the current value, so a value whose write
    // failed goes to the file.
    const bool inKeyring = FKnown.contains(field) && FKnown.value(field).Value == value && !value.isEmpty();
    if (FWhere == SecretsPlace::Keyring && inKeyring) {
      taken.insert(field, value);
      main.SetString(field, QString());
    } else if (!value.isEmpty()) {
      FListed.remove(field);  // the file's own value wins at the next load anyway
      FHeld.remove(field);    // given anew
    }
  }
  QStringList listing;
  for (auto it = FListed.begin(); it != FListed.end(); ++it) listing << it.key() + u'\t' + it.value();
  // The list field is rebuilt from FListed on every save, dropping entries removed above.
  main.SetString(kListField, listing.join(u'\n'));

  // The request keys: sealed in keyring mode, plain in the file otherwise;
  // a sealed field that cannot be opened (the identity key held) stays as it is.
  const bool seal = taken.contains(kIdentityField);
  // Without a valid identity secret or with an unopened sealed field, neither the rows nor the
  // sealed field are touched.
  const bool canRewrite = identity.size() == crypto_kdf_KEYBYTES && FRequestKeysOpen;
  QList<QString> ephemerals;  // per row, what the file leaves out
  TTable& requests = main.Nested(kRequests);
  QMap<QString, QString> keys;
  if (canRewrite) {
    for (requests.First(); !requests.Eof(); requests.Next()) {
      const QString number = requests.AsString("REQUEST_NUMBER");
      QString secret = requests.AsString("REQUEST_EPHEMERAL");
      // A row without a key takes the one from the opened sealed field.
      if (secret.isEmpty()) secret = FRequestKeys.value(number);
      // One entry per row in row order, empty ones too, so restore can put them back by position.
      ephemerals << secret;
      if (!secret.isEmpty()) keys.insert(number, secret);
      if (seal) {
        requests.Edit();
        requests.SetString("REQUEST_EPHEMERAL", QString());
        requests.Post();
      } else if (!secret.isEmpty() && requests.AsString("REQUEST_EPHEMERAL").isEmpty()) {
        requests.Edit();
        requests.SetString("REQUEST_EPHEMERAL", secret);  // back in the file, plain as always
        requests.Post();
      }
    }
    // Empty when not sealing or when no row has a key, which clears any old sealed text.
    const QString sealed = seal && !keys.isEmpty() ? SealRequestKeys(keys, identity) : QString();
    main.SetString(kWrappedField, sealed);
    FRequestKeys = keys;
    FRequestKeysOpen = true;
  }

  // Puts the blanked secrets and row keys back so the table in memory holds them again, whether
  // the save succeeds or throws.
  auto restore = [&] {
    if (!main.Editing()) main.Edit();
    for (auto it = taken.begin(); it != taken.end(); ++it) main.SetString(it.key(), it.value());
    if (seal) {
      int row = 0;
      for (requests.First(); !requests.Eof() && row < ephemerals.size(); requests.Next(), ++row) {
        requests.Edit();
        requests.SetString("REQUEST_EPHEMERAL", ephemerals[row]);
        requests.Post();
      }
    }
    // Closes the edit opened before the fields were blanked.
    main.Post();
  };
  try {
    FData.SaveFiles();
  } catch (...) {
    restore();
    throw;
  }
  restore();
}
