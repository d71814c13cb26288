// Friends who both run this Kestro talk privately, on the test mail stack:
// bob serves ("kestroctl run"), alice asks ("kestroctl request", or Kestro in
// this process where the test looks at her rows). The mails are caught in
// the mailboxes before a peer takes them, opened by an independent reader of
// the format, and changed on their way to show that nothing changed is taken.
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <set>

#include "MailStack.h"
#include "Peers.h"
#include "TestSystem.h"
#include "core/Jobs.h"
#include "core/TextUtils.h"
#include "archive/VolumeNames.h"
#include "message/MessageCipher.h"
#include "message/PeerMessage.h"
#include "message/PrivateFormat.h"
#include "message/Stamp.h"
#include "platform/Settings.h"
#include "state/AppState.h"
#include "transport/ReceivedMessage.h"

namespace {

// A mail as it was caught in a mailbox, taken apart.
struct CaughtMail {
  QString Subject, Body, From;
  QByteArray SenderKey, ReplyKey;
  QString AttachmentName;
  QByteArray Attachment;
};

CaughtMail TakeApart(const QByteArray& raw, const QString& work) {
  static int n = 0;
  const QString file = work + QStringLiteral("/mail-%1.eml").arg(++n);
  EXPECT_TRUE(WriteFile(file, raw));
  const mail::ReceivedMessage m(file);
  CaughtMail c{m.Subject(), m.BodyText(), m.FromAddr(), peer::KeyFromText(m.HeaderField(peer::kKeyHeader)),
               peer::KeyFromText(m.HeaderField(peer::kReplyKeyHeader)), {}, {}};
  if (m.AttachmentCount() == 1) {
    c.AttachmentName = m.AttachmentFileName(0);
    const QString saved = file + ".attachment";
    EXPECT_EQ(m.SaveAttachment(0, saved), MailCode::Ok);
    c.Attachment = ReadFile(saved);
  }
  return c;
}

// The mails of user's mailbox, taken apart, in the order of their subjects.
QList<CaughtMail> Catch(const QString& user, const QString& work) {
  QList<CaughtMail> mails;
  for (const QByteArray& raw : MailStack::Get().Mails(user)) mails << TakeApart(raw, work);
  std::sort(mails.begin(), mails.end(), [](const CaughtMail& a, const CaughtMail& b) {
    return a.Subject + a.AttachmentName < b.Subject + b.AttachmentName;
  });
  return mails;
}

QByteArray Compose(const CaughtMail& m) {
  if (m.AttachmentName.isEmpty()) {
    static int n = 0;
    return RawMail(m.From, m.Subject, QStringLiteral("<composed-%1-%2@example.test>").arg(++n).arg(getpid()),
                   "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + m.Body.toUtf8() + "\r\n");
  }
  return RawAttachmentMail(m.From, m.Subject, m.Body, m.AttachmentName, m.Attachment);
}

// What a peer's configuration holds, read in this process while the peer is not running.
struct PeerState {
  peer::KeyPair Identity;
  QList<KeptRequest> Requests;
  std::optional<PeerKey> Key;
};
PeerState ReadPeer(const PeerDir& p, const QString& address = {}) {
  qputenv("KESTRO_SETTINGS", p.Settings().toUtf8());
  InstallSettings::Reload();
  AppState state(nullptr, p.Conf(), false);
  state.SetSaveOnDestroy(false);
  PeerState s{state.Identity(), state.Requests(), {}};
  if (const PeerKey* k = state.PeerKeys().Find(address)) s.Key = *k;
  return s;
}

// The independent reader of the format (Python with libsodium's bindings).
QJsonObject Decoder(const QString& command, const QJsonObject& input, int* exitCode = nullptr) {
  QProcess p;
  p.start("/usr/bin/python3", {KESTRO_PRIVATE_DECODER, command});
  p.write(QJsonDocument(input).toJson(QJsonDocument::Compact));
  p.closeWriteChannel();
  EXPECT_TRUE(p.waitForFinished(120000));
  if (exitCode) *exitCode = p.exitCode();
  return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

QString B64(const QByteArray& key) { return QString::fromLatin1(key.toBase64()); }

// Whether haystack holds any 64-byte run of needle: every such run holds a
// whole 32-byte block of needle at a multiple of 32.
bool HoldsRunOf(const QByteArray& haystack, const QByteArray& needle) {
  std::set<QByteArray> blocks;
  for (qsizetype i = 0; i + 32 <= needle.size(); i += 32) blocks.insert(needle.mid(i, 32));
  for (qsizetype i = 0; i + 32 <= haystack.size(); ++i)
    if (blocks.count(haystack.mid(i, 32))) return true;
  return false;
}

class PrivateExchange : public ::testing::Test {
protected:
  void SetUp() override {
    REQUIRE_MAILSTACK();
    for (const char* user : {"alice", "bob", "carol", "tapalice", "tapbob", "tapcopy"}) MailStack::Get().Clear(user);
    Root = Dir.path();
    Share = Root + "/share";
    Into = Root + "/downloads";
    Work = Root + "/work";
    QDir().mkpath(Work);
    Files = {{"a.bin", RandomBytes(1200000, 11)}, {"sub/b.bin", RandomBytes(900000, 12)}, {"c.txt", "plain text\r\n"}};
    for (const auto& [name, bytes] : Files) WriteFile(Share + "/" + name, bytes);
  }
  // bob shares Share with alice, in volumes of a million bytes (the tapped
  // accounts: the stack copies every mail to them into "tapcopy").
  PeerDir MakeBob(const QString& user = "bob", const QString& friendUser = "alice") {
    PeerDir bob = PeerDir::Make(Root, user, true);
    CtlOk(bob, {"friend", "add", bob.Conf(), MailStack::Address(friendUser), Share});
    CtlOk(bob, {"option", "set", bob.Conf(), "OPTIONS_ATTACH_VOLUME", "1000000"});
    return bob;
  }
  QStringList DownloadArgs(const PeerDir& alice, const QString& bobUser = "bob") const {
    return {"request", alice.Conf(), MailStack::Address(bobUser), "download", "a.bin", "sub/b.bin", "c.txt",
            "--into", Into};
  }
  void ExpectDownloaded() {
    for (const auto& [name, bytes] : Files) EXPECT_EQ(ReadFile(Into + "/" + QFileInfo(name).fileName()), bytes) << name;
  }
  // Starts alice's request and ends her Kestro as soon as the request went
  // out: its answer waits in her mailbox, and the request in her configuration.
  void SendAndLeave(const PeerDir& alice, const QStringList& args) {
    QProcess request;
    request.setProcessEnvironment(alice.Env());
    request.start(KESTROCTL, args + QStringList{"--trace"});
    QByteArray trace;
    const bool sent = WaitUntil([&] {
      request.waitForReadyRead(50);
      trace += request.readAllStandardError();
      return trace.contains("Sent; waiting") || request.state() == QProcess::NotRunning;
    });
    ASSERT_TRUE(sent) << trace.constData();
    ASSERT_EQ(request.state(), QProcess::Running) << trace.constData();
    ::kill(pid_t(request.processId()), SIGKILL);
    request.waitForFinished();
  }

  QTemporaryDir Dir;
  QString Root, Share, Into, Work;
  std::vector<std::pair<QString, QByteArray>> Files;
};

// Two current peers: the first answer is already sealed (the request brought
// alice's keys), every later request too; folders below the share, several
// volumes, and a plain request of a person answered as it always was.
TEST_F(PrivateExchange, CurrentPeersListAndDownloadPrivately) {
  const PeerDir bob = MakeBob();
  const PeerDir alice = PeerDir::Make(Root, "alice", true);
  {
    RunningPeer server(bob);
    ASSERT_TRUE(server.Online());
    const CtlResult top = Ctl(alice, {"request", alice.Conf(), MailStack::Address("bob"), "list"});
    ASSERT_EQ(top.Code, 0) << top.Err;
    EXPECT_TRUE(top.Out.contains("a.bin\t")) << top.Out;
    const CtlResult download = Ctl(alice, DownloadArgs(alice));
    ASSERT_EQ(download.Code, 0) << download.Err;
    ExpectDownloaded();
    EXPECT_EQ(server.Stop(), 0);
    const QStringList serving = server.Serving();
    ASSERT_FALSE(serving.isEmpty());
    EXPECT_TRUE(serving.last().contains("volumes sent")) << serving.join('\n').toStdString();
  }
  // Each knows the other's key, and that the other speaks privately.
  const PeerState a = ReadPeer(alice, MailStack::Address("bob"));
  const PeerState b = ReadPeer(bob, MailStack::Address("alice"));
  ASSERT_TRUE(a.Key && b.Key);
  EXPECT_EQ(a.Key->Key, b.Identity.Public);
  EXPECT_EQ(b.Key->Key, a.Identity.Public);
  EXPECT_TRUE(a.Key->Private);
  EXPECT_TRUE(b.Key->Private);
  EXPECT_TRUE(a.Requests.isEmpty());

  // A person's plain request from alice's address is answered in plain text.
  {
    RunningPeer server(bob);
    ASSERT_TRUE(server.Online());
    ASSERT_EQ(QProcess::execute("swaks", {"--silent", "2", "--to", MailStack::Address("bob"), "--from",
                                          MailStack::Address("alice"), "--server", "127.0.0.1", "--port",
                                          QString::number(MailStack::Get().SmtpPort()), "--tls-on-connect", "--auth",
                                          "PLAIN", "--auth-user", MailStack::Address("alice"), "--auth-password",
                                          MailStack::Get().Password("alice"), "--header", "Subject: ?_list",
                                          "--body", "Hello, what is there?"}),
              0);
    ASSERT_TRUE(MailStack::Get().WaitForMails("alice", 1));
    EXPECT_EQ(server.Stop(), 0);
  }
  const QList<CaughtMail> plain = Catch("alice", Work);
  ASSERT_EQ(plain.size(), 1);
  EXPECT_TRUE(plain[0].Subject.startsWith("!_")) << plain[0].Subject.toStdString();
  EXPECT_TRUE(plain[0].Body.contains("a.bin\t")) << plain[0].Body.toStdString();

  // alice's Kestro goes back to the older format: bob, who has heard her
  // privately, takes no step back.
  QByteArray settings = ReadFile(alice.Settings());
  settings.replace("[Options]\n", "[Options]\nOLDER_FORMAT=1\n");
  ASSERT_TRUE(WriteFile(alice.Settings(), settings));
  RunningPeer server(bob);
  ASSERT_TRUE(server.Online());
  const CtlResult older = Ctl(alice, {"request", alice.Conf(), MailStack::Address("bob"), "list"});
  EXPECT_EQ(older.Code, 3) << older.Err;
  EXPECT_TRUE(older.Err.contains("takes only private requests from you")) << older.Err;
  EXPECT_TRUE(older.Out.isEmpty()) << older.Out;
  EXPECT_EQ(server.Stop(), 0);
}

// The mails of a private download, caught in the mailboxes: the reader
// written from the format's description opens the request with bob's key and
// the answer and every volume with alice's; the older format's cipher under
// alice's address reads nothing of them, and no attachment holds any 64-byte
// run of the files.
TEST_F(PrivateExchange, CaughtMailsOpenOnlyWithTheFriendsKeys) {
  const PeerDir bob = MakeBob("tapbob", "tapalice");
  const PeerDir alice = PeerDir::Make(Root, "tapalice", true);
  {
    RunningPeer server(bob);
    ASSERT_TRUE(server.Online());
    ASSERT_EQ(Ctl(alice, {"request", alice.Conf(), MailStack::Address("tapbob"), "list"}).Code, 0);  // keys meet
    // alice leaves once her request went out: her key for the answer stays
    // in her configuration, and the answer in her mailbox.
    SendAndLeave(alice, DownloadArgs(alice, "tapbob"));
    ASSERT_TRUE(server.WaitServing("Done", 2));
    EXPECT_EQ(server.Stop(), 0);
  }
  ASSERT_TRUE(MailStack::Get().WaitForMails("tapalice", 3));
  const PeerState a = ReadPeer(alice), b = ReadPeer(bob);
  ASSERT_EQ(a.Requests.size(), 1);
  const KeptRequest& kept = a.Requests[0];
  const QString jobId = kept.Number;
  // The copies of every mail to either of them: list, its answer, the
  // download and its three volumes.
  ASSERT_TRUE(MailStack::Get().WaitForMails("tapcopy", 6));
  QList<CaughtMail> requests, volumes;
  for (const CaughtMail& m : Catch("tapcopy", Work)) {
    if (m.Subject.startsWith("#_" + jobId)) requests << m;
    if (m.Subject.startsWith("&_" + jobId)) volumes << m;
  }
  ASSERT_EQ(requests.size(), 1);
  ASSERT_EQ(volumes.size(), 3);
  const CaughtMail& request = requests[0];
  EXPECT_EQ(request.Subject, "#_" + jobId + "_private");
  EXPECT_EQ(request.SenderKey, a.Identity.Public);

  QJsonObject job{{"requester_address", MailStack::Address("tapalice")},
                  {"server_address", MailStack::Address("tapbob")},
                  {"stamp", jobId}};
  QJsonObject opening = job;
  opening["server_secret"] = B64(b.Identity.Secret);
  opening["requester_public"] = B64(a.Identity.Public);
  opening["sealed"] = request.Body;
  const QJsonObject opened = Decoder("open-request", opening);
  EXPECT_EQ(opened["command"].toString(), "download");
  EXPECT_EQ(opened["names"].toString(), "a.bin\r\nsub/b.bin\r\nc.txt\r\n");

  // The older format's key of this exchange reads nothing.
  MessageCipher older;
  peer::SetPeerKey(older, MailStack::Address("tapalice"));
  EXPECT_FALSE(older.DecryptText(peer::RemoveLineBreaks(request.Body)).contains("a.bin"));

  QByteArray archive;
  for (int i = 0; i < 3; ++i) {
    const CaughtMail& v = volumes[i];
    EXPECT_TRUE(v.Subject.startsWith("&_" + jobId + ".")) << v.Subject.toStdString();
    EXPECT_TRUE(v.Subject.endsWith(".3_private")) << v.Subject.toStdString();
    EXPECT_EQ(v.AttachmentName, VolumeName(i + 1));
    EXPECT_EQ(v.SenderKey, b.Identity.Public);
    QJsonObject reply = job;
    reply["requester_secret"] = B64(a.Identity.Secret);
    reply["ephemeral_secret"] = kept.Ephemeral;
    reply["server_public"] = B64(b.Identity.Public);
    QJsonObject text = reply;
    text["volume_count"] = 3;
    text["sealed"] = v.Body;
    const QJsonObject answer = Decoder("open-reply", text);
    EXPECT_EQ(answer["status"].toString(), "Done");
    EXPECT_EQ(answer["command"].toString(), "download");
    const QString sealedPath = Work + "/" + v.AttachmentName + ".sealed", plainPath = Work + "/" + v.AttachmentName;
    ASSERT_TRUE(WriteFile(sealedPath, v.Attachment));
    QJsonObject volume = reply;
    volume["index"] = i + 1;
    volume["count"] = 3;
    volume["path"] = sealedPath;
    volume["out"] = plainPath;
    int code = -1;
    Decoder("open-volume", volume, &code);
    EXPECT_EQ(code, 0) << v.AttachmentName.toStdString();
    archive += ReadFile(plainPath);
    for (const auto& [name, bytes] : Files)
      if (bytes.size() >= 64) EXPECT_FALSE(HoldsRunOf(v.Attachment, bytes)) << name << " in " << v.AttachmentName;
  }
  // What the volumes hold, opened, is the archive: its files in the clear
  // (they are stored, being random), in the order they were asked for.
  EXPECT_TRUE(HoldsRunOf(archive, Files[0].second));
  EXPECT_TRUE(HoldsRunOf(archive, Files[1].second));
}

// Copies of a folder tree (cp -a), to put a peer back as it was.
void CopyTree(const QString& from, const QString& to) {
  QDir(to).removeRecursively();
  QDir().mkpath(QFileInfo(to).absolutePath());
  ASSERT_EQ(QProcess::execute("cp", {"-a", from, to}), 0);
}

// The answers of a private download reach alice changed on their way: each
// is refused, the download ends saying so, and nothing is written into the
// download folder. The answers of an earlier download of hers give the
// volumes that are moved across.
TEST_F(PrivateExchange, ChangedAnswersAreRefusedAndNothingIsWritten) {
  const PeerDir bob = MakeBob("tapbob", "tapalice");
  const PeerDir alice = PeerDir::Make(Root, "tapalice", true);
  QList<CaughtMail> earlier, answer, second;
  {
    RunningPeer server(bob);
    ASSERT_TRUE(server.Online());
    ASSERT_EQ(Ctl(alice, {"request", alice.Conf(), MailStack::Address("tapbob"), "list"}).Code, 0);  // keys meet
    SendAndLeave(alice, DownloadArgs(alice, "tapbob"));
    ASSERT_TRUE(MailStack::Get().WaitForMails("tapalice", 3));
    earlier = Catch("tapalice", Work);
    MailStack::Get().Clear("tapalice");
    {
      // The user removed that download from the list.
      qputenv("KESTRO_SETTINGS", alice.Settings().toUtf8());
      InstallSettings::Reload();
      AppState state(nullptr, alice.Conf(), false);
      state.SetRequests({});
    }
    SendAndLeave(alice, DownloadArgs(alice, "tapbob"));
    ASSERT_TRUE(MailStack::Get().WaitForMails("tapalice", 3));
    answer = Catch("tapalice", Work);
    MailStack::Get().Clear("tapalice");
    // The request reaches bob a second time (mailed twice): he answers again.
    ASSERT_TRUE(server.WaitServing("Done", 3));
    QByteArray request;
    for (const QByteArray& raw : MailStack::Get().Mails("tapcopy"))
      if (raw.contains("Subject: #_") && TakeApart(raw, Work).Subject.mid(2, 17) == answer[0].Subject.mid(2, 17))
        request = raw;
    ASSERT_FALSE(request.isEmpty());
    MailStack::Get().Drop("tapbob", request);
    ASSERT_TRUE(MailStack::Get().WaitForMails("tapalice", 3));
    second = Catch("tapalice", Work);
    MailStack::Get().Clear("tapalice");
    EXPECT_EQ(server.Stop(), 0);
  }
  ASSERT_EQ(second.size(), 3);
  ASSERT_EQ(earlier.size(), 3);
  ASSERT_EQ(answer.size(), 3);
  const QString jobId = ReadPeer(alice).Requests.value(0).Number;
  ASSERT_TRUE(answer[0].Subject.startsWith("&_" + jobId + "."));
  const QString earlierId = earlier[0].Subject.mid(2, 17);
  const QString snapshot = Work + "/alice-snapshot";
  CopyTree(alice.Root, snapshot);

  auto withSubject = [](CaughtMail m, const QString& from, const QString& to) {
    m.Subject.replace(from, to);
    return m;
  };
  auto flipped = [](QByteArray bytes, qsizetype at) {
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
  };
  const QString tag = answer[0].Subject.section('_', 1, 1);  // stamp.total.3
  const QString total = tag.section('.', 1, 1);
  CaughtMail badBody = answer[0];
  badBody.Body[100] = badBody.Body[100] == u'A' ? u'B' : u'A';
  CaughtMail badVolume = answer[1];
  badVolume.Attachment = flipped(badVolume.Attachment, badVolume.Attachment.size() / 2);
  CaughtMail otherVolume = answer[1];
  otherVolume.Attachment = earlier[1].Attachment;
  const qint64 twoVolumes = answer[0].Attachment.size() + answer[1].Attachment.size();
  const struct {
    const char* Case;
    QList<CaughtMail> Mails;
    QString Told;  // what the row ends with; empty: done
  } cases[] = {
      {"as sent", answer, {}},
      {"the volumes of two answers to this request (it was mailed twice)",
       {answer[0], answer[1], second[2], answer[2]}, {}},
      {"a changed byte in the subject (the volume count)",
       {withSubject(answer[0], ".3_", ".4_"), answer[1], answer[2]}, "failed its check"},
      {"a changed byte in the body", {badBody, answer[1], answer[2]}, "failed its check"},
      {"a changed byte in a volume", {answer[0], badVolume, answer[2]}, "Volume 2 of 3 failed its check"},
      {"a volume of another download moved into this one",
       {answer[0], answer[1], withSubject(earlier[2], earlierId, jobId)}, "failed its check"},
      {"a volume of another download under this download's mail",
       {answer[0], otherVolume, answer[2]}, "Volume 2 of 3 failed its check"},
      {"the set cut short to two volumes",
       {withSubject(withSubject(answer[0], ".3_", ".2_"), "." + total + ".", "." + QString::number(twoVolumes) + "."),
        withSubject(withSubject(answer[1], ".3_", ".2_"), "." + total + ".", "." + QString::number(twoVolumes) + ".")},
       "failed its check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    CopyTree(snapshot, alice.Root);
    QDir(Into).removeRecursively();
    MailStack::Get().Clear("tapalice");
    for (const CaughtMail& m : c.Mails) MailStack::Get().Drop("tapalice", Compose(m));
    LocalPeer peer(alice);
    peer.StartPassesOnArrival();
    ASSERT_TRUE(WaitUntil([&] {
      const JobRow* row = peer.Row(jobId);
      return row && row->State != jsActive;
    }, 120000));
    const JobRow* row = peer.Row(jobId);
    if (c.Told.isEmpty()) {
      EXPECT_EQ(row->State, jsDone) << row->Info.toStdString();
      ExpectDownloaded();
    } else {
      EXPECT_EQ(row->State, jsError);
      EXPECT_TRUE(row->Info.contains(c.Told)) << row->Info.toStdString();
      EXPECT_TRUE(EntriesUnder(Into).isEmpty()) << EntriesUnder(Into).join(", ").toStdString();
    }
  }
}

// A private request caught on its way and sent again under a later stamp
// is refused: bob serves nothing, and says why in his record.
TEST_F(PrivateExchange, ARequestReplayedUnderAnotherStampIsRefused) {
  const PeerDir bob = MakeBob("tapbob", "tapalice");
  const PeerDir alice = PeerDir::Make(Root, "tapalice", true);
  RunningPeer server(bob);
  ASSERT_TRUE(server.Online());
  ASSERT_EQ(Ctl(alice, {"request", alice.Conf(), MailStack::Address("tapbob"), "list"}).Code, 0);  // keys meet
  ASSERT_EQ(Ctl(alice, DownloadArgs(alice, "tapbob")).Code, 0);
  ASSERT_TRUE(server.WaitServing("Done", 2));
  QList<CaughtMail> requests;
  for (const CaughtMail& m : Catch("tapcopy", Work))
    if (m.Subject.startsWith("#_")) requests << m;
  ASSERT_EQ(requests.size(), 1);
  CaughtMail replay = requests[0];
  const QString stamp = NewStamp();
  replay.Subject = "#_" + stamp + "_private";
  MailStack::Get().Clear("tapalice");
  MailStack::Get().Drop("tapbob", Compose(replay));
  ASSERT_TRUE(server.WaitServing("Error"));
  const QStringList serving = server.Serving();
  EXPECT_TRUE(serving.last().startsWith(stamp)) << serving.join('\n').toStdString();
  EXPECT_TRUE(serving.last().contains("Authentication failed.")) << serving.join('\n').toStdString();
  // alice's mailbox gets the refusal alone, in the private subject.
  ASSERT_TRUE(MailStack::Get().WaitForMails("tapalice", 1));
  const QList<CaughtMail> told = Catch("tapalice", Work);
  ASSERT_EQ(told.size(), 1);
  EXPECT_EQ(told[0].Subject, "&_" + stamp + "_Error: Authentication failed.");
  EXPECT_TRUE(told[0].AttachmentName.isEmpty());
  EXPECT_EQ(server.Stop(), 0);
}

// alice starts afresh with a new key pair: bob holds the new key, refuses
// her requests under it and says so to both, until he accepts it; from then
// on the old key is refused.
TEST_F(PrivateExchange, AChangedKeyIsHeldUntilTheUserAccepts) {
  const PeerDir bob = MakeBob();
  const PeerDir alice = PeerDir::Make(Root, "alice", true);
  const PeerDir again = PeerDir::Make(Root + "/again", "alice", true);
  const QStringList list = {"request", "", MailStack::Address("bob"), "list"};
  auto listAs = [&](const PeerDir& who) {
    QStringList args = list;
    args[1] = who.Conf();
    return Ctl(who, args);
  };
  {
    RunningPeer server(bob);
    ASSERT_TRUE(server.Online());
    ASSERT_EQ(listAs(alice).Code, 0);  // keys meet
    for (int i = 0; i < 2; ++i) {
      const CtlResult refused = listAs(again);
      EXPECT_EQ(refused.Code, 3) << refused.Err;
      EXPECT_TRUE(refused.Err.contains("does not take requests under your key")) << refused.Err;
      EXPECT_TRUE(refused.Out.isEmpty()) << refused.Out;
    }
    EXPECT_EQ(server.Stop(), 0);
    const QStringList serving = server.Serving();
    EXPECT_TRUE(serving.last().contains("The key of " + MailStack::Address("alice") + " has changed"))
        << serving.join('\n').toStdString();
  }
  const PeerState before = ReadPeer(bob, MailStack::Address("alice"));
  ASSERT_TRUE(before.Key);
  EXPECT_EQ(before.Key->Key, ReadPeer(alice).Identity.Public);
  EXPECT_EQ(before.Key->NewKey, ReadPeer(again).Identity.Public);

  CtlOk(bob, {"friend", "accept", bob.Conf(), MailStack::Address("alice")});
  RunningPeer server(bob);
  ASSERT_TRUE(server.Online());
  const CtlResult listed = listAs(again);
  EXPECT_EQ(listed.Code, 0) << listed.Err;
  EXPECT_TRUE(listed.Out.contains("a.bin\t")) << listed.Out;
  EXPECT_EQ(listAs(alice).Code, 3);  // the old key is the changed one now
  EXPECT_EQ(server.Stop(), 0);
}

// bob starts afresh with a new key pair: alice's private request cannot be
// opened by him, his answer comes under the new key and is not taken, and
// her next request is not sent until she decides.
TEST_F(PrivateExchange, ARequesterSendsNothingToAFriendWhoseKeyChanged) {
  const PeerDir bob = MakeBob();
  const PeerDir alice = PeerDir::Make(Root, "alice", true);
  const QStringList list = {"request", alice.Conf(), MailStack::Address("bob"), "list"};
  {
    RunningPeer server(bob);
    ASSERT_TRUE(server.Online());
    ASSERT_EQ(Ctl(alice, list).Code, 0);  // keys meet
    EXPECT_EQ(server.Stop(), 0);
  }
  // The same account, a new configuration.
  const PeerDir again = PeerDir::Make(Root + "/again", "bob", true);
  CtlOk(again, {"friend", "add", again.Conf(), MailStack::Address("alice"), Share});
  {
    RunningPeer server(again);
    ASSERT_TRUE(server.Online());
    const CtlResult refused = Ctl(alice, list);
    EXPECT_NE(refused.Code, 0);
    EXPECT_TRUE(refused.Err.contains("came under a key other than the one learned")) << refused.Err;
    const CtlResult held = Ctl(alice, list);
    EXPECT_NE(held.Code, 0);
    EXPECT_TRUE(held.Err.contains("Nothing was sent: the key of " + MailStack::Address("bob") + " has changed"))
        << held.Err;
    EXPECT_EQ(server.Stop(), 0);
    QSet<QString> served;  // the first request only reached him
    for (const QString& line : server.Serving()) served << line.section('\t', 0, 0);
    EXPECT_EQ(served.size(), 1) << server.Serving().join('\n').toStdString();
  }
  CtlOk(alice, {"friend", "accept", alice.Conf(), MailStack::Address("bob")});
  RunningPeer server(again);
  ASSERT_TRUE(server.Online());
  const CtlResult listed = Ctl(alice, list);
  EXPECT_EQ(listed.Code, 0) << listed.Err;
  EXPECT_TRUE(listed.Out.contains("a.bin\t")) << listed.Out;
  EXPECT_EQ(server.Stop(), 0);
}

// A peer of the older format (OLDER_FORMAT=1: no key on its mails) and
// current peers answer each other in both directions; the older peer is sent
// only what it reads, and nothing of its is taken as a key.
TEST_F(PrivateExchange, OlderAndCurrentPeersAnswerEachOther) {
  const PeerDir bob = MakeBob("tapbob", "tapcarol");
  const PeerDir carol = PeerDir::Make(Root, "tapcarol", true);
  QByteArray settings = ReadFile(carol.Settings());
  settings.replace("[Options]\n", "[Options]\nOLDER_FORMAT=1\n");
  ASSERT_TRUE(WriteFile(carol.Settings(), settings));
  CtlOk(carol, {"friend", "add", carol.Conf(), MailStack::Address("tapalice"), Share});
  CtlOk(carol, {"option", "set", carol.Conf(), "OPTIONS_ATTACH_VOLUME", "1000000"});
  const PeerDir alice = PeerDir::Make(Root, "tapalice", true);
  {
    RunningPeer server(bob);
    ASSERT_TRUE(server.Online());
    ASSERT_EQ(Ctl(carol, {"request", carol.Conf(), MailStack::Address("tapbob"), "list"}).Code, 0);
    const CtlResult download = Ctl(carol, DownloadArgs(carol, "tapbob"));
    ASSERT_EQ(download.Code, 0) << download.Err;
    ExpectDownloaded();
    EXPECT_EQ(server.Stop(), 0);
  }
  QDir(Into).removeRecursively();
  {
    RunningPeer server(carol);
    ASSERT_TRUE(server.Online());
    ASSERT_EQ(Ctl(alice, {"request", alice.Conf(), MailStack::Address("tapcarol"), "list"}).Code, 0);
    const CtlResult download = Ctl(alice, DownloadArgs(alice, "tapcarol"));
    ASSERT_EQ(download.Code, 0) << download.Err;
    ExpectDownloaded();
    EXPECT_EQ(server.Stop(), 0);
  }
  // Every mail to carol was of the older format, and hers carried no key.
  for (const CaughtMail& m : Catch("tapcopy", Work)) {
    if (m.From == MailStack::Address("tapcarol")) EXPECT_TRUE(m.SenderKey.isEmpty()) << m.Subject.toStdString();
    if (m.Subject.startsWith("#_") || m.Subject.startsWith("&_"))
      ADD_FAILURE() << "a private mail: " << m.Subject.toStdString();
  }
  EXPECT_FALSE(ReadPeer(bob, MailStack::Address("tapcarol")).Key);
  EXPECT_FALSE(ReadPeer(alice, MailStack::Address("tapcarol")).Key);
  EXPECT_TRUE(ReadPeer(carol).Requests.isEmpty());
}

}  // namespace
