/*
 * Implements the volume stream over POSIX file calls, keeping at most one descriptor open per
 * object. VolumeWriter maps a stream position to volume pos / VolumeSize and offset pos %
 * VolumeSize, creates volumes as the stream reaches them, and records the first failure in FError.
 * VolumeReader starts with the last volume alone, and SetDiskCount rebuilds the list with each
 * volume's start in the joined stream. ReadAt finds volumes by binary search over those starts and
 * returns failures that name the volume.
 */
#include "archive/VolumeIo.h"

#include "archive/Archiver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/VolumeNames.h"

namespace {

// Reads errno, so it must run before any other call that may change it.
QString SystemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// pwrite/pread until done; false on an error (errno set) or, for reads, at the end of the file.
bool WriteFully(int fd, const char* data, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

bool ReadFully(int fd, char* data, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, data, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno 0 tells callers that the file ended early, not that reading failed.
      if (n == 0) errno = 0;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    at += n;
  }
  return true;
}

int OpenPath(const QString& path, int flags) {
  // Mode 0644 (less the umask) matters only when O_CREAT creates the file; O_CLOEXEC keeps the
  // descriptor out of child processes.
  return ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0644);
}

}  // namespace

// ---------------------------------------------------------------- writer

VolumeWriter::VolumeWriter(const QString& folder, std::uint64_t volumeSize, std::uint64_t maxVolumes)
    : FFolder(folder), FVolumeSize(std::max<std::uint64_t>(volumeSize, 1)), FMaxVolumes(maxVolumes) {}

// Only closes the descriptor; volumes already written stay unless RemoveAll was called.
VolumeWriter::~VolumeWriter() { CloseCurrent(); }

QString VolumeWriter::PathOf(std::uint64_t index) const {
  // Indexes count from 0 while VolumeName numbers from 1, so index 0 names the first volume.
  return FFolder + '/' + VolumeName(static_cast<qint64>(index) + 1);
}

QStringList VolumeWriter::Volumes() const {
  QStringList list;
  for (std::uint64_t i = 0; i < FCount; ++i) list << PathOf(i);
  return list;
}

bool VolumeWriter::Fail(const QString& what, std::uint64_t index) {
  // ENOSPC and EDQUOT become DiskFull so the message can say the disk is full; every other errno
  // is Internal.
  const bool full = errno == ENOSPC || errno == EDQUOT;
  FError = {full ? FailureKind::DiskFull : FailureKind::Internal,
            QStringLiteral("Cannot %1 volume %2: %3").arg(what, VolumeName(static_cast<qint64>(index) + 1), SystemError())};
  return false;
}

void VolumeWriter::CloseCurrent() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

int VolumeWriter::Open(std::uint64_t index, bool fresh) {
  // Consecutive writes into the same volume reuse the open descriptor.
  if (FFd >= 0 && FFdIndex == index) return FFd;
  CloseCurrent();
  // A fresh volume is truncated, so a same-named file left by an earlier archive starts empty.
  FFd = OpenPath(PathOf(index), O_RDWR | O_CREAT | (fresh ? O_TRUNC : 0));
  FFdIndex = index;
  return FFd;
}

bool VolumeWriter::Write(const void* data, std::size_t size) {
  if (!WriteAt(FPos, data, size)) return false;
  FPos += size;
  return true;
}

bool VolumeWriter::WriteAt(std::uint64_t pos, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // With a volume size of 65536, pos 70000 gives volume 1, offset 4464; a 70000-byte write at
    // pos 0 goes out as 65536 bytes, then 4464.
    const std::uint64_t index = pos / FVolumeSize, offset = pos % FVolumeSize;
    const bool fresh = index >= FCount;
    // With maxVolumes 3, index 3 (a fourth volume) fails before any file is created for it.
    if (fresh && FMaxVolumes > 0 && index >= FMaxVolumes) {
      // The only refusal of what was asked for itself.
      FError = {FailureKind::BadInput,
                Archiver::TooManyVolumesText(static_cast<qint64>(FMaxVolumes), static_cast<qint64>(FVolumeSize))};
      return false;
    }
    if (Open(index, fresh) < 0) return Fail(fresh ? QStringLiteral("create") : QStringLiteral("open"), index);
    if (fresh) FCount = index + 1;
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, FVolumeSize - offset));
    if (!WriteFully(FFd, p, piece, static_cast<off_t>(offset))) return Fail(QStringLiteral("write"), index);
    p += piece;
    size -= piece;
    pos += piece;
  }
  return true;
}

bool VolumeWriter::Truncate(std::uint64_t pos) {
  CloseCurrent();
  // keep is the number of volumes holding bytes below pos: with size 100, pos 250 keeps 3 and cuts
  // the third to 50; pos 200 keeps 2 (the second stays 100); pos 0 keeps none.
  const std::uint64_t keep = pos == 0 ? 0 : (pos - 1) / FVolumeSize + 1;
  // Failures to unlink are ignored; only the truncate of the last kept volume can fail.
  for (std::uint64_t i = keep; i < FCount; ++i) ::unlink(QFile::encodeName(PathOf(i)).constData());
  FCount = std::min(FCount, keep);
  if (keep > 0 &&
      ::truncate(QFile::encodeName(PathOf(keep - 1)).constData(), static_cast<off_t>(pos - (keep - 1) * FVolumeSize)) != 0)
    return Fail(QStringLiteral("truncate"), keep - 1);
  FPos = pos;
  return true;
}

bool VolumeWriter::DropLeading(std::size_t n) {
  // Returns false without setting FError when the stream spans several volumes or is shorter than
  // n.
  if (FCount != 1 || FPos < n) return false;
  if (Open(0, false) < 0) return Fail(QStringLiteral("open"), 0);
  std::vector<char> buffer(1 << 20);
  // Copies front to back; the target range always lies before the source and never reaches bytes
  // not yet read, so nothing is overwritten before it is copied.
  for (std::uint64_t from = n; from < FPos;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), FPos - from));
    if (!ReadFully(FFd, buffer.data(), piece, static_cast<off_t>(from)) ||
        !WriteFully(FFd, buffer.data(), piece, static_cast<off_t>(from - n)))
      return Fail(QStringLiteral("rewrite"), 0);
    from += piece;
  }
  FPos -= n;
  if (::ftruncate(FFd, static_cast<off_t>(FPos)) != 0) return Fail(QStringLiteral("truncate"), 0);
  return true;
}

bool VolumeWriter::Finish() {
  // A failing close is reported like a failed write, naming the volume.
  if (FFd >= 0 && ::close(FFd) != 0) {
    FFd = -1;
    return Fail(QStringLiteral("close"), FFdIndex);
  }
  FFd = -1;
  // Removes the next numbered volumes of an earlier, longer archive, stopping at the first name
  // that is missing or not a regular file; lstat keeps a link from being followed.
  for (std::uint64_t i = FCount;; ++i) {
    const QByteArray stale = QFile::encodeName(PathOf(i));
    struct stat st;
    if (::lstat(stale.constData(), &st) != 0 || !S_ISREG(st.st_mode)) break;
    ::unlink(stale.constData());
  }
  return true;
}

// With pos 0, Truncate keeps no volume and unlinks every one created, truncating none.
void VolumeWriter::RemoveAll() { Truncate(0); }

// ---------------------------------------------------------------- reader

VolumeReader::~VolumeReader() {
  if (FFd >= 0) ::close(FFd);
}

QString VolumeReader::EarlierVolumeName(const QString& lastVolume, std::uint32_t index) {
  const QFileInfo info(lastVolume);
  const QString name = info.fileName();
  const QString folder = info.path() + '/';
  // Any name ending in a dot and digits counts as numbered: for "disk.007", index 2 gives
  // "disk.002".
  static const QRegularExpression numbered(QStringLiteral("^(.*)\\.([0-9]+)$"));
  const QRegularExpressionMatch match = numbered.match(name);
  // disk.001, disk.002, ... as VolumeName writes them.
  if (match.hasMatch()) return folder + match.captured(1) + '.' + QStringLiteral("%1").arg(index, 3, 10, QChar('0'));
  // The spanned convention: name.z01 ... name.z99, name.z100, ... beside name.zip.
  const int dot = name.lastIndexOf('.');
  const QString base = folder + (dot > 0 ? name.left(dot) : name);
  // An extension starting with 'Z' (as in "ZIP") prefers "Z01" names, unless the lowercase name
  // exists.
  const bool upper = dot > 0 && name.mid(dot + 1).startsWith('Z');
  // Index 5 gives "05", index 100 gives "100": the width is a minimum.
  const QString number = QStringLiteral("%1").arg(index, 2, 10, QChar('0'));
  const QString lower = base + QStringLiteral(".z") + number, capital = base + QStringLiteral(".Z") + number;
  return upper && !QFileInfo::exists(lower) ? capital : lower;
}

Result<> VolumeReader::OpenLast(const QString& lastVolume) {
  struct stat st;
  if (::stat(QFile::encodeName(lastVolume).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Failure(QCoreApplication::translate("VolumeIo", "Archive volume \"%1\" not found.")
                       .arg(QFileInfo(lastVolume).fileName()),
                   FailureKind::BadInput);
  }
  // Disk count 1: the last volume alone, starting at stream position 0.
  FVolumes.assign(1, Volume{lastVolume, static_cast<std::uint64_t>(st.st_size), 0});
  return {};
}

Result<> VolumeReader::SetDiskCount(std::uint32_t count) {
  // Counts 0 and 1 keep the last volume alone.
  if (count <= 1) return {};
  const Volume last = FVolumes.back();
  std::vector<Volume> volumes;
  std::uint64_t start = 0;
  // One volume at a time: a forged count stops at the first volume that is
  // not there, so the work is bounded by the volumes present.
  for (std::uint32_t index = 1; index < count; ++index) {
    const QString path = EarlierVolumeName(last.Path, index);
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
      return Failure(QCoreApplication::translate("VolumeIo",
                                                 "Archive volume \"%1\" is missing (the archive has %2 volumes).")
                         .arg(QFileInfo(path).fileName())
                         .arg(count),
                     FailureKind::BadInput);
    }
    volumes.push_back(Volume{path, static_cast<std::uint64_t>(st.st_size), start});
    // Starts add up actual file sizes, so volumes need not share one size.
    start += static_cast<std::uint64_t>(st.st_size);
  }
  volumes.push_back(Volume{last.Path, last.Size, start});
  // The open descriptor is closed because FFdIndex would refer to the old list.
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
  FVolumes = std::move(volumes);
  return {};
}

bool VolumeReader::Position(std::uint32_t disk, std::uint64_t offset, std::uint64_t* pos) const {
  // offset may equal the disk's size: the position just past its last byte.
  if (disk >= FVolumes.size() || offset > FVolumes[disk].Size) return false;
  *pos = FVolumes[disk].Start + offset;
  return true;
}

std::size_t VolumeReader::IndexOf(std::uint64_t pos) const {
  // upper_bound finds the first volume starting after pos; the one before holds it: with starts 0,
  // 100, 200, pos 150 gives index 1. An empty volume shares its start with the next one, which is
  // chosen.
  const auto it = std::upper_bound(FVolumes.begin(), FVolumes.end(), pos,
                                   [](std::uint64_t p, const Volume& v) { return p < v.Start; });
  return static_cast<std::size_t>(it - FVolumes.begin()) - 1;
}

QString VolumeReader::VolumeLabel(std::uint64_t pos) const {
  if (FVolumes.empty()) return {};
  // The min keeps a position at or past the end on the last volume.
  return QFileInfo(FVolumes[std::min(IndexOf(pos), FVolumes.size() - 1)].Path).fileName();
}

Result<> VolumeReader::ReadAt(std::uint64_t pos, void* data, std::size_t size) {
  char* p = static_cast<char*>(data);
  // Written as size > Size() - pos so that pos + size cannot overflow.
  if (pos > Size() || size > Size() - pos) {
    return Failure(QCoreApplication::translate(
                       "VolumeIo",
                       "Unexpected end of the archive in volume \"%1\": the volume is damaged or incomplete.")
                       .arg(VolumeLabel(std::min(pos, Size() - (Size() ? 1 : 0)))),
                   FailureKind::BadInput);
  }
  while (size > 0) {
    const std::size_t index = IndexOf(pos);
    const Volume& v = FVolumes[index];
    if (FFd < 0 || FFdIndex != index) {
      if (FFd >= 0) ::close(FFd);
      FFd = OpenPath(v.Path, O_RDONLY);
      FFdIndex = index;
      if (FFd < 0) {
        return Failure(QCoreApplication::translate("VolumeIo", "Cannot open archive volume \"%1\": %2")
                           .arg(QFileInfo(v.Path).fileName(), SystemError()));
      }
    }
    // The piece ends at this volume's end; the next pass moves to the following volume.
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, v.Start + v.Size - pos));
    if (!ReadFully(FFd, p, piece, static_cast<off_t>(pos - v.Start))) {
      return Failure(
          QCoreApplication::translate("VolumeIo", "Cannot read archive volume \"%1\": %2")
              .arg(QFileInfo(v.Path).fileName(),
                   errno ? SystemError() : QCoreApplication::translate("VolumeIo", "it is shorter than before")));
    }
    p += piece;
    size -= piece;
    pos += piece;
  }
  return {};
}
