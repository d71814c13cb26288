// Two POP3 passes with another client's changes to the mailbox between them:
// every peer mail is taken exactly once, no other mail is touched, and the
// second pass asks for the whole UIDL list only when the mails the first
// one left are no longer all at their numbers.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "MailStack.h"
#include "platform/Closing.h"
#include "transport/MailReceiver.h"
#include "transport/MailboxPoller.h"

namespace {

// The mailbox before the first pass, in delivery order: the first pass takes
// and deletes the two peer mails, the last one among them, and leaves o1, o2.
const QStringList kFirstMails = {"o1", "p1", "o2", "p2"};

// A mail named "oN" is ordinary, "pN" a peer's plain list request whose body
// is its name.
QByteArray MailNamed(const QString& name) {
  const bool peer = name.startsWith('p');
  return RawMail(MailStack::Address("bob"), peer ? "?_list" : "Ordinary mail " + name, "<" + name + "@test>",
                 "Content-Type: text/plain\r\n\r\n" + name.toUtf8() + "\r\n");
}

struct Change {
  const char* Name;
  QStringList Add;     // arrive between the passes, in this order
  QStringList Delete;  // then deleted by another client
  bool WholeList;      // whether the second pass has to ask for every UIDL
};

void PrintTo(const Change& change, std::ostream* out) { *out << change.Name; }

class Pop3Passes : public ::testing::TestWithParam<std::tuple<Change, bool>> {
protected:
  void SetUp() override {
    if (!MailStack::Get().Ok()) GTEST_SKIP() << "the test mail stack is not running";
    qputenv("KESTRO_RUNTIME_DIR", FRuntime.path().toUtf8());
    SetPaceFactor(0);
    MailStack::Get().Clear("carol");
    MailReceiver::ForgetHeaders();
  }

  // Delivered as the server's own delivery does, one after the other, so
  // that the mailbox keeps this order.
  void Deliver(const QStringList& names) const {
    const MailStack& s = MailStack::Get();
    for (const QString& name : names) {
      QProcess save;
      save.start("doveadm", {"-c", s.Value("MAILSTACK_DOVECOT_CONF"), "save", "-u", MailStack::Address("carol"), "-m",
                             "INBOX"});
      save.write(MailNamed(name));
      save.closeWriteChannel();
      ASSERT_TRUE(save.waitForFinished(60000) && save.exitCode() == 0) << save.readAllStandardError().constData();
    }
  }

  // Another client removes the mails at once.
  void Expunge(const QStringList& names) const {
    const MailStack& s = MailStack::Get();
    for (const QString& name : names) {
      const int rc = QProcess::execute("doveadm", {"-c", s.Value("MAILSTACK_DOVECOT_CONF"), "expunge", "-u",
                                                   MailStack::Address("carol"), "mailbox", "INBOX", "header",
                                                   "Message-ID", "<" + name + "@test>"});
      ASSERT_EQ(rc, 0) << name.toStdString();
    }
  }

  // One pass of the real poller; its session log goes to log.
  MailboxPoller::Outcome Pass(QStringList& bodies, const QString& log) {
    const IncomingAccount a = MailStack::Get().Account("carol");
    Pop3Poller p;
    p.SetFreeOnTerminate(false);
    p.SetServerHost(a.Server);
    p.SetServerPort(a.Port);
    p.SetAccountName(a.Account);
    p.SetAccountPassword(a.Password);
    p.SetSecurity(a.Security);
    p.SetCaFile(a.CaFile);
    p.SetOnlineStamp("20261210100000000");
    p.SetTempInput(FInput.path());
    p.SetHandOver([&bodies](const HandOverData& d) { bodies << d.MessageBody; }, nullptr);
    p.SetMemoryFile(FConf.filePath("mailbox-memory.json"));
    p.SetLogFile(log);
    p.RunHere();
    return p.LastOutcome();
  }

  QTemporaryDir FRuntime, FInput, FConf, FLogs;
};

QString LogText(const QString& log) {
  QFile f(log);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Whether the session log shows the whole UIDL list: a line of it ("3
// 000000056b1def44") rather than the answer to UIDL n ("+OK 3 000000056b1def44").
bool AskedWholeList(const QString& log) {
  static const QRegularExpression whole(QStringLiteral("\\] S: \\d+ [0-9A-Fa-f]{16}$"),
                                        QRegularExpression::MultilineOption);
  return whole.match(LogText(log)).hasMatch();
}

}  // namespace

TEST_P(Pop3Passes, EveryPeerMailIsTakenOnceAndNoOtherMailIsTouched) {
  const auto& [change, restart] = GetParam();
  const MailStack& s = MailStack::Get();
  Deliver(kFirstMails);
  QStringList bodies;
  const QString firstLog = FLogs.filePath("first.log");
  ASSERT_EQ(Pass(bodies, firstLog).Code, MailCode::Ok);
  ASSERT_EQ(bodies, (QStringList{"p1", "p2"}));
  ASSERT_EQ(s.Mails("carol").keys(), (QStringList{"<o1@test>", "<o2@test>"}));
  EXPECT_TRUE(AskedWholeList(firstLog));  // nothing was remembered

  Deliver(change.Add);
  Expunge(change.Delete);
  const auto before = s.Mails("carol");
  if (restart) MailReceiver::ForgetHeaders();  // what is remembered comes from the memory file
  const QString secondLog = FLogs.filePath("second.log");
  const MailboxPoller::Outcome second = Pass(bodies, secondLog);
  EXPECT_EQ(second.Code, MailCode::Ok) << LogText(secondLog).toStdString();

  QStringList peers = {"p1", "p2"}, ordinary;
  for (const QString& name : change.Add) {
    if (change.Delete.contains(name)) continue;
    (name.startsWith('p') ? peers : ordinary) << name;
  }
  for (const QString& name : {"o1", "o2"})
    if (!change.Delete.contains(name)) ordinary << name;
  bodies.sort();
  peers.sort();
  EXPECT_EQ(bodies, peers);
  QStringList left;
  for (const QString& name : ordinary) left << "<" + name + "@test>";
  left.sort();
  const auto after = s.Mails("carol");
  EXPECT_EQ(after.keys(), left);
  for (const QString& id : left) EXPECT_EQ(after.value(id), before.value(id)) << id.toStdString();
  EXPECT_EQ(AskedWholeList(secondLog), change.WholeList) << LogText(secondLog).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, Pop3Passes,
    ::testing::Combine(
        ::testing::Values(Change{"NothingChanged", {}, {}, false},
                          Change{"NewMailAdded", {"o3", "p3", "o4"}, {}, false},
                          Change{"PeerMailsArriveOneIsDeletedByAnother", {"p3", "o3", "p4"}, {"p3"}, false},
                          Change{"TheRememberedLastMailDeleted", {"p3"}, {"o2"}, true},
                          Change{"AnEarlierMailDeletedNumbersShift", {"o3", "p3"}, {"o1"}, true},
                          Change{"AllDeleted", {}, {"o1", "o2"}, false},
                          Change{"AllDeletedThenNewMail", {"p3"}, {"o1", "o2"}, true},
                          Change{"AsManyDeletedAsAddedSameCount", {"o3", "p3"}, {"o1", "o2"}, true},
                          Change{"AnAddedMailDeletedAgain", {"o3", "p3"}, {"o3"}, false}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).Name) + (std::get<1>(info.param) ? "AfterARestart" : "");
    });
