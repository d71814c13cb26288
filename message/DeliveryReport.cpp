#include "message/DeliveryReport.h"

#include <QList>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <map>

namespace peer {

namespace {

using Lines = QList<QByteArray>;

// A header field: its name in lower case and its value, unfolded.
struct Field {
  QByteArray Name;
  QByteArray Value;
};
using Fields = std::vector<Field>;

// A MIME entity as lines: its header fields and its body's lines.
struct Entity {
  Fields Header;
  Lines Body;
};

// What a walk over the parts found.
struct Found {
  QByteArray Status;  // the first message/delivery-status part, decoded
  Fields Returned;    // the header of the returned mail (or its headers part)
  bool HasReturned = false;
  QByteArray Text;  // the first text/plain part, decoded
  bool HasText = false;
  int Parts = 0;
};

// The lines of text, at most kMaxReportLines, without their line ends.
Lines SplitLines(const QByteArray& text) {
  Lines lines;
  qsizetype from = 0;
  while (from <= text.size() && lines.size() < kMaxReportLines) {
    qsizetype end = text.indexOf('\n', from);
    if (end < 0) end = text.size();
    QByteArray line = text.mid(from, end - from);
    if (line.endsWith('\r')) line.chop(1);
    lines.append(line);
    from = end + 1;
  }
  return lines;
}

bool Blank(const QByteArray& line) { return line.trimmed().isEmpty(); }

// Header fields from lines[from] up to the first empty line (whose index is
// returned in end). A line that is no field and no continuation ends the
// header as well.
Fields ReadFields(const Lines& lines, qsizetype from, qsizetype* end = nullptr) {
  Fields fields;
  qsizetype i = from;
  for (; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    if (line.isEmpty()) break;
    if (line[0] == ' ' || line[0] == '\t') {
      if (!fields.empty()) fields.back().Value += ' ' + line.trimmed();
      continue;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || line.left(colon).contains(' ')) break;
    fields.push_back({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
  }
  if (end) *end = i;
  return fields;
}

QByteArray FieldValue(const Fields& fields, const char* name) {
  for (const Field& f : fields)
    if (f.Name == name) return f.Value;
  return {};
}

Entity ReadEntity(const Lines& lines) {
  Entity e;
  qsizetype end = 0;
  e.Header = ReadFields(lines, 0, &end);
  // The blank line between header and body is not part of the body.
  if (end < lines.size() && lines[end].isEmpty()) ++end;
  e.Body = lines.mid(end);
  return e;
}

// "type/subtype" of a Content-Type value, lower-case.
QByteArray MediaType(const QByteArray& value) {
  const qsizetype semicolon = value.indexOf(';');
  return (semicolon < 0 ? value : value.left(semicolon)).trimmed().toLower();
}

// A parameter of a Content-Type value (name in lower case), unquoted.
QByteArray Param(const QByteArray& value, const QByteArray& name) {
  const QList<QByteArray> parts = value.split(';');
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QByteArray part = parts[i].trimmed();
    const qsizetype eq = part.indexOf('=');
    if (eq <= 0 || part.left(eq).trimmed().toLower() != name) continue;
    QByteArray v = part.mid(eq + 1).trimmed();
    if (v.startsWith('"')) {
      v = v.mid(1);
      const qsizetype close = v.indexOf('"');
      if (close >= 0) v.truncate(close);
    }
    return v;
  }
  return {};
}

QByteArray DecodeQuotedPrintable(const Lines& lines) {
  QByteArray out;
  for (const QByteArray& raw : lines) {
    QByteArray line = raw;
    while (line.endsWith(' ') || line.endsWith('\t')) line.chop(1);
    bool soft = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
      if (line[i] != '=') {
        out += line[i];
        continue;
      }
      if (i + 1 == line.size()) {
        soft = true;
        break;
      }
      bool ok = false;
      const int byte = line.mid(i + 1, 2).toInt(&ok, 16);
      if (ok && i + 2 < line.size()) {
        out += char(byte);
        i += 2;
      } else {
        out += '=';
      }
    }
    if (!soft) out += '\n';
  }
  return out;
}

// The body of e as text, its transfer encoding undone.
QByteArray DecodedBody(const Entity& e) {
  const QByteArray encoding = FieldValue(e.Header, "content-transfer-encoding").trimmed().toLower();
  if (encoding == "base64") return QByteArray::fromBase64(e.Body.join(QByteArray()));
  if (encoding == "quoted-printable") return DecodeQuotedPrintable(e.Body);
  return e.Body.join('\n');
}

// The parts of a multipart body with this boundary, as lines each.
std::vector<Lines> SplitParts(const Lines& body, const QByteArray& boundary, int room) {
  std::vector<Lines> parts;
  const QByteArray delimiter = "--" + boundary;
  bool inside = false;
  for (const QByteArray& line : body) {
    if (line.startsWith(delimiter)) {
      const QByteArray rest = line.mid(delimiter.size()).trimmed();
      if (rest == "--") break;
      if (rest.isEmpty()) {
        if (int(parts.size()) >= room) break;
        parts.emplace_back();
        inside = true;
        continue;
      }
    }
    if (inside) parts.back().append(line);
  }
  return parts;
}

void Walk(const Entity& e, int depth, Found& found) {
  if (++found.Parts > kMaxReportParts) return;
  const QByteArray contentType = FieldValue(e.Header, "content-type");
  const QByteArray type = contentType.isEmpty() ? QByteArray("text/plain") : MediaType(contentType);
  if (type.startsWith("multipart/")) {
    const QByteArray boundary = Param(contentType, "boundary");
    if (boundary.isEmpty() || depth >= kMaxReportDepth) return;
    for (const Lines& part : SplitParts(e.Body, boundary, kMaxReportParts - found.Parts))
      Walk(ReadEntity(part), depth + 1, found);
    return;
  }
  if (type == "message/delivery-status" || type == "message/global-delivery-status") {
    if (found.Status.isEmpty()) found.Status = DecodedBody(e);
  } else if (type == "message/rfc822" || type == "message/global" || type == "text/rfc822-headers" ||
             type == "message/global-headers") {
    if (!found.HasReturned) {
      found.Returned = ReadFields(SplitLines(DecodedBody(e)), 0);
      found.HasReturned = true;
    }
  } else if (type == "text/plain" && !found.HasText) {
    const QByteArray disposition = MediaType(FieldValue(e.Header, "content-disposition"));
    if (disposition != "attachment") {
      found.Text = DecodedBody(e);
      found.HasText = true;
    }
  }
}

// Text shown to the user: on one line, without control characters, bounded.
QString CleanText(const QString& text) {
  QString out = text.simplified();
  out.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
  if (out.size() > kMaxReasonChars) out = out.left(kMaxReasonChars - 3) + QStringLiteral("...");
  return out;
}

// An address as a report names it: "rfc822; <bob@example.com>" gives bob@example.com.
QString ReportedAddress(const QByteArray& value) {
  QByteArray v = value;
  if (const qsizetype semicolon = v.indexOf(';'); semicolon >= 0) v = v.mid(semicolon + 1);
  v = v.trimmed();
  if (v.startsWith('<') && v.endsWith('>')) v = v.mid(1, v.size() - 2).trimmed();
  return CleanText(QString::fromUtf8(v));
}

// Whether text is one mail address alone (the older reports' address lines).
bool LooksLikeAddress(const QByteArray& text) {
  const qsizetype at = text.indexOf('@');
  if (at <= 0 || at == text.size() - 1 || text.size() > 254 || text.indexOf('@', at + 1) >= 0) return false;
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return c == ' ' || c == '\t' || c == '<' || c == '>' || c == ',' || c == '"'; });
}

// The message/delivery-status text: its per-recipient groups.
void ReadStatus(const QByteArray& status, DeliveryReport& report) {
  const Lines lines = SplitLines(status);
  qsizetype i = 0;
  while (i < lines.size()) {
    while (i < lines.size() && Blank(lines[i])) ++i;
    if (i >= lines.size()) break;
    qsizetype end = i;
    // A group is read as fields up to its blank line; a line that is no field
    // is skipped on its own.
    const Fields group = ReadFields(lines, i, &end);
    i = std::max(end, i + 1);
    const QByteArray action = FieldValue(group, "action").trimmed().toLower();
    const QByteArray statusCode = FieldValue(group, "status").trimmed();
    QByteArray recipient = FieldValue(group, "final-recipient");
    if (recipient.isEmpty()) recipient = FieldValue(group, "original-recipient");
    if (recipient.isEmpty() && action.isEmpty()) continue;  // the per-message fields
    const bool failed = action.startsWith("failed") || (action.isEmpty() && statusCode.startsWith('5'));
    if (!failed || int(report.Failures.size()) >= kMaxReportFailures) continue;
    QByteArray diagnostic = FieldValue(group, "diagnostic-code");
    if (const qsizetype semicolon = diagnostic.indexOf(';'); semicolon >= 0) diagnostic = diagnostic.mid(semicolon + 1);
    report.Failures.push_back({ReportedAddress(recipient), CleanText(QString::fromUtf8(diagnostic)),
                               CleanText(QString::fromLatin1(statusCode.left(32)))});
  }
  report.Failed = !report.Failures.empty();
}

// Lines that begin the copy of the returned mail in an older report's text.
bool StartsCopy(const QByteArray& line) {
  const QByteArray lower = line.trimmed().toLower();
  return (lower.startsWith("---") && (lower.contains("copy of the message") || lower.contains("original message"))) ||
         lower.startsWith("original message follows") || lower.startsWith("return-path:") ||
         lower.startsWith("received:");
}

// The failed addresses of a report's text, each with the lines that follow
// it up to a blank line as its reason: "<bob@example.com>: reason" (one
// line or more) or an address alone on an indented line, its reason on the
// lines below.
std::vector<DeliveryReport::Failure> TextFailures(const Lines& lines) {
  std::vector<DeliveryReport::Failure> failures;
  DeliveryReport::Failure* open = nullptr;
  QString reason;
  const auto close = [&] {
    if (open) open->Reason = CleanText(reason);
    open = nullptr;
    reason.clear();
  };
  for (const QByteArray& line : lines) {
    if (StartsCopy(line)) break;
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty()) {
      // qmail puts the reason on the line below "<address>:".
      if (open && !reason.isEmpty()) close();
      continue;
    }
    QByteArray address, rest;
    if (trimmed.startsWith('<')) {
      const qsizetype end = trimmed.indexOf(">:");
      if (end > 1) {
        address = trimmed.mid(1, end - 1);
        rest = trimmed.mid(end + 2).trimmed();
      }
    } else if ((line[0] == ' ' || line[0] == '\t')) {
      address = trimmed.endsWith(':') ? trimmed.chopped(1) : trimmed;
    }
    if (!address.isEmpty() && LooksLikeAddress(address)) {
      close();
      if (int(failures.size()) >= kMaxReportFailures) break;
      failures.push_back({CleanText(QString::fromUtf8(address)), QString(), QString()});
      open = &failures.back();
      reason = QString::fromUtf8(rest);
      continue;
    }
    if (open) {
      if (reason.size() > kMaxReasonChars) continue;
      if (!reason.isEmpty()) reason += u' ';
      reason += QString::fromUtf8(trimmed);
    }
  }
  close();
  return failures;
}

// The first field name: value of a quoted header in lines (at the start of
// a line, case-insensitive), with its continuation lines.
QByteArray QuotedField(const Lines& lines, const QByteArray& name) {
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    if (line.size() <= name.size() || line[name.size()] != ':' || line.left(name.size()).toLower() != name) continue;
    QByteArray value = line.mid(name.size() + 1).trimmed();
    for (qsizetype k = i + 1; k < lines.size() && !lines[k].isEmpty() && (lines[k][0] == ' ' || lines[k][0] == '\t');
         ++k)
      value += ' ' + lines[k].trimmed();
    return value;
  }
  return {};
}

bool ContainsAny(const QByteArray& text, std::initializer_list<const char*> phrases) {
  return std::any_of(phrases.begin(), phrases.end(), [&](const char* p) { return text.contains(p); });
}

// An older report's text: whether it tells of a failure for good.
bool TellsFailure(const QByteArray& text) {
  const QByteArray lower = text.toLower().simplified();
  if (ContainsAny(lower, {"has not yet been delivered", "not been delivered yet", "delivery is delayed",
                          "delivery has been delayed", "will be retried", "will keep trying", "will continue trying",
                          "still trying", "will retry", "delivery delayed"}))
    return false;
  return ContainsAny(lower, {"created automatically by mail delivery software", "could not be delivered",
                             "wasn't able to deliver", "was not able to deliver", "delivery has failed",
                             "delivery to the following recipient", "permanent error", "undeliverable",
                             "unable to deliver", "couldn't be delivered", "delivery failed"});
}

QString DecodeWord(const QByteArray& charset, char encoding, const QByteArray& text) {
  QByteArray bytes;
  if (encoding == 'b') {
    bytes = QByteArray::fromBase64(text);
  } else {
    QByteArray t = text;
    t.replace('_', ' ');
    bytes = DecodeQuotedPrintable({t});
    bytes.chop(1);  // the line end the decoder adds
  }
  QByteArray name = charset;
  if (const qsizetype star = name.indexOf('*'); star >= 0) name.truncate(star);  // RFC 2231 language
  QStringDecoder decoder(name.constData());
  if (!decoder.isValid()) return QString::fromLatin1(bytes);
  return decoder.decode(bytes);
}

}  // namespace

QString DecodeHeaderWords(const QByteArray& value) {
  QString out;
  qsizetype i = 0;
  bool lastWasEncoded = false;
  QByteArray plain;  // text between encoded words
  while (i < value.size()) {
    const qsizetype start = value.indexOf("=?", i);
    if (start < 0) break;
    const qsizetype q1 = value.indexOf('?', start + 2);
    const qsizetype q2 = q1 < 0 ? -1 : value.indexOf('?', q1 + 1);
    const qsizetype end = q2 < 0 ? -1 : value.indexOf("?=", q2 + 1);
    if (q1 < 0 || q2 != q1 + 2 || end < 0) {
      plain += value.mid(i, start + 2 - i);
      i = start + 2;
      continue;
    }
    const char encoding = char(value[q1 + 1] | 0x20);
    if (encoding != 'b' && encoding != 'q') {
      plain += value.mid(i, start + 2 - i);
      i = start + 2;
      continue;
    }
    plain += value.mid(i, start - i);
    // White space between two encoded words is no part of the text.
    if (!(lastWasEncoded && plain.trimmed().isEmpty())) out += QString::fromUtf8(plain);
    plain.clear();
    out += DecodeWord(value.mid(start + 2, q1 - start - 2), encoding, value.mid(q2 + 1, end - q2 - 1));
    lastWasEncoded = true;
    i = end + 2;
  }
  plain += value.mid(i);
  out += QString::fromUtf8(plain);
  return out;
}

QString DeliveryReport::ReasonFor(const QString& address) const {
  for (const Failure& f : Failures) {
    if (f.Address.compare(address.trimmed(), Qt::CaseInsensitive) != 0) continue;
    if (!f.Reason.isEmpty()) return f.Reason;
    if (!Reason.isEmpty()) return Reason;
    return f.Status.isEmpty() ? QString() : QStringLiteral("status %1").arg(f.Status);
  }
  return QString();
}

bool DeliveryReport::NamesFailure(const QString& address) const {
  return std::any_of(Failures.begin(), Failures.end(),
                     [&](const Failure& f) { return f.Address.compare(address.trimmed(), Qt::CaseInsensitive) == 0; });
}

DeliveryReport ReadDeliveryReport(const QByteArray& mail) {
  DeliveryReport report;
  const Entity top = ReadEntity(SplitLines(mail.left(kMaxReportBytes)));
  Found found;
  Walk(top, 0, found);
  const Lines text = SplitLines(found.Text);

  const QByteArray contentType = FieldValue(top.Header, "content-type");
  const bool standard = MediaType(contentType) == "multipart/report" && !found.Status.isEmpty();
  if (standard) {
    report.Standard = true;
    ReadStatus(found.Status, report);
    // A status without a diagnostic takes the reason the text gives for the address.
    if (report.Failed) {
      const std::vector<DeliveryReport::Failure> told = TextFailures(text);
      for (DeliveryReport::Failure& f : report.Failures) {
        if (!f.Reason.isEmpty()) continue;
        for (const DeliveryReport::Failure& t : told)
          if (t.Address.compare(f.Address, Qt::CaseInsensitive) == 0) f.Reason = t.Reason;
      }
    }
  } else if (found.HasText && TellsFailure(found.Text)) {
    report.Failed = true;
    report.Failures = TextFailures(text);
  }
  if (!report.Failed) return report;

  for (const DeliveryReport::Failure& f : report.Failures)
    if (!f.Reason.isEmpty()) {
      report.Reason = f.Reason;
      break;
    }
  if (found.HasReturned) {
    report.OriginalSubject = CleanText(DecodeHeaderWords(FieldValue(found.Returned, "subject")));
    report.OriginalMessageId = CleanText(QString::fromUtf8(FieldValue(found.Returned, "message-id")));
  }
  // An older report quotes the returned mail's header in its text.
  if (report.OriginalSubject.isEmpty())
    report.OriginalSubject = CleanText(DecodeHeaderWords(QuotedField(text, "subject")));
  if (report.OriginalMessageId.isEmpty())
    report.OriginalMessageId = CleanText(QString::fromUtf8(QuotedField(text, "message-id")));
  return report;
}

bool LooksLikeDeliveryReport(const QString& fromAddress, const QString& subject) {
  const QString local = fromAddress.section(u'@', 0, 0).trimmed().toLower();
  if (local == QLatin1String("mailer-daemon") || local == QLatin1String("postmaster") ||
      local == QLatin1String("mail-daemon") || local == QLatin1String("mailerdaemon"))
    return true;
  const QString s = subject.toLower();
  static const std::array<QLatin1String, 12> kSubjects{QLatin1String("undelivered mail"),
                                                       QLatin1String("undeliverable"),
                                                       QLatin1String("delivery status notification"),
                                                       QLatin1String("mail delivery failed"),
                                                       QLatin1String("returned mail"),
                                                       QLatin1String("delivery failure"),
                                                       QLatin1String("failure notice"),
                                                       QLatin1String("non-delivery"),
                                                       QLatin1String("could not be delivered"),
                                                       QLatin1String("delivery has failed"),
                                                       QLatin1String("mail delivery failure"),
                                                       QLatin1String("delivery notification")};
  return std::any_of(kSubjects.begin(), kSubjects.end(), [&](QLatin1String p) { return s.contains(p); });
}

}  // namespace peer
