// The base of the exchange's worker threads (serving and requesting): the
// SMTP settings they are filled with, the mail sender they make from them,
// their own cancel flag, and the synchronous calls into their host.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

#include "exchange/ExchangeHost.h"
#include "platform/Settings.h"
#include "transport/AccessToken.h"

class MailSender;
class ProgramOptions;

// What a worker needs to send mail: a copy, taken on the main thread.
struct SmtpSettings {
  QString Server;
  int Port = 465;
  QString FromAddress;
  bool AuthentOn = true;
  bool SecondMode = false;
  QString Account;
  QString Password;
  // Set: the login uses the access tokens of this sign-in with OAuth2, not the password.
  std::shared_ptr<AccessTokenSource> Tokens;
  MailSecurity Security = MailSecurity::Tls;
  QString LogFolder;
  QString OwnKey;  // our public key, on every mail (Base64; empty: none)

  // SmtpServer, SmtpPort, SmtpAddress, SmtpAuthentOn, SmtpAuthent, the SMTP
  // login (or the POP3 login when SmtpUsesIncomingLogin is set), SmtpSecurity.
  static SmtpSettings From(const ProgramOptions& options, const QString& logFolder);
  // A mail object set up with these settings; its log is LogFolder/smtp.log.
  std::unique_ptr<MailSender> NewMailObject() const;
};

// Makes a worker's mail sender from its settings. Unset, a worker makes the
// real SMTP sender (SmtpSettings::NewMailObject); tests give a recording one.
using MailSenderFactory = std::function<std::unique_ptr<MailSender>(const SmtpSettings&)>;

// How a worker sends mail, fixed when it is made.
struct MailOrder {
  SmtpSettings Smtp;
  MailSenderFactory NewSender;  // empty: the real SMTP sender
};

inline const QString kMsgSendFailed =
    QStringLiteral("Unable to send message.\r\nCheck your SMTP server configuration.");

// Runs fn on the thread of context and waits until it has run. Does nothing
// (and returns false) once the program is closing or cancel is raised, and
// gives up waiting then, so that a main thread on its way out never waits
// for a worker. cancel is raised through RaiseCancel (platform/Closing.h),
// which wakes the wait. Never call it from context's own thread.
bool CallOnMain(QObject* context, std::function<void()> fn, const std::atomic<bool>* cancel);

class WorkerThread : public QThread {
  Q_OBJECT
public:
  // host: what the worker reports to; context: the object on whose thread
  // (the main thread) every call into host runs. Both outlive the thread:
  // their owner cancels and waits for every worker before it goes. mail: how
  // it sends mail.
  WorkerThread(ExchangeHost* host, QObject* context, MailOrder mail);
  ~WorkerThread() override;

  const SmtpSettings& Smtp() const { return FMail.Smtp; }

  // Starts the thread one step below normal priority.
  void Resume() { start(QThread::LowPriority); }
  // Ends every wait of the thread at once; the thread winds up without
  // touching the main thread again.
  void Cancel();
  bool Cancelled() const { return FCancel.load(); }

protected:
  // A synchronous call into the host on the context's thread (see CallOnMain).
  bool OnMain(std::function<void(ExchangeHost&)> fn);
  // PacedWait that ends at once when the thread is cancelled.
  bool Pause(int ms);
  // The mail sender of this thread, set up with its SMTP settings.
  std::unique_ptr<MailSender> NewMailSender() const;

  ExchangeHost* FHost;
  QObject* FContext;
  const MailOrder FMail;
  std::atomic<bool> FCancel{false};
};
