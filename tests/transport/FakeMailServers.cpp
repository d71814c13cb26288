/*
 * Implements the scripted POP3 and IMAP4 servers of the mailbox tests on a small blocking socket
 * layer. LineServer binds a loopback port, and its thread accepts one client at a time and hands
 * it, wrapped in a Connection, to the owner's Serve method. Connection polls in 100 ms slices, so
 * every read and write notices the stop flag that the LineServer destructor sets. Each Serve reads
 * command lines and answers from a copy of the mailbox. It writes changes and counters back under
 * FLock, so tests can read them from their own thread.
 */
#include "FakeMailServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

namespace hostile {

namespace {

// How long a wait for the client lasts before the stop flag is looked at again.
constexpr int kPollMs = 100;

// "+OK"-style multi-line text: dot-stuffed, ending in ".".
QByteArray DotStuffed(const QByteArray& raw) {
  // When raw ends in a newline, the split leaves an empty last item, which is dropped so no extra
  // blank line goes out. Each line gets CRLF, and a line starting with '.' gets another dot, so
  // ".sig" is sent as "..sig" and cannot pass for the terminator. The closing ".\r\n" is left to
  // the caller.
  QList<QByteArray> lines = raw.split('\n');
  if (raw.endsWith('\n')) lines.removeLast();
  QByteArray out;
  for (QByteArray& line : lines) {
    if (line.endsWith('\r')) line.chop(1);
    out += (line.startsWith('.') ? "." : "") + line + "\r\n";
  }
  return out;
}

QByteArray HeaderOf(const QByteArray& raw) {
  // Returns the header with the blank line after it (end + 4 keeps the CRLFCRLF), or the whole
  // mail when there is no blank line.
  const qsizetype end = raw.indexOf("\r\n\r\n");
  return end < 0 ? raw : raw.left(end + 4);
}

// One line of the endless body.
const QByteArray kEndlessLine = QByteArray(76, 'A') + "\r\n";

// The numbers of a UID set ("1:*", "3,5:7") among the uids given.
std::vector<size_t> InSet(const QByteArray& set, const std::vector<quint32>& uids) {
  // The result holds indexes into uids, in uids order, each at most once because of the break. '*'
  // takes the last uid as the largest, and a reversed range is swapped, so "7:3" equals "3:7".
  // Example: "3,5:*" over uids {1,3,5,9} yields {1,2,3}.
  std::vector<size_t> out;
  const quint32 largest = uids.empty() ? 0 : uids.back();
  for (size_t k = 0; k < uids.size(); ++k) {
    for (const QByteArray& item : set.split(',')) {
      const QList<QByteArray> ends = item.split(':');
      quint32 a = ends[0] == "*" ? largest : ends[0].toUInt();
      quint32 b = ends.size() > 1 ? (ends[1] == "*" ? largest : ends[1].toUInt()) : a;
      if (a > b) std::swap(a, b);
      if (uids[k] >= a && uids[k] <= b) {
        out.push_back(k);
        break;
      }
    }
  }
  return out;
}

}  // namespace

// EINTR retries the poll, while other poll errors and the stop flag give false. POLLERR and
// POLLHUP count as ready, so recv or send then reports the closed socket.
bool Connection::Wait(short events) {
  while (!FStop.load()) {
    pollfd p{FFd, events, 0};
    const int n = ::poll(&p, 1, kPollMs);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

bool Connection::ReadLine(QByteArray& line) {
  for (;;) {
    // Buffered bytes come first. A line already received is returned without touching the socket,
    // and the bytes after it wait for the next call.
    const qsizetype end = FBuffer.indexOf('\n');
    if (end >= 0) {
      line = FBuffer.left(end);
      if (line.endsWith('\r')) line.chop(1);
      FBuffer.remove(0, end + 1);
      return true;
    }
    if (!Wait(POLLIN)) return false;
    char chunk[4096];
    const ssize_t n = ::recv(FFd, chunk, sizeof chunk, 0);
    // recv gives 0 when the client closed and a negative value on error, and both end the line
    // read.
    if (n <= 0) return false;
    FBuffer.append(chunk, n);
  }
}

bool Connection::Send(const QByteArray& bytes) {
  qsizetype at = 0;
  while (at < bytes.size()) {
    if (!Wait(POLLOUT)) return false;
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE in the
    // test process. Partial sends loop until every byte is out.
    const ssize_t n = ::send(FFd, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += n;
  }
  return true;
}

LineServer::LineServer(std::function<void(Connection&)> serve) : FServe(std::move(serve)) {
  FListen = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // On any failure the constructor returns with FPort 0 and no thread started, so Port() shows the
  // test that the server is not up.
  if (FListen < 0 || ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(FListen, 4) != 0 ||
      ::getsockname(FListen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  FPort = ntohs(addr.sin_port);
  // The thread starts last, after FPort is set. Its FServe touches the owner's members, which
  // already exist here because FServer is declared after the mailbox and lock in IncomingHost and
  // Imap4Server.
  FThread = std::thread([this] { Run(); });
}

LineServer::~LineServer() {
  // Setting the flag before the join lets the accept loop and any Connection wait end within one
  // poll slice, even with a silent client.
  FStop.store(true);
  if (FThread.joinable()) FThread.join();
  if (FListen >= 0) ::close(FListen);
}

void LineServer::Run() {
  while (!FStop.load()) {
    pollfd p{FListen, POLLIN, 0};
    // Polling with a timeout instead of a blocking accept lets the loop recheck FStop every
    // kPollMs.
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int fd = ::accept(FListen, nullptr, nullptr);
    if (fd < 0) continue;
    // Serving runs on this thread, so a second client waits in the listen backlog until this one
    // is done. The fd is closed however the serve function ends.
    Connection c(fd, FStop);
    FServe(c);
    ::close(fd);
  }
}

// The Message-ID comes from qHash of the subject, so mails with equal subjects get equal
// Message-IDs.
QByteArray RawMail(const QString& subject, const QString& body) {
  return "From: alice@example.test\r\nTo: carol@example.test\r\nSubject: " + subject.toUtf8() +
         "\r\nMessage-ID: <" + QByteArray::number(qHash(subject)) + "@test>\r\nContent-Type: text/plain\r\n\r\n" +
         body.toUtf8() + "\r\n";
}

// ---------------------------------------------------------------------------

IncomingHost::IncomingHost(std::vector<Mail> mails) : FMails(std::move(mails)), FServer([this](Connection& c) { Serve(c); }) {}

// Copies are made under the lock, so a test can read while the serving thread changes the mailbox.
std::vector<Mail> IncomingHost::Mails() const {
  std::lock_guard lock(FLock);
  return FMails;
}
std::map<QByteArray, int> IncomingHost::Retrieved() const {
  std::lock_guard lock(FLock);
  return FRetrieved;
}
std::map<QByteArray, int> IncomingHost::DeleteCommands() const {
  std::lock_guard lock(FLock);
  return FDeleted;
}

void IncomingHost::Serve(Connection& c) {
  // The snapshot is taken once per session. DELE only marks indexes into it, and FMails changes
  // only at QUIT, so a session that ends without QUIT deletes nothing.
  const std::vector<Mail> box = Mails();  // this session's snapshot
  std::set<size_t> marked;
  // Announced lets a mail list a size other than its real one, and -1 lists the real size.
  const auto size = [&](size_t k) { return box[k].Announced >= 0 ? box[k].Announced : qint64(box[k].Raw.size()); };
  // The message numbered by arg (1-based, not marked deleted), or -1.
  const auto number = [&](const QByteArray& arg) -> long {
    bool ok = false;
    const long n = arg.toLong(&ok);
    // Example: with three mails and message 2 marked, "2" and "4" give -1 and "3" gives index 2.
    // Text that is not a number fails toLong and gives -1.
    return ok && n >= 1 && size_t(n) <= box.size() && !marked.count(size_t(n - 1)) ? n - 1 : -1;
  };
  if (!c.Send("+OK hostile POP3 ready\r\n")) return;
  QByteArray line;
  while (c.ReadLine(line)) {
    const QList<QByteArray> words = line.split(' ');
    // Only the first argument is read. Anything after it, such as TOP's line count, is ignored, so
    // TOP always sends the full header and no body lines.
    const QByteArray cmd = words[0].toUpper();
    const QByteArray arg = words.size() > 1 ? words[1] : QByteArray();
    QByteArray answer;
    if (cmd == "CAPA") {
      answer = "+OK\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n";
    } else if (cmd == "USER" || cmd == "PASS" || cmd == "NOOP") {
      answer = "+OK\r\n";
    } else if (cmd == "STAT") {
      qint64 total = 0, count = 0;
      for (size_t k = 0; k < box.size(); ++k)
        if (!marked.count(k)) total += size(k), ++count;
      answer = "+OK " + QByteArray::number(count) + " " + QByteArray::number(total) + "\r\n";
    } else if ((cmd == "LIST" || cmd == "UIDL") && !arg.isEmpty()) {
      const long k = number(arg);
      answer = k < 0 ? "-ERR no such message\r\n"
                     : "+OK " + arg + " " + (cmd == "LIST" ? QByteArray::number(size(k)) : box[k].Uid) + "\r\n";
    } else if (cmd == "LIST" || cmd == "UIDL") {
      answer = "+OK\r\n";
      for (size_t k = 0; k < box.size(); ++k)
        if (!marked.count(k))
          answer += QByteArray::number(k + 1) + " " + (cmd == "LIST" ? QByteArray::number(size(k)) : box[k].Uid) + "\r\n";
      answer += ".\r\n";
    } else if (cmd == "TOP") {
      const long k = number(arg);
      answer = k < 0 ? "-ERR no such message\r\n" : "+OK\r\n" + DotStuffed(HeaderOf(box[k].Raw)) + ".\r\n";
    } else if (cmd == "RETR") {
      const long k = number(arg);
      if (k < 0) {
        answer = "-ERR no such message\r\n";
      } else {
        {
          std::lock_guard lock(FLock);
          // The count is raised before sending, so a retrieval counts even when the client drops
          // mid-transfer.
          ++FRetrieved[box[k].Uid];
        }
        // The +OK line carries the listed size but the real Raw follows, so a mail with a smaller
        // Announced sends more than it claimed.
        if (!c.Send("+OK " + QByteArray::number(size(k)) + " octets\r\n" + DotStuffed(box[k].Raw))) return;
        if (box[k].Endless) {
          QByteArray lines;
          while (lines.size() < 64 * 1024) lines += kEndlessLine;
          for (qint64 sent = 0; sent < kStreamCap; sent += lines.size())
            if (!c.Send(lines)) return;
        }
        answer = ".\r\n";
      }
    } else if (cmd == "DELE") {
      const long k = number(arg);
      if (k >= 0) {
        // number() refuses a message already marked, so FDeleted counts only the DELE commands
        // that were accepted.
        marked.insert(size_t(k));
        std::lock_guard lock(FLock);
        ++FDeleted[box[k].Uid];
      }
      answer = k < 0 ? "-ERR no such message\r\n" : "+OK\r\n";
    } else if (cmd == "RSET") {
      // RSET unmarks everything in this session, while FDeleted keeps its counts.
      marked.clear();
      answer = "+OK\r\n";
    } else if (cmd == "QUIT") {
      {
        // The deletions become final: exactly the marked messages go.
        std::lock_guard lock(FLock);
        std::vector<Mail> left;
        for (size_t k = 0; k < box.size(); ++k)
          if (!marked.count(k)) left.push_back(box[k]);
        FMails = std::move(left);
      }
      // The session ends after QUIT whether or not the reply reached the client.
      c.Send("+OK bye\r\n");
      return;
    } else {
      answer = "-ERR unknown command\r\n";
    }
    if (!c.Send(answer)) return;
  }
}

// ---------------------------------------------------------------------------

Imap4Server::Imap4Server(std::vector<Mail> mails)
    : FMails(std::move(mails)), FServer([this](Connection& c) { Serve(c); }) {}

std::vector<Mail> Imap4Server::Mails() const {
  std::lock_guard lock(FLock);
  return FMails;
}
QList<QByteArray> Imap4Server::Flagged() const {
  std::lock_guard lock(FLock);
  return FFlagged;
}

void Imap4Server::Serve(Connection& c) {
  // UIDPLUS in the capabilities is what allows UID EXPUNGE, the only way this server removes mail.
  const QByteArray caps = "IMAP4rev1 AUTH=PLAIN UIDPLUS";
  if (!c.Send("* OK [CAPABILITY " + caps + "] hostile IMAP4 ready\r\n")) return;
  QByteArray line;
  while (c.ReadLine(line)) {
    const QList<QByteArray> words = line.split(' ');
    // An IMAP command line carries a tag and a name. A shorter line gets an untagged BAD, and the
    // session goes on.
    if (words.size() < 2) {
      if (!c.Send("* BAD what\r\n")) return;
      continue;
    }
    const QByteArray tag = words[0];
    QByteArray cmd = words[1].toUpper();
    // UID commands are matched as two words, such as "UID FETCH", and their set is then words[3].
    if (cmd == "UID" && words.size() > 2) cmd += " " + words[2].toUpper();
    const QByteArray ok = tag + " OK done\r\n";
    QByteArray answer;
    // The mailbox is copied anew for each command, so an EXPUNGE shows in the numbering of the
    // next command.
    std::vector<Mail> box = Mails();
    std::vector<quint32> uids;
    for (const Mail& m : box) uids.push_back(m.Uid.toUInt());
    const auto size = [&](size_t k) { return box[k].Announced >= 0 ? box[k].Announced : qint64(box[k].Raw.size()); };
    if (cmd == "CAPABILITY") {
      answer = "* CAPABILITY " + caps + "\r\n" + ok;
    } else if (cmd == "AUTHENTICATE") {
      // AUTHENTICATE with an initial response has four words. Without one, a continuation is sent
      // and the credentials line is read. Credentials are never checked.
      if (words.size() < 4) {  // the credentials come on a line of their own
        QByteArray credentials;
        if (!c.Send("+ \r\n") || !c.ReadLine(credentials)) return;
      }
      answer = tag + " OK [CAPABILITY " + caps + "] logged in\r\n";
    } else if (cmd == "LOGIN" || cmd == "NOOP" || cmd == "CHECK") {
      answer = ok;
    } else if (cmd == "LIST") {
      answer = "* LIST (\\Noselect) \"/\" \"\"\r\n" + ok;
    } else if (cmd == "SELECT" || cmd == "EXAMINE") {
      quint32 validity;
      {
        std::lock_guard lock(FLock);
        // With SetNewUidValidityEachSelect on, each SELECT raises the validity by one from 1000,
        // so the first SELECT reports 1001.
        if (FNewValidity.load()) ++FUidValidity;
        validity = FUidValidity;
      }
      // EXISTS counts this command's copy, and UIDNEXT is one past the last UID, or 1 for an empty
      // mailbox.
      answer = "* " + QByteArray::number(qsizetype(box.size())) + " EXISTS\r\n* 0 RECENT\r\n* FLAGS (\\Deleted \\Seen)\r\n" +
               "* OK [UIDVALIDITY " + QByteArray::number(validity) + "] v\r\n* OK [UIDNEXT " +
               QByteArray::number(uids.empty() ? 1 : uids.back() + 1) + "] n\r\n" + tag + " OK [READ-WRITE] selected\r\n";
    } else if (cmd == "UID FETCH" && words.size() > 4) {
      // items is the rest of the line after the set, upper-cased. Data items are found as
      // substrings, so their order and exact syntax do not matter.
      const QByteArray items = line.mid(line.indexOf(words[3]) + words[3].size() + 1).toUpper();
      for (size_t k : InSet(words[3], uids)) {
        // Sequence numbers are 1-based positions in this command's copy.
        QByteArray data = "* " + QByteArray::number(qsizetype(k + 1)) + " FETCH (UID " + box[k].Uid;
        if (items.contains("FLAGS")) data += " FLAGS ()";
        if (items.contains("RFC822.SIZE")) data += " RFC822.SIZE " + QByteArray::number(size(k));
        // The header goes out whatever fields were asked for, labelled SUBJECT FROM, and
        // HEADER.FIELDS wins over BODY.PEEK[] when both appear.
        if (items.contains("HEADER.FIELDS")) {
          const QByteArray header = HeaderOf(box[k].Raw);
          data += " BODY[HEADER.FIELDS (SUBJECT FROM)] {" + QByteArray::number(header.size()) + "}\r\n" + header;
        } else if (items.contains("BODY.PEEK[]")) {
          if (!box[k].Endless) {
            data += " BODY[] {" + QByteArray::number(box[k].Raw.size()) + "}\r\n" + box[k].Raw;
          } else {
            // A literal far beyond the size listed, sent in full.
            if (!c.Send(data + " BODY[] {" + QByteArray::number(kStreamCap) + "}\r\n")) return;
            QByteArray lines;
            while (lines.size() < 64 * 1024) lines += kEndlessLine;
            qint64 sent = 0;
            // The loop sends 1,829 blocks (119,978,742 bytes), and a tail of 21,258 'A' bytes
            // makes the literal exactly kStreamCap. data is cleared, so only the closing
            // parenthesis follows.
            for (; sent + lines.size() <= kStreamCap; sent += lines.size())
              if (!c.Send(lines)) return;
            if (!c.Send(QByteArray(kStreamCap - sent, 'A'))) return;
            data.clear();
          }
        }
        data += ")\r\n";
        answer += data;
      }
      answer += ok;
    } else if (cmd == "UID STORE" && words.size() > 3) {
      std::lock_guard lock(FLock);
      // Any UID STORE counts as flagging whatever flags it names, and a UID can appear in FFlagged
      // more than once.
      for (size_t k : InSet(words[3], uids)) FFlagged << box[k].Uid;
      answer = ok;
    } else if (cmd == "UID EXPUNGE" && words.size() > 3) {
      std::lock_guard lock(FLock);
      const std::vector<size_t> gone = InSet(words[3], uids);
      std::vector<Mail> left;
      size_t removed = 0;
      for (size_t k = 0; k < box.size(); ++k) {
        // Only messages both in the set and flagged earlier are removed. Each EXPUNGE number drops
        // by one per earlier removal, so removing positions 2 and 3 of five reports 2 and then 2.
        if (std::find(gone.begin(), gone.end(), k) != gone.end() && FFlagged.contains(box[k].Uid)) {
          answer += "* " + QByteArray::number(qsizetype(k + 1 - removed++)) + " EXPUNGE\r\n";
        } else {
          left.push_back(box[k]);
        }
      }
      FMails = std::move(left);
      answer += ok;
    } else if (cmd == "LOGOUT") {
      // The session ends after LOGOUT whether or not the farewell was sent.
      c.Send("* BYE bye\r\n" + ok);
      return;
    } else {
      answer = tag + " BAD unknown command\r\n";
    }
    if (!c.Send(answer)) return;
  }
}

}  // namespace hostile
