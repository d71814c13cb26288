/*
 * Runs the Python hostile server as a child process and reads the first line it prints on stdout
 * as its listening port. It keeps everything printed after that line for Output. The static
 * helpers only build argument lists for the constructor, passing the mail stack's certificate, key
 * and CA paths. Stop and the destructor kill the process. PeakResidentBytes reads this process's
 * peak resident memory from /proc.
 */
#include "HostileServer.h"

#include <QDeadlineTimer>
#include <QFile>

#include "MailStack.h"

HostileServer::HostileServer(const QStringList& args) {
  // Stderr goes straight to the test's own stderr, so only stdout is read for the port line.
  FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  FProcess.start(QStringLiteral("python3"), QStringList{QStringLiteral(KESTRO_HOSTILE_SERVER)} + args);
  QDeadlineTimer deadline(60000);
  // The loop ends on the first full line, when the process exits, or after 60 s; in the last two
  // cases FPort stays 0.
  while (!deadline.hasExpired() && FProcess.state() != QProcess::NotRunning) {
    FProcess.waitForReadyRead(100);
    FOutput += FProcess.readAllStandardOutput();
    const qsizetype nl = FOutput.indexOf('\n');
    if (nl >= 0) {
      // For output "40123\nready\n", this takes port 40123 and leaves "ready\n" in FOutput; a line
      // that is not a number gives 0.
      FPort = FOutput.left(nl).trimmed().toInt();
      FOutput.remove(0, nl + 1);
      break;
    }
  }
}

HostileServer::~HostileServer() { Stop(); }

void HostileServer::Stop() {
  // Returning early when the process has already ended lets an explicit Stop and the destructor
  // both run.
  if (FProcess.state() == QProcess::NotRunning) return;
  FProcess.kill();
  FProcess.waitForFinished(30000);
}

QByteArray HostileServer::Output() {
  // Appends only what has arrived since the last read, without waiting, so repeated calls return a
  // growing buffer.
  FOutput += FProcess.readAllStandardOutput();
  return FOutput;
}

QStringList HostileServer::Inject(const QString& proto, const QString& host, int port, const QString& text) {
  return {QStringLiteral("inject"), proto, host, QString::number(port), text};
}

static QString Ssl(const char* file) { return MailStack::Get().Folder() + QStringLiteral("/ssl/") + file; }

QStringList HostileServer::Imap(const QString& mode) {
  return {QStringLiteral("imap"), mode, Ssl("server.pem"), Ssl("server.key")};
}

QStringList HostileServer::Pop3() { return {QStringLiteral("pop3"), Ssl("server.pem"), Ssl("server.key")}; }

QStringList HostileServer::Smtp() { return {QStringLiteral("smtp"), Ssl("server.pem"), Ssl("server.key")}; }

QStringList HostileServer::Tls11() { return {QStringLiteral("tls11"), Ssl("server.pem"), Ssl("server.key")}; }

QStringList HostileServer::Record(int port, const QString& folder) {
  return {QStringLiteral("record"), MailStack::Get().Host(), QString::number(port), Ssl("server.pem"), Ssl("server.key"),
          MailStack::Get().CaFile(), folder};
}

qint64 PeakResidentBytes() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
  return 0;
}
