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

}  // namespace
