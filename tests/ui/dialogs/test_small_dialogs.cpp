// The download, properties, about and error dialogs, and what every dialog shares.
#include <QDesktopServices>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "DialogTest.h"
#include "ui/dialogs/AboutDialog.h"
#include "ui/dialogs/AccountDialog.h"
#include "ui/dialogs/DownloadDialog.h"
#include "ui/dialogs/ErrorDialog.h"
#include "ui/dialogs/OptionsDialog.h"
#include "ui/dialogs/PropertiesDialog.h"
#include "ui/dialogs/FriendDialog.h"
#include "ui/dialogs/ShareDialog.h"

// Each dialog is built with its defaults and shown, then its caption, size, fixed size and
// modality are checked against one row of the table.
TEST(Dialogs, CaptionsAndSizes) {
  OptionsDialog options;
  AccountDialog account;
  FriendDialog editor;
  DownloadDialog download;
  PropertiesDialog properties;
  AboutDialog about(nullptr, "", "");
  ShareDialog shares(nullptr, "x.test");
  ErrorDialog error;
  const struct {
    QDialog* Form;
    QString Caption;
    QSize Size;
    bool Fixed;
  } cases[] = {
      {&options, "Options", {398, 265}, true},       {&account, "GMail Configuration", {424, 0}, true},
      {&editor, "New Friend", {389, 140}, true},     {&download, "Download...", {389, 90}, true},
      {&properties, "Properties", {389, 404}, true}, {&about, "About Kestro", {332, 274}, true},
      {&shares, "Share Folders", {360, 472}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Caption.toStdString());
    c.Form->show();
    EXPECT_EQ(c.Form->windowTitle(), c.Caption);
    // A height of 0 in the table marks the dialog whose height follows its size hint, so only its
    // width is compared.
    if (c.Size.height() > 0)
      EXPECT_EQ(c.Form->size(), c.Size);
    else  // as tall as its hint needs
      EXPECT_EQ(c.Form->width(), c.Size.width());
    // A fixed dialog has equal minimum and maximum sizes, so the share dialog, marked not fixed,
    // must differ in at least one of them.
    EXPECT_EQ(c.Form->minimumSize() == c.Form->maximumSize(), c.Fixed);
    EXPECT_TRUE(c.Form->isModal());
    c.Form->hide();
  }
  // The error dialog is not in the table, so only its caption is checked.
  EXPECT_EQ(error.windowTitle(), "Error");
}

// The folder is trimmed and checked; a failed check leaves the dialog open,
// OK hands back the trimmed text, Cancel hands back nothing.
TEST(DownloadDialog, ChecksTheFolder) {
  // The temporary folder holds a real folder and a plain file, so "missing" and "a file, not a
  // folder" are separate failing cases.
  QTemporaryDir dir;
  QFile file(dir.path() + "/file");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const struct {
    QString Typed;
    QString Message;  // empty: accepted
  } cases[] = {
      {"", "Folder is empty."},
      {" \t ", "Folder is empty."},
      {dir.path() + "/missing", "Folder not exists or is inaccessible."},
      {dir.path() + "/file", "Folder not exists or is inaccessible."},
      {"  " + dir.path() + " ", ""},
  };
  // Each case opens a new modal dialog through RunDownloadDialog, filled in from folder, which
  // starts as "/before".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Typed.toStdString());
    QString folder = "/before";
    std::shared_ptr<MessageCapture> message;
    WhenModal<DownloadDialog>([&](DownloadDialog* form) {
      EXPECT_EQ(form->edDownloadFolder->text(), "/before");
      form->edDownloadFolder->setText(c.Typed);
      // The message box answer is armed before OK is clicked, because the failed check shows its
      // box modally from inside that click.
      if (!c.Message.isEmpty()) message = AnswerMessageBox();
      form->findChild<QPushButton*>("btOk")->click();
      // A failed check leaves the dialog open with the trimmed text, so the test closes it with
      // Cancel; otherwise RunDownloadDialog would never return.
      if (!c.Message.isEmpty()) {
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->edDownloadFolder->text(), c.Typed.trimmed());
        form->findChild<QPushButton*>("btCancel")->click();
      }
    });
    // folder changes only on acceptance: for the last case, two spaces, the path and one space
    // come back as just the path.
    const bool ok = RunDownloadDialog(nullptr, folder);
    if (c.Message.isEmpty()) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(folder, dir.path());
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(folder, "/before");
      // An ASSERT is used because message is dereferenced next; if it fails, the whole test ends,
      // not just this case.
      ASSERT_TRUE(message && message->Shown);
      EXPECT_EQ(message->Text, c.Message);
      EXPECT_EQ(message->Icon, QMessageBox::Critical);
    }
  }
}

TEST(PropertiesDialog, ShowsTheRowAndAFailureInRed) {
  // By the checks below, the fields are the thread id, subject, address, start and finish times, a
  // number, the action, the text and the state.
  JobRowView failed{"20240102030405006", "?_download", "amy@x.test", "03:04:05", "03:05:00",
                    0, "download", "a.txt\nb.txt", "Error: Time out error."};
  PropertiesDialog form;
  // The palette's text colour is read before Fill, so the stopped row can be shown to keep the
  // colour that the failed row replaced with red.
  const QColor normalText = form.edState->palette().color(QPalette::Text);
  form.Fill(failed);
  EXPECT_EQ(form.windowTitle(), "Thread Properties");
  EXPECT_EQ(form.edThreadID->text(), "20240102030405006");
  EXPECT_EQ(form.edState->text(), "Error: Time out error.");
  EXPECT_EQ(form.edState->palette().color(QPalette::Text), QColor(255, 0, 0));
  EXPECT_EQ(form.edStarted->text(), "03:04:05");
  EXPECT_EQ(form.edFinished->text(), "03:05:00");
  EXPECT_EQ(form.edAction->text(), "download");
  EXPECT_EQ(form.edAddress->text(), "amy@x.test");
  EXPECT_EQ(form.edSubject->text(), "?_download");
  EXPECT_EQ(form.edText->toPlainText(), "a.txt\nb.txt");
  EXPECT_TRUE(form.edState->isReadOnly());
  EXPECT_TRUE(form.edText->isReadOnly());

  JobRowView stopped{"20240102030405007", "?_list", "bob@x.test", "04:00:00", "04:00:09", 3, "list", "", "Stopped"};
  WhenModal<PropertiesDialog>([&](PropertiesDialog* shown) {
    EXPECT_EQ(shown->edState->text(), "Stopped");
    EXPECT_EQ(shown->edState->palette().color(QPalette::Text), normalText);
    EXPECT_EQ(shown->edFinished->text(), "04:00:09");
    // OK has the focus, so Return closes the box and RunPropertiesDialog returns.
    EXPECT_TRUE(shown->findChild<QPushButton*>("btOk")->hasFocus());
    QTest::keyClick(shown, Qt::Key_Return);
  });
  RunPropertiesDialog(nullptr, stopped);
}

// At start-up the box closes itself after 2 s with OK; from the menu it stays.
TEST(AboutBox, ClosesItselfOnlyAtStartUp) {
  // The clock shows that the start-up box stayed open for its 2 s; 1900 ms leaves room for timer
  // slack.
  QElapsedTimer clock;
  clock.start();
  // A box that does not close itself is closed here after a minute, and fails the test.
  bool closedByTest = false;
  WhenModal<AboutDialog>([&](AboutDialog* box) {
    // The box is the timer's context, so the callback is dropped if the box is destroyed first; a
    // box that closes itself never sets closedByTest.
    QTimer::singleShot(60000, box, [&, box] {
      closedByTest = true;
      box->reject();
    });
  });
  // The last argument picks the mode, 1 at start-up and 0 from the menu, as the test's name and
  // comment describe.
  EXPECT_EQ(RunAboutDialog(nullptr, "https://kestro.example.org", "", 1), QDialog::Accepted);
  EXPECT_FALSE(closedByTest);
  EXPECT_GE(clock.elapsed(), 1900);

  bool stillOpen = false;
  WhenModal<AboutDialog>([&](AboutDialog* box) {
    // 2600 ms is past the 2 s self-close, so a box still visible then proves that no closing timer
    // ran; the test then closes it with OK.
    QTimer::singleShot(2600, box, [&, box] {
      stillOpen = box->isVisible();
      box->findChild<QPushButton*>("btOk")->click();
    });
  });
  EXPECT_EQ(RunAboutDialog(nullptr, "https://kestro.example.org", "", 0), QDialog::Accepted);
  EXPECT_TRUE(stillOpen);
}

// A receiver for the addresses the about box asks the desktop to open.
class TUrlCatcher : public QObject {
  Q_OBJECT
public:
  // The addresses in the order the label clicks asked for them.
  QList<QUrl> Opened;
public slots:
  // Open is invoked by name through the URL handler, so it must be a slot; that needs Q_OBJECT and
  // the moc include at the end.
  void Open(const QUrl& url) { Opened << url; }
};

TEST(AboutBox, TextsLinksAndTheSpanishCredit) {
  TUrlCatcher catcher;
  // Links opened through QDesktopServices are sent to catcher instead of the desktop, so each
  // label click can be checked.
  QDesktopServices::setUrlHandler("https", &catcher, "Open");
  {
    AboutDialog box(nullptr, "https://kestro.example.org/home", "EN");
    // From the menu (0) the box starts no closing timer, which is checked below.
    box.SetStartupForm(0);
    box.show();
    EXPECT_EQ(box.lbVersion->text(), "Version 1.0.3.15");
    EXPECT_TRUE(box.lbVersion->font().bold());
    EXPECT_EQ(box.lbWelcome->text(), "Please visit Kestro Homepage on the web:");
    EXPECT_EQ(box.lbHomePage->text(), "https://kestro.example.org/home");
    EXPECT_TRUE(box.lbHomePage->font().underline());
    // With "EN" the two translator labels stay hidden and the box is 274 high; with "ES" they show
    // and it grows to 300, with OK below them.
    EXPECT_FALSE(box.lbLocalization->isVisible());
    EXPECT_FALSE(box.lbLocalizationHomePage->isVisible());
    EXPECT_EQ(box.height(), 274);
    EXPECT_FALSE(box.aTimer->isActive());
    QTest::mouseClick(box.lbHomePage, Qt::LeftButton);
  }
  {
    AboutDialog box(nullptr, "https://kestro.example.org/home", "ES");
    box.SetStartupForm(0);
    box.show();
    EXPECT_TRUE(box.lbLocalization->isVisible());
    EXPECT_TRUE(box.lbLocalizationHomePage->isVisible());
    EXPECT_EQ(box.height(), 300);
    QPushButton* ok = box.findChild<QPushButton*>("btOk");
    EXPECT_LE(ok->geometry().bottom(), box.height());
    EXPECT_GT(ok->geometry().top(), box.lbLocalizationHomePage->geometry().bottom());
    QTest::mouseClick(box.lbLocalizationHomePage, Qt::LeftButton);
  }
  // The handler is removed before any ASSERT can end the test, so it never points at catcher once
  // catcher is destroyed.
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(catcher.Opened.size(), 2);
  EXPECT_EQ(catcher.Opened[0], QUrl("https://kestro.example.org/home"));
  EXPECT_EQ(catcher.Opened[1], QUrl(kSpanishTranslatorPage));
}

// "Details >>" shows the log lines and becomes "<< Details"; again hides them.
// Escape does what that button does and leaves the dialog open.
TEST(ErrorDialog, DetailsButtonAndEscape) {
  ErrorDialog form;
  form.SetMessage("Connection failed: 3");
  form.SetDetails({"S: +OK ready", "C: USER me"});
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // The collapsed height is read after the window is exposed, when its layout is final.
  const int collapsed = form.height();
  EXPECT_FALSE(form.pnDetails->isVisible());
  EXPECT_EQ(form.btDetails->text(), "Details >>");
  EXPECT_GE(collapsed, form.btDetails->geometry().bottom());
  EXPECT_EQ(form.lbMessage->text(), "Connection failed: 3");
  EXPECT_TRUE(form.findChild<QPushButton*>("btOk")->isDefault());
  EXPECT_TRUE(form.edDetails->isReadOnly());

  // The expected open height is the collapsed height plus the panel's height and 16 more pixels.
  const int opened = collapsed + form.pnDetails->height() + 16;
  // Each round opens and then closes the panel, so the second round starts collapsed again.
  for (const bool byEscape : {false, true}) {
    SCOPED_TRACE(byEscape ? "Escape" : "button");
    auto press = [&] {
      if (byEscape)
        QTest::keyClick(&form, Qt::Key_Escape);
      else
        form.btDetails->click();
    };
    press();
    EXPECT_TRUE(form.pnDetails->isVisible());
    EXPECT_EQ(form.btDetails->text(), "<< Details");
    EXPECT_EQ(form.height(), opened);
    EXPECT_EQ(form.edDetails->toPlainText(), "S: +OK ready\nC: USER me");
    press();
    EXPECT_FALSE(form.pnDetails->isVisible());
    EXPECT_EQ(form.btDetails->text(), "Details >>");
    EXPECT_EQ(form.height(), collapsed);
    EXPECT_TRUE(form.isVisible());
    // A result of 0 shows that Escape did not reject the dialog.
    EXPECT_EQ(form.result(), 0);
  }
  EXPECT_EQ(form.pnDetails->size(), QSize(331, 166));
}

TEST(ErrorDialog, ALongMessageIsShownWhole) {
  ErrorDialog form;
  // The height before any message is set is the baseline that the long message must exceed.
  const int shortHeight = form.height();
  form.SetMessage("Unable to connect POP3 Server.\r\nCheck your POP3 server configuration.\r\nError code: 104\r\n"
                  "The server refused the account name or password.");
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // The label is at least as tall as its text needs at its width, so no line is cut, and the
  // Details button sits below it.
  EXPECT_GE(form.lbMessage->height(), form.lbMessage->heightForWidth(form.lbMessage->width()));
  EXPECT_GT(form.btDetails->y(), form.lbMessage->geometry().bottom());
  EXPECT_GT(form.height(), shortHeight);
  EXPECT_GE(form.height(), form.btDetails->geometry().bottom());
  form.btDetails->click();
  EXPECT_GT(form.pnDetails->y(), form.btDetails->geometry().bottom());
  EXPECT_GE(form.height(), form.pnDetails->geometry().bottom());
}

TEST(ErrorDialog, ShowsALogLessItsFirstLine) {
  QTemporaryDir dir;
  const QString log = dir.path() + "/pop3.log";
  QFile file(log);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The first line of the log is a session header with CRLF line ends; ReadLogDetails drops that
  // line and strips the line ends.
  file.write("session 2024-01-02 03:04:05\r\nS: +OK ready\r\nC: USER me\r\nS: -ERR denied\r\n");
  file.close();

  QStringList lines;
  ASSERT_TRUE(ReadLogDetails(log, lines));
  EXPECT_EQ(lines, (QStringList{"S: +OK ready", "C: USER me", "S: -ERR denied"}));
  // A missing log returns false and empties lines, which still held the three lines from the call
  // above.
  EXPECT_FALSE(ReadLogDetails(dir.path() + "/missing.log", lines));
  EXPECT_TRUE(lines.isEmpty());

  WhenModal<ErrorDialog>([](ErrorDialog* form) {
    EXPECT_EQ(form->lbMessage->text(), "Authentication failed.");
    EXPECT_EQ(form->edDetails->toPlainText(), "S: +OK ready\nC: USER me\nS: -ERR denied");
    QTest::keyClick(form, Qt::Key_Return);
  });
  // The failed read left lines empty, so the log is read again before the dialog is shown.
  ASSERT_TRUE(ReadLogDetails(log, lines));
  ShowErrorDialog(nullptr, "Authentication failed.", lines);
}

#include "test_small_dialogs.moc"
