// Two Kestro processes with separate configurations exchange requests over
// the test mail stack: bob serves ("kestroctl run"), alice and carol request
// ("kestroctl request"); plain requests come from swaks. Over IMAP4 as a
// rule, where push starts each pass at once; the exchange itself and the
// exit codes also over POP3.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

#include "MailStack.h"
#include "Peers.h"
#include "TestSystem.h"
#include "core/TextUtils.h"
#include "message/Stamp.h"

namespace {

class MailExchange : public ::testing::Test {
protected:
  void SetUp() override {
    REQUIRE_MAILSTACK();
    for (const char* user : {"alice", "bob", "carol"}) MailStack::Get().Clear(user);
    Root = Dir.path();
    Share = Root + "/share";
    Files = {{"a.bin", RandomBytes(1200000, 1)}, {"b.bin", RandomBytes(1000000, 2)}, {"c.txt", "plain text\r\n"}};
    for (const auto& [name, bytes] : Files) WriteFile(Share + "/" + name, bytes);
  }
  // bob serves Share to alice; with a volume size that splits the three
  // files into three volumes, or with the archive options of a fresh
  // configuration. Over IMAP4 push starts his pass when a request lands,
  // over POP3 the next poll.
  PeerDir MakeBob(bool threeVolumes = true, bool imap = true) {
    PeerDir bob = PeerDir::Make(Root, "bob", imap);
    CtlOk(bob, {"friend", "add", bob.Conf(), MailStack::Address("alice"), Share});
    if (threeVolumes) CtlOk(bob, {"option", "set", bob.Conf(), "OPTIONS_ATTACH_VOLUME", "1000000"});
    return bob;
  }
  QStringList Names() const {
    QStringList names;
    for (const auto& f : Files) names << f.first;
    return names;
  }
  void ExpectDownloaded(const QString& folder) {
    for (const auto& [name, bytes] : Files) EXPECT_EQ(ReadFile(folder + "/" + name), bytes) << name;
  }

  QTemporaryDir Dir;
  QString Root, Share;
  std::vector<std::pair<QString, QByteArray>> Files;
};

// The volumes of the three files at bob's volume size: two full ones and a
// small last one, whatever its exact size.
constexpr qint64 kVolumeBytes = 1000000;

// The percentage bytes make of total, as the trace prints it.
double Percent(qint64 bytes, qint64 total) { return 100.0 * double(bytes) / double(total); }

// alice's row, by her "request --trace" lines (row, progress, state, text,
// volumes, bytes): sent with nothing in, then each volume, in any order,
// counts its bytes, not its share of the volumes; unpacking with all in, done.
// total: the bytes the volume mails announced.
void ExpectProgressInBytes(const QString& err, qint64& total) {
  QList<QStringList> steps;
  for (const QString& line : err.split('\n'))
    if (line.startsWith("row\t")) steps << line.split('\t').mid(1);
  ASSERT_EQ(steps.size(), 6) << err.toStdString();
  total = steps[2].value(4).toLongLong();
  ASSERT_GT(total, 2 * kVolumeBytes) << err.toStdString();
  EXPECT_EQ(steps[0].mid(0, 3),
            QStringList({"0.00", "Active", "Sending the request to " + MailStack::Address("bob") + "."}));
  EXPECT_EQ(steps[1].mid(0, 3),
            QStringList({"0.00", "Active", "Sent; waiting for the answer from " + MailStack::Address("bob") + "."}));
  const qint64 last = total - 2 * kVolumeBytes;
  qint64 received = 0;
  for (int k : {1, 2}) {
    const QStringList& step = steps[k + 1];
    EXPECT_EQ(step.value(1), "Active");
    EXPECT_EQ(step.mid(3), QStringList({"3", QString::number(total)}));
    // The k-th volume in was a full one or the small last one.
    const double progress = step.value(0).toDouble();
    const qint64 full = received + kVolumeBytes, small = received + last;
    received = std::abs(progress - Percent(full, total)) < std::abs(progress - Percent(small, total)) ? full : small;
    EXPECT_NEAR(progress, Percent(received, total), 0.006) << step.join(' ').toStdString();
    EXPECT_EQ(step.value(2), QString("Volume %1 of 3 received, %2").arg(k).arg(SizeOfTotalText(received, total)));
  }
  EXPECT_EQ(steps[4].mid(0, 3), QStringList({"100.00", "Active", "All 3 volumes received; unpacking."}));
  EXPECT_EQ(steps[5].mid(0, 2), QStringList({"100.00", "Done"}));
}

// bob's serving record of the download, by his "run" lines (number, state,
// progress, text): building, then each volume sent by its bytes, done at 100.
void ExpectSentInBytes(const QStringList& serving, qint64 total) {
  ASSERT_FALSE(serving.isEmpty());
  const QString job = serving.last().section('\t', 0, 0);
  QList<QStringList> steps;
  for (const QString& line : serving)
    if (line.section('\t', 0, 0) == job) steps << line.split('\t').mid(1);
  ASSERT_EQ(steps.size(), 6) << serving.join('\n').toStdString();
  EXPECT_EQ(steps[0], QStringList({"Active", "0.00", ""}));
  EXPECT_EQ(steps[1], QStringList({"Active", "0.00", "Building the volumes."}));
  for (int k : {1, 2}) {
    EXPECT_EQ(steps[k + 1].value(0), "Active");
    EXPECT_NEAR(steps[k + 1].value(1).toDouble(), Percent(k * kVolumeBytes, total), 0.006);
    EXPECT_EQ(steps[k + 1].value(2),
              QString("Volume %1 of 3 sent, %2").arg(k).arg(SizeOfTotalText(k * kVolumeBytes, total)));
  }
  EXPECT_EQ(steps[4], QStringList({"Active", "100.00", "Volume 3 of 3 sent, " + SizeOfTotalText(total, total)}));
  EXPECT_EQ(steps[5].mid(0, 2), QStringList({"Done", "100.00"}));
  EXPECT_EQ(steps[5].value(2), "3 volumes sent, " + SizeText(total) + ".");
}

class MailExchangeBoth : public MailExchange, public ::testing::WithParamInterface<bool> {};

TEST_P(MailExchangeBoth, ListThenDownloadThreeVolumes) {
  const bool imap = GetParam();
  const PeerDir bob = MakeBob(true, imap);
  const PeerDir alice = PeerDir::Make(Root, "alice", imap);
  RunningPeer server(bob);
  ASSERT_TRUE(server.Online());

  const CtlResult list = Ctl(alice, {"request", alice.Conf(), MailStack::Address("bob"), "list"});
  ASSERT_EQ(list.Code, 0) << list.Err;
  QStringList rows = list.Out.split('\n', Qt::SkipEmptyParts);
  rows.sort();
  EXPECT_EQ(rows, QStringList({"a.bin\t" + FormatSizeKB(1200000), "b.bin\t" + FormatSizeKB(1000000), "c.txt\t0KB"}));

  const QString into = Root + "/downloads";
  const CtlResult download =
      Ctl(alice, QStringList({"request", alice.Conf(), MailStack::Address("bob"), "download"}) + Names() +
                     QStringList({"--into", into, "--trace"}));
  ASSERT_EQ(download.Code, 0) << download.Err;
  ExpectDownloaded(into);
  qint64 total = 0;
  ExpectProgressInBytes(download.Err, total);
  // Nothing is left in the collection folder or the volume folder: at most
  // each configuration's own part of them, empty.
  EXPECT_LE(EntriesUnder(alice.In()).size(), 1) << EntriesUnder(alice.In()).join(", ").toStdString();
  EXPECT_LE(EntriesUnder(bob.Out()).size(), 1) << EntriesUnder(bob.Out()).join(", ").toStdString();

  EXPECT_EQ(server.Stop(), 0);
  ExpectSentInBytes(server.Serving(), total);
}

INSTANTIATE_TEST_SUITE_P(Pop3AndImap4, MailExchangeBoth, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Imap4" : "Pop3"; });

// swaks sends a plain request from alice's account.
int Swaks(const QString& subject, const QString& body) {
  const MailStack& s = MailStack::Get();
  return QProcess::execute("swaks", {"--silent", "2", "--to", MailStack::Address("bob"), "--from",
                                     MailStack::Address("alice"),
                                     "--server", "127.0.0.1", "--port", QString::number(s.SmtpPort()),
                                     "--tls-on-connect", "--auth", "PLAIN", "--auth-user", MailStack::Address("alice"),
                                     "--auth-password", s.Password("alice"), "--header", "Subject: " + subject,
                                     "--body", body});
}

TEST_F(MailExchange, PlainRequestsGetPlainAnswersThatSevenZipUnpacks) {
  const PeerDir bob = MakeBob();
  RunningPeer server(bob);
  ASSERT_TRUE(server.Online());

  ASSERT_EQ(Swaks("?_list", "list"), 0);
  ASSERT_TRUE(server.WaitServing("Done"));
  ASSERT_TRUE(MailStack::Get().WaitForMails("alice", 1));
  const QStringList listReply = SaveAttachments("alice", QString());
  ASSERT_EQ(listReply.size(), 1);
  EXPECT_TRUE(listReply[0].startsWith("!_")) << listReply[0];
  EXPECT_TRUE(listReply[0].section('\t', 0, 0).endsWith("_list_Done")) << listReply[0];
  const QByteArray raw = MailStack::Get().Mails("alice").first();
  EXPECT_TRUE(raw.contains("a.bin\t" + FormatSizeKB(1200000).toUtf8())) << raw;
  MailStack::Get().Clear("alice");

  ASSERT_EQ(Swaks("?_download", "a.bin\nb.bin\nc.txt"), 0);
  ASSERT_TRUE(server.WaitServing("Done", 2));
  ASSERT_TRUE(MailStack::Get().WaitForMails("alice", 3));
  const QString volumes = Root + "/volumes";
  QStringList mails = SaveAttachments("alice", volumes);
  ASSERT_EQ(mails.size(), 3);
  QStringList names;
  for (const QString& m : mails) names << m.section('\t', 1, 1);
  names.sort();
  EXPECT_EQ(names, QStringList({"disk.z01", "disk.z02", "disk.zip_"}));
  // Every volume mail carries the instructions.
  for (const QByteArray& rawMail : MailStack::Get().Mails("alice"))
    EXPECT_TRUE(rawMail.contains("rename \"disk.zip_\" volume to \"disk.zip\"")) << rawMail.left(2000);
  // As the instructions say: rename, then any zip tool.
  ASSERT_TRUE(QFile::rename(volumes + "/disk.zip_", volumes + "/disk.zip"));
  const QString out = Root + "/unpacked";
  QProcess sevenZip;
  sevenZip.start("7zz", {"x", "-y", "-o" + out, volumes + "/disk.zip"});
  ASSERT_TRUE(sevenZip.waitForFinished(60000));
  ASSERT_EQ(sevenZip.exitCode(), 0) << sevenZip.readAllStandardOutput();
  ExpectDownloaded(out);
}

// What a requester is told, without "Error: ".
QString Refusal(const CtlResult& r) {
  if (r.Code == 0) return "(exit 0)";
  EXPECT_EQ(r.Code, 3) << "a refusal by the friend exits 3";
  return r.Err.trimmed();
}

TEST_F(MailExchange, RefusalsReachTheRequester) {
  PeerDir bob = MakeBob();
  const PeerDir alice = PeerDir::Make(Root, "alice", true);
  const PeerDir carol = PeerDir::Make(Root, "carol", true);
  {
    RunningPeer server(bob);
    ASSERT_TRUE(server.Online());
    // carol is no friend of bob, and bob has no anonymous share.
    EXPECT_EQ(Refusal(Ctl(carol, {"request", carol.Conf(), MailStack::Address("bob"), "list"})),
              "kestroctl: " + MailStack::Address("bob") + " has not shared a folder with you.");
    EXPECT_EQ(Refusal(Ctl(alice, {"request", alice.Conf(), MailStack::Address("bob"), "download", "nosuch.txt"})),
              "kestroctl: " + MailStack::Address("bob") + " has none of the files you asked for.");
    // A request under a key that does not fit the friend's address.
    const QString stamp = NewStamp();
    QProcess enc;
    enc.start(KESTROCTL, {"encrypt-text", "mallory@example.testt7hm3kqp", "6B0ED439F2875AC1", "list"});
    enc.waitForFinished();
    const QString wrong = QString::fromUtf8(enc.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(wrong.isEmpty());
    ASSERT_EQ(Swaks("$_" + stamp + "_" + wrong, "x"), 0);
    ASSERT_TRUE(WaitUntil([&] {
      for (const QString& s : Subjects("alice"))
        if (s.startsWith("!_" + stamp + "_")) return true;
      return false;
    }));
    bool refused = false;
    for (const QString& s : Subjects("alice"))
      if (s.startsWith("!_" + stamp + "_")) refused = s.endsWith("_Error: Authentication failed.");
    EXPECT_TRUE(refused) << Subjects("alice");
    EXPECT_EQ(server.Stop(), 0);
  }
  // A friend whose folder went away.
  const QString gone = Root + "/gone";
  QDir().mkpath(gone);
  CtlOk(bob, {"friend", "add", bob.Conf(), MailStack::Address("carol"), gone});
  QDir(gone).removeRecursively();
  RunningPeer server(bob);
  ASSERT_TRUE(server.Online());
  EXPECT_EQ(Refusal(Ctl(carol, {"request", carol.Conf(), MailStack::Address("bob"), "list"})),
            "kestroctl: " + MailStack::Address("bob") +
                " cannot share that folder: it does not exist or cannot be read.");
  EXPECT_EQ(server.Stop(), 0);
}

// What a script can tell apart by the exit code of a request besides a refusal.
TEST_F(MailExchange, RequestExitCodesTellFailuresApart) {
  const PeerDir bob = MakeBob(false);
  const PeerDir alice = PeerDir::Make(Root, "alice", false);
  // Done.
  RunningPeer server(bob);
  ASSERT_TRUE(server.Online());
  EXPECT_EQ(Ctl(alice, {"request", alice.Conf(), MailStack::Address("bob"), "list"}).Code, 0);
  // A download folder without the space for the files (a small tmpfs; root only).
  if (const SmallDisk small(Root + "/small", "64k"); small.Mounted()) {
    const CtlResult full =
        Ctl(alice, {"request", alice.Conf(), MailStack::Address("bob"), "download", "a.bin", "--into", small.Path()});
    EXPECT_EQ(full.Code, 5) << full.Err.toStdString();
    EXPECT_TRUE(full.Err.contains("free disk space in \"" + small.Path())) << full.Err.toStdString();
  }
  EXPECT_EQ(server.Stop(), 0);
  // A friend's address in a domain that does not exist: the mail comes back.
  const QString mistyped = MailStack::Address("bob").replace("@example.test", "@exmaple.test");
  const CtlResult returned = Ctl(alice, {"request", alice.Conf(), mistyped, "list"});
  EXPECT_EQ(returned.Code, 7) << returned.Err.toStdString();
  EXPECT_TRUE(returned.Err.contains("The mail to " + mistyped + " could not be delivered: 550 5.1.2"))
      << returned.Err.toStdString();
  // A server that refuses the account.
  CtlOk(alice, {"option", "set", alice.Conf(), "OPTIONS_POP3_PASSWORD", "-"}, "Wrong-Secret-1\n");
  const CtlResult refused = Ctl(alice, {"request", alice.Conf(), MailStack::Address("bob"), "list"});
  EXPECT_EQ(refused.Code, 6) << refused.Err.toStdString();
  EXPECT_TRUE(refused.Err.contains("The server refused the account name or password.")) << refused.Err.toStdString();
}

TEST_F(MailExchange, NamesThatLeaveTheShareGetNothing) {
  const QString secret = Root + "/secret.txt";
  WriteFile(secret, "outside the share\n");
  WriteFile(Root + "/x", "outside too\n");
  ASSERT_TRUE(QFile::link(secret, Share + "/link"));
  Files.resize(1);  // a.bin only
  const PeerDir bob = MakeBob(false);
  const PeerDir alice = PeerDir::Make(Root, "alice", true);
  RunningPeer server(bob);
  ASSERT_TRUE(server.Online());
  const QStringList hostile = {"..\\..\\etc\\passwd", "../../x", "../secret.txt", "link", "/etc/passwd"};
  const QString into = Root + "/downloads";
  const CtlResult mixed =
      Ctl(alice, QStringList({"request", alice.Conf(), MailStack::Address("bob"), "download", "a.bin"}) + hostile +
                     QStringList({"--into", into}));
  ASSERT_EQ(mixed.Code, 0) << mixed.Err;
  ExpectDownloaded(into);
  EXPECT_EQ(QDir(into).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList({"a.bin"}));
  EXPECT_EQ(Refusal(
                Ctl(alice, QStringList({"request", alice.Conf(), MailStack::Address("bob"), "download"}) + hostile)),
            "kestroctl: " + MailStack::Address("bob") + " has none of the files you asked for.");
  EXPECT_EQ(server.Stop(), 0);
}

// A plain request as a stranger's mail program may write it: the body in
// base64, so that any byte travels, a NUL among them.
QByteArray PlainRequestMail(const QString& subject, const QByteArray& body, int n) {
  return "From: " + MailStack::Address("alice").toUtf8() + "\r\nTo: " + MailStack::Address("bob").toUtf8() +
         "\r\nSubject: " + subject.toUtf8() +
         "\r\nMessage-ID: <escape" + QByteArray::number(n) +
         "@example.test>\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         body.toBase64() + "\r\n";
}

TEST_F(MailExchange, NamesWithControlCharactersOrLinksGetNothingOfTheOutside) {
  const QByteArray secret = "TOP SECRET, outside the share";
  WriteFile(Root + "/outside/secret.txt", secret);
  WriteFile(Share + "/photos/2024/summer/beach.txt", "sand");
  ASSERT_TRUE(QFile::link("photos/2024/summer", Share + "/latest"));
  ASSERT_TRUE(QFile::link(Root + "/outside", Share + "/out"));
  const PeerDir bob = MakeBob(false);
  RunningPeer server(bob);
  ASSERT_TRUE(server.Online());
  const QByteArray nul("\0", 1);
  const std::vector<std::pair<QString, QByteArray>> requests = {
      {"?_download", "c.txt" + nul + "/../../outside/secret.txt"},
      {"?_download", "c.txt" + nul + "/../../outside"},
      {"?_download", "\\c.txt" + nul + "\\..\\..\\outside\\secret.txt"},
      {"?_download", "latest/../../outside/secret.txt"},
      {"?_download", "out/secret.txt\r\nout"},
      {"?_list", "c.txt" + nul + "/../../outside"},
      {"?_list", "latest/../../outside"},
      {"?_list", "out"},
  };
  int n = 0;
  for (const auto& [subject, body] : requests) MailStack::Get().Drop("bob", PlainRequestMail(subject, body, ++n));
  ASSERT_TRUE(MailStack::Get().WaitForMails("alice", int(requests.size())));
  for (const QByteArray& answer : MailStack::Get().Mails("alice")) {
    EXPECT_FALSE(answer.contains("filename=")) << answer.left(3000).toStdString();  // no volume
    EXPECT_FALSE(answer.contains(secret)) << answer.left(3000).toStdString();
    EXPECT_FALSE(answer.contains(secret.toBase64().left(20))) << answer.left(3000).toStdString();
  }
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
