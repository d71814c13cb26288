#include "exchange/WorkerThread.h"

#include <QMetaObject>
#include <chrono>
#include <future>

#include "core/Options.h"
#include "message/PrivateFormat.h"
#include "platform/Closing.h"
#include "platform/ErrorLog.h"
#include "transport/SmtpSender.h"

namespace {
constexpr int kSmtpTimeOutSec = 120;
}

SmtpSettings SmtpSettings::From(const ProgramOptions& o, const QString& logFolder) {
  SmtpSettings s;
  s.Server = o.SmtpServer();
  s.Port = o.SmtpPort();
  s.FromAddress = o.SmtpAddress();
  s.AuthentOn = o.SmtpAuthentOn();
  s.SecondMode = o.SmtpAuthent();
  s.Account = o.SmtpLoginAccount();
  s.Password = o.SmtpLoginPassword();
  s.Security = o.SmtpSecurity();
  s.LogFolder = logFolder;
  return s;
}

std::unique_ptr<MailSender> SmtpSettings::NewMailObject() const {
  auto smtp = std::make_unique<SmtpSender>();
  if (!LogFolder.isEmpty()) smtp->SetLogFile(LogFolder + QStringLiteral("/smtp.log"));
  smtp->SetSecurity(Security);
  smtp->SetTimeOut(kSmtpTimeOutSec);
  smtp->SetMailServer(Server);
  smtp->SetMailPort(Port);
  smtp->SetFromAddr(FromAddress);
  smtp->SetAuthMode(AuthentOn ? (SecondMode ? 2 : 1) : 0);
  smtp->SetAccount(Account);
  smtp->SetPassword(Password);
  smtp->SetTokens(Tokens);
  return smtp;
}

namespace {
// The end of one call into the main thread: its result, and the wake-up of
// the waiting worker once the call ran or its event was discarded (its
// receiver went away), when the promise breaks.
struct CallEnd {
  std::promise<bool> Result;
  std::function<void()> WakeCaller = WakerOfThisThread();
  ~CallEnd() {
    { const std::promise<bool> dropped = std::move(Result); }
    WakeCaller();
  }
};
}  // namespace

bool CallOnMain(QObject* context, std::function<void()> fn, const std::atomic<bool>* cancel) {
  auto stopped = [cancel] { return IsClosing() || (cancel && cancel->load()); };
  if (!context || stopped()) return false;
  auto end = std::make_shared<CallEnd>();
  std::future<bool> finished = end->Result.get_future();
  QMetaObject::invokeMethod(
      context,
      [fn = std::move(fn), end = std::move(end), stopped] {
        const bool run = !stopped();
        if (run) {
          // An error on the main thread is discarded there, as for any event.
          try {
            fn();
          } catch (...) {
            LogDropped("call into the main thread");
          }
        }
        end->Result.set_value(run);
      },
      Qt::QueuedConnection);
  // Woken when the call ended, and by the exit and a cancel.
  while (finished.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (stopped()) return false;
    WaitForEvents(-1, 0, -1);
  }
  try {
    return finished.get();
  } catch (const std::future_error&) {
    return false;
  }
}

WorkerThread::WorkerThread(ExchangeHost* host, QObject* context, MailOrder mail)
    : FHost(host), FContext(context), FMail(std::move(mail)) {}

WorkerThread::~WorkerThread() = default;

bool WorkerThread::OnMain(std::function<void(ExchangeHost&)> fn) {
  if (!FHost) return false;
  ExchangeHost* host = FHost;
  return CallOnMain(FContext, [host, fn = std::move(fn)] { fn(*host); }, &FCancel);
}

std::unique_ptr<MailSender> WorkerThread::NewMailSender() const {
  std::unique_ptr<MailSender> sender = FMail.NewSender ? FMail.NewSender(FMail.Smtp) : FMail.Smtp.NewMailObject();
  // Every mail tells our key, so that a friend can answer privately.
  if (sender && !FMail.Smtp.OwnKey.isEmpty()) sender->SetHeader(peer::kKeyHeader, FMail.Smtp.OwnKey);
  return sender;
}

bool WorkerThread::Pause(int ms) { return WaitUnlessRaised(int(ms * PaceFactor()), FCancel); }

void WorkerThread::Cancel() { RaiseCancel(FCancel); }
