// The main window and every dialog for a person who uses only the keyboard or
// a screen reader: every control has a name a screen reader can say, every
// mnemonic of a label leads somewhere and no two mnemonics of a window or of
// a menu are the same (in English and in German), Tab reaches every control,
// and each dialog is confirmed with Enter and left with Escape.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include "WindowTour.h"
#include "dialogs/DialogTest.h"

namespace {

std::string Name(const QWidget* w) {
  return (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName())
      .toStdString();
}

// Whether w is a part of a control rather than a control (the edit of a combo box).
bool InsideControl(const QWidget* w) {
  for (const QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
    if (qobject_cast<const QComboBox*>(p) || qobject_cast<const QAbstractSpinBox*>(p)) return true;
  return false;
}

bool IsControl(const QWidget* w) {
  if (InsideControl(w) || qobject_cast<const QHeaderView*>(w)) return false;
  return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
         qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractItemView*>(w) ||
         qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
         qobject_cast<const QTextEdit*>(w);
}

// The visible controls of a window.
QList<QWidget*> Controls(QWidget* window) {
  QList<QWidget*> controls;
  for (QWidget* w : window->findChildren<QWidget*>())
    if (w->isVisible() && IsControl(w)) controls << w;
  return controls;
}

// The control a focus widget belongs to.
QWidget* ControlOf(QWidget* w) {
  while (w && !IsControl(w) && !w->isWindow()) w = w->parentWidget();
  return w;
}

// The mnemonic letter of a text, or 0.
int Mnemonic(const QString& text) { return QKeySequence::mnemonic(text)[0].toCombined(); }

// Radio buttons of one exclusive group count as one stop of the Tab key
// (the arrow keys move within the group): the group's first button stands for all.
QWidget* TabStopOf(QWidget* w) {
  if (auto* radio = qobject_cast<QRadioButton*>(w); radio && radio->group())
    return radio->group()->buttons().value(0, radio);
  return w;
}

// Each mnemonic of the menu's items leads to one item; the same for its submenus.
void ExpectMenuMnemonicsOneTargetEach(const QMenu* menu, const QString& where) {
  QMap<int, QStringList> targets;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) continue;
    if (Mnemonic(a->text())) targets[Mnemonic(a->text())] << a->text();
    if (a->menu()) ExpectMenuMnemonicsOneTargetEach(a->menu(), where + " > " + a->text());
  }
  for (auto it = targets.cbegin(); it != targets.cend(); ++it)
    EXPECT_EQ(it.value().size(), 1) << "one mnemonic in " << where.toStdString() << " for "
                                    << it.value().join(", ").toStdString();
}

void ExpectNamesAndMnemonicsOneTargetEach() {
  window_tour::VisitAll([](const QString& state, QWidget* window) {
    SCOPED_TRACE(state.toStdString());
    for (QWidget* w : Controls(window)) {
      QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(w);
      ASSERT_NE(reader, nullptr) << Name(w);
      EXPECT_FALSE(reader->text(QAccessible::Name).trimmed().isEmpty()) << "no name: " << Name(w);
    }
    // Every mnemonic a person can press in the window, and what it reaches.
    QMap<int, QStringList> targets;
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      if (auto* label = qobject_cast<QLabel*>(w); label && Mnemonic(label->text())) {
        EXPECT_NE(label->buddy(), nullptr) << "a mnemonic that leads nowhere: " << label->text().toStdString();
        targets[Mnemonic(label->text())] << label->text();
      } else if (auto* button = qobject_cast<QAbstractButton*>(w); button && Mnemonic(button->text())) {
        targets[Mnemonic(button->text())] << button->text();
      } else if (auto* group = qobject_cast<QGroupBox*>(w); group && Mnemonic(group->title())) {
        targets[Mnemonic(group->title())] << group->title();
      } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
        for (int i = 0; i < tabs->count(); ++i)
          if (Mnemonic(tabs->tabText(i))) targets[Mnemonic(tabs->tabText(i))] << tabs->tabText(i);
      } else if (auto* bar = qobject_cast<QMenuBar*>(w)) {
        for (QAction* a : bar->actions()) {
          if (Mnemonic(a->text())) targets[Mnemonic(a->text())] << a->text();
          if (a->menu()) ExpectMenuMnemonicsOneTargetEach(a->menu(), a->text());
        }
      }
    }
    for (auto it = targets.cbegin(); it != targets.cend(); ++it)
      EXPECT_EQ(it.value().size(), 1) << "one mnemonic for " << it.value().join(", ").toStdString();
    // The pop-up menus of the window and its lists.
    for (QMenu* menu : window->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
      ExpectMenuMnemonicsOneTargetEach(menu, menu->objectName());
  });
}

}  // namespace

TEST(KeyboardAccess, ControlsHaveNamesAndMnemonicsOneTargetEach) { ExpectNamesAndMnemonicsOneTargetEach(); }

TEST(KeyboardAccess, ControlsHaveNamesAndMnemonicsOneTargetEachInGerman) {
  const window_tour::InLanguage german(QStringLiteral("DE"));
  ASSERT_EQ(german.Language(), "de");
  ExpectNamesAndMnemonicsOneTargetEach();
}

TEST(KeyboardAccess, TabReachesEveryControl) {
  window_tour::VisitAll([](const QString& state, QWidget* window) {
    SCOPED_TRACE(state.toStdString());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QSet<QWidget*> wanted;
    for (QWidget* w : Controls(window)) {
      // Tool bar buttons take no focus: the menu of their list holds the same actions.
      if (qobject_cast<QToolButton*>(w) && qobject_cast<QToolBar*>(w->parentWidget())) continue;
      if (w->isEnabled()) wanted.insert(TabStopOf(w));
    }
    QSet<QWidget*> reached;
    const int limit = 3 * int(wanted.size()) + 10;
    for (int presses = 0; presses < limit && !wanted.subtract(reached).isEmpty(); ++presses) {
      QWidget* focus = QApplication::focusWidget();
      QTest::keyClick(focus && focus->window() == window ? focus : window, Qt::Key_Tab);
      if (QWidget* now = ControlOf(QApplication::focusWidget())) reached.insert(TabStopOf(now));
    }
    for (QWidget* w : wanted) ADD_FAILURE() << "Tab never reaches " << Name(w);
  });
}

// Enter confirms (the default button), Escape leaves, and Enter on a button
// reached with Tab presses that button. The error dialog keeps Escape for
// its "Details" button.
TEST(KeyboardAccess, DialogsWorkWithTabEnterAndEscape) {
  for (const window_tour::ReadyDialog& ready : window_tour::ReadyDialogs()) {
    SCOPED_TRACE(ready.Name.toStdString());
    const bool escapeShowsDetails = ready.Name == "error dialog";
    {
      auto form = ready.Make();
      WhenModal<QDialog>([](QDialog*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); });
      EXPECT_EQ(form->exec(), QDialog::Accepted) << "Enter";
    }
    {
      auto form = ready.Make();
      WhenModal<QDialog>([escapeShowsDetails](QDialog* shown) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        if (escapeShowsDetails && shown->isVisible()) shown->reject();
      });
      EXPECT_EQ(form->exec(), QDialog::Rejected) << "Escape";
    }
    {
      auto form = ready.Make();
      auto* cancel = form->findChild<QPushButton*>("btCancel");
      if (!cancel) continue;
      WhenModal<QDialog>([cancel](QDialog* shown) {
        for (int presses = 0; presses < 60 && QApplication::focusWidget() != cancel; ++presses)
          QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() != cancel) {
          ADD_FAILURE() << "Tab never reaches Cancel";
          shown->reject();
          return;
        }
        QTest::keyClick(cancel, Qt::Key_Return);
        if (shown->isVisible()) {
          ADD_FAILURE() << "Enter on Cancel left the dialog open";
          shown->reject();
        }
      });
      EXPECT_EQ(form->exec(), QDialog::Rejected) << "Enter on Cancel";
    }
  }
}
