#include "exchange/OnlineCycle.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <thread>

#include "core/JobRows.h"
#include "core/Jobs.h"
#include "message/Stamp.h"
#include "platform/Closing.h"
#include "platform/ErrorLog.h"
#include "transport/AccountCheck.h"
#include "transport/Imap4Mailbox.h"
#include "transport/ImapIdle.h"
#include "transport/MailResult.h"

OnlineCycle::OnlineCycle(ExchangeContext& context, const JobRowModel& rows, QObject* parent)
    : QObject(parent), FContext(context), FRows(rows) {
  FTimer.setInterval(FContext.Settings().PollMilliseconds());
  connect(&FTimer, &QTimer::timeout, this, &OnlineCycle::Tick);
  FPushQuiet.setSingleShot(true);
  connect(&FPushQuiet, &QTimer::timeout, this, &OnlineCycle::NewMail);
}

OnlineCycle::~OnlineCycle() {
  CancelPollers();
  FPollers.clear();  // each waits for its thread
}

int OnlineCycle::RunningPollers() const {
  int n = 0;
  for (const OwnedPoller& p : FPollers) n += p->isFinished() ? 0 : 1;
  return n;
}

void OnlineCycle::CancelPollers() {
  FCancelled = true;
  FTimer.stop();
  StopWatcher();
  for (const OwnedPoller& p : FPollers) p->Cancel();
  WakeWaits();  // the pollers' waits look at their flags now
}

bool OnlineCycle::WaitPollers(QDeadlineTimer deadline) {
  bool ended = true;
  for (const OwnedPoller& p : FPollers) ended = p->wait(deadline) && ended;
  return ended;
}

QString OnlineCycle::PassFailure(const MailboxPoller::Outcome& outcome) {
  // A local failure's own text names the folder; a session's failure has its code's text.
  if (!outcome.Error.isEmpty()) return outcome.Error;
  return outcome.Code == MailCode::Ok ? QString() : MailResultText(outcome.Code);
}

void OnlineCycle::Reap() {
  std::erase_if(FPollers, [this](const OwnedPoller& p) {
    if (!p->isFinished()) return false;
    // What the pass found tells whether the account still works.
    const MailboxPoller::Outcome outcome = p->LastOutcome();
    if (outcome.Ran) FLastPassTookMail = outcome.Deleted > 0;
    if (outcome.Ran && FOnline && !p->Cancelled()) {
      const QString failure = PassFailure(outcome);
      if (failure != FLastPassFailure || !FPassReported) emit MailboxChecked(failure);
      FLastPassFailure = failure;
      FPassReported = true;
    }
    return true;
  });
}

void OnlineCycle::PollerFinished() {
  Reap();
  if (FPassWanted && FPollers.empty()) StartPushedPass();
}

void OnlineCycle::Start(OwnedPoller poller) {
  poller->SetFreeOnTerminate(false);
  connect(poller.get(), &QThread::finished, this, &OnlineCycle::PollerFinished, Qt::QueuedConnection);
  Reap();
  FPollers.push_back(std::move(poller));
  FPollers.back()->Resume();
}

OnlineCycle::Failure OnlineCycle::GoOnline() {
  Failure failure;
  if (FOnline || FGoingOnline) return failure;
  FOnlineStamp = NewStamp();
  FGoingOnline = true;
  const ExchangeSettings settings = FContext.Settings();
  const bool imap = settings.Imap4;
  failure.LogFile = settings.LogFolder + (imap ? QStringLiteral("/imap4.log") : QStringLiteral("/pop3.log"));
  QDir().mkpath(settings.LogFolder);

  // The test talks to the server: it runs on a thread of its own.
  const IncomingAccount account = settings.Incoming;
  const QString logFile = failure.LogFile;
  MailCode code = MailCode::Internal;
  QString serverReply;
  QEventLoop loop;
  std::thread worker([&] {
    if (FAccountTest)
      code = FAccountTest(account, imap, logFile);
    else
      code = imap ? TestImap4Connection(account, logFile, &serverReply)
                  : TestPop3Connection(account, logFile, &serverReply);
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker.join();

  failure.Code = code;
  if (code != MailCode::Ok) {
    // What happened first, naming the server and the account; the code and
    // the server's words under it.
    const MailFailure told{code, account.Server, account.Account, QString(), serverReply, MailResultText(code)};
    failure.Message = MailFailureHeadline(told);
    failure.Details = MailFailureDetails(told);
    failure.AccountAtFault = ::AccountAtFault(FailureKindOf(code));
    failure.LoginRefused = code == MailCode::AuthFailed;
  }
  Finish(code == MailCode::Ok);
  return failure;
}

void OnlineCycle::GoOffline() { Finish(false); }

void OnlineCycle::Finish(bool online) {
  FGoingOnline = false;
  if (const ExchangeSettings settings = FContext.Settings(); settings.PollByTimer) {
    FTimer.setInterval(settings.PollMilliseconds());
    online ? FTimer.start() : FTimer.stop();
  }
  const bool changed = FOnline != online;
  FOnline = online;
  FPassReported = false;  // each time online starts from the test that just passed
  FLastPassFailure.clear();
  if (!online) {
    FImapBox.reset();  // the kept connection goes (at once, or when its pass ends)
    FPassWanted = false;
    FPushQuiet.stop();
  }
  UpdateWatcher();
  if (changed) emit OnlineChanged(online);
}

void OnlineCycle::SetPushEnabled(bool on) {
  FPushEnabled = on;
  UpdateWatcher();
}

void OnlineCycle::SetPushTiming(std::chrono::milliseconds renew, std::chrono::milliseconds firstBackOff,
                                 std::chrono::milliseconds longestBackOff) {
  FRenew = renew;
  FFirstBackOff = firstBackOff;
  FLongestBackOff = longestBackOff;
}

void OnlineCycle::SetPushActive(bool active) {
  if (FPushActive == active) return;
  FPushActive = active;
  emit PushChanged(active);
}

void OnlineCycle::UpdateWatcher() {
  try {
    const ExchangeSettings settings = FContext.Settings();
    if (!FOnline || FCancelled || IsClosing() || !FPushEnabled || !settings.PollByTimer || !settings.Imap4) {
      StopWatcher();
      return;
    }
    const IncomingAccount& account = settings.Incoming;
    const IncomingAccount& w = FWatcherAccount;
    if (FWatcher && w.Server == account.Server && w.Port == account.Port && w.Security == account.Security &&
        w.Account == account.Account && w.Password == account.Password && w.Folder == account.Folder &&
        w.CaFile == account.CaFile && w.Tokens == account.Tokens)
      return;  // the same account: a watcher that ended by itself stays ended
    StopWatcher();
    FWatcherAccount = account;
    FWatcher = std::make_unique<ImapIdleWatcher>(account);
    FWatcher->SetLogFile(settings.LogFolder + QStringLiteral("/imap4-push.log"));
    FWatcher->SetRenewPeriod(FRenew);
    FWatcher->SetBackOff(FFirstBackOff, FLongestBackOff);
    const unsigned generation = ++FWatcherGeneration;
    connect(FWatcher.get(), &ImapIdleWatcher::NewMail, this, [this, generation] {
      if (generation == FWatcherGeneration) NewMail();
    });
    connect(FWatcher.get(), &ImapIdleWatcher::ActiveChanged, this, [this, generation](bool active) {
      if (generation == FWatcherGeneration) SetPushActive(active);
    });
    FWatcher->Start();
  } catch (...) {
    LogDropped("starting push over IMAP4 IDLE");  // the timer polls on
  }
}

void OnlineCycle::StopWatcher() {
  ++FWatcherGeneration;
  if (FWatcher) {
    FWatcher->Cancel();
    FWatcher->Wait();  // the cancel woke its wait: it ends at once
    FWatcher.reset();
  }
  SetPushActive(false);
}

void OnlineCycle::NewMail() {
  if (!FOnline || FCancelled || IsClosing()) return;
  Reap();
  if (!FPollers.empty()) {
    FPassWanted = true;  // started when the running pass ends
    return;
  }
  StartPushedPass();
}

void OnlineCycle::StartPushedPass() {
  // Mail reported while a pass was taking mail (the volumes of a download
  // arriving one after another) is fetched at once; the quiet time holds back
  // only passes after one that found nothing to take.
  if (!FLastPassTookMail && FLastPushedPass.isValid() && FLastPushedPass.elapsed() < kPushGapMs) {
    // New mail in the quiet time starts one pass when it ends.
    if (!FPushQuiet.isActive()) FPushQuiet.start(int(kPushGapMs - FLastPushedPass.elapsed()));
    return;
  }
  FPushQuiet.stop();
  FLastPushedPass.start();
  StartPass();
}

int OnlineCycle::PollInterval() const {
  return ::PollInterval(FContext.Settings().PollSeconds, FRows, FContext.ServingRecords());
}

void OnlineCycle::AdjustPollTimer() {
  if (!FContext.Settings().PollByTimer || !FOnline) return;
  const int iv = PollInterval();
  if (iv != FTimer.interval()) {
    FTimer.stop();
    FTimer.setInterval(iv);
    FTimer.start();
  }
}

void OnlineCycle::RestartTimer() {
  UpdateWatcher();
  const ExchangeSettings settings = FContext.Settings();
  if (!settings.PollByTimer) return;
  FTimer.setInterval(settings.PollMilliseconds());
  FTimer.start();
}

void OnlineCycle::Tick() {
  FTimer.stop();
  UpdateWatcher();  // a change of the protocol takes effect at the tick
  StartPass();
  FTimer.start();
}

void OnlineCycle::StartPass() {
  try {
    // One pass at a time: while the last poller runs, nothing starts.
    Reap();
    if (!FPollers.empty()) return;
    FPassWanted = false;
    const ExchangeSettings settings = FContext.Settings();
    if (settings.PollByTimer && FOnline && !FCancelled && !IsClosing())
      settings.Imap4 ? StartImap4Poller(settings) : StartPop3Poller(settings);
  } catch (...) {
    LogDropped("starting a mailbox poller");  // the next tick tries again
  }
}

void OnlineCycle::Configure(MailboxPoller& poller, const ExchangeSettings& settings) {
  const IncomingAccount& account = settings.Incoming;
  poller.SetServerPort(account.Port);
  poller.SetServerHost(account.Server);
  poller.SetSecurity(account.Security);
  poller.SetAccountName(account.Account);
  poller.SetAccountPassword(account.Password);
  poller.SetTokens(account.Tokens);
  poller.SetOnlineStamp(FOnlineStamp);
  QStringList open;  // requests that outlived a restart wait for their replies
  bool waiting = false;
  for (int i = 0; i < FRows.Count(); ++i) {
    waiting = waiting || FRows.Row(i).State == jsActive;
    if (FRows.Row(i).State == jsActive && FRows.Row(i).Number <= FOnlineStamp) open << FRows.Row(i).Number;
  }
  poller.SetOpenRequests(open);
  // A delivery report can end only a request that waits.
  if (waiting && FBounce)
    poller.SetBounceHandOver([this](const peer::DeliveryReport& report) { return FOnline && FBounce(report); });
  poller.SetTempInput(settings.TempInput);
  poller.SetMemoryFile(settings.MemoryFile);
  // The hand-over runs on this thread; a mail handed over after going offline
  // is deleted without being served.
  poller.SetHandOver(
      [this](const HandOverData& data) {
        if (FOnline && FHandOver) FHandOver(data);
      },
      this);
  ++FPollersStarted;
}

void OnlineCycle::StartPop3Poller(const ExchangeSettings& settings) {
  auto* poller = new Pop3Poller();
  OwnedPoller owned(poller);
  Configure(*poller, settings);
  poller->SetAuthent(settings.Incoming.Authent);
  FImapBox.reset();
  Start(std::move(owned));
}

void OnlineCycle::StartImap4Poller(const ExchangeSettings& settings) {
  auto* poller = new Imap4Poller();
  OwnedPoller owned(poller);
  Configure(*poller, settings);
  poller->SetMailboxName(settings.Incoming.Folder);
  if (!FImapBox) FImapBox = std::make_shared<Imap4Mailbox>();
  poller->SetMailObject(FImapBox);
  Start(std::move(owned));
}
