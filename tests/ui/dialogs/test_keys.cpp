// The keys of friends in the friend editor and in the "Friends' keys" dialog,
// on a real application object whose key book writes the configuration after
// every change, as the running program's does.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidget>
#include <optional>

#include "DialogTest.h"
#include "message/PrivateFormat.h"
#include "state/AppState.h"
#include "ui/dialogs/FriendDialog.h"
#include "ui/dialogs/KeyPanel.h"
#include "ui/dialogs/KeysDialog.h"
#include "ui/dialogs/ShareDialog.h"

namespace {

const QByteArray kOld(32, 'o'), kNew(32, 'n'), kOther(32, 'x'), kAnn(32, 'a');

// A configuration: bob is a friend whose key changed, ann someone the user
// only asks (her key trusted), dan a friend whose key has not come yet.
class KeyConfig : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(Conf.isValid() && Shares.isValid());
    Open();
    for (const char* address : {"bob@x.test", "dan@x.test"}) {
      Friend* user = Main->Users().Add();
      user->SetAddress(address);
      user->SetFolder(Shares.path());
    }
    Keys().Observe("bob@x.test", kOld);
    Keys().Observe("bob@x.test", kNew);
    Keys().Observe("ann@x.test", kAnn);
  }

  // Only the book's callback writes: what it does not write is lost.
  void Open() {
    Main = std::make_unique<AppState>(nullptr, Conf.path(), false);
    Main->SetSaveOnDestroy(false);
    Main->PeerKeys().SetOnChanged([this] { Main->Save(); });
  }
  PeerKeyBook& Keys() { return Main->PeerKeys(); }

  // The entry of address as the configuration files have it.
  std::optional<PeerKey> Stored(const QString& address) {
    Main.reset();
    Open();
    const PeerKey* entry = Keys().Find(address);
    return entry ? std::optional<PeerKey>(*entry) : std::nullopt;
  }

  // Opens the share dialog as the main window does, the editor of address
  // (adding a friend when the list has none), lets answer work in it and
  // ends the share dialog with OK or Cancel. The caller's answer closes the editor.
  void EditFriend(const QString& address, bool shareOk, std::function<void(FriendDialog*)> answer) {
    WhenModal<ShareDialog>([=](ShareDialog* form) {
      QAction* open = form->aAddFriend;
      for (int i = 0; i < form->tlFriends->topLevelItemCount(); ++i)
        if (form->tlFriends->topLevelItem(i)->text(0) == address) {
          form->tlFriends->setCurrentItem(form->tlFriends->topLevelItem(i));
          open = form->aEditFriend;
        }
      WhenModal<FriendDialog>(answer);
      open->trigger();
      form->findChild<QPushButton*>(shareOk ? "btOk" : "btCancel")->click();
    });
    if (RunShareDialog(nullptr, Main->Users(), Main->Anonymous(), "x.test", &Keys(), Main->Identity().Public))
      Main->Save();
  }

  QString Number(const QByteArray& key) {
    return KeyPanel::NumberLines(peer::SafetyNumber(Main->Identity().Public, key));
  }

  QTemporaryDir Conf, Shares;
  std::unique_ptr<AppState> Main;
};

void Click(QWidget* in, const char* button) {
  auto* b = in->findChild<QAbstractButton*>(button);
  ASSERT_TRUE(b) << button;
  ASSERT_TRUE(b->isVisible() && b->isEnabled()) << button;
  b->click();
}

QString Text(QWidget* in, const char* label) { return in->findChild<QLabel*>(label)->text(); }

// A picture of a dialog, when KESTRO_SCREENSHOTS names a folder.
void SaveScreenshot(QWidget* window, const QString& name) {
  const QString shots = qEnvironmentVariable("KESTRO_SCREENSHOTS");
  if (shots.isEmpty()) return;
  QDir().mkpath(shots);
  FlushEvents();
  EXPECT_TRUE(window->grab().save(shots + "/" + name));
}

// The line "label: value" of kestroctl's output.
QString CtlLine(const QStringList& args, const QString& label) {
  QProcess p;
  p.start(KESTROCTL, args);
  EXPECT_TRUE(p.waitForFinished(60000));
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n'))
    if (line.startsWith(label + ": ")) return line.mid(label.size() + 2);
  return {};
}

}  // namespace

// The editor of a friend whose key changed warns, shows both safety numbers
// (the ones kestroctl prints) and leaves "Verified" for after the decision.
TEST_F(KeyConfig, EditorShowsAChangedKeyAsKestroctlDoes) {
  Main->Save();
  const QString number = CtlLine({"friend", "key", Conf.path(), "bob@x.test"}, "Safety number");
  const QString newNumber = CtlLine({"friend", "key", Conf.path(), "bob@x.test"}, "New safety number");
  ASSERT_EQ(number.size(), 71);
  EditFriend("bob@x.test", false, [&](FriendDialog* editor) {
    EXPECT_EQ(Text(editor, "lbState"), "KEY CHANGED");
    EXPECT_TRUE(Text(editor, "lbWarning").contains("A mail from bob@x.test came with a different key"));
    EXPECT_EQ(Text(editor, "lbNumber").replace('\n', ' '), number);
    EXPECT_EQ(Text(editor, "lbNewNumber").replace('\n', ' '), newNumber);
    EXPECT_EQ(Text(editor, "lbNumber").count('\n'), 2);  // three lines of four groups, for reading aloud
    EXPECT_FALSE(editor->findChild<QCheckBox*>("chVerified")->isEnabled());
    EXPECT_TRUE(editor->findChild<QPushButton*>("btForget")->isEnabled());
    // Nothing overlaps: the key section lies between the check box and the buttons.
    EXPECT_GE(editor->gbKey->geometry().top(), editor->chChangeDir->geometry().bottom());
    EXPECT_GT(editor->btOk->geometry().top(), editor->gbKey->geometry().bottom());
    EXPECT_LE(editor->btOk->geometry().bottom(), editor->height());
    SaveScreenshot(editor, "friend-key-changed.png");
    Click(editor, "btCancel");
  });
}

// Accept and Keep are made when the editor closes with OK, whatever the share
// dialog ends with, and never when the editor is cancelled.
TEST_F(KeyConfig, EditorDecisionsPersistOnlyWithOk) {
  const struct {
    const char* Button;
    bool EditorOk, ShareOk;
    QByteArray Key, NewKey;
  } cases[] = {
      {"btAccept", true, false, kNew, {}},
      {"btKeep", true, false, kOld, {}},
      {"btAccept", false, true, kOld, kNew},
      {"btKeep", false, true, kOld, kNew},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Button << (c.EditorOk ? " OK" : " Cancel"));
    Keys().Forget("bob@x.test");
    Keys().Observe("bob@x.test", kOld);
    Keys().Observe("bob@x.test", kNew);
    EditFriend("bob@x.test", c.ShareOk, [&](FriendDialog* editor) {
      Click(editor, c.Button);
      EXPECT_FALSE(editor->findChild<QWidget*>("pnChanged")->isVisible());
      EXPECT_TRUE(editor->findChild<QCheckBox*>("chVerified")->isEnabled());
      EXPECT_EQ(Keys().Find("bob@x.test")->NewKey, kNew);  // nothing yet
      Click(editor, c.EditorOk ? "btOk" : "btCancel");
    });
    const std::optional<PeerKey> bob = Stored("bob@x.test");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->Key, c.Key);
    EXPECT_EQ(bob->NewKey, c.NewKey);
  }
}

// The Verified mark: for a known key only, after an accepted key too, and for
// the address typed into a new friend's box.
TEST_F(KeyConfig, EditorSetsTheVerifiedMark) {
  EditFriend("bob@x.test", true, [&](FriendDialog* editor) {
    Click(editor, "btAccept");
    EXPECT_EQ(Text(editor, "lbNumber"), Number(kNew));
    Click(editor, "chVerified");
    Click(editor, "btOk");
  });
  std::optional<PeerKey> bob = Stored("bob@x.test");
  EXPECT_EQ(bob->Key, kNew);
  EXPECT_TRUE(bob->Verified);

  EditFriend("new", true, [&](FriendDialog* editor) {
    // "@x.test" as offered: no key, nothing to decide.
    EXPECT_TRUE(Text(editor, "lbState").startsWith("No key of @x.test is known yet"));
    EXPECT_FALSE(editor->findChild<QCheckBox*>("chVerified")->isEnabled());
    EXPECT_FALSE(editor->findChild<QPushButton*>("btForget")->isEnabled());
    EXPECT_FALSE(editor->findChild<QLabel*>("lbNumber")->isVisible());
    editor->edAddress->setText(" ANN@x.test");
    EXPECT_TRUE(Text(editor, "lbState").startsWith("Trusted since")) << Text(editor, "lbState").toStdString();
    EXPECT_EQ(Text(editor, "lbNumber"), Number(kAnn));
    Click(editor, "chVerified");
    editor->edAddress->setText("ann@x.test");  // the same address: the mark stays
    EXPECT_TRUE(editor->findChild<QCheckBox*>("chVerified")->isChecked());
    editor->edFolder->setText(Shares.path());
    Click(editor, "btOk");
  });
  EXPECT_TRUE(Stored("ann@x.test")->Verified);
  EXPECT_EQ(Main->Users().Count(), 3);

  EditFriend("bob@x.test", true, [&](FriendDialog* editor) {
    Click(editor, "chVerified");  // off again
    Click(editor, "btOk");
  });
  EXPECT_FALSE(Stored("bob@x.test")->Verified);
}

// A mail that brings yet another key while the editor is open: the decision
// taken on the key shown is not applied to the new one; the editor says so
// and shows what came.
TEST_F(KeyConfig, EditorRefusesADecisionOnAKeyThatChangedMeanwhile) {
  EditFriend("bob@x.test", false, [&](FriendDialog* editor) {
    Click(editor, "btAccept");
    Keys().Observe("bob@x.test", kOther);
    const auto message = AnswerMessageBox();
    Click(editor, "btOk");
    EXPECT_TRUE(message->Shown);
    EXPECT_TRUE(message->Text.contains("bob@x.test")) << message->Text.toStdString();
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(editor->findChild<QWidget*>("pnChanged")->isVisible());
    EXPECT_EQ(Text(editor, "lbNewNumber"), Number(kOther));
    Click(editor, "btCancel");
  });
  const std::optional<PeerKey> bob = Stored("bob@x.test");
  EXPECT_EQ(bob->Key, kOld);
  EXPECT_EQ(bob->NewKey, kOther);
}

// Every address of the book and every friend, a changed key first; decisions
// on several rows, kept while moving between them, made only with OK.
TEST_F(KeyConfig, KeysDialogListsEveryAddressAndAppliesOnOk) {
  auto rows = [](KeysDialog* form) {
    QStringList texts;
    for (int i = 0; i < form->tlKeys->topLevelItemCount(); ++i)
      texts << form->tlKeys->topLevelItem(i)->text(0) + " " + form->tlKeys->topLevelItem(i)->text(1);
    return texts;
  };
  const QStringList friends = {"bob@x.test", "Dan@x.test"};
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    WhenModal<KeysDialog>([&](KeysDialog* form) {
      EXPECT_EQ(rows(form), (QStringList{"bob@x.test KEY CHANGED", "ann@x.test Trusted", "Dan@x.test Not known yet"}));
      EXPECT_TRUE(Text(form, "lbOwnKey").endsWith(peer::KeyText(Main->Identity().Public)));
      EXPECT_EQ(Text(form, "lbState"), "KEY CHANGED");  // the first row is shown
      if (!ok) SaveScreenshot(form, "friends-keys.png");
      Click(form, "btKeep");
      form->Select("ANN@x.test");
      Click(form, ok ? "btForget" : "chVerified");
      form->Select("dan@x.test");
      EXPECT_FALSE(form->findChild<QCheckBox*>("chVerified")->isEnabled());
      EXPECT_FALSE(form->findChild<QPushButton*>("btForget")->isEnabled());
      form->Select("bob@x.test");
      EXPECT_FALSE(form->findChild<QWidget*>("pnChanged")->isVisible());  // kept, as decided
      EXPECT_EQ(rows(form),
                (QStringList{"bob@x.test Trusted", ok ? "ann@x.test Forgotten on OK" : "ann@x.test Verified",
                             "Dan@x.test Not known yet"}));
      Click(form, ok ? "btOk" : "btCancel");
    });
    EXPECT_EQ(RunKeysDialog(nullptr, Keys(), Main->Identity().Public, friends), ok);
    const std::optional<PeerKey> bob = Stored("bob@x.test");
    EXPECT_EQ(bob->NewKey, ok ? QByteArray() : kNew);
    EXPECT_EQ(bob->Key, kOld);
    const std::optional<PeerKey> ann = Stored("ann@x.test");
    EXPECT_EQ(ann.has_value(), !ok);
    if (ann) {
      EXPECT_FALSE(ann->Verified);
    }
  }
}

// A key that changed while the dialog was open: nothing is applied, the
// message names the address, its row shows the key anew, and the rest is kept
// for the next OK.
TEST_F(KeyConfig, KeysDialogRefusesDecisionsOnAKeyThatChangedMeanwhile) {
  WhenModal<KeysDialog>([&](KeysDialog* form) {
    EXPECT_EQ(form->tlKeys->currentItem()->text(0), "ann@x.test");  // as asked for
    Click(form, "chVerified");
    form->Select("bob@x.test");
    Click(form, "btAccept");
    Keys().Observe("bob@x.test", kOther);
    const auto message = AnswerMessageBox();
    Click(form, "btOk");
    EXPECT_TRUE(message->Shown);
    EXPECT_TRUE(message->Text.endsWith("bob@x.test")) << message->Text.toStdString();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->tlKeys->topLevelItem(0)->text(1), "KEY CHANGED");
    EXPECT_FALSE(Keys().Find("ann@x.test")->Verified);
    Click(form, "btOk");
  });
  EXPECT_TRUE(RunKeysDialog(nullptr, Keys(), Main->Identity().Public, {}, "ann@x.test"));
  EXPECT_EQ(Stored("bob@x.test")->NewKey, kOther);
  EXPECT_TRUE(Stored("ann@x.test")->Verified);
}
