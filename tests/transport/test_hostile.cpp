// Connections under attack, with hostile servers on loopback
// (tests/support/hostile_server.py):
// - an on-path attacker appends bytes in clear to the server's answer to
//   STARTTLS: every protocol path refuses the connection before TLS, and the
//   mailbox keeps its mail;
// - a server that speaks only TLS 1.0/1.1 is refused by every path;
// - a server that sends without end while the connection closes, during
//   IDLE, inside a huge IMAP4 literal, or as short lines in answer to an
//   ordinary command (IMAP4 FETCH, POP3 UIDL, SMTP EHLO, IDLE): the operation
//   ends, with bounded memory;
// - a server that trickles its answer a byte at a time: the operation ends;
// - a server that fails every IDLE connection right after it started: the
//   watcher waits longer each time;
// - a server that reports a message count beyond any integer during IDLE:
//   the count is not taken in, the session log says so, and the watcher
//   goes on reporting.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <thread>

#include "HostileServer.h"
#include "MailStack.h"
#include "WaitUntil.h"
#include "transport/AccountCheck.h"
#include "transport/Imap4Mailbox.h"
#include "transport/ImapIdle.h"
#include "transport/MailResult.h"
#include "transport/MailSession.h"
#include "transport/Pop3Mailbox.h"
#include "transport/SmtpSender.h"

using namespace std::chrono_literals;

namespace {

enum class Path { Imap4, Pop3, Smtp };

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An IMAP4 pass's steps (connect, log in, open the folder, read the
// envelopes), a POP3 login with the headers, or a mail from alice to bob.
MailCode Attempt(Path p, MailSecurity security, const QString& host, int port, const QString& log,
                 int timeOutSec = 30) {
  const MailStack& s = MailStack::Get();
  const QString account = MailStack::Address("alice");
  MailCode code = MailCode(-1);  // not attempted
  if (p == Path::Smtp) {
    SmtpSender smtp;
    smtp.SetMailServer(host);
    smtp.SetMailPort(port);
    smtp.SetSecurity(security);
    smtp.SetCaFile(s.CaFile());
    smtp.SetTimeOut(timeOutSec);
    smtp.SetLogFile(log);
    smtp.SetFromAddr(account);
    smtp.SetAccount(account);
    smtp.SetPassword(s.Password("alice"));
    EXPECT_EQ(smtp.AddRecipient(MailStack::Address("bob")), MailCode::Ok);
    smtp.SetSubject(QStringLiteral("hostile test"));
    smtp.SetBodyText("hello");
    return smtp.Send();
  }
  if (p == Path::Pop3) {
    Pop3Mailbox box;
    box.SetMailServer(host);
    box.SetMailPort(port);
    box.SetSecurity(security);
    box.SetCaFile(s.CaFile());
    box.SetTimeOut(timeOutSec);
    box.SetLogFile(log);
    box.SetAccount(account);
    box.SetPassword(s.Password("alice"));
    code = box.Connect();
    if (code == MailCode::Ok) code = box.DownloadHeaders();
    (void)box.Disconnect();  // cleanup: what is checked came before
    return code;
  }
  Imap4Mailbox box;
  box.SetMailPort(port);
  box.SetSecurity(security);
  box.SetCaFile(s.CaFile());
  box.SetTimeOut(timeOutSec);
  box.SetLogFile(log);
  code = box.Connect(host);
  if (code == MailCode::Ok) code = box.Login(account, s.Password("alice"));
  if (code == MailCode::Ok) code = box.SelectMailbox("Inbox");
  if (code == MailCode::Ok) code = box.DownloadEnvelopes();
  (void)box.Disconnect();  // cleanup: what is checked came before
  return code;
}

IncomingAccount HostileAccount(int port) {
  IncomingAccount a;
  a.Server = QStringLiteral("127.0.0.1");
  a.Port = port;
  a.Security = MailSecurity::Tls;
  a.Account = MailStack::Address("alice");
  a.Password = QStringLiteral("secret");
  a.Folder = QStringLiteral("Inbox");
  a.CaFile = MailStack::Get().CaFile();
  return a;
}

// Runs fn on a thread of its own; true when it ended before the hang guard.
// A hostile server that keeps the operation going is stopped at the guard,
// so that the thread ends either way.
bool EndsAgainst(HostileServer& server, const std::function<void()>& fn) {
  std::atomic<bool> ended{false};
  std::thread t([&] {
    fn();
    ended = true;
  });
  const bool inTime = WaitUntil([&] { return ended.load(); }, 120000);
  server.Stop();
  t.join();
  return inTime;
}

// Runs an IDLE watcher against the hostile server until it has lost its
// connection (it then waits out a long back-off) or stopped, and cancels it.
// The watcher's log is log.
struct WatchEnd {
  bool InTime = false;   // it lost the connection or stopped in time
  QString StopReason;    // empty: it did not stop for good
};
WatchEnd WatchUntilLost(HostileServer& server, const QString& log, std::chrono::milliseconds step) {
  ImapIdleWatcher watcher(HostileAccount(server.Port()));
  watcher.SetLogFile(log);
  watcher.SetBackOff(60000ms, 60000ms);
  watcher.Start();
  WatchEnd end;
  end.InTime = EndsAgainst(server, [&] {
    while (!ReadAll(log).contains("Push connection lost") && !watcher.HasStopped()) std::this_thread::sleep_for(step);
  });
  watcher.Cancel();
  watcher.Wait();
  if (watcher.HasStopped()) end.StopReason = watcher.StopReason();
  return end;
}

// More than a closing or a bounded read may take, far less than a server
// sending without end leaves behind.
constexpr qint64 kMemoryBound = 256 * 1024 * 1024;

// Smaller bounds of one command's answer for the sessions of a test (the
// real ones take long to reach), back to the real ones after it.
class AnswerBounds {
public:
  AnswerBounds(qint64 bytes, qint64 lines, int deadlineSec) {
    mail::SetAnswerBoundsForTests(bytes, lines, deadlineSec);
  }
  ~AnswerBounds() { mail::SetAnswerBoundsForTests(0, 0, 0); }
};

class Hostile : public ::testing::Test {
protected:
  void SetUp() override { REQUIRE_MAILSTACK(); }
  QString Log(const char* name) const { return FLogs.filePath(QString::fromLatin1(name)); }
  QTemporaryDir FLogs;
};

// ---------------------------------------------------------------------------
// Bytes after the answer to STARTTLS.

TEST_F(Hostile, BytesAfterTheAnswerToStartTlsRefuseTheConnectionOnEveryPath) {
  const MailStack& s = MailStack::Get();
  s.Clear("alice");
  s.Drop("alice", RawMail(MailStack::Address("bob"), "?_list", "<kept@test>"));
  ASSERT_TRUE(s.WaitForMails("alice", 1));
  struct Case {
    Path P;
    const char* Proto;
    int Port;
    const char* Text;
  };
  const Case cases[] = {
      {Path::Imap4, "imap", s.Imap4Port(MailSecurity::StartTls),
       "* 3 EXISTS\\r\\na002 OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] forged\\r\\n"},
      {Path::Pop3, "pop3", s.IncomingPort(MailSecurity::StartTls), "+OK forged\\r\\n"},
      {Path::Smtp, "smtp", s.SmtpPort(MailSecurity::StartTls), "250 forged\\r\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Proto);
    HostileServer proxy(HostileServer::Inject(c.Proto, s.Host(MailSecurity::StartTls), c.Port, c.Text));
    ASSERT_GT(proxy.Port(), 0);
    const QString log = Log(c.Proto);
    EXPECT_EQ(Attempt(c.P, MailSecurity::StartTls, QStringLiteral("127.0.0.1"), proxy.Port(), log),
              MailCode::InjectedBeforeTls);
    const QByteArray text = ReadAll(log);
    EXPECT_TRUE(text.contains("answer to STARTTLS before TLS started")) << text.toStdString();
    EXPECT_FALSE(text.contains("forged")) << text.toStdString();
  }
  EXPECT_EQ(s.Mails("alice").size(), 1);  // nothing was expunged
  // The same paths without the attacker work.
  EXPECT_EQ(Attempt(Path::Imap4, MailSecurity::StartTls, s.Host(MailSecurity::StartTls),
                    s.Imap4Port(MailSecurity::StartTls), Log("imap-clean")),
            MailCode::Ok);
}

TEST_F(Hostile, BytesAfterTheAnswerToStartTlsDoNotEndPush) {
  const MailStack& s = MailStack::Get();
  // A forged refusal of the login: it would end push for good.
  HostileServer proxy(HostileServer::Inject("imap", s.Host(MailSecurity::StartTls),
                                            s.Imap4Port(MailSecurity::StartTls),
                                            "k2 NO [AUTHENTICATIONFAILED] forged\\r\\n"));
  ASSERT_GT(proxy.Port(), 0);
  IncomingAccount account = s.Account("carol", true, MailSecurity::StartTls);
  account.Server = QStringLiteral("127.0.0.1");
  account.Port = proxy.Port();
  ImapIdleWatcher watcher(account);
  const QString log = Log("imap4-push.log");
  watcher.SetLogFile(log);
  watcher.SetBackOff(100ms, 400ms);
  watcher.Start();
  ASSERT_TRUE(WaitUntil([&] { return ReadAll(log).count("Push connection lost") >= 2 || watcher.HasStopped(); }));
  EXPECT_FALSE(watcher.HasStopped()) << watcher.StopReason();
  EXPECT_TRUE(ReadAll(log).contains("answer to STARTTLS before TLS started"));
  EXPECT_EQ(watcher.Sessions(), 0);
  watcher.Cancel();
  watcher.Wait();
}

// ---------------------------------------------------------------------------
// TLS 1.0 and 1.1.

TEST_F(Hostile, AServerWithTls11AtMostIsRefusedByEveryPath) {
  HostileServer old(HostileServer::Tls11());
  ASSERT_GT(old.Port(), 0);
  for (const Path p : {Path::Imap4, Path::Pop3, Path::Smtp}) {
    SCOPED_TRACE(int(p));
    EXPECT_EQ(Attempt(p, MailSecurity::Tls, QStringLiteral("127.0.0.1"), old.Port(), Log("old")),
              MailCode::TlsHandshake);
  }
  ImapIdleWatcher watcher(HostileAccount(old.Port()));
  const QString log = Log("imap4-push.log");
  watcher.SetLogFile(log);
  watcher.SetBackOff(100ms, 400ms);
  watcher.Start();
  ASSERT_TRUE(WaitUntil([&] { return ReadAll(log).contains("Push connection lost"); }));
  EXPECT_TRUE(ReadAll(log).contains(MailResultText(MailCode::TlsHandshake).toUtf8())) << ReadAll(log).toStdString();
  EXPECT_EQ(watcher.Sessions(), 0);
}

// ---------------------------------------------------------------------------
// Servers that send without end.

// Servers that send without end (one test per process: see CMakeLists).
using EndlessServer = Hostile;

TEST_F(EndlessServer, ClosingEndsWithBoundedMemory) {
  HostileServer server(HostileServer::Imap("logout"));
  ASSERT_GT(server.Port(), 0);
  const qint64 before = PeakResidentBytes();
  MailCode code = MailCode(-1);  // not attempted
  EXPECT_TRUE(EndsAgainst(server, [&] { code = TestImap4Connection(HostileAccount(server.Port()), Log("test")); }));
  EXPECT_LT(PeakResidentBytes() - before, kMemoryBound);
  // The account itself worked: the goodbye does not make it fail.
  EXPECT_EQ(code, MailCode::Ok) << ReadAll(Log("test")).right(2000).toStdString();
}

TEST_F(EndlessServer, IdleResponseEndsTheConnectionWithBoundedMemory) {
  HostileServer server(HostileServer::Imap("idle"));
  ASSERT_GT(server.Port(), 0);
  const qint64 before = PeakResidentBytes();
  const QString log = Log("imap4-push.log");
  // The connection is closed and the watcher says so (it then waits).
  EXPECT_TRUE(WatchUntilLost(server, log, 20ms).InTime);
  EXPECT_TRUE(ReadAll(log).contains("beyond 1 MB")) << ReadAll(log).right(2000).toStdString();
  EXPECT_LT(PeakResidentBytes() - before, kMemoryBound);
}

TEST_F(EndlessServer, LiteralOfHugeSizeFailsTheFetchAtOnce) {
  HostileServer server(HostileServer::Imap("literal"));
  ASSERT_GT(server.Port(), 0);
  const qint64 before = PeakResidentBytes();
  const QString log = Log("imap4.log");
  MailCode code = MailCode(-1);  // not attempted
  EXPECT_TRUE(EndsAgainst(server, [&] {
    code = Attempt(Path::Imap4, MailSecurity::Tls, QStringLiteral("127.0.0.1"), server.Port(), log);
  }));
  EXPECT_EQ(code, MailCode::Protocol);
  EXPECT_TRUE(ReadAll(log).contains("announced a literal of 99999999999 bytes")) << ReadAll(log).right(2000).toStdString();
  EXPECT_LT(PeakResidentBytes() - before, kMemoryBound);
}

// Answers to ordinary commands that never end: the bytes and the lines since
// the client's last command are bounded, so the operation fails (a protocol
// error) long before the mail library's memory grows with them.
TEST_F(EndlessServer, ShortImapLinesEndTheFetchWithBoundedMemory) {
  const qint64 before = PeakResidentBytes();
  struct Case {
    qint64 Bytes, Lines;
    const char* Why;
  };
  const Case cases[] = {
      {8 * 1024 * 1024, 0, "more than 8388608 bytes in answer to one command"},
      {0, 200000, "more than 200000 lines in answer to one command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Why);
    AnswerBounds bounds(c.Bytes, c.Lines, 0);
    HostileServer server(HostileServer::Imap("lines"));
    ASSERT_GT(server.Port(), 0);
    const QString log = Log("imap4.log");
    QFile::remove(log);
    MailCode code = MailCode(-1);  // not attempted
    EXPECT_TRUE(EndsAgainst(server, [&] {
      code = Attempt(Path::Imap4, MailSecurity::Tls, QStringLiteral("127.0.0.1"), server.Port(), log);
    }));
    EXPECT_EQ(code, MailCode::Protocol);
    EXPECT_TRUE(ReadAll(log).contains(c.Why)) << ReadAll(log).right(2000).toStdString();
  }
  EXPECT_LT(PeakResidentBytes() - before, kMemoryBound);
}

TEST_F(EndlessServer, EndlessUidlAndEhloAnswersEndWithBoundedMemory) {
  AnswerBounds bounds(0, 200000, 0);
  const qint64 before = PeakResidentBytes();
  for (const Path p : {Path::Pop3, Path::Smtp}) {
    SCOPED_TRACE(int(p));
    HostileServer server(p == Path::Pop3 ? HostileServer::Pop3() : HostileServer::Smtp());
    ASSERT_GT(server.Port(), 0);
    const QString log = Log(p == Path::Pop3 ? "pop3.log" : "smtp.log");
    MailCode code = MailCode(-1);  // not attempted
    EXPECT_TRUE(EndsAgainst(server, [&] {
      code = Attempt(p, MailSecurity::Tls, QStringLiteral("127.0.0.1"), server.Port(), log);
    }));
    EXPECT_EQ(code, MailCode::Protocol);
    EXPECT_TRUE(ReadAll(log).contains("more than 200000 lines in answer to one command"))
        << ReadAll(log).right(2000).toStdString();
  }
  EXPECT_LT(PeakResidentBytes() - before, kMemoryBound);
}

// The IDLE watcher takes short lines one at a time, but not for ever.
TEST_F(EndlessServer, ShortLinesInIdleEndTheConnection) {
  AnswerBounds bounds(8 * 1024 * 1024, 0, 0);
  HostileServer server(HostileServer::Imap("idle-lines"));
  ASSERT_GT(server.Port(), 0);
  const qint64 before = PeakResidentBytes();
  const QString log = Log("imap4-push.log");
  const WatchEnd end = WatchUntilLost(server, log, 200ms);
  EXPECT_TRUE(end.InTime);
  EXPECT_TRUE(end.StopReason.isEmpty()) << end.StopReason.toStdString();
  EXPECT_TRUE(ReadAll(log).contains("bytes in answer to one command")) << ReadAll(log).right(2000).toStdString();
  EXPECT_LT(PeakResidentBytes() - before, kMemoryBound);
}

// A byte every half second is never silence for TimeOutSec, but the answer
// as a whole has a deadline.
TEST_F(EndlessServer, TricklingAnswerTimesOut) {
  AnswerBounds bounds(0, 0, 6);
  HostileServer server(HostileServer::Imap("trickle"));
  ASSERT_GT(server.Port(), 0);
  const QString log = Log("imap4.log");
  MailCode code = MailCode(-1);  // not attempted
  EXPECT_TRUE(EndsAgainst(server, [&] {
    code = Attempt(Path::Imap4, MailSecurity::Tls, QStringLiteral("127.0.0.1"), server.Port(), log, 2);
  }));
  EXPECT_EQ(code, MailCode::TimedOut);
  EXPECT_TRUE(ReadAll(log).contains("took longer than 6 s to answer")) << ReadAll(log).right(2000).toStdString();
}

// ---------------------------------------------------------------------------
// Counts during IDLE.

TEST_F(Hostile, ACountBeyondAnyIntegerIsNotedAndPushGoesOn) {
  HostileServer server(HostileServer::Imap("idle-counts"));
  ASSERT_GT(server.Port(), 0);
  ImapIdleWatcher watcher(HostileAccount(server.Port()));
  std::atomic<int> newMail{0};
  QObject::connect(
      &watcher, &ImapIdleWatcher::NewMail, &watcher, [&] { ++newMail; }, Qt::DirectConnection);
  const QString log = Log("imap4-push.log");
  watcher.SetLogFile(log);
  watcher.Start();
  // The real rise from 1 to 2 after the absurd count is news.
  ASSERT_TRUE(WaitUntil([&] { return newMail > 0 || watcher.HasStopped(); })) << ReadAll(log).toStdString();
  EXPECT_GT(newMail, 0) << watcher.StopReason();
  EXPECT_TRUE(watcher.Active());
  EXPECT_TRUE(ReadAll(log).contains("Count out of range ignored: 99999999999999999999999"))
      << ReadAll(log).toStdString();
  watcher.Cancel();
  watcher.Wait();
}

// ---------------------------------------------------------------------------
// Back-off.

TEST_F(Hostile, ConnectionsThatFailRightAfterReachingIdleAreTriedLessAndLessOften) {
  HostileServer server(HostileServer::Imap("idle-big"));
  ASSERT_GT(server.Port(), 0);
  ImapIdleWatcher watcher(HostileAccount(server.Port()));
  const QString log = Log("imap4-push.log");
  watcher.SetLogFile(log);
  watcher.SetBackOff(100ms, 60000ms);
  watcher.Start();
  static const QRegularExpression next(QStringLiteral("Next attempt in (\\d+) ms"));
  QList<int> waits;
  ASSERT_TRUE(WaitUntil([&] {
    waits.clear();
    for (auto m = next.globalMatch(QString::fromUtf8(ReadAll(log))); m.hasNext();) waits << m.next().captured(1).toInt();
    return waits.size() >= 3;
  }));
  watcher.Cancel();
  watcher.Wait();
  EXPECT_GE(watcher.Sessions(), 3);  // each of them reached IDLE
  EXPECT_EQ(waits.mid(0, 3), (QList<int>{100, 200, 400}));
}

}  // namespace
