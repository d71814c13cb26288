// The public keys of the people Kestro exchanges mail with, learned from
// their mails: the first key seen from an address is kept (trust on first
// use); a different key later is held beside it until the user accepts it or
// keeps the old one. Main thread only; the serving threads get a copy of
// what they need.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

#include "core/Table.h"

struct PeerKey {
  QString Address;      // as first seen, trimmed
  QByteArray Key;       // the trusted public key, 32 bytes
  QByteArray NewKey;    // a different key seen since; empty when none
  bool Verified = false;  // the user compared the safety number with the friend
  bool Private = false;   // the friend has spoken the private format
  QString Since;          // when the trusted key was first seen (UTC, ISO 8601)

  // A different key came and the user has not decided yet.
  bool Changed() const { return !NewKey.isEmpty(); }
  // The key to seal with: known and not in question.
  bool Trusted() const { return !Key.isEmpty() && !Changed(); }
  // Whether a mail that came with the key seen (empty: none) is to be held:
  // a change is waiting, or the mail brings a key other than the trusted one.
  bool InQuestion(const QByteArray& seen) const { return Changed() || (!seen.isEmpty() && seen != Key); }
};

class PeerKeyBook {
public:
  // The most addresses kept; keys of further addresses are not learned.
  static constexpr int kMaxPeers = 5000;

  enum class Seen {
    Same,      // the trusted key (or a key still in question, seen again)
    Learned,   // the first key of this address, now trusted
    Changed,   // a different key: held until the user decides
    NotKept,   // the book is full
  };

  // Called after every change, to write the book at once.
  void SetOnChanged(std::function<void()> onChanged) { FOnChanged = std::move(onChanged); }

  const QList<PeerKey>& Peers() const { return FPeers; }
  // The entry of address (compared as peer addresses), or nullptr.
  const PeerKey* Find(const QString& address) const;
  // A key seen on a mail from address (32 bytes; anything else is ignored).
  Seen Observe(const QString& address, const QByteArray& key);
  // The friend has spoken the private format: older requests are refused from now on.
  void MarkPrivate(const QString& address);
  // The user's decisions; false when address has no entry (or nothing to decide).
  bool AcceptNewKey(const QString& address);
  bool KeepOldKey(const QString& address);
  bool SetVerified(const QString& address, bool verified);
  // Forgets the address's key: the next one seen is trusted, and requests
  // in the older format are served again.
  bool Forget(const QString& address);

  void LoadFrom(TTable& table);
  void StoreTo(TTable& table) const;

private:
  PeerKey* FindMutable(const QString& address);
  void Changed();
  QList<PeerKey> FPeers;
  std::function<void()> FOnChanged;
};
