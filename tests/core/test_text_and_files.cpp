/*
 * Tests the text helpers (tab splitting, trimming, size texts for people and for peers' listings)
 * and the folder helpers on a temporary folder. The size tests set the default locale to US
 * English so that "," groups and "." marks decimals, and restore the previous default at the end.
 */
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "TestFiles.h"

#include "core/FileUtils.h"
#include "core/TextUtils.h"

TEST(TextUtils, SplitAtTab) {
  // SplitAtTab cuts at the first tab only: the line keeps what is before it and the second part
  // keeps the rest, later tabs included.
  QString line = "a\tb\tc", second;
  SplitAtTab(line, second);
  EXPECT_EQ(line, "a");
  EXPECT_EQ(second, "b\tc");
  line = "no tab";
  // Without a tab the whole text moves to the second part and the line is left empty.
  SplitAtTab(line, second);
  EXPECT_EQ(line, "");
  EXPECT_EQ(second, "no tab");
}

TEST(TextUtils, SizesAndTrimming) {
  const QString sep = QLocale::system().groupSeparator();
  // FormatSizeKB truncates to whole KB: 1023 bytes gives 0 and 1536 gives 1. A negative size shows
  // as 0.
  EXPECT_EQ(FormatSizeKB(0), "0KB");
  EXPECT_EQ(FormatSizeKB(1023), "0KB");
  EXPECT_EQ(FormatSizeKB(1536), "1KB");
  EXPECT_EQ(FormatSizeKB(-1), "0KB");
  // The separator comes from the system locale, not the default one set below: 1048576 bytes are
  // 1024 KB, written with one group separator.
  EXPECT_EQ(FormatSizeKB(1048576), "1" + sep + "024KB");
  EXPECT_EQ(FormatSizeKB(1024LL * 1234567), "1" + sep + "234" + sep + "567KB");

  // Leading and trailing whitespace and control characters such as \x01 are all stripped.
  EXPECT_EQ(TrimText(" \t\r\nabc \x01"), "abc");
}

// The sizes a person reads, in a locale of "," and "." (the program uses the user's).
TEST(TextUtils, SizeTextsForPeople) {
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const qint64 kb = 1024, mb = kb * kb, gb = mb * kb;
  const struct {
    qint64 Bytes;
    const char* Text;
  } sizes[] = {
      {-5, "0 bytes"},        {0, "0 bytes"},          {1, "1 byte"},      {33, "33 bytes"},
      {1023, "1,023 bytes"},  {1024, "1.0 KB"},        {1536, "1.5 KB"},   {10180, "9.9 KB"},
      {10200, "10 KB"},       {1000 * kb, "1,000 KB"}, {mb - 1, "1.0 MB"}, {45 * mb + mb / 3, "45 MB"},
      {3 * gb / 2, "1.5 GB"}, {5000 * gb, "4.9 TB"},
  };
  // The unit steps up where rounding reaches the next one: 1023 bytes stay bytes, but mb - 1
  // rounds to "1.0 MB". Below 10 one decimal is kept, so 10180 bytes (9.94 KB) read "9.9 KB",
  // while 10200 bytes (9.96 KB) read "10 KB".
  for (const auto& c : sizes) EXPECT_EQ(SizeText(c.Bytes), c.Text) << c.Bytes;

  const struct {
    qint64 Part, Total;
    const char* Text;
  } parts[] = {
      {0, 33, "0 of 33 bytes"},   {14 * mb, 45 * mb, "14 of 45 MB"},       {mb / 2, 45 * mb, "0.5 of 45 MB"},
      {0, 45 * mb, "0 of 45 MB"}, {mb, 2 * mb + mb / 10, "1.0 of 2.1 MB"}, {2 * kb, 3 * gb, "0.0 of 3.0 GB"},
  };
  // The part is written in the total's unit: 2 KB of 3 GB is "0.0 of 3.0 GB".
  for (const auto& c : parts) EXPECT_EQ(SizeOfTotalText(c.Part, c.Total), c.Text) << c.Part << " " << c.Total;

  // A listing's sizes as peers write them, in their locales; anything else stays as it came.
  const struct {
    QString Listed;
    qint64 KB;
    QString Shown;
  } listed[] = {
      {"0KB", 0, "under 1 KB"},
      {"33KB", 33, "33 KB"},
      {"1,024KB", 1024, "1.0 MB"},
      {"1.024KB", 1024, "1.0 MB"},
      {"1\u00a0234KB", 1234, "1.2 MB"},
      {"1'234'567KB", 1234567, "1.2 GB"},
      {"DIR", -1, "DIR"},
      {"KB", -1, "KB"},
      {",1KB", -1, ",1KB"},
      {"12 MB", -1, "12 MB"},
      {"1x2KB", -1, "1x2KB"},
      {"9999999999999999KB", -1, "9999999999999999KB"},
  };
  for (const auto& c : listed) {
    EXPECT_EQ(ListedSizeKB(c.Listed), c.KB) << c.Listed.toStdString();
    // ListedSizeKB gives -1 for anything it cannot read, including a value too large to hold.
    // ListedSizeText then returns the text unchanged.
    EXPECT_EQ(ListedSizeText(c.Listed), c.Shown) << c.Listed.toStdString();
  }
  // What FormatSizeKB writes is read back, whatever the locale groups with.
  for (const QLocale& l : {QLocale(QLocale::German), QLocale(QLocale::French), QLocale(QLocale::Hindi)}) {
    QLocale::setDefault(l);
    // Each locale's own grouping must be read back: dots in German, narrow spaces in French, and
    // 12,34,567 grouping in Hindi.
    EXPECT_EQ(ListedSizeKB(l.toString(qint64(1234567)) + "KB"), 1234567) << l.name().toStdString();
  }
  QLocale::setDefault(before);
}

TEST(FileUtils, FolderFunctions) {
  QTemporaryDir dir;
  const QString root = dir.path();
  Touch(root + "/a.txt", 1536);
  Touch(root + "/b c.bin", 10);
  QDir(root).mkdir("sub");
  Touch(root + "/sub/inner", 5);
  // Only files directly in the folder count: 1536 + 10 = 1546. The 5 bytes in sub/ are not
  // included.
  EXPECT_EQ(FolderSize(root), 1546);
  EXPECT_EQ(FolderSize(root + "/missing"), 0);
  QStringList list;
  EXPECT_TRUE(ListFolder(root, list));
  // Subfolders are listed too: a.txt, "b c.bin" and sub.
  EXPECT_EQ(list.size(), 3);
  EXPECT_FALSE(ListFolder(root + "/missing", list));
  // A failed listing leaves the list empty rather than keeping the earlier entries.
  EXPECT_TRUE(list.isEmpty());

  EXPECT_TRUE(DeletePath(root + "/sub"));
  EXPECT_FALSE(QDir(root + "/sub").exists());
  EXPECT_TRUE(DeletePath(root + "/a.txt"));
  EXPECT_FALSE(QFile::exists(root + "/a.txt"));
}
