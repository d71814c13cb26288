#include "transport/MailSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <vmime/vmime.hpp>
#include <vmime/net/tls/TLSProperties.hpp>
#include <vmime/net/tls/TLSSession.hpp>
#include <vmime/net/tls/TLSSocket.hpp>

#include "platform/Closing.h"
#include "platform/ErrorLog.h"
#include "transport/MailSession.h"
#include "transport/MailStrings.h"

namespace mail {

// ---------------------------------------------------------------------------
// Time-outs: no answer for TimeOutSec seconds, or the program closing, ends the operation.

namespace {

using Clock = std::chrono::steady_clock;

// Once the program is closing, whatever is in flight gets this much more time
// (enough to end the session cleanly, so that deletions are kept).
constexpr auto kClosingGrace = std::chrono::seconds(2);

class TimeoutHandler : public TimedHandler {
public:
  explicit TimeoutHandler(std::shared_ptr<SessionState> state) : FState(std::move(state)) { resetTimeOut(); }
  bool isTimeOut() override {
    if (FState->Abandoned) return true;
    const auto now = Clock::now();
    if (IsClosing()) {
      if (!FClosing) FClosing = now;
      if (now - *FClosing >= kClosingGrace) return true;
    }
    return now - FLast >= std::chrono::seconds(FState->TimeOutSec);
  }
  Clock::time_point NextCheck() const override {
    const auto silence = FLast + std::chrono::seconds(FState->TimeOutSec);
    if (FState->Abandoned || (IsClosing() && !FClosing)) return Clock::now();
    return FClosing ? std::min(silence, *FClosing + kClosingGrace) : silence;
  }
  void resetTimeOut() override { FLast = std::chrono::steady_clock::now(); }
  bool handleTimeOut() override {
    FState->Failure = IsClosing() || FState->Abandoned ? SocketFailure::Cancelled : SocketFailure::TimedOut;
    return false;
  }

private:
  std::shared_ptr<SessionState> FState;
  Clock::time_point FLast;
  std::optional<Clock::time_point> FClosing;
};

class TimeoutHandlerFactory : public vmime::net::timeoutHandlerFactory {
public:
  explicit TimeoutHandlerFactory(std::shared_ptr<SessionState> state) : FState(std::move(state)) {}
  std::shared_ptr<vmime::net::timeoutHandler> create() override {
    return std::make_shared<TimeoutHandler>(FState);
  }

private:
  std::shared_ptr<SessionState> FState;
};

// ---------------------------------------------------------------------------
// A TCP socket that sets TCP_NODELAY, counts bytes, bounds the answer to each
// command, and tells why it failed.

// 127.0.0.0/8, ::1, and 127.0.0.0/8 mapped into IPv6.
bool IsLoopback(const sockaddr* a) {
  if (a->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 24) == 127;
  if (a->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

// The longest a socket waits at a time when nothing is due sooner.
constexpr auto kLongestWait = std::chrono::hours(1);
// A time-out handler of another kind is asked this often.
constexpr auto kForeignHandlerStep = std::chrono::seconds(1);
constexpr int kClosingSec = 5;               // the longest a closing connection reads
constexpr qint64 kClosingBytes = 64 * 1024;  // what a closing connection reads at most
constexpr int kMinAnswerSec = 15 * 60;       // the least time an answer may take in all

// The answer to a command is whatever the server sends from the client's last
// send on (the greeting and the TLS handshake answer the connecting): its
// bytes and its time are bounded by SessionState::MaxAnswerBytes and
// AnswerDeadlineSec, so that a server that goes on sending, however fast or
// slowly, cannot hold an operation or grow the memory of the mail library
// for ever. Under TLS the socket's own sends are the TLS layer's, which the
// server can provoke: then the owner tells when the client sent something
// (ownSendsStartAnswers false, CommandSent).
class Socket : public vmime::net::socket {
public:
  Socket(std::shared_ptr<SessionState> state, std::shared_ptr<vmime::net::timeoutHandler> th,
         bool ownSendsStartAnswers = true)
      : FState(std::move(state)), FTimeout(std::move(th)), FOwnSendsStartAnswers(ownSendsStartAnswers) {}
  ~Socket() override { disconnect(); }

  // The client sent something: the server's answer starts now.
  void CommandSent() {
    FAnswerSince = std::chrono::steady_clock::now();
    FAnswerBytes = 0;
  }

  void connect(const vmime::string& address, const vmime::port_t port) override {
    disconnect();
    FClosing.reset();
    CommandSent();
    FAddress = address;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &list); rc != 0 || !list) {
      // No such name, or a look-up that could not be made (no network).
      const bool unknown = rc == EAI_NONAME || rc == EAI_NODATA;
      FState->Failure = unknown ? SocketFailure::Unresolved : SocketFailure::Unreachable;
      throw vmime::exceptions::connection_error("Cannot resolve host name " + address);
    }
    if (FState->LoopbackOnly) {
      // No TLS: only to this computer, and only when every address of the
      // name is a loopback address (checked before any connection).
      for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (!IsLoopback(ai->ai_addr)) {
          ::freeaddrinfo(list);
          FState->Failure = SocketFailure::NotLoopback;
          throw vmime::exceptions::connection_error("No connection without TLS to " + address +
                                                    ": it is not a loopback address");
        }
      }
      if (FState->Log)
        FState->Log->Note(QStringLiteral("The login goes without TLS: the server %1 is on a loopback address.")
                              .arg(FromStd(address)));
    }
    int lastError = ECONNREFUSED;
    for (addrinfo* ai = list; ai && FFd < 0; ai = ai->ai_next) {
      const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
      if (fd < 0) {
        lastError = errno;
        continue;
      }
      int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
      if (rc < 0 && errno == EINPROGRESS) rc = WaitConnected(fd);
      else if (rc < 0) rc = errno;
      if (rc == 0) {
        FFd = fd;
        char host[NI_MAXHOST] = {0};
        if (::getnameinfo(ai->ai_addr, ai->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
          FPeerAddress = host;
      } else {
        lastError = rc;
        ::close(fd);
        if (rc == ETIMEDOUT && FState->Failure != SocketFailure::None) break;
      }
    }
    ::freeaddrinfo(list);
    if (FFd < 0) {
      if (FState->Failure == SocketFailure::None)
        FState->Failure = lastError == ECONNREFUSED ? SocketFailure::Refused
                          : lastError == ETIMEDOUT  ? SocketFailure::TimedOut
                                                    : SocketFailure::Unreachable;
      throw vmime::exceptions::connection_error(std::string("Cannot connect to ") + address + ":" + service +
                                                ": " + std::strerror(lastError));
    }
    const int one = 1;
    ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }

  bool isConnected() const override { return FFd >= 0; }
  void disconnect() override {
    if (FFd >= 0) {
      ::shutdown(FFd, SHUT_RDWR);
      ::close(FFd);
      FFd = -1;
    }
  }

  // Until the server is ready, or up to the next time-out that the caller
  // must see (the TLS layer waits with a 30-second preset); a cancel or the
  // program closing wakes it.
  bool waitForRead(const int msecs) override {
    return Wait(POLLIN, std::min(Clock::now() + std::chrono::milliseconds(msecs), NextDeadline()));
  }
  bool waitForWrite(const int msecs) override {
    return Wait(POLLOUT, std::min(Clock::now() + std::chrono::milliseconds(msecs), NextDeadline()));
  }

  // The connection is closing: from now on it reads at most kClosingBytes
  // more, and nothing after kClosingSec seconds (or the time-out, when
  // shorter), however fast the server sends.
  void BeginClosing() {
    if (FClosing) return;
    FClosing = std::chrono::steady_clock::now() +
               std::chrono::seconds(std::min(kClosingSec, std::max(1, FState->TimeOutSec)));
    FClosingBytes = 0;
  }

  // Whether the server has sent bytes not read yet.
  bool InputPending() const {
    if (FFd < 0) return false;
    char c;
    return ::recv(FFd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  void receive(vmime::string& buffer) override {
    const size_t n = receiveRaw(reinterpret_cast<vmime::byte_t*>(FBuffer), sizeof FBuffer);
    buffer.assign(FBuffer, n);
  }

  size_t receiveRaw(vmime::byte_t* buffer, const size_t count) override {
    FStatus &= ~STATUS_WOULDBLOCK;
    CheckOpen();
    // Also while bytes keep coming: the program closing or the connection
    // given up ends a read that never falls silent.
    CheckTimeOut();
    CheckAnswerTime();
    if (FClosing && std::chrono::steady_clock::now() >= *FClosing) Fail("The server did not close the connection in time");
    if (!Wait(POLLIN, NextDeadline())) {
      CheckTimeOut();
      CheckAnswerTime();
      FStatus |= STATUS_WOULDBLOCK;
      return 0;
    }
    const ssize_t n = ::recv(FFd, buffer, count, 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        FStatus |= STATUS_WOULDBLOCK;
        return 0;
      }
      if (errno == ECONNRESET || errno == ECONNABORTED) FState->Failure = SocketFailure::Closed;
      Fail(std::string("Receive failed: ") + std::strerror(errno));
    }
    if (n == 0) {
      FState->Failure = SocketFailure::Closed;
      Fail("Connection closed by the server");
    }
    FState->BytesIn += n;
    if (FClosing && (FClosingBytes += n) > kClosingBytes) Fail("The server went on sending while the connection closed");
    FAnswerBytes += n;
    if (FState->MaxAnswerBytes > 0 && FAnswerBytes > FState->MaxAnswerBytes) {
      FState->Failure = SocketFailure::BadResponse;
      GiveUp("The server sent more than " + std::to_string(FState->MaxAnswerBytes) +
           " bytes in answer to one command");
    }
    if (FTimeout) FTimeout->resetTimeOut();
    return size_t(n);
  }

  void send(const vmime::string& buffer) override {
    sendRaw(reinterpret_cast<const vmime::byte_t*>(buffer.data()), buffer.size());
  }
  void send(const char* str) override { sendRaw(reinterpret_cast<const vmime::byte_t*>(str), std::strlen(str)); }

  void sendRaw(const vmime::byte_t* buffer, const size_t count) override {
    size_t done = 0;
    while (done < count) {
      const size_t n = sendRawNonBlocking(buffer + done, count - done);
      if (n == 0) {
        if (!Wait(POLLOUT, NextDeadline())) CheckTimeOut();
        continue;
      }
      done += n;
    }
  }

  size_t sendRawNonBlocking(const vmime::byte_t* buffer, const size_t count) override {
    FStatus &= ~STATUS_WOULDBLOCK;
    CheckOpen();
    const ssize_t n = ::send(FFd, buffer, count, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        FStatus |= STATUS_WOULDBLOCK;
        return 0;
      }
      if (errno == EPIPE || errno == ECONNRESET) FState->Failure = SocketFailure::Closed;
      Fail(std::string("Send failed: ") + std::strerror(errno));
    }
    FState->BytesOut += n;
    if (FTimeout) FTimeout->resetTimeOut();
    if (FOwnSendsStartAnswers && n > 0) CommandSent();
    return size_t(n);
  }

  size_t getBlockSize() const override { return 16384; }
  unsigned int getStatus() const override { return FStatus; }
  const vmime::string getPeerName() const override { return FAddress; }
  const vmime::string getPeerAddress() const override { return FPeerAddress; }
  std::shared_ptr<vmime::net::timeoutHandler> getTimeoutHandler() override { return FTimeout; }
  void setTracer(std::shared_ptr<vmime::net::tracer> tracer) override { FTracer = tracer; }
  std::shared_ptr<vmime::net::tracer> getTracer() override { return FTracer; }

private:
  // Waits for a non-blocking connect; returns 0 or the error number.
  int WaitConnected(int fd) {
    if (FTimeout) FTimeout->resetTimeOut();
    for (;;) {
      if (FTimeout && FTimeout->isTimeOut() && !FTimeout->handleTimeOut()) return ETIMEDOUT;
      if (WaitForEvents(fd, POLLOUT, MsUntil(HandlerDeadline())) != 0) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        return err;
      }
    }
  }

  // Whether the connection became ready for events before until (false too
  // when a wake-up ended the wait: the caller looks at its time-outs again).
  bool Wait(short events, Clock::time_point until) {
    if (FFd < 0) return false;
    return WaitForEvents(FFd, events, MsUntil(until)) != 0;
  }

  static int MsUntil(Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, std::chrono::milliseconds(kLongestWait).count()));
  }

  // When the time-out handler may next find a time-out.
  Clock::time_point HandlerDeadline() const {
    const auto now = Clock::now();
    if (!FTimeout) return now + kLongestWait;
    if (const auto* timed = dynamic_cast<const TimedHandler*>(FTimeout.get())) return timed->NextCheck();
    return now + kForeignHandlerStep;
  }

  // The next moment a wait must end to look at the time-outs: the handler's,
  // the end of the answer's time and the end of the closing.
  Clock::time_point NextDeadline() const {
    Clock::time_point until = std::min(HandlerDeadline(), AnswerDeadline());
    if (FClosing) until = std::min(until, *FClosing);
    return until;
  }

  void CheckOpen() {
    if (FFd < 0) throw vmime::exceptions::socket_not_connected_exception();
  }

  void CheckTimeOut() {
    if (FTimeout && FTimeout->isTimeOut()) {
      if (!FTimeout->handleTimeOut()) {
        disconnect();
        throw vmime::exceptions::operation_timed_out();
      }
      FTimeout->resetTimeOut();
    }
  }

  // The time the answer under way may take: the base one and a second for
  // every kSlowLineBytesPerSec received.
  qint64 AnswerSeconds() const {
    const qint64 base = FState->AnswerDeadlineSec > 0 ? FState->AnswerDeadlineSec
                                                      : std::max(10 * qint64(FState->TimeOutSec), qint64(kMinAnswerSec));
    return base + FAnswerBytes / SessionState::kSlowLineBytesPerSec;
  }
  Clock::time_point AnswerDeadline() const { return FAnswerSince + std::chrono::seconds(AnswerSeconds()); }

  // The answer under way took longer than its deadline.
  void CheckAnswerTime() {
    if (Clock::now() < AnswerDeadline()) return;
    FState->Failure = SocketFailure::TimedOut;
    GiveUp("The server took longer than " + std::to_string(AnswerSeconds()) + " s to answer one command");
  }

  // Ends the connection for a reason the log tells.
  [[noreturn]] void GiveUp(const std::string& why) {
    if (FState->Log) FState->Log->Note(FromStd(why) + QStringLiteral("; the connection is closed."));
    if (FState->Failure == SocketFailure::TimedOut) {
      disconnect();
      throw vmime::exceptions::operation_timed_out();
    }
    Fail(why);
  }

  [[noreturn]] void Fail(const std::string& what) {
    disconnect();
    throw vmime::exceptions::socket_exception(what);
  }

  std::shared_ptr<SessionState> FState;
  std::shared_ptr<vmime::net::timeoutHandler> FTimeout;
  const bool FOwnSendsStartAnswers;
  std::shared_ptr<vmime::net::tracer> FTracer;
  int FFd = -1;
  unsigned int FStatus = 0;
  std::string FAddress, FPeerAddress;
  std::optional<std::chrono::steady_clock::time_point> FClosing;  // the end of the closing
  qint64 FClosingBytes = 0;
  std::chrono::steady_clock::time_point FAnswerSince = std::chrono::steady_clock::now();
  qint64 FAnswerBytes = 0;  // received since the client last sent something
  char FBuffer[65536];
};

class SocketFactory : public vmime::net::socketFactory {
public:
  explicit SocketFactory(std::shared_ptr<SessionState> state) : FState(std::move(state)) {}
  std::shared_ptr<vmime::net::socket> create() override { return std::make_shared<Socket>(FState, nullptr); }
  std::shared_ptr<vmime::net::socket> create(std::shared_ptr<vmime::net::timeoutHandler> th) override {
    return std::make_shared<Socket>(FState, th);
  }

private:
  std::shared_ptr<SessionState> FState;
};

// ---------------------------------------------------------------------------
// TLS done here rather than by the mail client, for every protocol:
// - STARTTLS is sent here, before the client sees anything, and the answer
//   must end the plain part exactly: a byte after its completion line (the
//   tagged line for IMAP4, the first line for POP3, the last line of the
//   reply for SMTP), read along or waiting in the kernel when the handshake
//   starts, was never sent by the server under TLS, and fails the connection
//   before the handshake (the client learns nothing from before TLS). The
//   client then gets a greeting over the secure connection: SMTP the
//   server's own, IMAP4 and POP3 a plain one, so that the capabilities are
//   asked for anew under TLS.
// - Implicit TLS starts with the connection.
// - Closing (the client's LOGOUT or QUIT, or disconnect) reads at most a
//   little more, within a few seconds, whatever the server sends.
// - The answer to every command is bounded in bytes and in time (see Socket),
//   and in lines outside mail text (SessionState::MaxAnswerLines).
// - IMAP4: the responses are watched for literals: an announcement beyond
//   SessionState::MaxImapLiteral (or a line that long) fails the connection
//   before the client reads it.
// - SMTP: the capabilities the server announces are read first. The client
//   asks for SMTPUTF8 whenever a server offers it; hiding the offer makes it
//   send plain 7-bit MIME mail, which every server takes. The client sees no
//   STARTTLS offer either: the connection is already secure.

class MailSocket : public vmime::net::socket {
public:
  MailSocket(std::shared_ptr<SessionState> state, std::shared_ptr<vmime::net::timeoutHandler> th,
             MailProtocol protocol, std::shared_ptr<vmime::security::cert::certificateVerifier> verifier,
             bool startTls)
      : FState(state), FTimeout(th), FProtocol(protocol), FVerifier(std::move(verifier)), FStartTls(startTls) {
    FRaw = std::make_shared<Socket>(std::move(state), th, false);
    FInner = FRaw;
  }
  ~MailSocket() override {
    try {
      disconnect();
    } catch (...) {
      LogDropped("closing a mail connection");  // the connection goes either way
    }
  }

  void connect(const vmime::string& address, const vmime::port_t port) override {
    FInner = FRaw;
    FTls.reset();
    FPending.clear();
    FRead.clear();
    FLiteralLeft = 0;
    FLineLength = 0;
    FLineTail.clear();
    FAnswerLines = 0;
    FAnswerIsMail = false;
    FRaw->connect(address, port);
    if (!FVerifier) return;
    if (FStartTls && !StartTls()) return;
    auto session = vmime::net::tls::TLSSession::create(FVerifier, NewTlsProperties());
    auto tls = session->getSocket(FRaw);
    tls->handshake();
    FTls = tls;
    FInner = tls;
  }
  bool isConnected() const override { return FInner->isConnected(); }
  // The TLS layer waits for the server's close_notify: bounded by the closing.
  void disconnect() override {
    if (!FRaw->isConnected()) return;
    FRaw->BeginClosing();
    try {
      FInner->disconnect();
    } catch (...) {
      LogDropped("ending TLS on a mail connection");  // the plain connection is closed below either way
    }
    FRaw->disconnect();
  }
  bool waitForRead(const int msecs) override { return HasPending() || FInner->waitForRead(msecs); }
  bool waitForWrite(const int msecs) override { return FInner->waitForWrite(msecs); }

  void receive(vmime::string& buffer) override {
    buffer.clear();
    FStatus = 0;
    if (FProtocol != MailProtocol::Smtp) {
      if (!FPending.empty()) {
        buffer.swap(FPending);
        return;
      }
      FInner->receive(buffer);
      Watch(buffer.data(), buffer.size());
      CountLines(buffer.data(), buffer.size());
      return;
    }
    if (!HasLine()) {
      vmime::string chunk;
      FInner->receive(chunk);
      CountLines(chunk.data(), chunk.size());
      FPending += chunk;
    }
    const size_t end = FPending.rfind('\n');
    if (end == std::string::npos) {
      FStatus = STATUS_WOULDBLOCK;
      return;
    }
    buffer = Filter(FPending.substr(0, end + 1));
    FPending.erase(0, end + 1);
    if (FEhloSent) NoteEhloAnswer(buffer);
  }
  size_t receiveRaw(vmime::byte_t* buffer, const size_t count) override {
    FStatus = 0;
    if (!FPending.empty()) {
      const size_t n = std::min(count, FPending.size());
      std::memcpy(buffer, FPending.data(), n);
      FPending.erase(0, n);
      return n;
    }
    const size_t n = FInner->receiveRaw(buffer, count);
    Watch(reinterpret_cast<const char*>(buffer), n);
    CountLines(reinterpret_cast<const char*>(buffer), n);
    return n;
  }
  // Whatever the client sent starts the answer to it anew.
  void send(const vmime::string& buffer) override {
    NoteCommand(buffer.data(), buffer.size());
    FInner->send(buffer);
    CommandSent();
  }
  void send(const char* str) override {
    NoteCommand(str, std::strlen(str));
    FInner->send(str);
    CommandSent();
  }
  // A message goes out raw: no command is looked for in it.
  void sendRaw(const vmime::byte_t* buffer, const size_t count) override {
    FInner->sendRaw(buffer, count);
    CommandSent();
  }
  size_t sendRawNonBlocking(const vmime::byte_t* buffer, const size_t count) override {
    const size_t n = FInner->sendRawNonBlocking(buffer, count);
    if (n > 0) CommandSent();
    return n;
  }
  size_t getBlockSize() const override { return FInner->getBlockSize(); }
  unsigned int getStatus() const override { return HasPending() ? 0 : FStatus | FInner->getStatus(); }
  const vmime::string getPeerName() const override { return FRaw->getPeerName(); }
  const vmime::string getPeerAddress() const override { return FRaw->getPeerAddress(); }
  std::shared_ptr<vmime::net::timeoutHandler> getTimeoutHandler() override { return FTimeout; }
  void setTracer(std::shared_ptr<vmime::net::tracer> tracer) override {
    FTracer = tracer;
    FInner->setTracer(tracer);
  }
  std::shared_ptr<vmime::net::tracer> getTracer() override { return FTracer; }

  // "250-SMTPUTF8" becomes "250-X-UNUSED": the list keeps its shape.
  static std::string Filter(const std::string& lines) {
    std::string out;
    size_t pos = 0;
    while (pos < lines.size()) {
      size_t nl = lines.find('\n', pos);
      if (nl == std::string::npos) nl = lines.size() - 1;
      std::string line = lines.substr(pos, nl + 1 - pos);
      pos = nl + 1;
      if (line.size() > 4 && line.compare(0, 3, "250") == 0 && (line[3] == '-' || line[3] == ' ')) {
        std::string word = Upper(line.substr(4));
        while (!word.empty() && (word.back() == '\n' || word.back() == '\r' || word.back() == ' ')) word.pop_back();
        if (word == "SMTPUTF8" || word == "STARTTLS") line = line.substr(0, 4) + "X-UNUSED\r\n";
      }
      out += line;
    }
    return out;
  }

private:
  bool HasLine() const { return FPending.find('\n') != std::string::npos; }

  void CommandSent() {
    FRaw->CommandSent();
    FAnswerLines = 0;
  }

  // Lines of the answer under way, outside mail text (IMAP4
  // literals, POP3 RETR and TOP): each becomes an object of the mail
  // library, so that their number bounds its memory.
  void CountLines(qint64 lines) {
    if (FState->MaxAnswerLines <= 0 || (FAnswerLines += lines) <= FState->MaxAnswerLines) return;
    Refuse("The server sent more than " + std::to_string(FState->MaxAnswerLines) +
           " lines in answer to one command");
  }
  // The lines of POP3 and SMTP answers as they arrive.
  void CountLines(const char* data, size_t size) {
    if (FProtocol == MailProtocol::Imap || FAnswerIsMail) return;
    CountLines(qint64(std::count(data, data + size, '\n')));
  }
  bool HasPending() const { return FProtocol == MailProtocol::Smtp ? HasLine() : !FPending.empty(); }

  // The client's commands (they go through send): EHLO, whose answer tells
  // the size limit, and the goodbye, after which the connection is closing.
  void NoteCommand(const char* text, size_t size) {
    const std::string line = Upper(std::string(text, std::min<size_t>(size, 64)));
    if (FProtocol == MailProtocol::Smtp && line.rfind("EHLO ", 0) == 0) {
      FEhloSent = true;
      FSizeSeen = 0;
    }
    FAnswerIsMail = FProtocol == MailProtocol::Pop3 && (line.rfind("RETR ", 0) == 0 || line.rfind("TOP ", 0) == 0);
    const bool goodbye = FProtocol == MailProtocol::Imap
                             ? line.size() > 9 && line.find(' ') != std::string::npos &&
                                   line.substr(line.find(' ')) == " LOGOUT\r\n"
                             : line == "QUIT\r\n";
    if (goodbye) FRaw->BeginClosing();
  }

  // IMAP4 responses as they arrive: literal announcements ("{n}" or "{n+}"
  // at the end of a line) and the lengths of lines outside literals.
  void Watch(const char* data, size_t size) {
    const qint64 limit = FState->MaxImapLiteral;
    if (FProtocol != MailProtocol::Imap || limit <= 0) return;
    size_t pos = 0;
    while (pos < size) {
      if (FLiteralLeft > 0) {
        const size_t n = size_t(std::min<qint64>(FLiteralLeft, qint64(size - pos)));
        FLiteralLeft -= qint64(n);
        pos += n;
        continue;
      }
      const char* nl = static_cast<const char*>(std::memchr(data + pos, '\n', size - pos));
      const size_t end = nl ? size_t(nl - data) : size;
      FLineLength += qint64(end - pos);
      if (FLineLength > limit)
        Refuse("The server sent a response line longer than " + std::to_string(limit) + " bytes");
      FLineTail.append(data + pos, end - pos);
      if (FLineTail.size() > kTailSize) FLineTail.erase(0, FLineTail.size() - kTailSize);
      pos = end;
      if (!nl) break;
      ++pos;
      CountLines(1);
      LineEnded(limit);
      FLineLength = 0;
      FLineTail.clear();
    }
  }

  static constexpr size_t kTailSize = 32;

  void LineEnded(qint64 limit) {
    std::string tail = FLineTail;
    if (!tail.empty() && tail.back() == '\r') tail.pop_back();
    if (tail.empty() || tail.back() != '}') return;
    tail.pop_back();
    if (!tail.empty() && tail.back() == '+') tail.pop_back();
    size_t digits = 0;
    while (digits < tail.size() && std::isdigit(static_cast<unsigned char>(tail[tail.size() - 1 - digits]))) ++digits;
    if (digits == 0) return;
    const bool whole = digits < tail.size() && tail[tail.size() - 1 - digits] == '{';
    // Digits up to the start of a cut tail: a number longer than the tail.
    const bool tooLong = !whole && digits == tail.size() && FLineLength > qint64(kTailSize);
    if (!whole && !tooLong) return;
    const std::string number = tail.substr(tail.size() - digits);
    if (tooLong || number.size() > 15 || std::stoll(number) > limit)
      Refuse("The server announced a literal of " + (tooLong ? std::string("more than 30 digits") : number) +
             " bytes, more than the " + std::to_string(limit) + " a response may hold");
    FLiteralLeft = std::stoll(number);
  }

  [[noreturn]] void Refuse(const std::string& why) {
    FState->Failure = SocketFailure::BadResponse;
    if (FState->Log) FState->Log->Note(FromStd(why) + QStringLiteral("; the connection is closed."));
    FRaw->disconnect();
    throw vmime::exceptions::invalid_response("", why);
  }

  // The plain part of a STARTTLS connection, up to the answer to STARTTLS.
  // True when TLS can start; false when the greeting refuses the client (the
  // client reads that greeting and reports it). Throws when the server does
  // not offer STARTTLS or refuses it, or when anything follows its answer:
  // then nothing else was sent.
  bool StartTls() {
    switch (FProtocol) {
      case MailProtocol::Imap: {
        const std::string greeting = ReadLine();
        if (!StartsWithUpper(greeting, "* OK")) {
          if (StartsWithUpper(greeting, "* PREAUTH"))
            throw vmime::exceptions::command_error("STARTTLS", greeting, "logged in before TLS");
          FPending = greeting;
          return false;
        }
        SendLine("KS1 STARTTLS");
        for (;;) {
          const std::string line = ReadLine();
          if (!StartsWithUpper(line, "KS1 ")) continue;  // untagged lines before the answer mean nothing
          if (!StartsWithUpper(line, "KS1 OK")) throw vmime::exceptions::command_error("STARTTLS", line, "refused");
          break;
        }
        EndOfPlainPart();
        FPending = "* OK TLS is on\r\n";
        return true;
      }
      case MailProtocol::Pop3: {
        const std::string greeting = ReadLine();
        if (!StartsWithUpper(greeting, "+OK")) {
          FPending = greeting;
          return false;
        }
        SendLine("STLS");
        const std::string answer = ReadLine();
        if (!StartsWithUpper(answer, "+OK")) throw vmime::exceptions::command_error("STLS", answer, "refused");
        EndOfPlainPart();
        FPending = "+OK TLS is on\r\n";
        return true;
      }
      case MailProtocol::Smtp: break;
    }
    const std::string greeting = ReadReply();
    if (ReplyCode(greeting) != 220) {
      FPending = greeting;
      return false;
    }
    SendLine("EHLO " + vmime::platform::getHandler()->getHostName());
    const std::string ehlo = ReadReply();
    if (ReplyCode(ehlo) != 250) throw vmime::exceptions::command_error("EHLO", ehlo, "refused");
    if (!Offers(ehlo, "STARTTLS"))
      throw vmime::exceptions::command_error("STARTTLS", ehlo, "the server does not offer STARTTLS");
    SendLine("STARTTLS");
    const std::string answer = ReadReply();
    if (ReplyCode(answer) != 220) throw vmime::exceptions::command_error("STARTTLS", answer, "refused");
    EndOfPlainPart();
    FPending = greeting;  // the client gets the greeting once TLS is up
    return true;
  }

  // The answer to STARTTLS was the last thing the server sent in plain: a
  // byte after it, read already or waiting now, fails the connection.
  void EndOfPlainPart() {
    if (FRead.empty() && !FRaw->InputPending()) return;
    FState->Failure = SocketFailure::Injected;
    const std::string why = "Bytes followed the server's answer to STARTTLS before TLS started";
    if (FState->Log) FState->Log->Note(FromStd(why) + QStringLiteral(": the connection is refused."));
    FRaw->disconnect();
    throw vmime::exceptions::connection_error(why);
  }

  static bool StartsWithUpper(const std::string& text, const std::string& start) {
    return Upper(text.substr(0, start.size())) == start;
  }

  void SendLine(const std::string& line) {
    if (FState->Log) FState->Log->Sent(0, line);
    FRaw->send(line + "\r\n");
    FRaw->CommandSent();
  }

  // One line (with its CR LF) of the plain part.
  std::string ReadLine() {
    for (;;) {
      const size_t nl = FRead.find('\n');
      if (nl != std::string::npos) {
        const std::string line = FRead.substr(0, nl + 1);
        FRead.erase(0, nl + 1);
        if (FState->Log) FState->Log->Received(0, line.substr(0, line.find_last_not_of("\r\n") + 1));
        return line;
      }
      if (FRead.size() > 65536) throw vmime::exceptions::invalid_response("", "line too long");
      vmime::string chunk;
      FRaw->receive(chunk);
      FRead += chunk;
    }
  }

  // One whole SMTP reply ("250-..." lines up to the "250 ..." line).
  std::string ReadReply() {
    std::string reply;
    for (;;) {
      const std::string line = ReadLine();
      reply += line;
      if (line.size() < 4 || line[3] != '-') return reply;
      if (reply.size() > 65536) throw vmime::exceptions::invalid_response("", "reply too long");
    }
  }

  static int ReplyCode(const std::string& reply) {
    if (reply.size() < 3 || !std::isdigit(static_cast<unsigned char>(reply[0])) ||
        !std::isdigit(static_cast<unsigned char>(reply[1])) || !std::isdigit(static_cast<unsigned char>(reply[2])))
      return 0;
    return std::stoi(reply.substr(0, 3));
  }

  // Whether an EHLO reply lists the keyword (first word of a line).
  static bool Offers(const std::string& reply, const std::string& keyword) {
    size_t pos = 0;
    while (pos < reply.size()) {
      size_t nl = reply.find('\n', pos);
      if (nl == std::string::npos) nl = reply.size();
      if (nl - pos > 4) {
        std::string word = Upper(reply.substr(pos + 4, nl - pos - 4));
        word = word.substr(0, word.find_first_of(" \r"));
        if (word == keyword) return true;
      }
      pos = nl + 1;
    }
    return false;
  }

  // Lines of the answer to EHLO: "250-SIZE 10240000" is the largest mail the
  // server takes; a SIZE without a number, no SIZE, or a refused EHLO (the
  // client goes on with HELO) means no limit announced.
  void NoteEhloAnswer(const std::string& lines) {
    size_t pos = 0;
    while (FEhloSent && pos < lines.size()) {
      size_t nl = lines.find('\n', pos);
      if (nl == std::string::npos) nl = lines.size();
      const std::string line = lines.substr(pos, nl - pos);
      pos = nl + 1;
      if (line.size() < 3) continue;
      const bool last = line.size() < 4 || line[3] != '-';
      if (line.compare(0, 3, "250") == 0 && line.size() > 4) {
        std::string word = Upper(line.substr(4));
        while (!word.empty() && (word.back() == '\r' || word.back() == ' ')) word.pop_back();
        if (word.rfind("SIZE", 0) == 0 && (word.size() == 4 || word[4] == ' ')) {
          const std::string number = word.size() > 5 ? word.substr(5) : std::string();
          qint64 value = 0;
          for (const char c : number) {
            if (!std::isdigit(static_cast<unsigned char>(c)) || value > (qint64(1) << 50)) {
              value = 0;
              break;
            }
            value = value * 10 + (c - '0');
          }
          FSizeSeen = value;
        }
      }
      if (last) {
        FState->SmtpSizeLimit = line.compare(0, 3, "250") == 0 ? FSizeSeen : 0;
        FEhloSent = false;
      }
    }
  }

  std::shared_ptr<SessionState> FState;
  std::shared_ptr<vmime::net::timeoutHandler> FTimeout;
  const MailProtocol FProtocol;
  std::shared_ptr<vmime::security::cert::certificateVerifier> FVerifier;
  const bool FStartTls = false;
  std::string FRead;  // read in the plain part, not taken yet
  std::shared_ptr<Socket> FRaw;
  std::shared_ptr<vmime::net::tls::TLSSocket> FTls;
  std::shared_ptr<vmime::net::socket> FInner;
  std::shared_ptr<vmime::net::tracer> FTracer;
  std::string FPending;  // for the client before anything from the connection
  unsigned int FStatus = 0;
  bool FEhloSent = false;  // the client's EHLO waits for its answer
  qint64 FSizeSeen = 0;
  qint64 FLiteralLeft = 0;  // bytes of an IMAP4 literal still to come
  qint64 FLineLength = 0;   // of the IMAP4 line under way
  std::string FLineTail;    // its last bytes
  qint64 FAnswerLines = 0;  // of the answer under way, outside mail text
  bool FAnswerIsMail = false;  // the POP3 answer under way is a mail (RETR, TOP)
};

class MailSocketFactory : public vmime::net::socketFactory {
public:
  MailSocketFactory(std::shared_ptr<SessionState> state, MailProtocol protocol,
                    std::shared_ptr<vmime::security::cert::certificateVerifier> verifier, bool startTls)
      : FState(std::move(state)), FProtocol(protocol), FVerifier(std::move(verifier)), FStartTls(startTls) {}
  std::shared_ptr<vmime::net::socket> create() override {
    return std::make_shared<MailSocket>(FState, nullptr, FProtocol, FVerifier, FStartTls);
  }
  std::shared_ptr<vmime::net::socket> create(std::shared_ptr<vmime::net::timeoutHandler> th) override {
    return std::make_shared<MailSocket>(FState, th, FProtocol, FVerifier, FStartTls);
  }

private:
  std::shared_ptr<SessionState> FState;
  MailProtocol FProtocol;
  std::shared_ptr<vmime::security::cert::certificateVerifier> FVerifier;
  bool FStartTls;
};

}  // namespace

std::shared_ptr<vmime::net::timeoutHandlerFactory> NewTimeoutHandlerFactory(std::shared_ptr<SessionState> state) {
  return std::make_shared<TimeoutHandlerFactory>(std::move(state));
}

std::shared_ptr<vmime::net::socketFactory> NewSocketFactory(std::shared_ptr<SessionState> state) {
  return std::make_shared<SocketFactory>(std::move(state));
}

std::shared_ptr<vmime::net::socketFactory> NewMailSocketFactory(
    std::shared_ptr<SessionState> state, MailProtocol protocol,
    std::shared_ptr<vmime::security::cert::certificateVerifier> verifier, bool startTls) {
  return std::make_shared<MailSocketFactory>(std::move(state), protocol, std::move(verifier), startTls);
}

}  // namespace mail
