/*
 * Turns MailCode values and the details of a failed session into text for people. It gives a fixed
 * translated sentence for each code, a coarse FailureKind for building a Fault, and a headline
 * plus detail lines from a MailFailure. MailFailureHeadline chooses a sentence by code and fills
 * in the server, account, recipient and the server's own words. Codes without a sentence of their
 * own fall through to a generic one that carries the failure's Text or MailResultText. Byte counts
 * keep one fixed English format.
 */
#include "transport/MailResult.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>

// Each enumerator has its own case, so the text after the switch is reached only for a value
// outside the enumerators, such as one cast from an int; that text names the value's number.
QString MailResultText(MailCode code) {
  switch (code) {
    case MailCode::Ok: return QCoreApplication::translate("MailResult", "Success.");
    case MailCode::ConnectFailed: return QCoreApplication::translate("MailResult", "Connection refused or host unreachable.");
    case MailCode::TlsHandshake: return QCoreApplication::translate("MailResult", "TLS handshake failed.");
    case MailCode::Certificate: return QCoreApplication::translate("MailResult", "Server certificate not trusted or not issued for this host.");
    case MailCode::AuthFailed: return QCoreApplication::translate("MailResult", "The server refused the account name or password.");
    case MailCode::MailboxNotFound: return QCoreApplication::translate("MailResult", "Mailbox not found.");
    case MailCode::TimedOut: return QCoreApplication::translate("MailResult", "The server did not answer in time.");
    case MailCode::MessageRefused:
      return QCoreApplication::translate("MailResult", "Message refused by the server (too large or recipient unknown).");
    case MailCode::Protocol: return QCoreApplication::translate("MailResult", "Protocol error: unexpected answer from the server.");
    case MailCode::BadAddress:
      return QCoreApplication::translate("MailResult", "Invalid mail address: exactly one address without line breaks is required.");
    case MailCode::NotConnected: return QCoreApplication::translate("MailResult", "Not connected.");
    case MailCode::NoSuchMessage: return QCoreApplication::translate("MailResult", "No such message.");
    case MailCode::FileError: return QCoreApplication::translate("MailResult", "A local file could not be read or written.");
    case MailCode::Cancelled: return QCoreApplication::translate("MailResult", "Cancelled: the program is closing.");
    case MailCode::ConnectionLost: return QCoreApplication::translate("MailResult", "The connection to the server was lost.");
    case MailCode::DiskFull: return QCoreApplication::translate("MailResult", "Not enough free disk space.");
    case MailCode::OverLimits:
      return QCoreApplication::translate("MailResult", "The mail nests or splits its parts beyond the limits; it was not read.");
    case MailCode::NoStartTls:
      return QCoreApplication::translate("MailResult", "The server does not offer STARTTLS, so the login was not sent. "
                            "Choose tls if the server takes TLS from the start.");
    case MailCode::PlainRefused:
      return QCoreApplication::translate("MailResult", "A login without TLS is allowed only to a server on this computer (loopback): "
                            "choose tls or starttls.");
    case MailCode::TooLarge: return QCoreApplication::translate("MailResult", "The server refused the message as too large.");
    case MailCode::InjectedBeforeTls:
      return QCoreApplication::translate("MailResult", "The connection was refused: unsecured data followed the server's answer to STARTTLS "
                            "(someone on the network may be tampering with it). No login was sent.");
    case MailCode::Internal: return QCoreApplication::translate("MailResult", "Internal error of the mail library.");
    case MailCode::UnknownHost: return QCoreApplication::translate("MailResult", "The server name is not known.");
  }
  return QCoreApplication::translate("MailResult", "Unknown mail error %1.").arg(MailCodeNumber(code));
}

// Groups related codes into one kind: NoStartTls, PlainRefused and InjectedBeforeTls all count as
// Certificate, for example. The codes in the last group, Ok among them, leave the switch and come
// out as Internal.
FailureKind FailureKindOf(MailCode code) {
  switch (code) {
    case MailCode::ConnectFailed:
    case MailCode::ConnectionLost: return FailureKind::ConnectionLost;
    case MailCode::TimedOut: return FailureKind::TimedOut;
    case MailCode::AuthFailed: return FailureKind::Authentication;
    case MailCode::Certificate:
    case MailCode::TlsHandshake:
    case MailCode::NoStartTls:
    case MailCode::PlainRefused:
    case MailCode::InjectedBeforeTls: return FailureKind::Certificate;
    case MailCode::UnknownHost: return FailureKind::UnknownServer;
    case MailCode::DiskFull: return FailureKind::DiskFull;
    case MailCode::BadAddress:
    case MailCode::OverLimits: return FailureKind::BadInput;
    case MailCode::Ok:
    case MailCode::MailboxNotFound:
    case MailCode::MessageRefused:
    case MailCode::Protocol:
    case MailCode::NotConnected:
    case MailCode::NoSuchMessage:
    case MailCode::FileError:
    case MailCode::Cancelled:
    case MailCode::Internal:
    case MailCode::TooLarge: break;
  }
  return FailureKind::Internal;
}

Fault MailFault(MailCode code, QString text) {
  // An empty text is replaced by the code's standard sentence, so a caller with no detail of its
  // own still gets a readable Fault; a text that is given is kept as it is.
  if (text.isEmpty()) text = MailResultText(code);
  return Fault{FailureKindOf(code), std::move(text)};
}

QString ByteCountText(qint64 bytes) {
  // A fixed en_US locale gives the same digits and comma grouping whatever the user's locale, and
  // the default number options keep the group separators. For example, 1500000 gives "1,500,000
  // bytes".
  QLocale english(QLocale::English, QLocale::UnitedStates);
  english.setNumberOptions(QLocale::DefaultNumberOptions);
  return english.toString(bytes) + QStringLiteral(" bytes");
}

QString TooLargeText(qint64 sizeLimit) {
  // A limit of 0 or below means no known limit and falls back to the plain TooLarge sentence. A
  // limit of 10485760 yields "...it takes mails of at most 10,485,760 bytes."
  if (sizeLimit <= 0) return MailResultText(MailCode::TooLarge);
  return QCoreApplication::translate("MailResult", "The server refused the message as too large: it takes mails of at most %1.")
      .arg(ByteCountText(sizeLimit));
}

namespace {
// The server's words as part of a sentence: without the status marker of a
// POP3 answer and without a closing full stop.
QString Words(const QString& reply) {
  // Example: " -ERR Invalid login. " becomes "Invalid login". The text is trimmed, a leading
  // "-ERR" in any case is cut along with the space after it, and every trailing full stop is
  // removed.
  QString words = reply.trimmed();
  if (words.startsWith(QStringLiteral("-ERR"), Qt::CaseInsensitive)) words = words.mid(4).trimmed();
  while (words.endsWith(QLatin1Char('.'))) words.chop(1);
  return words;
}

// Whether an SMTP answer to RCPT TO says the address itself is wrong: an
// enhanced status of the address class (5.1.x), or without one the codes of
// an unknown mailbox.
bool NoSuchAddress(const QString& reply) {
  // Captures the three-digit reply code, then, optionally after whitespace, the class and subject
  // digits of an enhanced status. A reply that does not begin with three digits gives false.
  static const QRegularExpression status(QStringLiteral("^(\\d{3})(?:\\s+(\\d)\\.(\\d{1,3})\\.\\d{1,3})?"));
  const QRegularExpressionMatch m = status.match(reply);
  if (!m.hasMatch()) return false;
  // When an enhanced status is present it alone decides: "550 5.1.1 User unknown" is true, while
  // "550 5.7.1 Relaying denied" is false despite its 550.
  if (!m.captured(2).isEmpty()) return m.captured(2) == QLatin1String("5") && m.captured(3) == QLatin1String("1");
  // Without an enhanced status only the reply codes 550, 551 and 553 count, so "553 mailbox name
  // invalid" is true and "552 too big" is false.
  const int code = m.captured(1).toInt();
  return code == 550 || code == 551 || code == 553;
}
}  // namespace

QString MailFailureHeadline(const MailFailure& f) {
  const QString server = f.Server.isEmpty() ? QCoreApplication::translate("MailResult", "(no server set)") : f.Server;
  const QString said =
      f.ServerReply.isEmpty() ? QString() : QCoreApplication::translate("MailResult", " (the server said: %1)").arg(Words(f.ServerReply));
  const QString unreachable = QCoreApplication::translate("MailResult", "Check your connection, or try again later.");
  // Codes with a sentence of their own return inside the switch; the codes listed last break out
  // to the generic sentence at the end.
  switch (f.Code) {
    case MailCode::Ok: return {};
    case MailCode::ConnectFailed:
    case MailCode::TimedOut: return QCoreApplication::translate("MailResult", "The mail server %1 cannot be reached. %2").arg(server, unreachable);
    case MailCode::ConnectionLost:
      return QCoreApplication::translate("MailResult", "The connection to the mail server %1 was lost. %2").arg(server, unreachable);
    case MailCode::UnknownHost:
      return QCoreApplication::translate("MailResult", 
                 "The mail server %1 does not exist: no computer of that name is known. "
                 "Check the server name in the account settings.")
          .arg(server);
    case MailCode::AuthFailed: {
      // Example: server "imap.example.test", an empty account and the reply "-ERR Invalid login."
      // give "The server imap.example.test refused the login for your account: Invalid login.
      // Check your password."
      const QString who = f.Account.isEmpty() ? QCoreApplication::translate("MailResult", "your account") : f.Account;
      const QString words = Words(f.ServerReply);
      return words.isEmpty()
                 ? QCoreApplication::translate("MailResult", "The server %1 refused the login for %2. Check your password.").arg(server, who)
                 : QCoreApplication::translate("MailResult", "The server %1 refused the login for %2: %3. Check your password.")
                       .arg(server, who, words);
    }
    case MailCode::Certificate:
      return QCoreApplication::translate("MailResult", 
                 "The mail server %1 showed a certificate that is not trusted or not issued for that name. "
                 "Check the server name in the account settings.")
          .arg(server);
    case MailCode::TlsHandshake:
      return QCoreApplication::translate("MailResult", 
                 "No secure connection could be made with the mail server %1. "
                 "Check its port and security in the account settings.")
          .arg(server);
    case MailCode::NoStartTls:
      return QCoreApplication::translate("MailResult", 
                 "The mail server %1 does not offer STARTTLS, so the login was not sent. "
                 "Choose tls in the account settings if the server takes TLS from the start.")
          .arg(server);
    case MailCode::PlainRefused:
      return QCoreApplication::translate("MailResult", 
                 "A connection without TLS goes only to a server on this computer, not to %1: "
                 "choose tls or starttls in the account settings.")
          .arg(server);
    case MailCode::InjectedBeforeTls:
      return QCoreApplication::translate("MailResult", 
                 "The connection to the mail server %1 was refused: unsecured data came before TLS, so "
                 "someone on the network may be tampering with it. No login was sent.")
          .arg(server);
    case MailCode::MailboxNotFound:
      return QCoreApplication::translate("MailResult", "The mail server %1 has no mailbox folder of the name in the options.").arg(server);
    case MailCode::MessageRefused:
      if (!f.Recipient.isEmpty())
        return NoSuchAddress(f.ServerReply)
                   ? QCoreApplication::translate("MailResult", "The address %1 does not exist%2.").arg(f.Recipient, said)
                   : QCoreApplication::translate("MailResult", "The mail server %1 refused mail to %2%3.").arg(server, f.Recipient, said);
      return QCoreApplication::translate("MailResult", "The mail server %1 refused the mail%2.").arg(server, said);
    case MailCode::TooLarge:
    case MailCode::Protocol:
    case MailCode::BadAddress:
    case MailCode::NotConnected:
    case MailCode::NoSuchMessage:
    case MailCode::FileError:
    case MailCode::Cancelled:
    case MailCode::Internal:
    case MailCode::DiskFull:
    case MailCode::OverLimits: break;
  }
  // The failure's Text, which may hold what the session added, is preferred; MailResultText fills
  // in when it is empty.
  const QString text = f.Text.isEmpty() ? MailResultText(f.Code) : f.Text;
  return QCoreApplication::translate("MailResult", "The mail session with %1 failed: %2").arg(server, text);
}

QStringList MailFailureDetails(const MailFailure& f) {
  if (f.Code == MailCode::Ok) return {};
  // The number is filled in by its own arg call, so the following arg replaces %2 with the text.
  // Example: "Error code: 104 (The server refused the account name or password.)".
  QStringList lines{QCoreApplication::translate("MailResult", "Error code: %1 (%2)")
                        .arg(MailCodeNumber(f.Code))
                        .arg(f.Text.isEmpty() ? MailResultText(f.Code) : f.Text)};
  // The reply is shown unaltered here, with its "-ERR" marker and final full stop, unlike the
  // headline, which passes it through Words.
  if (!f.ServerReply.isEmpty()) lines << QCoreApplication::translate("MailResult", "The server said: %1").arg(f.ServerReply);
  return lines;
}
