// The connection tests of going online against the test mail stack: every
// failure has its own code and text, the log says why, and never holds a password.
#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "MailStack.h"
#include "TestSystem.h"
#include "transport/AccountCheck.h"
#include "transport/MailResult.h"

namespace {

// A server that answers in plain text where TLS is expected.
class PlainServer {
public:
  // Listens on a kernel-chosen loopback port and serves one connection only. It writes a
  // clear-text greeting, reads once and closes.
  PlainServer() {
    FFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FFd, 4);
    socklen_t len = sizeof a;
    ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this] {
      const int c = ::accept(FFd, nullptr, nullptr);
      if (c < 0) return;
      const char greeting[] = "+OK plain text server ready\r\nthis is not TLS at all\r\n";
      (void)::write(c, greeting, sizeof greeting - 1);
      // The single read takes the client's first bytes before the socket is closed.
      char buf[512];
      (void)::read(c, buf, sizeof buf);
      ::close(c);
    });
  }
  // shutdown on the listening socket wakes a thread still blocked in accept, so join returns even
  // when no client ever connected.
  ~PlainServer() {
    ::shutdown(FFd, SHUT_RDWR);
    ::close(FFd);
    FThread.join();
  }
  int Port() const { return FPort; }

private:
  int FFd = -1;
  int FPort = 0;
  std::thread FThread;
};

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A scenario holds the name used in traces, the code expected, and the change applied to a working
// account.
struct Case {
  const char* Name;
  MailCode Expected;
  void (*Change)(IncomingAccount&);
};

}  // namespace

TEST(ConnectionTest, EachFailureHasItsOwnCodeTextAndLogLine) {
  REQUIRE_MAILSTACK();
  const MailStack& stack = MailStack::Get();
  QTemporaryDir dir;
  static const Case cases[] = {
      {"works", MailCode::Ok, [](IncomingAccount&) {}},
      {"wrong password", MailCode::AuthFailed, [](IncomingAccount& a) { a.Password = "Wrong-Secret-42"; }},
      {"unknown user", MailCode::AuthFailed, [](IncomingAccount& a) { a.Account = "nobody@example.test"; }},
      {"missing mailbox", MailCode::MailboxNotFound, [](IncomingAccount& a) { a.Folder = "NoSuchFolder"; }},
      {"server down", MailCode::ConnectFailed, [](IncomingAccount& a) { a.Port = FreeLoopbackPort(); }},
      {"unknown authority", MailCode::Certificate,
       [](IncomingAccount& a) { a.CaFile = MailStack::Get().OtherCaFile(); }},
      {"certificate for another host", MailCode::Certificate, [](IncomingAccount& a) { a.Server = "127.0.0.2"; }},
      {"host unknown", MailCode::UnknownHost, [](IncomingAccount& a) { a.Server = "no-such-host.invalid"; }},
  };
  // A set, so a text shared by several codes counts only once in the final check.
  QSet<QString> texts;
  // Every case runs first over POP3, then over IMAP4.
  for (bool imap : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(imap ? "IMAP4: " : "POP3: ") + c.Name);
      IncomingAccount a = stack.Account("alice", imap);
      c.Change(a);
      // Each protocol reuses one log file for every case, which is why a stale line is written in
      // first.
      const QString log = dir.filePath(imap ? "imap4.log" : "pop3.log");
      // A stale log from before must not survive.
      QFile stale(log);
      ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
      stale.write("old line that must go\n");
      stale.close();
      // POP3 has no folders, so the missing-mailbox case expects success there.
      const MailCode expected = (!imap && c.Expected == MailCode::MailboxNotFound) ? MailCode::Ok : c.Expected;
      QString serverReply;
      const MailCode code = imap ? TestImap4Connection(a, log, &serverReply) : TestPop3Connection(a, log, &serverReply);
      EXPECT_EQ(code, expected);
      // A refused login comes with the server's own words; a server that said nothing gives none.
      if (expected == MailCode::AuthFailed) {
        EXPECT_TRUE(serverReply.contains("Authentication failed")) << serverReply.toStdString();
      }
      if (expected == MailCode::Ok || expected == MailCode::ConnectFailed || expected == MailCode::UnknownHost) {
        EXPECT_EQ(serverReply, "");
      }
      const QByteArray text = ReadAll(log);
      if (qEnvironmentVariableIsSet("KESTRO_SHOW_LOGS")) printf("---- %s\n%s", c.Name, text.constData());
      EXPECT_FALSE(text.contains("old line")) << text.constData();
      EXPECT_FALSE(text.contains(a.Password.toUtf8())) << text.constData();
      // Both the account's password and the stack's own password for alice must be absent, which
      // covers the cases that changed the password.
      EXPECT_FALSE(text.contains(stack.Password("alice").toUtf8())) << text.constData();
      // PLAIN carries the password in Base64.
      const QByteArray plain = ("\0" + a.Account.toUtf8() + '\0' + a.Password.toUtf8()).toBase64();
      EXPECT_FALSE(text.contains(plain)) << text.constData();
      if (expected != MailCode::Ok) {
        // A failure must log "Error" with its code's number. Its text is collected to check that
        // the codes do not share one text.
        EXPECT_TRUE(text.contains("Error " + QByteArray::number(MailCodeNumber(expected)))) << text.constData();
        texts.insert(MailResultText(code));
      } else {
        // A success must log at least one line marked "S:".
        EXPECT_TRUE(text.contains("S:")) << text.constData();
      }
    }
  }
  // wrong password, mailbox, down, certificate: four distinct texts at least
  EXPECT_GE(texts.size(), 4);
}

TEST(ConnectionTest, PlainTextServerIsATlsFailure) {
  PlainServer server;
  IncomingAccount a;
  a.Server = "127.0.0.1";
  a.Port = server.Port();
  a.Account = "alice@example.test";
  a.Password = "x";
  QTemporaryDir dir;
  // Only POP3 is tried here, and no mail stack is required, since the server is the local
  // PlainServer.
  EXPECT_EQ(TestPop3Connection(a, dir.filePath("pop3.log")), MailCode::TlsHandshake);
}
