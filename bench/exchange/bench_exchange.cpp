// The account alice downloads a set of files from the account bob between
// two Kestro processes ("kestroctl run" serving, "kestroctl request"
// requesting) over the loopback mail servers, unpaced, with 25 MB volumes,
// as friends whose keys are known (a "list" exchanged them first), so that
// the private format is spoken; against the lean plain transfer of the same
// volumes through the same servers in the same run (bench/exchange/
// LeanTransfer.h: Base64 by libsodium, raw SMTP over one and over two
// sessions, one IMAP session fetching the mails as they arrive). Prints the
// time against the faster of the two, the peak memory (VmHWM) and CPU
// seconds of both Kestro processes, and of the serving one the bytes it wrote
// to the disk (/proc/PID/io write_bytes, against the volumes' size) and its
// SMTP logins. Uses the stack of $KESTRO_MAILSTACK, or starts one of its own.
// Arguments: [--size N[K|M|G]] (default 100M) [--corpus random|mixed]
// (default mixed) [--runs N] [--kestroctl PATH] (another build's, to compare)
// [--keep] (the peers' folders and logs stay).
#include <QCoreApplication>

#include "BenchMailStack.h"
#include "LeanTransfer.h"
#include "ProcessMemory.h"
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileSystemWatcher>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sodium.h>
#include <unistd.h>

#include "archive/Archiver.h"
#include "message/PeerMessage.h"
#include "message/PrivateFormat.h"

namespace {

StackEnv gStack;  // the stack's stack.env
QString Val(const QString& k) { return gStack.Value(k); }
constexpr qint64 kVolume = 25000000;
QString gKestroctl = QStringLiteral(KESTROCTL);

bool Write(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray Digest(const QString& path) {
  QFile f(path);
  QCryptographicHash h(QCryptographicHash::Sha256);
  if (f.open(QIODevice::ReadOnly)) h.addData(&f);
  return h.result();
}

QByteArray RandomBytes(qint64 size, quint64 seed) {
  QByteArray b(qsizetype(size), Qt::Uninitialized);
  unsigned char key[randombytes_SEEDBYTES] = {};
  std::memcpy(key, &seed, sizeof seed);
  randombytes_buf_deterministic(b.data(), size_t(b.size()), key);
  return b;
}

// About size bytes in files of at most 20 MB. random: random bytes alone;
// mixed: a third text, a third already packed (zip by name, gz by content),
// a third random, and 100 small text files.
QStringList MakeShare(const QString& share, qint64 size, bool mixed) {
  QDir().mkpath(share);
  QStringList names;
  auto add = [&](const QString& name, const QByteArray& bytes) {
    Write(share + "/" + name, bytes);
    names << name;
  };
  constexpr qint64 kFile = 20000000;
  auto randomFiles = [&](const QString& stem, const QString& ext, qint64 bytes, quint64 seed) {
    for (int i = 0; bytes > 0; ++i, bytes -= kFile)
      add(QStringLiteral("%1%2%3").arg(stem).arg(i).arg(ext), RandomBytes(std::min(bytes, kFile), seed + quint64(i)));
  };
  if (!mixed) {
    randomFiles("random", ".bin", size, 1);
    return names;
  }
  QByteArray text;
  QRandomGenerator gen(42);
  for (int i = 0; text.size() < std::min(size / 3, kFile); ++i)
    text += "Line " + QByteArray::number(i) + " of a long report, with figures " + QByteArray::number(gen.generate()) +
            " and " + QByteArray::number(gen.generate() % 1000) + ".\r\n";
  for (qint64 left = size / 3, i = 0; left > 0; left -= kFile, ++i)
    add(QStringLiteral("report%1.txt").arg(i), text.left(qsizetype(std::min(left, kFile))));
  randomFiles("photos", ".zip", size / 6, 100);
  randomFiles("backup", ".gz", size / 6, 200);
  randomFiles("random", ".bin", size - size / 3 - 2 * (size / 6), 300);
  for (int i = 0; i < 100; ++i) add(QStringLiteral("note%1.txt").arg(i), text.mid(i * 1000, 100000));
  return names;
}

struct Peer {
  QString User, Root;
  QString Conf() const { return Root + "/conf"; }
  QProcessEnvironment Env() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTRO_SETTINGS", Root + "/settings.ini");
    env.insert("KESTRO_RUNTIME_DIR", Root + "/run");
    return env;
  }
  bool Ctl(const QStringList& args, const QByteArray& input = {}) const {
    QProcess p;
    p.setProcessEnvironment(Env());
    p.start(gKestroctl, args);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(600000);
    if (p.exitCode() != 0) std::fprintf(stderr, "kestroctl %s: %s\n", qPrintable(args.join(' ')), p.readAllStandardError().constData());
    return p.exitCode() == 0;
  }
};

Peer MakePeer(const QString& root, const QString& user, const QString& stackDir) {
  Peer p{user, root + "/" + user};
  QDir().mkpath(p.Root + "/run");
  QFile in(stackDir + "/settings.ini");
  in.open(QIODevice::ReadOnly);
  QString settings = QString::fromUtf8(in.readAll());
  for (const char* key : {"LOG", "TEMP_INPUT", "TEMP_OUTPUT", "CONF"}) {
    QStringList lines = settings.split('\n');
    for (QString& line : lines)
      if (line.startsWith(QString(key) + "=")) line = QString(key) + "=" + p.Root + "/" + QString(key).toLower();
    settings = lines.join('\n');
  }
  Write(p.Root + "/settings.ini", settings.toUtf8());
  const QString pw = Val("MAILSTACK_" + user.toUpper() + "_PASSWORD");
  p.Ctl({"config", "init", p.Conf()});
  p.Ctl({"account", "set", p.Conf(), user + "@example.test", "--imap"}, pw.toUtf8() + "\n");
  p.Ctl({"option", "set", p.Conf(), "OPTIONS_POP3_ACCEL_TIME", "1"});
  p.Ctl({"option", "set", p.Conf(), "OPTIONS_ATTACH_VOLUME", QString::number(kVolume)});
  p.Ctl({"option", "set", p.Conf(), "OPTIONS_ATTACH_COMPRESS", "3"});
  return p;
}

// The bytes a process has had written to the disk so far (write_bytes of
// /proc/PID/io; files removed before they reached the disk count too).
qint64 WriteBytes(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/io").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("write_bytes:")) return line.mid(12).trimmed().toLongLong();
  return -1;
}

// The SMTP logins in a peer's session log so far.
int SmtpLogins(const QString& logFolder) {
  int logins = 0;
  for (const char* name : {"/smtp.log.old", "/smtp.log"}) {
    QFile f(logFolder + name);
    if (f.open(QIODevice::ReadOnly)) logins += int(f.readAll().count("] C: AUTH "));
  }
  return logins;
}

// Waits in the event loop until process ends, at most ms.
bool WaitFinished(QProcess& process, int ms) {
  if (process.state() == QProcess::NotRunning) return true;
  QEventLoop loop;
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
  bound.start(ms);
  loop.exec();
  return process.state() == QProcess::NotRunning;
}

// The subjects of the mails that reach a Maildir while it is watched, read as
// they arrive, before the requester takes them away again. A mail that is
// gone before its header could be read is counted as missed.
class MaildirSubjects {
public:
  explicit MaildirSubjects(const QString& maildir) : FMaildir(maildir) {
    QObject::connect(&FWatcher, &QFileSystemWatcher::directoryChanged, [this] { Scan(); });
    Scan();
  }
  int Missed() const { return FMissed; }
  QStringList Subjects() const { return FSubjects.values(); }

private:
  void Scan() {
    for (const char* sub : {"", "/new", "/cur"}) {
      const QString dir = FMaildir + sub;
      if (QFileInfo::exists(dir) && !FWatcher.directories().contains(dir)) FWatcher.addPath(dir);
    }
    for (const char* sub : {"/new", "/cur"})
      for (const QString& name : QDir(FMaildir + sub).entryList(QDir::Files)) {
        const QString unique = name.section(QLatin1Char(':'), 0, 0);  // the flags change the name in cur/
        if (FSubjects.contains(unique)) continue;
        QFile file(FMaildir + sub + "/" + name);
        if (!file.open(QIODevice::ReadOnly)) {
          ++FMissed;
          continue;
        }
        FSubjects.insert(unique, SubjectOf(file.read(64 * 1024)));
      }
  }
  static QString SubjectOf(const QByteArray& head) {
    const qsizetype end = head.indexOf("\r\n\r\n");
    QByteArray header = end < 0 ? head : head.left(end);
    header.replace("\r\n ", " ").replace("\r\n\t", " ");
    for (const QByteArray& line : header.split('\n'))
      if (line.toLower().startsWith("subject:")) return QString::fromUtf8(line.mid(8).trimmed());
    return {};
  }

  QString FMaildir;
  QFileSystemWatcher FWatcher;
  QHash<QString, QString> FSubjects;
  int FMissed = 0;
};

// Runs a command and reports its time, peak memory (the children's largest
// resident set) and CPU seconds.
const char* kMeasure = R"PY(
import resource, subprocess, sys, time
t = time.monotonic()
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
u = resource.getrusage(resource.RUSAGE_CHILDREN)
sys.stdout.write("%.3f %d %.2f\n" % (time.monotonic() - t, u.ru_maxrss, u.ru_utime + u.ru_stime))
sys.stderr.write(r.stderr.decode())
sys.exit(r.returncode)
)PY";

// The CPU seconds a running process has used (utime and stime of /proc/PID/stat).
double CpuSeconds(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray stat = f.readAll();
  const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
  // After the name: state is field 3, utime 14 and stime 15.
  return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

// bob serving until the object goes (SIGTERM, as at a logout).
class Server {
public:
  explicit Server(const Peer& bob) {
    FProcess.setProcessEnvironment(bob.Env());
    FProcess.start(gKestroctl, {"run", bob.Conf()});
    QByteArray out;
    while (!out.contains("online\t") && FProcess.waitForReadyRead(30000)) out += FProcess.readAllStandardOutput();
  }
  ~Server() {
    ::kill(pid_t(FProcess.processId()), SIGTERM);
    FProcess.waitForFinished(60000);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  qint64 PeakKb() const { return StatusKiB("VmHWM", QString::number(FProcess.processId())); }
  qint64 WriteBytes() const { return ::WriteBytes(FProcess.processId()); }
  double CpuSeconds() const { return ::CpuSeconds(FProcess.processId()); }

private:
  QProcess FProcess;
};

struct Download {
  bool Ok = false;
  double Seconds = 0;
  qint64 AlicePeakKb = 0, BobPeakKb = 0;
  double AliceCpu = 0, BobCpu = 0;
  int Private = 0, Plain = 0, Missed = 0;  // mails from bob to alice by their subject
  qint64 BobWriteBytes = 0;  // what bob's process wrote to the disk while serving
  int BobLogins = 0;         // bob's SMTP logins while serving
};

// alice downloads every name of share from bob into into, both inboxes empty before.
Download RunDownload(const BenchMailStack& stack, const Peer& alice, const Peer& bob, const QString& share,
                     const QStringList& names, const QString& into) {
  stack.Clear("alice");
  stack.Clear("bob");
  Download d;
  const int loginsBefore = SmtpLogins(bob.Root + "/log");
  const Server server(bob);
  const qint64 writtenBefore = server.WriteBytes();
  const double cpuBefore = server.CpuSeconds();
  QDir(into).removeRecursively();
  const MaildirSubjects subjects(Val("MAILSTACK_ALICE_MAILDIR"));
  QProcess request;
  request.setProcessEnvironment(alice.Env());
  request.start("python3",
                QStringList({"-c", kMeasure, gKestroctl, "request", alice.Conf(), "bob@example.test", "download"}) +
                    names + QStringList({"--into", into}));
  WaitFinished(request, 1800000);
  const QStringList measured = QString::fromUtf8(request.readAllStandardOutput()).split(' ');
  d.Seconds = measured.value(0).toDouble();
  d.AlicePeakKb = measured.value(1).trimmed().toLongLong();
  d.AliceCpu = measured.value(2).trimmed().toDouble();
  d.BobCpu = server.CpuSeconds() - cpuBefore;
  d.BobPeakKb = server.PeakKb();
  d.BobWriteBytes = server.WriteBytes() - writtenBefore;
  d.BobLogins = SmtpLogins(bob.Root + "/log") - loginsBefore;
  for (const QString& subject : subjects.Subjects()) {
    if (subject.startsWith(peer::kPrivateReplyPrefix)) ++d.Private;
    if (subject.startsWith(peer::kReplyPrefix)) ++d.Plain;
  }
  d.Missed = subjects.Missed();
  d.Ok = request.exitCode() == 0;
  for (const QString& n : names) d.Ok = d.Ok && Digest(share + "/" + n) == Digest(into + "/" + n);
  if (!d.Ok) std::fprintf(stderr, "the download failed or differs: %s\n", request.readAllStandardError().constData());
  return d;
}

}  // namespace

qint64 SizeArgument(const QString& text) {
  const QString t = text.trimmed().toUpper();
  const qint64 unit = t.endsWith('K') ? 1000 : t.endsWith('M') ? 1000000 : t.endsWith('G') ? 1000000000 : 1;
  return qint64(t.left(unit > 1 ? t.size() - 1 : t.size()).toDouble() * double(unit));
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qint64 size = 100000000;
  bool mixed = true;
  int runs = 1;
  bool keep = false;  // the peers' folders and logs stay, for a look at where the time went
  const QStringList args = app.arguments().mid(1);
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString value = args.value(i + 1);
    if (args[i] == "--size")
      size = SizeArgument(value);
    else if (args[i] == "--corpus")
      mixed = value != "random";
    else if (args[i] == "--runs")
      runs = std::max(1, value.toInt());
    else if (args[i] == "--kestroctl")
      gKestroctl = value;
    else if (args[i] == "--keep") {
      keep = true;
      continue;
    } else {
      std::fprintf(stderr,
                   "usage: bench_exchange [--size N[K|M|G]] [--corpus random|mixed] [--runs N] "
                   "[--kestroctl PATH] [--keep]\n");
      return 1;
    }
    ++i;
  }
  if (size <= 0 || sodium_init() < 0) return 1;
  const BenchMailStack stack;
  if (!stack.Ok()) return 1;
  gStack = stack.Env();
  QTemporaryDir root;
  root.setAutoRemove(!keep);
  if (keep) std::printf("keeping %s\n", qPrintable(root.path()));
  const QString share = root.path() + "/share";
  const QStringList names = MakeShare(share, size, mixed);
  qint64 total = 0;
  for (const QString& n : names) total += QFileInfo(share + "/" + n).size();
  // The friends whose keys are known: a list exchanges them.
  const Peer bob = MakePeer(root.path() + "/known", "bob", stack.Dir());
  const Peer alice = MakePeer(root.path() + "/known", "alice", stack.Dir());
  bob.Ctl({"friend", "add", bob.Conf(), "alice@example.test", share});
  {
    stack.Clear("alice");
    stack.Clear("bob");
    const Server server(bob);
    if (!alice.Ctl({"request", alice.Conf(), "bob@example.test", "list"})) return 1;
  }

  // The same volumes (as sealed ones take them), for the lean transfer.
  const Result<QStringList> built =
      Archiver(3, peer::LargestPlainVolume(kVolume))
          .BuildVolumes(QStringList(names).replaceInStrings(QRegularExpression("^"), share + "/"),
                        root.path() + "/volumes");
  if (!built) {
    std::fprintf(stderr, "cannot build the volumes: %s\n", qPrintable(built.error().Text));
    return 1;
  }
  const QStringList& volumes = *built;
  qint64 volumeBytes = 0;
  for (const QString& v : volumes) volumeBytes += peer::SealedVolumeSize(QFileInfo(v).size());
  std::printf("%s corpus: %lld bytes in %lld files; %lld volumes of %lld bytes, %lld bytes in all; kestroctl %s\n",
              mixed ? "mixed" : "random", total, qint64(names.size()), qint64(volumes.size()), kVolume, volumeBytes,
              qPrintable(gKestroctl));
  std::fflush(stdout);

  const LeanServers servers{"127.0.0.1", Val("MAILSTACK_SMTPS_PORT").toInt(), Val("MAILSTACK_IMAPS_PORT").toInt(),
                            Val("MAILSTACK_CA_FILE")};
  const LeanAccount bobAccount{"bob@example.test", Val("MAILSTACK_BOB_PASSWORD")};
  const LeanAccount aliceAccount{"alice@example.test", Val("MAILSTACK_ALICE_PASSWORD")};
  int rc = 0;
  for (int run = 1; run <= runs && rc != 1; ++run) {
    const Download d = RunDownload(stack, alice, bob, share, names, root.path() + "/downloads");
    QDir(root.path() + "/downloads").removeRecursively();
    if (!d.Ok) {
      rc = 1;
      break;
    }
    double lean[2] = {0, 0};
    for (int sessions = 1; sessions <= 2; ++sessions) {
      stack.Clear("alice");
      const QString out = root.path() + "/lean";
      QDir(out).removeRecursively();
      QDir().mkpath(out);
      const LeanResult r = RunLeanTransfer(servers, bobAccount, aliceAccount, volumes, sessions, out);
      bool same = r.Ok;
      for (const QString& v : volumes) same = same && Digest(v) == Digest(out + "/" + QFileInfo(v).fileName());
      QDir(out).removeRecursively();
      if (!same) {
        std::fprintf(stderr, "the lean transfer over %d sessions failed: %s\n", sessions, qPrintable(r.Error));
        rc = 1;
        break;
      }
      lean[sessions - 1] = r.Seconds;
    }
    if (rc == 1) break;
    const double reference = std::min(lean[0], lean[1]);
    const double ratio = d.Seconds / reference;
    const bool memoryMet = d.AlicePeakKb <= 64 * 1024 && d.BobPeakKb <= 64 * 1024;
    const double written = double(d.BobWriteBytes) / double(volumeBytes);
    std::printf(
        "run %d: lean transfer %.2f s over one SMTP session, %.2f s over two; Kestro %.2f s, "
        "ratio %.3f to the faster (goal at most 1.05: %s)\n",
        run, lean[0], lean[1], d.Seconds, ratio, ratio <= 1.05 ? "met" : "NOT met");
    std::printf("  peak memory alice %lld MB, bob %lld MB (goal at most 64 MB: %s); CPU alice %.2f s, bob %.2f s\n",
                d.AlicePeakKb / 1024, d.BobPeakKb / 1024, memoryMet ? "met" : "NOT met", d.AliceCpu, d.BobCpu);
    std::printf(
        "  bob wrote %.1f MB to the disk, %.2f x the volumes (goal at most 1.1: %s); %d SMTP logins; "
        "mails to alice: %d private (&_), %d plain (!_)%s\n",
        double(d.BobWriteBytes) / 1e6, written, written <= 1.1 ? "met" : "NOT met", d.BobLogins, d.Private, d.Plain,
        d.Missed ? qPrintable(QStringLiteral(", %1 gone before they were read").arg(d.Missed)) : "");
    if (ratio > 1.05 || !memoryMet || written > 1.1) rc = 2;
    if (d.Plain > 0 || d.Private == 0) {
      std::printf("  the download did not go out sealed\n");
      rc = 2;
    }
    std::fflush(stdout);
  }
  stack.Clear("alice");
  stack.Clear("bob");
  return rc;
}
