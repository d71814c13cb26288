/*
 * Builds windows of the program in sample states and passes each one, shown and exposed, to a
 * caller's visit function together with a name for that state; it also offers factories for
 * dialogs ready to run, and the list of sample texts those windows are given. VisitAll opens each
 * window in its own scope, so one is destroyed before the next is built, and Show waits for the
 * window to be exposed and runs pending events before the visit. Sample options, friends, sign-in
 * hooks and key books come from the helpers in the anonymous namespace. InLanguage installs the
 * translators for a language code and returns to EN when it is destroyed.
 */
#include "WindowTour.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "WindowTestEnvironment.h"
#include "core/Jobs.h"
#include "core/Options.h"
#include "core/PeerKeys.h"
#include "core/Providers.h"
#include "core/Users.h"
#include "ui/Language.h"
#include "ui/MainWindow.h"
#include "ui/ServedList.h"
#include "ui/dialogs/AboutDialog.h"
#include "ui/dialogs/AccountDialog.h"
#include "ui/dialogs/DownloadDialog.h"
#include "ui/dialogs/ErrorDialog.h"
#include "ui/dialogs/FriendDialog.h"
#include "ui/dialogs/KeysDialog.h"
#include "ui/dialogs/OptionsDialog.h"
#include "ui/dialogs/PropertiesDialog.h"
#include "ui/dialogs/ShareDialog.h"

namespace window_tour {
namespace {

// Registered during static initialization, so the environment is in place before any test runs;
// the pointer is kept only so that the call happens.
const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new WindowTestEnvironment("test_ui_every_window"));

const QString kHomePage = QStringLiteral("https://kestro.example.org");
const QString kFriend = QStringLiteral("bob@example.test");
// Three different keys: one for the user, plus an old and a new key for a peer, so that both a
// trusted key and a changed key can be shown.
const QByteArray kOwnKey(32, 'm'), kOldKey(32, 'o'), kNewKey(32, 'n');

// A folder that exists for the folder checks.
const QString& ExistingFolder() {
  // Static, so the folder is created once and lasts until the program exits; every window that
  // checks its folder finds one that exists.
  static QTemporaryDir dir;
  static const QString path = dir.path();
  return path;
}

// Filled with the sample settings.
void Sample(ProgramOptions& options) {
  options.SetDownloadFolder(ExistingFolder());
  options.SetPollPeriod(60);
  options.SetAttachCompress(6);
  options.SetAttachVolume(10000000);
  options.SetTimeoutClient(3600);
  options.SetIncomingLogin(QStringLiteral("someone@example.test"));
  options.SetIncomingPassword(QStringLiteral("secret"));
}

std::unique_ptr<ProgramOptions> SampleOptions() {
  // Each call returns a new object, so no dialog shares its options with another.
  auto options = std::make_unique<ProgramOptions>();
  Sample(*options);
  return options;
}

// A sign-in that answers at once with tokens.
AccountSignIn InstantSignIn() {
  AccountSignIn hooks;
  // The endpoints are the same whatever the address or provider.
  hooks.EndpointsFor = [](const QString&, const MailProvider*) -> std::optional<OAuth2Endpoints> {
    return OAuth2Endpoints{QStringLiteral("Example Mail"), QStringLiteral("https://auth.example.test/a"),
                           QStringLiteral("https://auth.example.test/t"), QStringLiteral("mail"),
                           QStringLiteral("client"), QString()};
  };
  hooks.Start = [](const QString&, const OAuth2Endpoints&, AccountSignIn::Done done) -> std::function<void()> {
    // done is called before Start returns, with a refresh token and an empty error, so a sign-in
    // finishes inside the click that starts it.
    done(QStringLiteral("{\"refresh_token\":\"r\"}"), QString());
    return [] {};
  };
  return hooks;
}

void FillFriends(FriendList& users, PublicShare& anonymous) {
  for (const char* address : {"amy@example.org", "bob@example.org"}) {
    // Both friends and the anonymous share point at the same existing folder.
    Friend* user = users.Add();
    user->SetAddress(QString::fromLatin1(address));
    user->SetFolder(ExistingFolder());
  }
  anonymous.SetFolder(ExistingFolder());
}

void Show(QWidget& window, const QString& state,
          const std::function<void(const QString&, QWidget*)>& visit) {
  window.show();
  // ADD_FAILURE instead of ASSERT, so the states that follow are still visited; processEvents then
  // runs the pending layout and paint events.
  if (!QTest::qWaitForWindowExposed(&window)) ADD_FAILURE() << "not shown: " << state.toStdString();
  QApplication::processEvents();
  visit(state, &window);
}

}  // namespace

const QStringList& SampleData() {
  // Built once; it holds every literal the tour writes into the windows, including the temporary
  // folder path, which differs from run to run.
  static const QStringList data = [] {
    QStringList d{kHomePage,
                  kFriend,
                  QStringLiteral("amy@example.org"),
                  QStringLiteral("bob@example.org"),
                  QStringLiteral("someone@example.test"),
                  QStringLiteral("@example.test"),
                  QStringLiteral("https://kestro.example.org/es/"),
                  QStringLiteral("song.ogg"),
                  QStringLiteral("notes.txt"),
                  QStringLiteral("Example Mail"),
                  // messages the windows are given by the layers below
                  QStringLiteral("The server refused the login."),
                  QStringLiteral("No keyring answered."),
                  ExistingFolder()};
    return d;
  }();
  return data;
}

InLanguage::InLanguage(const QString& code)
    : FLanguage(InstallTranslators(*QCoreApplication::instance(), code, QLocale::c())) {}

// Putting EN back keeps one tour's language out of the windows of later tests.
InLanguage::~InLanguage() { InstallTranslators(*QCoreApplication::instance(), QStringLiteral("EN"), QLocale::c()); }

void VisitAll(const std::function<void(const QString& state, QWidget* window)>& visit) {
  // Declared before the main window, so the configuration folder outlives the engine that uses it.
  QTemporaryDir home;
  {
    MainWindow form(std::make_unique<Engine>(home.path() + "/conf"));
    form.TheEngine().SetSecondStart(true);
    Show(form, "main window at start", visit);
    form.FillAddressBox(kFriend);
    form.FillFileTree({{QStringLiteral("song.ogg"), QStringLiteral("4,310KB")},
                       {QStringLiteral("notes.txt"), QStringLiteral("1KB")}});
    JobRowModel& rows = form.TheEngine().Rows();
    // Two job rows: a listing marked done at 100 percent and a download that stays open.
    rows.AddJobRow("20261210101500001", "$_list", "", "list", kFriend);
    rows.UpdateJobRow("20261210101500001", jsDone, "Done", false, 100);
    rows.AddJobRow("20261210103000004", "$_download", "song.ogg\r\n", "download", kFriend);
    // Selects the first row before the status line is set and the State list is opened.
    form.tlState->setCurrentIndex(form.tlState->model()->index(0, 1));
    form.ShowJobStatus(jsActive, JobRowModel::ProgressText(60));
    form.aState->trigger();  // the State list open
    Show(form, "main window with a listing and requests", visit);
    form.ServedList().Opened("20261210094500001", kFriend, "list", "");
    form.tbLists->setCurrentIndex(1);
    Show(form, "main window with the Shared list", visit);
  }
  // An empty code shows the about box in the default language, then ES.
  for (const QString& language : {QString(), QStringLiteral("ES")}) {
    AboutDialog form(nullptr, kHomePage, language);
    form.SetStartupForm(0);
    Show(form, "about box " + language, visit);
  }
  {
    AccountDialog form;
    form.Fill(*SampleOptions());
    Show(form, "account dialog", visit);
    form.SetServersVisible(true);
    Show(form, "account dialog with its servers", visit);
  }
  {
    // With InstantSignIn, clicking the sign-in button reaches the signed-in state at once, before
    // the secrets notice is set.
    AccountDialog form(nullptr, InstantSignIn());
    form.Fill(*SampleOptions());
    form.ShowProblem(QStringLiteral("The server refused the login."));
    Show(form, "account dialog offering the sign-in", visit);
    form.btSignIn->click();
    form.ShowSecretsNotice(QStringLiteral("No keyring answered."));
    Show(form, "account dialog signed in", visit);
  }
  {
    DownloadDialog form;
    form.edDownloadFolder->setText(ExistingFolder());
    Show(form, "download dialog", visit);
  }
  {
    ErrorDialog form;
    form.SetMessage(QStringLiteral("The server refused the login."));
    form.SetDetails({QStringLiteral("S: +OK ready."), QStringLiteral("C: USER someone")});
    Show(form, "error dialog", visit);
    // Calls the button's handler directly to open the details.
    form.btDetailsClick();
    Show(form, "error dialog with details", visit);
  }
  {
    FriendDialog form;
    form.edAddress->setText("@example.test");
    Show(form, "friend editor", visit);
  }
  {
    PeerKeyBook keys;
    // One key observed for the friend is shown as a trusted key.
    keys.Observe(kFriend, kOldKey);
    FriendDialog form;
    form.edAddress->setText(kFriend);
    form.edFolder->setText(ExistingFolder());
    form.ShowKeys(&keys, kOwnKey);
    Show(form, "friend editor with a trusted key", visit);
    // The book changes after ShowKeys, so the key panel is loaded again from a new decision to
    // show the changed key.
    keys.Observe(kFriend, kNewKey);
    form.pnKey->Load(KeyDecision::Of(keys, kFriend));
    Show(form, "friend editor with a changed key", visit);
  }
  {
    PeerKeyBook keys;
    keys.Observe(kFriend, kOldKey);
    // amy is observed with two keys and bob with one, so the keys dialog lists both kinds of
    // entry.
    keys.Observe(QStringLiteral("amy@example.org"), kOldKey);
    keys.Observe(QStringLiteral("amy@example.org"), kNewKey);
    KeysDialog form(nullptr, keys, kOwnKey, {QStringLiteral("someone@example.test")});
    Show(form, "keys dialog", visit);
  }
  {
    OptionsDialog form;
    form.Fill(*SampleOptions());
    Show(form, "options, general", visit);
    // The second top-level item selects the messages page.
    form.tlOptions->setCurrentItem(form.tlOptions->topLevelItem(1));
    Show(form, "options, messages", visit);
  }
  {
    PropertiesDialog form;
    form.Fill({"20240102030405006", "$_download", kFriend, "03:04:05", "03:05:00", jsError, "download",
               "song.ogg", "Time out error."});
    Show(form, "properties", visit);
  }
  {
    // Declared first so it is destroyed last, after the friend list it owns and the dialog filled
    // from it.
    QObject owner;
    FriendList users(&owner);
    PublicShare anonymous;
    FillFriends(users, anonymous);
    ShareDialog form(nullptr, QStringLiteral("example.test"));
    form.FillShareDialog(users, anonymous);
    Show(form, "share dialog, friends", visit);
    // Page 1 of the share tabs is the anonymous share.
    form.pcShares->setCurrentIndex(1);
    Show(form, "share dialog, anonymous", visit);
  }
}

QList<ReadyDialog> ReadyDialogs() {
  // Static, so the book outlives every dialog the factories create; each call to ReadyDialogs
  // observes the same key again.
  static PeerKeyBook keys;
  keys.Observe(kFriend, kOldKey);
  return {
      {"about box", [] { return std::make_unique<AboutDialog>(nullptr, kHomePage, QString()); }},
      {"account dialog",
       [] {
         auto form = std::make_unique<AccountDialog>();
         form->Fill(*SampleOptions());
         return form;
       }},
      {"download dialog",
       [] {
         auto form = std::make_unique<DownloadDialog>();
         form->edDownloadFolder->setText(ExistingFolder());
         return form;
       }},
      {"error dialog",
       [] {
         auto form = std::make_unique<ErrorDialog>();
         form->SetMessage(QStringLiteral("The server refused the login."));
         return form;
       }},
      {"friend editor",
       [] {
         auto form = std::make_unique<FriendDialog>();
         // Marked as new, with an address and an existing folder filled in.
         form->IsNew = true;
         form->edAddress->setText(QStringLiteral("dan@example.test"));
         form->edFolder->setText(ExistingFolder());
         form->ShowKeys(&keys, kOwnKey);
         return form;
       }},
      {"keys dialog", [] { return std::make_unique<KeysDialog>(nullptr, keys, kOwnKey, QStringList{}); }},
      {"options dialog",
       [] {
         auto form = std::make_unique<OptionsDialog>();
         form->Fill(*SampleOptions());
         return form;
       }},
      {"properties dialog",
       [] {
         auto form = std::make_unique<PropertiesDialog>();
         // An active listing, so its end time, file and message stay empty.
         form->Fill({"20240102030405006", "$_list", kFriend, "03:04:05", "", jsActive, "list", "", ""});
         return form;
       }},
      {"share dialog", [] { return std::make_unique<ShareDialog>(nullptr, QStringLiteral("example.test")); }},
  };
}

}  // namespace window_tour
