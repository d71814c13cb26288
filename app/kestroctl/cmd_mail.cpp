// Mail commands: the account of a configuration folder DIR against its
// servers, with the installation settings of this machine.
#include "state/AppState.h"
#include "kestroctl/Command.h"
#include "platform/Closing.h"
#include "platform/InstanceLock.h"
#include "platform/Settings.h"
#include "transport/MailboxPoller.h"
#include "transport/AccountCheck.h"
#include "transport/SmtpSender.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

namespace {

// The application object of DIR, read while no Kestro runs on it.
struct Account {
  // Taken in the constructor and kept as a member, so whatever the lock holds lasts as long as the
  // Account object.
  InstanceLock Lock;
  std::unique_ptr<AppState> Main;
  // Resolves DIR to an absolute path, refuses a missing folder or one a running Kestro has, then
  // builds the application state; each failure raises CtlError before any mail traffic.
  explicit Account(const QString& dirArg) {
    const QString dir = QDir(dirArg).absolutePath();
    if (!QFileInfo(dir).isDir()) throw CtlError(QStringLiteral("%1 is no configuration folder").arg(dir).toStdString());
    // Both must pass: InUse reports a holder that is already there, and TryAcquire must also
    // succeed for this process.
    if (InstanceLock::InUse(dir) || !Lock.TryAcquire(dir))
      throw CtlError(QStringLiteral("the configuration in %1 is in use by a running Kestro; close Kestro first")
                         .arg(dir)
                         .toStdString());
    Main = std::make_unique<AppState>(nullptr, dir, false);
    // Never a login with a password the keyring kept back.
    if (const QString missing = Main->SecretProblem(); !missing.isEmpty()) throw CtlError(missing.toStdString());
  }
  ProgramOptions& Options() { return Main->Options(); }
  // Returns an empty path when the configuration has no log folder; otherwise creates that folder
  // when needed and returns the named file inside it.
  QString Log(const char* name) const {
    const QString folder = Main->LogFolder();
    if (folder.isEmpty()) return QString();
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + QLatin1String(name);
  }
};

int Report(MailCode code, const QString& detail = QString()) {
  CtlPrint(QStringLiteral("%1\t%2%3\n")
               .arg(MailCodeNumber(code))
               .arg(MailResultText(code), detail.isEmpty() ? QString() : " " + detail));
  return code == MailCode::Ok ? 0 : 1;
}

// --name VALUE pairs after the fixed arguments.
QString Option(const QStringList& args, int from, const QString& name, bool required) {
  for (int i = from; i < args.size(); i += 2) {
    if (!args[i].startsWith(QStringLiteral("--"))) throw CtlUsageError("unexpected argument " + args[i].toStdString());
    if (i + 1 >= args.size()) throw CtlUsageError(args[i].toStdString() + " needs a value");
    if (args[i] == name) return args[i + 1];
  }
  if (required) throw CtlUsageError(name.toStdString() + " is required");
  return QString();
}

// Steps by two so only option names, not their values, are compared with known; commands call it
// before Option so an unknown name is reported as such.
void CheckOptions(const QStringList& args, int from, const QStringList& known) {
  for (int i = from; i < args.size(); i += 2)
    if (!known.contains(args[i])) throw CtlUsageError("unknown option " + args[i].toStdString());
}

int MailTest(const QStringList& args) {
  CtlExpectArgs(args, 1, 1);
  Account account(args[0]);
  const ProgramOptions& o = account.Options();
  // Protocol 0 selects POP3, any other value IMAP4, each with its own log file, or none when there
  // is no log folder.
  const MailCode code = o.IncomingProtocol() == 0 ? TestPop3Connection(o, account.Log("pop3.log"))
                                          : TestImap4Connection(o, account.Log("imap4.log"));
  return Report(code);
}

int MailboxScan(const QStringList& args) {
  CtlExpectArgs(args, 1);
  CheckOptions(args, 1, {"--online-stamp", "--stop-id"});
  const QString online = Option(args, 1, "--online-stamp", false);
  const QString stop = Option(args, 1, "--stop-id", false);
  Account account(args[0]);
  const ProgramOptions& o = account.Options();
  SetPaceFactor(0);
  // Attachments go to a folder of their own that vanishes afterwards: the
  // names listed are those a pass would save.
  QTemporaryDir scratch;
  std::unique_ptr<MailboxPoller> poller;
  // The branches differ only in the protocol's own setting, the POP3 authentication or the IMAP
  // folder; both set dry run.
  if (o.IncomingProtocol() == 0) {
    auto p = std::make_unique<Pop3Poller>();
    p->SetAuthent(o.Pop3Authent());
    p->SetDryRun(true);
    poller = std::move(p);
  } else {
    auto p = std::make_unique<Imap4Poller>();
    p->SetMailboxName(o.ImapFolder());
    p->SetDryRun(true);
    poller = std::move(p);
  }
  poller->SetFreeOnTerminate(false);
  poller->SetServerHost(o.IncomingHost());
  poller->SetServerPort(o.IncomingPort());
  poller->SetSecurity(o.IncomingSecurity());
  poller->SetAccountName(o.IncomingLogin());
  poller->SetAccountPassword(o.IncomingPassword());
  poller->SetOnlineStamp(online);
  poller->SetStopJobId(stop);
  poller->SetTempInput(scratch.path());
  // Waits 0 for the semaphore; a pass that did not run is caught by the check of outcome.Ran
  // below.
  poller->SetSemaphoreWait(0);
  // Called for each peer mail found: prefix, Ident, sender, attachment name and taken or skipped,
  // tab-separated, one line each.
  poller->SetPeerMailReport([](const HandOverData& d, bool taken) {
    CtlPrint(QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                 .arg(d.Prefix, d.Ident, d.SenderAddress, d.AttachmentName,
                      taken ? QStringLiteral("taken") : QStringLiteral("skipped")));
  });
  poller->RunHere();
  const auto outcome = poller->LastOutcome();
  if (!outcome.Ran) throw CtlError("another pass over this kind of mailbox is running; try again");
  // The poller's own error text is preferred; the generic text of the code fills in when it is
  // empty.
  if (outcome.Code != MailCode::Ok)
    throw CtlError(QStringLiteral("%1 %2")
                       .arg(MailCodeNumber(outcome.Code))
                       .arg(outcome.Error.isEmpty() ? MailResultText(outcome.Code) : outcome.Error)
                       .toStdString());
  return 0;
}

int MailSend(const QStringList& args) {
  // At least five arguments: DIR plus the two required pairs --to and --subject.
  CtlExpectArgs(args, 5);
  CheckOptions(args, 1, {"--to", "--subject", "--body", "--attach"});
  const QString to = Option(args, 1, "--to", true);
  const QString subject = Option(args, 1, "--subject", true);
  const QString body = Option(args, 1, "--body", false);
  const QString attach = Option(args, 1, "--attach", false);
  Account account(args[0]);
  const ProgramOptions& o = account.Options();
  SmtpSender smtp;
  smtp.SetLogFile(account.Log("smtp.log"));
  smtp.SetSecurity(o.SmtpSecurity());
  smtp.SetTimeOut(120);
  smtp.SetMailServer(o.SmtpServer());
  smtp.SetMailPort(o.SmtpPort());
  smtp.SetFromAddr(o.SmtpAddress());
  // 0 without SMTP authentication; with it, 2 when SmtpAuthent() is set and 1 otherwise.
  smtp.SetAuthMode(o.SmtpAuthentOn() ? (o.SmtpAuthent() ? 2 : 1) : 0);
  smtp.SetAccount(o.SmtpLoginAccount());
  smtp.SetPassword(o.SmtpLoginPassword());
  // Clear comes before the recipient, subject, body and attachment are added.
  smtp.Clear();
  MailCode code = smtp.AddRecipient(to);
  // A refused recipient or attachment is reported with the rejected value as detail, and nothing
  // is sent.
  if (code != MailCode::Ok) return Report(code, to);
  smtp.SetSubject(subject);
  smtp.SetBodyText(body);
  if (!attach.isEmpty()) {
    code = smtp.AddAttachment(attach);
    if (code != MailCode::Ok) return Report(code, attach);
  }
  // The exit status follows the send result: 0 only for MailCode::Ok.
  return Report(smtp.Send());
}

}  // namespace

KESTROCTL_COMMAND("mail test", "DIR", "Tests the incoming account of DIR as going online does; prints the code and its text.",
                  MailTest);
KESTROCTL_COMMAND("mailbox scan", "DIR [--online-stamp S] [--stop-id S]",
                  "Lists the peer mails of the mailbox of DIR: prefix, Ident, sender, attachment, taken/skipped; deletes nothing.",
                  MailboxScan);
KESTROCTL_COMMAND("mail send", "DIR --to ADDRESS --subject TEXT [--body TEXT] [--attach FILE]",
                  "Sends one mail from the account of DIR.", MailSend);
