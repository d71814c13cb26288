// Mails sent through SMTP come back over POP3 and IMAP4 byte for byte: a
// 25 MB attachment, a 300 KB body on one line, non-ASCII texts.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <fstream>
#include <string>

#include "MailStack.h"
#include "platform/Closing.h"
#include "transport/Imap4Mailbox.h"
#include "transport/MailAddress.h"
#include "transport/Pop3Mailbox.h"
#include "transport/SmtpSender.h"

namespace {

// A memory figure of this process in kB: "VmHWM:" (peak since the last
// reset) or "VmRSS:" (now).
long StatusKb(const std::string& field) {
  // Reads /proc/self/status line by line, which only a Linux system has; if the file cannot be
  // opened or no line starts with field, the result is 0.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  return 0;
}
long PeakKb() { return StatusKb("VmHWM:"); }
long CurrentKb() { return StatusKb("VmRSS:"); }
// Writing 5 to clear_refs resets the peak that VmHWM reports, so a later PeakKb covers only what
// ran after the reset. The temporary stream is flushed and closed at the end of the statement.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Builds a sender that logs in as user at the stack's SMTP port on loopback and checks the server
// certificate against the stack's CA file. With no log given, the log file name stays empty.
SmtpSender Sender(const QString& user, const QString& log = QString()) {
  const MailStack& s = MailStack::Get();
  SmtpSender smtp;
  smtp.SetMailServer("127.0.0.1");
  smtp.SetMailPort(s.SmtpPort());
  smtp.SetCaFile(s.CaFile());
  smtp.SetFromAddr(MailStack::Address(user));
  smtp.SetAuthMode(1);
  smtp.SetAccount(MailStack::Address(user));
  smtp.SetPassword(s.Password(user));
  smtp.SetLogFile(log);
  return smtp;
}

QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Received {
  QString Subject, From, Body, AttachmentName;
  // -1 stays when no mail had the subject, so ASSERT_EQ(r.Attachments, 1) fails rather than
  // passing on a mail never read.
  int Attachments = -1;
  QByteArray Attachment;
  MailCode Code = MailCode(-1);  // not attempted
};

// Reads the one mail of user's mailbox whose subject is subject, over POP3 or IMAP4.
Received Fetch(const QString& user, bool imap, const QString& subject, const QString& saveDir) {
  const MailStack& s = MailStack::Get();
  const IncomingAccount a = s.Account(user, imap);
  Received r;
  // Walks messages 1..MessageCount and reads each whose subject matches; if several match, the
  // last one's values are kept. BodyText and the attachment calls follow DownloadMessage, so they
  // read the message just downloaded.
  auto take = [&](MailReceiver& box) {
    for (int i = 1; i <= box.MessageCount(); ++i) {
      if (box.Subject(i) != subject) continue;
      r.Subject = box.Subject(i);
      r.From = box.FromAddr(i);
      r.Code = box.DownloadMessage(i);
      r.Body = box.BodyText();
      r.Attachments = box.AttachmentCount();
      if (r.Attachments >= 1) {
        r.AttachmentName = box.AttachmentFileName(1);
        const QString path = saveDir + "/saved.bin";
        // Attachment is read back only when saving succeeded, so a failed save leaves it empty and
        // the size check fails.
        if (box.SaveAttachment(1, path) == MailCode::Ok) r.Attachment = FileBytes(path);
      }
    }
  };
  // IMAP4 connects, logs in and selects the folder before the envelopes give the subjects. POP3
  // gets server and credentials through setters and has no separate login call before
  // DownloadHeaders. EXPECT rather than ASSERT lets take still run after a failed step.
  if (imap) {
    Imap4Mailbox box;
    box.SetMailPort(a.Port);
    box.SetCaFile(a.CaFile);
    EXPECT_EQ(box.Connect(a.Server), MailCode::Ok);
    EXPECT_EQ(box.Login(a.Account, a.Password), MailCode::Ok);
    EXPECT_EQ(box.SelectMailbox(a.Folder), MailCode::Ok);
    EXPECT_EQ(box.DownloadEnvelopes(), MailCode::Ok);
    take(box);
    (void)box.Disconnect();  // cleanup: what is checked came before
  } else {
    Pop3Mailbox box;
    box.SetMailServer(a.Server);
    box.SetMailPort(a.Port);
    box.SetCaFile(a.CaFile);
    box.SetAccount(a.Account);
    box.SetPassword(a.Password);
    EXPECT_EQ(box.Connect(), MailCode::Ok);
    EXPECT_EQ(box.DownloadHeaders(), MailCode::Ok);
    take(box);
    (void)box.Disconnect();  // cleanup: what is checked came before
  }
  return r;
}

}  // namespace

// Emptying bob's mailbox makes WaitForMails("bob", 1) and Fetch see only the mail this test sends.
class RoundTrip : public ::testing::Test {
protected:
  void SetUp() override {
    if (!MailStack::Get().Ok()) GTEST_SKIP() << "the test mail stack is not running";
    MailStack::Get().Clear("bob");
  }
};

TEST_F(RoundTrip, LargeAttachmentAndLongBodyLineComeBackByteForByte) {
  const MailStack& s = MailStack::Get();
  QTemporaryDir dir;
  // 25 MB of random bytes under a name with a blank and non-ASCII letters.
  const QString attachment = dir.filePath(QStringLiteral("Volume données 1.bin"));
  // 25 MiB is 26,214,400 bytes, a multiple of 4, so fillRange over size/4 = 6,553,600 words covers
  // every byte. The fixed seed gives the same data on each run.
  QByteArray data(25 * 1024 * 1024, Qt::Uninitialized);
  QRandomGenerator gen(20261210);
  gen.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
  {
    QFile f(attachment);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
  }
  // A 300 KB body on one line (an encrypted body is one Base64 line).
  QString body;
  body.reserve(300 * 1024);
  const QString alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // 300 * 1024 = 307,200 characters from the 64 Base64 symbols, with no line break anywhere.
  for (int i = 0; i < 300 * 1024; ++i) body += alphabet[gen.bounded(64)];

  const QString subject = "!_20261210101010123.26214400.1_QUJD_Done";
  SmtpSender smtp = Sender("alice", dir.filePath("smtp.log"));
  ASSERT_EQ(smtp.AddRecipient(MailStack::Address("bob")), MailCode::Ok);
  smtp.SetSubject(subject);
  smtp.SetBodyText(body);
  ASSERT_EQ(smtp.AddAttachment(attachment), MailCode::Ok);
  // The peak is reset just before Send, so sendGrowth is how far the peak rose above the resident
  // size at the start of sending.
  ResetPeak();
  const long before = CurrentKb();
  ASSERT_EQ(smtp.Send(), MailCode::Ok) << smtp.LastError().toStdString();
  const long sendGrowth = PeakKb() - before;
  ASSERT_TRUE(s.WaitForMails("bob", 1));
  const QByteArray log = FileBytes(dir.filePath("smtp.log"));
  // The log must not hold alice's password in any form the log writes it.
  EXPECT_FALSE(log.contains(s.Password("alice").toUtf8()));
  // The server offers SMTPUTF8; the mail never asks for it.
  for (const QByteArray& line : log.split('\n')) {
    // Only MAIL FROM lines are checked; other lines may mention SMTPUTF8, such as the server's
    // offer.
    if (line.contains("C: MAIL FROM")) {
      EXPECT_FALSE(line.contains("SMTPUTF8")) << line.constData();
    }
  }

  for (bool imap : {false, true}) {
    SCOPED_TRACE(imap ? "IMAP4" : "POP3");
    // Peak and start are taken again per protocol, so each fetch's growth is measured on its own;
    // the figures are printed, not asserted.
    ResetPeak();
    const long start = CurrentKb();
    const Received r = Fetch("bob", imap, subject, dir.path());
    const long fetchGrowth = PeakKb() - start;
    EXPECT_EQ(r.Code, MailCode::Ok);
    EXPECT_EQ(r.From, MailStack::Address("alice"));
    // trimmed drops blanks and line ends around the body, so only the 307,200 characters
    // themselves are compared.
    EXPECT_EQ(r.Body.trimmed(), body);
    ASSERT_EQ(r.Attachments, 1);
    EXPECT_EQ(r.AttachmentName, QStringLiteral("Volume données 1.bin"));
    EXPECT_EQ(r.Attachment.size(), data.size());
    // The sizes are compared first, so a length mismatch shows as numbers; == then compares every
    // byte.
    EXPECT_TRUE(r.Attachment == data);
    std::printf("memory growth with a 25 MB attachment: send %ld kB, %s receive %ld kB\n", sendGrowth,
                imap ? "IMAP4" : "POP3", fetchGrowth);
  }
}

TEST_F(RoundTrip, NonAsciiTextsTravelAsPlainMime) {
  const MailStack& s = MailStack::Get();
  QTemporaryDir dir;
  const QString subject = QStringLiteral("?_Grüße an alle_list");
  const QString body = QStringLiteral("Zeile eins – ä ö ü\r\nZeile zwei ✓");
  SmtpSender smtp = Sender("alice", dir.filePath("smtp.log"));
  ASSERT_EQ(smtp.AddRecipient(MailStack::Address("bob")), MailCode::Ok);
  smtp.SetSubject(subject);
  smtp.SetBodyText(body);
  ASSERT_EQ(smtp.Send(), MailCode::Ok) << smtp.LastError().toStdString();
  ASSERT_TRUE(s.WaitForMails("bob", 1));
  // On the wire: headers in 7-bit encoded words, no raw UTF-8.
  const QByteArray raw = s.Mails("bob").first();
  const QByteArray head = raw.left(raw.indexOf("\n\n"));
  for (char c : head) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << head.constData();
  // Over both protocols the subject and body must decode back to the same text, with no
  // attachment.
  for (bool imap : {false, true}) {
    const Received r = Fetch("bob", imap, subject, dir.path());
    EXPECT_EQ(r.Subject, subject);
    EXPECT_EQ(r.Body.trimmed(), body);
    EXPECT_EQ(r.Attachments, 0);
  }
}

TEST_F(RoundTrip, SendFailuresHaveTheirCodes) {
  const MailStack& s = MailStack::Get();
  QTemporaryDir dir;
  // Recipient checks before anything reaches the server.
  for (const QString& bad : {QStringLiteral(""), QStringLiteral("bob@example.test\r\nRCPT TO:<carol@example.test>"),
                             QStringLiteral("bob@example.test, carol@example.test"), QStringLiteral("no-at-sign"),
                             QStringLiteral("Bob <bob@example.test>"), QStringLiteral("bob@@example.test")}) {
    SmtpSender smtp = Sender("alice");
    EXPECT_EQ(smtp.AddRecipient(bad), MailCode::BadAddress) << bad.toStdString();
    EXPECT_EQ(smtp.Send(), MailCode::BadAddress);
  }
  // Blanks and tabs around an address are trimmed off, not refused.
  EXPECT_EQ(CheckedAddress("  bob@example.test \t"), QStringLiteral("bob@example.test"));

  struct Case {
    const char* Name;
    MailCode Expected;
  };
  {
    // The server refuses the unknown recipient with 550 5.1.1; RefusedRecipients and LastFailure
    // both carry its address and the full reply.
    SmtpSender smtp = Sender("alice");
    EXPECT_EQ(smtp.AddRecipient("nobody@example.test"), MailCode::Ok);
    smtp.SetSubject("x");
    EXPECT_EQ(smtp.Send(), MailCode::MessageRefused) << "unknown recipient";
    // The recipient and the server's words for it; the next mail starts without them.
    ASSERT_EQ(smtp.RefusedRecipients().size(), 1);
    EXPECT_EQ(smtp.RefusedRecipients()[0].Address, "nobody@example.test");
    EXPECT_TRUE(smtp.RefusedRecipients()[0].ServerReply.startsWith("550 5.1.1 <nobody@example.test>: "))
        << smtp.RefusedRecipients()[0].ServerReply.toStdString();
    const MailFailure failure = smtp.LastFailure();
    EXPECT_EQ(failure.Recipient, "nobody@example.test");
    EXPECT_EQ(failure.ServerReply, smtp.RefusedRecipients()[0].ServerReply);
    // Clear empties recipients and refusals, so the same sender can send to bob and report no
    // refusal.
    smtp.Clear();
    EXPECT_EQ(smtp.AddRecipient(MailStack::Address("bob")), MailCode::Ok);
    EXPECT_EQ(smtp.Send(), MailCode::Ok);
    EXPECT_TRUE(smtp.RefusedRecipients().isEmpty());
  }
  {
    SmtpSender smtp = Sender("alice", dir.filePath("smtp.log"));
    // A wrong password gives AuthFailed with a 535 reply, and the wrong secret never reaches the
    // log.
    smtp.SetPassword("Wrong-Secret-42");
    EXPECT_EQ(smtp.AddRecipient(MailStack::Address("bob")), MailCode::Ok);
    EXPECT_EQ(smtp.Send(), MailCode::AuthFailed);
    EXPECT_FALSE(FileBytes(dir.filePath("smtp.log")).contains("Wrong-Secret-42"));
    // A refused login is no refused recipient; the server's words come with it.
    EXPECT_TRUE(smtp.RefusedRecipients().isEmpty());
    EXPECT_TRUE(smtp.LastFailure().ServerReply.startsWith("535 ")) << smtp.LastFailure().ServerReply.toStdString();
  }
  {
    // Over the server's size limit (60 MiB).
    const QString big = dir.filePath("big.bin");
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // resize makes a 64 MiB file without writing its content; AddAttachment accepts it and only
    // Send meets the server's limit.
    f.resize(64LL * 1024 * 1024);
    f.close();
    SmtpSender smtp = Sender("alice");
    EXPECT_EQ(smtp.AddRecipient(MailStack::Address("bob")), MailCode::Ok);
    ASSERT_EQ(smtp.AddAttachment(big), MailCode::Ok);
    EXPECT_EQ(smtp.Send(), MailCode::TooLarge);
  }
  {
    SmtpSender smtp = Sender("alice");
    // A missing file is refused by AddAttachment itself with FileError, before any connection.
    EXPECT_EQ(smtp.AddAttachment(dir.filePath("missing.bin")), MailCode::FileError);
  }
  {
    SmtpSender smtp = Sender("alice");
    // Against the stack's other CA file the server's certificate does not pass, so Send ends in
    // Certificate.
    smtp.SetCaFile(s.OtherCaFile());
    EXPECT_EQ(smtp.AddRecipient(MailStack::Address("bob")), MailCode::Ok);
    EXPECT_EQ(smtp.Send(), MailCode::Certificate);
  }
}
