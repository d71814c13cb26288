// Delivery reports: the mails a mail server sends back when it could not
// deliver a mail (a "bounce"). Reads the standard form (multipart/report with
// a message/delivery-status part and the returned message or its headers)
// and the common older form, a text that names the failed addresses with the
// server's reason and quotes the returned mail's headers. Only text is read:
// the mail's first kMaxBytes and kMaxLines, at most kMaxParts MIME parts
// nested at most kMaxDepth deep; anything else is left out, never an error.
#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace peer {

struct DeliveryReport {
  // A recipient whose delivery failed for good, and the server's reason.
  struct Failure {
    QString Address;  // as the report names it, without "rfc822;" and angle brackets
    QString Reason;   // the Diagnostic-Code text (its type left out), else the text's reason line; may be empty
    QString Status;   // the status code of a standard report ("5.1.2"); empty otherwise
  };

  // Whether the mail reports a delivery that failed for good. A report of a
  // delay, a delivery or a relay (Action other than failed) is no failure.
  bool Failed = false;
  // Whether it is a standard report (multipart/report with delivery status).
  bool Standard = false;
  // The failed recipients the report names (none for an older form that
  // names no address it could read).
  std::vector<Failure> Failures;
  // The reason of the first failure, or the older form's reason line.
  QString Reason;
  // What the report tells of the returned mail, from its quoted headers.
  QString OriginalSubject;    // with encoded words decoded
  QString OriginalMessageId;  // with its angle brackets

  // The reason given for address (compared without case), else Reason; the
  // status code when neither says more. Empty when address failed not.
  QString ReasonFor(const QString& address) const;
  bool NamesFailure(const QString& address) const;
};

// Limits of ReadDeliveryReport.
inline constexpr qsizetype kMaxReportBytes = 256 * 1024;
inline constexpr int kMaxReportLines = 20000;
inline constexpr int kMaxReportParts = 32;
inline constexpr int kMaxReportDepth = 4;
inline constexpr int kMaxReportFailures = 100;
inline constexpr qsizetype kMaxReasonChars = 500;

// Takes a raw mail (headers and body) apart as a delivery report. A mail
// that is none gives Failed false and nothing else.
DeliveryReport ReadDeliveryReport(const QByteArray& mail);

// Whether a mail's sender and subject look like those of a delivery report,
// so that reading the whole mail may be worth it.
bool LooksLikeDeliveryReport(const QString& fromAddress, const QString& subject);

// Decodes the encoded words (RFC 2047, B and Q) of a header value.
QString DecodeHeaderWords(const QByteArray& value);

}  // namespace peer
