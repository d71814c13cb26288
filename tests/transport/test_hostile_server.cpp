// Mailbox passes against hostile servers on loopback: a mail that comes to
// far more than its listed size ends the pass with a bounded download and
// stays on the server; POP3 messages that share a UIDL are each read and
// handed over once, and nothing is deleted that the pass did not read; an
// IMAP4 server that changes its UID validity with every answer leaves one
// generation of the mailbox in the memory file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "FakeMailServers.h"
#include "platform/Closing.h"
#include "transport/Imap4Mailbox.h"
#include "transport/MailboxPoller.h"
#include "transport/MailReceiver.h"
#include "transport/MailResult.h"
#include "transport/Pop3Mailbox.h"

namespace {

using hostile::Mail;
using hostile::RawMail;

const QString kOnline = "20261210100000000";
const QString kStop = "20261210110000000";

// A request newer than the online stamp: taken by every pass.
QString Request(int n) { return QStringLiteral("$_2026121012000000%1_bGlzdA==").arg(n); }

// More than any bound lets through, far less than the stream.
constexpr qint64 kFewBytes = 2'000'000;

class Hostile : public ::testing::Test {
protected:
  void SetUp() override {
    qputenv("KESTRO_RUNTIME_DIR", FRuntime.path().toUtf8());
    SetPaceFactor(0);
    MailReceiver::ForgetHeaders();
  }

  // One pass of a fresh poller; got collects the hand-overs.
  MailboxPoller::Outcome Pass(bool imap, int port, QList<HandOverData>& got) {
    std::unique_ptr<MailboxPoller> p;
    if (imap) {
      p = std::make_unique<Imap4Poller>();
    } else {
      auto pop3 = std::make_unique<Pop3Poller>();
      pop3->SetAuthent(true);  // USER and PASS
      p = std::move(pop3);
    }
    p->SetFreeOnTerminate(false);
    p->SetServerHost("127.0.0.1");
    p->SetServerPort(port);
    p->SetAccountName("carol");
    p->SetAccountPassword("secret");
    p->SetSecurity(MailSecurity::None);
    p->SetOnlineStamp(kOnline);
    p->SetStopJobId(kStop);
    p->SetTempInput(FInput.path());
    p->SetMemoryFile(MemoryFile());
    p->SetHandOver([&got](const HandOverData& d) { got << d; }, nullptr);
    p->RunHere();
    return p->LastOutcome();
  }
  QString MemoryFile() const { return FConf.filePath("mailbox-memory.json"); }
  // Files left in the input folder (work files of downloads among them).
  QStringList LeftInInput() const { return QDir(FInput.path()).entryList(QDir::Files | QDir::NoDotAndDotDot); }

  QTemporaryDir FRuntime, FInput, FConf;
};

QStringList Bodies(const QList<HandOverData>& got) {
  QStringList out;
  for (const HandOverData& d : got) out << d.MessageBody;
  return out;
}

QList<QByteArray> Uids(const std::vector<Mail>& mails) {
  QList<QByteArray> out;
  for (const Mail& m : mails) out << m.Uid;
  return out;
}

TEST_F(Hostile, Pop3MailBeyondItsListedSizeEndsThePassBoundedAndStays) {
  Mail endless{RawMail(Request(2), "endless"), "b", 91, true};
  hostile::IncomingHost server({{RawMail(Request(1), "first"), "a"},
                              endless,
                              {RawMail(Request(3), "third"), "c"},
                              {RawMail("Ordinary", "keep"), "d"}});
  QList<HandOverData> got;
  const MailboxPoller::Outcome outcome = Pass(false, server.Port(), got);
  EXPECT_EQ(outcome.Code, MailCode::Protocol);
  EXPECT_LT(outcome.BytesReceived, kFewBytes);
  EXPECT_EQ(Bodies(got), QStringList{"first"});
  EXPECT_EQ(server.Retrieved(), (std::map<QByteArray, int>{{"a", 1}, {"b", 1}}));
  EXPECT_EQ(server.DeleteCommands().count("b"), 0u);
  EXPECT_TRUE(LeftInInput().isEmpty()) << LeftInInput().join(", ").toStdString();
  // Whatever became final, the endless mail and every mail after it are still there.
  const QList<QByteArray> left = Uids(server.Mails());
  for (const char* uid : {"b", "c", "d"}) EXPECT_TRUE(left.contains(uid)) << uid;

  // The next pass does not hand the first mail over again.
  got.clear();
  EXPECT_EQ(Pass(false, server.Port(), got).Code, MailCode::Protocol);
  EXPECT_TRUE(got.isEmpty());
  EXPECT_EQ(server.DeleteCommands().count("b"), 0u);
}

TEST_F(Hostile, Imap4LiteralBeyondTheListedSizeEndsThePassBoundedAndStays) {
  // Alone, the endless mail is fetched on its own; with another small
  // request, in one command with it.
  for (const bool withAnother : {false, true}) {
    SCOPED_TRACE(withAnother ? "fetched together" : "fetched alone");
    MailReceiver::ForgetHeaders();
    QFile::remove(MemoryFile());
    std::vector<Mail> mails = {{RawMail("Ordinary", "keep"), "1"}, {RawMail(Request(2), "endless"), "2", 91, true}};
    if (withAnother) mails.push_back({RawMail(Request(3), "third"), "3"});
    hostile::Imap4Server server(mails);
    QList<HandOverData> got;
    const MailboxPoller::Outcome outcome = Pass(true, server.Port(), got);
    EXPECT_NE(outcome.Code, MailCode::Ok);
    EXPECT_LT(outcome.BytesReceived, kFewBytes);
    EXPECT_TRUE(got.isEmpty());
    EXPECT_FALSE(server.Flagged().contains("2"));
    EXPECT_EQ(Uids(server.Mails()), Uids(mails));
    EXPECT_TRUE(LeftInInput().isEmpty()) << LeftInInput().join(", ").toStdString();
  }
}

TEST_F(Hostile, Pop3MessagesSharingAUidlAreEachReadOnceAndNothingUnreadIsDeleted) {
  // An ordinary mail and three requests share one UIDL (the requests last,
  // so that a memory keyed by UIDL keeps a request's headers for it).
  hostile::IncomingHost server({{RawMail("Ordinary", "keep"), "same"},
                              {RawMail(Request(1), "one"), "same"},
                              {RawMail(Request(2), "two"), "same"},
                              {RawMail(Request(3), "three"), "same"},
                              {RawMail("Another", "keep too"), "other"}});
  QList<HandOverData> got;
  EXPECT_EQ(Pass(false, server.Port(), got).Code, MailCode::Ok);
  EXPECT_EQ(Bodies(got), (QStringList{"one", "two", "three"}));
  EXPECT_EQ(server.Retrieved(), (std::map<QByteArray, int>{{"same", 3}}));
  EXPECT_EQ(server.DeleteCommands(), (std::map<QByteArray, int>{{"same", 3}}));
  ASSERT_EQ(server.Mails().size(), 2u);
  EXPECT_EQ(server.Mails()[0].Raw, RawMail("Ordinary", "keep"));

  // After a restart (the memory file read again) and in the same process:
  // the ordinary mails stay, read or not.
  for (const bool restart : {true, false}) {
    SCOPED_TRACE(restart ? "after a restart" : "in the same process");
    if (restart) MailReceiver::ForgetHeaders();
    got.clear();
    EXPECT_EQ(Pass(false, server.Port(), got).Code, MailCode::Ok);
    EXPECT_TRUE(got.isEmpty());
    EXPECT_EQ(server.DeleteCommands(), (std::map<QByteArray, int>{{"same", 3}}));
    EXPECT_EQ(Uids(server.Mails()), (QList<QByteArray>{"same", "other"}));
  }
}

TEST_F(Hostile, Imap4NewUidValidityInEveryAnswerKeepsOneGeneration) {
  hostile::Imap4Server server({{RawMail("Ordinary", "keep"), "1"}, {RawMail("Another", "keep"), "2"}});
  server.SetNewUidValidityEachSelect(true);
  for (int pass = 0; pass < 5; ++pass) {
    QList<HandOverData> got;
    ASSERT_EQ(Pass(true, server.Port(), got).Code, MailCode::Ok);
  }
  QFile f(MemoryFile());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QJsonObject boxes = QJsonDocument::fromJson(f.readAll()).object().value("mailboxes").toObject();
  ASSERT_EQ(boxes.size(), 1) << QStringList(boxes.keys()).join(", ").toStdString();
  EXPECT_TRUE(boxes.keys().first().endsWith("|1005")) << boxes.keys().first().toStdString();
  // The mailbox is still known exactly: a pass with the same validity reads no header again.
  server.SetNewUidValidityEachSelect(false);
  QList<HandOverData> got;
  EXPECT_EQ(Pass(true, server.Port(), got).HeadersFetched, 0);
}

}  // namespace
