// What every mail session is made of: the library set-up, the state its
// sockets, time-outs and tracers share, the service set-up (sockets,
// time-outs, log, certificate check, login), and the mapping of the mail
// library's failures to MailCode values. Used inside transport only; the
// mail objects on top report nothing but those codes.
#pragma once

#include <QString>
#include <atomic>
#include <memory>

#include <vmime/vmime.hpp>
#include <vmime/net/tls/TLSProperties.hpp>

#include "platform/Settings.h"
#include "transport/AccessToken.h"
#include "transport/MailResult.h"
#include "transport/SessionLog.h"

namespace mail {

// Sets up the mail library once per process (safe from any thread).
void InitMailLibrary();

// Why the last connection attempt or read failed, as the socket saw it.
// Unresolved: the name service knows no such host (a failed look-up, as
// without a network, is Unreachable).
// NotLoopback: a connection without TLS was refused before connecting.
// Injected: bytes came after the server's answer to STARTTLS, before TLS
// started (someone on the way added them); the connection was refused.
// BadResponse: the server announced more than a response may hold (an IMAP4
// literal or line beyond the limit).
enum class SocketFailure {
  None,
  Refused,
  Unreachable,
  Unresolved,
  TimedOut,
  Cancelled,
  Closed,
  NotLoopback,
  Injected,
  BadResponse
};

// The bounds of the server's answer to one command, counted from the client's
// last send (see SessionState::MaxAnswerBytes). The ones of every session
// state made from now on; tests set smaller ones (0: the real one again).
qint64 DefaultMaxAnswerBytes();
qint64 DefaultMaxAnswerLines();
int DefaultAnswerDeadlineSec();
void SetAnswerBoundsForTests(qint64 bytes, qint64 lines, int deadlineSec);

// Shared by the sockets, time-out handlers and tracers of one mail object.
struct SessionState {
  int TimeOutSec = 60;
  std::atomic<SocketFailure> Failure{SocketFailure::None};
  std::atomic<qint64> BytesIn{0};
  std::atomic<qint64> BytesOut{0};
  std::shared_ptr<SessionLog> Log;
  // Which check refused the server's certificate (set by the certificate check).
  QString CertificateProblem;
  // The connection has no TLS: the sockets connect only when every address
  // of the server is a loopback address, and say so in the log.
  bool LoopbackOnly = false;
  // The connection is being given up: whatever it waits for ends at once
  // (a kept connection freed without a goodbye from the server).
  std::atomic<bool> Abandoned{false};
  // The SIZE of the SMTP server's last EHLO answer: the largest mail it takes
  // in bytes, 0 when it announces none; -1 before an EHLO answer was read.
  qint64 SmtpSizeLimit = -1;
  // The largest IMAP4 literal (and response line) the connection takes; a
  // larger announcement fails it at once. 0: not an IMAP4 connection.
  qint64 MaxImapLiteral = 0;
  // The answer to one command (whatever the server sends from the client's
  // last send on) may hold at most MaxAnswerBytes (0: no bound), and may take
  // at most AnswerDeadlineSec seconds (0: 10 x TimeOutSec, at least 15
  // minutes), a second more for every kSlowLineBytesPerSec received, so that
  // a whole mail comes through over a slow line. Beyond either the
  // connection fails: BadResponse, or TimedOut.
  qint64 MaxAnswerBytes = DefaultMaxAnswerBytes();
  int AnswerDeadlineSec = DefaultAnswerDeadlineSec();
  // Its lines outside mail text (IMAP4 literals, the answers to POP3 RETR
  // and TOP) may be at most MaxAnswerLines (0: no bound), since the mail
  // library keeps each as an object of a few hundred bytes: the bytes bound
  // alone would let short lines take gigabytes. Beyond it: BadResponse.
  qint64 MaxAnswerLines = DefaultMaxAnswerLines();
  static constexpr qint64 kSlowLineBytesPerSec = 16 * 1024;
  // The server's own words to the command that failed the last operation
  // ("550 5.1.1 <bob@example.test>: ... User unknown"), and that command
  // ("RCPT TO"); empty when the failure was no answer of the server. Set by Guard.
  QString ServerReply;
  QString FailedCommand;
};

// The TLS settings of every connection: TLS 1.2 or newer.
std::shared_ptr<vmime::net::tls::TLSProperties> NewTlsProperties();

// Applies the socket factory, time-outs, tracer, certificate check and
// security mode to a service. Every service has a plain URL (ServiceProtocol)
// and its socket does the TLS of both tls and starttls (see
// NewMailSocketFactory), so that the mail library never sees a byte that came
// before TLS, and the connection's reads are watched and bounded. starttls:
// the socket switches to TLS before the client says anything and fails when
// the server does not offer it. none: plain, and only to a loopback server
// (SessionState::LoopbackOnly).
void SetUpService(const std::shared_ptr<vmime::net::service>& service,
                  const std::shared_ptr<SessionState>& state, const QString& caFile, MailSecurity security);

// The URL protocol of a store: always the plain one, since the socket does the TLS.
const char* ServiceProtocol(MailSecurity security, const char* plain, const char* secure);

// The account and password a service logs in with.
void SetLogin(const std::shared_ptr<vmime::net::service>& service, const QString& account, const QString& password);

// A login with an access token instead of the password: one mechanism that
// carries it (XOAUTH2 when offered, else OAUTHBEARER, or the one chosen), and
// no fallback to any other login. The token stays out of the service's
// properties and of the logs.
void SetTokenLogin(const std::shared_ptr<vmime::net::service>& service, const QString& account, const QString& token,
                   SaslChoice choice);
std::shared_ptr<vmime::security::authenticator> NewTokenAuthenticator(const QString& token, SaslChoice choice);
// Adds OAUTHBEARER to the mail library's mechanisms (once per process).
void RegisterTokenMechanisms();

// Offers the server one SASL mechanism: PLAIN when it has it, so that a wrong
// password costs one login.
std::shared_ptr<vmime::security::authenticator> NewPlainOnlyAuthenticator();

// The result code for a failure, and a line for the log that says why.
[[nodiscard]] MailCode ResultOf(const std::exception& error, const SessionState& state, QString* detail = nullptr);

// The text of a failing code for LastError: MailResultText, and for a refused
// certificate which check failed.
[[nodiscard]] QString FailureText(MailCode code, const SessionState& state);

// The server's answer that an error carries, one line of at most 300
// characters (an SMTP answer with its status code first), and the command it
// answered; both empty when the error carries none.
struct ServerAnswer {
  QString Reply;
  QString Command;
};
[[nodiscard]] ServerAnswer ServerAnswerOf(const std::exception& error);

// Keeps the server's answer to a failed operation in state (ServerReply,
// FailedCommand): the one the error carries, and for a refused login the
// server's last line (the mail library's SASL error carries none).
void KeepServerAnswer(SessionState& state, const std::exception& error, MailCode code);

// Runs fn, turning its exceptions into a result code (logged when there is a log).
template <class Fn>
[[nodiscard]] MailCode Guard(SessionState& state, Fn&& fn) {
  state.ServerReply.clear();
  state.FailedCommand.clear();
  try {
    fn();
    return MailCode::Ok;
  } catch (const std::exception& e) {
    QString detail;
    const MailCode code = ResultOf(e, state, &detail);
    KeepServerAnswer(state, e, code);
    if (state.Log)
      state.Log->Note(QStringLiteral("Error %1: %2 %3").arg(MailCodeNumber(code)).arg(MailResultText(code), detail));
    return code;
  }
}

}  // namespace mail
