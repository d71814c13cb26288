// What the exchange and the online cycle need of the program around them,
// and nothing more: the settings of the moment, the serving records, the
// user's requests kept across a restart, and the address history. The
// engine provides it; the exchange never sees the application object.
#pragma once

#include <QList>
#include <QString>
#include <algorithm>
#include <memory>
#include <climits>

#include "core/KeptRequest.h"
#include "core/PeerKeys.h"
#include "message/PrivateFormat.h"
#include "core/Users.h"
#include "exchange/WorkerThread.h"
#include "transport/AccountCheck.h"

class ServingRecordList;

// The settings the exchange and the online cycle work with, taken at one
// moment: a worker gets them when it is made, a poller when its pass starts.
struct ExchangeSettings {
  SmtpSettings Outgoing;      // the account replies and requests are sent with
  IncomingAccount Incoming;   // the account the pollers and the push watcher read
  bool Imap4 = false;         // the incoming protocol: IMAP4, else POP3
  bool PollByTimer = true;    // the polling timer runs while online
  int PollSeconds = 10;       // the polling period
  int TimeoutSeconds = 3600;  // how long a request waits for its answer or its volumes
  QString OwnAddress;         // the address requests go out under
  QString DownloadFolder;     // where downloads are unpacked
  int PackLevel = 3;
  qint64 VolumeSize = 0;
  QString TempInput;   // where the pollers save attachments, per stamp
  QString TempOutput;  // where volumes are built
  QString LogFolder;   // the sessions' logs
  QString MemoryFile;  // what the pollers remember of the mailbox
  // Keys go out on every mail and are learned from others', and friends who
  // know each other's key talk privately; off: only the older format.
  bool PrivateFormat = true;

  // The polling period in milliseconds, at most INT_MAX.
  int PollMilliseconds() const { return int(std::min<qint64>(qint64(PollSeconds) * 1000, INT_MAX)); }
};

class ExchangeContext {
public:
  virtual ~ExchangeContext() = default;

  virtual ExchangeSettings Settings() const = 0;
  // The friends and the anonymous share, as the serving threads see them.
  virtual std::shared_ptr<const ShareSnapshot> Shares() const = 0;
  // The records of the requests of others that were served or refused.
  virtual ServingRecordList& ServingRecords() = 0;
  // The user's requests that were running at the last exit.
  virtual QList<KeptRequest> KeptRequests() const = 0;
  // Keeps these as the running requests and writes them at once, so that a
  // crash or a kill loses none of them.
  virtual void KeepRequests(const QList<KeptRequest>& requests) = 0;
  // A request went to this address: it joins the address history and is
  // the one the address box shows at the next start.
  virtual void RememberAddress(const QString& address) = 0;
  // This configuration's identity, and the keys learned from others (every
  // change is written at once).
  virtual const peer::KeyPair& Identity() const = 0;
  virtual PeerKeyBook& PeerKeys() = 0;
};
