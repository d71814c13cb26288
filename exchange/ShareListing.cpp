#include "exchange/ShareListing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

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

// An open folder read one entry at a time, so that a listing keeps nothing
// per entry but its line.
class FolderWalk {
public:
  explicit FolderWalk(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    FDir = ::fdopendir(fd);
    if (!FDir) ::close(fd);
  }
  ~FolderWalk() {
    if (FDir) ::closedir(FDir);
  }
  FolderWalk(const FolderWalk&) = delete;
  FolderWalk& operator=(const FolderWalk&) = delete;

  bool IsOpen() const { return FDir != nullptr; }
  int Fd() const { return ::dirfd(FDir); }
  // The next entry but "." and ".."; nullptr at the end (or when reading fails).
  const dirent* Next() {
    while (const dirent* entry = ::readdir(FDir)) {
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      return entry;
    }
    return nullptr;
  }

private:
  DIR* FDir = nullptr;
};

// Listings of this many entries give the memory of their walk back to the system.
constexpr qint64 kTrimAfterEntries = 4096;

// The listing of folder; withFolders, its subfolders first. An entry that is
// a symbolic link is listed only when it leads to something inside root. The
// folder is read as it is while it is walked: an entry that disappears before
// it is looked at is left out, one that appears may or may not be listed.
Result<QString> ListFolder(const QString& folder, const QString& root, bool withFolders) {
  if (folder.isEmpty() || folder.contains(QChar(0))) return Failure(peer::kMsgNoDirectory);
  FolderWalk walk(folder);
  if (!walk.IsOpen()) return Failure(peer::kMsgNoDirectory);
  const fs::path realRoot = RealFolder(root);  // once, not per link
  QString folders, files;
  qint64 entries = 0;
  while (const dirent* entry = walk.Next()) {
    ++entries;
    const bool knownFolder = entry->d_type == DT_DIR;
    if (knownFolder && !withFolders) continue;
    struct stat st;
    if (::fstatat(walk.Fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed meanwhile
      st = {};  // there but not to be looked at: a file of no size
    } else if (S_ISLNK(st.st_mode)) {
      const QString real = RealPathBelow(folder + '/' + QFile::decodeName(entry->d_name), realRoot);
      if (real.isEmpty() || ::stat(QFile::encodeName(real).constData(), &st) != 0) continue;
    }
    const QString name = QFile::decodeName(entry->d_name);
    if (!S_ISDIR(st.st_mode))
      files += name + '\t' + FormatSizeKB(st.st_size) + QStringLiteral("\r\n");
    else if (withFolders)
      folders += name + QStringLiteral("/\tDIR\r\n");
  }
  if (!folders.isEmpty()) files.prepend(folders);
  folders = QString();
  if (entries >= kTrimAfterEntries) ::malloc_trim(0);
  return files;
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
