/*
 * Sets up and drives kestroctl for the tests. PeerDir lays out one user's folder, with its own
 * settings file, config and runtime directory, and configures the account through kestroctl
 * commands. Ctl and CtlOk run one command in that environment. RunningPeer keeps "kestroctl run"
 * going, waits for its "online" line, and collects its "serving" lines. A RunningPeer is started
 * on a PeerDir whose settings and config Make has written.
 */
#include "PeerProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>
#include <csignal>

#include "MailStack.h"
#include "TestFiles.h"
#include "WaitUntil.h"

namespace {
// How long a process of ours may take to start, go online or end on a loaded
// machine under a sanitizer before the test gives up on it.
constexpr int kProcessMs = 120000;
}  // namespace

QString PeerDir::Address() const { return MailStack::Address(User); }

QProcessEnvironment PeerDir::Env() const {
  // The system environment is copied and the peer's paths added, so each child process finds only
  // this peer's files.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("KESTRO_SETTINGS", Settings());
  env.insert("KESTRO_RUNTIME_DIR", Runtime());
  return env;
}

PeerDir PeerDir::Make(const QString& root, const QString& user, bool imap) {
  PeerDir p{user, root + "/" + user};
  QDir().mkpath(p.Root);
  QDir().mkpath(p.Runtime());
  EXPECT_TRUE(QFile::exists(MailStack::Get().SettingsFile()));
  // The stack's settings are reused, with the log, temporary folders and config pointed into this
  // peer's folder and PACE set to 0.
  WriteFile(p.Settings(), MailStack::Get().SettingsWith({{"LOG", p.Log()},
                                                          {"TEMP_INPUT", p.In()},
                                                          {"TEMP_OUTPUT", p.Out()},
                                                          {"CONF", p.Conf()},
                                                          {"PACE", "0"}}));
  // The config is created first because the account and option commands write into it. The
  // password reaches kestroctl on stdin, followed by a newline.
  CtlOk(p, {"config", "init", p.Conf()});
  QStringList account = {"account", "set", p.Conf(), p.Address()};
  if (imap) account << "--imap";
  CtlOk(p, account, MailStack::Get().Password(user).toUtf8() + "\n");
  CtlOk(p, {"option", "set", p.Conf(), "OPTIONS_POP3_ACCEL_TIME", "1"});
  return p;
}

CtlResult Ctl(const PeerDir& peer, const QStringList& args, int timeoutMs, const QByteArray& input) {
  QProcess p;
  p.setProcessEnvironment(peer.Env());
  p.start(KESTROCTL, args);
  // Closing stdin after the input lets a command that reads it see end of input.
  p.write(input);
  p.closeWriteChannel();
  CtlResult r;
  // On timeout the process is killed and only Err is set, with "timed out".
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    r.Err = "timed out";
    return r;
  }
  // A crash or a kill by signal gives -1 rather than an exit code.
  r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.Out = QString::fromUtf8(p.readAllStandardOutput());
  r.Err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

void CtlOk(const PeerDir& peer, const QStringList& args, const QByteArray& input) {
  const CtlResult r = Ctl(peer, args, 300000, input);
  // ASSERT_EQ returns only from CtlOk; the calling test carries on unless it checks for a fatal
  // failure.
  ASSERT_EQ(r.Code, 0) << args.join(' ') << ": " << r.Err;
}

RunningPeer::RunningPeer(const PeerDir& peer) {
  FProcess.setProcessEnvironment(peer.Env());
  FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  FProcess.start(KESTROCTL, {"run", peer.Conf()});
  QElapsedTimer clock;
  clock.start();
  // Reads until a line containing "online\t" appears, the process exits, or kProcessMs passes;
  // FOnline is false in the last two cases.
  while (!FOnline && clock.elapsed() < kProcessMs && FProcess.state() != QProcess::NotRunning) {
    FProcess.waitForReadyRead(100);
    FOut += FProcess.readAllStandardOutput();
    FOnline = FOut.contains("online\t");
  }
}

RunningPeer::~RunningPeer() {
  if (FProcess.state() != QProcess::NotRunning) Stop();
}

int RunningPeer::Stop() {
  ::kill(pid_t(FProcess.processId()), SIGTERM);
  if (!FProcess.waitForFinished(kProcessMs)) {
    FProcess.kill();
    FProcess.waitForFinished();
    return -1;
  }
  // The last output is collected so that Serving also sees the lines printed during shutdown.
  FOut += FProcess.readAllStandardOutput();
  return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
}

QStringList RunningPeer::Serving() {
  FOut += FProcess.readAllStandardOutput();
  QStringList lines;
  // FOut keeps all output, so every call returns all serving lines seen so far, each with its
  // "serving\t" prefix removed.
  for (const QString& line : QString::fromUtf8(FOut).split('\n'))
    if (line.startsWith("serving\t")) lines << line.mid(8);
  return lines;
}

bool RunningPeer::WaitServing(const QString& state, int count, int timeoutMs) {
  return WaitUntil(
      [&] {
        FProcess.waitForReadyRead(20);
        int n = 0;
        // The second tab field is the state: "serving\tabc\tdone" becomes "abc\tdone", whose field
        // 1 is "done". Earlier lines count again, so count includes every occurrence so far.
        for (const QString& line : Serving())
          if (line.section('\t', 1, 1) == state) ++n;
        return n >= count;
      },
      timeoutMs);
}
