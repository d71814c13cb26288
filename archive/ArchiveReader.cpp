// Reading split archives: the end records of the last volume, the central
// directory, and the extraction of every entry into a destination folder.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include "archive/Archiver.h"
#include "archive/VolumeIo.h"
#include "archive/ZipFormat.h"

using namespace zipfmt;

namespace {

// Size of the read and inflate buffers in Copy, and so the amount of input between two cancel
// checks: 256 KiB.
constexpr std::size_t kChunk = 256 * 1024;

// One central directory entry as read, with Zip64 values already in place of the 32-bit
// placeholders; Disk and Offset locate its local header.
struct ReadEntry {
  QString Name;
  std::uint16_t MadeBy = 0, Flags = 0, Method = 0;
  std::uint32_t DosTime = 0, Crc = 0, External = 0;
  std::uint64_t Compressed = 0, Size = 0, Offset = 0;
  std::uint32_t Disk = 0;
  // A name ending in '/' marks a folder entry, which has no data to write.
  bool Folder() const { return Name.endsWith('/'); }
};

QString SystemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Chooses the name's encoding in order: the UTF-8 flag, then the Unicode path extra field, then
// strict UTF-8, and finally Latin-1, which accepts any bytes.
QString DecodeName(const QByteArray& raw, std::uint16_t flags, const QByteArray& unicodeExtra) {
  if (flags & kFlagUtf8) return QString::fromUtf8(raw);
  // Info-ZIP's Unicode path field, valid while it matches the stored name.
  Get u(unicodeExtra.constData(), static_cast<std::size_t>(unicodeExtra.size()));
  // The field is a version byte of 1, a CRC-32 of the stored name and the UTF-8 name; more than 5
  // bytes means at least one name byte, and a CRC that disagrees with the stored name makes the
  // field ignored.
  if (unicodeExtra.size() > 5 && u.Bytes(1) == QByteArray(1, 1) &&
      u.U32() == static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(raw.constData()), raw.size())))
    return QString::fromUtf8(u.Bytes(u.Left()));
  // Stateless decoding of the whole name; any invalid sequence sets hasError and the raw bytes are
  // read as Latin-1 instead.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(raw);
  return utf8.hasError() ? QString::fromLatin1(raw) : text;
}

// Sequential reads through the joined volumes.
class Cursor {
public:
  // ReadDirectory walks the central directory with it, so an entry may cross a volume border.
  Cursor(VolumeReader& in, std::uint64_t pos) : FIn(in), FPos(pos) {}
  Result<> Read(QByteArray* out, std::size_t size) {
    out->resize(static_cast<qsizetype>(size));
    // On a failed read the position stays where it was and the error passes up.
    if (auto read = FIn.ReadAt(FPos, out->data(), size); !read) return read;
    FPos += size;
    return {};
  }
  std::uint64_t Pos() const { return FPos; }

private:
  VolumeReader& FIn;
  std::uint64_t FPos;
};

class ArchiveSource {
public:
  // Must run before the other members are used: it opens the volumes, reads the end records, then
  // the whole central directory, which Entries, In and DirectoryStart then serve.
  Result<> Open(const QString& lastVolume) {
    FLabel = QFileInfo(lastVolume).fileName();
    if (auto opened = FIn.OpenLast(lastVolume); !opened) return opened;
    if (auto end = ReadEnd(); !end) return end;
    return ReadDirectory();
  }
  const std::vector<ReadEntry>& Entries() const { return FEntries; }
  VolumeReader& In() { return FIn; }
  std::uint64_t DirectoryStart() const { return FCdStart; }

private:
  // Every damage message names the last volume's file name, which Open keeps in FLabel.
  std::unexpected<Fault> Damaged(const QString& what) const {
    return Failure(QCoreApplication::translate("ArchiveReader", "The archive \"%1\" is damaged: %2.").arg(FLabel, what),
                   FailureKind::BadInput);
  }

  Result<> ReadEnd() {
    const std::uint64_t lastSize = FIn.Size();
    // The end record sits at most 0xFFFF comment bytes from the end, so the last 0xFFFF + kEndSize
    // bytes, or the whole volume if smaller, must hold it.
    const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(lastSize, 0xFFFF + kEndSize));
    QByteArray buffer(static_cast<qsizetype>(tail), '\0');
    if (auto read = FIn.ReadAt(lastSize - tail, buffer.data(), tail); !read) return read;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.constData());
    qsizetype at = -1;
    // Searches backwards from the last place a whole record fits, so the candidate nearest the end
    // wins; a candidate is taken only if its comment length, at offset 20, keeps record and
    // comment inside the buffer.
    for (qsizetype i = static_cast<qsizetype>(tail) - static_cast<qsizetype>(kEndSize); i >= 0; --i) {
      if (bytes[i] != 0x50 || bytes[i + 1] != 0x4b || bytes[i + 2] != 5 || bytes[i + 3] != 6) continue;
      Get g(bytes + i + 20, 2);
      if (static_cast<std::size_t>(i) + kEndSize + g.U16() <= tail) {
        at = i;
        break;
      }
    }
    if (at < 0) {
      return Failure(QCoreApplication::translate(
                         "ArchiveReader",
                         "\"%1\" is not the last volume of a zip archive, or it is damaged: its end record is missing.")
                         .arg(FLabel),
                     FailureKind::BadInput);
    }
    Get end(bytes + at + 4, kEndSize - 4);
    // Fields after the signature: this disk, the directory's disk, the entries on this disk (read
    // and dropped by the comma operator), then the total count.
    std::uint64_t thisDisk = end.U16(), cdDisk = end.U16(), count = (end.U16(), end.U16());
    std::uint64_t cdSize = end.U32(), cdOffset = end.U32();
    // Position of the record within the last volume; turned into a joined position further down.
    std::uint64_t endPos = lastSize - tail + static_cast<std::uint64_t>(at);
    // Zip64 locator right before the end record.
    if (at >= static_cast<qsizetype>(kZip64LocatorSize)) {
      Get loc(bytes + at - kZip64LocatorSize, kZip64LocatorSize);
      if (loc.U32() == kZip64LocatorSig) {
        const std::uint32_t recordDisk = loc.U32();
        const std::uint64_t recordOffset = loc.U64();
        const std::uint32_t disks = loc.U32();
        // The disk count must be at least 1 and include the record's disk.
        if (disks == 0 || recordDisk >= disks)
          return Damaged(QCoreApplication::translate("ArchiveReader", "bad Zip64 locator"));
        // The locator's count of disks sets how many volumes are joined; SetDiskCount's failure
        // passes up as it is.
        if (auto found = FIn.SetDiskCount(disks); !found) return found;
        std::uint64_t recordPos = 0;
        QByteArray record(static_cast<qsizetype>(kZip64EndSize), '\0');
        if (!FIn.Position(recordDisk, recordOffset, &recordPos) ||
            !FIn.ReadAt(recordPos, record.data(), kZip64EndSize))
          return Damaged(QCoreApplication::translate("ArchiveReader", "the Zip64 end record is out of place"));
        Get z(record.constData(), kZip64EndSize);
        if (z.U32() != kZip64EndSig)
          return Damaged(QCoreApplication::translate("ArchiveReader", "bad Zip64 end record"));
        // Skips the record size (8 bytes) and the two version fields (2 bytes each).
        z.Skip(12);
        thisDisk = z.U32();
        cdDisk = z.U32();
        // Entries on this disk; only the total is used.
        z.U64();
        count = z.U64();
        cdSize = z.U64();
        cdOffset = z.U64();
        endPos = recordPos;
        // The last volume is disk disks - 1; e.g. 3 disks need thisDisk 2.
        if (thisDisk + 1 != disks)
          return Damaged(QCoreApplication::translate("ArchiveReader", "the volume counts disagree"));
        // endPos is now the Zip64 record's position, so the central directory must end before it.
        return Locate(cdDisk, cdOffset, cdSize, count, endPos);
      }
    }
    // A disk number of kMax16 in the plain record is refused; otherwise the last disk's number
    // plus one gives the count, e.g. 0 for a single volume gives 1.
    if (thisDisk == kMax16) return Damaged(QCoreApplication::translate("ArchiveReader", "bad end record"));
    if (auto found = FIn.SetDiskCount(static_cast<std::uint32_t>(thisDisk + 1)); !found) return found;
    // LastStart is where the last volume begins in the joined data, making endPos comparable with
    // the positions Position returns.
    endPos += FIn.LastStart();
    return Locate(cdDisk, cdOffset, cdSize, count, endPos);
  }

  Result<> Locate(std::uint64_t cdDisk, std::uint64_t cdOffset, std::uint64_t cdSize, std::uint64_t count,
                  std::uint64_t endPos) {
    // The directory must lie on an existing disk, start no later than the end record and fit
    // before it; count may be at most cdSize / kCentralSize since each entry takes at least that
    // many bytes, which also bounds the reserve in ReadDirectory.
    if (cdDisk >= FIn.DiskCount() || !FIn.Position(static_cast<std::uint32_t>(cdDisk), cdOffset, &FCdStart) ||
        FCdStart > endPos || cdSize > endPos - FCdStart || count > cdSize / kCentralSize)
      return Damaged(QCoreApplication::translate("ArchiveReader",
                                                 "the central directory is out of place (a volume may be damaged)"));
    FCdSize = cdSize;
    FCount = count;
    return {};
  }

  Result<> ReadDirectory() {
    Cursor c(FIn, FCdStart);
    FEntries.reserve(static_cast<std::size_t>(FCount));
    QByteArray fixed, variable;
    for (std::uint64_t i = 0; i < FCount; ++i) {
      // The fixed part comes first and gives the lengths of the name, extra field and comment that
      // follow.
      if (auto read = c.Read(&fixed, kCentralSize); !read) return read;
      Get h(fixed.constData(), kCentralSize);
      if (h.U32() != kCentralSig)
        return Damaged(QCoreApplication::translate("ArchiveReader", "bad central directory entry %1").arg(i + 1));
      ReadEntry e;
      // Fields in central header order; the version needed and the internal attributes are read
      // and dropped.
      e.MadeBy = h.U16();
      h.U16();
      e.Flags = h.U16();
      e.Method = h.U16();
      e.DosTime = h.U32();
      e.Crc = h.U32();
      e.Compressed = h.U32();
      e.Size = h.U32();
      const std::size_t nameLen = h.U16(), extraLen = h.U16(), commentLen = h.U16();
      e.Disk = h.U16();
      h.U16();
      e.External = h.U32();
      e.Offset = h.U32();
      // The comment is read with the rest so the cursor lands on the next entry.
      if (auto read = c.Read(&variable, nameLen + extraLen + commentLen); !read) return read;
      const QByteArray raw = variable.left(static_cast<qsizetype>(nameLen));
      QByteArray unicode;
      Get x(variable.constData() + nameLen, extraLen);
      // Extra fields are id, size and data; a field whose size runs past the extra area ends the
      // scan without error.
      while (x.Left() >= 4) {
        const std::uint16_t id = x.U16(), size = x.U16();
        const QByteArray data = x.Bytes(size);
        if (!x.Ok()) break;
        if (id == kExtraUnicodePath) unicode = data;
        // The Zip64 field holds only the values whose 32-bit field is the placeholder, in the
        // order size, compressed size, offset, disk; e.g. with only Offset at kMax32 its first
        // eight bytes are the offset.
        if (id != kExtraZip64) continue;
        Get z(data.constData(), static_cast<std::size_t>(data.size()));
        if (e.Size == kMax32) e.Size = z.U64();
        if (e.Compressed == kMax32) e.Compressed = z.U64();
        if (e.Offset == kMax32) e.Offset = z.U64();
        if (e.Disk == kMax16) e.Disk = z.U32();
        // A Zip64 field too short for the placeholders it must replace is damage.
        if (!z.Ok())
          return Damaged(QCoreApplication::translate("ArchiveReader", "bad Zip64 field in entry %1").arg(i + 1));
      }
      e.Name = DecodeName(raw, e.Flags, unicode);
      FEntries.push_back(std::move(e));
    }
    // After count entries the cursor may not be past cdStart + cdSize; ending short of it is
    // accepted.
    if (c.Pos() > FCdStart + FCdSize)
      return Damaged(QCoreApplication::translate("ArchiveReader", "the central directory overruns its size"));
    return {};
  }

  VolumeReader FIn;
  QString FLabel;
  std::uint64_t FCdStart = 0, FCdSize = 0, FCount = 0;
  std::vector<ReadEntry> FEntries;
};

// The components of a safe relative path; false for an absolute name or one
// with "..", which could reach outside the destination.
bool SafeComponents(const QString& name, QStringList* parts) {
  QString n = name;
  // Backslashes count as separators, so a name like 'a\..\b' is caught as well.
  n.replace('\\', '/');
  // Refuses a leading slash, a drive prefix such as 'C:' and any NUL character.
  if (n.startsWith('/') || (n.size() >= 2 && n[1] == ':' && n[0].isLetter()) || n.contains(QChar(0))) return false;
  parts->clear();
  // Empty parts and '.' are dropped, so 'a//./b' gives [a, b]; a name that reduces to nothing,
  // such as './', is refused.
  for (const QString& part : n.split('/', Qt::SkipEmptyParts)) {
    if (part == QLatin1String("..")) return false;
    if (part != QLatin1String(".")) parts->append(part);
  }
  return !parts->isEmpty();
}

class Extractor {
public:
  Extractor(ArchiveSource& source, const QString& dest, const ArchiveProgress& progress,
            const std::atomic<bool>* cancel)
      : FSource(source), FDest(dest), FProgress(progress), FCancel(cancel) {}

  // All checks run before anything is written: every name, the size sum, the layout and the free
  // space; only then is the destination created and each entry written in directory order.
  Result<ExtractSummary> Run() {
    const auto& entries = FSource.Entries();
    std::vector<QStringList> paths(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!SafeComponents(entries[i].Name, &paths[i])) {
        return Failure(
            QCoreApplication::translate("ArchiveReader",
                                        "The archive holds the unsafe name \"%1\" (absolute, or leading out of the "
                                        "destination with \"..\"); nothing was extracted.")
                .arg(entries[i].Name),
            FailureKind::BadInput);
      }
    }
    std::uint64_t total = 0;
    for (const ReadEntry& e : entries) {
      // Folder sizes are not counted; a sum of announced sizes that overflows fails at once.
      if (!e.Folder() && __builtin_add_overflow(total, e.Size, &total)) {
        return Failure(
            QCoreApplication::translate("ArchiveReader",
                                        "The archive's sizes add up beyond any disk (damaged or forged archive); "
                                        "nothing was extracted."),
            FailureKind::BadInput);
      }
    }
    if (auto laid = CheckLayout(); !laid) return Failure(laid.error());
    if (auto room = CheckSpace(total); !room) return Failure(room.error());
    // FTotal is the progress denominator: the sum of announced file sizes.
    FTotal = static_cast<qint64>(total);
    if (!QDir().mkpath(FDest)) {
      return Failure(QCoreApplication::translate("ArchiveReader", "Cannot create the folder \"%1\".").arg(FDest));
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const ReadEntry& e = entries[i];
      // For a file the last component is its name and the rest are folders; a folder entry makes
      // all of its components.
      QStringList folders = paths[i];
      const QString leaf = e.Folder() ? QString() : folders.takeLast();
      const Result<QString> folder = MakeFolders(folders);
      if (!folder) return Failure(folder.error());
      // A folder entry is done once its folders exist.
      if (leaf.isEmpty()) continue;
      if (auto extracted = ExtractFile(e, FDataStart[i], *folder, leaf); !extracted) return Failure(extracted.error());
    }
    return FSummary;
  }

  // Free space the extraction leaves at least: 1 % of the disk, and 100 MB.
  static constexpr std::uint64_t kReserveBytes = std::uint64_t(100) << 20;
  static constexpr std::uint64_t kReserveDivisor = 100;

private:
  // Every entry's local header and data lie before the central directory and
  // apart from every other entry's; what each entry needs is supported. Reads
  // the local headers and keeps where each entry's data starts.
  Result<> CheckLayout() {
    const auto& entries = FSource.Entries();
    VolumeReader& in = FSource.In();
    const std::uint64_t cdStart = FSource.DirectoryStart();
    struct Span {
      std::uint64_t From, To;
      std::size_t Entry;
    };
    std::vector<Span> spans;
    spans.reserve(entries.size());
    // FDataStart is filled here and read by Run, so CheckLayout must come before extraction.
    FDataStart.assign(entries.size(), 0);
    QByteArray local(static_cast<qsizetype>(kLocalSize), '\0');
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const ReadEntry& e = entries[i];
      const auto fail = [&](const QString& why) -> Result<> {
        return Failure(QCoreApplication::translate("ArchiveReader", "Cannot extract \"%1\": %2 Nothing was extracted.")
                           .arg(e.Name, why),
                       FailureKind::BadInput);
      };
      // Folder entries skip the data checks, but their local headers are still read and take part
      // in the overlap test.
      if (!e.Folder()) {
        if (e.Flags & kFlagEncrypted) return fail(QCoreApplication::translate("ArchiveReader", "it is encrypted."));
        if (e.Method != kMethodStore && e.Method != kMethodDeflate)
          return fail(
              QCoreApplication::translate("ArchiveReader", "compression method %1 is not supported.").arg(e.Method));
        if (e.Method == kMethodStore && e.Compressed != e.Size)
          return fail(
              QCoreApplication::translate("ArchiveReader", "its stored size does not match (damaged archive)."));
      }
      std::uint64_t pos = 0;
      // The local header must start no later than the directory and leave room for its fixed part
      // before it.
      if (!in.Position(e.Disk, e.Offset, &pos) || pos > cdStart || cdStart - pos < kLocalSize ||
          !in.ReadAt(pos, local.data(), kLocalSize))
        return fail(
            QCoreApplication::translate("ArchiveReader",
                                        "its data lies outside the volumes (a volume may be damaged or missing)."));
      Get h(local.constData(), kLocalSize);
      if (h.U32() != kLocalSig)
        return fail(QCoreApplication::translate("ArchiveReader", "its local header is damaged (in volume \"%1\").")
                        .arg(in.VolumeLabel(pos)));
      // Skips version, flags, method, time, CRC and both sizes (22 bytes) to reach the name and
      // extra lengths.
      h.Skip(22);
      const std::uint64_t nameLen = h.U16(), extraLen = h.U16();
      // The data start uses the local header's own lengths, which may differ from those in the
      // central directory.
      const std::uint64_t data = pos + kLocalSize + nameLen + extraLen;
      // The compressed data must end at or before the directory; comparing with cdStart - data
      // avoids an overflowing sum.
      if (data > cdStart || e.Compressed > cdStart - data)
        return fail(
            QCoreApplication::translate("ArchiveReader", "its data overruns the archive (damaged or forged sizes)."));
      FDataStart[i] = data;
      // Each span runs from the local header to the end of its compressed data.
      spans.push_back(Span{pos, data + e.Compressed, i});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.From < b.From; });
    // Once sorted by start, any overlap shows between neighbours: when no neighbouring pair
    // overlaps, each span ends before the next starts and the ends rise with the starts.
    for (std::size_t k = 1; k < spans.size(); ++k) {
      if (spans[k].From < spans[k - 1].To) {
        return Failure(
            QCoreApplication::translate("ArchiveReader",
                                        "The entries \"%1\" and \"%2\" of the archive overlap (damaged or forged "
                                        "archive); nothing was extracted.")
                .arg(entries[spans[k - 1].Entry].Name, entries[spans[k].Entry].Name),
            FailureKind::BadInput);
      }
    }
    return {};
  }

  // The announced total leaves the reserve free on the destination's disk
  // (measured at its nearest existing folder, which is not created yet).
  Result<> CheckSpace(std::uint64_t total) const {
    QString at = FDest;
    struct statvfs fs;
    // statvfs fails on a missing path, so it climbs to the parent until one exists; e.g. for
    // /a/b/new with /a/b present, /a/b is measured.
    while (::statvfs(QFile::encodeName(at).constData(), &fs) != 0) {
      const QString parent = QFileInfo(at).path();
      // At the root path() returns the same path, which ends the climb with no check.
      if (parent == at) return {};  // nothing to measure: writing will tell
      at = parent;
    }
    // f_frsize is the unit of the block counts; f_bsize is used when it is 0.
    const std::uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    const std::uint64_t available = std::uint64_t(fs.f_bavail) * unit;
    const std::uint64_t reserve = std::max(std::uint64_t(fs.f_blocks) * unit / kReserveDivisor, kReserveBytes);
    // total <= available is tested first so the subtraction cannot wrap; e.g. 10 GiB free, 8 GiB
    // total and a 5 GiB reserve leave 2 GiB, which fails.
    if (total <= available && available - total >= reserve) return {};
    return Failure(
        QCoreApplication::translate("ArchiveReader",
                                    "Not enough free disk space in \"%1\": the archive holds %2 bytes, %3 are free, "
                                    "and %4 must stay free.")
            .arg(FDest, QString::number(total), QString::number(available), QString::number(reserve)),
        FailureKind::DiskFull);
  }

  // The destination folder with parts below it, each created when missing.
  Result<QString> MakeFolders(const QStringList& parts) {
    QString folder = FDest;
    for (const QString& part : parts) {
      folder += '/' + part;
      const QByteArray path = QFile::encodeName(folder);
      struct stat st;
      // A missing part is created; EEXIST is accepted, since the part may appear between lstat and
      // mkdir.
      if (::lstat(path.constData(), &st) != 0 && ::mkdir(path.constData(), 0755) != 0 && errno != EEXIST)
        return Failure(QCoreApplication::translate("ArchiveReader", "Cannot create the folder \"%1\": %2")
                           .arg(folder, SystemError()));
      // The second lstat does not follow links, so a symbolic link, even one to a folder, is
      // refused rather than entered.
      if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return Failure(S_ISLNK(st.st_mode)
                         ? QCoreApplication::translate("ArchiveReader",
                                                       "\"%1\" is a symbolic link; nothing is extracted through it.")
                               .arg(folder)
                         : QCoreApplication::translate("ArchiveReader",
                                                       "Cannot create the folder \"%1\": a file of that name exists.")
                               .arg(folder));
    }
    return folder;
  }

  // Writes the entry under a temporary name in folder and, once complete,
  // gives it its name there, or "name (2).ext" ... beside an existing one.
  Result<> ExtractFile(const ReadEntry& e, std::uint64_t pos, const QString& folder, const QString& leaf) {
    // A damaged or hostile entry unless the kind says otherwise.
    const auto fail = [&](const QString& why, FailureKind kind = FailureKind::BadInput) -> Result<> {
      return Failure(QCoreApplication::translate("ArchiveReader", "Cannot extract \"%1\": %2").arg(e.Name, why), kind);
    };
    FFolder = folder;
    // The temporary file lies in the target folder, so the final rename stays within one file
    // system.
    QByteArray temp = QFile::encodeName(folder + QStringLiteral("/.kestro-part-XXXXXX"));
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return WriteFailure(fail);
    Result<> ok = Copy(e, pos, fd, fail);
    if (ok) {
      // The user's default mode, executable by the owner alone when the
      // archive made it executable at all.
      const bool executable = (e.MadeBy >> 8) == 3 && ((e.External >> 16) & 0111);
      ::fchmod(fd, FFileMode | (executable && (FFileMode & S_IRUSR) ? S_IXUSR : 0));
      const qint64 secs = zipfmt::FromDosTime(e.DosTime).toSecsSinceEpoch();
      // Access and modification time both take the entry's DOS time.
      const struct timespec times[2] = {{secs, 0}, {secs, 0}};
      ::futimens(fd, times);
    }
    // A failing close counts as a write failure too, but never replaces an earlier error.
    if (::close(fd) != 0 && ok) ok = WriteFailure(fail);
    if (ok) ok = Place(temp, folder, leaf, fail);
    // On any failure the temporary file is removed; after a successful Place it no longer has that
    // name.
    if (!ok) ::unlink(temp.constData());
    return ok;
  }

  // Moves the finished file to its name, never over an existing file or
  // folder: "notes.txt" becomes "notes (2).txt", then "notes (3).txt", ...
  template <class Fail>
  Result<> Place(const QByteArray& temp, const QString& folder, const QString& leaf, const Fail& fail) {
    // The extension starts at the last dot after the first character: 'a.tar.gz' becomes 'a.tar
    // (2).gz', while '.profile' has none and becomes '.profile (2)'.
    const int dot = leaf.lastIndexOf('.');
    const QString base = dot > 0 ? leaf.left(dot) : leaf, extension = dot > 0 ? leaf.mid(dot) : QString();
    for (int n = 1; n <= kMaxCopies; ++n) {
      const QString name =
          n == 1 ? leaf : QStringLiteral("%1 (%2)%3").arg(base, QString::number(n), extension);
      if (RenameNoReplace(temp, QFile::encodeName(folder + '/' + name))) {
        ++FSummary.Files;
        // Every renamed file is counted, but only the first kRenamedNamesKept names are kept,
        // relative to the destination.
        if (n > 1 && ++FSummary.Renamed <= ExtractSummary::kRenamedNamesKept)
          FSummary.RenamedAs << QDir(FDest).relativeFilePath(folder + '/' + name);
        return {};
      }
      // Any error other than an existing name stops the search.
      if (errno != EEXIST) return fail(SystemError(), FailureKind::Internal);
    }
    return fail(QCoreApplication::translate("ArchiveReader", "%1 files of that name exist already.").arg(kMaxCopies));
  }

  static bool RenameNoReplace(const QByteArray& from, const QByteArray& to) {
    // RENAME_NOREPLACE makes the rename fail with EEXIST instead of replacing an existing file.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL or ENOSYS mean the flag is unsupported here; other errors, EEXIST among them, go back
    // to Place.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without it: a hard link refuses an existing name too.
    if (::link(from.constData(), to.constData()) != 0) return false;
    ::unlink(from.constData());
    return true;
  }

  // A failed write (errno tells why) through fail, naming a full disk and the folder.
  template <class Fail>
  Result<> WriteFailure(const Fail& fail) const {
    // errno must still hold the failing call's value, so this runs right after that call.
    if (errno == ENOSPC || errno == EDQUOT)
      return fail(QCoreApplication::translate("ArchiveReader",
                                              "the disk is full in the folder \"%1\"; nothing of the file was kept.")
                      .arg(FFolder),
                  FailureKind::DiskFull);
    return fail(SystemError(), FailureKind::Internal);
  }

  // The user's default mode of new files (0666 less the umask), never group-
  // or world-writable.
  static mode_t UserFileMode() {
    // 022 is used when /proc/self/status has no readable Umask line; reading the file leaves the
    // process umask untouched.
    mode_t mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
      for (const QByteArray& line : status.readAll().split('\n')) {
        if (!line.startsWith("Umask:")) continue;
        bool ok = false;
        // The value is octal: umask 077 gives 0600, and umask 002 gives 0664, then 0644 once group
        // write is taken away.
        const uint value = line.mid(6).trimmed().toUInt(&ok, 8);
        if (ok) mask = static_cast<mode_t>(value);
      }
    }
    return 0666 & ~mask & ~(S_IWGRP | S_IWOTH);
  }

  template <class Fail>
  Result<> Copy(const ReadEntry& e, std::uint64_t pos, int fd, const Fail& fail) {
    VolumeReader& in = FSource.In();
    std::vector<unsigned char> input(kChunk), output(kChunk);
    z_stream z{};
    const bool deflated = e.Method == kMethodDeflate;
    // -MAX_WBITS selects raw deflate without a zlib header, the form zip entries store.
    if (deflated && inflateInit2(&z, -MAX_WBITS) != Z_OK)
      return fail(QCoreApplication::translate("ArchiveReader", "out of memory."));
    // Ends the inflate stream on every return path, but only when initialisation ran.
    struct InflateEnd {
      z_stream* z;
      bool on;
      ~InflateEnd() {
        if (on) inflateEnd(z);
      }
    } guard{&z, deflated};
    std::uint64_t left = e.Compressed, written = 0;
    std::uint32_t crc = 0;
    // Stored data has no end marker, so it counts as ended from the start.
    bool ended = !deflated;
    const auto deliver = [&](const unsigned char* data, std::size_t size) -> Result<> {
      // Output is checked against the announced size before it is written, so at most e.Size bytes
      // reach the file; written never exceeds e.Size, so the subtraction cannot wrap.
      if (size > e.Size - written)
        return fail(
            QCoreApplication::translate("ArchiveReader",
                                        "it grows past its announced size of %1 bytes (damaged or hostile archive).")
                .arg(e.Size));
      for (std::size_t done = 0; done < size;) {
        // Retries after EINTR and continues after a partial write; 0 or any other error is a write
        // failure.
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return WriteFailure(fail);
        done += static_cast<std::size_t>(n);
      }
      crc = static_cast<std::uint32_t>(crc32_z(crc, data, size));
      written += size;
      FDone += static_cast<qint64>(size);
      // Progress is reported after each written piece, in bytes against the total of all files.
      if (FProgress) FProgress(FDone, FTotal);
      return {};
    };
    while (left > 0) {
      // Cancellation is checked once per input piece of up to kChunk bytes.
      if (FCancel && FCancel->load()) return fail(QCoreApplication::translate("ArchiveReader", "Cancelled."));
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
      if (auto read = in.ReadAt(pos, input.data(), piece); !read) return fail(read.error());
      pos += piece;
      left -= piece;
      if (!deflated) {
        if (auto delivered = deliver(input.data(), piece); !delivered) return delivered;
        continue;
      }
      z.next_in = input.data();
      z.avail_in = static_cast<uInt>(piece);
      // Inflates until the stream ends; after Z_STREAM_END the remaining compressed bytes are
      // still read but no longer inflated.
      while (!ended) {
        z.next_out = output.data();
        z.avail_out = static_cast<uInt>(output.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
          return fail(QCoreApplication::translate("ArchiveReader", "its compressed data is damaged (in volume \"%1\").")
                          .arg(in.VolumeLabel(pos - 1)));
        if (auto delivered = deliver(output.data(), output.size() - z.avail_out); !delivered) return delivered;
        ended = rc == Z_STREAM_END;
        // More input is needed once it is all taken and the output had room.
        if (rc == Z_BUF_ERROR || (z.avail_in == 0 && z.avail_out != 0)) break;
      }
    }
    // Final checks: the deflate stream ended, the byte count matches the announced size, and the
    // CRC of what was written matches the entry's.
    if (!ended)
      return fail(QCoreApplication::translate("ArchiveReader", "its compressed data ends early (damaged archive)."));
    if (written != e.Size)
      return fail(QCoreApplication::translate("ArchiveReader", "it holds %1 bytes instead of %2 (damaged archive).")
                      .arg(written)
                      .arg(e.Size));
    if (crc != e.Crc) return fail(QCoreApplication::translate("ArchiveReader", "CRC error (damaged archive)."));
    return {};
  }

  ArchiveSource& FSource;
  QString FDest;
  const ArchiveProgress& FProgress;
  const std::atomic<bool>* FCancel;
  qint64 FTotal = 0, FDone = 0;
  std::vector<std::uint64_t> FDataStart;  // per entry, where its data starts
  // Read once per Extractor, before any file is written.
  const mode_t FFileMode = UserFileMode();
  QString FFolder;  // of the file being written
  ExtractSummary FSummary;
  // Names tried per file: its own, then ' (2)' up to ' (9999)'.
  static constexpr int kMaxCopies = 9999;
};

}  // namespace

Result<ExtractSummary> Archiver::Extract(const QString& lastVolume, const QString& destFolder) const {
  ArchiveSource source;
  if (auto opened = source.Open(lastVolume); !opened) return Failure(opened.error());
  // The destination is made absolute and cleaned first, so a relative path or '..' in it resolves
  // once for every later check.
  Extractor extractor(source, QDir::cleanPath(QFileInfo(destFolder).absoluteFilePath()), FProgress, FCancel);
  return extractor.Run();
}

// Reads the central directory alone; none of Extract's name, layout or size checks are made.
Result<std::vector<ArchiveEntryInfo>> Archiver::List(const QString& lastVolume) const {
  ArchiveSource source;
  if (auto opened = source.Open(lastVolume); !opened) return Failure(opened.error());
  std::vector<ArchiveEntryInfo> entries;
  for (const ReadEntry& e : source.Entries())
    entries.push_back(ArchiveEntryInfo{e.Name, e.Folder(), e.Size, e.Compressed, e.Method, e.Flags, e.Crc, e.Disk,
                                       e.Offset});
  return entries;
}
