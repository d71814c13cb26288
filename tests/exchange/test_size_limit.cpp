// Download replies through mail servers that take only small mails: bob
// ("kestroctl run") sends through one of the stack's small listeners, alice
// ("kestroctl request") collects the volumes as always. Both over IMAP4, where
// push starts each pass when a mail lands.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "HostileServer.h"
#include "MailStack.h"
#include "Peers.h"
#include "platform/Settings.h"
#include "state/AppState.h"
#include "transport/ReceivedMessage.h"

namespace {

class SizeLimitExchange : public ::testing::Test {
protected:
  void SetUp() override {
    REQUIRE_MAILSTACK();
    for (const char* user : {"alice", "bob"}) MailStack::Get().Clear(user);
    Root = Dir.path();
    Share = Root + "/share";
  }
  void Share_(const QString& name, const QByteArray& bytes) {
    Files.emplace_back(name, bytes);
    WriteFile(Share + "/" + name, bytes);
  }
  // bob serves Share to alice with this volume size option, sending through
  // the listener on port.
  PeerDir MakeBob(int smtpPort, qint64 volumeOption) {
    PeerDir bob = PeerDir::Make(Root, "bob", true);
    CtlOk(bob, {"friend", "add", bob.Conf(), MailStack::Address("alice"), Share});
    CtlOk(bob, {"option", "set", bob.Conf(), "OPTIONS_ATTACH_VOLUME", QString::number(volumeOption)});
    QStringList lines = QString::fromUtf8(ReadFile(bob.Settings())).split('\n');
    for (QString& line : lines)
      if (line.startsWith("SMTP_PORT=")) line = "SMTP_PORT=" + QString::number(smtpPort);
    EXPECT_TRUE(WriteFile(bob.Settings(), lines.join('\n').toUtf8()));
    return bob;
  }
  CtlResult Download(const PeerDir& alice, const QString& into) {
    QStringList args = {"request", alice.Conf(), MailStack::Address("bob"), "download"};
    for (const auto& f : Files) args << f.first;
    return Ctl(alice, args + QStringList({"--into", into, "--trace"}));
  }
  void ExpectDownloaded(const QString& folder) {
    for (const auto& [name, bytes] : Files) EXPECT_EQ(ReadFile(folder + "/" + name), bytes) << name.toStdString();
  }
  // bob serves Share through the listener on smtpPort with this volume size
  // option; alice downloads every file, the request's row steps through three
  // volumes, and bob's job ends done. Returns bob.
  PeerDir DownloadInThreeVolumes(int smtpPort, qint64 volumeOption) {
    const PeerDir bob = MakeBob(smtpPort, volumeOption);
    const PeerDir alice = PeerDir::Make(Root, "alice", true);
    RunningPeer server(bob);
    EXPECT_TRUE(server.Online());
    if (!server.Online()) return bob;
    const QString into = Root + "/downloads";
    const CtlResult r = Download(alice, into);
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    ExpectDownloaded(into);
    // Sent, two volumes in by their bytes, unpacking with all in, done.
    const QStringList steps = RowSteps(r.Err);
    EXPECT_EQ(steps.size(), 6) << steps.join(' ').toStdString();
    if (steps.size() == 6) {
      EXPECT_EQ(steps.mid(0, 2), QStringList({"0.00\tActive", "0.00\tActive"}));
      const double first = steps[2].section('\t', 0, 0).toDouble(), second = steps[3].section('\t', 0, 0).toDouble();
      EXPECT_TRUE(0 < first && first < second && second < 100) << steps.join(' ').toStdString();
      EXPECT_EQ(steps.mid(4), QStringList({"100.00\tActive", "100.00\tDone"}));
    }
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_FALSE(server.Serving().isEmpty());
    if (!server.Serving().isEmpty()) {
      EXPECT_EQ(server.Serving().last().section('\t', 1, 2), "Done\t100.00");
      EXPECT_TRUE(server.Serving().last().section('\t', 3).startsWith("3 volumes sent, "))
          << server.Serving().last().toStdString();
    }
    // The volumes, fitted to the limit with their seal, were sealed for alice.
    qputenv("KESTRO_SETTINGS", alice.Settings().toUtf8());
    InstallSettings::Reload();
    AppState state(nullptr, alice.Conf(), false);
    state.SetSaveOnDestroy(false);
    const PeerKey* key = state.PeerKeys().Find(MailStack::Address("bob"));
    EXPECT_TRUE(key && key->Private);
    return bob;
  }
  // The steps of the request's row, "progress state", from the --trace lines.
  static QStringList RowSteps(const QString& err) {
    QStringList steps;
    for (const QString& line : err.split('\n'))
      if (line.startsWith("row\t")) steps << line.section('\t', 1, 2);
    return steps;
  }

  QTemporaryDir Dir;
  QString Root, Share;
  std::vector<std::pair<QString, QByteArray>> Files;
};

int Port(const char* name) { return MailStack::Get().Value(name).toInt(); }

// The mails a client sent in one recorded SMTP session, in their order: the
// text after each DATA up to its end mark (dots unstuffed), or the chunks of
// BDAT commands up to the one marked LAST.
QList<QByteArray> SentMails(const QByteArray& session) {
  QList<QByteArray> mails;
  QByteArray chunked;
  qsizetype pos = 0;
  while (pos < session.size()) {
    const qsizetype eol = session.indexOf("\r\n", pos);
    if (eol < 0) break;
    const QByteArray command = session.mid(pos, eol - pos).toUpper();
    pos = eol + 2;
    if (command == "DATA") {
      const qsizetype end = session.indexOf("\r\n.\r\n", pos - 2);
      if (end < 0) break;
      QByteArray text = session.mid(pos, end + 2 - pos).replace("\r\n..", "\r\n.");
      if (text.startsWith("..")) text.remove(0, 1);
      mails << text;
      pos = end + 5;
    } else if (command.startsWith("BDAT ")) {
      const QList<QByteArray> words = command.split(' ');
      const qsizetype size = words.value(1).toLongLong();
      chunked += session.mid(pos, size);
      pos += size;
      if (words.value(2) == "LAST") mails << std::exchange(chunked, {});
    }
  }
  return mails;
}

// What bob sent through the recording proxy (the files of its folder, one
// per connection, in their order), each mail taken to the server ephemeral
// of its sealed volume: the 32 bytes after the volume's magic, or the whole
// start of the attachment when it is no sealed volume.
QList<QByteArray> VolumeEphemerals(const QString& recorded, const QString& work) {
  QStringList sessions = QDir(recorded).entryList(QDir::Files);
  std::sort(sessions.begin(), sessions.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
  QList<QByteArray> ephemerals;
  for (const QString& session : sessions) {
    for (const QByteArray& raw : SentMails(ReadFile(recorded + "/" + session))) {
      const QString file = work + QStringLiteral("/sent-%1.eml").arg(ephemerals.size());
      EXPECT_TRUE(WriteFile(file, raw));
      const mail::ReceivedMessage mail(file);
      EXPECT_EQ(mail.AttachmentCount(), 1) << mail.Subject().toStdString();
      EXPECT_EQ(mail.SaveAttachment(0, file + ".volume"), MailCode::Ok);
      const QByteArray volume = ReadFile(file + ".volume").left(36);
      ephemerals << (volume.startsWith("KSV1") ? volume.mid(4) : volume);
    }
  }
  return ephemerals;
}

// The option asks for 10 MB volumes; the server announces 2,000,000 bytes.
TEST_F(SizeLimitExchange, VolumesFitTheAnnouncedLimit) {
  Share_("a.bin", RandomBytes(3000000, 11));
  Share_("c.txt", "plain text\r\n");
  // 3 MB do not fit one mail of 2,000,000 bytes: three volumes of about 1.45 MB.
  DownloadInThreeVolumes(Port("MAILSTACK_SMTPS_SMALL_PORT"), 10000000);
}

// The server hides its limit of 1,500,000 bytes: the 2 MB volume mail is
// refused, and the reply goes out again in volumes of 1 MB. The smaller
// volumes are other bytes at the places of the refused ones, so they are
// sealed under a new answer key, with a new ephemeral of bob's: what bob
// sent is recorded on its way to the server, which keeps nothing of the
// refused mail.
TEST_F(SizeLimitExchange, RefusedReplyIsMadeAgainWithHalfTheVolumeSize) {
  Share_("a.bin", RandomBytes(2500000, 12));
  const QString recorded = Root + "/recorded";
  ASSERT_TRUE(QDir().mkpath(recorded));
  HostileServer proxy(HostileServer::Record(Port("MAILSTACK_SMTPS_HIDDEN_PORT"), recorded));
  ASSERT_GT(proxy.Port(), 0);
  const PeerDir bob = DownloadInThreeVolumes(proxy.Port(), 2000000);
  EXPECT_TRUE(EntriesUnder(bob.Out()).size() <= 1) << EntriesUnder(bob.Out()).join(", ").toStdString();
  proxy.Stop();
  // The refused volume 1 of two, then the three volumes alice took.
  const QList<QByteArray> ephemerals = VolumeEphemerals(recorded, Root);
  ASSERT_EQ(ephemerals.size(), 4);
  for (const QByteArray& ephemeral : ephemerals) EXPECT_EQ(ephemeral.size(), 32) << ephemeral.toHex().toStdString();
  EXPECT_NE(ephemerals[0].toHex(), ephemerals[1].toHex());
  EXPECT_EQ(ephemerals[1].toHex(), ephemerals[2].toHex());
  EXPECT_EQ(ephemerals[1].toHex(), ephemerals[3].toHex());
}

// Half of 3 MB is still too large for the hidden limit: the job ends, and
// the requester hears why instead of waiting for volumes.
TEST_F(SizeLimitExchange, TooLargeEvenHalvedEndsTheJobWithTheReason) {
  Share_("a.bin", RandomBytes(3500000, 13));
  const PeerDir bob = MakeBob(Port("MAILSTACK_SMTPS_HIDDEN_PORT"), 3000000);
  const PeerDir alice = PeerDir::Make(Root, "alice", true);
  RunningPeer server(bob);
  ASSERT_TRUE(server.Online());
  const CtlResult r = Download(alice, Root + "/downloads");
  EXPECT_EQ(r.Code, 1) << r.Err.toStdString();
  EXPECT_TRUE(r.Err.contains("refused the reply's volume mails as too large (a mail of about 2,0"))
      << r.Err.toStdString();
  const QStringList steps = RowSteps(r.Err);
  ASSERT_FALSE(steps.isEmpty());
  EXPECT_EQ(steps.last(), "0.00\tError");
  EXPECT_EQ(server.Stop(), 0);
  const QStringList serving = server.Serving();
  ASSERT_FALSE(serving.isEmpty());
  EXPECT_EQ(serving.last().section('\t', 1, 1), "Error");
  EXPECT_TRUE(serving.last().contains("too large")) << serving.last().toStdString();
}

}  // namespace
