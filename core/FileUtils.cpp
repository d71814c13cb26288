/*
 * Works on disk paths through QDir and QFileInfo for listings and sizes, and through
 * std::filesystem for deleting and comparing paths.
 */
#include "core/FileUtils.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QFileInfo>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Goes through UTF-16 so that names outside ASCII keep their characters in the std::filesystem
// path.
fs::path ToPath(const QString& text) { return fs::path(text.toStdU16String()); }

// The entries of a folder that take part in listings and sizes: everything but "." and "..".
QFileInfoList Entries(const QString& folder, bool* ok) {
  // A missing or unreadable folder sets ok to false and gives an empty list; FolderSize ignores
  // ok, so such a folder totals 0.
  QDir dir(folder);
  *ok = dir.exists() && dir.isReadable();
  if (!*ok) return {};
  return dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
}

}  // namespace

bool DeletePath(const QString& path) {
  if (path.isEmpty()) return false;
  std::error_code error;
  // remove_all sets no error for a path that does not exist, so nothing there still returns true.
  fs::remove_all(ToPath(path), error);
  return !error;
}

qint64 FolderSize(const QString& folder) {
  bool ok = false;
  qint64 total = 0;
  for (const QFileInfo& info : Entries(folder, &ok))
    if (!info.isSymLink() || info.exists()) total += info.isDir() ? 0 : info.size();
  return total;
}

bool ListFolder(const QString& folder, QStringList& list) {
  list.clear();
  bool ok = false;
  for (const QFileInfo& info : Entries(folder, &ok)) list.append(folder + '/' + info.fileName());
  return ok;
}

bool PathInside(const QString& path, const QString& folder) {
  std::error_code error;
  const fs::path base = fs::weakly_canonical(ToPath(folder), error);
  if (error || base.empty()) return false;
  const fs::path real = fs::weakly_canonical(ToPath(path), error);
  if (error) return false;
  auto b = base.begin(), r = real.begin();
  // Compares whole components, so "/a/bc" is not inside "/a/b" although its text begins with it.
  for (; b != base.end(); ++b, ++r) {
    if (b->empty() && std::next(b) == base.end()) break;  // a trailing separator
    if (r == real.end() || *b != *r) return false;
  }
  return true;
}

std::optional<QStringList> LogLinesAfterHeading(const QString& path, qint64 maxBytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // For a file longer than maxBytes, jumps to its last maxBytes; the readLine below then drops the
  // line cut there instead of the heading.
  if (file.size() > maxBytes) file.seek(file.size() - maxBytes);
  file.readLine(maxBytes);  // the heading, or the line cut by the seek
  static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n"));
  return QString::fromUtf8(file.read(maxBytes)).split(lineEnd);
}
