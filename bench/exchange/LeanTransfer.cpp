/*
 * Moves a set of volume files from one mail account to another and times the move. RunLeanTransfer
 * gives each of smtpSessions threads every smtpSessions-th volume, and each thread logs in once
 * over SMTPS and sends one mail per volume with the file as a Base64 attachment. Meanwhile the
 * calling thread logs into IMAPS, polls the inbox, saves each attachment into outFolder, and
 * deletes the fetched mails until it has one per volume. The threads share a login counter, a flag
 * that a sender failed, and the result's error text, which a mutex guards.
 */
#include "LeanTransfer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sodium.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// One TLS connection with a read buffer; every failure throws.
class TlsLine {
public:
  // Connects over IPv4 to Host:port and completes a TLS handshake that verifies the server against
  // CaFile; any step that fails throws.
  TlsLine(const LeanServers& servers, int port) {
    FContext = SSL_CTX_new(TLS_client_method());
    if (!FContext || SSL_CTX_load_verify_locations(FContext, servers.CaFile.toLocal8Bit().constData(), nullptr) != 1)
      throw std::runtime_error("cannot load the CA file");
    SSL_CTX_set_verify(FContext, SSL_VERIFY_PEER, nullptr);
    FFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, servers.Host.toLatin1().constData(), &a.sin_addr);
    if (::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("cannot connect");
    const int one = 1;
    ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    FSsl = SSL_new(FContext);
    // Matches the certificate against Host as an IP address literal, so Host must be the dotted
    // IPv4 address that was connected to.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(FSsl), servers.Host.toLatin1().constData());
    SSL_set_fd(FSsl, FFd);
    if (SSL_connect(FSsl) != 1) throw std::runtime_error("TLS handshake failed");
  }
  ~TlsLine() {
    if (FSsl) {
      SSL_shutdown(FSsl);
      SSL_free(FSsl);
    }
    if (FFd >= 0) ::close(FFd);
    if (FContext) SSL_CTX_free(FContext);
  }
  TlsLine(const TlsLine&) = delete;
  TlsLine& operator=(const TlsLine&) = delete;

  // Hands OpenSSL at most 1 MiB per call, so the length fits the int it takes, and keeps going
  // until every byte is written.
  void Write(const char* data, size_t size) {
    while (size > 0) {
      const int n = SSL_write(FSsl, data, int(std::min<size_t>(size, 1 << 20)));
      if (n <= 0) throw std::runtime_error("write failed");
      data += n;
      size -= size_t(n);
    }
  }
  void Write(const std::string& text) { Write(text.data(), text.size()); }

  // One line without its CR LF.
  std::string Line() {
    // Consumed bytes stay in FBuffer before FAt until the next Fill drops them. For example, with
    // "250 OK\r\n3" and FAt 0, this returns "250 OK" and FAt becomes 8.
    for (;;) {
      const size_t end = FBuffer.find("\r\n", FAt);
      if (end != std::string::npos) {
        std::string line = FBuffer.substr(FAt, end - FAt);
        FAt = end + 2;
        return line;
      }
      Fill();
    }
  }
  // Exactly n bytes.
  std::string Bytes(size_t n) {
    while (FBuffer.size() - FAt < n) Fill();
    std::string out = FBuffer.substr(FAt, n);
    FAt += n;
    return out;
  }

private:
  // Throws on a close or read error, so Line and Bytes never return less than they promise.
  void Fill() {
    if (FAt > 0) {
      FBuffer.erase(0, FAt);
      FAt = 0;
    }
    char chunk[65536];
    const int n = SSL_read(FSsl, chunk, sizeof chunk);
    if (n <= 0) throw std::runtime_error("the server closed the connection");
    FBuffer.append(chunk, size_t(n));
  }

  SSL_CTX* FContext = nullptr;
  SSL* FSsl = nullptr;
  int FFd = -1;
  std::string FBuffer;
  size_t FAt = 0;
};

// sodium_base64_ENCODED_LEN counts a terminating NUL, which the resize drops. For example, 3 bytes
// take 5 places and come back as 4 characters.
std::string Base64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// The last line of an SMTP answer; throws unless its code starts with want.
std::string SmtpAnswer(TlsLine& c, char want) {
  for (;;) {
    const std::string line = c.Line();
    if (line.size() < 4) throw std::runtime_error("short SMTP answer");
    if (line[3] == '-') continue;
    if (line[0] != want) throw std::runtime_error("SMTP: " + line);
    return line;
  }
}

void SendVolumes(const LeanServers& servers, const LeanAccount& from, const LeanAccount& to,
                 const std::vector<QString>& volumes, std::atomic<int>& logins) {
  TlsLine c(servers, servers.SmtpsPort);
  SmtpAnswer(c, '2');
  c.Write("EHLO lean.example.test\r\n");
  SmtpAnswer(c, '2');
  const std::string user = from.Address.toStdString(), password = from.Password.toStdString();
  // The PLAIN response is an empty authorization identity, NUL, the user, NUL, the password.
  c.Write("AUTH PLAIN " + Base64(std::string(1, '\0') + user + std::string(1, '\0') + password) + "\r\n");
  SmtpAnswer(c, '2');
  // Counted only after the server has accepted the login.
  ++logins;
  // Each 57 raw bytes encode to exactly 76 Base64 characters, the MIME line limit. Because raw
  // holds 8192 such lines (466,944 bytes), a full read ends on a line boundary.
  constexpr size_t kLine = 57, kLines = 8192;
  std::vector<unsigned char> raw(kLine * kLines);
  std::string encoded;
  for (const QString& path : volumes) {
    c.Write("MAIL FROM:<" + user + ">\r\n");
    SmtpAnswer(c, '2');
    c.Write("RCPT TO:<" + to.Address.toStdString() + ">\r\n");
    SmtpAnswer(c, '2');
    c.Write("DATA\r\n");
    SmtpAnswer(c, '3');
    const std::string name = QFileInfo(path).fileName().toStdString();
    c.Write("From: <" + user + ">\r\nTo: <" + to.Address.toStdString() + ">\r\nSubject: lean " + name +
            "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"lean\"\r\n\r\n--lean\r\n"
            "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=" +
            name + "\r\n\r\n");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read a volume");
    for (;;) {
      const qint64 n = file.read(reinterpret_cast<char*>(raw.data()), qint64(raw.size()));
      if (n <= 0) break;
      encoded.clear();
      for (size_t at = 0; at < size_t(n); at += kLine) {
        const size_t bytes = std::min(kLine, size_t(n) - at);
        // Holds 76 characters and the NUL that sodium writes after them.
        char line[80];
        sodium_bin2base64(line, sizeof line, raw.data() + at, bytes, sodium_base64_VARIANT_ORIGINAL);
        encoded += line;
        encoded += "\r\n";
      }
      c.Write(encoded);
    }
    // Closes the multipart body, then ends DATA with a lone dot. The body needs no dot escaping
    // because no Base64 line can start with '.'.
    c.Write("--lean--\r\n.\r\n");
    SmtpAnswer(c, '2');
  }
  // Does not wait for the answer; the TlsLine destructor shuts the connection down.
  c.Write("QUIT\r\n");
}

// An IMAP command's untagged lines and literals, up to its tagged answer.
struct ImapAnswer {
  std::vector<std::string> Lines;
  std::vector<std::string> Literals;
};

// Tags run a1, a2, … from the caller's counter; a tagged answer other than OK (NO or BAD) throws.
ImapAnswer Imap(TlsLine& c, int& tag, const std::string& command) {
  const std::string t = "a" + std::to_string(++tag);
  c.Write(t + " " + command + "\r\n");
  ImapAnswer answer;
  for (;;) {
    std::string line = c.Line();
    if (line.rfind(t + " ", 0) == 0) {
      if (line.compare(t.size() + 1, 2, "OK") != 0) throw std::runtime_error("IMAP: " + line);
      return answer;
    }
    // A literal at the end of the line: its bytes, then the rest of the answer.
    while (!line.empty() && line.back() == '}') {
      const size_t open = line.rfind('{');
      answer.Literals.push_back(c.Bytes(std::stoul(line.substr(open + 1))));
      answer.Lines.push_back(line);
      line = c.Line();
    }
    answer.Lines.push_back(line);
  }
}

// Writes the attachment of a lean volume mail into folder.
void SaveAttachment(const std::string& mail, const QString& folder) {
  // Relies on the layout SendVolumes writes: the file name runs to CR LF after "filename=", a
  // blank line opens the Base64 body, and "\r\n--lean--" ends it.
  const size_t name = mail.find("filename=");
  const size_t nameEnd = mail.find("\r\n", name);
  const size_t body = mail.find("\r\n\r\n", nameEnd);
  const size_t end = mail.find("\r\n--lean--", body);
  if (name == std::string::npos || body == std::string::npos || end == std::string::npos)
    throw std::runtime_error("a fetched mail is not a lean volume");
  const std::string encoded = mail.substr(body + 4, end - body - 4);
  // Every 4 characters decode to at most 3 bytes; the CR LF between lines is skipped during
  // decoding.
  std::string decoded(encoded.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), encoded.data(),
                        encoded.size(), "\r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    throw std::runtime_error("bad Base64 in a fetched mail");
  QFile out(folder + "/" + QString::fromStdString(mail.substr(name + 9, nameEnd - name - 9)));
  if (!out.open(QIODevice::WriteOnly) || out.write(decoded.data(), qint64(length)) != qint64(length))
    throw std::runtime_error("cannot write a fetched volume");
}

void FetchVolumes(const LeanServers& servers, const LeanAccount& to, int count, const QString& folder,
                  std::atomic<int>& logins, const std::atomic<bool>& senderFailed) {
  TlsLine c(servers, servers.ImapsPort);
  // Discards the server's greeting.
  c.Line();
  int tag = 0;
  Imap(c, tag, "LOGIN \"" + to.Address.toStdString() + "\" \"" + to.Password.toStdString() + "\"");
  ++logins;
  Imap(c, tag, "SELECT INBOX");
  // next is the lowest UID not yet handled. An IMAP range "n:*" still matches the highest UID when
  // every UID is below n, which is why found UIDs are filtered again below.
  long next = 1;
  int got = 0;
  while (got < count) {
    // Ends the wait when a sender has thrown; without this it would poll forever for mails that
    // never come.
    if (senderFailed) throw std::runtime_error("sending failed");
    std::vector<long> uids;
    for (const std::string& line : Imap(c, tag, "UID SEARCH UID " + std::to_string(next) + ":*").Lines) {
      if (line.rfind("* SEARCH", 0) != 0) continue;
      // Starts after "* SEARCH". For "* SEARCH 3 4" the words are " 3" and " 4"; stol skips the
      // leading space.
      size_t at = 8;
      while (at < line.size()) {
        const size_t space = line.find(' ', at + 1);
        const std::string word = line.substr(at, space == std::string::npos ? std::string::npos : space - at);
        if (!word.empty() && word != " ") {
          const long uid = std::stol(word);
          if (uid >= next) uids.push_back(uid);
        }
        if (space == std::string::npos) break;
        at = space;
      }
    }
    // Nothing new yet, so it waits 20 ms before it searches again.
    if (uids.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    for (const long uid : uids) {
      // BODY.PEEK leaves the mail unread; the attachment is the first literal of the answer.
      const ImapAnswer fetched = Imap(c, tag, "UID FETCH " + std::to_string(uid) + " BODY.PEEK[]");
      if (fetched.Literals.empty()) throw std::runtime_error("a fetch brought no mail");
      SaveAttachment(fetched.Literals.front(), folder);
      Imap(c, tag, "UID STORE " + std::to_string(uid) + " +FLAGS.SILENT (\\Deleted)");
      next = std::max(next, uid + 1);
      ++got;
    }
    // Removes this batch's deleted mails, so the inbox is emptied as the transfer goes.
    Imap(c, tag, "EXPUNGE");
  }
  Imap(c, tag, "LOGOUT");
}

}  // namespace

// Round-robin sending through the given number of SMTP sessions; result.Seconds measures until the
// last volume is saved.
LeanResult RunLeanTransfer(const LeanServers& servers, const LeanAccount& from, const LeanAccount& to,
                           const QStringList& volumes, int smtpSessions, const QString& outFolder) {
  LeanResult result;
  // libsodium must be set up before its Base64 functions are used.
  if (sodium_init() < 0) {
    result.Error = "libsodium cannot start";
    return result;
  }
  std::atomic<int> logins{0};
  std::atomic<bool> senderFailed{false};
  std::mutex errorLock;
  QElapsedTimer timer;
  timer.start();
  std::vector<std::thread> senders;
  for (int s = 0; s < smtpSessions; ++s) {
    std::vector<QString> mine;
    // Volume i goes to session i % smtpSessions. For example, with 5 volumes and 2 sessions, the
    // sessions get volumes 0, 2, 4 and 1, 3.
    for (qsizetype i = s; i < volumes.size(); i += smtpSessions) mine.push_back(volumes[i]);
    // Captures its own list by value and everything else by reference; those locals outlive the
    // threads because they are joined before the return.
    senders.emplace_back([&, mine] {
      try {
        SendVolumes(servers, from, to, mine, logins);
      } catch (const std::exception& e) {
        const std::lock_guard<std::mutex> hold(errorLock);
        result.Error = QString::fromUtf8(e.what());
        senderFailed = true;
      }
    });
  }
  try {
    FetchVolumes(servers, to, int(volumes.size()), outFolder, logins, senderFailed);
    result.Ok = true;
  } catch (const std::exception& e) {
    const std::lock_guard<std::mutex> hold(errorLock);
    // Keeps a sender's error, which may be the cause of this one.
    if (result.Error.isEmpty()) result.Error = QString::fromUtf8(e.what());
  }
  // The clock stops before the join, so the senders' QUIT and closing are not counted.
  result.Seconds = double(timer.nsecsElapsed()) / 1e9;
  for (std::thread& t : senders) t.join();
  // Ok only when every volume was fetched and no sender reported an error by the time all threads
  // have ended.
  result.Ok = result.Ok && result.Error.isEmpty();
  result.Logins = logins.load();
  return result;
}
