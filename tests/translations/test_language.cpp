// The language Kestro speaks: chosen by LocalizerExt of the installation
// settings, else by the system's locale; its own texts and Qt's follow it.
// CTest runs this twice: under LANG=C (the Posix* tests) and under
// LANG=de_DE.UTF-8 (the German* tests).
#include <QApplication>
#include <QDialogButtonBox>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "TestFiles.h"
#include "archive/Archiver.h"
#include "core/JobRows.h"
#include "core/Jobs.h"
#include "platform/Settings.h"
#include "ui/Language.h"

namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "test_translations";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

// Installation settings with this LocalizerExt (none for empty text), read anew.
void UseLocalizerExt(const QString& code) {
  static QTemporaryDir dir;
  const QString file = dir.path() + "/settings.ini";
  QFile::remove(file);
  if (!code.isNull()) WriteFile(file, "[Options]\nLocalizerExt=" + code.toUtf8() + "\n");
  qputenv("KESTRO_SETTINGS", file.toUtf8());
  InstallSettings::Reload();
}

struct Spoken {
  QString Language, StateHeader, DoneState, Cancel;
};

// What the window and a standard dialog show after the translators were installed.
Spoken Install() {
  Spoken s;
  s.Language = InstallTranslators(App());
  JobRowModel rows;
  s.StateHeader = rows.headerData(JobRowModel::colState, Qt::Horizontal).toString();
  s.DoneState = StateName(jsDone);
  QDialogButtonBox box(QDialogButtonBox::Cancel);
  s.Cancel = box.button(QDialogButtonBox::Cancel)->text().remove(u'&');
  return s;
}

void ExpectGerman(const Spoken& s) {
  EXPECT_EQ(s.Language, "de");
  EXPECT_EQ(s.StateHeader, "Zustand");
  EXPECT_EQ(s.DoneState, "Fertig");
  EXPECT_EQ(s.Cancel, "Abbrechen");
}

void ExpectEnglish(const Spoken& s) {
  EXPECT_EQ(s.Language, "");
  EXPECT_EQ(s.StateHeader, "State");
  EXPECT_EQ(s.DoneState, "Done");
  EXPECT_EQ(s.Cancel, "Cancel");
}

}  // namespace

TEST(LanguagePosix, EnglishWithoutLocalizerExt) {
  ASSERT_EQ(QLocale::system().language(), QLocale::C) << "run under LANG=C";
  UseLocalizerExt(QString());
  ExpectEnglish(Install());
  UseLocalizerExt(QStringLiteral(""));
  ExpectEnglish(Install());
}

TEST(LanguagePosix, LocalizerExtChoosesTheLanguage) {
  ASSERT_EQ(QLocale::system().language(), QLocale::C) << "run under LANG=C";
  for (const char* code : {"DE", "de", " de_AT ", "de-CH"}) {
    SCOPED_TRACE(code);
    UseLocalizerExt(QString::fromLatin1(code));
    ExpectGerman(Install());
  }
  // A language without a translation, or no language at all: English, and
  // the German translators of the call before are gone.
  for (const char* code : {"EN", "ES", "XX", "-"}) {
    SCOPED_TRACE(code);
    UseLocalizerExt(QString::fromLatin1(code));
    ExpectEnglish(Install());
  }
}

TEST(LanguageGerman, SystemLocaleWithoutLocalizerExt) {
  ASSERT_EQ(QLocale::system().language(), QLocale::German) << "run under LANG=de_DE.UTF-8";
  UseLocalizerExt(QString());
  ExpectGerman(Install());
}

TEST(LanguageGerman, LocalizerExtWinsOverTheSystem) {
  ASSERT_EQ(QLocale::system().language(), QLocale::German) << "run under LANG=de_DE.UTF-8";
  UseLocalizerExt(QStringLiteral("EN"));
  ExpectEnglish(Install());
}

// What goes wrong while a download is unpacked is shown to the person: it
// comes in their language (and in English without a translation).
TEST(LanguageGerman, ExtractionFailuresFollowTheLanguage) {
  ASSERT_EQ(QLocale::system().language(), QLocale::German) << "run under LANG=de_DE.UTF-8";
  QTemporaryDir dir;
  const QString damaged = dir.path() + "/song.zip", missing = dir.path() + "/notes.zip";
  WriteFile(damaged, QByteArray(100, 'x'));
  const auto failures = [&] {
    return QStringList{Archiver().List(damaged).error().Text, Archiver().List(missing).error().Text};
  };
  UseLocalizerExt(QStringLiteral("EN"));
  ASSERT_EQ(Install().Language, "");
  const QStringList english = failures();
  EXPECT_EQ(english, (QStringList{"\"song.zip\" is not the last volume of a zip archive, or it is damaged: its end "
                                  "record is missing.",
                                  "Archive volume \"notes.zip\" not found."}));
  UseLocalizerExt(QString());
  ASSERT_EQ(Install().Language, "de");
  const QStringList german = failures();
  for (int i = 0; i < english.size(); ++i) {
    EXPECT_NE(german[i], english[i]);
    EXPECT_TRUE(german[i].contains(i == 0 ? "song.zip" : "notes.zip")) << german[i].toStdString();
  }
}
