/*
 * Turns the program options into an IncomingAccount, then runs one throw-away session with a POP3
 * or IMAP4 receiver. Both protocols share the same timeout, security, port and token settings
 * through Configure. Each session stops at the first step that fails, keeps the server's reply
 * only on failure, and always disconnects before it returns.
 */
#include "transport/AccountCheck.h"

#include "core/Options.h"
#include "transport/Imap4Mailbox.h"
#include "transport/Pop3Mailbox.h"

IncomingAccount IncomingAccountOf(const ProgramOptions& options) {
  IncomingAccount a;
  a.Server = options.IncomingHost();
  a.Port = options.IncomingPort();
  a.Security = options.IncomingSecurity();
  a.Account = options.IncomingLogin();
  a.Password = options.IncomingPassword();
  a.Authent = options.Pop3Authent();
  a.Folder = options.ImapFolder();
  return a;
}

namespace {
// Only the settings both receivers share are set here; Tokens may be null, in which case the
// password is used.
void Configure(MailReceiver& box, const IncomingAccount& a, const QString& logPath) {
  box.SetLogFile(logPath);
  box.SetSecurity(a.Security);
  if (!a.CaFile.isEmpty()) box.SetCaFile(a.CaFile);
  box.SetTimeOut(60);
  box.SetMailPort(a.Port);
  box.SetTokens(a.Tokens);
}
}  // namespace

MailCode TestPop3Connection(const IncomingAccount& a, const QString& logPath, QString* serverReply) {
  Pop3Mailbox pop3;
  Configure(pop3, a, logPath);
  pop3.SetMailServer(a.Server);
  pop3.SetAccount(a.Account);
  pop3.SetPassword(a.Password);
  const MailCode code = pop3.Connect();
  // On success the reply is cleared, even if the server said something.
  if (serverReply) *serverReply = code == MailCode::Ok ? QString() : pop3.ServerReply();
  (void)pop3.Disconnect();  // the test is over: only whether the login went through counts
  return code;
}

MailCode TestImap4Connection(const IncomingAccount& a, const QString& logPath, QString* serverReply) {
  Imap4Mailbox imap;
  Configure(imap, a, logPath);
  // Each step runs only after the one before it returned Ok, so code ends as the first failing
  // one.
  MailCode code = imap.Connect(a.Server);
  if (code == MailCode::Ok) code = imap.Login(a.Account, a.Password);
  if (code == MailCode::Ok) code = imap.SelectMailbox(a.Folder);
  if (serverReply) *serverReply = code == MailCode::Ok ? QString() : imap.ServerReply();
  (void)imap.Disconnect();  // the test is over: only whether the login and the mailbox went through count
  return code;
}

// These overloads leave CaFile empty and drop the server's reply.
MailCode TestPop3Connection(const ProgramOptions& options, const QString& logPath) {
  return TestPop3Connection(IncomingAccountOf(options), logPath);
}

MailCode TestImap4Connection(const ProgramOptions& options, const QString& logPath) {
  return TestImap4Connection(IncomingAccountOf(options), logPath);
}
