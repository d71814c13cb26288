#include "transport/MailResult.h"

#include <QLocale>

QString MailResultText(MailCode code) {
  switch (code) {
    case MailCode::Ok: return QStringLiteral("Success.");
    case MailCode::ConnectFailed: return QStringLiteral("Connection refused or host unreachable.");
    case MailCode::TlsHandshake: return QStringLiteral("TLS handshake failed.");
    case MailCode::Certificate: return QStringLiteral("Server certificate not trusted or not issued for this host.");
    case MailCode::AuthFailed: return QStringLiteral("The server refused the account name or password.");
    case MailCode::MailboxNotFound: return QStringLiteral("Mailbox not found.");
    case MailCode::TimedOut: return QStringLiteral("The server did not answer in time.");
    case MailCode::MessageRefused:
      return QStringLiteral("Message refused by the server (too large or recipient unknown).");
    case MailCode::Protocol: return QStringLiteral("Protocol error: unexpected answer from the server.");
    case MailCode::BadAddress:
      return QStringLiteral("Invalid mail address: exactly one address without line breaks is required.");
    case MailCode::NotConnected: return QStringLiteral("Not connected.");
    case MailCode::NoSuchMessage: return QStringLiteral("No such message.");
    case MailCode::FileError: return QStringLiteral("A local file could not be read or written.");
    case MailCode::Cancelled: return QStringLiteral("Cancelled: the program is closing.");
    case MailCode::ConnectionLost: return QStringLiteral("The connection to the server was lost.");
    case MailCode::DiskFull: return QStringLiteral("Not enough free disk space.");
    case MailCode::OverLimits:
      return QStringLiteral("The mail nests or splits its parts beyond the limits; it was not read.");
    case MailCode::NoStartTls:
      return QStringLiteral("The server does not offer STARTTLS, so the login was not sent. "
                            "Choose tls if the server takes TLS from the start.");
    case MailCode::PlainRefused:
      return QStringLiteral("A login without TLS is allowed only to a server on this computer (loopback): "
                            "choose tls or starttls.");
    case MailCode::TooLarge: return QStringLiteral("The server refused the message as too large.");
    case MailCode::InjectedBeforeTls:
      return QStringLiteral("The connection was refused: unsecured data followed the server's answer to STARTTLS "
                            "(someone on the network may be tampering with it). No login was sent.");
    case MailCode::Internal: return QStringLiteral("Internal error of the mail library.");
  }
  return QStringLiteral("Unknown mail error %1.").arg(MailCodeNumber(code));
}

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
  if (text.isEmpty()) text = MailResultText(code);
  return Fault{FailureKindOf(code), std::move(text)};
}

QString ByteCountText(qint64 bytes) {
  QLocale english(QLocale::English, QLocale::UnitedStates);
  english.setNumberOptions(QLocale::DefaultNumberOptions);
  return english.toString(bytes) + QStringLiteral(" bytes");
}

QString TooLargeText(qint64 sizeLimit) {
  if (sizeLimit <= 0) return MailResultText(MailCode::TooLarge);
  return QStringLiteral("The server refused the message as too large: it takes mails of at most %1.")
      .arg(ByteCountText(sizeLimit));
}
