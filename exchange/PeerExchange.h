// The peer exchange on the main thread: the requests that the pollers hand
// over go to serving threads; the replies to our own requests are matched
// to their job rows here (ReplyHandler), and a download whose volumes are all
// in is unpacked on a thread of its own; the user's requests go out on
// requesting threads. What the threads report is applied to the job rows, the
// serving record and the window.
//
// Worker threads get copies of everything they need and reach this object
// only by synchronous calls that do nothing once the program is closing.
// Destroying the exchange cancels every worker and waits for it, so no worker
// ever touches a freed object.
#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <set>

#include "core/Users.h"
#include "exchange/DownloadWatch.h"
#include "exchange/ExchangeContext.h"
#include "exchange/ReplyHandler.h"
#include "exchange/RequestThread.h"
#include "exchange/ExchangeHost.h"
#include "exchange/SenderGuard.h"
#include "exchange/WorkerThread.h"
#include "transport/MailboxPoller.h"

class ServingThread;
struct ServingKeys;
class JobRowModel;

// One row of the file tree: a listing line taken apart at its TAB.
struct ListingRow {
  QString Name;
  QString Size;
  bool operator==(const ListingRow& o) const { return Name == o.Name && Size == o.Size; }
};

class PeerExchange : public QObject, public ExchangeHost {
  Q_OBJECT
public:
  PeerExchange(ExchangeContext& context, JobRowModel& rows, QObject* parent = nullptr);
  // Cancels every worker and waits for it to end, without limit.
  ~PeerExchange() override;

  // The exit in two steps that an owner can bound in time: CancelWorkers
  // ends every wait of the running workers (and cancels each worker started
  // later at once); WaitWorkers waits for them until the deadline and tells
  // whether every one has ended.
  void CancelWorkers();
  bool WaitWorkers(QDeadlineTimer deadline);

  // Publishes the friends and the anonymous share of the context to the
  // serving threads (after the share dialog closed with OK).
  void PublishShares();
  const ShareDirectory& Shares() const { return FShares; }

  // Whether mails are served and requests issued (preset: always). The
  // window ties it to its online state.
  void SetOnlineCheck(std::function<bool()> online) { FOnline = std::move(online); }
  bool Online() const { return !FOnline || FOnline(); }

  // The mail sender of the serving and requesting threads started from now
  // on; empty (the preset) means the real SMTP sender.
  void SetMailSenderFactory(MailSenderFactory factory) { FNewSender = std::move(factory); }
  // How long a download waits for its volumes, when it must be shorter than
  // the options allow (0: the options' time-out in effect). The time counts
  // from the download's last sign of life: the request sent, or a volume
  // received.
  void SetVolumeTimeoutSeconds(int seconds) { FVolumeTimeoutSeconds = seconds; }
  // After how long without an answer a request's row says so (preset: a minute).
  void SetQuietRequestMs(qint64 ms) { FQuietRequestMs = ms; }

  // Puts back the user's requests that were running when the program last
  // ended (kept in the configuration): each comes back as an Active row whose
  // progress counts the volumes already collected, and its replies are taken
  // as before. A request without a sign of life for longer than the time-out
  // ends at once with "Time out error." and its collected volumes are
  // deleted. A download whose last volume was collected already waits for
  // the others again. From then on, the Active rows are kept in the
  // configuration (written at each change), and a row that ended, or was
  // stopped or removed, is no longer kept.
  void RestoreRequests();

  // The hand-over of the pollers: a request gets a serving thread of its
  // own; a reply to one of ours is handled at once, on this thread.
  void StartServing(const HandOverData& mail);
  // StartServing as a function to give the online cycle.
  HandOverFn HandOver() {
    return [this](const HandOverData& mail) { StartServing(mail); };
  }
  // The pollers' delivery reports: one that returns the mail of an open
  // request of ours ends its row (ReplyHandler::TakeBounce).
  BounceFn BounceHandOver() {
    return [this](const peer::DeliveryReport& report) { return Online() && FReplies.TakeBounce(report); };
  }

  // A request of the user ("list" with the folder relative to the friend's
  // share, "/" or empty for its top, or "download" with the names, each
  // followed by CR LF). A "list" always goes out with its folder: "/" for the top. Adds its job row, remembers the
  // address and starts the requesting thread. Error holds the text to show in
  // a message box when nothing was issued.
  struct Issued {
    QString JobId;
    QString Error;
  };
  // Requests to different friends go out side by side, at most
  // kRequestsSideBySide at a time; a request to a friend who has one under
  // way waits for it to end, and so does one beyond the bound: its row is
  // Active and says what it waits for. It goes out when its turn comes.
  Issued IssueRequest(const QString& command, const QString& fileList, const QString& remoteAddress);
  static constexpr int kRequestsSideBySide = 4;
  // Stops the request of the Active row: its row says Stopped, a request not
  // yet sent is not sent, and replies to it are refused from now on. The
  // request's JobId; empty when the row was not Active.
  QString StopRequest(int row);
  // The program went online or offline. Offline, the running requests are
  // paused: their rows say so and no time-out runs. Online again, each
  // waits its full time-out from now, and the waiting ones go out.
  void OnlineChanged(bool online);
  static inline const QString kPausedText = QStringLiteral("Paused: offline.");
  // Whether the request has gone out (false while it waits for its turn).
  bool Sent(const QString& jobId) const;

  // Main-thread operations that the worker threads call (ExchangeHost).
  void OpenServingJob(const QString& number, const QString& subject, const QString& address, const QString& action,
                      const QString& text) override;
  void UpdateServingJob(const QString& tag, qint32 state, const QString& info, bool additive,
                        double progress) override;
  void UpdateJobRow(const QString& ident, qint32 state, const QString& message, bool additive, double progress,
                    FailureKind failure) override;
  // The row as UpdateJobRow; the person is told the report, with the SMTP
  // session log under its details.
  void RequestNotSent(const QString& jobId, double progress, const FailureReport& report) override;
  // Emits ListingFolder with the request's address and folder, then
  // ShowListing with the rows of the listing.
  void ListingArrived(const QString& jobId, const QString& listing) override;
  void DownloadSaved(const QString& jobId, const QString& folder) override;
  std::optional<OwnRequest> ActiveRequest(const QString& jobId) const override;
  void SpokePrivately(const QString& address) override;
  void AnsweredPrivately(const QString& jobId, const QByteArray& friendKey) override;
  // The progress of the job's row while it is Active; -1 when it has no such row.
  double ActiveRowProgress(const QString& jobId) const;

  // The listing's lines (CR, LF or CR LF) taken apart at their first TAB; a
  // line without TAB gives an empty name and the whole line as size.
  static QList<ListingRow> FillFileTree(const QString& listing);
  // A folder of a "list" as the window shows it: "/" for the top, else "/"
  // and the path without a trailing "/" ("sub/deeper/" gives "/sub/deeper").
  static QString ListFolderText(const QString& folder);
  // "Size" order of the file tree: the shorter size text is the smaller;
  // texts of equal length compare without case. Negative, 0 or positive.
  static int CompareSizeText(const QString& a, const QString& b);

  // The own address that replies to our requests are opened with: the one
  // the latest request went out under (or a restored request's).
  QString ReplyAddress() const { return FReplyAddress; }

  // Workers still running (tests, exit).
  int RunningWorkers() const { return int(FWorkers.size()); }

signals:
  // A listing arrived: the window replaces the file tree with these rows and
  // selects the first.
  void ShowListing(const QList<ListingRow>& rows);
  // Sent just before ShowListing: whose listing it is, and of which folder
  // ("/" for the top of the friend's share, else "/" and the path).
  void ListingFolder(const QString& address, const QString& folder);
  // A job row changed (or was added): the state and the text for status panel 1.
  void JobStatus(int row, qint32 state, const QString& statusText);
  // A job failed (posted after the row changed): the headline is the row's
  // text without "Error: "; a request that could not be sent has the SMTP
  // session log (without its first line) at the end of its details.
  void ShowJobError(const FailureReport& report);
  // The address history gained an address (the window refills its box).
  void AddressRemembered(const QString& address);
  // A serving job was opened, or reported (progress: its record's, when it
  // still has the record).
  void ServingJobChanged(const QString& number, qint32 state, double progress, const QString& info);
  // A request of someone else was taken up, served or refused: its number,
  // sender, command and file list (empty for "list").
  void ServingJobOpened(const QString& number, const QString& address, const QString& action, const QString& text);

private:
  void Track(WorkerThread* worker);
  ServingThread* NewServer(const HandOverData& mail);
  // Writes the Active rows into the configuration when they changed.
  void KeepRequests();
  ReplyHandler::Settings ReplySettings(const ExchangeSettings& settings) const;
  // Applies a report to a row of ours (a late report of an ended row is not).
  void ApplyJobRow(const QString& ident, qint32 state, const QString& message, bool additive, double progress,
                   FailureKind failure);
  // Tells the window of a failed job once the current event has been handled.
  void PostJobError(const FailureReport& report);
  // Ends the requests whose answer stopped coming: "Time out error.", and
  // what a download collected is deleted. A request waiting for its answer
  // longer than a minute says so on its row.
  void SweepRequests();
  // Sends the request now: its requesting thread starts.
  void Send(const RequestOrder& request);
  // Sends the waiting requests whose turn has come, in the order they were
  // issued; forgets those whose row has ended.
  void SendWaitingRequests();
  // A sent request's status: what its answer brought so far, or that it waits.
  QString SentStatusText(const QString& jobId, const QString& remoteAddress);
  // Whether a request to this address may go out now (empty: to a friend
  // without a request under way).
  bool MaySend(const QString& remoteAddress) const;
  struct RequestExtra;
  RequestOrder OrderOf(const QString& jobId, const QString& command, const QString& requested, const QString& remote,
                       const RequestExtra& extra) const;
  // What a serving thread is to know of the sender's key; learns the key
  // first when the sender is served.
  ServingKeys KeysFor(const HandOverData& mail, const ExchangeSettings& settings);
  // Learns the key on an answer to one of our requests; what the reply
  // handler is to know of it.
  ReplyHandler::Settings ReplySettingsFor(const HandOverData& mail, const ExchangeSettings& settings);

  // The time a download waits for its volumes: the override, else the settings'.
  int VolumeTimeoutSeconds(const ExchangeSettings& settings) const;

  ExchangeContext& FContext;
  JobRowModel& FRows;
  QString FReplyAddress;
  ShareDirectory FShares;
  SenderGuard FGuard;
  std::function<bool()> FOnline;
  MailSenderFactory FNewSender;
  int FVolumeTimeoutSeconds = 0;
  qint64 FQuietRequestMs = 60 * 1000;
  ReplyHandler FReplies;
  QTimer FRequestSweep;
  // The requests waiting for their turn, oldest first.
  std::deque<RequestOrder> FWaiting;
  bool FSendingWaiting = false;
  std::set<WorkerThread*> FWorkers;
  bool FCancelled = false;
  // What a kept request holds besides its row, by JobId.
  struct RequestExtra {
    QString LocalAddress;
    QString Alive;  // empty while the request waits for its turn
    QString Folder;
    // When the request went out (ms since the epoch).
    qint64 SentMs = 0;
    QByteArray Ephemeral;  // the secret key its answer is sealed for
    QByteArray FriendKey;  // the friend's key it or its answer is sealed with; empty: neither
  };
  std::map<QString, RequestExtra> FExtra;
  bool FRestoring = false;
};

Q_DECLARE_METATYPE(ListingRow)
