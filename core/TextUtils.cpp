/*
 * Text helpers with no state: trimming by code point, splitting at a tab, cleaning text for a log
 * line, and turning byte counts into size texts. SizeText and SizeOfTotalText share UnitOf and
 * Figure, so a part and its total get the same unit and rounding, and ListedSizeKB reads back what
 * FormatSizeKB writes.
 */
#include "core/TextUtils.h"

#include <QCoreApplication>
#include <QLocale>
#include <algorithm>
#include <array>
#include <cmath>

QString TrimText(const QString& text) {
  // Only code points 32 and below count as blank; other Unicode spaces such as U+00A0 are kept.
  const auto blank = [](QChar c) { return c.unicode() <= 32; };
  qsizetype begin = 0, end = text.size();
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

// Example: "a\tb\tc" leaves line as "a" and sets second to "b\tc".
void SplitAtTab(QString& line, QString& second) {
  const int at = line.indexOf('\t');
  if (at < 0) {
    second = line;
    line.clear();
  } else {
    second = line.mid(at + 1);
    line.truncate(at);
  }
}

QString FormatSizeKB(qint64 bytes) {
  // Integer division truncates, so 1023 bytes give 0KB; negative input also gives 0.
  const qint64 kb = std::max<qint64>(0, bytes / 1024);
  QLocale locale = QLocale::system();
  locale.setNumberOptions(QLocale::DefaultNumberOptions);  // group thousands
  return locale.toString(kb) + QStringLiteral("KB");
}

namespace {
const std::array<const char*, 4> kUnits{"KB", "MB", "GB", "TB"};

QLocale PersonsLocale() {
  QLocale locale;
  locale.setNumberOptions(QLocale::DefaultNumberOptions);  // group thousands
  return locale;
}

// The unit of a size of at least 1 KB (0: KB), the one that keeps its
// rounded figure below 1024.
int UnitOf(qint64 bytes) {
  int unit = 0;
  double value = double(bytes) / 1024;
  // Rounds before comparing so a figure never shows as 1024: 1048064 bytes is 1023.5 KB, which
  // rounds to 1024, so it moves on to 0.9995 MB, shown as "1.0 MB". The loop stops at TB.
  while (unit + 1 < int(kUnits.size()) && std::round(value) >= 1024) {
    value /= 1024;
    ++unit;
  }
  return unit;
}

// value in the unit: one decimal below 10, else a whole number.
QString Figure(const QLocale& locale, double value) {
  // Tests the figure rounded to tenths, so 9.96 counts as 10.0 and prints "10" rather than "10.0";
  // zero prints "0".
  if (value > 0 && std::round(value * 10) < 100) return locale.toString(value, 'f', 1);
  return locale.toString(qint64(std::llround(value)));
}

QString BytesText(const QLocale& locale, qint64 bytes) {
  return bytes == 1 ? QCoreApplication::translate("Sizes", "%1 byte").arg(locale.toString(bytes))
                    : QCoreApplication::translate("Sizes", "%1 bytes").arg(locale.toString(bytes));
}
}  // namespace

QString SizeText(qint64 bytes) {
  const QLocale locale = PersonsLocale();
  bytes = std::max<qint64>(0, bytes);
  if (bytes < 1024) return BytesText(locale, bytes);
  const int unit = UnitOf(bytes);
  return Figure(locale, double(bytes) / std::pow(1024.0, unit + 1)) + u' ' + QLatin1String(kUnits[unit]);
}

QString SizeOfTotalText(qint64 part, qint64 total) {
  const QLocale locale = PersonsLocale();
  part = std::max<qint64>(0, part);
  total = std::max<qint64>(0, total);
  // Below 1 KB the part is the plain byte count and only the total carries the word.
  if (total < 1024) return QCoreApplication::translate("Sizes", "%1 of %2").arg(locale.toString(part), BytesText(locale, total));
  const int unit = UnitOf(total);
  const double scale = std::pow(1024.0, unit + 1);
  return QCoreApplication::translate("Sizes", "%1 of %2").arg(Figure(locale, double(part) / scale),
                                                              Figure(locale, double(total) / scale) + u' ' +
                                                                  QLatin1String(kUnits[unit]));
}

qint64 ListedSizeKB(const QString& listed) {
  const QString text = TrimText(listed);
  if (!text.endsWith(QLatin1String("KB"))) return -1;
  qint64 kb = 0;
  int digits = 0;
  // Example: "1,024KB" reads the digits 1024 with the comma between them; "KB" alone or a leading
  // separator gives -1.
  for (const QChar c : QStringView(text).chopped(2)) {
    if (const int digit = c.digitValue(); digit >= 0) {
      if (++digits > 15) return -1;  // no size of a file
      kb = kb * 10 + digit;
    } else if (digits == 0 || !(c.isPunct() || c.isSpace())) {
      return -1;  // only separators between the digits
    }
  }
  return digits > 0 ? kb : -1;
}

QString ListedSizeText(const QString& listed) {
  const qint64 kb = ListedSizeKB(listed);
  if (kb < 0) return listed;
  // A listed 0KB means under one kilobyte, so it is not shown as 0 bytes.
  return kb == 0 ? QCoreApplication::translate("Sizes", "under 1 KB") : SizeText(kb * 1024);
}

QString LogLineText(const QString& text) {
  QString line = text.left(200);
  for (QChar& c : line)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QLatin1Char('?');
  return line;
}
