/*
 * Keeps one trusted 32-byte key per peer address, learned on first sight, with at most one
 * differing key held aside until the user accepts or drops it. Each mutation that alters the book
 * ends in Changed(), which runs the SetOnChanged callback so the caller can persist the book at
 * once. LoadFrom and StoreTo move the list through a TTable, with keys as Base64 text.
 */
#include "core/PeerKeys.h"

#include <QDateTime>

#include "core/TextUtils.h"
#include "core/Users.h"

namespace {
constexpr int kKeyBytes = 32;

QString KeyField(const QByteArray& key) { return QString::fromLatin1(key.toBase64()); }

// A decoded key of any length but 32 bytes becomes empty, so LoadFrom drops rows whose trusted key
// is bad and treats a bad pending key as no change.
QByteArray KeyOf(const QString& text) {
  const QByteArray key = QByteArray::fromBase64(text.toLatin1());
  return key.size() == kKeyBytes ? key : QByteArray();
}
}  // namespace

// Linear scan over normalized addresses where the first match wins, which LoadFrom relies on to
// keep duplicates out.
const PeerKey* PeerKeyBook::Find(const QString& address) const {
  const QString wanted = NormalizeAddress(address);
  for (const PeerKey& p : FPeers)
    if (NormalizeAddress(p.Address) == wanted) return &p;
  return nullptr;
}

PeerKey* PeerKeyBook::FindMutable(const QString& address) { return const_cast<PeerKey*>(Find(address)); }

void PeerKeyBook::Changed() {
  if (FOnChanged) FOnChanged();
}

PeerKeyBook::Seen PeerKeyBook::Observe(const QString& address, const QByteArray& key) {
  if (key.size() != kKeyBytes || TrimText(address).isEmpty()) return Seen::Same;
  PeerKey* peer = FindMutable(address);
  if (!peer) {
    if (FPeers.size() >= kMaxPeers) return Seen::NotKept;
    FPeers.append(PeerKey{TrimText(address), key, {}, false, false,
                          QDateTime::currentDateTimeUtc().toString(Qt::ISODate)});
    Changed();
    return Seen::Learned;
  }
  // Seeing the trusted key again while a change is pending still reports Changed and leaves NewKey
  // in place; only AcceptNewKey, KeepOldKey or Forget clear it.
  if (peer->Key == key) return peer->Changed() ? Seen::Changed : Seen::Same;
  if (peer->NewKey != key) {
    peer->NewKey = key;  // the latest different key is the one to decide on
    Changed();
  }
  return Seen::Changed;
}

void PeerKeyBook::MarkPrivate(const QString& address) {
  PeerKey* peer = FindMutable(address);
  if (!peer || peer->Private) return;
  peer->Private = true;
  Changed();
}

bool PeerKeyBook::AcceptNewKey(const QString& address) {
  PeerKey* peer = FindMutable(address);
  if (!peer || !peer->Changed()) return false;
  peer->Key = peer->NewKey;
  peer->NewKey.clear();
  peer->Verified = false;  // a new key is compared anew
  peer->Since = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
  Changed();
  return true;
}

bool PeerKeyBook::KeepOldKey(const QString& address) {
  PeerKey* peer = FindMutable(address);
  if (!peer || !peer->Changed()) return false;
  peer->NewKey.clear();
  Changed();
  return true;
}

bool PeerKeyBook::SetVerified(const QString& address, bool verified) {
  PeerKey* peer = FindMutable(address);
  if (!peer) return false;
  if (peer->Verified != verified) {
    peer->Verified = verified;
    Changed();
  }
  return true;
}

bool PeerKeyBook::Forget(const QString& address) {
  const QString wanted = NormalizeAddress(address);
  const qsizetype removed =
      FPeers.removeIf([&](const PeerKey& p) { return NormalizeAddress(p.Address) == wanted; });
  if (removed > 0) Changed();
  return removed > 0;
}

void PeerKeyBook::LoadFrom(TTable& t) {
  FPeers.clear();
  // Stops at kMaxPeers entries, so an oversized table loads only its first valid rows.
  for (t.First(); !t.Eof() && FPeers.size() < kMaxPeers; t.Next()) {
    PeerKey p{TrimText(t.AsString("PEERKEY_ADDRESS")), KeyOf(t.AsString("PEERKEY_KEY")),
              KeyOf(t.AsString("PEERKEY_NEW_KEY")), t.AsBoolean("PEERKEY_VERIFIED"), t.AsBoolean("PEERKEY_PRIVATE"),
              t.AsString("PEERKEY_SINCE")};
    // Rows without an address or a valid trusted key are skipped, and so are later rows for an
    // address already loaded.
    if (!p.Address.isEmpty() && !p.Key.isEmpty() && !Find(p.Address)) FPeers.append(p);
  }
}

// Appends and posts one row per peer; rows already in the table are not removed here.
void PeerKeyBook::StoreTo(TTable& t) const {
  for (const PeerKey& p : FPeers) {
    t.Append();
    t.SetString("PEERKEY_ADDRESS", p.Address);
    t.SetString("PEERKEY_KEY", KeyField(p.Key));
    t.SetString("PEERKEY_NEW_KEY", p.NewKey.isEmpty() ? QString() : KeyField(p.NewKey));
    t.SetBoolean("PEERKEY_VERIFIED", p.Verified);
    t.SetBoolean("PEERKEY_PRIVATE", p.Private);
    t.SetString("PEERKEY_SINCE", p.Since);
    t.Post();
  }
}
