// Included into every test: lets GoogleTest print Qt texts and mail codes in its messages.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <ostream>

inline std::ostream& operator<<(std::ostream& os, const QString& s) { return os << '"' << s.toStdString() << '"'; }
inline std::ostream& operator<<(std::ostream& os, const QByteArray& b) { return os << '"' << b.toStdString() << '"'; }
inline std::ostream& operator<<(std::ostream& os, const QStringList& l) {
  os << '{';
  for (const QString& s : l) os << s << ", ";
  return os << '}';
}
inline void PrintTo(const QString& s, std::ostream* os) { *os << s; }
inline void PrintTo(const QByteArray& b, std::ostream* os) { *os << b; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << l; }

// The mail sessions' result codes (MailCode of transport/MailResult.h, found
// where a test uses them) print as their numbers, as logs show them.
template <class Code>
  requires requires(Code code) { MailCodeNumber(code); }
void PrintTo(const Code& code, std::ostream* os) {
  *os << "MailCode " << MailCodeNumber(code);
}
