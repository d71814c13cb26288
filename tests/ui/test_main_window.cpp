// The main window on the offscreen platform: actions and their enabled rules,
// the State list commands, the panels, the hidden state, and the online cycle
// against the test mail servers.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeWidget>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <functional>
#include <numeric>
#include <random>
#include <vector>
#include <gtest/gtest.h>

#include "MailStack.h"
#include "TestSystem.h"
#include "WaitUntil.h"
#include "WindowTestEnvironment.h"
#include "dialogs/DialogTest.h"
#include "core/Jobs.h"
#include "core/Providers.h"
#include "exchange/OnlineCycle.h"
#include "exchange/PeerExchange.h"
#include "core/TextUtils.h"
#include "state/AppState.h"
#include "platform/Closing.h"
#include "platform/Settings.h"
#include "state/AppState.h"
#include "ui/FileListModel.h"
#include "ui/MainWindow.h"
#include "ui/ServedList.h"
#include "ui/dialogs/AccountDialog.h"
#include "ui/dialogs/KeysDialog.h"
#include "ui/dialogs/NumberEdit.h"

namespace {

const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment("test_main_window"));

// Answers the modal dialogs that open while body runs: each is recorded by its
// title and texts, then closed.
struct ModalLog {
  QStringList Titles;
  QStringList Texts;
  QStringList Status;     // the status panel's text while each was up
  QStringList Headlines;  // the message of an error dialog or message box
  QStringList Focus;      // the object name of the widget with the cursor
  QList<QPixmap> Pictures;
};

ModalLog AnswerModals(const std::function<void()>& body, const QLabel* status = nullptr) {
  ModalLog log;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      log.Titles << modal->windowTitle();
      if (status) log.Status << status->text();
      QString texts;
      for (QLabel* l : modal->findChildren<QLabel*>()) texts += l->text() + '\n';
      for (QWidget* w : modal->findChildren<QWidget*>())
        if (w->metaObject()->indexOfProperty("plainText") >= 0) texts += w->property("plainText").toString() + '\n';
      log.Texts << texts;
      const auto* headline = modal->findChild<QLabel*>("lbMessage");
      const auto* box = qobject_cast<QMessageBox*>(modal);
      log.Headlines << (headline ? headline->text() : box ? box->text() : QString());
      log.Focus << (modal->focusWidget() ? modal->focusWidget()->objectName() : QString());
      log.Pictures << modal->grab();
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
      else modal->close();
    }
  });
  watcher.start(50);
  body();
  watcher.stop();
  return log;
}

// A text of the file tree's row as the view shows it.
QString FileText(MainWindow& form, int row, int column = FileListModel::colName) {
  return form.tlFiles->model()->index(row, column).data().toString();
}

// The file tree's names (or sizes) from the top down.
QStringList FileColumn(MainWindow& form, int column = FileListModel::colName) {
  QStringList texts;
  for (int row = 0; row < form.tlFiles->model()->rowCount(); ++row) texts << FileText(form, row, column);
  return texts;
}

bool FileRowSelected(MainWindow& form, int row) { return form.tlFiles->selectionModel()->isRowSelected(row); }

void SelectFileRow(MainWindow& form, int row) {
  form.tlFiles->selectionModel()->select(form.tlFiles->model()->index(row, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

class MainWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(conf.isValid());
    form = std::make_unique<MainWindow>(std::make_unique<Engine>(conf.path()));
    form->TheEngine().SetSecondStart(true);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  void TearDown() override { form.reset(); }

  // The enabled states of the State actions and the request actions, as "PRDCF LDR" letters.
  QString Enabled() {
    form->CheckState();
    QString s;
    for (QAction* a : {form->aProperties, form->aDelete, form->aClear, form->aCancel, form->aRefresh, form->aList,
                       form->aDownload})
      s += a->isEnabled() ? '1' : '0';
    return s;
  }

  void SetAccount(const QString& user, bool imap, const QString& password = {}) {
    ProgramOptions& o = form->TheEngine().Options();
    o.SetIncomingLogin(MailStack::Address(user));
    o.SetIncomingPassword(password.isEmpty() ? MailStack::Get().Password(user) : password);
    o.SetIncomingProtocol(imap ? 1 : 0);
    o.SetPollPeriod(10);
  }

  QTemporaryDir conf;
  std::unique_ptr<MainWindow> form;
};

}  // namespace

TEST_F(MainWindowTest, OpensAtItsSizeWithTitleAndCollapsedStatePanel) {
  EXPECT_EQ(form->size(), QSize(420, 610));
  EXPECT_EQ(form->windowTitle(), "Kestro 1.0.3.15");
  EXPECT_EQ(form->sbPanel0->text(), " Offline");
  EXPECT_EQ(form->pnState->height(), MainWindow::kStateBarHeight - 1);
  EXPECT_FALSE(form->spBottom->handle(1)->isEnabled());
  EXPECT_TRUE(form->tlState->isColumnHidden(JobRowModel::colNumber));
  EXPECT_FALSE(form->tlState->isColumnHidden(JobRowModel::colState));
  EXPECT_EQ(form->aList->text(), "Go");
  EXPECT_EQ(form->aExit->shortcut(), QKeySequence("Alt+F4"));
  EXPECT_EQ(form->aState->shortcut(), QKeySequence("Shift+F1"));
}

TEST_F(MainWindowTest, EnabledStatesFollowTheCurrentRowAndNothingLocksTheWindow) {
  // P R C S F L D: properties, remove, remove all, stop, refresh, go, download
  EXPECT_EQ(Enabled(), "0000000");
  auto& rows = form->TheEngine().Rows();
  const auto current = [&](int row) { form->tlState->setCurrentIndex(form->tlState->model()->index(row, 1)); };
  rows.AddJobRow("20260301120000001", "$_list", "", "list", "bob@example.test");
  current(0);
  EXPECT_EQ(Enabled(), "1001000");  // an Active row: its details and Stop
  rows.UpdateJobRow("20260301120000001", jsDone, "Done", false, 100);
  EXPECT_EQ(Enabled(), "1110000");  // an ended row; offline: no Refresh, Go or Download
  // A waiting request beside an ended one: the ended one can go, the list too.
  rows.AddJobRow("20260301120000002", "$_list", "", "list", "carol@example.test");
  current(0);
  EXPECT_EQ(Enabled(), "1011000");
  current(1);
  EXPECT_EQ(Enabled(), "1110000");
  EXPECT_TRUE(form->tlState->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // waiting shows no busy cursor
  // Remove All takes the ended rows and leaves the waiting one.
  EXPECT_TRUE(form->RunAction(form->aClear));
  ASSERT_EQ(form->TheEngine().JobCount(), 1);
  EXPECT_EQ(form->TheEngine().Job(0).State, jsActive);
}

TEST_F(MainWindowTest, StopWritesTheFinishTimeAndStopped) {
  form->TheEngine().Rows().AddJobRow("20260301120000001", "$_list", "", "list", "bob@example.test");
  form->tlState->setCurrentIndex(form->tlState->model()->index(0, 1));
  EXPECT_TRUE(form->RunAction(form->aCancel));
  const JobRow& row = form->TheEngine().Job(0);
  EXPECT_EQ(row.State, jsStopped);
  EXPECT_FALSE(row.Finished.isEmpty());
  EXPECT_EQ(form->sbPanel1->text(), "      Stopped");
  // A row that is not Active is not stopped again.
  EXPECT_FALSE(form->RunAction(form->aCancel));
  // Remove, then remove all.
  form->TheEngine().Rows().AddJobRow("20260301120000002", "$_list", "", "list", "bob@example.test");
  form->TheEngine().Rows().UpdateJobRow("20260301120000002", jsDone, "Done", false, 100);
  form->tlState->setCurrentIndex(form->tlState->model()->index(1, 1));
  EXPECT_TRUE(form->RunAction(form->aDelete));
  ASSERT_EQ(form->TheEngine().JobCount(), 1);
  EXPECT_EQ(form->TheEngine().Job(0).Number, "20260301120000002");
  EXPECT_TRUE(form->RunAction(form->aClear));
  EXPECT_EQ(form->TheEngine().JobCount(), 0);
}

TEST_F(MainWindowTest, ARequestThatWentOnFromTheLastRunIsTheCurrentRowAndCanBeStopped) {
  form.reset();
  {
    AppState main(nullptr, conf.path(), false);
    main.SetRequests({{"20260301120000001", "bob@example.test", "me@example.test", "list", "", 50, 0, 0, "12:00:00",
                       QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), ""}});
  }
  form = std::make_unique<MainWindow>(std::make_unique<Engine>(conf.path()));
  ASSERT_EQ(form->TheEngine().JobCount(), 1);
  EXPECT_EQ(form->TheEngine().Job(0).State, jsActive);
  EXPECT_EQ(form->sbPanel1->text(), "      Progress: 0%");  // sent, no bytes of the answer yet
  EXPECT_EQ(Enabled(), "1001000");
  EXPECT_TRUE(form->RunAction(form->aCancel));
  EXPECT_EQ(form->TheEngine().Job(0).State, jsStopped);
  EXPECT_TRUE(form->TheEngine().Main().Requests().isEmpty());
}

TEST_F(MainWindowTest, StatePanelCollapsesAndExpands) {
  QTest::keyClick(form.get(), Qt::Key_F1, Qt::ShiftModifier);
  QApplication::processEvents();
  EXPECT_EQ(form->pnState->height(), MainWindow::kStateExpanded);
  EXPECT_EQ(form->tlState->height(), MainWindow::kStateExpanded - MainWindow::kStateBarHeight);
  EXPECT_TRUE(form->spBottom->handle(1)->isEnabled());
  QTest::keyClick(form.get(), Qt::Key_F1, Qt::ShiftModifier);
  QApplication::processEvents();
  EXPECT_EQ(form->pnState->height(), MainWindow::kStateBarHeight - 1);
  EXPECT_FALSE(form->spBottom->handle(1)->isEnabled());
}

TEST_F(MainWindowTest, ResizingKeepsGoDownloadAndTheStateButtonAtTheRightEnds) {
  form->aState->trigger();  // expanded, so the State bar is laid out in full
  for (int width : {420, 640, 300, 900}) {
    form->resize(width, 610);
    QApplication::processEvents();
    EXPECT_EQ(form->btDownload->geometry().right() + 1, form->tbAddress->width() - MainWindow::kAddressIndent - 1)
        << width;
    EXPECT_EQ(form->btList->geometry().right() + 1, form->btDownload->x()) << width;
    EXPECT_GE(form->btDownload->width(), form->btDownload->sizeHint().width()) << width;
    EXPECT_EQ(form->cbAddress->geometry().right() + 1 + MainWindow::kSeparatorWidth, form->btList->x()) << width;
    EXPECT_EQ(form->btState->geometry().right() + 1, form->tbState->width() - MainWindow::kStateIndent) << width;
  }
}

TEST_F(MainWindowTest, HiddenStateDisablesShortcutsButAltF4) {
  form->FormHide();
  EXPECT_FALSE(form->aState->isEnabled());
  EXPECT_FALSE(form->aEnterListener->isEnabled());
  EXPECT_TRUE(form->aExit->isEnabled());
  const int before = form->pnState->height();
  form->RunAction(form->aState);
  EXPECT_EQ(form->pnState->height(), before);
  form->FormShow();
  EXPECT_TRUE(form->aState->isEnabled());
  EXPECT_TRUE(form->aEnterListener->isEnabled());
  EXPECT_TRUE(form->aEnterListener->shortcuts().contains(QKeySequence(Qt::Key_Return)));
}

TEST_F(MainWindowTest, EnterRunsTheActionOfTheFocusedControl) {
  int lists = 0, downloads = 0, properties = 0;
  QObject::connect(form->aList, &QAction::triggered, [&] { ++lists; });
  QObject::connect(form->aDownload, &QAction::triggered, [&] { ++downloads; });
  QObject::connect(form->aProperties, &QAction::triggered, [&] { ++properties; });
  // Offline, Go and Download are disabled: Enter does nothing in their controls.
  form->cbAddress->setFocus();
  QTest::keyClick(form->cbAddress, Qt::Key_Return);
  EXPECT_EQ(lists, 0);
  // A finished row: Enter in the State list opens its properties.
  form->TheEngine().Rows().AddJobRow("20260301120000001", "$_list", "", "list", "bob@example.test");
  form->TheEngine().Rows().UpdateJobRow("20260301120000001", jsDone, "Done", false, 100);
  form->CheckState();
  form->aState->trigger();  // the State list shown (collapsed, the panel is its bar alone)
  form->tlState->setFocus();
  form->tlState->setCurrentIndex(form->tlState->model()->index(0, 1));
  AnswerModals([&] { QTest::keyClick(form->tlState, Qt::Key_Return); });
  EXPECT_EQ(properties, 1);
  form->FillFileTree({{"a.txt", "1KB"}});  // its row is selected and current
  form->tlFiles->setFocus();
  QTest::keyClick(form->tlFiles, Qt::Key_Return);
  EXPECT_EQ(downloads, 0);
}

TEST_F(MainWindowTest, GoingOnlineArmsTheTimerOverPop3AndImap4) {
  REQUIRE_MAILSTACK();
  for (bool imap : {false, true}) {
    SetAccount("alice", imap);
    const ModalLog modals = AnswerModals([&] { form->RunAction(form->aOnline); });
    EXPECT_TRUE(modals.Titles.isEmpty()) << modals.Titles.join(", ").toStdString();
    EXPECT_TRUE(form->Online()) << imap;
    EXPECT_TRUE(form->PollTimer().isActive());
    EXPECT_EQ(form->PollTimer().interval(), 10000);
    EXPECT_EQ(form->sbPanel0->text(), " Online");
    EXPECT_FALSE(form->aOnline->isEnabled());
    EXPECT_TRUE(form->aOffline->isEnabled());
    EXPECT_EQ(Enabled(), "0000010");  // online with an empty list: Go
    if (!imap) {
      // Download wants a row to download: the ".." row is none.
      form->SetListingPlace("bob@example.test", "/Trips");
      form->FillFileTree({{"a.txt", "1KB"}});
      EXPECT_EQ(Enabled(), "0000011");  // a.txt selected
      form->tlFiles->clearSelection();
      SelectFileRow(*form, 0);
      EXPECT_EQ(Enabled(), "0000010");
      form->tlFiles->selectAll();
      EXPECT_EQ(Enabled(), "0000011");
      form->FillFileTree({});
    }
    form->RunAction(form->aOffline);
    EXPECT_FALSE(form->Online());
    EXPECT_FALSE(form->PollTimer().isActive());
    EXPECT_EQ(form->sbPanel0->text(), " Offline");
  }
}

TEST_F(MainWindowTest, WrongPasswordShowsTheErrorAndTheAccountDialogAndStaysOffline) {
  REQUIRE_MAILSTACK();
  for (bool imap : {false, true}) {
    SetAccount("alice", imap, "Wrong-Secret-77");
    const QString stamp = form->TheEngine().Cycle().OnlineStamp();
    const ModalLog modals = AnswerModals([&] { form->RunAction(form->aOnline); }, form->sbPanel0);
    EXPECT_FALSE(form->Online());
    EXPECT_FALSE(form->PollTimer().isActive());
    EXPECT_GT(form->TheEngine().Cycle().OnlineStamp(), stamp);  // the attempt took a stamp
    ASSERT_EQ(modals.Titles.size(), 2) << modals.Titles.join(", ").toStdString();
    EXPECT_EQ(modals.Titles[0], "Error");
    EXPECT_EQ(modals.Status, QStringList({" Offline", " Offline"}));  // the error and the account dialog
    const QString server = form->TheEngine().Options().IncomingHost();
    EXPECT_TRUE(modals.Headlines[0].startsWith("The server " + server + " refused the login for " +
                                               MailStack::Address("alice") + ": "))
        << modals.Headlines[0].toStdString();
    // The code and what it means under Details, not in the headline.
    EXPECT_FALSE(modals.Headlines[0].contains("104"));
    EXPECT_TRUE(modals.Texts[0].contains("Error code: 104 (The server refused the account name or password.)"))
        << modals.Texts[0].toStdString();
    // The details are the session log without its first line.
    EXPECT_TRUE(modals.Texts[0].contains(imap ? "S: * OK" : "S: +OK")) << modals.Texts[0].toStdString();
    EXPECT_FALSE(modals.Texts[0].contains("session log,"));
    EXPECT_FALSE(modals.Texts[0].contains("Wrong-Secret-77"));
    const QString log = form->TheEngine().Main().LogFolder() + (imap ? "/imap4.log" : "/pop3.log");
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << log.toStdString();
    EXPECT_FALSE(file.readAll().contains("Wrong-Secret-77"));
  }
}

// A failure says what happened in plain words, naming the server or the
// address, with the code and the server's words under Details; the account
// dialog opens only when the account settings are at fault, and after a
// refused login with the cursor in the password field.
TEST_F(MainWindowTest, OnlineErrorsSayWhatHappenedAndOpenTheAccountOnlyWhenItIsAtFault) {
  REQUIRE_MAILSTACK();
  SetAccount("alice", false);
  ProgramOptions& o = form->TheEngine().Options();
  const MailServer incoming = o.IncomingServer(), outgoing = o.OutgoingServer();
  const QString stopped = "cannot be reached. Check your connection, or try again later.";
  struct Case {
    const char* Name;
    std::function<void()> Change;  // of the working account
    QString Request;               // the request's address; none: the failure comes with going online
    QString Headline;              // a pattern
    QString Details;               // a pattern
    bool AccountDialog;
    QString Picture = {};  // the message's picture, taken when KESTRO_SCREENSHOTS names a folder
  } cases[] = {
      {"stopped incoming server",
       [&] {
         o.ChooseServers({incoming.Host, FreeLoopbackPort(), incoming.Security}, outgoing);
       },
       "", "^The mail server " + QRegularExpression::escape(incoming.Host + " " + stopped) + "$", "Error code: 101 ",
       false},
      {"wrong password", [&] { o.SetIncomingPassword("Wrong-Secret-77"); }, "",
       "^The server " +
           QRegularExpression::escape(incoming.Host + " refused the login for " + MailStack::Address("alice")) +
           ": .*Authentication failed.* Check your password\\.$",
       "Error code: 104 ", true},
      {"stopped SMTP server",
       [&] {
         o.ChooseServers(incoming, {outgoing.Host, FreeLoopbackPort(), outgoing.Security});
       },
       MailStack::Address("bob"), "^The mail server " + QRegularExpression::escape(outgoing.Host + " " + stopped) + "$",
       "Error code: 101 ", false, "error-unreachable.png"},
      {"unknown local user", [] {}, "nobody@example.test",
       "^The address nobody@example\\.test does not exist \\(the server said: 550 5\\.1\\.1 "
       "<nobody@example\\.test>: .*User unknown.*\\)\\.$",
       "Error code: 107 (.|\\n)*S: 550 5\\.1\\.1 ", false, "error-550.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    SetAccount("alice", false);
    o.ChooseServers(incoming, outgoing);
    if (c.Request.isEmpty()) {
      c.Change();
    } else {
      ASSERT_TRUE(AnswerModals([&] { form->RunAction(form->aOnline); }).Titles.isEmpty());
      ASSERT_TRUE(form->Online());
      c.Change();
    }
    const ModalLog modals = AnswerModals([&] {
      if (c.Request.isEmpty()) {
        form->RunAction(form->aOnline);
        return;
      }
      // Posted after the window's own call, so it runs once the window has
      // told the failure and opened whatever it opens.
      bool told = false;
      QObject context;
      QObject::connect(
          &form->TheEngine(), &Engine::JobFailed, &context, [&] { told = true; }, Qt::QueuedConnection);
      form->cbAddress->setEditText(c.Request);
      ASSERT_TRUE(form->RunAction(form->aList));
      ASSERT_TRUE(WaitUntil([&] { return told; }));
    });
    ASSERT_FALSE(modals.Titles.isEmpty());
    if (const QString shots = qEnvironmentVariable("KESTRO_SCREENSHOTS"); !shots.isEmpty() && !c.Picture.isEmpty()) {
      QDir().mkpath(shots);
      EXPECT_TRUE(modals.Pictures[0].save(shots + "/" + c.Picture));
    }
    EXPECT_TRUE(QRegularExpression(c.Headline).match(modals.Headlines[0]).hasMatch())
        << modals.Headlines[0].toStdString();
    EXPECT_TRUE(QRegularExpression(c.Details).match(modals.Texts[0]).hasMatch()) << modals.Texts[0].toStdString();
    if (!c.Request.isEmpty()) {
      EXPECT_EQ(form->TheEngine().Job(0).Info, "Error: " + modals.Headlines[0]);
    }
    if (c.AccountDialog) {
      ASSERT_EQ(modals.Titles.size(), 2) << modals.Titles.join(", ").toStdString();
      EXPECT_TRUE(modals.Titles[1].endsWith("Configuration")) << modals.Titles[1].toStdString();
      EXPECT_EQ(modals.Focus[1], "edPOP3Password");
    } else {
      EXPECT_EQ(modals.Titles.size(), 1) << modals.Titles.join(", ").toStdString();
    }
    if (form->Online()) form->RunAction(form->aOffline);
  }
}

// A refused password brings the account dialog; the person types the right
// one and presses OK: Kestro tries again at once and goes online.
TEST_F(MainWindowTest, ConfirmingTheCorrectedPasswordGoesOnline) {
  SetAccount("alice", false, "Wrong-Secret-77");
  QStringList titles;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    titles << modal->windowTitle();
    auto* password = modal->findChild<QLineEdit*>("edPOP3Password");
    auto* ok = modal->findChild<QPushButton*>("btOk");
    if (password && ok) {
      password->setText(MailStack::Get().Password("alice"));
      ok->click();
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
  });
  watcher.start(50);
  form->RunAction(form->aOnline);
  ASSERT_TRUE(WaitUntil([&] { return form->Online(); }));
  watcher.stop();
  ASSERT_EQ(titles.size(), 2) << titles.join(", ").toStdString();  // the error, then the account dialog
  EXPECT_TRUE(titles[1].endsWith("Configuration"));
  EXPECT_TRUE(form->TheEngine().AccountWorked());
}

TEST_F(MainWindowTest, FirstStartOffersTheAccountDialogOnceAndStaysOffline) {
  form.reset();
  QTemporaryDir fresh;
  form = std::make_unique<MainWindow>(std::make_unique<Engine>(fresh.path()));
  EXPECT_FALSE(form->TheEngine().SecondStart());
  const ModalLog first = AnswerModals([&] { form->StartupDecisions(); });
  // The account dialog, named after the installation's provider ("GMail
  // Configuration" for a default installation); no about box, no error.
  const QString caption = ConfigurationCaption(FindMailProvider(InstallSettings::Current().Provider.Domain));
  EXPECT_EQ(first.Titles, QStringList{caption});
  if (!InstallSettings::Current().FileExists) {
    EXPECT_EQ(caption, "GMail Configuration");
  }
  EXPECT_TRUE(form->TheEngine().SecondStart());  // also when the dialog was cancelled
  EXPECT_FALSE(form->Online());
  EXPECT_EQ(form->PollTimer().interval(), 10000);  // no stored options: the preset period
  form.reset();  // the exit writes the configuration

  form = std::make_unique<MainWindow>(std::make_unique<Engine>(fresh.path()));
  const ModalLog second = AnswerModals([&] { form->StartupDecisions(); });
  EXPECT_TRUE(second.Titles.isEmpty()) << second.Titles.join(", ").toStdString();
  EXPECT_TRUE(form->aEnterListener->isEnabled() || !form->isVisible());
}

// The number of threads of this process now.
int ThreadCount() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
  return -1;
}

// A configuration made only by the first start (the account dialog, no
// options stored): online, the timer polls at the preset period and never
// runs more than one pass at a time.
TEST_F(MainWindowTest, SharedListKeepsAtMostItsLimitOfRows) {
  ServedListModel& served = form->ServedList();
  served.Opened("20260101000000000", "friend@example.test", "download", "big.bin\r\n");  // still running
  for (int i = 1; i <= ServedListModel::kMaxRows + 50; ++i) {
    const QString number = QString("2026010100000%1").arg(i, 4, 10, QChar('0'));
    served.Opened(number, "stranger@example.test", "list", "");
    served.Changed(number, jsError, 0, "Error: User forbidden.");
  }
  ASSERT_EQ(served.Count(), ServedListModel::kMaxRows);
  EXPECT_EQ(served.At(0).Address, "friend@example.test");  // the running one stays
  EXPECT_EQ(served.At(served.Count() - 1).Number,
            QString("2026010100000%1").arg(ServedListModel::kMaxRows + 50, 4, 10, QChar('0')));
}

TEST_F(MainWindowTest, FirstStartThenOnlinePollsOnePassAtATime) {
  REQUIRE_MAILSTACK();
  MailStack::Get().Clear("alice");
  MailStack::Get().Clear("bob");
  form.reset();
  QTemporaryDir fresh;
  form = std::make_unique<MainWindow>(std::make_unique<Engine>(fresh.path()));
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<AccountDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    dialog->edPOP3Account->setText(MailStack::Address("alice"));
    dialog->edPOP3Password->setText(MailStack::Get().Password("alice"));
    dialog->findChild<QPushButton*>("btOk")->click();
  });
  answer.start(50);
  form->StartupDecisions();
  answer.stop();
  ASSERT_EQ(form->TheEngine().Options().PollPeriod(), 0);
  if (!form->Online()) AnswerModals([&] { form->RunAction(form->aOnline); });
  ASSERT_TRUE(form->Online());
  EXPECT_EQ(form->PollTimer().interval(), 10000);

  // A few ticks of the timer (30 s), each waited for by its poller, and a
  // plain request from someone without Kestro is answered meanwhile.
  MailStack::Get().Drop("alice", RawMail(MailStack::Address("bob"), "?_list", "<first-list@test>"));
  const int threadsBefore = ThreadCount();
  int mostRunning = 0, mostThreads = 0;
  const int started = form->TheEngine().Cycle().PollersStarted();
  EXPECT_TRUE(WaitUntil([&] {
    mostRunning = std::max(mostRunning, form->TheEngine().Cycle().RunningPollers());
    mostThreads = std::max(mostThreads, ThreadCount());
    return form->TheEngine().Cycle().PollersStarted() >= started + 3 && Subjects("bob").size() == 1;
  }, 120000));
  EXPECT_LE(mostRunning, 1);
  EXPECT_LE(mostThreads, threadsBefore + 10);
  EXPECT_LT(mostThreads, 30);
  ASSERT_EQ(Subjects("bob").size(), 1);
  EXPECT_TRUE(Subjects("bob")[0].startsWith("!_")) << Subjects("bob")[0].toStdString();
  form->RunAction(form->aOffline);
}

TEST_F(MainWindowTest, TicksOnlineStartPassesThatRemovePeerMailsAndLeaveTheOthers) {
  REQUIRE_MAILSTACK();
  const MailStack& stack = MailStack::Get();
  for (bool imap : {false, true}) {
    stack.Clear("alice");
    SetAccount("alice", imap);
    form->TheEngine().Cycle().SetPushEnabled(false);  // the timer's ticks alone start passes here
    AnswerModals([&] { form->RunAction(form->aOnline); });
    ASSERT_TRUE(form->Online());
    // A request older than this session, and an ordinary mail.
    stack.Drop("alice",
               RawMail(MailStack::Address("bob"), "$_20000101000000000_Zm9vYg==", "<old-request@example.test>"));
    stack.Drop("alice", RawMail(MailStack::Address("bob"), "Lunch on Friday?", "<lunch@example.test>"));
    // One pass at a time: the tick starts its poller once the last has ended.
    ASSERT_TRUE(WaitUntil([&] { return form->TheEngine().Cycle().RunningPollers() == 0; }));
    const int started = form->TheEngine().Cycle().PollersStarted();
    form->TheEngine().Cycle().Tick();
    EXPECT_EQ(form->TheEngine().Cycle().PollersStarted(), started + 1);
    WaitUntil([&] { return stack.Mails("alice").size() == 1; });
    const auto left = stack.Mails("alice");
    EXPECT_EQ(left.keys(), QStringList{"<lunch@example.test>"}) << imap;
    form->RunAction(form->aOffline);
    form->TheEngine().Cycle().Tick();  // offline ticks start nothing
    EXPECT_EQ(form->TheEngine().Cycle().PollersStarted(), started + 1);
  }
}

TEST_F(MainWindowTest, FileTreeSortsNamesWithoutCaseAndSizesByValue) {
  form->FillFileTree({{"b.txt", "1,000KB"}, {"A.txt", "999KB"}, {"c.txt", "2KB"}});
  EXPECT_EQ(FileColumn(*form), QStringList({"A.txt", "b.txt", "c.txt"}));
  EXPECT_TRUE(FileRowSelected(*form, 0));
  form->tlFiles->sortByColumn(1, Qt::AscendingOrder);
  EXPECT_EQ(FileColumn(*form), QStringList({"c.txt", "A.txt", "b.txt"}));  // 999KB before 1,000KB
  form->FillFileTree({{"z", "0KB"}});  // a new listing replaces the old one
  EXPECT_EQ(FileColumn(*form), QStringList({"z"}));
  EXPECT_EQ(FileText(*form, 0, 1), "under 1 KB");  // never "0KB"
  // Sizes as a person reads them, sorted by what they stand for.
  form->FillFileTree({{"mb", "1,536KB"}, {"kb", "1,000KB"}, {"odd", "big"}, {"small", "9KB"}});
  form->tlFiles->sortByColumn(1, Qt::AscendingOrder);
  EXPECT_EQ(FileColumn(*form), QStringList({"odd", "small", "kb", "mb"}));
  EXPECT_EQ(FileText(*form, 0, 1), "big");
  EXPECT_EQ(FileText(*form, 3, 1), SizeText(1536 * 1024));
}

TEST_F(MainWindowTest, FolderRowsComeFirstAndLeadInAndUp) {
  const QList<QPair<QString, QString>> listing = {
      {"b.txt", "1KB"}, {"Zoo/", "DIR"}, {"a/", "DIR"}, {"DIR", "2KB"}, {"c.txt/", "3KB"}};
  // At the top: no way up; a name is a folder only with "/" and "DIR".
  form->SetListingPlace("bob@example.test", "/");
  form->FillFileTree(listing);
  EXPECT_EQ(FileColumn(*form), QStringList({"a", "Zoo", "b.txt", "c.txt/", "DIR"}));
  EXPECT_EQ(form->cbAddress->currentText(), "bob@example.test");
  EXPECT_TRUE(FileRowSelected(*form, 0));
  EXPECT_EQ(form->RowFolder(1), "/Zoo");
  EXPECT_EQ(form->RowFolder(2), "");
  form->tlFiles->sortByColumn(1, Qt::DescendingOrder);
  QStringList first = FileColumn(*form).mid(0, 2);
  first.sort();
  EXPECT_EQ(first, QStringList({"Zoo", "a"}));  // folders first in either order
  form->tlFiles->sortByColumn(0, Qt::AscendingOrder);

  // Below the top: the ".." row leads up, and names are asked for with the path.
  form->SetListingPlace("bob@example.test", "/Trips/Beach");
  form->FillFileTree(listing);
  EXPECT_EQ(FileColumn(*form), QStringList({"..", "a", "Zoo", "b.txt", "c.txt/", "DIR"}));
  EXPECT_EQ(form->cbAddress->currentText(), "bob@example.test/Trips/Beach");
  EXPECT_TRUE(FileRowSelected(*form, 1));  // the first entry, not the way up
  EXPECT_EQ(form->RowFolder(0), "/Trips");
  EXPECT_EQ(form->RowFolder(1), "/Trips/Beach/a");
  form->tlFiles->selectAll();
  EXPECT_EQ(form->SelectedFileList(false).split("\r\n", Qt::SkipEmptyParts).size(), 5);  // ".." is nothing to download
  form->tlFiles->clearSelection();
  SelectFileRow(*form, 1);
  SelectFileRow(*form, 3);
  EXPECT_EQ(form->SelectedFileList(true), "Trips/Beach/a\t\r\nTrips/Beach/b.txt\t" + SizeText(1024) + "\r\n");
  form->SetListingPlace("bob@example.test", "/Trips");
  form->FillFileTree({});
  EXPECT_EQ(form->RowFolder(0), "/");
}

// The sort order and the columns chosen in one run are those of the next,
// for the listings that arrive in it.
TEST_F(MainWindowTest, FileTreeKeepsItsSortAndColumnsBetweenRuns) {
  form->tlFiles->sortByColumn(1, Qt::DescendingOrder);
  form->tlFiles->setColumnWidth(0, 180);
  form.reset();
  form = std::make_unique<MainWindow>(std::make_unique<Engine>(conf.path()));
  form->FillFileTree({{"a.txt", "2KB"}, {"b.txt", "30KB"}, {"c.txt", "1KB"}});
  EXPECT_EQ(FileColumn(*form), QStringList({"b.txt", "a.txt", "c.txt"}));
  EXPECT_EQ(form->tlFiles->header()->sortIndicatorSection(), 1);
  EXPECT_EQ(form->tlFiles->header()->sortIndicatorOrder(), Qt::DescendingOrder);
  EXPECT_EQ(form->tlFiles->columnWidth(0), 180);
}

// A flat folder of 100,000 files (and a few folders), one level down, as a
// listing reply brings it: every row shown, in order by either column in
// either direction with the ".." row on top and the folders next, and a
// selection of every row, or of rows scattered over the folder that a sort
// then moves, asks for each of its names once.
TEST_F(MainWindowTest, AHundredThousandFileListingIsShownSortedAndSelected) {
  constexpr int kFiles = 100000;
  // The files in a shuffled order, in two cases; each size its own, in an
  // order that is neither the names' nor their reverse.
  std::vector<int> numbers(kFiles);
  std::iota(numbers.begin(), numbers.end(), 0);
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
  QHash<QString, qint64> kbOf;
  QString listing, smallest, largest;
  for (const int n : numbers) {
    const QString name = QStringLiteral("%1_%2.jpg").arg(n % 2 ? "img" : "IMG").arg(n, 6, 10, QChar('0'));
    const qint64 kb = (qint64(n) * 7919 + 12345) % kFiles;
    kbOf.insert(name, kb);
    if (kb == 0) smallest = name;
    if (kb == kFiles - 1) largest = name;
    listing += name + '\t' + FormatSizeKB(kb * 1024) + "\r\n";
  }
  listing += "Zoo/\tDIR\r\nalbum/\tDIR\r\nBeach/\tDIR\r\n";
  const QStringList folders = {"album", "Beach", "Zoo"};
  const int rows = 1 + int(folders.size()) + kFiles;

  form->TheEngine().Rows().AddJobRow("20260301120000001", "$_list", "Photos", "list", "bob@example.test");
  form->TheEngine().Exchange().ListingArrived("20260301120000001", listing);
  const QAbstractItemModel& shown = *form->tlFiles->model();
  ASSERT_EQ(shown.rowCount(), rows);
  EXPECT_EQ(form->cbAddress->currentText(), "bob@example.test/Photos");
  EXPECT_EQ(form->tlFiles->currentIndex().row(), 1);  // the first folder, not the way up
  EXPECT_TRUE(FileRowSelected(*form, 1));

  const struct {
    int Column;
    Qt::SortOrder Order;
    QString First, Last;  // of the files
  } sorts[] = {
      {1, Qt::AscendingOrder, smallest, largest},
      {1, Qt::DescendingOrder, largest, smallest},
      {0, Qt::DescendingOrder, "img_099999.jpg", "IMG_000000.jpg"},
      {0, Qt::AscendingOrder, "IMG_000000.jpg", "img_099999.jpg"},
  };
  for (const auto& sort : sorts) {
    SCOPED_TRACE(testing::Message() << "column " << sort.Column << (sort.Order == Qt::AscendingOrder ? " up" : " down"));
    form->tlFiles->sortByColumn(sort.Column, sort.Order);
    ASSERT_EQ(shown.rowCount(), rows);
    EXPECT_EQ(FileText(*form, 0), "..");
    QStringList folderRows = {FileText(*form, 1), FileText(*form, 2), FileText(*form, 3)};
    if (sort.Column == 0) {
      EXPECT_EQ(folderRows, sort.Order == Qt::AscendingOrder ? folders : QStringList({"Zoo", "Beach", "album"}));
    } else {
      std::sort(folderRows.begin(), folderRows.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
      });
      EXPECT_EQ(folderRows, folders);
    }
    const int firstFile = 1 + int(folders.size());
    EXPECT_EQ(FileText(*form, firstFile), sort.First);
    EXPECT_EQ(FileText(*form, rows - 1), sort.Last);
    EXPECT_EQ(FileText(*form, rows - 1, 1), ListedSizeText(FormatSizeKB(kbOf.value(sort.Last) * 1024)));
    // Every file after the one before it.
    int outOfOrder = 0;
    QString before = FileText(*form, firstFile);
    for (int row = firstFile + 1; row < rows; ++row) {
      const QString name = FileText(*form, row);
      const bool ordered = sort.Column == 0 ? before.compare(name, Qt::CaseInsensitive) < 0
                                            : kbOf.value(before, -1) < kbOf.value(name, -1);
      outOfOrder += (sort.Order == Qt::AscendingOrder) == ordered ? 0 : 1;
      before = name;
    }
    EXPECT_EQ(outOfOrder, 0);
  }

  // Everything selected: every folder and file once, with the folder's path.
  QSet<QString> everything;
  for (const QString& folder : folders) everything.insert("Photos/" + folder);
  for (auto at = kbOf.cbegin(); at != kbOf.cend(); ++at) everything.insert("Photos/" + at.key());
  const auto asked = [&] {
    const QStringList lines = form->SelectedFileList(false).split("\r\n", Qt::SkipEmptyParts);
    const QSet<QString> names(lines.begin(), lines.end());
    EXPECT_EQ(names.size(), lines.size()) << "a name asked for twice";
    return names;
  };
  form->tlFiles->selectAll();
  EXPECT_EQ(asked(), everything);

  // A third of the files, scattered over the rows, stays selected through a sort.
  form->tlFiles->clearSelection();
  QItemSelection third;
  QSet<QString> thirdNames;
  for (int row = 0; row < rows; ++row) {
    const QString name = FileText(*form, row);
    if (kbOf.value(name, 1) % 3 != 0) continue;
    third.select(shown.index(row, 0), shown.index(row, 1));
    thirdNames.insert("Photos/" + name);
  }
  // (Whole rows already: Rows would make the selection model merge each range into all the others.)
  form->tlFiles->selectionModel()->select(third, QItemSelectionModel::Select);
  EXPECT_EQ(asked(), thirdNames);
  form->tlFiles->sortByColumn(1, Qt::DescendingOrder);
  EXPECT_EQ(asked(), thirdNames);
}

// Tools > Friends' Keys... opens the keys of the engine's book, the friends
// without a key among them; what it decides reaches the configuration.
TEST_F(MainWindowTest, ToolsMenuOpensFriendsKeys) {
  form->TheEngine().Main().PeerKeys().Observe("ann@example.test", QByteArray(32, 'a'));
  Friend* bob = form->TheEngine().Users().Add();
  bob->SetAddress("bob@example.test");
  bob->SetFolder(conf.path());
  QAction* entry = nullptr;
  for (QAction* menu : form->menuBar()->actions())
    if (menu->text() == "&Tools")
      for (QAction* a : menu->menu()->actions())
        if (a->text() == "Friends' &Keys...") entry = a;
  ASSERT_TRUE(entry);
  QStringList rows;
  WhenModal<KeysDialog>([&](KeysDialog* keys) {
    for (int i = 0; i < keys->tlKeys->topLevelItemCount(); ++i) rows << keys->tlKeys->topLevelItem(i)->text(0);
    keys->findChild<QAbstractButton*>("chVerified")->click();
    keys->findChild<QPushButton*>("btOk")->click();
  });
  entry->trigger();
  EXPECT_EQ(rows, (QStringList{"ann@example.test", "bob@example.test"}));
  AppState stored(nullptr, conf.path(), false);
  stored.SetSaveOnDestroy(false);
  ASSERT_TRUE(stored.PeerKeys().Find("ann@example.test"));
  EXPECT_TRUE(stored.PeerKeys().Find("ann@example.test")->Verified);
}

TEST(MainWindowPlace, AddressBoxTextIsAnAddressAndAFolder) {
  const struct {
    QString Text, Address, Folder, Shown;
  } cases[] = {
      {"bob@x.test", "bob@x.test", "/", "bob@x.test"},
      {" bob@x.test/Trips/Beach/ ", "bob@x.test", "/Trips/Beach", "bob@x.test/Trips/Beach"},
      {"bob@x.test/", "bob@x.test", "/", "bob@x.test"},
      {"a/b@x.test/c", "a/b@x.test", "/c", "a/b@x.test/c"},  // the folder starts after the domain
      {"nobody/x", "nobody/x", "/", "nobody/x"},
      {"", "", "/", ""},
  };
  for (const auto& c : cases) {
    const MainWindow::Place place = MainWindow::SplitPlace(c.Text);
    EXPECT_EQ(place.Address, c.Address) << c.Text.toStdString();
    EXPECT_EQ(place.Folder, c.Folder) << c.Text.toStdString();
    EXPECT_EQ(MainWindow::PlaceText(place.Address, place.Folder), c.Shown) << c.Text.toStdString();
  }
}

TEST_F(MainWindowTest, OneClickOnTheTrayIconBringsTheWindowBack) {
  for (const QSystemTrayIcon::ActivationReason reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick}) {
    form->hide();
    form->FormHide();
    emit form->tiTray->activated(reason);
    EXPECT_TRUE(form->isVisible()) << int(reason);
  }
  // The menu's own button opens the menu, not the window.
  form->hide();
  form->FormHide();
  emit form->tiTray->activated(QSystemTrayIcon::Context);
  EXPECT_FALSE(form->isVisible());
}

TEST_F(MainWindowTest, ClosingWithoutATrayMinimisesAndKeepsRunning) {
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "this platform has a tray";
  form->StartupDecisions();  // the end of start-up, where a tray icon would be shown
  form->show();
  form->close();
  EXPECT_FALSE(IsClosing());
  EXPECT_TRUE(form->isMinimized());
  EXPECT_TRUE(form->isVisible());  // on the task bar, not hidden
  // Minimising by the program's own command does the same.
  form->showNormal();
  form->RunAction(form->aMinimize);
  EXPECT_TRUE(form->isMinimized());
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(IsClosing());
}

// Answers each question box that opens while body runs with key (Enter takes
// the default button), recording its text.
QStringList AnswerQuestions(Qt::Key key, QMessageBox::StandardButton click, const std::function<void()>& body) {
  QStringList texts;
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    texts << box->text();
    if (click != QMessageBox::NoButton) box->button(click)->click();
    else QTest::keyClick(box, key);
  });
  watcher.start(50);
  body();
  watcher.stop();
  return texts;
}

TEST_F(MainWindowTest, ExitWithRunningRequestsAsksAndEnterKeepsTheProgramRunning) {
  // The tray menu's Exit is the same command.
  EXPECT_TRUE(form->pmTray->actions().contains(form->aExit));
  form->TheEngine().Rows().AddJobRow("20260301120000001", "$_list", "", "list", "bob@example.test");
  QStringList asked = AnswerQuestions(Qt::Key_Return, QMessageBox::NoButton, [&] { form->RunAction(form->aExit); });
  EXPECT_EQ(asked, QStringList{"1 request is still running. Exit anyway?"});
  EXPECT_FALSE(IsClosing());

  form->TheEngine().Rows().AddJobRow("20260301120000002", "$_download", "a.txt\r\n", "download", "carol@example.test");
  asked = AnswerQuestions(Qt::Key_Escape, QMessageBox::NoButton, [&] { form->RunAction(form->aExit); });
  EXPECT_EQ(asked, QStringList{"2 requests are still running. Exit anyway?"});
  EXPECT_FALSE(IsClosing());

  // Yes ends the program's event loop, as does Exit with nothing running.
  for (const bool running : {true, false}) {
    if (!running) form->TheEngine().RemoveAll();
    QTimer::singleShot(0, [&] {
      asked = AnswerQuestions(Qt::Key_unknown, QMessageBox::Yes, [&] { form->RunAction(form->aExit); });
    });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(asked.size(), running ? 1 : 0);
    EXPECT_TRUE(IsClosing());
    SetClosing(false);
  }
}

TEST_F(MainWindowTest, ARequestThatEndsOutOfSightIsTold) {
  QStringList told;
  QObject::connect(form.get(), &MainWindow::Notified,
                   [&](const QString& title, const QString& text) { told << title + ": " + text; });
  form->hide();
  form->FormHide();
  // A failure also shows its own message box (posted): it is waited for and closed.
  int boxes = 0;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      ++boxes;
      box->reject();
    }
  });
  closer.start(20);
  auto report = [&](const QString& jobId, qint32 state, const QString& message) {
    const int before = boxes;
    form->TheEngine().Exchange().UpdateJobRow(jobId, state, message, false, 100, FailureKind::TimedOut);
    if (state == jsError) {
      EXPECT_TRUE(WaitUntil([&] { return boxes > before; }));
    }
  };
  struct Case {
    const char* JobId;
    const char* Command;
    qint32 State;
    const char* Message;
    const char* Told;  // empty: nothing
  };
  const Case cases[] = {
      {"20260301120000001", "download", jsDone, "Done", "Kestro: The download from bob@example.test is done."},
      {"20260301120000002", "list", jsError, "Error: Request timed out.",
       "Kestro: The list request to bob@example.test failed: Request timed out."},
      {"20260301120000003", "list", jsActive, "", ""},  // still running
  };
  for (const Case& c : cases) {
    told.clear();
    form->TheEngine().Rows().AddJobRow(c.JobId, QString("$_") + c.Command, "", c.Command, "bob@example.test");
    report(c.JobId, c.State, c.Message);
    EXPECT_EQ(told, QString(c.Told).isEmpty() ? QStringList{} : QStringList{c.Told}) << c.JobId;
  }
  // A later report of an ended request is not told again.
  told.clear();
  report("20260301120000001", jsDone, "Done");
  EXPECT_TRUE(told.isEmpty());
  // Nor one that the user stopped.
  form->show();
  form->tlState->setCurrentIndex(form->tlState->model()->index(0, 1));  // the newest, Active
  ASSERT_TRUE(form->RunAction(form->aCancel));
  form->hide();
  report("20260301120000003", jsError, "Error: Stopped.");
  EXPECT_TRUE(told.isEmpty()) << told.join(", ").toStdString();
}

TEST_F(MainWindowTest, TheStatusBarSwitchChangesTheStateAndSaysHowItWent) {
  MailCode code = MailCode::Ok;
  form->TheEngine().Cycle().SetAccountTest([&](const IncomingAccount&, bool, const QString&) { return code; });
  ASSERT_TRUE(form->statusBar()->isAncestorOf(form->btOnline));
  form->CheckState();
  EXPECT_EQ(form->btOnline->text(), "Go online");
  form->btOnline->click();
  EXPECT_TRUE(form->Online());
  EXPECT_EQ(form->sbPanel0->text(), " Online");
  EXPECT_TRUE(form->sbPanel1->text().startsWith("Online: ")) << form->sbPanel1->text().toStdString();
  EXPECT_EQ(form->btOnline->text(), "Go offline");
  form->btOnline->click();
  EXPECT_FALSE(form->Online());
  EXPECT_EQ(form->btOnline->text(), "Go online");

  // A failed test: the error and the account dialog, then the status bar says why.
  code = MailCode::AuthFailed;
  const ModalLog modals = AnswerModals([&] { form->btOnline->click(); });
  EXPECT_EQ(modals.Titles.size(), 2);
  EXPECT_FALSE(form->Online());
  EXPECT_EQ(form->sbPanel0->text(), " Offline");
  EXPECT_TRUE(form->sbPanel1->text().startsWith("Offline: The server ")) << form->sbPanel1->text().toStdString();
  EXPECT_TRUE(form->sbPanel1->text().contains("refused the login")) << form->sbPanel1->text().toStdString();
}

// The first start as a person makes it: the account dialog, then online at
// once when the account works; otherwise offline, and the status bar says why.
TEST_F(MainWindowTest, FirstStartGoesOnlineAfterTheAccountDialog) {
  REQUIRE_MAILSTACK();
  for (const bool rightPassword : {true, false}) {
    form.reset();
    QTemporaryDir fresh;
    form = std::make_unique<MainWindow>(std::make_unique<Engine>(fresh.path()));
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      auto* dialog = qobject_cast<AccountDialog*>(modal);
      if (!dialog) {
        if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();  // the error of a failed test
        return;
      }
      dialog->edPOP3Account->setText(MailStack::Address("alice"));
      dialog->edPOP3Password->setText(rightPassword ? MailStack::Get().Password("alice") : "Wrong-Secret-77");
      dialog->findChild<QPushButton*>("btOk")->click();
    });
    answer.start(50);
    form->StartupDecisions();
    answer.stop();
    EXPECT_EQ(form->Online(), rightPassword);
    EXPECT_EQ(form->sbPanel0->text(), rightPassword ? " Online" : " Offline");
    const QString said = form->sbPanel1->text();
    EXPECT_TRUE(said.startsWith(rightPassword ? "Online: " : "Offline: The server ")) << said.toStdString();
    if (form->Online()) form->RunAction(form->aOffline);
  }
}

// The first start with servers typed into the account dialog's "Servers"
// section: the installation names servers that answer nothing, the section
// points at the test stack (IMAP4 over TLS), and the program goes online with
// what was typed. The configuration keeps the servers for the next start.
TEST_F(MainWindowTest, FirstStartWithServersTypedIntoTheDialogGoesOnline) {
  REQUIRE_MAILSTACK();
  const MailStack& stack = MailStack::Get();
  const QByteArray before = qgetenv("KESTRO_SETTINGS");
  QTemporaryDir home;
  {
    QFile in(QString::fromLocal8Bit(before));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QStringList lines;
    for (const QString& line : QString::fromUtf8(in.readAll()).split('\n'))
      lines << (line.contains("_PORT=") ? line.section('=', 0, 0) + "=1" : line);  // nothing listens on port 1
    QFile out(home.path() + "/settings.ini");
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(lines.join('\n').toUtf8());
    qputenv("KESTRO_SETTINGS", out.fileName().toUtf8());
    InstallSettings::Reload();
  }
  struct Restore {
    QByteArray File;
    ~Restore() {
      qputenv("KESTRO_SETTINGS", File);
      InstallSettings::Reload();
    }
  } restore{before};
  ASSERT_EQ(InstallSettings::Current().Provider.Imap4Port, 1);

  form.reset();
  QTemporaryDir fresh;
  form = std::make_unique<MainWindow>(std::make_unique<Engine>(fresh.path()));
  QStringList captions;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* dialog = qobject_cast<AccountDialog*>(modal);
    if (!dialog) {
      if (auto* other = qobject_cast<QDialog*>(modal)) other->reject();
      return;
    }
    captions << dialog->windowTitle();
    QTest::keyClicks(dialog->edPOP3Account, MailStack::Address("alice"));
    dialog->edPOP3Password->setText(stack.Password("alice"));
    dialog->rbIMAP->click();
    dialog->btServers->click();
    auto retype = [](QLineEdit* box, const QString& text) {
      box->selectAll();
      QTest::keyClicks(box, text);
    };
    retype(dialog->edIncomingServer, "localhost");
    retype(dialog->edIncomingPort, QString::number(stack.Imap4Port()));
    retype(dialog->edOutgoingServer, "localhost");
    retype(dialog->edOutgoingPort, QString::number(stack.SmtpPort()));
    dialog->findChild<QPushButton*>("btOk")->click();
  });
  answer.start(50);
  form->StartupDecisions();
  answer.stop();
  ASSERT_EQ(captions.size(), 1) << captions.join('|').toStdString();
  EXPECT_TRUE(form->Online()) << form->sbPanel1->text().toStdString();
  const ProgramOptions& o = form->TheEngine().Options();
  EXPECT_TRUE(o.ServersChosen());
  EXPECT_EQ(o.IncomingHost(), "localhost");
  EXPECT_EQ(o.IncomingPort(), stack.Imap4Port());
  EXPECT_EQ(o.IncomingSecurity(), MailSecurity::Tls);
  EXPECT_EQ(o.SmtpServer(), "localhost");
  EXPECT_EQ(o.SmtpPort(), stack.SmtpPort());
  EXPECT_EQ(o.SmtpAddress(), MailStack::Address("alice"));
  if (form->Online()) form->RunAction(form->aOffline);
  form.reset();
  AppState again(nullptr, fresh.path(), false);
  EXPECT_EQ(again.Options().IncomingHost(), "localhost");
  EXPECT_EQ(again.Options().SmtpPort(), stack.SmtpPort());
}
