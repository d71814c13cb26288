// Renders every dialog, filled with sample data, into PNG files of a folder:
//   screenshot_dialogs OUTPUT_FOLDER
// in the language the program would speak (LocalizerExt, else the system's:
// run it under LANG=de_DE.UTF-8 for the German pictures).
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cstdio>

#include "core/Options.h"
#include "core/PeerKeys.h"
#include "core/Users.h"
#include "ui/dialogs/AboutDialog.h"
#include "ui/dialogs/AccountDialog.h"
#include "ui/dialogs/DownloadDialog.h"
#include "ui/dialogs/ErrorDialog.h"
#include "ui/dialogs/OptionsDialog.h"
#include "ui/dialogs/PropertiesDialog.h"
#include "transport/MailResult.h"
#include "ui/Language.h"
#include "ui/dialogs/FriendDialog.h"
#include "ui/dialogs/KeysDialog.h"
#include "ui/dialogs/ShareDialog.h"

namespace {

// Folder taken from the first argument; Shoot writes every picture into it as name.png.
QString gOut;
// Starts true and is ANDed with each save result, so one failed picture makes main return 1 while
// the others are still written.
bool gOk = true;

// The same dialog can be shot again after its state changes, since it stays shown between calls.
void Shoot(QWidget& w, const QString& name) {
  w.show();
  // Several passes, because events handled in one pass can post further ones, such as layout and
  // resize requests, that only a later pass runs before the grab.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const QString file = gOut + '/' + name + ".png";
  // save picks the image format from the .png suffix and returns false when the file cannot be
  // written.
  const bool saved = w.grab().save(file);
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", qPrintable(file));
  gOk &= saved;
}

}  // namespace

int main(int argc, char** argv) {
  // Without a chosen platform or an X display, the offscreen platform lets the program run
  // headless; it must be set before QApplication is constructed, since that picks the platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  InstallTranslators(app);
  if (argc < 2) {
    std::fprintf(stderr, "usage: screenshot_dialogs OUTPUT_FOLDER\n");
    // Exit code 2 for wrong usage, apart from 1 for a failed save.
    return 2;
  }
  // mkpath also creates missing parents; its result is not checked, so a folder that cannot be
  // made shows up as FAILED lines.
  gOut = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(gOut);

  // Plausible values, so the dialogs filled from these options show realistic numbers and texts.
  ProgramOptions options;
  options.SetStartupRun(true);
  options.SetDownloadFolder(QDir::homePath() + "/Downloads");
  options.SetPollPeriod(60);
  options.SetAttachCompress(6);
  options.SetAttachVolume(10000000);
  options.SetTimeoutClient(3600);
  options.SetIncomingLogin("someone");
  options.SetIncomingPassword("secret");

  {
    // Each dialog lives in its own block and is destroyed before the next is built.
    OptionsDialog form;
    form.Fill(options);
    Shoot(form, "options-general");
    // Selecting the second page-list entry switches the dialog to its other page, shot in the same
    // window.
    form.tlOptions->setCurrentItem(form.tlOptions->topLevelItem(1));
    Shoot(form, "options-messages");
  }
  {
    AccountDialog form;
    form.Fill(options);
    Shoot(form, "account");
  }
  {
    // Another provider: the address typed fills the "Servers" section.
    AccountDialog form;
    form.Fill(options);
    form.show();
    form.edPOP3Account->selectAll();
    form.edPOP3Account->insert("someone@gmx.de");  // as typed: the section follows
    form.rbIMAP->setChecked(true);
    // The servers section starts collapsed after Fill; opening it puts the filled servers in the
    // picture.
    form.SetServersVisible(true);
    Shoot(form, "account-servers");
  }
  {
    QObject main;
    FriendList users(&main);
    for (const auto& [address, folder] : {std::pair{"amy@example.org", "/home/me/Photos"},
                                          std::pair{"bob@example.org", "/home/me/Music"},
                                          std::pair{"cat@example.org", "/srv/share/projects"}}) {
      Friend* user = users.Add();
      user->SetAddress(address);
      user->SetFolder(folder);
    }
    PublicShare anonymous;
    anonymous.SetFolder("/srv/share/public");
    ShareDialog form(nullptr, options.Provider().Domain);
    form.FillShareDialog(users, anonymous);
    form.tlFriends->setCurrentItem(form.tlFriends->topLevelItem(1));
    Shoot(form, "shares-friends");
    form.pcShares->setCurrentIndex(1);
    Shoot(form, "shares-anonymous");
    form.aDisableAnonymous->trigger();
    Shoot(form, "shares-anonymous-off");
  }
  {
    FriendDialog form;
    form.setWindowTitle(QCoreApplication::translate("ShareDialog", "New Friend"));
    form.edAddress->setText("dan@" + options.Provider().Domain);
    form.edFolder->setText("/home/me/Shared");
    Shoot(form, "friend-editor");
  }
  {
    // A friend whose key changed, in the friend editor and among the keys.
    PeerKeyBook keys;
    keys.Observe("amy@example.org", QByteArray(32, 'a'));
    keys.Observe("bob@example.org", QByteArray(32, 'o'));
    // A second, different key for the same address leaves that address in the changed-key state
    // the pictures show.
    keys.Observe("bob@example.org", QByteArray(32, 'n'));
    const QByteArray ownKey(32, 'm');
    FriendDialog editor;
    editor.setWindowTitle(QCoreApplication::translate("ShareDialog", "Edit Friend"));
    editor.edAddress->setText("bob@example.org");
    editor.edFolder->setText("/home/me/Music");
    editor.ShowKeys(&keys, ownKey);
    Shoot(editor, "friend-key-changed");
    KeysDialog form(nullptr, keys, ownKey, {"amy@example.org", "bob@example.org"});
    Shoot(form, "friends-keys");
  }
  {
    DownloadDialog form;
    form.edDownloadFolder->setText(options.DownloadFolder());
    Shoot(form, "download");
  }
  {
    PropertiesDialog form;
    form.Fill({"20240102030405006", "?_download", "amy@example.org", "03:04:05", "03:05:00", 0, "download",
               "Photos\\beach.jpg\nPhotos\\hills.jpg", "Error: Time out error."});
    Shoot(form, "properties-error");
  }
  {
    AboutDialog form(nullptr, "https://kestro.example.org", "");
    form.SetStartupForm(0);
    Shoot(form, "about");
  }
  {
    AboutDialog form(nullptr, "https://kestro.example.org", "ES");
    form.SetStartupForm(0);
    Shoot(form, "about-es");
  }
  {
    ErrorDialog form;
    // Going online with a wrong password, as the window shows it.
    MailFailure failure;
    failure.Code = MailCode::AuthFailed;
    failure.Server = "pop.example.com";
    failure.Account = "someone@example.com";
    failure.ServerReply = "-ERR [AUTH] Authentication failed.";
    // Headline and details come from the failure, followed by a blank line and a sample transcript
    // with the password masked.
    form.SetMessage(MailFailureHeadline(failure));
    form.SetDetails(MailFailureDetails(failure) +
                    QStringList{"", "S: +OK ready.", "C: USER someone", "C: PASS ********",
                                "S: -ERR [AUTH] Authentication failed."});
    Shoot(form, "error");
    // Opens the details part, so the second picture shows the dialog expanded.
    form.btDetailsClick();
    Shoot(form, "error-details");
  }
  return gOk ? 0 : 1;
}
