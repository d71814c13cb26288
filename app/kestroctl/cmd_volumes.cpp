// Archive volume commands: build split archives and extract them.
#include <QElapsedTimer>
#include <cstdio>
#include <unistd.h>

#include "archive/Archiver.h"
#include "kestroctl/Command.h"

namespace {

// A progress line on stderr when it is a terminal, after the first second of work.
class ProgressLine {
public:
  // FTerminal is fixed at construction from isatty on stderr; the clock starts here, so the first
  // second counts from the object's creation.
  explicit ProgressLine(const char* what) : FWhat(what), FTerminal(::isatty(STDERR_FILENO) == 1) { FClock.start(); }
  ~ProgressLine() {
    // Only when a percentage was printed, so the output that follows starts on a fresh line.
    if (FShown) std::fputs("\n", stderr);
  }
  ArchiveProgress Callback() {
    // The lambda captures this, so the ProgressLine must outlive every call of it.
    return [this](qint64 done, qint64 total) {
      // A zero total counts as finished; e.g. done 3 of total 8 gives 300 / 8 = 37 %.
      const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
      // Prints nothing off a terminal, for an unchanged percentage, or before 1000 ms have passed.
      if (!FTerminal || percent == FPercent || FClock.elapsed() < 1000) return;
      FPercent = percent;
      FShown = true;
      // \r returns to the start of the line so each percentage overwrites the one before.
      std::fprintf(stderr, "\r%s: %d%%", FWhat, percent);
      std::fflush(stderr);
    };
  }

private:
  const char* FWhat;
  bool FTerminal;
  bool FShown = false;
  int FPercent = -1;
  QElapsedTimer FClock;
};

qint64 NumberOption(const QString& name, const QString& value) {
  bool ok = false;
  const qint64 number = value.toLongLong(&ok);
  if (!ok) throw CtlUsageError(QStringLiteral("%1 needs a whole number, not '%2'").arg(name, value).toStdString());
  return number;
}

int Build(const QStringList& args) {
  Archiver archiver;
  QString out;
  QStringList paths;
  // Options may appear anywhere among the arguments and every other argument is a PATH; ++i
  // consumes an option's value so it is never taken as a path.
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    const bool option = a == "--level" || a == "--volume-size" || a == "--out";
    if (!option) {
      paths << a;
      continue;
    }
    if (i + 1 >= args.size()) throw CtlUsageError(QStringLiteral("%1 needs a value").arg(a).toStdString());
    const QString value = args[++i];
    if (a == "--level") archiver.SetLevel(static_cast<int>(NumberOption(a, value)));
    if (a == "--volume-size") archiver.SetVolumeSize(NumberOption(a, value));
    if (a == "--out") out = value;
  }
  if (out.isEmpty()) throw CtlUsageError("--out DIR is required");
  if (paths.isEmpty()) throw CtlUsageError("no PATH to archive");
  Result<QStringList> volumes;
  {
    ProgressLine line("Building");  // ends its line before the volumes are printed
    archiver.SetProgress(line.Callback());
    // The callback holds line's this, so BuildVolumes has to return inside this block, before line
    // is destroyed.
    volumes = archiver.BuildVolumes(paths, out);
  }
  if (!volumes) throw CtlError(volumes.error().Text.toStdString());
  for (const QString& volume : *volumes) CtlPrint(volume + '\n');
  return 0;
}

int Extract(const QStringList& args) {
  CtlExpectArgs(args, 2, 2);
  Archiver archiver;
  Result<ExtractSummary> extracted;
  {
    ProgressLine line("Extracting");
    archiver.SetProgress(line.Callback());
    // As in Build, extraction finishes while line still exists, and its trailing newline is
    // written when the block ends.
    extracted = archiver.Extract(args[0], args[1]);
  }
  if (!extracted) throw CtlError(extracted.error().Text.toStdString());
  return 0;
}

}  // namespace

KESTROCTL_COMMAND("volumes build", "--level N --volume-size BYTES --out DIR PATH...",
                  "Archives files and folders into split volumes disk.001, disk.002, ... and prints their paths.",
                  Build);
KESTROCTL_COMMAND("volumes extract", "LAST_VOLUME DEST",
                  "Extracts a split archive, opened through its last volume, into DEST.", Extract);
