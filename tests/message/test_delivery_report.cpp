// Delivery reports as mail servers send them: the standard form, the older
// text forms, notices that are no failure, and damaged or hostile mails.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "message/DeliveryReport.h"

using peer::DeliveryReport;
using peer::ReadDeliveryReport;

namespace {

// Turns each bare LF into CRLF, so the raw-string samples reach the reader with the line endings a
// mail carries; text that already held CRLF would come out as CR CR LF.
QByteArray CrLf(QByteArray text) { return text.replace("\n", "\r\n"); }

// The standard report of a request that could not be delivered, as Postfix
// writes it (the returned mail whole, its subject folded).
const QByteArray kPostfixReport = CrLf(R"(Return-Path: <>
From: MAILER-DAEMON@mail.example.test (Mail Delivery System)
Subject: Undelivered Mail Returned to Sender
To: alice@example.test
Auto-Submitted: auto-replied
MIME-Version: 1.0
Content-Type: multipart/report; report-type=delivery-status;
	boundary="5B1E2C0A41.1765562400/mail.example.test"
Message-Id: <20261212180000.7F1E2C0A42@mail.example.test>

This is a MIME-encapsulated message.

--5B1E2C0A41.1765562400/mail.example.test
Content-Description: Notification
Content-Type: text/plain; charset=us-ascii

This is the mail system at host mail.example.test.

I'm sorry to have to inform you that your message could not
be delivered to one or more recipients. It's attached below.

                   The mail system

<Bob@Exmaple.test>: Host or domain name not found. Name service error for
    name=exmaple.test type=MX: Host not found, try again

--5B1E2C0A41.1765562400/mail.example.test
Content-Description: Delivery report
Content-Type: message/delivery-status

Reporting-MTA: dns; mail.example.test
X-Postfix-Queue-ID: 5B1E2C0A41
X-Postfix-Sender: rfc822; alice@example.test
Arrival-Date: Sat, 12 Dec 2026 18:00:00 +0000 (UTC)

Final-Recipient: rfc822; Bob@Exmaple.test
Original-Recipient: rfc822;Bob@Exmaple.test
Action: failed
Status: 5.1.2
Diagnostic-Code: X-Postfix; bad destination system: no such
    domain

--5B1E2C0A41.1765562400/mail.example.test
Content-Description: Undelivered Message
Content-Type: message/rfc822

Return-Path: <alice@example.test>
From: alice@example.test
To: Bob@Exmaple.test
Subject: $_20261212175959123_c2VhbGVkIGNvbW1hbmQgdGhhdCBpcyBsb25nIGVub3VnaCB0byBiZSBmb2xkZWQ=
 _tail
Message-Id: <abc.123@host.example.test>
MIME-Version: 1.0
Content-Type: text/plain; charset=us-ascii

c2VhbGVk

--5B1E2C0A41.1765562400/mail.example.test--
)");

// A standard report whose status part lies inside depth multiparts.
QByteArray NestedReport(int depth) {
  // Worked example: depth 3 gives the report with boundary b0, then a part of b0 that opens
  // multipart/mixed with b1, then a part of b1 that opens b2, then a part of b2 holding the status
  // fields. So depth counts the multipart levels, the report itself included.
  QByteArray mail = "Content-Type: multipart/report; report-type=delivery-status; boundary=b0\n\n";
  // For depth 1 the loop does not run, and the status part sits directly in the report's b0.
  for (int i = 1; i < depth; ++i)
    mail += "--b" + QByteArray::number(i - 1) + "\nContent-Type: multipart/mixed; boundary=b" + QByteArray::number(i) +
            "\n\n";
  // No closing delimiters are written, so the "as deep as read" case also expects multiparts that
  // simply end with the mail to be read.
  mail += "--b" + QByteArray::number(depth - 1) +
          "\nContent-Type: message/delivery-status\n\nFinal-Recipient: rfc822; bob@exmaple.test\nAction: failed\n"
          "Status: 5.1.2\n";
  return mail;
}

}  // namespace

// The reason is the Diagnostic-Code with its "X-Postfix;" type dropped and its folded continuation
// joined by one space. The subject and Message-Id come from the message/rfc822 part, not from the
// report's own headers.
TEST(DeliveryReport, PostfixReportNamesTheRecipientItsReasonAndTheReturnedMail) {
  const DeliveryReport r = ReadDeliveryReport(kPostfixReport);
  EXPECT_TRUE(r.Failed);
  EXPECT_TRUE(r.Standard);
  ASSERT_EQ(r.Failures.size(), 1u);
  EXPECT_EQ(r.Failures[0].Address, "Bob@Exmaple.test");
  EXPECT_EQ(r.Failures[0].Status, "5.1.2");
  EXPECT_EQ(r.Reason, "bad destination system: no such domain");
  // Matching ignores case here and, on the next line, leading spaces. An address the report does
  // not name gets an empty reason rather than another recipient's.
  EXPECT_TRUE(r.NamesFailure("bob@exmaple.TEST"));
  EXPECT_EQ(r.ReasonFor(" bob@exmaple.test"), "bad destination system: no such domain");
  EXPECT_EQ(r.ReasonFor("carol@exmaple.test"), "");
  // The folded subject is unfolded to a single space before "_tail" and is otherwise kept exactly
  // as it stands.
  EXPECT_EQ(r.OriginalSubject,
            "$_20261212175959123_c2VhbGVkIGNvbW1hbmQgdGhhdCBpcyBsb25nIGVub3VnaCB0byBiZSBmb2xkZWQ= _tail");
  EXPECT_EQ(r.OriginalMessageId, "<abc.123@host.example.test>");
}

// Table-driven: each case gives a mail and what must be taken from it. Address, Reason and Subject
// stay empty where nothing should be found.
TEST(DeliveryReport, FormsOfReportsAndWhatEachTells) {
  struct Case {
    const char* Name;
    QByteArray Mail;
    bool Failed;
    QString Address;  // the first failure's (empty: none named)
    QString Reason;
    QString Subject;
  };
  // In the Exim and qmail cases the address and reason come from the prose, and the subject from
  // the quoted headers, decoded in the qmail case. Delays and deliveries put nobody into Failures.
  // In the base64 case only the failed recipient counts, and with no Diagnostic-Code its reason
  // falls back to "status " plus the code. The truncated case cuts just after "Action: failed",
  // whose 14 characters the +14 covers, before the Status line; its reason then comes from the
  // notification text. The last case nests 5000 parts that all reuse boundary a.
  const Case cases[] = {
      {"Exim text with the returned headers quoted", CrLf(R"(From: Mail Delivery System <Mailer-Daemon@mx.example.org>
To: alice@example.test
Subject: Mail delivery failed: returning message to sender

This message was created automatically by mail delivery software.

A message that you sent could not be delivered to one or more of its
recipients. This is a permanent error. The following address(es) failed:

  bob@exmaple.test
    Unrouteable address

------ This is a copy of the message, including all the headers. ------

Return-path: <alice@example.test>
Received: from alice by mx.example.org
Subject: $_20261212175959123_abc
Message-ID: <quoted.1@example.test>

c2VhbGVk
)"),
       true, "bob@exmaple.test", "Unrouteable address", "$_20261212175959123_abc"},
      {"qmail text, reason on the line below", CrLf(R"(From: MAILER-DAEMON@qmail.example.org
Subject: failure notice

Hi. This is the qmail-send program at qmail.example.org.
I'm afraid I wasn't able to deliver your message to the following addresses.
This is a permanent error; I've given up. Sorry it didn't work out.

<bob@exmaple.test>:
Sorry, I couldn't find any host named exmaple.test. (#5.1.2)

--- Below this line is a copy of the message.

Return-Path: <alice@example.test>
Subject: =?us-ascii?Q?=24=5F20261212175959123=5Fabc?=
)"),
       true, "bob@exmaple.test", "Sorry, I couldn't find any host named exmaple.test. (#5.1.2)",
       "$_20261212175959123_abc"},
      {"standard report of a delay", CrLf(R"(From: MAILER-DAEMON@mail.example.test
Subject: Delayed Mail (still being retried)
Content-Type: multipart/report; report-type=delivery-status; boundary="b"

--b
Content-Type: text/plain

This is the mail system. Your message could not be delivered yet; it will be retried.

<bob@slow.example>: connection timed out
--b
Content-Type: message/delivery-status

Reporting-MTA: dns; mail.example.test

Final-Recipient: rfc822; bob@slow.example
Action: delayed
Status: 4.4.1
Diagnostic-Code: smtp; connection timed out
--b
Content-Type: text/rfc822-headers

Subject: $_20261212175959123_abc
--b--
)"),
       false, "", "", ""},
      {"standard report of a delivery", CrLf(R"(Content-Type: multipart/report; report-type=delivery-status; boundary=b

--b
Content-Type: message/delivery-status

Final-Recipient: rfc822; bob@example.test
Action: delivered
Status: 2.0.0
--b--
)"),
       false, "", "", ""},
      {"one recipient delayed, one failed; base64 status, headers only",
       CrLf("Content-Type: multipart/report; report-type=delivery-status; boundary=\"x y\"\n\n--x y\n"
            "Content-Type: message/delivery-status\nContent-Transfer-Encoding: base64\n\n" +
            QByteArray("Reporting-MTA: dns; a\n\nFinal-Recipient: rfc822; carol@slow.example\nAction: delayed\n"
                       "Status: 4.4.1\n\nFinal-Recipient: rfc822;<bob@exmaple.test>\nAction: failed\nStatus: 5.1.1\n")
                .toBase64() +
            "\n--x y\nContent-Type: text/rfc822-headers\n\nSubject: $_1_x\n--x y--\n"),
       true, "bob@exmaple.test", "status 5.1.1", "$_1_x"},
      {"ordinary mail", CrLf("From: carol@example.test\nSubject: lunch?\n\nThe delivery could be late.\n"), false, "",
       "", ""},
      {"empty", QByteArray(), false, "", "", ""},
      {"truncated in the status part", kPostfixReport.left(kPostfixReport.indexOf("Action: failed") + 14), true,
       "Bob@Exmaple.test",
       "Host or domain name not found. Name service error for name=exmaple.test type=MX: Host "
       "not found, try again",
       ""},
      {"status nested deeper than read", NestedReport(peer::kMaxReportDepth + 1), false, "", "", ""},
      {"status nested as deep as read", NestedReport(peer::kMaxReportDepth), true, "bob@exmaple.test", "status 5.1.2",
       ""},
      {"parts that never end",
       QByteArray("Content-Type: multipart/report; report-type=delivery-status; boundary=a\n\n") +
           QByteArray("--a\nContent-Type: multipart/mixed; boundary=a\n\n").repeated(5000),
       false, "", "", ""},
  };
  // SCOPED_TRACE attaches the case name to any failure raised in this iteration.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const DeliveryReport r = ReadDeliveryReport(c.Mail);
    EXPECT_EQ(r.Failed, c.Failed);
    // Guards the index: with no failures the expected address and reason are compared against an
    // empty QString.
    EXPECT_EQ(r.Failures.empty() ? QString() : r.Failures[0].Address, c.Address);
    EXPECT_EQ(r.Failures.empty() ? QString() : r.ReasonFor(r.Failures[0].Address), c.Reason);
    EXPECT_EQ(r.OriginalSubject, c.Subject);
  }
}

// Builds 500 failed recipients, each with a 2000-character reason ending in a control byte and an
// escape sequence.
TEST(DeliveryReport, HostileReportsAreReadWithinBounds) {
  // Many recipients, a long reason, control characters in it, and a mail
  // past the byte limit: the report keeps its bounds and the text is one clean line.
  QByteArray status = "Reporting-MTA: dns; x\n\n";
  for (int i = 0; i < 500; ++i)
    status += "Final-Recipient: rfc822; r" + QByteArray::number(i) +
              "@x.example\nAction: failed\nDiagnostic-Code: smtp; " + QByteArray(2000, 'w') + "\x01\x1b[31m\n\n";
  // The newline padding alone is kMaxReportBytes long, so the closing "--b--" always lies past the
  // byte limit.
  const QByteArray mail =
      "Content-Type: multipart/report; report-type=delivery-status; boundary=b\n\n--b\n"
      "Content-Type: message/delivery-status\n\n" +
      status + QByteArray(peer::kMaxReportBytes, '\n') + "--b--\n";
  // The Failed and Failures checks show that what lies before the limit is still read.
  const DeliveryReport r = ReadDeliveryReport(mail);
  EXPECT_TRUE(r.Failed);
  // Exactly the cap: the first kMaxReportFailures recipients are kept and the rest dropped.
  EXPECT_EQ(int(r.Failures.size()), peer::kMaxReportFailures);
  EXPECT_LE(r.Reason.size(), peer::kMaxReasonChars);
  EXPECT_FALSE(r.Reason.contains(QChar(0x1b)));
  EXPECT_FALSE(r.Reason.contains(QChar(0x01)));
}

// LooksLikeDeliveryReport takes the sender, then the subject. A mailer-daemon or postmaster sender
// is enough whatever the subject, even an empty one, and so is a subject such as "Undeliverable"
// or "Delivery Status Notification". A sender that merely begins with "mailer-daemon" does not
// count.
TEST(DeliveryReport, HeadersThatAreWorthReading) {
  EXPECT_TRUE(peer::LooksLikeDeliveryReport("MAILER-DAEMON@mail.example.test", "anything"));
  EXPECT_TRUE(peer::LooksLikeDeliveryReport("postmaster@example.org", ""));
  EXPECT_TRUE(peer::LooksLikeDeliveryReport("someone@example.org", "Undeliverable: $_1_x"));
  EXPECT_TRUE(peer::LooksLikeDeliveryReport("x@example.org", "Delivery Status Notification (Failure)"));
  EXPECT_FALSE(peer::LooksLikeDeliveryReport("bob@example.org", "Holiday pictures"));
  EXPECT_FALSE(peer::LooksLikeDeliveryReport("mailer-daemon-fan@example.org", "Holiday pictures"));
}

// Encoded words are decoded in both B and Q form, whatever the case of the charset name, and the
// space between two adjacent encoded words is dropped while plain text around them is kept.
TEST(DeliveryReport, EncodedWordsOfAQuotedSubject) {
  EXPECT_EQ(peer::DecodeHeaderWords("=?utf-8?B?JF8xMjNf?= =?UTF-8?Q?abc=C3=A9?= tail"),
            QString::fromUtf8("$_123_abcé tail"));
  // An encoded word that never closes is left exactly as it came, rather than being cut or
  // dropped.
  EXPECT_EQ(peer::DecodeHeaderWords("plain =?broken"), "plain =?broken");
  // An unknown charset still has its Q form decoded, with the underscore read as a space.
  EXPECT_EQ(peer::DecodeHeaderWords("=?x-unknown?Q?a_b?="), "a b");
}
