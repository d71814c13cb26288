// The listing that answers "list", and the paths that "download" may reach.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "TestFiles.h"

#include "exchange/ShareListing.h"

TEST(ShareListing, FolderListingHasOneLinePerFile) {
  QTemporaryDir dir;
  const QString root = dir.path();
  for (const QString& missing : {root + "/missing", QString()}) {
    const Result<QString> listing = FolderListing(missing);
    ASSERT_FALSE(listing) << qPrintable(missing);
    EXPECT_EQ(listing.error().Text, "Disk or directory not exists or is inaccessible.");
  }
  EXPECT_EQ(FolderListing(root), "");
  Touch(root + "/a.txt", 1536);
  Touch(root + "/b c.bin", 10);
  Touch(root + "/Error: not a marker", 2048);  // a name is only a name
  QDir(root).mkdir("sub");
  Touch(root + "/sub/inner", 5);
  const Result<QString> listing = FolderListing(root);
  ASSERT_TRUE(listing);
  QStringList lines = listing->split("\r\n");
  EXPECT_EQ(lines.takeLast(), "");  // CR LF after the last line too
  lines.sort();
  EXPECT_EQ(lines, QStringList({"Error: not a marker\t2KB", "a.txt\t1KB", "b c.bin\t0KB"}));
}

TEST(ShareListing, ResolveSharePathStaysInsideTheShare) {
  QTemporaryDir dir;
  const QString share = dir.path() + "/share", outside = dir.path() + "/outside";
  QDir().mkpath(share + "/sub");
  QDir().mkpath(share + "/photos/2024/summer");
  QDir().mkpath(share + "/photos/outside");
  Touch(share + "/file.txt");
  Touch(share + "/sub/deep.txt");
  Touch(share + "/back\\slash.txt");
  Touch(share + "/photos/outside/secret.txt");  // where a followed link leads
  Touch(outside + "/secret.txt");
  QFile::link(outside, share + "/escape");
  QFile::link(outside + "/secret.txt", share + "/secret-link");
  QFile::link("photos/2024/summer", share + "/latest");
  QFile::link("file.txt", share + "/alias");
  // Results are real paths: whatever the temporary folder's own path is.
  const QString real = QFileInfo(share).canonicalFilePath();
  const QChar nul(0);

  struct {
    QString request, shareText, result;
  } cases[] = {
      {"file.txt", share, real + "/file.txt"},
      {" file.txt ", share, real + "/file.txt"},
      {"missing.txt", share, ""},  // what does not exist is nothing of the share
      {"Docs\\file.txt", "docs>" + share + "\\", real + "/file.txt"},
      {"DOCS\\sub\\deep.txt", "x>/nowhere\r\ndocs > " + share, real + "/sub/deep.txt"},
      {"file.txt", "docs>" + share, ""},  // no line without a name
      {"other\\file.txt", "docs>" + share, ""},
      {"back\\slash.txt", share, real + "/back\\slash.txt"},  // a name of its own, as listed
      {"..\\..\\etc\\passwd", share, ""},
      {"../../etc/passwd", share, ""},
      {"sub\\..\\..\\x", share, ""},
      {"/etc/passwd", share, ""},
      {"docs\\/etc/passwd", "docs>" + share, ""},
      {"escape/secret", share, ""},
      {"escape", share, ""},
      {"secret-link", share, ""},
      // A link inside the share is followed inside it, and what is checked is
      // what is used: the text with its ".." taken away would lead out.
      {"latest", share, real + "/photos/2024/summer"},
      {"latest/../../outside/secret.txt", share, real + "/photos/outside/secret.txt"},
      {"alias", share, real + "/file.txt"},
      // Control characters: the system calls would read only up to a NUL.
      {"file.txt" + QString(nul) + "/../../outside/secret.txt", share, ""},
      {"file.txt" + QString(nul) + "/../../outside", share, ""},
      {"\\file.txt" + QString(nul) + "\\..\\..\\outside\\secret.txt", share, ""},
      {"sub" + QString(QChar(0x7f)) + "/deep.txt", share, ""},
      {"sub\x01/deep.txt", share, ""},
      // The share itself is no file of it; a folder inside it is.
      {".", share, ""},
      {"./", share, ""},
      {"sub/..", share, ""},
      {"Docs\\sub\\..", "docs>" + share, ""},
      {"sub/../.", share, ""},
      {"missing/..", share, ""},
      {"Docs\\.", "docs>" + share + "/", ""},
      {"sub", share, real + "/sub"},
      {"file.txt", "\r\n" + share, ""},  // an empty line grants nothing
      {"", share, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveSharePath(c.request, c.shareText), c.result) << c.request.toStdString();

  // The name in an archive is the one asked for, not the link's target.
  struct {
    QString request, name;
  } names[] = {{"latest", "latest"}, {"alias", "alias"}, {"sub/deep.txt", "deep.txt"}, {"sub/../file.txt", "file.txt"},
               {"latest/..", "2024"}};
  for (const auto& n : names) EXPECT_EQ(ResolveSharedPath(n.request, share).Name, n.name) << n.request.toStdString();
}

TEST(ShareListing, LinksThatLeadOutAreNotListed) {
  QTemporaryDir dir;
  const QString share = dir.path() + "/share", outside = dir.path() + "/outside";
  QDir().mkpath(share + "/sub");
  Touch(share + "/file.txt", 10);
  Touch(outside + "/secret.txt", 10);
  QFile::link(outside, share + "/escape");
  QFile::link(outside + "/secret.txt", share + "/secret-link");
  QFile::link(outside + "/secret.txt", share + "/sub/deep-link");
  QFile::link(share + "/missing", share + "/dangling");
  QFile::link("file.txt", share + "/alias");
  QFile::link("../file.txt", share + "/sub/up");  // leaves sub, not the share
  QFile::link("..", share + "/sub/top");  // the share itself is no entry of it

  QStringList top = FolderListingWithFolders(share).value().split("\r\n", Qt::SkipEmptyParts);
  top.sort();
  EXPECT_EQ(top, QStringList({"alias\t0KB", "file.txt\t0KB", "sub/\tDIR"}));
  QStringList below = FolderListingWithFolders(share + "/sub", share).value().split("\r\n", Qt::SkipEmptyParts);
  below.sort();
  EXPECT_EQ(below, QStringList({"up\t0KB"}));
}

// A folder that changes while it is walked still gets an answer: whole lines,
// each for a name that was there at some point, files with their real size,
// and every entry that stayed put listed once.
TEST(ShareListing, AFolderChangingWhileListedGetsAWellFormedListing) {
  enum class Change { ComeAndGo, ReplacedInPlace, FileBecomesFolder };
  struct Case {
    const char* Name;
    Change What;
  };
  constexpr int kSteady = 200, kMoving = 200;
  for (const Case& c : {Case{"files come and go", Change::ComeAndGo}, Case{"files replaced", Change::ReplacedInPlace},
                        Case{"a file becomes a folder", Change::FileBecomesFolder}}) {
    SCOPED_TRACE(c.Name);
    QTemporaryDir dir;
    const QString share = dir.path() + "/share", spare = dir.path() + "/spare";
    for (int i = 0; i < kSteady; ++i) Touch(share + QString("/steady-%1").arg(i), 2048);
    for (int i = 0; i < kMoving; ++i) {
      Touch(share + QString("/moving-%1").arg(i), 2048);
      Touch(spare + QString("/moving-%1").arg(i), 2048);
      QDir().mkpath(spare + QString("/folder-%1").arg(i));
    }
    std::atomic<int> rounds = 0;
    std::jthread changer([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        for (int i = 0; i < kMoving; ++i) {
          const QString inShare = share + QString("/moving-%1").arg(i), inSpare = spare + QString("/moving-%1").arg(i);
          const QString folder = spare + QString("/folder-%1").arg(i);
          switch (c.What) {
            case Change::ComeAndGo:
              QFile::rename(inShare, inSpare + "-out");
              QFile::rename(inSpare + "-out", inShare);
              break;
            case Change::ReplacedInPlace:  // rename() over the old file: the name is always there
              ::rename(QFile::encodeName(inSpare).constData(), QFile::encodeName(inShare).constData());
              Touch(inSpare, 2048);
              break;
            case Change::FileBecomesFolder:
              QFile::rename(inShare, inSpare + "-out");
              QDir().rename(folder, inShare);
              QDir().rename(inShare, folder);
              QFile::rename(inSpare + "-out", inShare);
              break;
          }
        }
        ++rounds;
      }
    });
    static const QRegularExpression line(QStringLiteral("^(steady|moving)-\\d+(\t2KB|/\tDIR)$"));
    for (int walk = 0; walk < 20 || rounds < 3; ++walk) {
      const bool withFolders = walk % 2 == 0;
      const Result<QString> listing = withFolders ? FolderListingWithFolders(share) : FolderListing(share);
      ASSERT_TRUE(listing);
      ASSERT_TRUE(listing->endsWith("\r\n"));
      QStringList lines = listing->split("\r\n");
      lines.removeLast();
      int steady = 0;
      for (const QString& text : lines) {
        ASSERT_TRUE(line.match(text).hasMatch()) << text.toStdString();
        EXPECT_TRUE(withFolders || !text.endsWith("DIR")) << text.toStdString();
        steady += text.startsWith("steady-");
      }
      ASSERT_EQ(steady, kSteady);
    }
  }
}
