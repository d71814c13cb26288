// One mailbox pass over 2,000 ordinary mails (or as many as the first
// argument says) and 10 peer mails, over POP3 and
// IMAP4: the first pass, a later one, a later one with nothing new, and the
// first pass after a restart of the program (what passes remember comes from
// the memory file), against a plain client session that lists the mailbox
// and reads every header, measured in the same run. A later pass with
// nothing new should move under 4 KB each way, however large the mailbox.
// Then the memory that receiving a 25 MB volume adds to the process (peak
// resident size during the pass over before it).
// Uses the stack of $KESTRO_MAILSTACK, or starts one of its own (with
// MAILSTACK_TUNED=1, set up as a provider's installation runs Dovecot).
#include <QCoreApplication>

#include "BenchMailStack.h"
#include "ProcessMemory.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/Closing.h"
#include "transport/Certificates.h"
#include "transport/MailboxPoller.h"
#include "transport/Imap4Mailbox.h"
#include "transport/Pop3Mailbox.h"

namespace {

StackEnv gStack;  // the stack's stack.env
const QString kUser = "carol";

QString Val(const QString& k) { return gStack.Value(k); }

void Drop(const QByteArray& raw, int n) {
  const QString maildir = Val("MAILSTACK_" + kUser.toUpper() + "_MAILDIR");
  const QString name = QStringLiteral("%1.M%2P%3.bench").arg(time(nullptr)).arg(n).arg(getpid());
  QFile f(maildir + "/tmp/" + name);
  if (!f.open(QIODevice::WriteOnly)) return;
  f.write(raw);
  f.close();
  if (const passwd* pw = getpwnam("mail")) (void)chown(f.fileName().toLocal8Bit().constData(), pw->pw_uid, pw->pw_gid);
  QFile::rename(f.fileName(), maildir + "/new/" + name);
}

QByteArray Mail(const QString& subject, int n, int bodyLines) {
  QByteArray m = "From: Someone <someone@example.org>\nTo: carol@example.test\nSubject: " + subject.toUtf8() +
                 "\nMessage-ID: <bench" + QByteArray::number(n) + "@example.org>\nDate: Thu, 10 Dec 2026 10:00:00 +0000\n"
                 "Received: from mx.example.org by mail.example.test; Thu, 10 Dec 2026 10:00:00 +0000\n"
                 "MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n\n";
  for (int i = 0; i < bodyLines; ++i) m += "The quick brown fox jumps over the lazy dog, line " + QByteArray::number(i) + ".\n";
  return m;
}

// Delivers a mail as the server's own delivery does (indexed on arrival), so
// that a pass pays for reading new mail, not for the server filing it.
void Deliver(const QByteArray& raw) {
  QProcess save;
  save.start("doveadm", {"-c", Val("MAILSTACK_DOVECOT_CONF"), "save", "-u", kUser + "@example.test", "-m", "INBOX"});
  save.write(raw);
  save.closeWriteChannel();
  save.waitForFinished(60000);
}

int gSerial = 0;
void DropPeerMails() {
  for (int i = 0; i < 5; ++i) Deliver(Mail("$_20200101000000000_QUJD", 100000 + gSerial, 3)), ++gSerial;
  for (int i = 0; i < 5; ++i) Deliver(Mail("?_list", 100000 + gSerial, 3)), ++gSerial;
}

struct Cost {
  double Ms = 0;
  qint64 Bytes = 0;     // received
  qint64 BytesOut = 0;  // sent (passes only)
};

// A step of the reference session: a failed one makes its figures meaningless, so it is told.
void Step(MailCode code, const char* what) {
  if (code != MailCode::Ok) std::fprintf(stderr, "reference session: %s failed: %d\n", what, MailCodeNumber(code));
}

// A plain client's session: it connects, logs in (IMAP4: selects the
// mailbox), reads every header when headers is set, and leaves.
Cost PlainSession(bool imap, bool headers) {
  MailReceiver::ForgetHeaders();
  QElapsedTimer t;
  t.start();
  Cost c;
  if (imap) {
    Imap4Mailbox box;
    box.SetMailPort(Val("MAILSTACK_IMAPS_PORT").toInt());
    box.SetCaFile(Val("MAILSTACK_CA_FILE"));
    Step(box.Connect("127.0.0.1"), "connect");
    Step(box.Login(kUser + "@example.test", Val("MAILSTACK_CAROL_PASSWORD")), "login");
    Step(box.SelectMailbox("INBOX"), "select");
    if (headers) Step(box.DownloadEnvelopes(), "envelopes");
    Step(box.Disconnect(), "logout");
    c.Bytes = box.BytesReceived();
  } else {
    Pop3Mailbox box;
    box.SetMailServer("127.0.0.1");
    box.SetMailPort(Val("MAILSTACK_POP3S_PORT").toInt());
    box.SetCaFile(Val("MAILSTACK_CA_FILE"));
    box.SetAccount(kUser + "@example.test");
    box.SetPassword(Val("MAILSTACK_CAROL_PASSWORD"));
    Step(box.Connect(), "login");
    if (headers) Step(box.DownloadHeaders(), "headers");
    Step(box.Disconnect(), "quit");
    c.Bytes = box.BytesReceived();
  }
  c.Ms = double(t.nsecsElapsed()) / 1e6;
  MailReceiver::ForgetHeaders();
  return c;
}

// The plain client: list the mailbox and read every header.
Cost PlainClient(bool imap) { return PlainSession(imap, true); }

// A session that only connects, logs in (and selects the mailbox) and
// leaves: what no pass after a restart can do without, the same for every
// client of this server. Measured with a fresh trust list, as a new process
// would.
Cost ConnectionOnly(bool imap) {
  mail::ForgetTrustLists();
  return PlainSession(imap, false);
}

QTemporaryDir gConf;  // the configuration folder that keeps the memory file

// The IMAP4 mail object the program keeps from pass to pass while online.
std::shared_ptr<Imap4Mailbox> gKeptImap;

Cost Pass(bool imap, int* handOvers) {
  std::unique_ptr<MailboxPoller> p;
  if (imap) {
    auto p4 = std::make_unique<Imap4Poller>();
    if (!gKeptImap) gKeptImap = std::make_shared<Imap4Mailbox>();
    p4->SetMailObject(gKeptImap);
    p = std::move(p4);
  } else {
    p = std::make_unique<Pop3Poller>();
  }
  QTemporaryDir input;
  p->SetFreeOnTerminate(false);
  p->SetServerHost("127.0.0.1");
  p->SetServerPort(Val(imap ? "MAILSTACK_IMAPS_PORT" : "MAILSTACK_POP3S_PORT").toInt());
  p->SetCaFile(Val("MAILSTACK_CA_FILE"));
  p->SetAccountName(kUser + "@example.test");
  p->SetAccountPassword(Val("MAILSTACK_CAROL_PASSWORD"));
  p->SetOnlineStamp("20261210000000000");
  p->SetTempInput(input.path());
  p->SetHandOver([handOvers](const HandOverData&) { ++*handOvers; }, nullptr);
  // $KESTRO_BENCH_LOG-N: the session log of the Nth pass.
  static int passes = 0;
  ++passes;
  if (qEnvironmentVariableIsSet("KESTRO_BENCH_LOG"))
    p->SetLogFile(qEnvironmentVariable("KESTRO_BENCH_LOG") + QStringLiteral("-%1").arg(passes));
  p->SetMemoryFile(gConf.filePath(imap ? "imap-memory.json" : "pop3-memory.json"));
  QElapsedTimer t;
  t.start();
  p->RunHere();
  Cost c;
  c.Ms = double(t.nsecsElapsed()) / 1e6;
  c.Bytes = p->LastOutcome().BytesReceived;
  c.BytesOut = p->LastOutcome().BytesSent;
  if (p->LastOutcome().Code != MailCode::Ok)
    std::fprintf(stderr, "pass failed: %d\n", MailCodeNumber(p->LastOutcome().Code));
  return c;
}

// A peer volume reply with a Base64 attachment of bytes random bytes.
QByteArray VolumeMail(int bytes) {
  QByteArray data(bytes, Qt::Uninitialized);
  quint32 x = 2463534242u;
  for (char& c : data) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = char(x);
  }
  QByteArray m = "From: bob@example.test\nTo: carol@example.test\nSubject: !_20261210120000000.1.1_QUJD_Done\n"
                 "Message-ID: <volume@example.org>\nMIME-Version: 1.0\n"
                 "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\n\n--b\n"
                 "Content-Type: application/octet-stream; name=\"disk.001\"\n"
                 "Content-Disposition: attachment; filename=\"disk.001\"\nContent-Transfer-Encoding: base64\n\n";
  const QByteArray b64 = data.toBase64();
  for (qsizetype k = 0; k < b64.size(); k += 76) m += b64.mid(k, 76) + '\n';
  return m + "--b--\n";
}

void Line(const char* what, const Cost& c, const Cost& ref) {
  std::printf("  %-34s %9.1f ms %10lld bytes   time ratio %.3f   bytes ratio %.3f\n", what, c.Ms,
              static_cast<long long>(c.Bytes), c.Ms / ref.Ms, double(c.Bytes) / double(ref.Bytes));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  SetPaceFactor(0);
  QTemporaryDir runtime;
  qputenv("KESTRO_RUNTIME_DIR", runtime.path().toUtf8());
  const BenchMailStack stack;
  if (!stack.Ok()) return 1;
  gStack = stack.Env();
  const int ordinary = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
  int rc = 0;
  for (bool imap : {false, true}) {
    stack.Clear(kUser);
    for (int i = 0; i < ordinary; ++i) Drop(Mail(QStringLiteral("Ordinary mail number %1").arg(i), i, 20), i);
    DropPeerMails();
    PlainClient(imap);  // lets the server index the new mails first
    const Cost plain = PlainClient(imap);
    int handOvers = 0;
    const Cost first = Pass(imap, &handOvers);
    DropPeerMails();
    const Cost later = Pass(imap, &handOvers);
    const Cost idle = Pass(imap, &handOvers);
    DropPeerMails();
    MailReceiver::ForgetHeaders();  // the program ends; the memory file stays
    gKeptImap.reset();               // and its connection with it
    mail::ForgetTrustLists();        // a new process reads the authorities again
    const Cost restarted = Pass(imap, &handOvers);
    const Cost connection = ConnectionOnly(imap);
    std::printf("%s: %d ordinary mails, 10 peer mails per pass (%d hand-overs in three passes)\n",
                imap ? "IMAP4" : "POP3", ordinary, handOvers);
    Line("plain client (list + every header)", plain, plain);
    Line("first pass", first, plain);
    Line("later pass", later, plain);
    Line("later pass, nothing new", idle, plain);
    Line("first pass after a restart", restarted, plain);
    // The floor of a first pass after a restart on this server: with a small
    // mailbox it alone can be over a tenth of the plain client.
    std::printf("  %-34s %9.1f ms %10s         time ratio %.3f\n", "connection only (TLS, login, leave)",
                connection.Ms, "", connection.Ms / plain.Ms);
    const bool goal = later.Ms < plain.Ms / 10 && later.Bytes < plain.Bytes / 10 &&
                      restarted.Ms < plain.Ms / 10 && restarted.Bytes < plain.Bytes / 10;
    std::printf("  goal: a later pass and the first after a restart cost under a tenth of the plain client: %s\n",
                goal ? "met" : "NOT met");
    if (!goal) rc = 2;
    // Bytes on the wire, TLS included; the POP3 pass logs in anew each time.
    constexpr qint64 kIdleBytes = 4096;
    const bool idleGoal = idle.Bytes < kIdleBytes && idle.BytesOut < kIdleBytes;
    std::printf("  later pass with nothing new: %lld bytes in, %lld bytes out; goal under %lld each way: %s\n",
                static_cast<long long>(idle.Bytes), static_cast<long long>(idle.BytesOut),
                static_cast<long long>(kIdleBytes), idleGoal ? "met" : "NOT met");
    if (!idleGoal) rc = 2;
    // Each pass finds 5 peer mails to hand over.
    if (handOvers != 15) {
      std::printf("  WRONG: %d hand-overs instead of 15\n", handOvers);
      rc = 3;
    }
  }
  for (bool imap : {false, true}) {
    stack.Clear(kUser);
    Drop(VolumeMail(25'000'000), 900000);
    PlainClient(imap);
    const qint64 before = StatusKiB("VmRSS");
    ResetPeak();
    int handOvers = 0;
    const Cost c = Pass(imap, &handOvers);
    const qint64 added = StatusKiB("VmHWM") - before;
    std::printf("%s: receiving one 25,000,000-byte volume (%lld bytes from the server, %d hand-over): peak memory "
                "+%.1f MB (%.3f of the volume)\n", imap ? "IMAP4" : "POP3", static_cast<long long>(c.Bytes), handOvers,
                double(added) / 1024, double(added) * 1024 / 25e6);
    const bool goal = handOvers == 1 && added < 10 * 1024;
    std::printf("  goal: under 10 MB added: %s\n", goal ? "met" : "NOT met");
    if (!goal) rc = 2;
  }
  return rc;
}
