// A restart keeps the user's running requests: they come back as rows, their
// collected volumes survive the start-up clean-up, and their replies are
// taken after the restart as before it. Without the mail stack, the start of
// an engine on kept requests; on the mail stack, a requester killed in the
// middle of a download and started again.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>

#include "MailStack.h"
#include "Peers.h"
#include "core/Jobs.h"
#include "core/TextUtils.h"
#include "engine/Engine.h"
#include "exchange/PeerExchange.h"
#include "state/AppState.h"
#include "archive/Archiver.h"
#include "message/MessageCipher.h"
#include "message/PeerMessage.h"
#include "platform/Closing.h"
#include "platform/Settings.h"

namespace {

using namespace std::chrono_literals;

QString AgoUtc(qint64 seconds) {
  return QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODateWithMs);
}

const JobRow* RowOf(Engine& engine, const QString& jobId) {
  for (int i = 0; i < engine.Rows().Count(); ++i)
    if (engine.Rows().Row(i).Number == jobId) return &engine.Rows().Row(i);
  return nullptr;
}

// Kept requests as the configuration holds them after an end without exit:
// one heard from a minute ago, one silent for longer than the time-out (an
// hour); beside their folders, a stray folder and file of the last run.
TEST(Restart, KeptRequestsComeBackAndOneWhoseTimeRanOutEndsAtStart) {
  const std::unique_ptr<QCoreApplication> app = EnsureCoreApplication();
  QTemporaryDir dir;
  const QString root = dir.path(), conf = root + "/conf";
  ASSERT_TRUE(UseOwnInstallation(root, "0"));
  const QString fresh = "20261211010000000", stale = "20261211000000000";
  QString in;
  {
    AppState main(nullptr, conf, false);
    in = main.TempInput();
    main.SetRequests({{fresh, "bob@example.test", "alice@example.test", "download", "a.bin\r\n", 50, 4, 3500000,
                       "01:00:00", AgoUtc(60), in + "/" + fresh},
                      {stale, "bob@example.test", "alice@example.test", "download", "b.bin\r\n", 75, 2, 1500000,
                       "00:00:00", AgoUtc(3700), in + "/" + stale}});
  }
  for (const QString& file : {fresh + "/disk.001", fresh + "/disk.002", stale + "/disk.001",
                              QString("20261210000000000/disk.001"), QString("stray.txt")})
    ASSERT_TRUE(WriteFile(in + "/" + file, "volume"));

  Engine engine(conf, false);
  ASSERT_EQ(engine.Rows().Count(), 2);
  EXPECT_EQ(engine.Rows().Row(0).Number, fresh);  // newest first
  const JobRow* going = RowOf(engine, fresh);
  ASSERT_TRUE(going);
  EXPECT_EQ(going->State, jsActive);
  // Two of four volumes collected: their bytes of those announced.
  EXPECT_DOUBLE_EQ(going->Progress, 100.0 * 12 / 3500000);
  // Offline until it goes online: paused, with what has come so far.
  EXPECT_EQ(going->Info, "Paused: offline. Volume 2 of 4 received, " + SizeOfTotalText(12, 3500000));
  EXPECT_EQ(going->Split, 4);
  EXPECT_EQ(going->Size, 3500000);
  EXPECT_EQ(going->Subject, "?_download");
  EXPECT_EQ(going->Text, "a.bin\r\n");
  const JobRow* ended = RowOf(engine, stale);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->State, jsError);
  EXPECT_EQ(ended->Info, "Error: Time out error.");

  EXPECT_TRUE(QFileInfo::exists(in + "/" + fresh + "/disk.001"));
  EXPECT_TRUE(QFileInfo::exists(in + "/" + fresh + "/disk.002"));
  EXPECT_EQ(QDir(in).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({fresh}));
  // Its replies are opened with the own address it went out under.
  EXPECT_EQ(engine.Exchange().ReplyAddress(), "alice@example.test");
  ASSERT_EQ(engine.Main().Requests().size(), 1);
  EXPECT_EQ(engine.Main().Requests()[0].Number, fresh);

  // Stopped by the user, it is no longer kept.
  EXPECT_EQ(engine.Rows().Stop(0), fresh);
  EXPECT_TRUE(engine.Main().Requests().isEmpty());
  EXPECT_TRUE(engine.Shutdown(30s));
  AppState back(nullptr, conf, false);
  back.SetSaveOnDestroy(false);
  EXPECT_TRUE(back.Requests().isEmpty());
}

// The requests that ended before an exit are listed again after the start,
// with their texts and the folder a download went to; a damaged history
// file is left out and changes nothing else.
TEST(Restart, EndedRequestsComeBackAsTheHistory) {
  const std::unique_ptr<QCoreApplication> app = EnsureCoreApplication();
  QTemporaryDir dir;
  const QString root = dir.path(), conf = root + "/conf";
  ASSERT_TRUE(UseOwnInstallation(root, "0"));
  {
    Engine engine(conf, false);
    JobRowModel& rows = engine.Rows();
    rows.AddJobRow("20261211010000001", "$_download", "a.bin\r\n", "download", "bob@example.test");
    rows.SetSavedIn("20261211010000001", root + "/downloads");
    rows.UpdateJobRow("20261211010000001", jsDone, "Done: the files are in " + root + "/downloads.", false, 100);
    rows.AddJobRow("20261211010000002", "$_list", "/", "list", "carol@example.test");
    rows.UpdateJobRow("20261211010000002", jsError, "Error: Time out error.", true, 0, FailureKind::TimedOut);
    rows.AddJobRow("20261211010000003", "$_list", "/", "list", "bob@example.test");
    rows.Stop(0);
    EXPECT_TRUE(engine.Shutdown(30s));
  }
  {
    Engine engine(conf, false);
    ASSERT_EQ(engine.Rows().Count(), 3);
    const JobRow* done = RowOf(engine, "20261211010000001");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->State, jsDone);
    EXPECT_EQ(done->SavedIn, root + "/downloads");
    EXPECT_EQ(done->Info, "Done: the files are in " + root + "/downloads.");
    EXPECT_EQ(RowOf(engine, "20261211010000002")->Failure, FailureKind::TimedOut);
    EXPECT_EQ(RowOf(engine, "20261211010000003")->State, jsStopped);
    EXPECT_EQ(engine.Rows().Row(0).Number, "20261211010000003");  // newest first
    // Removed by the user, a row stays away.
    engine.Remove(0);
    EXPECT_TRUE(engine.Shutdown(30s));
  }
  {
    Engine engine(conf, false);
    EXPECT_EQ(engine.Rows().Count(), 2);
  }
  for (const QByteArray& damaged : {QByteArray("[{\"number\": 5"), QByteArray("{}"),
                                    QByteArray("[{\"number\":\"x\",\"state\":1}, 7]")}) {
    ASSERT_TRUE(WriteFile(conf + "/history.json", damaged));
    Engine engine(conf, false);
    EXPECT_EQ(engine.Rows().Count(), 0) << damaged.constData();
  }
}

// A download whose last volume was collected first goes on collecting after
// a start, with no thread waiting for the others; an exit meanwhile keeps its
// volumes and the request for the start after.
TEST(Restart, VolumesCollectedBeforeTheEndCountAfterTheStart) {
  const std::unique_ptr<QCoreApplication> app = EnsureCoreApplication();
  QTemporaryDir dir;
  const QString root = dir.path(), conf = root + "/conf", downloads = root + "/downloads";
  ASSERT_TRUE(UseOwnInstallation(root, "0"));
  const QString alice = "alice@example.test", jobId = "20261211020000000";

  // The volumes bob sent: the first encrypted for alice.
  const QByteArray bytes = RandomBytes(160000, 11);
  ASSERT_TRUE(WriteFile(root + "/src/a.bin", bytes));
  const Result<QStringList> built = Archiver(3, 70000).BuildVolumes({root + "/src/a.bin"}, root + "/volumes");
  ASSERT_TRUE(built) << built.error().Text;
  const QStringList volumes = *built;
  ASSERT_EQ(volumes.size(), 3);
  {
    MessageCipher cipher;
    cipher.SetKey(peer::VolumeKeyText(cipher, alice));
    ASSERT_TRUE(cipher.EncryptFileInPlace(volumes[0]));
  }
  qint64 total = 0;
  for (const QString& v : volumes) total += QFileInfo(v).size();

  QString folder;
  {
    AppState main(nullptr, conf, false);
    main.Options().SetDownloadFolder(downloads);
    folder = main.TempInput() + "/" + jobId;
    main.SetRequests({{jobId, "bob@example.test", alice, "download", "a.bin\r\n", 50 + 50.0 / 3, 3, total,
                       "02:00:00", AgoUtc(10), folder}});
  }
  QDir().mkpath(folder);
  for (int i : {0, 2}) ASSERT_TRUE(QFile::copy(volumes[i], folder + "/" + QFileInfo(volumes[i]).fileName()));

  {
    Engine first(conf, false);
    EXPECT_EQ(first.Exchange().RunningWorkers(), 0);  // nothing waits for the second volume
    // Two of three volumes in, the small last one among them: their bytes.
    const qint64 collected = QFileInfo(volumes[0]).size() + QFileInfo(volumes[2]).size();
    EXPECT_DOUBLE_EQ(first.Rows().Row(0).Progress, 100.0 * double(collected) / double(total));
    EXPECT_EQ(first.Rows().Row(0).Info,
              "Paused: offline. Volume 2 of 3 received, " + SizeOfTotalText(collected, total));
    EXPECT_TRUE(first.Shutdown(30s));
  }
  SetClosing(false);
  EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);

  Engine engine(conf, false);
  ASSERT_EQ(engine.Rows().Count(), 1);
  EXPECT_EQ(engine.Rows().Row(0).State, jsActive);
  EXPECT_EQ(engine.Exchange().RunningWorkers(), 0);
  // The second volume arrives as a poller hands it over.
  engine.Exchange().SetOnlineCheck({});
  const QString name = QFileInfo(volumes[1]).fileName();
  ASSERT_TRUE(QFile::copy(volumes[1], folder + "/" + name));
  MessageCipher cipher;
  peer::SetPeerKey(cipher, alice);
  engine.Exchange().StartServing({"bob@example.test", peer::kReplyPrefix,
                                  jobId + "." + QString::number(total) + ".3", jobId,
                                  cipher.EncryptText("download") + "_Done", "", name});
  ASSERT_TRUE(WaitUntil([&] { return engine.Rows().Row(0).State != jsActive; }));
  EXPECT_EQ(engine.Rows().Row(0).State, jsDone) << engine.Rows().Row(0).Info.toStdString();
  EXPECT_TRUE(ReadFile(downloads + "/a.bin") == bytes);
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_TRUE(engine.Main().Requests().isEmpty());
}

// alice asks bob for a file of four volumes, sent two seconds apart, and is
// killed once the first has been taken; started again, she takes the rest.
class RestartMailStack : public ::testing::TestWithParam<bool> {};

TEST_P(RestartMailStack, AKilledRequesterStartedAgainCompletesTheDownload) {
  REQUIRE_MAILSTACK();
  for (const char* user : {"alice", "bob"}) MailStack::Get().Clear(user);
  QTemporaryDir dir;
  const QString root = dir.path(), share = root + "/share", into = root + "/downloads";
  const QByteArray bytes = RandomBytes(3500000, 7);
  ASSERT_TRUE(WriteFile(share + "/big.bin", bytes));

  // bob over IMAP4: push starts his pass when the request lands.
  const PeerDir bob = PeerDir::Make(root, "bob", true);
  CtlOk(bob, {"friend", "add", bob.Conf(), MailStack::Address("alice"), share});
  CtlOk(bob, {"option", "set", bob.Conf(), "OPTIONS_ATTACH_VOLUME", "1000000"});
  // Paced: ten seconds between volumes, scaled down to two.
  QByteArray settings = ReadFile(bob.Settings());
  settings.replace("PACE=0", "PACE=0.2");
  ASSERT_TRUE(WriteFile(bob.Settings(), settings));
  const PeerDir alice = PeerDir::Make(root, "alice", GetParam());
  RunningPeer server(bob);
  ASSERT_TRUE(server.Online());

  QProcess request;
  request.setProcessEnvironment(alice.Env());
  request.start(KESTROCTL, {"request", alice.Conf(), MailStack::Address("bob"), "download", "big.bin", "--into", into,
                            "--trace"});
  // "row TAB progress TAB state": a volume was taken once the row passes 0 %.
  QByteArray trace;
  const bool partway = WaitUntil([&] {
    request.waitForReadyRead(50);
    trace += request.readAllStandardError();
    for (const QByteArray& line : trace.split('\n')) {
      const QList<QByteArray> parts = line.split('\t');
      if (parts.size() >= 3 && parts[0] == "row" && parts[2] == "Active" && parts[1].toDouble() > 0) return true;
    }
    return request.state() == QProcess::NotRunning;
  });
  ASSERT_TRUE(partway) << trace.constData();
  ASSERT_EQ(request.state(), QProcess::Running) << trace.constData();
  ::kill(pid_t(request.processId()), SIGKILL);
  request.waitForFinished();
  ASSERT_FALSE(QFileInfo::exists(into + "/big.bin")) << "the download ended before the kill";

  {
    RunningPeer again(alice);
    ASSERT_TRUE(again.Online());
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(into + "/big.bin").size() == bytes.size(); }, 300000));
    EXPECT_TRUE(ReadFile(into + "/big.bin") == bytes);
    EXPECT_EQ(again.Stop(), 0);
  }
  // Done: nothing is kept for the next start, and nothing is left collected.
  qputenv("KESTRO_SETTINGS", alice.Settings().toUtf8());
  InstallSettings::Reload();
  AppState back(nullptr, alice.Conf(), false);
  back.SetSaveOnDestroy(false);
  EXPECT_TRUE(back.Requests().isEmpty());
  EXPECT_TRUE(QDir(back.TempInput()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Pop3AndImap4, RestartMailStack, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Imap4" : "Pop3"; });

}  // namespace
