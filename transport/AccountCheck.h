// The connection tests of going online: can the incoming account be used?
// Each test blocks the calling thread while it connects, logs in (and for
// IMAP4 selects the mailbox) and disconnects, giving up after 60 seconds
// without an answer; it returns MailCode::Ok or the first failing code and
// throws nothing. Nothing in the mailbox changes.
#pragma once

#include <QString>

#include <memory>

#include "platform/Settings.h"
#include "transport/AccessToken.h"
#include "transport/MailResult.h"

class ProgramOptions;

// The incoming-mail settings that the tests and the pollers need.
struct IncomingAccount {
  QString Server;
  int Port = 995;
  MailSecurity Security = MailSecurity::Tls;
  QString Account;
  QString Password;
  // Set: the login uses the access tokens of this sign-in with OAuth2, not the password.
  std::shared_ptr<AccessTokenSource> Tokens;
  bool Authent = false;          // POP3: log in with USER and PASS instead of SASL PLAIN
  QString Folder = QStringLiteral("Inbox");  // IMAP4 mailbox
  QString CaFile;                // empty: CA_FILE of the installation settings
};

// IncomingHost, IncomingPort, IncomingSecurity, IncomingLogin, IncomingPassword, Pop3Authent, ImapFolder.
IncomingAccount IncomingAccountOf(const ProgramOptions& options);

// Connects and logs in (POP3), or connects, logs in and selects the mailbox
// (IMAP4), then disconnects. MailCode::Ok when the account works, else the
// first failing code. The log file at logPath is started afresh. serverReply,
// when given, gets the server's words to the command that failed (empty when
// it said none).
[[nodiscard]] MailCode TestPop3Connection(const IncomingAccount& account, const QString& logPath,
                                          QString* serverReply = nullptr);
[[nodiscard]] MailCode TestImap4Connection(const IncomingAccount& account, const QString& logPath,
                                           QString* serverReply = nullptr);
[[nodiscard]] MailCode TestPop3Connection(const ProgramOptions& options, const QString& logPath);
[[nodiscard]] MailCode TestImap4Connection(const ProgramOptions& options, const QString& logPath);
