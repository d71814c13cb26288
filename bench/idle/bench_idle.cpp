// What an idle Kestro costs: `kestroctl run` online over IMAP4 with push
// (IDLE) and a long polling period, with nothing happening. Once its push
// connection waits in IDLE and a settling time has passed, the wake-ups of
// all its threads (voluntary and involuntary context switches, summed over
// /proc/PID/task/*/status) and its CPU time (utime + stime of /proc/PID/stat)
// are counted over a number of seconds and printed per second and per ten
// minutes, with the threads that woke most.
// Uses the stack of $KESTRO_MAILSTACK, or starts one of its own.
// Arguments: [--seconds N] (60) [--settle N] (10) [--poll SECONDS] (600)
//            [--vs KESTROCTL] another kestroctl (an older build) measured the
//            same way right after, as the baseline.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <unistd.h>

#include "BenchMailStack.h"

namespace {

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}


// The counts of one moment: context switches per thread (by id, with its
// name) and the CPU time of the whole process in clock ticks.
struct Sample {
  std::map<QString, std::pair<QString, qint64>> Threads;
  qint64 CpuTicks = 0;
};

Sample Take(qint64 pid) {
  Sample s;
  const QString proc = QStringLiteral("/proc/%1").arg(pid);
  for (const QString& tid : QDir(proc + "/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    qint64 switches = 0;
    for (const QByteArray& line : ReadAll(proc + "/task/" + tid + "/status").split('\n'))
      if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
        switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    s.Threads[tid] = {QString::fromUtf8(ReadAll(proc + "/task/" + tid + "/comm").trimmed()), switches};
  }
  // The fields after the command name (which may hold spaces): utime and stime are the 12th and 13th.
  const QByteArray stat = ReadAll(proc + "/stat");
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  if (fields.size() > 12) s.CpuTicks = fields[11].toLongLong() + fields[12].toLongLong();
  return s;
}

struct Figures {
  double WakesPerSec = 0;
  double CpuPerTenMin = 0;
  bool Ok = false;
};

// Runs `kestroctl run` of ctl on conf until push waits in IDLE, lets it
// settle, counts, and stops it.
Figures Measure(const QString& ctl, const QString& settings, const QString& runtime, const QString& conf,
                const QString& logFolder, int seconds, int settle) {
  Figures f;
  QFile::remove(logFolder + "/imap4-push.log");
  QProcess run;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("KESTRO_SETTINGS", settings);
  env.insert("KESTRO_RUNTIME_DIR", runtime);
  run.setProcessEnvironment(env);
  run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  run.start(ctl, {"run", conf});
  if (!run.waitForStarted()) {
    std::fprintf(stderr, "%s does not start\n", qPrintable(ctl));
    return f;
  }
  const auto stop = [&] {
    ::kill(pid_t(run.processId()), SIGTERM);
    if (!run.waitForFinished(60000)) run.kill();
    run.waitForFinished();
  };
  // Online, then the push connection's go-ahead to IDLE in its session log.
  QElapsedTimer clock;
  clock.start();
  QByteArray out;
  while (!out.contains("online\t") && clock.elapsed() < 60000 && run.state() == QProcess::Running) {
    run.waitForReadyRead(1000);
    out += run.readAllStandardOutput();
  }
  bool idle = false;
  while (!idle && clock.elapsed() < 90000 && run.state() == QProcess::Running) {
    const QByteArray log = ReadAll(logFolder + "/imap4-push.log");
    const qsizetype command = log.lastIndexOf(" IDLE\n");
    idle = command >= 0 && log.indexOf("] S: +", command) >= 0;
    if (!idle) QThread::msleep(200);
  }
  if (!idle) {
    std::fprintf(stderr, "%s: no push connection in IDLE (%s)\n", qPrintable(ctl), out.constData());
    stop();
    return f;
  }
  QThread::sleep(settle);
  const Sample before = Take(run.processId());
  QElapsedTimer span;
  span.start();
  QThread::sleep(seconds);
  const Sample after = Take(run.processId());
  const double elapsed = span.elapsed() / 1000.0;
  const bool alive = run.state() == QProcess::Running;
  stop();
  if (!alive) {
    std::fprintf(stderr, "%s ended during the count\n", qPrintable(ctl));
    return f;
  }

  qint64 wakes = 0;
  std::multimap<qint64, QString, std::greater<>> busiest;
  for (const auto& [tid, named] : after.Threads) {
    const auto was = before.Threads.find(tid);
    const qint64 delta = named.second - (was == before.Threads.end() ? 0 : was->second.second);
    wakes += delta;
    if (delta > 0) busiest.emplace(delta, QStringLiteral("%1 (%2)").arg(named.first, tid));
  }
  const double tick = double(::sysconf(_SC_CLK_TCK));
  f.WakesPerSec = wakes / elapsed;
  f.CpuPerTenMin = (after.CpuTicks - before.CpuTicks) / tick / elapsed * 600;
  f.Ok = true;
  std::printf("  %s\n", qPrintable(ctl));
  std::printf("  threads %zu before, %zu after; over %.1f s: %lld wake-ups, %.2f s CPU\n", before.Threads.size(),
              after.Threads.size(), elapsed, static_cast<long long>(wakes),
              (after.CpuTicks - before.CpuTicks) / tick);
  int shown = 0;
  for (const auto& [delta, name] : busiest) {
    if (++shown > 6) break;
    std::printf("    %-28s %8.2f /s\n", qPrintable(name), delta / elapsed);
  }
  std::printf("  wake-ups %.2f /s, CPU %.3f s per 10 min\n", f.WakesPerSec, f.CpuPerTenMin);
  std::fflush(stdout);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int seconds = 60, settle = 10, poll = 600;
  QString baseline;
  const QStringList args = app.arguments().mid(1);
  for (int i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--seconds") seconds = std::max(1, args[i + 1].toInt());
    else if (args[i] == "--settle") settle = std::max(0, args[i + 1].toInt());
    else if (args[i] == "--poll") poll = std::max(10, args[i + 1].toInt());
    else if (args[i] == "--vs") baseline = args[i + 1];
    else {
      std::fprintf(stderr, "usage: bench_idle [--seconds N] [--settle N] [--poll SECONDS] [--vs KESTROCTL]\n");
      return 2;
    }
  }
  const BenchMailStack stack;
  if (!stack.Ok()) return 1;
  stack.Clear("bob");

  // Bob's installation: the stack's, with folders of its own and the exchange paced as installed.
  QTemporaryDir root;
  const QString bobRoot = root.path() + "/bob";
  const QString settings = stack.MakeBob(root.path());
  const QString conf = bobRoot + "/conf";
  if (settings.isEmpty() ||
      !BenchMailStack::Ctl(settings, {"option", "set", conf, "OPTIONS_POP3_ACCEL_TIME", QString::number(poll)}))
    return 1;

  std::printf("kestroctl run online with push, polling every %d s: %d s settling, %d s counted\n", poll, settle,
              seconds);
  const Figures measured = Measure(KESTROCTL, settings, bobRoot + "/run", conf, bobRoot + "/log", seconds, settle);
  if (!measured.Ok) return 1;
  std::printf("goal: at most 1 wake-up per second (%s), under 1 s CPU per 10 min (%s)\n",
              measured.WakesPerSec <= 1 ? "met" : "not met", measured.CpuPerTenMin < 1 ? "met" : "not met");
  if (!baseline.isEmpty()) {
    std::printf("baseline:\n");
    const Figures base = Measure(baseline, settings, bobRoot + "/run", conf, bobRoot + "/log", seconds, settle);
    if (!base.Ok) return 1;
    std::printf("ratio measured/baseline: wake-ups %.3f, CPU %.3f\n", measured.WakesPerSec / base.WakesPerSec,
                measured.CpuPerTenMin / base.CpuPerTenMin);
  }
  return 0;
}
