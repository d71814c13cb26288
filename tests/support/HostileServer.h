// A hostile mail server on loopback (hostile_server.py): an injecting
// STARTTLS proxy in front of the stack, an IMAP4 server with TLS that sends
// without end, trickles, announces huge literals, or speaks only TLS
// 1.0/1.1, or a POP3 or SMTP server with TLS whose answer never ends; and,
// not hostile, a proxy that records what a client sends through TLS.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

class HostileServer {
public:
  // Starts "hostile_server.py args..." and waits for its port.
  explicit HostileServer(const QStringList& args);
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  // 0 when it did not start.
  int Port() const { return FPort; }
  // What it printed after its port so far.
  QByteArray Output();
  // Ends it at once (every connection it holds closes).
  void Stop();

  // The injecting proxy for PROTO (imap, pop3, smtp) in front of host:port.
  static QStringList Inject(const QString& proto, const QString& host, int port, const QString& text);
  // The IMAP4 server in mode (logout, idle, literal, idle-big, lines,
  // idle-lines, trickle), the POP3 server with an endless UIDL answer, the
  // SMTP server with an endless EHLO answer, and the TLS 1.0/1.1 server, with
  // the stack's certificate.
  static QStringList Imap(const QString& mode);
  static QStringList Pop3();
  static QStringList Smtp();
  static QStringList Tls11();
  // The recording proxy in front of the stack's implicit TLS listener on
  // port: with the stack's certificate, it writes what the client of
  // connection N (from 1) sent into folder/N.
  static QStringList Record(int port, const QString& folder);

private:
  QProcess FProcess;
  int FPort = 0;
  QByteArray FOutput;
};

// The highest resident memory of this process so far, in bytes.
qint64 PeakResidentBytes();
