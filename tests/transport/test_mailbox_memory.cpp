// The memory file's text: what is written reads back the same, also with
// texts that need escapes; the same memory in another JSON layout (members
// in another order, white space, escapes of its own) reads the same; a
// damaged text or one of another version is refused.
#include <gtest/gtest.h>

#include <QJsonDocument>

#include "transport/MailboxMemory.h"

namespace {

using mail::Remembered;

// One mailbox memory covering the edges: the largest 32-bit next UID, subjects with quotes,
// backslashes, control characters and a character beyond the Basic Multilingual Plane, and an
// empty subject with an empty sender. UIDs run from 100 to 104; mails 101 and 103 are marked
// deleted, and they are also the taken ones.
Remembered Sample() {
  Remembered r;
  r.UidNext = 4294967295u;
  const QStringList subjects = {QStringLiteral("?_list"),
                                QStringLiteral("$_20261210090000000_\"quoted\" \\ back\\slash"),
                                QStringLiteral("!_line\nbreak\ttab\x01\x1f end"),
                                QStringLiteral("?_Grüße 東京 \U0001F600"),
                                QString()};
  for (int i = 0; i < subjects.size(); ++i) {
    const QString uid = QString::number(100 + i);
    MailHeaders h;
    h.Subject = subjects[i];
    h.FromAddr = subjects[i].isEmpty() ? QString() : QStringLiteral("bob+%1@example.test").arg(i);
    h.Size = i == 0 ? -1 : 1000 + i;  // -1: not known
    h.Deleted = i % 2;
    r.Headers[uid] = h;
    r.Order << uid;
  }
  r.Taken = {QStringLiteral("101"), QStringLiteral("103")};
  return r;
}

// Headers are compared by size first and then by looking up each of a's UIDs in b, so an extra
// mail or a missing one fails.
void ExpectSame(const Remembered& a, const Remembered& b) {
  EXPECT_EQ(a.UidNext, b.UidNext);
  EXPECT_EQ(a.Order, b.Order);
  EXPECT_EQ(a.Taken, b.Taken);
  ASSERT_EQ(a.Headers.size(), b.Headers.size());
  for (const auto& [uid, h] : a.Headers) {
    SCOPED_TRACE(uid.toStdString());
    ASSERT_TRUE(b.Headers.count(uid));
    const MailHeaders& g = b.Headers.at(uid);
    EXPECT_EQ(g.Subject, h.Subject);
    EXPECT_EQ(g.FromAddr, h.FromAddr);
    EXPECT_EQ(g.Size, h.Size);
    EXPECT_EQ(g.Deleted, h.Deleted);
  }
}

TEST(MailboxMemory, WrittenTextReadsBackAlsoInAnotherLayout) {
  const Remembered sample = Sample();
  Remembered empty;
  // One sample under a key that itself needs escapes, plus an empty memory, so the written text
  // includes both quoted keys and a mailbox with no mails.
  const QByteArray text = mail::MemoryFileText({{QStringLiteral("imap4|key \"1\""), &sample}, {QStringLiteral("pop3|2"), &empty}});

  // The same memory laid out as a JSON writer does: members sorted, indented,
  // non-ASCII escaped by hand.
  QByteArray other = QJsonDocument::fromJson(text).toJson(QJsonDocument::Indented);
  // An empty result would mean the written text did not parse as JSON.
  ASSERT_FALSE(other.isEmpty());
  other.replace("\xC3\xBC", "\\u00fc").replace("\xF0\x9F\x98\x80", "\\ud83d\\ude00");

  for (const QByteArray& bytes : {text, other}) {
    std::map<QString, Remembered> read;
    ASSERT_TRUE(mail::ReadMemoryFile(bytes, read)) << bytes.constData();
    ASSERT_EQ(read.size(), 2u);
    ExpectSame(sample, read[QStringLiteral("imap4|key \"1\"")]);
    ExpectSame(empty, read[QStringLiteral("pop3|2")]);
  }
}

// Numbers beyond their fields and texts the writer leaves out read as not
// known or left out: what is read is written and read back the same.
TEST(MailboxMemory, OutOfRangeNumbersReadAsNotKnownAndSurviveAWrite) {
  const Remembered sample = Sample();
  const QByteArray text = mail::MemoryFileText({{QStringLiteral("k"), &sample}});
  // Each case edits the written text in one place and checks how the reader takes it. Sizes above
  // the signed 64-bit range read as -1, while the largest signed 64-bit value is kept. A next UID
  // past 32 bits reads as 0. A subject turned into an ordinary mail's subject reads as empty, and
  // its sender does too.
  const struct {
    const char* Name;
    QByteArray From, To;
    qint64 Size;          // of mail 101
    quint32 UidNext;
    QString Subject;      // of mail 101
  } cases[] = {
      {"size beyond 2^63", ",1001,", ",9999999999999999999,", -1, 4294967295u, sample.Headers.at("101").Subject},
      {"size beyond 2^64", ",1001,", ",99999999999999999999999,", -1, 4294967295u, sample.Headers.at("101").Subject},
      {"largest size", ",1001,", ",9223372036854775807,", 9223372036854775807, 4294967295u, sample.Headers.at("101").Subject},
      {"next UID beyond 2^32", "\"uidNext\":4294967295", "\"uidNext\":4294967296", 1001, 0, sample.Headers.at("101").Subject},
      {"an ordinary mail's subject", "\"$_20261210090000000_", "\"Re: $_20261210090000000_", 1001, 4294967295u, QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QByteArray bytes = text;
    // The pattern must be present, so that a change in the writer's layout fails here instead of
    // leaving the sample unchanged.
    ASSERT_TRUE(bytes.contains(c.From));
    bytes.replace(c.From, c.To);
    std::map<QString, Remembered> read;
    ASSERT_TRUE(mail::ReadMemoryFile(bytes, read));
    const Remembered& r = read[QStringLiteral("k")];
    EXPECT_EQ(r.Headers.at("101").Size, c.Size);
    EXPECT_EQ(r.UidNext, c.UidNext);
    EXPECT_EQ(r.Headers.at("101").Subject, c.Subject);
    if (c.Subject.isEmpty()) {
      EXPECT_EQ(r.Headers.at("101").FromAddr, QString());
    }
    // Whatever was read, written again, reads back the same, so the reader never keeps a value the
    // writer cannot store.
    std::map<QString, Remembered> again;
    ASSERT_TRUE(mail::ReadMemoryFile(mail::MemoryFileText({{QStringLiteral("k"), &r}}), again));
    ExpectSame(r, again[QStringLiteral("k")]);
  }
}

TEST(MailboxMemory, DamagedTextIsRefused) {
  const Remembered sample = Sample();
  const QByteArray text = mail::MemoryFileText({{QStringLiteral("k"), &sample}});
  // Each damaged variant comes from one replacement in a valid text, so that one fault alone is
  // what gets it refused.
  QByteArray wrongVersion = text;
  wrongVersion.replace("\"version\":1", "\"version\":2");
  QByteArray unknownUid = text;
  unknownUid.replace("\"order\":[\"100\"", "\"order\":[\"999\"");
  QByteArray shortEntry = text;
  // Drops one field from mail 101's entry.
  shortEntry.replace(",1001,3]", ",1001]");
  const struct {
    const char* Name;
    QByteArray Bytes;
  } cases[] = {
      {"empty", ""},
      {"half", text.left(text.size() / 2)},
      {"trailing bytes", text + "x"},
      {"other version", wrongVersion},
      {"order names a mail it does not keep", unknownUid},
      {"entry with three fields", shortEntry},
      {"not an object", "[1,2,3]"},
      {"unterminated string", "{\"version\":1,\"mailboxes\":{\"k"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::map<QString, Remembered> read;
    EXPECT_FALSE(mail::ReadMemoryFile(c.Bytes, read));
  }
}

}  // namespace
