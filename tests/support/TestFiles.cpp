/*
 * Provides whole-file helpers for tests on QFile and QDirIterator. Writes report their failures to
 * GoogleTest, while reads return empty on failure. There are also seeded pseudo-random bytes and
 * recursive listings and text searches of a folder.
 */
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <random>

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  const bool ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
  if (!ok) ADD_FAILURE() << "cannot write " << path.toStdString() << ": " << f.errorString().toStdString();
  return ok;
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray RandomBytes(qsizetype size, quint32 seed) {
  std::mt19937 random(seed);
  QByteArray bytes(size, Qt::Uninitialized);
  // A fixed-seed mt19937 gives the same sequence on every platform, so equal seeds give equal
  // bytes. Only the low byte of each 32-bit draw is kept.
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

QStringList EntriesUnder(const QString& folder) {
  QStringList entries;
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) entries << QDir(folder).relativeFilePath(it.next());
  entries.sort();
  return entries;
}

QStringList FilesHolding(const QString& folder, const QStringList& texts) {
  QStringList found;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile f(it.next());
    if (!f.open(QIODevice::ReadOnly)) continue;
    const QByteArray content = f.readAll();
    for (const QString& t : texts)
      if (!t.isEmpty() && content.contains(t.toUtf8())) {
        found << it.filePath();
        break;
      }
  }
  return found;
}
