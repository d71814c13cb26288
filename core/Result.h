// The result of an operation above the mail sessions: the value, or a fault:
// what kind of failure it is, and the text of what went wrong, ready to be
// shown to the user. The kind decides what a caller does (an exit code, the
// message the window shows); the text is only ever shown.
//
//   Result<QStringList> r = Build(...);
//   if (!r) return Failure(r.error());                 // kind and text go on
//   if (!r) return Failure("...", FailureKind::DiskFull);
//
// (The mail sessions answer with MailCode values, transport/MailResult.h.)
#pragma once

#include <QString>
#include <expected>
#include <utility>

enum class FailureKind {
  Internal,         // anything not told apart below
  DiskFull,         // no room left where files are written
  ConnectionLost,   // a mail server could not be reached or did not take the mail
  RefusedByFriend,  // the friend's Kestro answered with a refusal
  TimedOut,         // what was awaited did not come in time
  Authentication,   // a login was refused
  Certificate,      // a server's certificate was refused
  UnknownServer,    // the name of a mail server in the account settings does not exist
  BadInput,         // damaged or hostile data: an archive, a mail, a file
  Undeliverable,    // a mail server returned our mail: the friend's address takes no mail
};

struct Fault {
  FailureKind Kind = FailureKind::Internal;
  QString Text;

  // Where only the text counts (shown, logged, compared with a known text).
  operator const QString&() const { return Text; }
};

// Whether the account settings are what failed (a refused login, a refused
// certificate, a server name that does not exist), so that the person is
// sent to them; any other failure is only told.
constexpr bool AccountAtFault(FailureKind kind) {
  return kind == FailureKind::Authentication || kind == FailureKind::Certificate || kind == FailureKind::UnknownServer;
}

template <class T = void>
using Result = std::expected<T, Fault>;

// The failed result with this text and kind.
inline std::unexpected<Fault> Failure(QString text, FailureKind kind = FailureKind::Internal) {
  return std::unexpected<Fault>(Fault{kind, std::move(text)});
}
// A fault passed on as it is.
inline std::unexpected<Fault> Failure(Fault fault) { return std::unexpected<Fault>(std::move(fault)); }
