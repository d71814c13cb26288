// Kestro in this process: what comes back to a requester (volumes out of
// order, lost, hostile), stopping a request, and the ten serving slots.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <mutex>
#include <gtest/gtest.h>

#include "MailStack.h"
#include "Peers.h"
#include "core/Jobs.h"
#include "message/Stamp.h"
#include "state/AppState.h"
#include "exchange/PeerExchange.h"
#include "exchange/OnlineCycle.h"
#include "archive/Archiver.h"
#include "message/PeerMessage.h"
#include "platform/Closing.h"
#include "transport/MailSender.h"

namespace {

class ReplyHandling : public ::testing::Test {
protected:
  void SetUp() override {
    REQUIRE_MAILSTACK();
    for (const char* user : {"alice", "bob"}) MailStack::Get().Clear(user);
    Root = Dir.path();
    Alice = PeerDir::Make(Root, "alice", false);
    Downloads = Root + "/downloads";
  }
  void TearDown() override { SetPaceFactor(0); }

  // alice asks bob (who does not answer) for a download: the row of the request.
  QString IssueDownload(LocalPeer& alice) {
    alice.Main().Options().SetDownloadFolder(Downloads);
    const PeerExchange::Issued issued = alice.Exchange().IssueRequest("download", "a.bin\r\n", MailStack::Address("bob"));
    EXPECT_TRUE(issued.Error.isEmpty()) << issued.Error;
    EXPECT_TRUE(WaitUntil([&] { return alice.Row(issued.JobId)->Info.startsWith("Sent; waiting"); }));
    return issued.JobId;
  }
  // The percentage of the bytes of these volumes (by index) in the set.
  static double Received(const QStringList& volumes, std::initializer_list<int> taken) {
    qint64 total = 0, bytes = 0;
    for (const QString& v : volumes) total += QFileInfo(v).size();
    for (int i : taken) bytes += QFileInfo(volumes[i]).size();
    return 100.0 * double(bytes) / double(total);
  }

  // The volumes that bob would send for these files: disk.001 encrypted for alice.
  QStringList BuildVolumes(const QStringList& files, qint64 volumeSize, const QString& folder = QString()) {
    if (folder.isEmpty()) return BuildVolumes(files, volumeSize, Root + "/volumes");
    const Result<QStringList> built = Archiver(3, volumeSize).BuildVolumes(files, folder);
    EXPECT_TRUE(built) << qPrintable(built.error().Text);
    const QStringList volumes = built.value_or(QStringList());
    EncryptFirst(volumes.value(0));
    return volumes;
  }
  void EncryptFirst(const QString& path) {
    MessageCipher cipher;
    cipher.SetKey(peer::VolumeKeyText(cipher, MailStack::Address("alice")));
    EXPECT_TRUE(cipher.EncryptFileInPlace(path));
  }
  // A volume mail from bob for the job.
  QByteArray VolumeMail(const QString& jobId, const QStringList& volumes, int index,
                        const QString& name = QString()) {
    qint64 total = 0;
    for (const QString& v : volumes) total += QFileInfo(v).size();
    MessageCipher cipher;
    peer::SetPeerKey(cipher, MailStack::Address("alice"));
    const QString subject = peer::VolumeSubject(jobId, total, volumes.size(), cipher.EncryptText("download"));
    return RawAttachmentMail(MailStack::Address("bob"), subject, "",
                             name.isEmpty() ? QFileInfo(volumes[index]).fileName() : name, ReadFile(volumes[index]));
  }
  // Drops a mail for alice and waits until her poller has taken it.
  void Deliver(const QByteArray& raw) {
    MailStack::Get().Drop("alice", raw);
    ASSERT_TRUE(WaitUntil([] { return MailStack::Get().Mails("alice").isEmpty(); }));
  }

  QTemporaryDir Dir;
  QString Root, Downloads;
  PeerDir Alice;
};

TEST_F(ReplyHandling, LastVolumeFirstIsCountedAndTheSetUnpacksWhenComplete) {
  LocalPeer alice(Alice);
  alice.StartPassesOnArrival();
  const QString jobId = IssueDownload(alice);
  const QByteArray a = RandomBytes(100000, 7), b = RandomBytes(60000, 8);
  WriteFile(Root + "/src/a.bin", a);
  WriteFile(Root + "/src/b.bin", b);
  const QStringList volumes = BuildVolumes({Root + "/src/a.bin", Root + "/src/b.bin"}, 70000);
  ASSERT_EQ(volumes.size(), 3);

  Deliver(VolumeMail(jobId, volumes, 2));
  // The last volume, the smallest, counts its bytes like any other; nothing
  // waits for the rest.
  ASSERT_TRUE(WaitUntil([&] { return alice.Row(jobId)->Progress > 0; }));
  EXPECT_EQ(alice.Row(jobId)->State, jsActive);
  EXPECT_NEAR(alice.Row(jobId)->Progress, Received(volumes, {2}), 0.001);
  EXPECT_EQ(alice.Exchange().RunningWorkers(), 0);
  Deliver(VolumeMail(jobId, volumes, 0));
  Deliver(VolumeMail(jobId, volumes, 1));
  ASSERT_TRUE(WaitUntil([&] { return alice.Row(jobId)->State != jsActive; }));
  EXPECT_EQ(alice.Row(jobId)->State, jsDone);
  EXPECT_EQ(alice.Row(jobId)->Progress, 100);
  EXPECT_EQ(ReadFile(Downloads + "/a.bin"), a);
  EXPECT_EQ(ReadFile(Downloads + "/b.bin"), b);
  EXPECT_FALSE(QFileInfo::exists(alice.Main().TempInput() + "/" + jobId));
}

TEST_F(ReplyHandling, LostVolumeTimesOutAndDropsTheCollection) {
  LocalPeer alice(Alice);
  alice.StartPassesOnArrival();
  // Time enough for the first volume to come through the mail stack.
  alice.Exchange().SetVolumeTimeoutSeconds(3600);
  QString shown;
  QObject::connect(&alice.Exchange(), &PeerExchange::ShowJobError,
                   [&](const FailureReport& report) { shown = report.Details.isEmpty() ? report.Headline : "smtp"; });
  const QString jobId = IssueDownload(alice);
  WriteFile(Root + "/src/a.bin", RandomBytes(160000, 9));
  const QStringList volumes = BuildVolumes({Root + "/src/a.bin"}, 70000);
  ASSERT_EQ(volumes.size(), 3);
  // The first volume is in before the last one starts the wait.
  Deliver(VolumeMail(jobId, volumes, 0));
  ASSERT_TRUE(WaitUntil([&] { return alice.Row(jobId)->Progress > 0; }));
  alice.Exchange().SetVolumeTimeoutSeconds(2);
  Deliver(VolumeMail(jobId, volumes, 2));
  ASSERT_TRUE(WaitUntil([&] { return alice.Row(jobId)->State != jsActive; }));
  EXPECT_EQ(alice.Row(jobId)->State, jsError);
  EXPECT_EQ(alice.Row(jobId)->Info, "Error: Time out error.");
  EXPECT_TRUE(WaitUntil([&] { return shown == "Time out error."; })) << shown;
  // Should the time run out before the last volume came in, that volume is
  // refused, its attachment deleted.
  EXPECT_TRUE(WaitUntil([&] { return !QFileInfo::exists(alice.Main().TempInput() + "/" + jobId); }));
  EXPECT_FALSE(QFileInfo::exists(Downloads + "/a.bin"));
  // The lost volume turning up late does not reopen the row.
  Deliver(VolumeMail(jobId, volumes, 1));
  ASSERT_TRUE(WaitUntil([&] { return alice.Exchange().RunningWorkers() == 0; }));
  EXPECT_EQ(alice.Row(jobId)->State, jsError);
}

// No thread waits when the last volume is the one lost: the time counts from
// the download's last sign of life, the request sent or a volume received.
TEST_F(ReplyHandling, DownloadWhoseLastVolumeNeverComesTimesOut) {
  LocalPeer alice(Alice);
  alice.StartPassesOnArrival();
  WriteFile(Root + "/src/a.bin", RandomBytes(160000, 9));
  const QStringList volumes = BuildVolumes({Root + "/src/a.bin"}, 70000);
  ASSERT_EQ(volumes.size(), 3);
  for (const bool volumeIn : {false, true}) {
    SCOPED_TRACE(volumeIn ? "an earlier volume came in" : "nothing came back");
    // Time enough for a volume to come through the mail stack.
    alice.Exchange().SetVolumeTimeoutSeconds(volumeIn ? 3600 : 2);
    const QString jobId = IssueDownload(alice);
    if (volumeIn) {
      Deliver(VolumeMail(jobId, volumes, 0));
      ASSERT_TRUE(WaitUntil([&] { return alice.Row(jobId)->Progress > 0; }));
      ASSERT_TRUE(QFileInfo::exists(alice.Main().TempInput() + "/" + jobId));
      alice.Exchange().SetVolumeTimeoutSeconds(1);
    }
    ASSERT_TRUE(WaitUntil([&] { return alice.Row(jobId)->State != jsActive; }));
    EXPECT_EQ(alice.Row(jobId)->State, jsError);
    EXPECT_EQ(alice.Row(jobId)->Info, "Error: Time out error.");
    EXPECT_FALSE(QFileInfo::exists(alice.Main().TempInput() + "/" + jobId));
  }
}

TEST_F(ReplyHandling, VolumeTakenTwiceCountsOnce) {
  LocalPeer alice(Alice);
  alice.StartPassesOnArrival();
  const QString jobId = IssueDownload(alice);
  const QByteArray a = RandomBytes(160000, 11);
  WriteFile(Root + "/src/a.bin", a);
  const QStringList volumes = BuildVolumes({Root + "/src/a.bin"}, 70000);
  ASSERT_EQ(volumes.size(), 3);
  // The first volume comes twice (as after a reconnect), and so does the last.
  for (int i : {0, 0, 1}) Deliver(VolumeMail(jobId, volumes, i));
  // The mails are taken in the order they came: once the third has added
  // its bytes, the second copy of the first has been handled.
  ASSERT_TRUE(WaitUntil([&] { return alice.Row(jobId)->Progress > Received(volumes, {0}) + 0.001; }));
  EXPECT_EQ(alice.Row(jobId)->State, jsActive);
  EXPECT_NEAR(alice.Row(jobId)->Progress, Received(volumes, {0, 1}), 0.001);
  EXPECT_TRUE(alice.Row(jobId)->Info.startsWith("Volume 2 of 3 received, ")) << alice.Row(jobId)->Info.toStdString();
  Deliver(VolumeMail(jobId, volumes, 2));
  Deliver(VolumeMail(jobId, volumes, 2));
  ASSERT_TRUE(WaitUntil([&] { return alice.Row(jobId)->State != jsActive; }));
  EXPECT_EQ(alice.Row(jobId)->State, jsDone);
  EXPECT_EQ(alice.Row(jobId)->Progress, 100);
  EXPECT_EQ(ReadFile(Downloads + "/a.bin"), a);
  ASSERT_TRUE(WaitUntil([&] { return alice.Exchange().RunningWorkers() == 0; }));
  EXPECT_FALSE(QFileInfo::exists(Downloads + "/a (2).bin"));
}

TEST_F(ReplyHandling, HostileRepliesWriteNothingOutsideTheirFolders) {
  LocalPeer alice(Alice);
  alice.StartPassesOnArrival();
  // An attachment name that climbs out of the collection folder is not saved.
  const QString first = IssueDownload(alice);
  WriteFile(Root + "/src/a.bin", RandomBytes(1000, 10));
  QStringList one = BuildVolumes({Root + "/src/a.bin"}, 70000);
  ASSERT_EQ(one.size(), 1);
  Deliver(VolumeMail(first, one, 0, "../../../evil.bin"));
  WaitUntil([] { return false; }, 1000);
  EXPECT_FALSE(QFileInfo::exists(Root + "/evil.bin"));
  EXPECT_FALSE(QFileInfo::exists(Alice.Root + "/evil.bin"));
  EXPECT_FALSE(QFileInfo::exists(Downloads + "/a.bin"));
  alice.Exchange().StopRequest(0);

  // An archive whose entries climb out of the download folder is refused.
  const QString second = IssueDownload(alice);
  const QString zip = Root + "/hostile/disk.001";
  QDir().mkpath(Root + "/hostile");
  ASSERT_EQ(QProcess::execute("python3", {"-c",
                                          "import zipfile,sys\n"
                                          "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                                          "z.writestr('ok.txt','fine')\n"
                                          "z.writestr('../escape.txt','out')\n"
                                          "z.close()",
                                          zip}),
            0);
  EncryptFirst(zip);
  Deliver(VolumeMail(second, {zip}, 0));
  ASSERT_TRUE(WaitUntil([&] { return alice.Row(second)->State != jsActive; }));
  EXPECT_EQ(alice.Row(second)->State, jsError);
  // The row says why: the archive's own reason.
  EXPECT_TRUE(alice.Row(second)->Info.startsWith("Error: The archive holds the unsafe name \"../escape.txt\""))
      << alice.Row(second)->Info.toStdString();
  EXPECT_FALSE(QFileInfo::exists(Root + "/escape.txt"));
  EXPECT_FALSE(QFileInfo::exists(alice.Main().TempInput() + "/" + second));
}

TEST_F(ReplyHandling, ForgedRepliesAreDeletedUnread) {
  LocalPeer alice(Alice);
  alice.StartPassesOnArrival();
  WriteFile(Downloads + "/notes.txt", "mine");
  // carol, no friend, mails alice an archive sealed for her, first with a
  // stamp of her own, then with the stamp of alice's open request to bob.
  const QString open = IssueDownload(alice);
  WriteFile(Root + "/evil/notes.txt", "replaced");
  WriteFile(Root + "/evil/run.sh", "#!/bin/sh\n");
  const QStringList volumes = BuildVolumes({Root + "/evil/notes.txt", Root + "/evil/run.sh"}, 1000000);
  ASSERT_EQ(volumes.size(), 1);
  MessageCipher cipher;
  peer::SetPeerKey(cipher, MailStack::Address("alice"));
  for (const QString& stamp : {QString("29991231235959013"), open}) {
    SCOPED_TRACE(stamp.toStdString());
    const QByteArray volume = ReadFile(volumes[0]);
    Deliver(RawAttachmentMail(MailStack::Address("carol"),
                              peer::VolumeSubject(stamp, volume.size(), 1, cipher.EncryptText("download")), "",
                              "disk.001", volume));
    ASSERT_TRUE(WaitUntil([&] { return alice.Exchange().RunningWorkers() == 0; }));
    EXPECT_EQ(QDir(Downloads).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"notes.txt"});
    EXPECT_EQ(ReadFile(Downloads + "/notes.txt"), "mine");
    EXPECT_FALSE(QFileInfo::exists(alice.Main().TempInput() + "/" + stamp));
    EXPECT_EQ(alice.Row(open)->State, jsActive);
    EXPECT_EQ(alice.Row(open)->Progress, 0);
  }
}

TEST_F(ReplyHandling, ElevenDownloadsAtOnceAllEndDone) {
  // Eleven downloads from bob that were under way when the program last
  // ended (new ones to one friend would go out one after another).
  struct Download {
    QString JobId;
    QString Name;
    QByteArray Content;
    QStringList Volumes;
  };
  std::vector<Download> downloads;
  QList<KeptRequest> kept;
  const QString alive = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
  for (int i = 0; i < 11; ++i) {
    Download d;
    d.JobId = QString("2026121200000%1").arg(1000 + i);
    d.Name = QString("file%1.bin").arg(i);
    kept.append({d.JobId, MailStack::Address("bob"), Alice.Address(), "download", d.Name + "\r\n", 50, 0, 0,
                 "12:00:00", alive, ""});
    d.Content = RandomBytes(2500000, 100 + i);  // three volumes of the smallest size the options allow
    WriteFile(Root + "/src/" + d.Name, d.Content);
    d.Volumes = BuildVolumes({Root + "/src/" + d.Name}, 1000000, Root + "/volumes" + QString::number(i));
    ASSERT_EQ(d.Volumes.size(), 3);
    downloads.push_back(d);
  }
  {
    AppState main(nullptr, Alice.Conf(), false);
    main.Options().SetDownloadFolder(Downloads);
    main.SetRequests(kept);
  }
  LocalPeer alice(Alice);
  alice.StartPassesOnArrival();
  for (const Download& d : downloads) ASSERT_EQ(alice.Row(d.JobId)->State, jsActive);
  // Every last volume first, so that eleven of them wait for the others.
  for (const Download& d : downloads) MailStack::Get().Drop("alice", VolumeMail(d.JobId, d.Volumes, 2));
  for (int v : {0, 1})
    for (const Download& d : downloads) MailStack::Get().Drop("alice", VolumeMail(d.JobId, d.Volumes, v));
  for (const Download& d : downloads) {
    ASSERT_TRUE(WaitUntil([&] { return alice.Row(d.JobId)->State != jsActive; }, 600000)) << d.Name.toStdString();
    EXPECT_EQ(alice.Row(d.JobId)->State, jsDone) << alice.Row(d.JobId)->Info.toStdString();
    EXPECT_EQ(ReadFile(Downloads + "/" + d.Name), d.Content) << d.Name.toStdString();
  }
}

TEST_F(ReplyHandling, RequestsAreCheckedAndAFailedSendShowsTheMailLog) {
  LocalPeer alice(Alice);
  alice.StartPassesOnArrival();
  struct Case {
    QString Remote, Error;
  };
  for (const Case& c : {Case{"  ", "Remote Address is empty."},
                        Case{"bob@example.test\r\nRCPT TO:<carol@example.test>", "Remote Address is not a valid mail address."},
                        Case{"bob@example.test, carol@example.test", "Remote Address is not a valid mail address."}}) {
    EXPECT_EQ(alice.Exchange().IssueRequest("list", "", c.Remote).Error, c.Error) << c.Remote;
  }
  EXPECT_EQ(alice.Rows().Count(), 0);

  QString shown, log;
  bool accountAtFault = false;
  QObject::connect(&alice.Exchange(), &PeerExchange::ShowJobError, [&](const FailureReport& report) {
    shown = report.Headline;
    accountAtFault = report.LoginRefused() && report.AccountAtFault();
    log = report.Details.join('\n');
  });
  alice.Main().Options().SetIncomingPassword("not the password");
  const PeerExchange::Issued issued = alice.Exchange().IssueRequest("list", "", MailStack::Address("bob"));
  ASSERT_TRUE(issued.Error.isEmpty());
  ASSERT_TRUE(WaitUntil([&] { return !shown.isEmpty(); }));
  EXPECT_EQ(alice.Row(issued.JobId)->State, jsError);
  EXPECT_EQ(alice.Row(issued.JobId)->Progress, 0);
  // The server and the login named, the server's words after them; the code and the log behind Details.
  const QString server = alice.Main().Options().SmtpServer();
  EXPECT_TRUE(shown.startsWith("The server " + server + " refused the login for " + MailStack::Address("alice") + ": "))
      << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(". Check your password.")) << shown.toStdString();
  EXPECT_EQ(alice.Row(issued.JobId)->Info, "Error: " + shown);
  EXPECT_TRUE(accountAtFault);
  EXPECT_TRUE(log.startsWith("Error code: 104 ")) << log.toStdString();
  EXPECT_TRUE(log.contains("S: 535")) << log.toStdString();
  EXPECT_FALSE(log.contains("not the password"));
}

TEST_F(ReplyHandling, StoppedRequestStaysStoppedAndItsReplyIsDiscarded) {
  const QString share = Root + "/share";
  WriteFile(share + "/a.bin", "a");
  PeerDir bob = PeerDir::Make(Root, "bob", true);  // push: he serves the request when it lands
  CtlOk(bob, {"friend", "add", bob.Conf(), MailStack::Address("alice"), share});
  RunningPeer server(bob);
  ASSERT_TRUE(server.Online());

  LocalPeer alice(Alice);
  alice.StartPassesOnArrival();
  int listings = 0;
  QObject::connect(&alice.Exchange(), &PeerExchange::ShowListing, [&] { ++listings; });
  const PeerExchange::Issued issued = alice.Exchange().IssueRequest("list", "", MailStack::Address("bob"));
  ASSERT_TRUE(issued.Error.isEmpty());
  // The user stops the row before the requesting thread has looked.
  alice.Exchange().StopRequest(0);
  ASSERT_TRUE(WaitUntil([&] { return alice.Exchange().RunningWorkers() == 0; }));
  EXPECT_EQ(alice.Row(issued.JobId)->State, jsStopped);

  // bob answers all the same; alice's poller deletes the answer unread.
  ASSERT_TRUE(server.WaitServing("Done"));
  ASSERT_TRUE(WaitUntil([&] { return alice.ArrivalsPassed() >= 1 && alice.Cycle().RunningPollers() == 0; }));
  EXPECT_TRUE(MailStack::Get().Mails("alice").isEmpty());
  EXPECT_EQ(listings, 0);
  EXPECT_EQ(alice.Row(issued.JobId)->State, jsStopped);
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(ReplyHandling, TenRequestsAreServedAtOnceTheEleventhWaitsForASlot) {
  const QString share = Root + "/share";
  WriteFile(share + "/a.bin", "a");
  PeerDir bob = PeerDir::Make(Root, "bob", false);
  CtlOk(bob, {"friend", "add", bob.Conf(), MailStack::Address("alice"), share});
  LocalPeer server(bob, false);
  server.Exchange().SetOnlineCheck({});
  // Paced, so that a served request holds its slot for a while (1 s after
  // the reply, 3 s at the end).
  SetPaceFactor(1);
  int opened = 0, done = 0, openedBeforeFirstDone = -1, doneBeforeEleventh = -1;
  QObject::connect(&server.Exchange(), &PeerExchange::ServingJobChanged,
                   [&](const QString&, qint32 state, double progress, const QString& info) {
                     if (state == jsActive && progress == 0 && info.isEmpty()) {
                       if (++opened == 11) doneBeforeEleventh = done;
                     } else if (state == jsDone) {
                       if (done++ == 0) openedBeforeFirstDone = opened;
                     }
                   });
  for (int i = 0; i < 11; ++i) {
    const QString stamp = NewStamp();
    server.Exchange().StartServing({MailStack::Address("alice"), "?_", stamp, stamp, "list", "", ""});
  }
  ASSERT_TRUE(WaitUntil([&] { return done == 11; }, 300000)) << done;
  EXPECT_EQ(openedBeforeFirstDone, 10);
  EXPECT_GE(doneBeforeEleventh, 1);
  EXPECT_TRUE(MailStack::Get().WaitForMails("alice", 11));
}

// Where the requests go: the recipient of every request mail, as the
// requesting threads hand them to the server.
class RecipientLog : public MailSender {
public:
  explicit RecipientLog(std::shared_ptr<QStringList> sent, std::shared_ptr<std::mutex> lock)
      : FSent(std::move(sent)), FLock(std::move(lock)) {}
  void Clear() override { FTo.clear(); }
  MailCode AddRecipient(const QString& address) override {
    FTo = address;
    return MailCode::Ok;
  }
  void SetSubject(const QString&) override {}
  void SetBodyText(const QString&) override {}
  MailCode AddAttachment(const QString&) override { return MailCode::Ok; }
  MailCode Send() override {
    std::lock_guard<std::mutex> guard(*FLock);
    *FSent << FTo;
    return MailCode::Ok;
  }

private:
  std::shared_ptr<QStringList> FSent;
  std::shared_ptr<std::mutex> FLock;
  QString FTo;
};

TEST_F(ReplyHandling, RequestsToDifferentFriendsGoSideBySideToOneFriendOneAfterAnother) {
  auto sent = std::make_shared<QStringList>();
  auto lock = std::make_shared<std::mutex>();
  const auto sentTo = [&] {
    std::lock_guard<std::mutex> guard(*lock);
    return *sent;
  };
  QStringList ids;
  {
    LocalPeer alice(Alice);
    alice.Exchange().SetMailSenderFactory(
        [sent, lock](const SmtpSettings&) { return std::make_unique<RecipientLog>(sent, lock); });
    alice.Exchange().SetQuietRequestMs(0);
    // bob twice, then four other friends: bob's second waits for his first,
    // the last friend for one of the four requests under way.
    for (const char* to : {"bob", "bob", "carol", "dave", "erin", "frank"}) {
      const PeerExchange::Issued issued =
          alice.Exchange().IssueRequest("list", "", QString("%1@example.test").arg(to));
      ASSERT_TRUE(issued.Error.isEmpty()) << issued.Error.toStdString();
      ids << issued.JobId;
    }
    ASSERT_TRUE(WaitUntil([&] { return sentTo().size() == 4 && alice.Exchange().RunningWorkers() == 0; }));
    QStringList first = sentTo();
    first.sort();  // the threads send in any order
    EXPECT_EQ(first, QStringList({"bob@example.test", "carol@example.test", "dave@example.test",
                                  "erin@example.test"}));
    EXPECT_EQ(alice.Row(ids[1])->Info, "Waiting until bob@example.test has answered the requests before it.");
    EXPECT_EQ(alice.Row(ids[5])->Info,
              "Waiting: 4 requests are under way; this one goes out when one of them ends.");
    for (const QString& id : ids) EXPECT_EQ(alice.Row(id)->State, jsActive);
    // A request without an answer says since when it waits.
    ASSERT_TRUE(WaitUntil([&] { return alice.Row(ids[0])->Info.startsWith("No answer from bob@example.test yet (asked "); }));
    EXPECT_FALSE(alice.Row(ids[1])->Info.startsWith("No answer"));  // not asked yet

    // bob's first ends: his second goes out; the last friend still waits.
    for (int i = 0; i < alice.Rows().Count(); ++i)
      if (alice.Rows().Row(i).Number == ids[0]) alice.Exchange().StopRequest(i);
    ASSERT_TRUE(WaitUntil([&] { return sentTo().size() == 5; }));
    EXPECT_EQ(sentTo().last(), "bob@example.test");
    EXPECT_EQ(alice.Row(ids[5])->State, jsActive);
    EXPECT_TRUE(alice.Row(ids[5])->Info.startsWith("Waiting: 4 requests"));
  }
  // The one still waiting for its turn outlives a restart and goes out then.
  LocalPeer alice(Alice);
  alice.Exchange().SetMailSenderFactory(
      [sent, lock](const SmtpSettings&) { return std::make_unique<RecipientLog>(sent, lock); });
  for (int i = 0; i < alice.Rows().Count(); ++i)
    if (alice.Rows().Row(i).Number == ids[2]) alice.Exchange().StopRequest(i);
  ASSERT_TRUE(WaitUntil([&] { return sentTo().size() == 6; })) << [&] {
    std::string rows;
    for (int i = 0; i < alice.Rows().Count(); ++i)
      rows += (alice.Rows().Row(i).Address + " " + QString::number(alice.Rows().Row(i).State) + " " +
               alice.Rows().Row(i).Info + "\n").toStdString();
    return rows;
  }();
  EXPECT_EQ(sentTo().last(), "frank@example.test");
  EXPECT_EQ(alice.Row(ids[5])->State, jsActive);
}

}  // namespace
