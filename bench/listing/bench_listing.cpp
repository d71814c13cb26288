// The memory that answering "list" for a flat folder of 100,000 files (or
// FILES) adds to the serving process, against the listing made from
// QDir::entryInfoList (one QFileInfo kept per entry) in the same run. Each
// listing runs in a child process of its own, which reports its resident
// memory before, at its peak, while it holds the text, and after the text is
// dropped (of the second of two listings).
// Usage: bench_listing [FILES] [RUNS] [WORK_FOLDER]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>
#include <vector>

#include "ProcessMemory.h"
#include "core/TextUtils.h"
#include "exchange/ShareListing.h"

namespace {

// The listing as it was made before: every entry's QFileInfo first, then the lines.
QString ListingFromEntryInfoList(const QString& folder) {
  QString folders, files;
  for (const QFileInfo& info :
       QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort)) {
    if (!info.isDir())
      files += info.fileName() + '\t' + FormatSizeKB(info.size()) + QStringLiteral("\r\n");
    else
      folders += info.fileName() + QStringLiteral("/\tDIR\r\n");
  }
  return folders + files;
}

// In the child: two listings one after the other (as a serving process makes
// them), the figures of the second on one line, the peak of both.
int RunChild(const QString& mode, const QString& folder) {
  FormatSizeKB(0);  // the locale's data, which either way is there before a listing
  const qint64 before = StatusKiB("VmRSS");
  ResetPeak();
  const auto list = [&] {
    return mode == QLatin1String("reference") ? ListingFromEntryInfoList(folder) : FolderListing(folder).value();
  };
  QString text = list();
  text = QString();
  QElapsedTimer clock;
  clock.start();
  text = list();
  const double seconds = clock.nsecsElapsed() / 1e9;
  const qint64 peak = StatusKiB("VmHWM"), held = StatusKiB("VmRSS");
  const qint64 textBytes = text.toUtf8().size();
  const qint64 lines = text.count(QLatin1String("\r\n"));
  text = QString();
  const qint64 after = StatusKiB("VmRSS");
  std::printf("%lld %lld %lld %lld %lld %lld %.3f\n", before, peak, held, after, textBytes, lines, seconds);
  return lines > 0 ? 0 : 1;
}

struct Figures {
  double Peak = 0, Held = 0, After = 0, Seconds = 0;
  qint64 TextBytes = 0, Lines = 0;
};

Figures RunInChild(const QString& mode, const QString& folder) {
  QProcess child;
  child.start(QCoreApplication::applicationFilePath(), {"--child", mode, folder});
  if (!child.waitForFinished(-1) || child.exitCode() != 0)
    qFatal("the %s listing failed: %s", qPrintable(mode), child.readAllStandardError().constData());
  const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
  if (fields.size() != 7) qFatal("unexpected figures from the %s listing", qPrintable(mode));
  const double before = fields[0].toDouble();
  Figures f;
  f.Peak = (fields[1].toDouble() - before) / 1024;
  f.Held = (fields[2].toDouble() - before) / 1024;
  f.After = (fields[3].toDouble() - before) / 1024;
  f.TextBytes = fields[4].toLongLong();
  f.Lines = fields[5].toLongLong();
  f.Seconds = fields[6].toDouble();
  return f;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.value(1) == QLatin1String("--child")) return RunChild(args.value(2), args.value(3));

  const int files = args.size() > 1 ? std::max(1, args[1].toInt()) : 100000;
  const int runs = args.size() > 2 ? std::max(1, args[2].toInt()) : 3;
  QTemporaryDir temp(args.size() > 3 ? args[3] + "/bench-listing-XXXXXX" : QString());
  if (!temp.isValid()) qFatal("no temporary folder");
  const QString folder = temp.path() + "/share";
  QDir().mkpath(folder);
  std::printf("creating %d files ... ", files);
  std::fflush(stdout);
  // Names and sizes as a folder of photos has them; the files are sparse.
  std::mt19937 random(20240601);
  for (int i = 0; i < files; ++i) {
    const QByteArray path = QFile::encodeName(folder + QString("/IMG_%1 holiday.jpg").arg(i, 6, 10, QChar('0')));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, 200000 + random() % 8000000) != 0) qFatal("cannot create %s", path.constData());
    ::close(fd);
  }
  std::printf("done\n");

  std::vector<double> walkPeak, walkHeld, walkAfter, refPeak, refHeld, refAfter, walkTime, refTime;
  Figures walk, reference;
  for (int run = 0; run < runs; ++run) {
    // Each run takes turns at going first.
    if (run % 2 == 0) {
      walk = RunInChild("walk", folder);
      reference = RunInChild("reference", folder);
    } else {
      reference = RunInChild("reference", folder);
      walk = RunInChild("walk", folder);
    }
    if (walk.Lines != files || reference.Lines != files) qFatal("a listing missed files");
    walkPeak.push_back(walk.Peak), walkHeld.push_back(walk.Held), walkAfter.push_back(walk.After);
    refPeak.push_back(reference.Peak), refHeld.push_back(reference.Held), refAfter.push_back(reference.After);
    walkTime.push_back(walk.Seconds), refTime.push_back(reference.Seconds);
    std::printf("run %d: FolderListing peak +%.1f, holding the text +%.1f, after +%.1f MiB, %.3f s | "
                "entryInfoList peak +%.1f, holding +%.1f, after +%.1f MiB, %.3f s\n",
                run + 1, walk.Peak, walk.Held, walk.After, walk.Seconds, reference.Peak, reference.Held,
                reference.After, reference.Seconds);
    std::fflush(stdout);
  }
  std::printf("%d files, a listing of %.1f MB as UTF-8\n", files, walk.TextBytes / 1e6);
  std::printf("median of %d runs, growth of the process's resident memory (MiB):\n", runs);
  std::printf("  FolderListing:  peak %.1f, holding the text %.1f, after dropping it %.1f; %.3f s\n", Median(walkPeak),
              Median(walkHeld), Median(walkAfter), Median(walkTime));
  std::printf("  entryInfoList:  peak %.1f, holding the text %.1f, after dropping it %.1f; %.3f s\n", Median(refPeak),
              Median(refHeld), Median(refAfter), Median(refTime));
  std::printf("  peak ratio FolderListing/entryInfoList %.3f (goal: peak <= 16 MiB)\n", Median(walkPeak) / Median(refPeak));
  return 0;
}
