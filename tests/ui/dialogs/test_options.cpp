// The options dialog and the account configuration dialog.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>

#include "DialogTest.h"
#include "core/Options.h"
#include "ui/dialogs/AccountDialog.h"
#include "ui/dialogs/OptionsDialog.h"
#include "ui/dialogs/NumberEdit.h"

namespace {

// Both protocols get their own host and port, so tests can tell which one OK stored: protocol 0
// gives pop.example.test on 995, protocol 1 imap.example.test on 993. The domain completes a login
// that has none, as in "@example.test".
ProviderSettings TestProvider() {
  ProviderSettings p;
  p.IncomingHost = "pop.example.test";
  p.IncomingPort = 995;
  p.Imap4Server = "imap.example.test";
  p.Imap4Port = 993;
  p.Domain = "example.test";
  return p;
}

// Options as a loaded configuration holds them, all within the limits.
void SetTypical(ProgramOptions& o) {
  // Each number lies within its box's limits (poll 30 of at least 10, volume between 1,000,000 and
  // 25,000,000, timeout 3600 of at least 360), so Fill shows them unchanged.
  o.SetStartupSystem(false);
  o.SetStartupRun(true);
  o.SetStartupTray(false);
  o.SetDownloadFolder("/home/me/Downloads");
  o.SetPollPeriod(30);
  o.SetAttachCompress(3);
  o.SetAttachVolume(10000000);
  o.SetTimeoutClient(3600);
}

// A snapshot of the options the dialog edits; the defaulted == compares every field, so one
// EXPECT_EQ checks them all. Accel holds the poll period.
struct OptionValues {
  bool System, Run, Tray;
  QString Folder;
  qint32 Accel, Compress, Volume, Timeout;
  bool operator==(const OptionValues&) const = default;
};
OptionValues ValuesOf(const ProgramOptions& o) {
  // The braces fill the fields in declaration order, so this order must follow OptionValues.
  return {o.StartupSystem(), o.StartupRun(),     o.StartupTray(),  o.DownloadFolder(),
          o.PollPeriod(), o.AttachCompress(), o.AttachVolume(), o.TimeoutClient()};
}
// Lets googletest print both snapshots when a comparison fails.
std::ostream& operator<<(std::ostream& os, const OptionValues& v) {
  return os << v.System << v.Run << v.Tray << ' ' << v.Folder << ' ' << v.Accel << ' ' << v.Compress << ' '
            << v.Volume << ' ' << v.Timeout;
}

// Changes every control of the dialog.
void EditEverything(OptionsDialog* form) {
  // Every value differs from SetTypical's, so any control that OK did not write would leave the
  // snapshot unequal; "best" in lower case stores 9.
  form->cbRunAtStart->setChecked(true);
  form->cbActivateAtRun->setChecked(false);
  form->cbRunInTray->setChecked(true);
  form->edDownloadFolder->setText("  /srv/in  ");
  form->edPOP3AcceleratorTime->setText("60");
  form->edCompressionMethod->setCurrentText("best");
  form->edVolumeSize->setText("2000000");
  form->edDownloadTimeout->setText("7200");
}

}  // namespace

// Cancel runs first on the same options, so its check still sees SetTypical's values before OK
// changes them.
TEST(OptionsDialog, OkWritesEveryControlAndCancelNothing) {
  ProgramOptions options(nullptr, TestProvider());
  SetTypical(options);
  const OptionValues before = ValuesOf(options);

  // The callback is registered before RunOptionsDialog, which returns only once the dialog is
  // closed; it edits and closes the dialog.
  WhenModal<OptionsDialog>([](OptionsDialog* form) {
    EditEverything(form);
    form->findChild<QPushButton*>("btCancel")->click();
  });
  // Cancel returns false and leaves every option as it was.
  EXPECT_FALSE(RunOptionsDialog(nullptr, options));
  EXPECT_EQ(ValuesOf(options), before);

  WhenModal<OptionsDialog>([](OptionsDialog* form) {
    EditEverything(form);
    form->findChild<QPushButton*>("btOk")->click();
  });
  EXPECT_TRUE(RunOptionsDialog(nullptr, options));
  // The folder is taken as typed: neither trimmed nor checked.
  EXPECT_EQ(ValuesOf(options), (OptionValues{true, false, true, "  /srv/in  ", 60, 9, 2000000, 7200}));
}

TEST(OptionsDialog, FillShowsTheOptions) {
  ProgramOptions options(nullptr, TestProvider());
  SetTypical(options);
  // The tray option is turned on so each check box is set by a different option: run at start
  // follows StartupSystem, activate StartupRun, tray StartupTray.
  options.SetStartupTray(true);
  OptionsDialog form;
  form.Fill(options);
  EXPECT_FALSE(form.cbRunAtStart->isChecked());
  EXPECT_TRUE(form.cbActivateAtRun->isChecked());
  EXPECT_TRUE(form.cbRunInTray->isChecked());
  EXPECT_EQ(form.edDownloadFolder->text(), "/home/me/Downloads");
  EXPECT_EQ(form.edPOP3AcceleratorTime->text(), "30");
  EXPECT_EQ(form.edCompressionMethod->currentText(), "Fast");
  // The volume shows with thousands separators; level 3 shows as Fast.
  EXPECT_EQ(form.edVolumeSize->text(), "10,000,000");
  EXPECT_EQ(form.edDownloadTimeout->text(), "3600");
}

// Each name stands for its level; a level that is none of them shows "Normal"
// and confirming without touching the list stores 6; a typed text that is none
// of the names keeps the level.
TEST(OptionsDialog, CompressionNamesAndLevels) {
  // Stored level, name shown after Fill, text typed and level after Apply. Example: stored 5 shows
  // Normal and stores 6 untouched, yet "Normal " with its trailing space matches no name and keeps
  // 5; names match regardless of case.
  const struct {
    qint32 Stored;
    QString Shown;
    QString Typed;  // empty: leave the box alone
    qint32 Confirmed;
  } cases[] = {
      {0, "Store", "", 0},     {1, "Fastest", "", 1},    {3, "Fast", "", 3},      {6, "Normal", "", 6},
      {8, "Good", "", 8},      {9, "Best", "", 9},       {5, "Normal", "", 6},    {-1, "Normal", "", 6},
      {3, "Fast", "GOOD", 8},  {3, "Fast", "fastest", 1}, {3, "Fast", "Ultra", 3}, {5, "Normal", "Normal ", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Stored << " " << c.Typed);
    ProgramOptions options(nullptr, TestProvider());
    SetTypical(options);
    options.SetAttachCompress(c.Stored);
    OptionsDialog form;
    // Before Fill the box already shows Normal among its six names.
    EXPECT_EQ(form.edCompressionMethod->currentText(), "Normal");
    EXPECT_EQ(form.edCompressionMethod->count(), 6);
    form.Fill(options);
    EXPECT_EQ(form.edCompressionMethod->currentText(), c.Shown);
    if (!c.Typed.isEmpty()) form.edCompressionMethod->setCurrentText(c.Typed);
    // Apply writes straight into the options, without running the dialog.
    form.Apply(options);
    EXPECT_EQ(options.AttachCompress(), c.Confirmed);
  }
}

// The number boxes take only digits, no more than their length, and give a
// value within their limits whatever was typed.
TEST(OptionsDialog, NumberBoxesKeepTheirLimits) {
  // Shown and active, since moving the focus away is what rewrites a box with the value it took.
  OptionsDialog form;
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  // Example: "5" gives Value 10 at once, the lower limit, and the text becomes "10" on leaving; in
  // "-5" the minus is refused and 5 becomes the limit 360.
  const struct {
    TNumberEdit* Box;
    const char* Typed;
    const char* Shown;  // after the box is left
    qint64 Value;
  } cases[] = {
      {form.edPOP3AcceleratorTime, "5", "10", 10},
      {form.edPOP3AcceleratorTime, "600", "600", 600},
      {form.edPOP3AcceleratorTime, "12x3", "123", 123},        // the letter is refused
      {form.edPOP3AcceleratorTime, "24192001", "241920", 241920},  // 6 characters at most
      {form.edPOP3AcceleratorTime, "", "10", 10},
      {form.edDownloadTimeout, "100", "360", 360},
      {form.edDownloadTimeout, "999999", "999999", 999999},
      {form.edDownloadTimeout, "-5", "360", 360},
      {form.edVolumeSize, "999", "1,000,000", 1000000},
      {form.edVolumeSize, "99999999", "25,000,000", 25000000},
      {form.edVolumeSize, "123456789", "12,345,678", 12345678},  // 8 characters at most
      {form.edVolumeSize, "5,000,000", "5,000,000", 5000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Box->objectName().toStdString() << " " << c.Typed);
    // Cleared first, so text left from the previous case does not prefix the keys typed now.
    c.Box->clear();
    c.Box->setFocus();
    QTest::keyClicks(c.Box, c.Typed);
    EXPECT_EQ(c.Box->Value(), c.Value);
    form.edDownloadFolder->setFocus();  // leaving the box shows the value taken
    EXPECT_EQ(c.Box->text(), c.Shown);
  }
  // The limits the cases above run into.
  EXPECT_EQ(form.edPOP3AcceleratorTime->MinValue(), 10);
  EXPECT_EQ(form.edPOP3AcceleratorTime->MaxValue(), 2419200);
  EXPECT_EQ(form.edDownloadTimeout->MinValue(), 360);
  EXPECT_EQ(form.edDownloadTimeout->MaxValue(), 2419200);
  EXPECT_EQ(form.edVolumeSize->MinValue(), 1000000);
  EXPECT_EQ(form.edVolumeSize->MaxValue(), 25000000);
}

// Without a configuration file the numbers read 0; a stored number outside
// the limits is no better. The dialog shows the values in effect, the presets,
// and OK without touching anything stores those, not the lower limits.
TEST(OptionsDialog, NumbersNotWithinTheLimitsShowAndStoreThePresets) {
  // Zeros as read without a configuration file, values one step outside each limit, and negatives;
  // every row shows and stores 10, 10,000,000 and 3600. The poll preset equals its lower limit,
  // the other two do not.
  const struct {
    qint32 Accel, Volume, Timeout;
  } stored[] = {{0, 0, 0}, {9, 999999, 359}, {2419201, 25000001, 2419201}, {-1, -1, -1}};
  for (const auto& c : stored) {
    SCOPED_TRACE(testing::Message() << c.Accel << ' ' << c.Volume << ' ' << c.Timeout);
    ProgramOptions options(nullptr, TestProvider());
    options.SetPollPeriod(c.Accel);
    options.SetAttachVolume(c.Volume);
    options.SetTimeoutClient(c.Timeout);
    QString shownAccel, shownVolume, shownTimeout;
    WhenModal<OptionsDialog>([&](OptionsDialog* form) {
      shownAccel = form->edPOP3AcceleratorTime->text();
      shownVolume = form->edVolumeSize->text();
      shownTimeout = form->edDownloadTimeout->text();
      form->findChild<QPushButton*>("btOk")->click();
    });
    EXPECT_TRUE(RunOptionsDialog(nullptr, options));
    EXPECT_EQ(shownAccel, "10");
    EXPECT_EQ(shownVolume, "10,000,000");
    EXPECT_EQ(shownTimeout, "3600");
    EXPECT_EQ(options.PollPeriod(), 10);
    EXPECT_EQ(options.AttachVolume(), 10000000);
    EXPECT_EQ(options.TimeoutClient(), 3600);
  }
}

TEST(OptionsDialog, PageListSwitchesThePages) {
  OptionsDialog form;
  // Selecting an entry switches the stacked widget, checked by which page contains a known
  // control.
  ASSERT_EQ(form.tlOptions->topLevelItemCount(), 2);
  EXPECT_EQ(form.tlOptions->topLevelItem(0)->text(0), "General");
  EXPECT_EQ(form.tlOptions->topLevelItem(1)->text(0), "Messages");
  EXPECT_EQ(form.nbOptions->currentIndex(), 0);
  EXPECT_TRUE(form.nbOptions->currentWidget()->isAncestorOf(form.cbRunAtStart));
  form.tlOptions->setCurrentItem(form.tlOptions->topLevelItem(1));
  EXPECT_EQ(form.nbOptions->currentIndex(), 1);
  EXPECT_TRUE(form.nbOptions->currentWidget()->isAncestorOf(form.edVolumeSize));
  form.tlOptions->setCurrentItem(form.tlOptions->topLevelItem(0));
  EXPECT_EQ(form.nbOptions->currentIndex(), 0);
}

// "..." opens the folder browser at the folder in the box; a confirmed folder
// replaces the text, a cancelled browser leaves it.
TEST(OptionsDialog, FolderBrowserFillsTheBox) {
  // Two distinct folders, so the accepted path can be told from the starting one.
  QTemporaryDir start, chosen;
  OptionsDialog form;
  form.show();
  form.edDownloadFolder->setText(start.path());
  auto* select = form.findChild<QPushButton*>("btSelect");
  ASSERT_TRUE(select);

  QString shownText, startedAt;
  WhenModal<QFileDialog>([&](QFileDialog* browser) {
    shownText = browser->windowTitle();
    startedAt = browser->directory().absolutePath();
    // Rejected: only the title and the starting folder are recorded, and the box must keep its
    // text.
    browser->reject();
  });
  select->click();
  EXPECT_EQ(shownText, "Please specify a directory");
  // Compared as absolute paths, the form in which the browser reports its folder.
  EXPECT_EQ(startedAt, QDir(start.path()).absolutePath());
  EXPECT_EQ(form.edDownloadFolder->text(), start.path());

  WhenModal<QFileDialog>([&](QFileDialog* browser) {
    browser->setDirectory(chosen.path());
    // accept is protected in QFileDialog; called through QDialog it still reaches QFileDialog's
    // override by virtual dispatch, so the browser takes its current folder.
    static_cast<QDialog*>(browser)->accept();
  });
  select->click();
  EXPECT_EQ(QDir(form.edDownloadFolder->text()).absolutePath(), QDir(chosen.path()).absolutePath());
}

TEST(AccountDialog, ShowsTheAccountAndTheServerType) {
  ProgramOptions options(nullptr, TestProvider());
  options.SetIncomingLogin("someone");
  options.SetIncomingPassword("secret");
  // Protocol 1 checks IMAP; before Fill POP3 is checked, and protocol 2 checks IMAP as well.
  options.SetIncomingProtocol(1);
  AccountDialog form;
  EXPECT_TRUE(form.rbPOP3->isChecked());
  form.Fill(options);
  EXPECT_EQ(form.edPOP3Account->text(), "someone");
  EXPECT_EQ(form.edPOP3Password->text(), "secret");
  EXPECT_EQ(form.edPOP3Password->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(form.rbIMAP->isChecked());
  EXPECT_FALSE(form.rbPOP3->isChecked());
  options.SetIncomingProtocol(2);
  form.Fill(options);
  EXPECT_TRUE(form.rbIMAP->isChecked());
}

TEST(AccountDialog, OkSetsAccountAddressAndServerCancelNothing) {
  ProgramOptions options(nullptr, TestProvider());
  options.SetIncomingLogin("old");
  options.SetIncomingPassword("oldpw");
  options.SetIncomingProtocol(1);
  auto edit = [](AccountDialog* form) {
    form->edPOP3Account->setText("New.Name@elsewhere.org");
    form->edPOP3Password->setText("pw");
    form->rbPOP3->setChecked(true);
  };

  WhenModal<AccountDialog>([&](AccountDialog* form) {
    edit(form);
    // Escape rejects the dialog, so nothing is written and the host stays the IMAP one of protocol
    // 1.
    QTest::keyClick(form, Qt::Key_Escape);
  });
  EXPECT_FALSE(RunConfigurationDialog(nullptr, options));
  EXPECT_EQ(options.IncomingLogin(), "old");
  EXPECT_EQ(options.IncomingPassword(), "oldpw");
  EXPECT_EQ(options.IncomingProtocol(), 1);
  EXPECT_EQ(options.IncomingHost(), "imap.example.test");

  WhenModal<AccountDialog>([&](AccountDialog* form) {
    edit(form);
    form->findChild<QPushButton*>("btOk")->click();
  });
  EXPECT_TRUE(RunConfigurationDialog(nullptr, options));
  EXPECT_EQ(options.IncomingLogin(), "New.Name@elsewhere.org");
  // An address of another domain than the installation's is the own address.
  EXPECT_EQ(options.SmtpAddress(), "New.Name@elsewhere.org");
  EXPECT_EQ(options.IncomingPassword(), "pw");
  // POP3 stores protocol 0 with TestProvider's POP host and port.
  EXPECT_EQ(options.IncomingProtocol(), 0);
  EXPECT_EQ(options.IncomingPort(), 995);
  EXPECT_EQ(options.IncomingHost(), "pop.example.test");

  // Empty texts are accepted; IMAP stores type 1.
  WhenModal<AccountDialog>([&](AccountDialog* form) {
    form->edPOP3Account->clear();
    form->edPOP3Password->clear();
    form->rbIMAP->setChecked(true);
    // Return in the account box closes with OK, as the true result shows; an empty login gives the
    // address "@" plus the installation's domain.
    QTest::keyClick(form->edPOP3Account, Qt::Key_Return);
  });
  EXPECT_TRUE(RunConfigurationDialog(nullptr, options));
  EXPECT_EQ(options.IncomingLogin(), "");
  EXPECT_EQ(options.SmtpAddress(), "@example.test");
  EXPECT_EQ(options.IncomingProtocol(), 1);
  EXPECT_EQ(options.IncomingPort(), 993);
}
