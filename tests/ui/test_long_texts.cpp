// Every window in a made-up language whose texts are marked and about 40 %
// longer than the English ones: every text a person reads comes through the
// translation (it carries the mark), and none is cut off by its widget. Then
// every window in German, the real translation: nothing cut there either.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QToolButton>
#include <QTranslator>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>

#include "WindowTour.h"

namespace {

const QChar kOpen(0x27E6), kClose(0x27E7);

// Source text -> marked text: letters accented, padding of 40 % of the text's
// length (in short words, so that it wraps like words) before the closing mark; "&" with its letter, "%1"-style arguments and
// HTML tags kept as they are.
QString Pseudo(const QString& source) {
  static const QString plain = QStringLiteral("aeiouyAEIOUcCnN"), accented = QStringLiteral("áéíóúýÁÉÍÓÚçÇñÑ");
  QString out;
  for (qsizetype i = 0; i < source.size(); ++i) {
    const QChar c = source[i];
    if (c == u'&' && i + 1 < source.size()) {
      out += c;
      out += source[++i];
    } else if (c == u'%') {
      out += c;
      while (i + 1 < source.size() && (source[i + 1].isDigit() || source[i + 1] == u'L' || source[i + 1] == u'n'))
        out += source[++i];
    } else if (c == u'<') {
      const qsizetype end = source.indexOf(u'>', i);
      const qsizetype stop = end < 0 ? source.size() - 1 : end;
      out += source.mid(i, stop - i + 1);
      i = stop;
    } else {
      const qsizetype at = plain.indexOf(c);
      out += at < 0 ? c : accented[at];
    }
  }
  QString padding;
  for (int i = 0; i < std::max<int>(1, int(source.size() * 2 / 5)); ++i) padding += i % 6 == 5 ? u' ' : u'~';
  return kOpen + out + padding + kClose;
}

class PseudoTranslator : public QTranslator {
public:
  QString translate(const char*, const char* sourceText, const char*, int) const override {
    const QString source = QString::fromUtf8(sourceText);
    return source.trimmed().isEmpty() ? QString() : Pseudo(source);
  }
  bool isEmpty() const override { return false; }
};

class LongTexts : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(QCoreApplication::installTranslator(&FTranslator)); }
  void TearDown() override { QCoreApplication::removeTranslator(&FTranslator); }

  // A text a person reads: translated, unless it is data. Only the made-up
  // language marks its texts.
  void Read(const QString& text, const QString& where) {
    if (!FMarked || text.isEmpty() || text.contains(kOpen)) return;
    const bool anyLetter = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); });
    if (!anyLetter || window_tour::SampleData().contains(text.trimmed())) return;
    ADD_FAILURE() << "untranslated in " << where.toStdString() << ": \"" << text.toStdString() << '"';
  }
  // needed (a size hint) fits into the widget's size.
  static void Fits(const QWidget* w, QSize needed, const QString& where, const QString& text) {
    EXPECT_LE(needed.width(), w->width()) << "cut in width: " << where.toStdString() << ": " << text.toStdString();
    EXPECT_LE(needed.height(), w->height()) << "cut in height: " << where.toStdString() << ": "
                                            << text.toStdString();
  }

  void ReadMenu(const QMenu* menu, const QString& where) {
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      Read(a->text(), where + " > " + a->text());
      if (a->menu()) ReadMenu(a->menu(), where + " > " + a->text());
    }
  }

  void Walk(const QString& state, QWidget* window) {
    Read(window->windowTitle(), state + " (title)");
    for (QWidget* w : window->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      const QString where = state + " / " + (w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName());
      if (!w->toolTip().isEmpty()) Read(w->toolTip(), where + " (tool tip)");
      if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text().isEmpty()) continue;
        Read(label->text(), where);
        if (label->objectName() == QLatin1String("sbPanel1"))
          // The status bar's job text is a running message of any length; where
          // the window is too narrow for it, its tool tip holds all of it.
          EXPECT_EQ(label->toolTip(), label->text()) << where.toStdString();
        else if (label->wordWrap())
          EXPECT_LE(label->heightForWidth(label->width()), label->height())
              << "cut: " << where.toStdString() << ": " << label->text().toStdString();
        else
          Fits(label, label->sizeHint(), where, label->text());
      } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        auto* tool = qobject_cast<QToolButton*>(w);
        if (tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly) continue;  // its tool tip is read
        Read(button->text(), where);
        const QString text = button->text();
        if (std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); }))  // not "..."
          Fits(button, {button->sizeHint().width(), 0}, where, text);
      } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        Read(group->title(), where);
        Fits(group, {group->minimumSizeHint().width(), 0}, where, group->title());
      } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
        for (int i = 0; i < tabs->count(); ++i) Read(tabs->tabText(i), where);
        Fits(tabs, {tabs->sizeHint().width(), 0}, where, "the tabs");
      } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
        for (int i = 0; i < header->count(); ++i) {
          if (header->isSectionHidden(i)) continue;
          const QString title = header->model()->headerData(i, header->orientation()).toString();
          Read(title, where);
          EXPECT_GE(header->sectionSize(i), header->sectionSizeHint(i)) << "cut: " << where.toStdString() << ": "
                                                                        << title.toStdString();
        }
      } else if (auto* bar = qobject_cast<QMenuBar*>(w)) {
        for (QAction* a : bar->actions()) {
          Read(a->text(), where);
          const QRect place = bar->actionGeometry(a);
          EXPECT_TRUE(!place.isEmpty() && place.right() < bar->width()) << "menu out of the bar: "
                                                                         << a->text().toStdString();
          if (a->menu()) ReadMenu(a->menu(), where + " > " + a->text());
        }
      } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        if (combo->isEditable()) continue;  // what is typed is data
        Read(combo->currentText(), where);
        Fits(combo, {combo->minimumSizeHint().width(), 0}, where, combo->currentText());
      } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        if (edit->text().isEmpty()) Read(edit->placeholderText(), where + " (placeholder)");
      } else if (auto* list = qobject_cast<QTreeWidget*>(w); list && list->objectName() == "tlOptions") {
        for (int i = 0; i < list->topLevelItemCount(); ++i) Read(list->topLevelItem(i)->text(0), where);
      }
    }
    // The pop-up menus of the window and its lists.
    for (QMenu* menu : window->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
      ReadMenu(menu, state + " / " + menu->objectName());
  }

  PseudoTranslator FTranslator;
  bool FMarked = true;
};

// The windows with the German translation installed instead of the made-up one.
class GermanTexts : public LongTexts {
protected:
  void SetUp() override {
    FMarked = false;
    FGerman = std::make_unique<window_tour::InLanguage>(QStringLiteral("DE"));
    ASSERT_EQ(FGerman->Language(), "de");
  }
  void TearDown() override { FGerman.reset(); }

  std::unique_ptr<window_tour::InLanguage> FGerman;
};

TEST_F(LongTexts, EveryWindowIsTranslatedAndCutsNothing) {
  int windows = 0;
  window_tour::VisitAll([&](const QString& state, QWidget* window) {
    SCOPED_TRACE(state.toStdString());
    ++windows;
    Walk(state, window);
  });
  EXPECT_GT(windows, 20);
}

TEST_F(GermanTexts, EveryWindowCutsNothing) {
  window_tour::VisitAll([&](const QString& state, QWidget* window) {
    SCOPED_TRACE(state.toStdString());
    Walk(state, window);
  });
}

// The made-up language itself: marks, length, and what it keeps.
TEST(PseudoLanguage, KeepsMnemonicsArgumentsAndTags) {
  const QString source = QStringLiteral("&Open <b>%1</b> of %L2");
  const QString text = Pseudo(source);
  EXPECT_TRUE(text.startsWith(kOpen + QStringLiteral("&O")));
  EXPECT_TRUE(text.endsWith(kClose));
  for (const char* kept : {"<b>%1</b>", "%L2"}) EXPECT_TRUE(text.contains(QLatin1String(kept))) << kept;
  EXPECT_EQ(QKeySequence::mnemonic(text), QKeySequence::mnemonic(source));
  EXPECT_GE(text.size(), int(source.size() * 1.4));
}

}  // namespace
