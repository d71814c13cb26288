// Sending through the real SMTP server, with a proxy of the test's own in
// front of it that sees the client's bytes and can cut the connections: the
// volume mails as they go out (attachments encoded while they are sent), and
// the connection kept from mail to mail and from sender to sender.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "MailStack.h"
#include "TestFiles.h"
#include "transport/SmtpSender.h"

namespace {

// A loopback proxy in front of host:port. It counts the connections made
// through it, keeps what the clients sent, and cuts every open connection at
// once, as a server restart or a dropped network would.
class CuttingProxy {
public:
  CuttingProxy(const QString& host, int port) : FHost(host), FTargetPort(port) {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListen, 8) != 0 ||
        ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    FPort = ntohs(a.sin_port);
    FAcceptor = std::thread([this] { Accept(); });
  }
  ~CuttingProxy() {
    FStop = true;
    Cut();
    if (FAcceptor.joinable()) FAcceptor.join();
    for (std::thread& t : FRelays) t.join();
    ::close(FListen);
  }
  int Port() const { return FPort; }
  int Connections() const { return FConnections.load(); }
  QByteArray ClientBytes() const {
    const std::lock_guard<std::mutex> hold(FLock);
    return FClientBytes;
  }
  void Cut() {
    const std::lock_guard<std::mutex> hold(FLock);
    for (const int fd : FOpen) ::shutdown(fd, SHUT_RDWR);
  }

private:
  void Accept() {
    while (!FStop) {
      pollfd p{FListen, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int client = ::accept(FListen, nullptr, nullptr);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(quint16(FTargetPort));
      ::inet_pton(AF_INET, FHost.toLatin1().constData(), &a.sin_addr);
      if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      ++FConnections;
      const std::lock_guard<std::mutex> hold(FLock);
      FOpen.insert(FOpen.end(), {client, server});
      FRelays.emplace_back([this, client, server] { Relay(client, server); });
    }
  }
  void Relay(int client, int server) {
    char buffer[65536];
    for (bool open = true; open && !FStop;) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(p, 2, 100) <= 0) continue;
      for (int i = 0; i < 2 && open; ++i) {
        if (!p[i].revents) continue;
        const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          open = false;
          break;
        }
        if (i == 0) {
          const std::lock_guard<std::mutex> hold(FLock);
          FClientBytes.append(buffer, n);
        }
        open = ::send(i == 0 ? server : client, buffer, size_t(n), MSG_NOSIGNAL) == n;
      }
    }
    const std::lock_guard<std::mutex> hold(FLock);
    std::erase(FOpen, client);
    std::erase(FOpen, server);
    ::close(client);
    ::close(server);
  }

  QString FHost;
  int FTargetPort;
  int FListen = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  mutable std::mutex FLock;
  std::vector<int> FOpen;
  std::vector<std::thread> FRelays;
  QByteArray FClientBytes;
  std::thread FAcceptor;
};

SmtpSender Sender(int port, MailSecurity security, const QString& password = QString()) {
  const MailStack& s = MailStack::Get();
  SmtpSender smtp;
  smtp.SetMailServer("127.0.0.1");
  smtp.SetMailPort(port);
  smtp.SetSecurity(security);
  smtp.SetCaFile(s.CaFile());
  smtp.SetTimeOut(60);
  smtp.SetFromAddr(MailStack::Address("alice"));
  smtp.SetAccount(MailStack::Address("alice"));
  smtp.SetPassword(password.isEmpty() ? s.Password("alice") : password);
  return smtp;
}

MailCode SendTo(SmtpSender& smtp, const QString& user, const QString& subject, const QString& attachment = {}) {
  smtp.Clear();
  EXPECT_EQ(smtp.AddRecipient(MailStack::Address(user)), MailCode::Ok);
  smtp.SetSubject(subject);
  smtp.SetBodyText("\r\nRename \"disk.zip_\" file to \"disk.zip\".");
  if (!attachment.isEmpty() && smtp.AddAttachment(attachment) != MailCode::Ok) return MailCode::FileError;
  return smtp.Send();
}

// The mail texts of an SMTP client's bytes: what follows each DATA, up to
// the "CR LF . CR LF" that ends it.
QList<QByteArray> MailTexts(const QByteArray& client) {
  QList<QByteArray> mails;
  for (qsizetype at = client.indexOf("DATA\r\n"); at >= 0; at = client.indexOf("DATA\r\n", at)) {
    at += 6;
    const qsizetype end = client.indexOf("\r\n.\r\n", at);
    if (end < 0) break;
    mails << client.mid(at, end - at);
    at = end;
  }
  return mails;
}

}  // namespace

class Sending : public ::testing::Test {
protected:
  void SetUp() override {
    REQUIRE_MAILSTACK();
    MailStack::Get().Clear("bob");
    SmtpSender::CloseKeptSessions();
  }
  void TearDown() override { SmtpSender::CloseKeptSessions(); }
};

// A volume mail as it goes out: the texts and headers of the mail library,
// then the file in Base64 lines of 76 characters, CR LF everywhere, whatever
// the file's size against the lines and the blocks it is read in.
TEST_F(Sending, VolumeMailsCarryTheFileInLinesOf76) {
  const MailStack& s = MailStack::Get();
  CuttingProxy proxy(s.Host(MailSecurity::None), s.SmtpPort(MailSecurity::None));
  ASSERT_GT(proxy.Port(), 0);
  QTemporaryDir dir;
  const qint64 block = 57 * 8192;
  const QList<qint64> sizes = {0, 1, 2, 56, 57, 58, 57 * 76, block - 1, block, block + 1, 1000003};
  SmtpSender smtp = Sender(proxy.Port(), MailSecurity::None);
  QList<QByteArray> files;
  for (int i = 0; i < sizes.size(); ++i) {
    files << RandomBytes(sizes[i], quint32(i + 1));
    const QString path = dir.filePath(QStringLiteral("v%1.bin").arg(sizes[i]));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(files.last());
    f.close();
    ASSERT_EQ(SendTo(smtp, "bob", QStringLiteral("#_2026121010101012%1.%2.1_QUJD").arg(i).arg(sizes[i]), path),
              MailCode::Ok)
        << sizes[i] << ": " << smtp.LastError().toStdString();
  }
  const QList<QByteArray> mails = MailTexts(proxy.ClientBytes());
  ASSERT_EQ(mails.size(), sizes.size());
  static const QRegularExpression bareLineEnd(QStringLiteral("[^\\r]\\n|\\r[^\\n]"));
  for (int i = 0; i < sizes.size(); ++i) {
    const QByteArray& mail = mails[i];
    EXPECT_FALSE(QString::fromLatin1(mail).contains(bareLineEnd)) << sizes[i];
    const qsizetype b = mail.indexOf("boundary=\"");
    ASSERT_GE(b, 0) << sizes[i];
    const QByteArray boundary = mail.mid(b + 10, mail.indexOf('"', b + 10) - b - 10);
    QByteArray body;
    const QByteArray b64 = files[i].toBase64();
    for (qsizetype at = 0; at < b64.size(); at += 76) body += (at ? "\r\n" : "") + b64.mid(at, 76);
    const QByteArray part = "--" + boundary +
                            "\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
                            "Content-Disposition: attachment; filename=v" +
                            QByteArray::number(sizes[i]) + ".bin; size=" + QByteArray::number(sizes[i]) +
                            "\r\n\r\n" + body + "\r\n--" + boundary + "--\r\n";
    EXPECT_TRUE(mail.endsWith(part)) << sizes[i] << ": " << mail.right(300).toStdString();
    // The text part before it, as the mail library writes it.
    EXPECT_TRUE(mail.contains("\r\n--" + boundary +
                              "\r\nContent-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n"
                              "\r\n\r\nRename \"disk.zip_\" file to \"disk.zip\".\r\n--" + boundary + "\r\n"))
        << sizes[i];
  }
  EXPECT_TRUE(s.WaitForMails("bob", int(sizes.size())));
}

// A file that is gone by the time its mail goes out fails the mail as a file
// error, and nothing of it is delivered; the sender goes on with the next.
TEST_F(Sending, AnAttachmentGoneBeforeSendingFailsThatMailAlone) {
  const MailStack& s = MailStack::Get();
  QTemporaryDir dir;
  const QString path = dir.filePath("disk.zip_");
  ASSERT_TRUE(WriteFile(path, RandomBytes(200000, 7)));
  SmtpSender smtp = Sender(s.SmtpPort(), MailSecurity::Tls);
  ASSERT_EQ(SendTo(smtp, "bob", "before"), MailCode::Ok);
  smtp.Clear();
  ASSERT_EQ(smtp.AddRecipient(MailStack::Address("bob")), MailCode::Ok);
  smtp.SetSubject("gone");
  ASSERT_EQ(smtp.AddAttachment(path), MailCode::Ok);
  ASSERT_TRUE(QFile::remove(path));
  EXPECT_EQ(smtp.Send(), MailCode::FileError);
  ASSERT_EQ(SendTo(smtp, "bob", "after"), MailCode::Ok);
  ASSERT_TRUE(s.WaitForMails("bob", 2));
  QStringList subjects = Subjects("bob");
  subjects.sort();
  EXPECT_EQ(subjects, (QStringList{"after", "before"}));
}

// The connection stays open for the next mail and the next sender; one the
// server dropped meanwhile is replaced and the mail arrives once; another
// password never uses it.
TEST_F(Sending, KeptConnectionServesLaterMailsAndIsReplacedWhenDropped) {
  const MailStack& s = MailStack::Get();
  CuttingProxy proxy(s.Host(), s.SmtpPort());
  ASSERT_GT(proxy.Port(), 0);
  QTemporaryDir dir;
  const QString volume = dir.filePath("disk.z01");
  ASSERT_TRUE(WriteFile(volume, RandomBytes(300000, 3)));
  {
    SmtpSender smtp = Sender(proxy.Port(), MailSecurity::Tls);
    ASSERT_EQ(SendTo(smtp, "bob", "volume 1", volume), MailCode::Ok);
    EXPECT_FALSE(smtp.Reused());
    ASSERT_EQ(SendTo(smtp, "bob", "volume 2", volume), MailCode::Ok);
    EXPECT_TRUE(smtp.Reused());
    EXPECT_EQ(proxy.Connections(), 1);

    // Dropped between two volumes: the next one goes out on a new connection.
    proxy.Cut();
    ASSERT_EQ(SendTo(smtp, "bob", "volume 3", volume), MailCode::Ok) << smtp.LastError().toStdString();
    EXPECT_FALSE(smtp.Reused());
    EXPECT_EQ(proxy.Connections(), 2);
  }
  // A later answer's sender with the same settings takes the connection over.
  {
    SmtpSender smtp = Sender(proxy.Port(), MailSecurity::Tls);
    ASSERT_EQ(SendTo(smtp, "bob", "next answer"), MailCode::Ok);
    EXPECT_TRUE(smtp.Reused());
    EXPECT_EQ(proxy.Connections(), 2);
  }
  {
    SmtpSender smtp = Sender(proxy.Port(), MailSecurity::Tls, "not the password");
    EXPECT_EQ(SendTo(smtp, "bob", "wrong password"), MailCode::AuthFailed);
    EXPECT_EQ(proxy.Connections(), 3);
  }
  ASSERT_TRUE(s.WaitForMails("bob", 4));
  QStringList subjects = Subjects("bob");
  subjects.sort();
  EXPECT_EQ(subjects, (QStringList{"next answer", "volume 1", "volume 2", "volume 3"}));
}
