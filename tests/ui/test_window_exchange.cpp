// The window as the user drives it, against a Kestro of a friend running as a
// process of its own on the test mail servers: "Go" lists the friend's share
// into the file tree, "Download" brings the selected files into the download folder.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QLineEdit>
#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QIcon>
#include <QItemSelectionModel>
#include <QTreeView>
#include <gtest/gtest.h>

#include "MailStack.h"
#include "OAuth2Server.h"
#include "Peers.h"
#include "core/Jobs.h"
#include "exchange/PeerExchange.h"
#include "state/AppState.h"
#include "platform/Closing.h"
#include "platform/Settings.h"
#include "ui/MainWindow.h"
#include "ui/ServedList.h"
#include "ui/dialogs/AccountDialog.h"

namespace {
int gArgc = 1;
char gName[] = "test_window_exchange";
char* gArgv[] = {gName, nullptr};

// Clicks "OK" of every modal dialog that opens while body runs.
void ConfirmModals(const std::function<void()>& body) {
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [] {
    if (QWidget* modal = QApplication::activeModalWidget())
      if (auto* ok = modal->findChild<QPushButton*>(QStringLiteral("btOk"))) ok->click();
  });
  watcher.start(50);
  body();
}

// The peer's Kestro with its window, shown, unpaced, its temporary folders emptied.
std::unique_ptr<MainWindow> OpenWindow(const PeerDir& peer, const QString& root) {
  qputenv("KESTRO_SETTINGS", peer.Settings().toUtf8());
  qputenv("KESTRO_RUNTIME_DIR", peer.Runtime().toUtf8());
  qputenv("XDG_CONFIG_HOME", (root + "/xdg").toUtf8());
  InstallSettings::Reload();
  SetPaceFactor(0);
  auto form = std::make_unique<MainWindow>(std::make_unique<Engine>(peer.Conf()));
  form->Clean();
  form->show();
  return form;
}

// A picture of the window, when KESTRO_SCREENSHOTS names a folder.
void SaveScreenshot(QWidget& window, const QString& name) {
  const QString shots = qEnvironmentVariable("KESTRO_SCREENSHOTS");
  if (shots.isEmpty()) return;
  QDir().mkpath(shots);
  QApplication::processEvents();
  EXPECT_TRUE(window.grab().save(shots + "/" + name));
}

QStringList FileNames(MainWindow& form) {
  QStringList names;
  const QAbstractItemModel& rows = *form.tlFiles->model();
  for (int row = 0; row < rows.rowCount(); ++row) names << rows.index(row, 0).data().toString();
  return names;
}

// The file tree's row named name (-1 when there is none or more than one).
int FileRow(MainWindow& form, const QString& name) {
  const QStringList names = FileNames(form);
  return names.count(name) == 1 ? int(names.indexOf(name)) : -1;
}

void SelectFileRow(MainWindow& form, int row) {
  form.tlFiles->selectionModel()->select(form.tlFiles->model()->index(row, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
}
}  // namespace

TEST(WindowExchange, GoListsTheFriendsShareAndDownloadBringsTheFiles) {
  REQUIRE_MAILSTACK();
  QApplication app(gArgc, gArgv);
  QTemporaryDir root;
  MailStack::Get().Clear("alice");
  MailStack::Get().Clear("bob");

  // Bob shares a folder with alice and runs Kestro without a window (over
  // IMAP4: push starts his pass when a request lands).
  const PeerDir bob = PeerDir::Make(root.path(), "bob", true);
  const QString share = root.path() + "/bob-share";
  QDir().mkpath(share);
  const QByteArray report = RandomBytes(300000, 1), notes = "Buy milk.\r\n";
  ASSERT_TRUE(WriteFile(share + "/report.bin", report));
  ASSERT_TRUE(WriteFile(share + "/notes.txt", notes));
  ASSERT_TRUE(WriteFile(share + "/skipped.txt", "not asked for"));
  const PeerDir alice = PeerDir::Make(root.path(), "alice", true);
  CtlOk(bob, {"friend", "add", bob.Conf(), alice.Address(), share});
  RunningPeer bobRuns(bob);
  ASSERT_TRUE(bobRuns.Online());

  // Alice's window, over IMAP4.
  auto form = OpenWindow(alice, root.path());
  const QString downloads = root.path() + "/downloads";
  QDir().mkpath(downloads);
  form->TheEngine().Options().SetDownloadFolder(downloads);
  form->RunAction(form->aOnline);
  ASSERT_TRUE(form->Online());

  form->cbAddress->setEditText(bob.Address());
  form->CheckState();
  form->cbAddress->setFocus();
  QTest::keyClick(form->cbAddress, Qt::Key_Return);  // Enter in the address box is "Go"
  ASSERT_EQ(form->TheEngine().JobCount(), 1);
  EXPECT_EQ(form->TheEngine().Job(0).State, jsActive);
  form->CheckState();
  EXPECT_TRUE(form->aList->isEnabled());  // waiting locks nothing
  ASSERT_TRUE(WaitUntil([&] { return form->TheEngine().Job(0).State != jsActive; }, 120000));
  EXPECT_EQ(form->TheEngine().Job(0).State, jsDone) << form->TheEngine().Job(0).Info.toStdString();
  QStringList names = FileNames(*form);
  names.sort();
  EXPECT_EQ(names, QStringList({"notes.txt", "report.bin", "skipped.txt"}));
  EXPECT_EQ(form->cbAddress->currentText(), bob.Address());
  EXPECT_EQ(form->cbAddress->count(), 1);  // the address went into the history

  form->tlFiles->clearSelection();
  for (const QString& name : FileNames(*form))
    if (name != "skipped.txt") SelectFileRow(*form, FileRow(*form, name));
  form->CheckState();
  ConfirmModals([&] { ASSERT_TRUE(form->RunAction(form->aDownload)); });
  ASSERT_EQ(form->TheEngine().JobCount(), 2);
  EXPECT_EQ(form->TheEngine().Job(0).Action, "download");
  ASSERT_TRUE(WaitUntil([&] { return form->TheEngine().Job(0).State != jsActive; }, 180000));
  EXPECT_EQ(form->TheEngine().Job(0).State, jsDone) << form->TheEngine().Job(0).Info.toStdString();
  EXPECT_EQ(form->TheEngine().Job(0).Progress, 100);
  EXPECT_EQ(ReadFile(downloads + "/report.bin"), report);
  EXPECT_EQ(ReadFile(downloads + "/notes.txt"), notes);
  EXPECT_FALSE(QFile::exists(downloads + "/skipped.txt"));
  EXPECT_EQ(form->sbPanel1->text(), "      Done");
  // The row says where the files went, and opens that folder.
  EXPECT_EQ(form->TheEngine().Job(0).Info, "Done: the files are in " + QDir::toNativeSeparators(downloads) + ".");
  form->tlState->setCurrentIndex(form->tlState->model()->index(0, 1));
  form->CheckState();
  EXPECT_TRUE(form->aOpenFolder->isEnabled());
  if (form->aState->data().toInt() == 0) form->aState->trigger();  // the State list shown
  form->resize(900, 610);
  SaveScreenshot(*form, "download-done.png");

  form.reset();
  EXPECT_EQ(bobRuns.Stop(), 0);
}

// carol's Kestro is not running: her request waits, and meanwhile the window
// asks bob, shows his listing, and can stop carol's request.
TEST(WindowExchange, AFriendWhoNeverAnswersLocksNothing) {
  REQUIRE_MAILSTACK();
  QApplication app(gArgc, gArgv);
  QTemporaryDir root;
  for (const char* user : {"alice", "bob", "carol"}) MailStack::Get().Clear(user);
  const PeerDir bob = PeerDir::Make(root.path(), "bob", true);
  const QString share = root.path() + "/bob-share";
  ASSERT_TRUE(WriteFile(share + "/notes.txt", "Buy milk.\r\n"));
  const PeerDir alice = PeerDir::Make(root.path(), "alice", true);
  CtlOk(bob, {"friend", "add", bob.Conf(), alice.Address(), share});
  RunningPeer bobRuns(bob);
  ASSERT_TRUE(bobRuns.Online());

  auto form = OpenWindow(alice, root.path());
  form->TheEngine().Exchange().SetQuietRequestMs(0);  // a minute, in a test
  form->RunAction(form->aOnline);
  ASSERT_TRUE(form->Online());
  const QString carol = MailStack::Address("carol");
  form->cbAddress->setEditText(carol);
  ASSERT_TRUE(form->RunAction(form->aList));
  const QString waiting = form->TheEngine().Job(0).Number;
  ASSERT_TRUE(WaitUntil([&] {
    return form->TheEngine().Job(0).Info.startsWith("No answer from " + carol + " yet (asked ");
  }));

  form->cbAddress->setEditText(bob.Address());
  ASSERT_TRUE(form->RunAction(form->aList));  // not locked by carol's
  ASSERT_TRUE(WaitUntil([&] { return form->TheEngine().Job(0).State != jsActive; }, 120000));
  EXPECT_EQ(form->TheEngine().Job(0).State, jsDone) << form->TheEngine().Job(0).Info.toStdString();
  EXPECT_EQ(FileNames(*form), QStringList{"notes.txt"});
  ASSERT_EQ(form->TheEngine().Job(1).Number, waiting);
  EXPECT_EQ(form->TheEngine().Job(1).State, jsActive);
  form->tlState->setCurrentIndex(form->tlState->model()->index(1, 1));
  if (form->aState->data().toInt() == 0) form->aState->trigger();  // the State list shown
  form->resize(900, 610);
  form->CheckState();
  EXPECT_TRUE(form->sbPanel1->text().trimmed().startsWith("No answer from " + carol)) << form->sbPanel1->text().toStdString();
  SaveScreenshot(*form, "waiting-row.png");

  EXPECT_TRUE(form->RunAction(form->aCancel));
  EXPECT_EQ(form->TheEngine().Job(1).State, jsStopped);

  // A mistyped domain: Postfix's bounce ends the request at once, with its reason.
  QString told;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      SaveScreenshot(*form, "bounce.png");
      SaveScreenshot(*box, "bounce-message.png");
      told = box->windowTitle();
      box->reject();
    }
  });
  closer.start(50);
  const QString mistyped = QString(carol).replace("@example.test", "@exmaple.test");
  form->cbAddress->setEditText(mistyped);
  ASSERT_TRUE(form->RunAction(form->aList));
  ASSERT_TRUE(WaitUntil([&] { return form->TheEngine().Job(0).State != jsActive && !told.isEmpty(); }, 120000));
  EXPECT_EQ(form->TheEngine().Job(0).State, jsError);
  EXPECT_TRUE(form->TheEngine().Job(0).Info.startsWith("Error: The mail to " + mistyped + " could not be delivered: 550"))
      << form->TheEngine().Job(0).Info.toStdString();
  closer.stop();
  form.reset();
  EXPECT_EQ(bobRuns.Stop(), 0);
}

// A person makes the configuration in the first-start dialog, starts a
// download and ends the program before it is done; the next start goes
// online by itself and completes the download.
TEST(WindowExchange, TheNextStartGoesOnlineByItselfAndCompletesTheDownload) {
  REQUIRE_MAILSTACK();
  QApplication app(gArgc, gArgv);
  QTemporaryDir root;
  for (const char* user : {"alice", "bob"}) MailStack::Get().Clear(user);
  const QString share = root.path() + "/share", downloads = root.path() + "/downloads";
  const QByteArray bytes = RandomBytes(2500000, 11);
  ASSERT_TRUE(WriteFile(share + "/big.bin", bytes));
  const PeerDir bob = PeerDir::Make(root.path(), "bob", true);
  const PeerDir alice = PeerDir::Make(root.path(), "alice", true);
  CtlOk(bob, {"friend", "add", bob.Conf(), alice.Address(), share});
  CtlOk(bob, {"option", "set", bob.Conf(), "OPTIONS_ATTACH_VOLUME", "1000000"});
  QByteArray settings = ReadFile(bob.Settings());
  settings.replace("PACE=0", "PACE=0.2");  // two seconds between the volumes
  ASSERT_TRUE(WriteFile(bob.Settings(), settings));
  RunningPeer bobRuns(bob);
  ASSERT_TRUE(bobRuns.Online());

  QString jobId;
  {
    auto form = OpenWindow(alice, root.path());
    form->TheEngine().SetSecondStart(false);  // the account as the first start's dialog shows it
    ConfirmModals([&] { form->StartupDecisions(); });  // the account dialog, confirmed
    ASSERT_TRUE(form->Online());
    EXPECT_TRUE(form->TheEngine().Options().StartupRun());
    form->TheEngine().Options().SetDownloadFolder(downloads);
    jobId = form->TheEngine().Ask("download", "big.bin\r\n", bob.Address()).JobId;
    ASSERT_FALSE(jobId.isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return form->TheEngine().Job(0).Progress > 0; }, 120000));
    ASSERT_EQ(form->TheEngine().Job(0).State, jsActive);
  }  // the exit
  ASSERT_FALSE(QFileInfo::exists(downloads + "/big.bin"));

  auto form = OpenWindow(alice, root.path());
  ASSERT_EQ(form->TheEngine().Job(0).Number, jobId);
  EXPECT_TRUE(form->TheEngine().Job(0).Info.startsWith("Paused: offline. Volume 1 of 3 received"))
      << form->TheEngine().Job(0).Info.toStdString();
  ConfirmModals([&] { form->StartupDecisions(); });
  EXPECT_TRUE(form->Online());
  ASSERT_TRUE(WaitUntil([&] { return form->TheEngine().Job(0).State != jsActive; }, 180000));
  EXPECT_EQ(form->TheEngine().Job(0).State, jsDone) << form->TheEngine().Job(0).Info.toStdString();
  EXPECT_TRUE(ReadFile(downloads + "/big.bin") == bytes);
  form.reset();
  EXPECT_EQ(bobRuns.Stop(), 0);
}

// A double click as a user makes it on the row named name: a click, then the second press.
void DoubleClickRow(MainWindow& form, const QString& name) {
  const int row = FileRow(form, name);
  ASSERT_GE(row, 0) << name.toStdString();
  const QPoint at = form.tlFiles->visualRect(form.tlFiles->model()->index(row, 0)).center();
  QTest::mouseClick(form.tlFiles->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(form.tlFiles->viewport(), Qt::LeftButton, {}, at);
}

TEST(WindowExchange, FolderRowsOpenGoUpAndDownloadWithWhatTheyHold) {
  REQUIRE_MAILSTACK();
  QApplication app(gArgc, gArgv);
  QTemporaryDir root;
  MailStack::Get().Clear("alice");
  MailStack::Get().Clear("bob");
  const PeerDir bob = PeerDir::Make(root.path(), "bob", true);
  const QString share = root.path() + "/bob-share";
  ASSERT_TRUE(WriteFile(share + "/notes.txt", "Buy milk.\r\n"));
  ASSERT_TRUE(WriteFile(share + "/Trips/map.txt", "north is up\n"));
  ASSERT_TRUE(WriteFile(share + "/Trips/Beach/shell.txt", "a shell\n"));
  const PeerDir alice = PeerDir::Make(root.path(), "alice", false);
  CtlOk(bob, {"friend", "add", bob.Conf(), alice.Address(), share});
  RunningPeer bobRuns(bob);
  ASSERT_TRUE(bobRuns.Online());

  auto form = OpenWindow(alice, root.path());
  const QString downloads = root.path() + "/downloads";
  QDir().mkpath(downloads);
  form->TheEngine().Options().SetDownloadFolder(downloads);
  form->RunAction(form->aOnline);
  ASSERT_TRUE(form->Online());
  // Alice over POP3: each answer that lands starts her pass.
  auto arrivals = std::make_unique<PassOnArrival>(form->TheEngine().Cycle(), "alice");
  // Runs a step that lists, and waits for the listing to be shown.
  const auto listed = [&](const std::function<void()>& step) {
    const int before = form->TheEngine().JobCount();
    form->CheckState();
    step();
    EXPECT_EQ(form->TheEngine().JobCount(), before + 1);
    EXPECT_TRUE(WaitUntil([&] { return form->TheEngine().Job(0).State != jsActive; }, 120000));
    EXPECT_EQ(form->TheEngine().Job(0).State, jsDone) << form->TheEngine().Job(0).Info.toStdString();
    return FileNames(*form);
  };

  // The top: the folder first, with the folder image, and no way up.
  form->cbAddress->setEditText(bob.Address());
  ASSERT_EQ(listed([&] { form->RunAction(form->aList); }), QStringList({"Trips", "notes.txt"}));
  EXPECT_EQ(form->tlFiles->model()->index(0, 1).data().toString(), "");
  const auto image = [&](int row) {
    return form->tlFiles->model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage();
  };
  EXPECT_NE(image(0), image(1));
  // The other order keeps the folders first.
  form->tlFiles->sortByColumn(0, Qt::DescendingOrder);
  EXPECT_EQ(FileNames(*form), QStringList({"Trips", "notes.txt"}));
  form->tlFiles->sortByColumn(0, Qt::AscendingOrder);

  // A double click opens the folder; the address box says where we are.
  EXPECT_EQ(listed([&] { DoubleClickRow(*form, "Trips"); }), QStringList({"..", "Beach", "map.txt"}));
  EXPECT_EQ(form->cbAddress->currentText(), bob.Address() + "/Trips");
  EXPECT_EQ(form->ListingFolder(), "/Trips");
  // Enter on a folder opens it too.
  form->tlFiles->setCurrentIndex(form->tlFiles->model()->index(FileRow(*form, "Beach"), 0));
  form->tlFiles->setFocus();
  EXPECT_EQ(listed([&] { QTest::keyClick(form->tlFiles, Qt::Key_Return); }), QStringList({"..", "shell.txt"}));
  EXPECT_EQ(form->cbAddress->currentText(), bob.Address() + "/Trips/Beach");
  // ".." goes up.
  EXPECT_EQ(listed([&] { DoubleClickRow(*form, ".."); }), QStringList({"..", "Beach", "map.txt"}));
  EXPECT_EQ(form->cbAddress->currentText(), bob.Address() + "/Trips");

  // Downloading a folder row: the folder with what it holds, and a file beside it.
  form->tlFiles->clearSelection();
  for (const char* name : {"Beach", "map.txt", ".."}) SelectFileRow(*form, FileRow(*form, name));
  form->CheckState();
  ConfirmModals([&] { ASSERT_TRUE(form->RunAction(form->aDownload)); });
  EXPECT_EQ(form->TheEngine().Job(0).Text, "Trips/Beach\r\nTrips/map.txt\r\n");
  ASSERT_TRUE(WaitUntil([&] { return form->TheEngine().Job(0).State != jsActive; }, 180000));
  EXPECT_EQ(form->TheEngine().Job(0).State, jsDone) << form->TheEngine().Job(0).Info.toStdString();
  EXPECT_EQ(ReadFile(downloads + "/Beach/shell.txt"), "a shell\n");
  EXPECT_EQ(ReadFile(downloads + "/map.txt"), "north is up\n");

  // A place typed into the address box, then Enter.
  form->cbAddress->setEditText(bob.Address() + "/Trips/Beach/");
  form->activateWindow();  // back from the download dialog
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  form->cbAddress->setFocus();
  EXPECT_EQ(listed([&] { QTest::keyClick(form->cbAddress, Qt::Key_Return); }), QStringList({"..", "shell.txt"}));
  EXPECT_EQ(form->TheEngine().Job(0).Address, bob.Address());

  arrivals.reset();
  form.reset();
  EXPECT_EQ(bobRuns.Stop(), 0);
}

// The Shared tab follows a download of three volumes (two full, a small
// last one) by the bytes sent, and ends at 100 % saying what went out.
TEST(WindowExchange, SharedListFollowsTheBytesSent) {
  REQUIRE_MAILSTACK();
  QApplication app(gArgc, gArgv);
  QTemporaryDir root;
  for (const char* user : {"alice", "bob"}) MailStack::Get().Clear(user);
  const PeerDir bob = PeerDir::Make(root.path(), "bob", false);
  const QString share = root.path() + "/bob-share";
  constexpr qint64 kFileBytes = 2500000, kVolumeBytes = 1000000;
  ASSERT_TRUE(WriteFile(share + "/big.bin", RandomBytes(kFileBytes, 3)));
  CtlOk(bob, {"friend", "add", bob.Conf(), MailStack::Address("alice"), share});
  CtlOk(bob, {"option", "set", bob.Conf(), "OPTIONS_ATTACH_VOLUME", QString::number(kVolumeBytes)});
  auto form = OpenWindow(bob, root.path());
  SetPaceFactor(0.5);  // five seconds between the volumes, as a person would watch them go
  form->RunAction(form->aOnline);
  ASSERT_TRUE(form->Online());
  auto arrivals = std::make_unique<PassOnArrival>(form->TheEngine().Cycle(), "bob");

  ServedListModel& served = form->ServedList();
  struct Step {
    double Progress;
    QString Result;
  };
  std::vector<Step> steps;  // of the download's row
  QObject::connect(&served, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex&) {
    const ServedListModel::Row& r = served.At(from.row());
    if (r.Request.startsWith("download")) steps.push_back({r.Progress, r.Result});
  });
  MailStack::Get().Drop("bob", RawMail(MailStack::Address("alice"), "?_download", "<bytes-1@test>",
                                       "Content-Type: text/plain\r\n\r\nbig.bin\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return !steps.empty() && steps.back().Result.startsWith("3 volumes sent"); }, 120000));

  // Taken up, building, then each volume by its bytes: the full ones 40 % each.
  std::vector<double> sent;
  for (const Step& s : steps)
    if (s.Result.startsWith("Volume ")) sent.push_back(s.Progress);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NEAR(sent[0], 100.0 * kVolumeBytes / kFileBytes, 0.5);
  EXPECT_NEAR(sent[1], 200.0 * kVolumeBytes / kFileBytes, 0.5);
  EXPECT_EQ(sent[2], 100);
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[0].Result, "Active");  // taken up
  EXPECT_EQ(steps[1].Result, "Building the volumes.");
  EXPECT_EQ(steps.back().Progress, 100);
  EXPECT_EQ(steps.back().Result.left(16), "3 volumes sent, ");

  arrivals.reset();
  form.reset();
}

TEST(WindowExchange, SharedListShowsWhatWasServedAndRefused) {
  REQUIRE_MAILSTACK();
  QApplication app(gArgc, gArgv);
  QTemporaryDir root;
  for (const char* user : {"alice", "bob", "carol"}) MailStack::Get().Clear(user);

  // Bob's window serves a folder to alice; carol is no friend.
  const PeerDir bob = PeerDir::Make(root.path(), "bob", false);
  const QString share = root.path() + "/bob-share";
  ASSERT_TRUE(WriteFile(share + "/notes.txt", "Buy milk.\r\n"));
  CtlOk(bob, {"friend", "add", bob.Conf(), MailStack::Address("alice"), share});
  auto form = OpenWindow(bob, root.path());
  form->RunAction(form->aOnline);
  ASSERT_TRUE(form->Online());
  auto arrivals = std::make_unique<PassOnArrival>(form->TheEngine().Cycle(), "bob");

  MailStack::Get().Drop("bob", RawMail(MailStack::Address("alice"), "?_list", "<shared-1@test>"));
  MailStack::Get().Drop("bob", RawMail(MailStack::Address("carol"), "?_download", "<shared-2@test>",
                                       "Content-Type: text/plain\r\n\r\nnotes.txt\r\n"));
  ServedListModel& served = form->ServedList();
  ASSERT_TRUE(WaitUntil([&] {
    if (served.Count() < 2) return false;
    for (int i = 0; i < served.Count(); ++i)
      if (served.At(i).State == jsActive) return false;
    return true;
  }, 120000));
  QMap<QString, ServedListModel::Row> byAddress;
  for (int i = 0; i < served.Count(); ++i) byAddress[served.At(i).Address] = served.At(i);
  ASSERT_EQ(byAddress.size(), 2);
  EXPECT_EQ(byAddress[MailStack::Address("alice")].Request, "list");
  EXPECT_EQ(byAddress[MailStack::Address("alice")].Result, "Done");
  EXPECT_EQ(byAddress[MailStack::Address("carol")].Request, "download");
  EXPECT_EQ(byAddress[MailStack::Address("carol")].Result, "Error: User forbidden.");

  // The list is a tab beside the State list; Remove All clears the one shown.
  EXPECT_FALSE(form->tlShared->isVisible());
  form->tbLists->setCurrentIndex(1);
  EXPECT_TRUE(form->tlShared->isVisible());
  EXPECT_FALSE(form->tlState->isVisible());
  form->CheckState();
  ASSERT_TRUE(form->RunAction(form->aClear));
  EXPECT_EQ(served.Count(), 0);

  arrivals.reset();
  form.reset();
}

namespace {
// The browser of the desktop: the addresses Kestro asks it to open.
class BrowserStandIn : public QObject {
  Q_OBJECT
public:
  QList<QUrl> Opened;
public slots:
  void Open(const QUrl& url) { Opened << url; }
};
}  // namespace

// A person whose provider takes no password signs in from the account
// dialog: the browser opens the provider's page, the dialog shows who is
// signed in, and OK goes online on the tokens alone (the stored password is
// wrong). When the provider later refuses to renew the sign-in, the account
// dialog comes back and says so.
TEST(WindowExchange, SigningInFromTheAccountDialogGoesOnlineAndAnEndedSignInBringsTheDialogBack) {
  REQUIRE_MAILSTACK();
  QApplication app(gArgc, gArgv);
  QTemporaryDir root;
  OAuth2Server server(300);
  ASSERT_TRUE(server.Ok());
  const PeerDir alice = PeerDir::Make(root.path(), "alice", true);
  server.AddToSettings(alice.Settings());
  CtlOk(alice, {"option", "set", alice.Conf(), "OPTIONS_POP3_PASSWORD", "-"}, "Wrong-Secret-1\n");
  BrowserStandIn browser;
  QDesktopServices::setUrlHandler("http", &browser, "Open");
  auto form = OpenWindow(alice, root.path());
  const QString shots = qEnvironmentVariable("KESTRO_SCREENSHOTS");

  QString button, signedIn, secretsNotice, problem;
  bool passwordEnabled = true, busy = false;
  int browsed = 0;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<AccountDialog*>(QApplication::activeModalWidget());
    if (!dialog || busy) return;
    busy = true;
    if (!dialog->SignedIn() && !dialog->SigningIn() && browser.Opened.isEmpty()) {
      button = dialog->btSignIn->isVisible() ? dialog->btSignIn->text() : QString();
      secretsNotice = dialog->lbSecrets->text();
      if (!shots.isEmpty()) dialog->grab().save(shots + "/account-sign-in.png");
      dialog->btSignIn->click();
    } else if (browsed < browser.Opened.size()) {
      // The provider's page signs the person in and sends the browser back to Kestro.
      EXPECT_EQ(OAuth2Server::Browse(browser.Opened[browsed++]).Status, 200);
    } else if (dialog->SignedIn()) {
      signedIn = dialog->lbSignIn->text();
      passwordEnabled = dialog->edPOP3Password->isEnabled();
      if (!shots.isEmpty()) dialog->grab().save(shots + "/account-signed-in.png");
      dialog->findChild<QPushButton*>(QStringLiteral("btOk"))->click();
    } else if (!dialog->SigningIn()) {
      signedIn = dialog->lbSignIn->text();  // why it failed
      dialog->reject();
    }
    busy = false;
  });
  watcher.start(50);
  form->aConfiguration->trigger();
  ASSERT_FALSE(passwordEnabled) << "not signed in: " << signedIn.toStdString();
  ASSERT_TRUE(WaitUntil([&] { return form->Online(); }));
  watcher.stop();
  // The installation's own provider is named by its domain.
  const QString provider = AddressDomain(alice.Address());
  EXPECT_EQ(button, "Sign in with " + provider + "...");
  EXPECT_TRUE(secretsNotice.startsWith("No keyring answered")) << secretsNotice.toStdString();
  EXPECT_EQ(signedIn, "Signed in with " + provider + " as " + alice.Address() + ".");
  EXPECT_FALSE(passwordEnabled);
  EXPECT_EQ(form->TheEngine().Options().SignIn(), SignInMethod::OAuth2);
  EXPECT_EQ(form->TheEngine().Options().IncomingPassword(), "Wrong-Secret-1");

  // The provider ends the sign-in: the next renewal is refused.
  server.Revoke();
  watcher.disconnect();
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<AccountDialog*>(QApplication::activeModalWidget());
    if (!dialog || !problem.isEmpty()) return;
    problem = dialog->lbProblem->text();
    if (!shots.isEmpty()) dialog->grab().save(shots + "/account-sign-in-ended.png");
    dialog->reject();
  });
  watcher.start(50);
  // Tokens that end within the renewal margin are renewed before the next
  // login: the next pass (every second) asks for a renewal.
  form->TheEngine().TokenSource()->SetRefreshMargin(400);
  ASSERT_TRUE(WaitUntil([&] { return !problem.isEmpty(); }));
  watcher.stop();
  EXPECT_EQ(problem, "The sign-in with " + provider + " has ended. Sign in again.");
  QDesktopServices::unsetUrlHandler("http");
  form.reset();
}

#include "test_window_exchange.moc"
