// Kestro in this process on the test mail stack: a request mail that comes
// back undelivered ends its request at once with the server's reason, over
// POP3 and IMAP4; every other delivery report stays in the mailbox as it was.
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "MailStack.h"
#include "Peers.h"
#include "core/Jobs.h"
#include "exchange/PeerExchange.h"
#include "message/PeerMessage.h"
#include "state/AppState.h"

namespace {

class Bounces : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    REQUIRE_MAILSTACK();
    for (const char* user : {"alice", "bob"}) MailStack::Get().Clear(user);
    Root = Dir.path();
    Alice = PeerDir::Make(Root, "alice", GetParam());
  }

  // alice asks remote for her friend's listing: the request's stamp.
  static QString IssueList(LocalPeer& alice, const QString& remote) {
    const PeerExchange::Issued issued = alice.Exchange().IssueRequest("list", "", remote);
    EXPECT_TRUE(issued.Error.isEmpty()) << issued.Error.toStdString();
    return issued.JobId;
  }

  // The flags that the mails in alice's maildir carry ("" for a new mail), by file.
  static QStringList MaildirFlags() {
    QStringList flags;
    const QString maildir = MailStack::Get().Maildir("alice");
    for (qsizetype n = QDir(maildir + "/new").entryList(QDir::Files).size(); n > 0; --n) flags << "";
    for (const QString& name : QDir(maildir + "/cur").entryList(QDir::Files)) flags << name.section(":2,", 1);
    return flags;
  }

  QTemporaryDir Dir;
  QString Root;
  PeerDir Alice;
};

// A standard delivery report from the stack's own mail system: recipient and
// action, and the returned mail's subject.
QByteArray StandardReport(const QString& messageId, const QString& recipient, const QString& action,
                          const QString& returnedSubject) {
  return QStringLiteral(
             "From: MAILER-DAEMON@mail.example.test (Mail Delivery System)\r\n"
             "To: %1\r\nSubject: Undelivered Mail Returned to Sender\r\nMessage-ID: %2\r\nMIME-Version: 1.0\r\n"
             "Content-Type: multipart/report; report-type=delivery-status; boundary=\"r\"\r\n\r\n"
             "--r\r\nContent-Type: text/plain\r\n\r\nThe mail system.\r\n\r\n<%3>: it did not work\r\n\r\n"
             "--r\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mail.example.test\r\n\r\n"
             "Final-Recipient: rfc822; %3\r\nAction: %4\r\nStatus: 5.1.1\r\n"
             "Diagnostic-Code: smtp; 550 5.1.1 no such user\r\n\r\n"
             "--r\r\nContent-Type: text/rfc822-headers\r\n\r\nFrom: %1\r\nSubject: %5\r\n--r--\r\n")
      .arg(MailStack::Address("alice"), messageId, recipient, action, returnedSubject)
      .toUtf8();
}

TEST_P(Bounces, RequestToAMistypedDomainEndsAtOnceWithTheServersReason) {
  LocalPeer alice(Alice);
  alice.StartPassesOnArrival();
  QString shown;
  bool accountDialog = true;
  QObject::connect(&alice.Exchange(), &PeerExchange::ShowJobError, [&](const FailureReport& report) {
    shown = report.Headline;
    accountDialog = report.AccountAtFault();
  });
  // Mail to a domain that does not exist (tests/mailstack) comes back from
  // Postfix into alice's mailbox.
  const QString mistyped = MailStack::Address("bob").replace("@example.test", "@exmaple.test");
  const QString jobId = IssueList(alice, mistyped);
  ASSERT_TRUE(WaitUntil([&] { return alice.Row(jobId)->State != jsActive; }));
  const QString text = "The mail to " + mistyped + " could not be delivered: 550 5.1.2 <" + mistyped +
                       ">: Recipient address rejected: bad destination system: no such domain";
  EXPECT_EQ(alice.Row(jobId)->State, jsError);
  EXPECT_EQ(alice.Row(jobId)->Info, "Error: " + text);
  EXPECT_EQ(alice.Row(jobId)->Failure, FailureKind::Undeliverable);
  ASSERT_TRUE(WaitUntil([&] { return !shown.isEmpty(); }));
  EXPECT_EQ(shown, text);
  EXPECT_FALSE(accountDialog);  // the address is at fault, not the account
  // The report that ended the request is deleted like a handled reply.
  EXPECT_TRUE(WaitUntil([] { return MailStack::Get().Mails("alice").isEmpty(); }));
}

TEST_P(Bounces, ReportsAboutOtherMailsStayInTheMailboxUntouched) {
  LocalPeer alice(Alice);
  alice.StartPassesOnArrival();
  // bob does not answer: the request waits.
  const QString jobId = IssueList(alice, MailStack::Address("bob"));
  ASSERT_TRUE(WaitUntil([&] { return alice.Row(jobId)->Info.startsWith("Sent; waiting"); }));
  const QString requestSubject = peer::RequestSubject(jobId, "c2VhbGVk");
  const MailStack& stack = MailStack::Get();
  // Another mail of alice's came back; a report for this request that names
  // another recipient; one that tells of a delay only.
  const QMap<QString, QByteArray> others = {
      {"<other@t>", StandardReport("<other@t>", MailStack::Address("bob"), "failed", "Holiday pictures")},
      {"<carol@t>", StandardReport("<carol@t>", MailStack::Address("carol"), "failed", requestSubject)},
      {"<delayed@t>", StandardReport("<delayed@t>", MailStack::Address("bob"), "delayed", requestSubject)},
  };
  for (const QByteArray& raw : others) stack.Drop("alice", raw);
  // Then the report in the older text form for this request and bob: it
  // comes after the others, so every pass that read it had them in front.
  stack.Drop("alice", QStringLiteral("From: Mail Delivery System <Mailer-Daemon@mx.example.org>\r\n"
                                     "Subject: Mail delivery failed: returning message to sender\r\n"
                                     "Message-ID: <exim@t>\r\n\r\n"
                                     "This message was created automatically by mail delivery software.\r\n\r\n"
                                     "A message that you sent could not be delivered to one or more of its\r\n"
                                     "recipients. This is a permanent error. The following address(es) failed:\r\n\r\n"
                                     "  %1\r\n    mailbox is full\r\n\r\n"
                                     "------ This is a copy of the message, including all the headers. ------\r\n\r\n"
                                     "Subject: %2\r\n\r\nc2VhbGVk\r\n")
                          .arg(MailStack::Address("bob").toUpper(), requestSubject)
                          .toUtf8());
  ASSERT_TRUE(WaitUntil([&] { return alice.Row(jobId)->State != jsActive; }));
  EXPECT_EQ(alice.Row(jobId)->Info,
            "Error: The mail to " + MailStack::Address("bob") + " could not be delivered: mailbox is full");
  ASSERT_TRUE(WaitUntil([&] { return MailStack::Get().Mails("alice").size() == others.size(); }));
  for (const auto& [id, raw] : others.asKeyValueRange())
    EXPECT_EQ(MailStack::Get().Mails("alice").value(id), QByteArray(raw).replace("\r\n", "\n")) << id.toStdString();
  // Never flagged deleted; over IMAP4 read without being marked seen (a
  // POP3 server marks what it sends, as it does for any POP3 client).
  for (const QString& flags : MaildirFlags()) {
    EXPECT_FALSE(flags.contains('T')) << flags.toStdString();
    if (GetParam()) {
      EXPECT_EQ(flags, "") << flags.toStdString();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pop3AndImap4, Bounces, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Imap4" : "Pop3"; });

}  // namespace
