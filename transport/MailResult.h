// Results of the mail objects' operations: MailCode::Ok is success, every
// other value an error code with a text of its own. The numbers are part of
// what the program shows (logs, kestroctl output, the message of a failed
// connection test) and never change.
#pragma once

#include <QString>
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
};

// The number of a code as logs and kestroctl show it.
[[nodiscard]] constexpr int MailCodeNumber(MailCode code) { return std::to_underlying(code); }

// "Connection refused or host unreachable." and so on; a generic text for unknown codes.
[[nodiscard]] QString MailResultText(MailCode code);

// What kind of failure a failing code is, for a Fault made of it:
// ConnectionLost, TimedOut, Authentication, Certificate, DiskFull, BadInput
// or Internal (Ok too, which is no failure).
[[nodiscard]] FailureKind FailureKindOf(MailCode code);

// The fault of a failing code: its kind, and text when given, else MailResultText.
[[nodiscard]] Fault MailFault(MailCode code, QString text = QString());

// The text of MailCode::TooLarge, naming the server's size limit in bytes when it is
// known (0: the server announces none).
[[nodiscard]] QString TooLargeText(qint64 sizeLimit);

// A byte count for a message: "1,500,000 bytes", the same in every locale.
[[nodiscard]] QString ByteCountText(qint64 bytes);
