// The mail codes: the numbers that logs, kestroctl and the online failure
// show stay as they are, every code has a text of its own, none is one that a
// requester counts as sent, and each failure becomes the kind of fault that
// decides what a caller does (an exit code, the window's message).
#include <gtest/gtest.h>

#include <QSet>

#include "transport/MailResult.h"

namespace {

TEST(MailCodes, KeepTheirNumbersAndTextsAndBecomeTheirKindOfFault) {
  const struct {
    MailCode Code;
    int Number;
    FailureKind Kind;
  } cases[] = {
      {MailCode::Ok, 0, FailureKind::Internal},
      {MailCode::ConnectFailed, 101, FailureKind::ConnectionLost},
      {MailCode::TlsHandshake, 102, FailureKind::Certificate},
      {MailCode::Certificate, 103, FailureKind::Certificate},
      {MailCode::AuthFailed, 104, FailureKind::Authentication},
      {MailCode::MailboxNotFound, 105, FailureKind::Internal},
      {MailCode::TimedOut, 106, FailureKind::TimedOut},
      {MailCode::MessageRefused, 107, FailureKind::Internal},
      {MailCode::Protocol, 108, FailureKind::Internal},
      {MailCode::BadAddress, 109, FailureKind::BadInput},
      {MailCode::NotConnected, 110, FailureKind::Internal},
      {MailCode::NoSuchMessage, 111, FailureKind::Internal},
      {MailCode::FileError, 112, FailureKind::Internal},
      {MailCode::Cancelled, 113, FailureKind::Internal},
      {MailCode::Internal, 114, FailureKind::Internal},
      {MailCode::ConnectionLost, 115, FailureKind::ConnectionLost},
      {MailCode::DiskFull, 116, FailureKind::DiskFull},
      {MailCode::OverLimits, 117, FailureKind::BadInput},
      {MailCode::NoStartTls, 118, FailureKind::Certificate},
      {MailCode::PlainRefused, 119, FailureKind::Certificate},
      {MailCode::TooLarge, 120, FailureKind::Internal},
      {MailCode::InjectedBeforeTls, 121, FailureKind::Certificate},
      {MailCode::UnknownHost, 122, FailureKind::UnknownServer},
  };
  QSet<QString> texts;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Number);
    EXPECT_EQ(MailCodeNumber(c.Code), c.Number);
    const QString text = MailResultText(c.Code);
    EXPECT_FALSE(text.startsWith("Unknown")) << text;
    EXPECT_FALSE(texts.contains(text)) << text;
    texts.insert(text);
    // A requester counts 6, 16 and 27 as sent: no failure may use them.
    EXPECT_TRUE(c.Number != 6 && c.Number != 16 && c.Number != 27);
    EXPECT_EQ(FailureKindOf(c.Code), c.Kind);
    const Fault fault = MailFault(c.Code);
    EXPECT_EQ(fault.Kind, c.Kind);
    EXPECT_EQ(fault.Text, text);
  }
  // A text of the caller's own goes with the code's kind.
  const Fault told = MailFault(MailCode::AuthFailed, "The server said: no.");
  EXPECT_EQ(told.Kind, FailureKind::Authentication);
  EXPECT_EQ(told.Text, "The server said: no.");
  // A number no failure of the mail layer uses still gets a text, with the number.
  EXPECT_EQ(MailResultText(MailCode(27)), "Unknown mail error 27.");
  EXPECT_EQ(FailureKindOf(MailCode(27)), FailureKind::Internal);
}

// The headline says what happened to which server, account or address; the
// code and the server's words go under it; only failures of the account
// settings send the person to them.
MailFailure Failed(MailCode code, const QString& server, const QString& account = {}, const QString& recipient = {},
                   const QString& reply = {}) {
  return {code, server, account, recipient, reply, {}};
}

TEST(MailCodes, FailuresAreToldInPlainWordsAndBlameTheRightThing) {
  const QString server = "smtp.example.test";
  const struct {
    MailFailure Failure;
    QString Headline;
    bool AccountAtFault;
  } cases[] = {
      {Failed(MailCode::ConnectFailed, server),
       "The mail server smtp.example.test cannot be reached. Check your connection, or try again later.", false},
      {Failed(MailCode::TimedOut, server),
       "The mail server smtp.example.test cannot be reached. Check your connection, or try again later.", false},
      {Failed(MailCode::UnknownHost, "smtp.exmaple.test"),
       "The mail server smtp.exmaple.test does not exist: no computer of that name is known. "
       "Check the server name in the account settings.",
       true},
      // The server's words follow the account, without POP3's marker and the closing full stop.
      {Failed(MailCode::AuthFailed, "pop.example.test", "you@example.test", "", "-ERR [AUTH] Authentication failed."),
       "The server pop.example.test refused the login for you@example.test: [AUTH] Authentication failed. "
       "Check your password.",
       true},
      {Failed(MailCode::Certificate, server),
       "The mail server smtp.example.test showed a certificate that is not trusted or not issued for that name. "
       "Check the server name in the account settings.",
       true},
      // A refused recipient: an unknown address, or a refusal of another kind.
      {Failed(MailCode::MessageRefused, server, "", "bob@exmaple.test",
              "550 5.1.1 <bob@exmaple.test>: Recipient address rejected: User unknown"),
       "The address bob@exmaple.test does not exist (the server said: 550 5.1.1 <bob@exmaple.test>: Recipient "
       "address rejected: User unknown).",
       false},
      {Failed(MailCode::MessageRefused, server, "", "bob@elsewhere.test",
              "554 5.7.1 <bob@elsewhere.test>: Relay access denied"),
       "The mail server smtp.example.test refused mail to bob@elsewhere.test (the server said: 554 5.7.1 "
       "<bob@elsewhere.test>: Relay access denied).",
       false},
      {Failed(MailCode::MessageRefused, server), "The mail server smtp.example.test refused the mail.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(MailCodeNumber(c.Failure.Code));
    EXPECT_EQ(MailFailureHeadline(c.Failure), c.Headline);
    EXPECT_EQ(AccountAtFault(FailureKindOf(c.Failure.Code)), c.AccountAtFault);
    const QStringList details = MailFailureDetails(c.Failure);
    ASSERT_FALSE(details.isEmpty());
    EXPECT_TRUE(details[0].startsWith(QStringLiteral("Error code: %1 (").arg(MailCodeNumber(c.Failure.Code))))
        << details[0].toStdString();
    if (!c.Failure.ServerReply.isEmpty()) {
      EXPECT_EQ(details.value(1), "The server said: " + c.Failure.ServerReply);
    }
  }
}

}  // namespace
