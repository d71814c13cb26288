/*
 * Prepares the vmime library and each mail service for a session, and turns the library's
 * exceptions into MailCode values and the server's words. InitMailLibrary runs once per process.
 * SetUpService then ties a service to one shared SessionState and installs a socket factory that
 * does all TLS itself, while the library's own TLS stays off. After a failed call, ResultOf reads
 * the socket's recorded failure in that state before the exception chain, and KeepServerAnswer
 * stores the reply and command for the headline. The test bounds are read only when a SessionState
 * is constructed.
 */
#include "transport/MailSession.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <mutex>

#include <vmime/net/smtp/SMTPExceptions.hpp>
#include <vmime/platforms/posix/posixHandler.hpp>

#include "transport/Certificates.h"
#include "transport/MailReceiver.h"
#include "transport/MailSocket.h"
#include "transport/MailStrings.h"

namespace mail {

namespace {

// The largest legitimate answer is a whole mail the receiver takes; this is
// twice that, with room for IMAP4 framing and POP3 dot-stuffing.
constexpr qint64 kMaxAnswerBytes = 2 * MailReceiver::kMaxMailBytes;
// A line for each mail of a folder of half a million (the flags and sizes of
// all, a UIDL list); the mail library takes some 450 bytes for each short
// IMAP4 line, so this many take some 220 MB.
constexpr qint64 kMaxAnswerLines = 500'000;

// Overrides set by SetAnswerBoundsForTests, where 0 means the built-in bound. They are atomic, so
// setting and reading them on different threads is defined.
std::atomic<qint64> TestMaxAnswerBytes{0};
std::atomic<qint64> TestMaxAnswerLines{0};
std::atomic<int> TestAnswerDeadlineSec{0};

}  // namespace

qint64 DefaultMaxAnswerBytes() {
  // Only a positive override is taken: after SetAnswerBoundsForTests(4096, 0, 0) this gives 4096,
  // while the line bound stays 500,000.
  const qint64 test = TestMaxAnswerBytes.load();
  return test > 0 ? test : kMaxAnswerBytes;
}

qint64 DefaultMaxAnswerLines() {
  const qint64 test = TestMaxAnswerLines.load();
  return test > 0 ? test : kMaxAnswerLines;
}

// Without an override this is 0, which SessionState takes as a deadline derived from TimeOutSec.
int DefaultAnswerDeadlineSec() { return TestAnswerDeadlineSec.load(); }

// Only session states constructed afterwards see these bounds, since SessionState's member
// initialisers call the Default functions. Zeros restore the built-in bounds.
void SetAnswerBoundsForTests(qint64 bytes, qint64 lines, int deadlineSec) {
  TestMaxAnswerBytes = bytes;
  TestMaxAnswerLines = lines;
  TestAnswerDeadlineSec = deadlineSec;
}

void InitMailLibrary() {
  static std::once_flag once;
  // call_once makes concurrent first calls install the POSIX platform handler exactly once.
  std::call_once(once, [] { vmime::platform::setHandler<vmime::platforms::posix::posixHandler>(); });
}

namespace {

// Offers the server one mechanism: PLAIN when it has it (no fallback to
// others, so a wrong password costs one login).
class PlainOnlyAuthenticator : public vmime::security::sasl::defaultSASLAuthenticator {
public:
  const std::vector<std::shared_ptr<vmime::security::sasl::SASLMechanism>> getAcceptableMechanisms(
      const std::vector<std::shared_ptr<vmime::security::sasl::SASLMechanism>>& available,
      std::shared_ptr<vmime::security::sasl::SASLMechanism> suggested) const override {
    // The first mechanism named exactly "PLAIN" is offered alone; a server without it gets the
    // base class's choice from the full list.
    for (const auto& m : available)
      if (m->getName() == "PLAIN") return {m};
    return defaultSASLAuthenticator::getAcceptableMechanisms(available, suggested);
  }
};

}  // namespace

std::shared_ptr<vmime::net::tls::TLSProperties> NewTlsProperties() {
  auto props = std::make_shared<vmime::net::tls::TLSProperties>();
  // GnuTLS's preset choice of ciphers, with SSL 3, TLS 1.0 and 1.1 removed.
  props->setCipherSuite("NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2");
  return props;
}

void SetUpService(const std::shared_ptr<vmime::net::service>& service, const std::shared_ptr<SessionState>& state,
                  const QString& caFile, MailSecurity security) {
  // Set before the socket factory is made, so the sockets it creates see whether plain connections
  // are limited to loopback addresses.
  state->LoopbackOnly = security == MailSecurity::None;
  service->setTimeoutHandlerFactory(NewTimeoutHandlerFactory(state));
  if (state->Log && state->Log->Active()) service->setTracerFactory(NewTracerFactory(state->Log));
  // The same verifier goes to the service and, for tls and starttls, to the socket factory; with
  // security none the factory gets nullptr instead.
  auto verifier = NewCertificateVerifier(caFile, state);
  service->setCertificateVerifier(verifier);
  if (auto session = service->getSession()) session->setTLSProperties(NewTlsProperties());
  MailProtocol protocol = MailProtocol::Smtp;
  // Any transport service counts as SMTP. For a store, the upper-cased protocol name decides:
  // "imap" or "imaps" gives IMAP4 and every other name POP3. Only IMAP4 sets MaxImapLiteral, so it
  // stays 0 for the others.
  if (!std::dynamic_pointer_cast<vmime::net::transport>(service)) {
    const std::string name = Upper(service->getProtocolName());
    protocol = name.rfind("IMAP", 0) == 0 ? MailProtocol::Imap : MailProtocol::Pop3;
  }
  // A literal may hold a whole mail that the receiver takes, and a little more.
  if (protocol == MailProtocol::Imap) state->MaxImapLiteral = MailReceiver::kMaxMailBytes + 1024 * 1024;
  // The socket secures the connection itself; the client sees a secure one
  // from its first byte, and never asks for STARTTLS.
  service->setSocketFactory(NewMailSocketFactory(state, protocol, security == MailSecurity::None ? nullptr : verifier,
                                                 security == MailSecurity::StartTls));
  service->setProperty("connection.tls", false);
  service->setProperty("connection.tls.required", false);
}

// Both the security mode and the secure name are ignored: ServiceProtocol(MailSecurity::Tls,
// "imap", "imaps") gives "imap".
const char* ServiceProtocol(MailSecurity, const char* plain, const char*) { return plain; }

void SetLogin(const std::shared_ptr<vmime::net::service>& service, const QString& account, const QString& password) {
  service->setProperty("auth.username", ToStd(account));
  service->setProperty("auth.password", ToStd(password));
}

std::shared_ptr<vmime::security::authenticator> NewPlainOnlyAuthenticator() {
  return std::make_shared<PlainOnlyAuthenticator>();
}

namespace {
// One line of printable characters, at most 300 of them, whatever the server sent.
QString OneLine(const std::string& text) {
  constexpr qsizetype kLongest = 300;
  // The raw text is cut to 4 x 300 bytes before conversion. Control characters such as CR and LF
  // become spaces, simplified collapses runs of white space, and a result over 300 characters
  // becomes 297 plus "...", exactly 300.
  QString line = FromStd(text.substr(0, 4 * kLongest));
  for (QChar& c : line)
    if (!c.isPrint()) c = QLatin1Char(' ');
  line = line.simplified();
  if (line.size() > kLongest) line = line.left(kLongest - 3) + QStringLiteral("...");
  return line;
}
}  // namespace

void KeepServerAnswer(SessionState& state, const std::exception& error, MailCode code) {
  ServerAnswer answer = ServerAnswerOf(error);
  // For a refused login with a log, the log's last refusal line replaces the error's reply, while
  // the command still comes from the error. With no such line, the error's reply stays.
  if (code == MailCode::AuthFailed && state.Log) {
    // An IMAP4 answer without its tag ("a003 NO [AUTHENTICATIONFAILED] ...").
    static const QRegularExpression tagged(QStringLiteral("^[A-Za-z0-9.]+ (NO|BAD) "));
    // Example: "a003 NO [AUTHENTICATIONFAILED] Invalid credentials" becomes
    // "[AUTHENTICATIONFAILED] Invalid credentials", since the pattern removes both the tag and the
    // status word.
    if (const QString last = OneLine(state.Log->LastRefusal()); !last.isEmpty())
      answer.Reply = QString(last).remove(tagged);
  }
  // Both fields are overwritten on every call, so an empty answer clears whatever an earlier
  // failure left.
  state.ServerReply = answer.Reply;
  state.FailedCommand = answer.Command;
}

ServerAnswer ServerAnswerOf(const std::exception& error) {
  // Walks the nested chain through other(), and the first exception that yields a non-empty reply
  // wins. An exception that is not a vmime one starts no chain and gives the empty answer.
  for (const vmime::exception* e = dynamic_cast<const vmime::exception*>(&error); e; e = e->other()) {
    ServerAnswer answer;
    if (auto smtp = dynamic_cast<const vmime::net::smtp::SMTPCommandError*>(e)) {
      answer.Command = OneLine(smtp->command());
      answer.Reply = OneLine(smtp->response());
      const QString status = QString::number(smtp->statusCode());
      // Example: status 550, response "User unknown" and enhanced 5.1.1 give "550 5.1.1 User
      // unknown". A response that already starts with "550" is kept as it is, and an enhanced
      // class of 0 adds only "550 ".
      if (smtp->statusCode() > 0 && !answer.Reply.startsWith(status)) {
        // The enhanced status code goes in front of the text when the text lacks it.
        const auto ex = smtp->extendedStatusCode();
        const QString enhanced = QStringLiteral("%1.%2.%3").arg(ex.klass).arg(ex.subject).arg(ex.detail);
        if (ex.klass > 0 && !answer.Reply.startsWith(enhanced)) answer.Reply.prepend(enhanced + QLatin1Char(' '));
        answer.Reply.prepend(status + QLatin1Char(' '));
      }
    } else if (auto cmd = dynamic_cast<const vmime::exceptions::command_error*>(e)) {
      // The braces follow ServerAnswer's member order, Reply then Command.
      answer = {OneLine(cmd->response()), OneLine(cmd->command())};
    } else if (auto invalid = dynamic_cast<const vmime::exceptions::invalid_response*>(e)) {
      answer = {OneLine(invalid->response()), OneLine(invalid->command())};
    } else if (auto auth = dynamic_cast<const vmime::exceptions::authentication_error*>(e)) {
      answer.Reply = OneLine(auth->response());
    }
    if (!answer.Reply.isEmpty()) return answer;
  }
  return {};
}

QString FailureText(MailCode code, const SessionState& state) {
  // Ok has no text; a refused certificate gains the name of the failed check that the certificate
  // verifier left in the shared state.
  if (code == MailCode::Ok) return QString();
  QString text = MailResultText(code);
  if (code == MailCode::Certificate && !state.CertificateProblem.isEmpty())
    text += QCoreApplication::translate("MailSession", " Failed check: %1.").arg(state.CertificateProblem);
  return text;
}

MailCode ResultOf(const std::exception& error, const SessionState& state, QString* detail) {
  QString why = FromStd(error.what());
  MailCode code = MailCode::Internal;
  // The socket's recorded cause comes first and names cases such as injected bytes or a refused
  // non-loopback connection. None, Closed and any other value leave the result Internal, so the
  // exception chain is examined.
  switch (state.Failure.load()) {
    case SocketFailure::Cancelled: code = MailCode::Cancelled; break;
    case SocketFailure::Injected: code = MailCode::InjectedBeforeTls; break;
    case SocketFailure::BadResponse: code = MailCode::Protocol; break;
    case SocketFailure::TimedOut: code = MailCode::TimedOut; break;
    case SocketFailure::Refused:
    case SocketFailure::Unreachable: code = MailCode::ConnectFailed; break;
    case SocketFailure::Unresolved: code = MailCode::UnknownHost; break;
    case SocketFailure::NotLoopback: code = MailCode::PlainRefused; break;
    default: break;
  }
  if (code == MailCode::Internal) {
    // Each exception in the chain adds "[name: what]" to the log detail and is classified by the
    // first test it matches, so the order of the tests sets their priority.
    for (const vmime::exception* e = dynamic_cast<const vmime::exception*>(&error); e; e = e->other()) {
      why += QStringLiteral(" [%1: %2]").arg(FromStd(e->name()), FromStd(e->what()));
      MailCode c = MailCode::Internal;
      if (dynamic_cast<const vmime::security::cert::certificateException*>(e))
        c = MailCode::Certificate;
      else if (dynamic_cast<const vmime::exceptions::tls_exception*>(e))
        c = MailCode::TlsHandshake;
      else if (auto cmd = dynamic_cast<const vmime::exceptions::command_error*>(e);
               cmd && (Upper(cmd->command()) == "STARTTLS" || Upper(cmd->command()) == "STLS"))
        c = MailCode::NoStartTls;
      else if (dynamic_cast<const vmime::exceptions::authentication_error*>(e) ||
               dynamic_cast<const vmime::exceptions::authentication_exception*>(e))
        c = MailCode::AuthFailed;
      else if (dynamic_cast<const vmime::exceptions::folder_not_found*>(e))
        c = MailCode::MailboxNotFound;
      else if (dynamic_cast<const vmime::exceptions::operation_timed_out*>(e))
        c = MailCode::TimedOut;
      else if (dynamic_cast<const vmime::net::smtp::SMTPMessageSizeExceedsMaxLimitsException*>(e))
        c = MailCode::TooLarge;
      else if (dynamic_cast<const vmime::net::smtp::SMTPMessageSizeExceedsCurLimitsException*>(e))
        c = MailCode::MessageRefused;  // too large for now (452): no lasting limit
      else if (auto smtp = dynamic_cast<const vmime::net::smtp::SMTPCommandError*>(e)) {
        const std::string cmd = Upper(smtp->command());
        const auto ex = smtp->extendedStatusCode();
        // Example of the SMTP split: 552 to DATA or "." is TooLarge, 552 to RCPT TO is
        // MessageRefused, 535, 534 or a failed AUTH is AuthFailed, and an enhanced 5.3.4 is
        // TooLarge whatever the command.
        const bool envelopeOrData = cmd.rfind("MAIL", 0) == 0 || cmd.rfind("DATA", 0) == 0 ||
                                    cmd.rfind("BDAT", 0) == 0 || cmd == ".";
        if (smtp->statusCode() == 535 || smtp->statusCode() == 534 || cmd.rfind("AUTH", 0) == 0)
          c = MailCode::AuthFailed;
        else if ((ex.klass == 5 && ex.subject == 3 && ex.detail == 4) || (smtp->statusCode() == 552 && envelopeOrData))
          c = MailCode::TooLarge;
        else if (cmd.rfind("MAIL", 0) == 0 || cmd.rfind("RCPT", 0) == 0 || cmd.rfind("DATA", 0) == 0 ||
                 cmd.rfind("BDAT", 0) == 0 || cmd == "." || smtp->statusCode() == 552 || smtp->statusCode() == 550)
          c = MailCode::MessageRefused;
        else
          c = MailCode::Protocol;
      } else if (dynamic_cast<const vmime::exceptions::not_connected*>(e) ||
                 dynamic_cast<const vmime::exceptions::socket_not_connected_exception*>(e))
        c = MailCode::NotConnected;
      else if (dynamic_cast<const vmime::exceptions::net_exception*>(e))
        c = MailCode::Protocol;
      // The most specific cause found along the chain wins.
      if (code == MailCode::Internal || code == MailCode::Protocol || code == MailCode::NotConnected) {
        // Only a still-generic result (Internal, Protocol or NotConnected) is replaced. An earlier
        // specific cause such as AuthFailed is therefore kept, and a later net_exception cannot
        // turn it back into Protocol.
        if (c != MailCode::Internal) code = c;
      }
    }
    // A socket closed during the session turns a generic result into ConnectionLost; a specific
    // cause found in the chain stays.
    if (state.Failure == SocketFailure::Closed &&
        (code == MailCode::Internal || code == MailCode::NotConnected || code == MailCode::Protocol))
      code = MailCode::ConnectionLost;
  }
  // The detail is filled only when asked for. For a cause the socket recorded, it holds just the
  // exception's own what() text.
  if (detail) *detail = why;
  return code;
}

}  // namespace mail
