// Results of the mail objects' operations: MailCode::Ok is success, every
// other value an error code with a text of its own. The numbers are part of
// what the program shows (logs, kestroctl output, the message of a failed
// connection test) and never change.
#pragma once

#include <QString>
#include <QStringList>
#include <utility>

#include "core/Result.h"

// No failure uses 6, 16 or 27: a requester counts those results of Send as sent.
enum class [[nodiscard]] MailCode : int {
  Ok = 0,
  ConnectFailed = 101,      // connection refused, host unknown or unreachable
  TlsHandshake = 102,       // the TLS handshake failed (not a TLS server, no common cipher)
  Certificate = 103,        // certificate not trusted, expired or not for this host
  AuthFailed = 104,         // the server refused the account name or password
  MailboxNotFound = 105,    // the IMAP4 mailbox does not exist
  TimedOut = 106,           // the server did not answer within the time-out
  MessageRefused = 107,     // the server refused the message (too large, recipient unknown)
  Protocol = 108,           // unexpected answer from the server
  BadAddress = 109,         // a recipient or sender that is not exactly one clean address
  NotConnected = 110,       // the operation needs a connection that is not there
  NoSuchMessage = 111,      // a message index outside the list
  FileError = 112,          // a local file could not be read or written
  Cancelled = 113,          // the program is closing
  Internal = 114,           // any other failure of the mail library
  ConnectionLost = 115,     // the server closed or dropped the connection in the session
  DiskFull = 116,           // a local file could not be written: no space left on its disk
  OverLimits = 117,         // a received mail nests or splits its parts beyond the limits; not parsed
  NoStartTls = 118,         // STARTTLS was asked for and the server does not offer it; no login was sent
  PlainRefused = 119,       // a connection without TLS to a server that is not on a loopback address
  TooLarge = 120,           // the server refused the message as larger than it takes (552, 5.3.4)
  InjectedBeforeTls = 121,  // bytes came after the answer to STARTTLS, before TLS: connection refused, no login
  UnknownHost = 122,        // the server's name does not exist (the name service knows no such host)
};

// The number of a code as logs and kestroctl show it.
[[nodiscard]] constexpr int MailCodeNumber(MailCode code) { return std::to_underlying(code); }

// "Connection refused or host unreachable." and so on; a generic text for unknown codes.
[[nodiscard]] QString MailResultText(MailCode code);

// What kind of failure a failing code is, for a Fault made of it:
// ConnectionLost, TimedOut, Authentication, Certificate, UnknownServer,
// DiskFull, BadInput or Internal (Ok too, which is no failure).
[[nodiscard]] FailureKind FailureKindOf(MailCode code);

// The fault of a failing code: its kind, and text when given, else MailResultText.
[[nodiscard]] Fault MailFault(MailCode code, QString text = QString());

// The text of MailCode::TooLarge, naming the server's size limit in bytes when it is
// known (0: the server announces none).
[[nodiscard]] QString TooLargeText(qint64 sizeLimit);

// A byte count for a message: "1,500,000 bytes", the same in every locale.
[[nodiscard]] QString ByteCountText(qint64 bytes);

// A failed mail session as a person is told of it: what failed, with which
// server, and what the server said.
struct MailFailure {
  MailCode Code = MailCode::Ok;
  QString Server;       // the server's host name, as the account settings give it
  QString Account;      // the login (a refused login names it)
  QString Recipient;    // the address that the server refused as a recipient, if it refused one
  QString ServerReply;  // the server's own words to the failing command, when it said any
  QString Text;         // the mail object's LastError (MailResultText and what it adds)
};

// The headline: what happened, in plain words, naming the server, the account
// or the address, and what to do about it:
//   "The mail server smtp.example.test cannot be reached. Check your connection, or try again later."
//   "The address bob@example.test does not exist (the server said: 550 5.1.1 ... User unknown)."
//   "The server imap.example.test refused the login for you@example.test: <its words>. Check your password."
[[nodiscard]] QString MailFailureHeadline(const MailFailure& failure);

// The lines under the headline for those who look further: the code with its
// text, and the server's words.
[[nodiscard]] QStringList MailFailureDetails(const MailFailure& failure);
