// Mail servers on a loopback port that answer by a script of the test's own:
// the hostile servers of the mailbox tests (a POP3 server that gives several
// messages one UIDL or sends more than it announced, an IMAP4 server that
// changes its UID validity or sends an endless literal). Each serves one
// connection at a time on a thread of its own, and keeps a mailbox that
// passes change as a real server's would (deletions become final with QUIT,
// with UID EXPUNGE).
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace hostile {

// One accepted connection, as the serving function sees it.
class Connection {
public:
  Connection(int fd, const std::atomic<bool>& stop) : FFd(fd), FStop(stop) {}
  // The next line without its line end; false when the client closed or the server stops.
  bool ReadLine(QByteArray& line);
  // False when the client is gone or the server stops.
  bool Send(const QByteArray& bytes);

private:
  bool Wait(short events);
  int FFd;
  const std::atomic<bool>& FStop;
  QByteArray FBuffer;
};

// A loopback listener that runs serve for each connection, one at a time.
class LineServer {
public:
  explicit LineServer(std::function<void(Connection&)> serve);
  ~LineServer();  // closes every connection and waits for the thread
  int Port() const { return FPort; }

private:
  void Run();
  std::function<void(Connection&)> FServe;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// What a hostile server sends for a mail more than it announced: lines
// without end (up to kStreamCap bytes, so that a client without a bound
// still comes to an end).
constexpr qint64 kStreamCap = 120'000'000;

struct Mail {
  QByteArray Raw;          // header and body, CRLF line ends
  QByteArray Uid;          // POP3 UIDL; IMAP4: the UID (a number)
  qint64 Announced = -1;   // the size the server lists; -1: Raw's size
  bool Endless = false;    // the body goes on past Raw without end (kStreamCap)
};

// A mail with that subject and body text.
QByteArray RawMail(const QString& subject, const QString& body);

// A POP3 server (USER and PASS, any account).
class IncomingHost {
public:
  explicit IncomingHost(std::vector<Mail> mails);
  int Port() const { return FServer.Port(); }
  // The mailbox now (deletions became final with QUIT).
  std::vector<Mail> Mails() const;
  // How often each UIDL was asked for with RETR and DELE, over all sessions.
  std::map<QByteArray, int> Retrieved() const;
  std::map<QByteArray, int> DeleteCommands() const;

private:
  void Serve(Connection& c);
  mutable std::mutex FLock;
  std::vector<Mail> FMails;
  std::map<QByteArray, int> FRetrieved, FDeleted;
  LineServer FServer;
};

// An IMAP4 server with one mailbox (AUTHENTICATE PLAIN, UIDPLUS).
class Imap4Server {
public:
  explicit Imap4Server(std::vector<Mail> mails);
  int Port() const { return FServer.Port(); }
  // Every SELECT answers with another UID validity.
  void SetNewUidValidityEachSelect(bool on) { FNewValidity = on; }
  std::vector<Mail> Mails() const;
  // The UIDs that UID STORE flagged, over all sessions.
  QList<QByteArray> Flagged() const;

private:
  void Serve(Connection& c);
  mutable std::mutex FLock;
  std::vector<Mail> FMails;
  QList<QByteArray> FFlagged;
  std::atomic<bool> FNewValidity{false};
  quint32 FUidValidity = 1000;
  LineServer FServer;
};

}  // namespace hostile
