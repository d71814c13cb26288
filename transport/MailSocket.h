// The connections of the mail objects: a TCP socket that counts bytes,
// bounds the server's answer to each command in bytes and in time, and
// tells why it failed (into the session state), the time-out that ends an
// operation after TimeOutSec seconds without an answer or soon after the
// program starts closing, and the sockets that do the TLS of every service. A failure
// throws the mail library's exception; ResultOf (MailSession.h) maps it to a
// result code with the help of SessionState::Failure.
#pragma once

#include <chrono>
#include <memory>

#include <vmime/net/timeoutHandler.hpp>

namespace vmime {
namespace net {
class socketFactory;
}  // namespace net
namespace security::cert {
class certificateVerifier;
}
}  // namespace vmime

namespace mail {

struct SessionState;

// A time-out handler that tells when it may next find a time-out, so that the
// sockets wait for the server until then instead of asking it now and then.
// What ends a wait earlier (the program closing, a cancel) wakes it
// (WakeWaits of platform/Closing.h).
class TimedHandler : public vmime::net::timeoutHandler {
public:
  // When isTimeOut may become true by the passing of time alone; now when
  // it should be asked at once.
  virtual std::chrono::steady_clock::time_point NextCheck() const = 0;
};

// Time-out handlers for every connection of a service.
std::shared_ptr<vmime::net::timeoutHandlerFactory> NewTimeoutHandlerFactory(std::shared_ptr<SessionState> state);

// Plain TCP sockets (with TCP_NODELAY).
std::shared_ptr<vmime::net::socketFactory> NewSocketFactory(std::shared_ptr<SessionState> state);

enum class MailProtocol { Imap, Pop3, Smtp };

// The sockets of every service: with a verifier the socket does the TLS
// itself. startTls: the connection starts plain and the socket sends
// STARTTLS (STLS) before the client says anything, refusing a connection
// where anything follows the server's answer before TLS (a server that does
// not offer STARTTLS fails the connection with a "STARTTLS" or "STLS"
// command error, and no login is sent); otherwise TLS from the first byte.
// Without a verifier, plain TCP (to a loopback server only). Either way the
// client sees a secure connection from its greeting on: for SMTP the
// SMTPUTF8 and STARTTLS offers are hidden from it, so that it sends plain
// 7-bit MIME mail; IMAP4 literals are bounded by
// SessionState::MaxImapLiteral; the answer to each command by
// SessionState::MaxAnswerBytes and AnswerDeadlineSec; closing reads only a
// little more.
std::shared_ptr<vmime::net::socketFactory> NewMailSocketFactory(
    std::shared_ptr<SessionState> state, MailProtocol protocol,
    std::shared_ptr<vmime::security::cert::certificateVerifier> verifier, bool startTls);

}  // namespace mail
