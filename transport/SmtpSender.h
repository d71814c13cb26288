// The SMTP sender (SmtpSender), the real MailSender. Every operation that can
// fail returns a MailCode (MailResultText gives its text); no
// exception leaves an operation. An object belongs to one thread at a time.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

#include "platform/Settings.h"
#include "transport/AccessToken.h"
#include "transport/MailResult.h"
#include "transport/MailSender.h"

namespace mail {
struct SessionState;
}

// The bytes an attachment of the given size takes in a mail: Base64 in lines
// of 76 characters, each ended by CR LF (the last one's line end belongs to
// the boundary that follows, so this is 2 bytes more than the body itself).
qint64 EncodedAttachmentSize(qint64 bytes);
// The largest attachment whose encoded form and otherBytes (headers, text
// part) together stay within mailLimit bytes; 0 when none does.
qint64 LargestAttachmentFor(qint64 mailLimit, qint64 otherBytes);

// The SMTP sender. Per mail: Clear, AddRecipient, SetSubject, SetBodyText,
// AddAttachment, Send.
//
// A mail goes out as it is made: the mail library writes its headers and
// texts, and each attachment is read from its file and encoded into the
// DATA block by block, so that no mail is ever whole on the disk or in memory.
//
// The connection stays open after a mail for the next one: the object keeps
// it while it lives, and then leaves it to the next sender of the process
// with the same settings, for kKeepOpenSec (at most kMaxIdleSessions wait so,
// the oldest is closed first). A kept connection that the server dropped
// meanwhile is replaced by a new one before any byte of the mail went out on
// it, so that the mail goes out once.
//
// The server's size limit (SizeLimit) is remembered per server, port and
// account while the program runs: every Send updates it from the server's
// EHLO answer, and SizeLimit asks the server (connection and EHLO, no login,
// no mail) only while nothing is remembered.
class SmtpSender : public MailSender {
public:
  SmtpSender();
  ~SmtpSender() override;
  SmtpSender(SmtpSender&& other) noexcept;
  SmtpSender& operator=(SmtpSender&& other) = delete;  // would drop a connection in use

  static constexpr int kKeepOpenSec = 240;
  static constexpr int kMaxIdleSessions = 4;
  // Closes every connection that waits for a next sender (not the ones in use).
  static void CloseKeptSessions();

  void SetMailServer(const QString& host) { FServer = host; }
  void SetMailPort(int port) { FPort = port; }
  void SetTimeOut(int seconds) { FTimeOut = seconds; }
  // Implicit TLS, STARTTLS, or none (loopback servers only).
  void SetSecurity(MailSecurity security) { FSecurity = security; }
  void SetCaFile(const QString& path) { FCaFile = path; }
  // Appended to; one log per object.
  void SetLogFile(const QString& path) { FLogFile = path; }
  void SetFromAddr(const QString& address) { FFrom = address; }
  // 0: no login. 1 or 2: log in with the account and password.
  void SetAuthMode(int mode) { FAuthMode = mode; }
  void SetAccount(const QString& account) { FAccount = account; }
  void SetPassword(const QString& password) { FPassword = password; }
  // Logs in with the access tokens of this source instead of the password
  // (null: the password).
  void SetTokens(std::shared_ptr<AccessTokenSource> tokens) { FTokens = std::move(tokens); }

  void Clear() override;
  [[nodiscard]] MailCode AddRecipient(const QString& address) override;
  void SetSubject(const QString& subject) override { FSubject = subject; }
  void SetBodyText(const QString& body) override { FBody = body; }
  void SetHeader(const QByteArray& name, const QString& value) override;
  [[nodiscard]] MailCode AddAttachment(const QString& path) override;
  [[nodiscard]] MailCode AddAttachment(const QString& path, std::shared_ptr<AttachmentContent> content) override;
  [[nodiscard]] MailCode Send() override;
  qint64 SizeLimit() override;

  // The bytes the last Send wrote to the server (the mail and its commands).
  qint64 BytesSent() const { return FBytesSent; }
  QString LastError() const { return FLastError; }
  // Whether the last Send went out on a connection kept from an earlier mail
  // (no new login).
  bool Reused() const { return FReused; }

  // The recipients that the server of the last Send refused at RCPT TO with a
  // lasting answer (5xx), each with the server's words.
  struct RefusedRecipient {
    QString Address;
    QString ServerReply;
  };
  const QList<RefusedRecipient>& RefusedRecipients() const { return FRefused; }
  // The last failure: its code and LastError, the server and login, the
  // server's words and a refused recipient.
  MailFailure LastFailure() const override;

  struct Session;
  // An attachment of the mail being made.
  struct Attachment {
    QString Path;
    std::shared_ptr<AttachmentContent> Content;  // null: the file as it is
  };

private:
  [[nodiscard]] MailCode SendOnce();
  // A new connection, logged in (its State says why when it is null).
  std::unique_ptr<Session> Connect(MailCode& code);
  // What a kept connection must have been made with to serve this sender.
  QString SessionKey() const;
  // Where the size limit of this server and account is remembered.
  QString LimitKey() const;
  QList<std::pair<QByteArray, QString>> FHeaders;
  QString FServer, FCaFile, FLogFile, FFrom, FAccount, FPassword, FSubject, FBody, FLastError;
  int FPort = 465;
  int FTimeOut = 120;
  MailSecurity FSecurity = MailSecurity::Tls;
  int FAuthMode = 1;
  QStringList FRecipients;
  QList<Attachment> FAttachments;
  MailCode FLastCode = MailCode::Ok;
  QList<RefusedRecipient> FRefused;
  std::shared_ptr<mail::SessionState> FState;  // of the last Send's connection
  std::unique_ptr<Session> FSession;  // open, kept for the next mail
  bool FReused = false;
  qint64 FBytesSent = 0;
  std::shared_ptr<AccessTokenSource> FTokens;
  QString FToken;  // the access token of the login under way
};
