// The mailbox memory: what earlier passes read of each mailbox, and the
// text of the memory file that keeps it from one start of the program to
// the next.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "transport/MailReceiver.h"

namespace mail {

// What earlier passes read, per account and mailbox generation.
struct Remembered {
  std::map<QString, MailHeaders> Headers;  // uid -> headers
  QStringList Order;                       // the uids in mailbox order (POP3: by message number)
  quint32 UidNext = 0;                     // the next UID the server would give (IMAP4)
  std::set<QString> Taken;                 // handed over, still in the mailbox
  // Delivery reports read and left alone; kept while the program runs only
  // (the memory file keeps no sender and subject of such mails, so nothing
  // read from it looks like a report again).
  std::set<QString> Looked;
};

// A larger memory file is not read.
constexpr qint64 kMaxMemoryFile = qint64(64) << 20;

// The memory file's text for the mailboxes given (key, memory).
QByteArray MemoryFileText(const std::vector<std::pair<QString, const Remembered*>>& boxes);
// Reads a memory file's text into out; false for a damaged text or one of
// another version (out is then unspecified). A number too large for its
// field reads as not known (a size as -1, the next UID as 0); a mail that is
// no peer mail reads without subject and sender, as MemoryFileText writes
// it. What MemoryFileText writes of what was read reads back the same.
bool ReadMemoryFile(const QByteArray& bytes, std::map<QString, Remembered>& out);

}  // namespace mail
