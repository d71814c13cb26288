// The online state: going online tests the incoming account once and arms
// the poll timer; each tick starts one mailbox poller (POP3 or IMAP4 by the
// options), whose taken mails are handed to the given function on this thread.
// The IMAP4 pollers share one mail object, whose connection stays open from
// pass to pass while online.
// Headless: the window shows what it does, kestroctl runs it without one.
//
// The cycle owns the pollers it starts: a finished one is freed on this
// thread, CancelPollers and WaitPollers end the rest within a deadline, and
// the destructor cancels every poller and waits for it without limit. The
// polling period is the options' period in effect (its preset while none is
// stored).
//
// Push: while online with IMAP4 (and push on, the preset), a watcher waits in
// IDLE on the polled folder (ImapIdleWatcher); the new mail it reports starts
// a pass at once through the tick's own path, one pass at a time: new mail
// reported while a pass runs starts one more pass when that one ends. Pushed
// passes start at most one per kPushGapMs (a server that reports new mail
// without end costs a pass every few seconds): new mail reported in the
// quiet time after a pushed start starts one pass when it ends. Only a pass
// that took peer mail is followed at once, so the volumes of a download
// that arrive while one is fetched wait for no quiet time. The
// timer goes on polling at its period as the fallback, and a server without
// IDLE leaves the timer alone. The watcher follows the online state and the
// account: it ends when going offline, at exit and when the options no
// longer ask for it, and starts anew when the account changes.
#pragma once

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <memory>
#include <vector>

#include <functional>
#include <memory>

#include "exchange/ExchangeContext.h"
#include "transport/AccountCheck.h"
#include "transport/MailboxPoller.h"

class JobRowModel;
class ImapIdleWatcher;

class OnlineCycle : public QObject {
  Q_OBJECT
public:
  OnlineCycle(ExchangeContext& context, const JobRowModel& rows, QObject* parent = nullptr);
  ~OnlineCycle() override;

  bool Online() const { return FOnline; }
  bool GoingOnline() const { return FGoingOnline; }
  // The stamp taken by the latest attempt to go online.
  QString OnlineStamp() const { return FOnlineStamp; }
  QTimer& Timer() { return FTimer; }
  // What the status bar says of a pass: empty when it went through.
  static QString PassFailure(const MailboxPoller::Outcome& outcome);

  // The hand-over of the pollers (StartServing).
  void SetHandOver(HandOverFn fn) { FHandOver = std::move(fn); }
  // Where the pollers' delivery reports go (PeerExchange::BounceHandOver);
  // a pass reads reports only while one of our requests is Active.
  void SetBounceHandOver(BounceFn fn) { FBounce = std::move(fn); }

  // What a failed connection test tells the user.
  struct Failure {
    MailCode Code = MailCode::Ok;
    QString Message;              // what happened, in plain words (MailFailureHeadline)
    QStringList Details;          // the code with its text, and the server's words
    QString LogFile;              // the session log of the test
    bool AccountAtFault = false;  // the account settings failed (login, certificate, server name)
    bool LoginRefused = false;    // the server refused the login
  };
  // Takes a new OnlineStamp and tests the account on a thread of its own while
  // this thread's events go on (user input excepted). Online when the test
  // passes; otherwise the failure is returned and the state stays offline.
  Failure GoOnline();
  void GoOffline();

  // The polling period now, stretched while a large transfer is running.
  int PollInterval() const;
  // Sets the timer to PollInterval when it differs (idle-time check).
  void AdjustPollTimer();
  // Re-arms the timer after the options changed (it runs even while offline).
  void RestartTimer();

  // The connection test of GoOnline (tests: an account check without servers);
  // empty: the real one.
  using AccountTestFn = std::function<MailCode(const IncomingAccount&, bool imap, const QString& logPath)>;
  void SetAccountTest(AccountTestFn fn) { FAccountTest = std::move(fn); }

  // One tick: starts a poller while online and no earlier poller is running,
  // so that there is never more than one pass at a time.
  void Tick();
  // The pollers started so far (tests).
  int PollersStarted() const { return FPollersStarted; }
  // Pollers whose thread has not ended yet.
  int RunningPollers() const;

  // Exit: ends the pass of every poller and the push watcher (and starts
  // none from now on), then waits for the pollers until the deadline;
  // whether every poller has ended.
  void CancelPollers();
  bool WaitPollers(QDeadlineTimer deadline);

  // The shortest time between the starts of two passes that push asked for.
  static constexpr qint64 kPushGapMs = 3000;

  // Whether the push watcher waits in IDLE now.
  bool PushActive() const { return FPushActive; }
  // Push on (the preset) or off: off, the timer alone polls.
  void SetPushEnabled(bool on);
  bool PushEnabled() const { return FPushEnabled; }
  // The watcher's IDLE renewal period and reconnection back-off (preset 25
  // minutes, 2 s to 5 min); for watchers started from now on.
  void SetPushTiming(std::chrono::milliseconds renew, std::chrono::milliseconds firstBackOff,
                     std::chrono::milliseconds longestBackOff);
  // The running watcher, or null (tests).
  const ImapIdleWatcher* PushWatcher() const { return FWatcher.get(); }

signals:
  void OnlineChanged(bool online);
  // The push watcher started or stopped waiting in IDLE.
  void PushChanged(bool active);
  // A pass over the mailbox ended, told when it went otherwise than the one
  // before: failure is empty when it went through, else why it failed.
  void MailboxChecked(const QString& failure);

private:
  void StartPop3Poller(const ExchangeSettings& settings);
  void StartImap4Poller(const ExchangeSettings& settings);
  void Configure(MailboxPoller& poller, const ExchangeSettings& settings);
  void Start(OwnedPoller poller);
  // Starts a pass while online and no earlier pass runs (the tick's path).
  void StartPass();
  // Frees the pollers whose thread has ended.
  void Reap();
  // A poller ended: the pass that new mail asked for meanwhile starts now.
  void PollerFinished();
  // New mail reported by the watcher.
  void NewMail();
  // Starts the pass that push asked for, or when the last one started less
  // than kPushGapMs ago, at the end of the quiet time.
  void StartPushedPass();
  // Starts, keeps, restarts or stops the watcher as the state and the options ask.
  void UpdateWatcher();
  void StopWatcher();
  void SetPushActive(bool active);
  void Finish(bool online);

  ExchangeContext& FContext;
  const JobRowModel& FRows;
  // Taken when going online: replies to requests older than it may wait in
  // the mailbox from before.
  QString FOnlineStamp;
  QTimer FTimer;
  HandOverFn FHandOver;
  BounceFn FBounce;
  AccountTestFn FAccountTest;
  bool FOnline = false;
  bool FGoingOnline = false;
  int FPollersStarted = 0;
  bool FCancelled = false;
  std::vector<OwnedPoller> FPollers;
  // The IMAP4 connection kept from pass to pass while online.
  std::shared_ptr<Imap4Mailbox> FImapBox;
  std::unique_ptr<ImapIdleWatcher> FWatcher;
  IncomingAccount FWatcherAccount;  // what the watcher was started with
  unsigned FWatcherGeneration = 0;  // reports of earlier watchers are ignored
  bool FPushEnabled = true;
  bool FPushActive = false;
  bool FPassWanted = false;
  QString FLastPassFailure;
  bool FPassReported = false;  // new mail came while a pass was running
  QElapsedTimer FLastPushedPass;  // since the last pass that push started
  bool FLastPassTookMail = false;  // the last pass that ran deleted peer mail
  QTimer FPushQuiet;              // the end of the quiet time after it
  std::chrono::milliseconds FRenew{25 * 60 * 1000}, FFirstBackOff{2000}, FLongestBackOff{5 * 60 * 1000};
};
