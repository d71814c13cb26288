// What comes back for the user's own requests, handled on the main thread
// where their job rows live. A reply ("!_") counts only as the answer to an
// open request of ours, from the address it went to and of the kind it asked
// for; anything else is a stranger's mail, logged in one line and deleted.
// A listing goes to the file tree at once. A download's volumes are counted
// as the pollers hand them over; the one that completes the set starts the
// unpacking on a thread of its own (DownloadExtraction). Nothing looks at the
// disk while volumes are due: the download's time-out is kept in Downloads().
#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "exchange/DownloadWatch.h"
#include "exchange/ExchangeHost.h"
#include "message/DeliveryReport.h"
#include "message/PrivateFormat.h"
#include "transport/MailboxPoller.h"

class WorkerThread;

class ReplyHandler {
public:
  // What a reply is opened and unpacked with, taken when it arrives.
  struct Settings {
    QString ReplyAddress;    // the own address our requests went out under
    QString TempInput;       // the pollers save a download's volumes in TempInput/JobId
    QString DownloadFolder;  // where a download is unpacked
    peer::KeyPair Identity;  // ours: private answers are opened with it
    // What the key book says of the sender of this answer.
    QByteArray SenderKey;           // its trusted key (empty: none known)
    bool SenderKeyChanged = false;  // a different key came, not yet decided on
    bool SenderPrivate = false;     // it has answered privately before
  };
  // Starts a worker thread and owns it from then on.
  using StartWorker = std::function<void(WorkerThread*)>;

  // host: the job rows (calls run on this thread); context: the object on
  // whose thread the unpacking reports (the main thread).
  ReplyHandler(ExchangeHost& host, QObject* context, StartWorker start, std::function<qint64()> clockMs = {});

  // Handles one reply that a poller handed over.
  void Take(const HandOverData& mail, const Settings& settings);
  // A delivery report of a failure: when it returns the mail of one of our
  // open requests (the stamp of its quoted subject) and names as failed the
  // address the request went to (or names no address), the request's row
  // ends at once with the server's reason. Whether it did.
  bool TakeBounce(const peer::DeliveryReport& report);
  // A download that outlived a restart: the volumes already in its folder
  // (TempInput/JobId, looked at once) count as taken. How many there are.
  int Collect(const QString& jobId, qint64 volumeCount, qint64 totalBytes, const QString& tempInput);
  // Once its row is back: when every volume was collected, the unpacking starts.
  void Resume(const QString& jobId, qint64 volumeCount, qint64 totalBytes, const Settings& settings);

  DownloadWatch& Downloads() { return FDownloads; }

private:
  // A volume of one of our downloads.
  void TakeVolume(const HandOverData& mail, const Settings& settings);
  // The status, command and body of a reply, opened as its format asks
  // (each empty when the reply is no answer of this request's friend; then
  // the row has had its word or the mail was refused).
  struct OpenedAnswer {
    bool Ok = false;
    QString Status, Payload, Body;
  };
  OpenedAnswer OpenAnswer(const HandOverData& mail, const OwnRequest& request, const Settings& settings);
  // Every volume is in: the bytes must be what the mails announced; then the
  // unpacking begins.
  void Unpack(const QString& jobId, const QString& tag, qint64 volumeCount, qint64 totalBytes,
              const Settings& settings);
  // Not an answer of ours: logged in one line, its attachment deleted.
  void Refuse(const HandOverData& mail, const QString& reason, const Settings& settings);
  void Report(const QString& ident, qint32 state, const QString& message, bool additive, double progress,
              FailureKind failure = FailureKind::Internal);

  ExchangeHost& FHost;
  QObject* FContext;
  StartWorker FStart;
  DownloadWatch FDownloads;
};
