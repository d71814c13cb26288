#include "exchange/ShareListing.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>

#include "core/FileUtils.h"
#include "core/TextUtils.h"
#include "message/PeerMessage.h"

namespace {
namespace fs = std::filesystem;

fs::path ToPath(const QString& path) { return fs::path(path.toStdU16String()); }

// A request that carries a control character (a NUL above all, where the
// system calls would stop reading the name) names nothing.
bool HasControlCharacter(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// The real path of a folder; empty when it cannot be made out.
fs::path RealFolder(const QString& folder) {
  if (folder.isEmpty() || HasControlCharacter(folder)) return {};
  std::error_code error;
  fs::path real = fs::canonical(ToPath(folder), error);
  return error ? fs::path() : real;
}

// The real path of path (".." and every symbolic link followed; it must
// exist) when it lies below base (a real folder path); empty otherwise, and
// for base itself.
QString RealPathBelow(const QString& path, const fs::path& base) {
  if (path.isEmpty() || base.empty() || HasControlCharacter(path)) return {};
  std::error_code error;
  const fs::path real = fs::canonical(ToPath(path), error);
  if (error) return {};
  const auto [b, r] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
  if (b != base.end() || r == real.end()) return {};
  return QString::fromStdU16String(real.u16string());
}

// The folder of the share's first line named name ("name>folder"; a line
// without ">" has the empty name), without a trailing separator; empty when
// no line has that name or the first that has grants no folder.
QString GrantedFolder(const QString& name, const QString& share) {
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
  for (const QString& line : share.split(lineBreak)) {
    const int gt = line.indexOf('>');
    const QString lineName = gt < 0 ? QString() : TrimText(line.left(gt));
    // Only the ASCII letters compare without case in a share name.
    bool same = lineName.size() == name.size();
    for (int i = 0; same && i < name.size(); ++i)
      same = lineName[i] == name[i] || (lineName[i].unicode() < 128 && lineName[i].toLower() == name[i].toLower());
    if (!same) continue;
    QString folder = gt < 0 ? TrimText(line) : TrimText(line.mid(gt + 1));
    if (folder.endsWith('\\') || (folder.endsWith('/') && folder.size() > 1)) folder.chop(1);
    return folder;
  }
  return {};
}

// The file name path ("/" between folders) inside the granted folder.
SharedPath ResolveInFolder(const QString& folder, const QString& path) {
  if (folder.isEmpty() || path.isEmpty() || path.startsWith('/')) return {};
  SharedPath resolved;
  resolved.RealPath = RealPathBelow(folder + '/' + path, RealFolder(folder));
  if (resolved.RealPath.isEmpty()) return {};
  // The name the requester used, unless its last part only steps ("." or "..").
  const QStringList parts = path.split('/', Qt::SkipEmptyParts);
  const QString last = parts.isEmpty() ? QString() : parts.last();
  resolved.Name = last.isEmpty() || last == QLatin1String(".") || last == QLatin1String("..")
                      ? QFileInfo(resolved.RealPath).fileName()
                      : last;
  return resolved;
}

// The listing of folder; withFolders, its subfolders first. An entry that is
// a symbolic link is listed only when it leads to something inside root.
Result<QString> ListFolder(const QString& folder, const QString& root, bool withFolders) {
  const QDir dir(folder);
  if (folder.isEmpty() || !QFileInfo(folder).isDir() || !dir.isReadable()) return Failure(peer::kMsgNoDirectory);
  QString folders, files;
  const fs::path realRoot = RealFolder(root);  // once, not per link
  for (const QFileInfo& info :
       dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort)) {
    if (info.isSymLink() && RealPathBelow(info.filePath(), realRoot).isEmpty()) continue;
    if (!info.isDir())
      files += info.fileName() + '\t' + FormatSizeKB(info.size()) + QStringLiteral("\r\n");
    else if (withFolders)
      folders += info.fileName() + QStringLiteral("/\tDIR\r\n");
  }
  return folders + files;
}
}  // namespace

Result<QString> FolderListing(const QString& folder) { return ListFolder(folder, folder, false); }

Result<QString> FolderListingWithFolders(const QString& folder, const QString& share) {
  return ListFolder(folder, share.isEmpty() ? folder : GrantedFolder(QString(), share), true);
}

bool NamesShareTop(const QString& folder) {
  const QString text = TrimText(folder);
  return text.isEmpty() || text == QLatin1String("/");
}

QString ResolveShareFolder(const QString& folder, const QString& share) {
  QString text = TrimText(folder);
  if (NamesShareTop(text)) return {};
  if (text.startsWith('/')) text.remove(0, 1);
  const QString path = ResolveSharePath(text, share);
  return !path.isEmpty() && QFileInfo(path).isDir() ? path : QString();
}

bool ReachesBelowTop(const QString& request, const QString& share) {
  const int slash = request.indexOf('\\');
  const QString tail = TrimText(slash < 0 ? request : request.mid(slash + 1));
  if (tail.contains('/') || tail.contains('\\')) return true;
  const QString path = ResolveSharePath(request, share);
  return !path.isEmpty() && QFileInfo(path).isDir();
}

SharedPath ResolveSharedPath(const QString& request, const QString& share) {
  const QString text = TrimText(request);
  if (text.isEmpty() || HasControlCharacter(text)) return {};
  const int slash = text.indexOf('\\');
  if (slash >= 0) {
    QString path = TrimText(text.mid(slash + 1));
    path.replace('\\', '/');
    const SharedPath named = ResolveInFolder(GrantedFolder(TrimText(text.left(slash)), share), path);
    if (!named.RealPath.isEmpty()) return named;
    // Else a name with a backslash of its own ("back\slash.txt"), as listed.
  }
  return ResolveInFolder(GrantedFolder(QString(), share), text);
}

QString ResolveSharePath(const QString& request, const QString& share) {
  return ResolveSharedPath(request, share).RealPath;
}
