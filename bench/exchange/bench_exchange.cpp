// The account alice downloads a mixed set of about 100 MB from the account
// bob: two Kestro processes ("kestroctl run" serving, "kestroctl request"
// requesting) over the loopback mail servers, unpaced, with 25 MB volumes;
// against a raw transfer of the same volumes through the same servers (one
// SMTP session sends them, one IMAP session fetches them), in the same run.
// Two downloads are measured each run: one between friends whose keys are
// already known (a "list" exchanged them before the first run), so that the
// private format is spoken, and one at first contact (new configurations,
// no key known). The subjects of the mails as they reach alice's mailbox
// tell which format went out: "&_" for a private reply or volume.
// Prints the ratios to the raw transfer and the peak memory of each Kestro
// process, and of the serving process (bob) the bytes it wrote to the disk
// (/proc/PID/io write_bytes, against the volumes' size) and its SMTP logins.
// Uses the stack of $KESTRO_MAILSTACK, or starts one of its own.
// Arguments: [runs] (default 1).
#include <QCoreApplication>

#include "BenchMailStack.h"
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

#include "archive/Archiver.h"
#include "message/PeerMessage.h"
#include "message/PrivateFormat.h"

namespace {

StackEnv gStack;  // the stack's stack.env
QString Val(const QString& k) { return gStack.Value(k); }
constexpr qint64 kVolume = 25000000;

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

// About 100 MB: random data, text, zeros, already packed files and many small files.
QStringList MakeShare(const QString& share) {
  QDir().mkpath(share);
  QRandomGenerator gen(42);
  QStringList names;
  auto random = [&](int size) {
    QByteArray b(size, Qt::Uninitialized);
    for (char& c : b) c = char(gen.generate() & 0xff);
    return b;
  };
  auto add = [&](const QString& name, const QByteArray& bytes) {
    Write(share + "/" + name, bytes);
    names << name;
  };
  add("random.bin", random(35000000));
  QByteArray text;
  for (int i = 0; text.size() < 35000000; ++i)
    text += "Line " + QByteArray::number(i) + " of a long report, with figures " + QByteArray::number(gen.generate()) +
            " and " + QByteArray::number(gen.generate() % 1000) + ".\r\n";
  add("report.txt", text);
  add("zeros.img", QByteArray(10000000, '\0'));
  add("photos.zip", random(10000000));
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
    p.start(KESTROCTL, args);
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

qint64 PeakKb(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  return -1;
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

// Runs a command and reports its peak memory (the children's largest resident set).
const char* kMeasure = R"PY(
import resource, subprocess, sys, time
t = time.monotonic()
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
sys.stdout.write("%.3f %d\n" % (time.monotonic() - t, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
sys.stderr.write(r.stderr.decode())
sys.exit(r.returncode)
)PY";

// One SMTP session sends the volumes from bob to alice; one IMAP session
// waits for them, fetches them and deletes them.
const char* kRaw = R"PY(
import email.message, imaplib, os, smtplib, ssl, sys, time
host, smtp_port, imap_port, ca, bob_pw, alice_pw, out = sys.argv[1:8]
volumes = sys.argv[8:]
ctx = ssl.create_default_context(cafile=ca)
t = time.monotonic()
with smtplib.SMTP_SSL(host, int(smtp_port), context=ctx) as s:
    s.login("bob@example.test", bob_pw)
    for i, v in enumerate(volumes):
        m = email.message.EmailMessage()
        m["From"], m["To"], m["Subject"] = "bob@example.test", "alice@example.test", "raw volume %d" % i
        m.set_content("")
        with open(v, "rb") as f:
            m.add_attachment(f.read(), maintype="application", subtype="octet-stream", filename=os.path.basename(v))
        s.send_message(m)
imap = imaplib.IMAP4_SSL(host, int(imap_port), ssl_context=ctx)
imap.login("alice@example.test", alice_pw)
got = 0
while got < len(volumes):
    imap.select("INBOX")
    typ, data = imap.search(None, "ALL")
    ids = data[0].split()
    if len(ids) < len(volumes):
        time.sleep(0.05)
        continue
    for n in ids:
        typ, msg = imap.fetch(n, "(BODY[])")
        part = email.message_from_bytes(msg[0][1])
        for p in part.walk():
            if p.get_filename():
                with open(os.path.join(out, p.get_filename()), "wb") as f:
                    f.write(p.get_payload(decode=True))
        imap.store(n, "+FLAGS", "\\Deleted")
        got += 1
    imap.expunge()
imap.logout()
print("%.3f" % (time.monotonic() - t))
)PY";


// bob serving until the object goes (SIGTERM, as at a logout).
class Server {
public:
  explicit Server(const Peer& bob) {
    FProcess.setProcessEnvironment(bob.Env());
    FProcess.start(KESTROCTL, {"run", bob.Conf()});
    QByteArray out;
    while (!out.contains("online\t") && FProcess.waitForReadyRead(30000)) out += FProcess.readAllStandardOutput();
  }
  ~Server() {
    ::kill(pid_t(FProcess.processId()), SIGTERM);
    FProcess.waitForFinished(60000);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  qint64 PeakKb() const { return ::PeakKb(FProcess.processId()); }
  qint64 WriteBytes() const { return ::WriteBytes(FProcess.processId()); }

private:
  QProcess FProcess;
};

struct Download {
  bool Ok = false;
  double Seconds = 0;
  qint64 AlicePeakKb = 0, BobPeakKb = 0;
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
  QDir(into).removeRecursively();
  const MaildirSubjects subjects(Val("MAILSTACK_ALICE_MAILDIR"));
  QProcess request;
  request.setProcessEnvironment(alice.Env());
  request.start("python3", QStringList({"-c", kMeasure, KESTROCTL, "request", alice.Conf(), "bob@example.test",
                                        "download"}) + names + QStringList({"--into", into}));
  WaitFinished(request, 1800000);
  const QStringList measured = QString::fromUtf8(request.readAllStandardOutput()).split(' ');
  d.Seconds = measured.value(0).toDouble();
  d.AlicePeakKb = measured.value(1).trimmed().toLongLong();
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

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 1;
  const BenchMailStack stack;
  if (!stack.Ok()) return 1;
  gStack = stack.Env();
  QTemporaryDir root;
  const QString share = root.path() + "/share";
  const QStringList names = MakeShare(share);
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

  // The same volumes, for the raw transfer.
  const Result<QStringList> built = Archiver(3, kVolume).BuildVolumes(
      QStringList(names).replaceInStrings(QRegularExpression("^"), share + "/"), root.path() + "/volumes");
  if (!built) {
    std::fprintf(stderr, "cannot build the volumes: %s\n", qPrintable(built.error().Text));
    return 1;
  }
  const QStringList& volumes = *built;
  qint64 volumeBytes = 0;
  for (const QString& v : volumes) volumeBytes += QFileInfo(v).size();
  std::printf("%lld bytes in %lld files; %lld volumes of %lld bytes, %lld bytes in all\n", total,
              qint64(names.size()), qint64(volumes.size()), kVolume, volumeBytes);

  int rc = 0;
  for (int run = 1; run <= runs && rc != 1; ++run) {
    const Download known = RunDownload(stack, alice, bob, share, names, root.path() + "/downloads");
    // First contact: configurations made anew, no key known on either side.
    const QString fresh = root.path() + QStringLiteral("/fresh%1").arg(run);
    const Peer newBob = MakePeer(fresh, "bob", stack.Dir());
    const Peer newAlice = MakePeer(fresh, "alice", stack.Dir());
    newBob.Ctl({"friend", "add", newBob.Conf(), "alice@example.test", share});
    const Download first = RunDownload(stack, newAlice, newBob, share, names, root.path() + "/downloads");
    QDir(fresh).removeRecursively();
    if (!known.Ok || !first.Ok) {
      rc = 1;
      break;
    }

    stack.Clear("alice");
    const QString rawOut = root.path() + "/raw";
    QDir(rawOut).removeRecursively();
    QDir().mkpath(rawOut);
    QProcess raw;
    raw.start("python3", QStringList({"-c", kRaw, "127.0.0.1", Val("MAILSTACK_SMTPS_PORT"), Val("MAILSTACK_IMAPS_PORT"),
                                      Val("MAILSTACK_CA_FILE"), Val("MAILSTACK_BOB_PASSWORD"),
                                      Val("MAILSTACK_ALICE_PASSWORD"), rawOut}) + volumes);
    raw.waitForFinished(1800000);
    const double rawSec = QString::fromUtf8(raw.readAllStandardOutput()).trimmed().toDouble();
    if (raw.exitCode() != 0 || rawSec <= 0) {
      std::fprintf(stderr, "the raw transfer failed: %s\n", raw.readAllStandardError().constData());
      rc = 1;
      break;
    }
    std::printf("run %d: raw transfer %.2f s\n", run, rawSec);
    for (const auto& [what, d] : {std::pair<const char*, const Download&>{"keys known", known},
                                  std::pair<const char*, const Download&>{"first contact", first}}) {
      const double ratio = d.Seconds / rawSec;
      const bool memoryMet = d.AlicePeakKb < 200 * 1024 && d.BobPeakKb < 200 * 1024;
      std::printf("  %-13s Kestro %.2f s, ratio %.2f (goal below 1.5: %s); peak memory alice %lld MB, bob %lld MB "
                  "(goal under 200 MB: %s); mails to alice: %d private (&_), %d plain (!_)%s\n",
                  what, d.Seconds, ratio, ratio < 1.5 ? "met" : "NOT met", d.AlicePeakKb / 1024, d.BobPeakKb / 1024,
                  memoryMet ? "met" : "NOT met", d.Private, d.Plain,
                  d.Missed ? qPrintable(QStringLiteral(", %1 gone before they were read").arg(d.Missed)) : "");
      std::printf("  %-13s bob wrote %.1f MB to the disk, %.2f x the volumes (goal at most 1.1: %s); %d SMTP logins\n",
                  "", double(d.BobWriteBytes) / 1e6, double(d.BobWriteBytes) / double(volumeBytes),
                  double(d.BobWriteBytes) <= 1.1 * double(volumeBytes) ? "met" : "NOT met", d.BobLogins);
      if (ratio >= 1.5 || !memoryMet) rc = 2;
    }
    if (known.Plain > 0 || known.Private == 0) {
      std::printf("  the download between known friends did not go out sealed\n");
      rc = 2;
    }
    std::fflush(stdout);
  }
  stack.Clear("alice");
  stack.Clear("bob");
  return rc;
}
