/*
 * Keeps one process-wide memory of mailbox lists, headers and taken or looked-at UIDs behind a
 * single mutex, loads it lazily from memory files and writes it back whole through a renamed
 * ".part" file. It also downloads one message through a size-bounded stream into a temporary work
 * file, checks its size and MIME limits, and parses it into the current message. Run wraps each
 * operation, so thrown exceptions become a MailCode, and a failure noted locally takes precedence
 * over the generic code. NewSession must come before Run. UseMemory sets the key that MarkTaken,
 * WasTaken, MarkLooked and WasLooked use, and SaveMemory only writes keys that UseMemory has tied
 * to the memory file.
 */
#include "transport/MailReceiver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

#include <vmime/vmime.hpp>

#include "platform/ErrorLog.h"
#include "transport/Certificates.h"
#include "transport/HeaderText.h"
#include "transport/MailboxMemory.h"
#include "transport/MailSession.h"
#include "transport/MailStrings.h"
#include "transport/ReceivedMessage.h"

using mail::Remembered;
using mail::ToStd;

namespace {

// Shared by every MailReceiver in the process; each access to its maps happens with Lock held.
struct HeaderMemory {
  QMutex Lock;
  // Remembered state per mailbox key: headers by UID, taken and looked UIDs, list order and next
  // UID.
  std::map<QString, Remembered> Accounts;
  // Memory files read by this process, with the mailboxes (keys) each keeps.
  std::map<QString, std::set<QString>> Files;
  // A digest of what each memory file holds, so that an unchanged memory is not written again.
  std::map<QString, size_t> Written;
  // A function-local static is built on first use, and the language makes that initialisation
  // thread-safe.
  static HeaderMemory& Get() {
    static HeaderMemory m;
    return m;
  }
};

// Reads path into memory once per process (memory.Lock held). A damaged or
// unreadable file is left aside: the next pass reads the whole mailbox.
void LoadMemoryFile(HeaderMemory& memory, const QString& path) {
  // The Files entry is made before any check, so a missing or unreadable path is tried only once
  // per process until ForgetHeaders clears Files.
  if (path.isEmpty() || memory.Files.count(path)) return;
  std::set<QString>& keys = memory.Files[path];
  QFile f(path);
  if (!f.exists()) return;
  QByteArray bytes;
  // A file over kMaxMemoryFile, or one that will not open, leaves bytes empty, and that empty text
  // still goes to ReadMemoryFile.
  if (f.size() <= mail::kMaxMemoryFile && f.open(QIODevice::ReadOnly)) bytes = f.readAll();
  std::map<QString, Remembered> read;
  const bool good = mail::ReadMemoryFile(bytes, read);
  if (!good) {
    qCWarning(lcKestro, "The mailbox memory %s cannot be read; the next pass reads the whole mailbox",
              qUtf8Printable(QDir::toNativeSeparators(path)));
    return;
  }
  // try_emplace keeps an entry this process already holds, yet the key still joins this file's
  // set, so SaveMemory writes the newer entry into it.
  for (auto& [key, r] : read) {
    keys.insert(key);
    // What this process learnt since is newer.
    memory.Accounts.try_emplace(key, std::move(r));
  }
}

// Passes what is written on to out until it would go past bound; that write
// calls overrun with the size the mail would have come to, and throws.
class BoundedOutput : public vmime::utility::outputStream {
public:
  // out is held by reference and must outlive this stream.
  BoundedOutput(vmime::utility::outputStream& out, qint64 bound, std::function<void(qint64)> overrun)
      : FOut(out), FBound(bound), FOverrun(std::move(overrun)) {}
  void flush() override { FOut.flush(); }

protected:
  void writeImpl(const vmime::byte_t* const data, const size_t count) override {
    // FWritten never exceeds FBound, so the difference is never negative. Example: bound 10,000,
    // 9,000 written, a write of 1,500 calls overrun(10,500) and writes none of it.
    if (count > size_t(FBound - FWritten)) {
      FOverrun(FWritten + qint64(count));
      // The exception unwinds through the library to Run, where FLocalFailure, already set by the
      // overrun callback, picks the code.
      throw std::length_error("the mail is larger than it may be");
    }
    FOut.write(data, count);
    FWritten += qint64(count);
  }

private:
  vmime::utility::outputStream& FOut;
  const qint64 FBound;
  qint64 FWritten = 0;
  std::function<void(qint64)> FOverrun;
};

}  // namespace

// The state made here lets BytesReceived and BytesSent answer before the first session.
MailReceiver::MailReceiver(const QString& protocol) : FProtocol(protocol), FCaFile(mail::InstalledCaFile()) {
  mail::InitMailLibrary();
  FState = std::make_shared<mail::SessionState>();
}

MailReceiver::~MailReceiver() = default;

std::shared_ptr<mail::SessionState> MailReceiver::NewSession() {
  auto state = std::make_shared<mail::SessionState>();
  // A time-out of zero or less falls back to 60 seconds.
  state->TimeOutSec = FTimeOut > 0 ? FTimeOut : 60;
  // The counters carry over from the previous state, so the totals count from construction, not
  // from this session.
  state->BytesIn = FState ? FState->BytesIn.load() : 0;
  state->BytesOut = FState ? FState->BytesOut.load() : 0;
  if (!FLogFile.isEmpty()) state->Log = std::make_shared<mail::SessionLog>(FLogFile, FProtocol, true);
  FState = state;
  // Stores that NewStore makes later come from this session.
  FSession = vmime::net::session::create();
  return state;
}

// Clears the per-operation failure notes so that no earlier operation's overrun or local fault
// leaks into this one.
MailCode MailReceiver::Run(const std::function<void()>& fn) {
  FLocalFailure = MailCode::Ok;
  FOverrun.clear();
  MailCode code = mail::Guard(*FState, [&] {
    FState->Failure = mail::SocketFailure::None;
    fn();
  });
  // The work file could not be written: a local fault, not the server's.
  if (code != MailCode::Ok && FLocalFailure != MailCode::Ok) code = FLocalFailure;
  FLastError = mail::FailureText(code, *FState);
  return code;
}

// Positions are 1-based; out of range gives an empty string, -1 or false.
QString MailReceiver::Subject(int i) const { return ValidIndex(i) ? FList[size_t(i - 1)].Headers.Subject : QString(); }
QString MailReceiver::FromAddr(int i) const { return ValidIndex(i) ? FList[size_t(i - 1)].Headers.FromAddr : QString(); }
QString MailReceiver::Uid(int i) const { return ValidIndex(i) ? FList[size_t(i - 1)].Uid : QString(); }
qint64 MailReceiver::Size(int i) const { return ValidIndex(i) ? FList[size_t(i - 1)].Headers.Size : -1; }
bool MailReceiver::Deleted(int i) const { return ValidIndex(i) && FList[size_t(i - 1)].Headers.Deleted; }

void MailReceiver::MarkTaken(int i) {
  // Does nothing before UseMemory has set FKey or for a message without a UID; the mark reaches
  // disk only with SaveMemory.
  if (!ValidIndex(i) || Uid(i).isEmpty() || FKey.isEmpty()) return;
  auto& memory = HeaderMemory::Get();
  QMutexLocker lock(&memory.Lock);
  memory.Accounts[FKey].Taken.insert(Uid(i));
}

void MailReceiver::MarkLooked(int i) {
  if (!ValidIndex(i) || Uid(i).isEmpty() || FKey.isEmpty()) return;
  auto& memory = HeaderMemory::Get();
  QMutexLocker lock(&memory.Lock);
  memory.Accounts[FKey].Looked.insert(Uid(i));
}

bool MailReceiver::WasLooked(int i) const {
  if (!ValidIndex(i) || Uid(i).isEmpty() || FKey.isEmpty()) return false;
  auto& memory = HeaderMemory::Get();
  QMutexLocker lock(&memory.Lock);
  auto it = memory.Accounts.find(FKey);
  return it != memory.Accounts.end() && it->second.Looked.count(Uid(i)) > 0;
}

// Adding the key to the file's set is what makes SaveMemory write this mailbox into the file;
// without a memory file only FKey is set.
void MailReceiver::UseMemory(const QString& key) {
  FKey = key;
  if (FMemoryFile.isEmpty()) return;
  auto& memory = HeaderMemory::Get();
  QMutexLocker lock(&memory.Lock);
  LoadMemoryFile(memory, FMemoryFile);
  memory.Files[FMemoryFile].insert(key);
}

void MailReceiver::ForgetOtherGenerations(const QString& key) {
  // Everything up to and including the last "|". For "a|INBOX|17", "a|INBOX|9" is another
  // generation, but "a|INBOX|x|3" is not, because "x|3" is not all digits.
  const QString mailbox = key.left(key.lastIndexOf(QLatin1Char('|')) + 1);
  const auto sameMailbox = [&](const QString& other) {
    if (other == key || !other.startsWith(mailbox) || other.size() == mailbox.size()) return false;
    // Only a generation of this mailbox, not a mailbox whose name goes on
    // with "|": the rest is the UID validity alone.
    return std::all_of(other.begin() + mailbox.size(), other.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
  };
  auto& memory = HeaderMemory::Get();
  QMutexLocker lock(&memory.Lock);
  // Removed from the file key sets as well, so the next SaveMemory drops them from the file too.
  std::erase_if(memory.Accounts, [&](const auto& entry) { return sameMailbox(entry.first); });
  for (auto& [file, keys] : memory.Files) std::erase_if(keys, sameMailbox);
}

void MailReceiver::SaveMemory() const {
  if (FMemoryFile.isEmpty()) return;
  auto& memory = HeaderMemory::Get();
  QMutexLocker lock(&memory.Lock);
  std::vector<std::pair<QString, const Remembered*>> boxes;
  // Only keys of this file that still exist in Accounts are written; keys removed by
  // ForgetOtherGenerations are already gone from the set.
  for (const QString& key : memory.Files[FMemoryFile])
    if (auto it = memory.Accounts.find(key); it != memory.Accounts.end()) boxes.emplace_back(key, &it->second);
  const QByteArray bytes = mail::MemoryFileText(boxes);
  // Complete or not at all (renamed into place), only for the user; not
  // forced to the disk: a memory lost with a power cut costs one whole read.
  const size_t digest = qHash(bytes);
  // Text whose hash equals the last successful write of this file is not written again.
  if (auto it = memory.Written.find(FMemoryFile); it != memory.Written.end() && it->second == digest) return;
  // Written to ".part" with owner-only permissions, then renamed over the memory file, so readers
  // find either the old file or the new one whole.
  QDir().mkpath(QFileInfo(FMemoryFile).absolutePath());
  QFile f(FMemoryFile + QStringLiteral(".part"));
  const bool written = f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                       f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                       f.write(bytes) == bytes.size() && f.flush();
  f.close();
  // On failure the ".part" file is removed and Written stays unchanged, so the next SaveMemory
  // tries again.
  if (!written || ::rename(QFile::encodeName(f.fileName()).constData(), QFile::encodeName(FMemoryFile).constData()) != 0) {
    qCWarning(lcKestro, "The mailbox memory %s cannot be written: %s", qUtf8Printable(QDir::toNativeSeparators(FMemoryFile)),
              qUtf8Printable(f.errorString()));
    f.remove();
    return;
  }
  memory.Written[FMemoryFile] = digest;
}

bool MailReceiver::WasTaken(int i) const {
  if (!ValidIndex(i) || Uid(i).isEmpty() || FKey.isEmpty()) return false;
  auto& memory = HeaderMemory::Get();
  QMutexLocker lock(&memory.Lock);
  auto it = memory.Accounts.find(FKey);
  return it != memory.Accounts.end() && it->second.Taken.count(Uid(i)) > 0;
}

// These accessors delegate to the parsed message; without one they give empty values.
QString MailReceiver::BodyText() const { return FCurrent ? FCurrent->BodyText() : QString(); }
QString MailReceiver::HeaderField(const char* name) const { return FCurrent ? FCurrent->HeaderField(name) : QString(); }
int MailReceiver::AttachmentCount() const { return FCurrent ? FCurrent->AttachmentCount() : 0; }
QString MailReceiver::AttachmentFileName(int index) const {
  // The caller's 1-based index becomes the 0-based index ReceivedMessage takes.
  return FCurrent ? FCurrent->AttachmentFileName(index - 1) : QString();
}
MailCode MailReceiver::SaveAttachment(int index, const QString& path) const {
  // Without a current message, NoSuchMessage is returned.
  return FCurrent ? FCurrent->SaveAttachment(index - 1, path) : MailCode::NoSuchMessage;
}
QString MailReceiver::MessageId() const { return FCurrent ? FCurrent->MessageId() : QString(); }

// The work file is kept closed after parsing, so it is reopened by name and read from its start.
QByteArray MailReceiver::RawText(qint64 maxBytes) const {
  if (!FCurrent || !FWorkFile) return {};
  QFile file(FWorkFile->fileName());
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.read(maxBytes);
}
qint64 MailReceiver::BytesReceived() const { return FState ? FState->BytesIn.load() : 0; }
qint64 MailReceiver::BytesSent() const { return FState ? FState->BytesOut.load() : 0; }

QString MailReceiver::ServerReply() const { return FState ? FState->ServerReply : QString(); }

// Clearing Files makes UseMemory read each memory file again, and clearing Written makes the next
// SaveMemory write even unchanged text.
void MailReceiver::ForgetHeaders() {
  auto& memory = HeaderMemory::Get();
  QMutexLocker lock(&memory.Lock);
  memory.Accounts.clear();
  memory.Files.clear();
  memory.Written.clear();
}

bool MailReceiver::TooLarge(int i) {
  // An unknown size (-1) never counts as too large.
  if (Size(i) <= kMaxMailBytes) return false;
  FOverLimits = QStringLiteral("%1 bytes, more than %2").arg(Size(i)).arg(kMaxMailBytes);
  return true;
}

void MailReceiver::ClearCurrent() {
  FOverLimits.clear();
  FCurrent.reset();
  FWorkFile.reset();
}

// Example: announced 1,000,000 gives 2,004,096; announced 30,000,000 would give 60,004,096, which
// is capped at 40,000,000; -1 or above the cap gives the cap.
qint64 MailReceiver::ReadBound(int i) const {
  const qint64 announced = Size(i);
  if (announced < 0 || announced > kMaxMailBytes) return kMaxMailBytes;
  return std::min(kMaxMailBytes, 2 * announced + 4096);
}

std::unique_ptr<vmime::utility::outputStream> MailReceiver::BoundedStream(vmime::utility::outputStream& out, int i,
                                                                           const QString& what) {
  const qint64 bound = ReadBound(i);
  const qint64 announced = Size(i);
  const QString mail = !what.isEmpty() ? what : QStringLiteral("message %1 (UID %2)").arg(i).arg(Uid(i));
  // The callback captures this, so the stream must not outlive the receiver.
  return std::make_unique<BoundedOutput>(out, bound, [this, bound, announced, mail](qint64 reached) {
    // An overrun below the cap means the server sent more than it announced (Protocol). Reaching
    // the cap itself is OverLimits, even with a known size: an announced 30,000,000 already gives
    // the capped bound.
    if (announced >= 0 && bound < kMaxMailBytes) {
      FOverrun = QStringLiteral("%1 went past %2 (%3 announced), stopped before %4")
                     .arg(mail, ByteCountText(bound), ByteCountText(announced), ByteCountText(reached));
      FLocalFailure = MailCode::Protocol;
    } else {
      FOverLimits = QStringLiteral("more than %1 bytes").arg(kMaxMailBytes);
      FOverrun = QStringLiteral("%1 went past %2").arg(mail, ByteCountText(kMaxMailBytes));
      FLocalFailure = MailCode::OverLimits;
    }
  });
}

// Uses the text the overrun callback left in FOverrun.
void MailReceiver::NoteOverrun() {
  const QString text = QStringLiteral("The %1 server %2 sent more than it may: %3. The mail stays on the server; "
                                      "the connection was dropped.")
                           .arg(FProtocol, FServer, FOverrun);
  qCWarning(lcKestro, "%s", qUtf8Printable(text));
  if (FState->Log) FState->Log->Note(text);
  // Whatever the socket waits for ends at once: the server is in the middle of an answer.
  FState->Abandoned = true;
}

void MailReceiver::TakeApart(const std::shared_ptr<vmime::net::message>& msg, int i) {
  TakeApart([&](std::ostream& out) {
    vmime::utility::outputStreamAdapter file(out);
    const std::unique_ptr<vmime::utility::outputStream> os = BoundedStream(file, i);
    msg->extract(*os);
    os->flush();
  });
}

// The folder is created if missing. The failure is noted in FLocalFailure before throwing, so Run
// reports a local write fault.
std::unique_ptr<QTemporaryFile> MailReceiver::NewWorkFile() {
  const QString folder = FWorkFolder.isEmpty() ? QDir::tempPath() : FWorkFolder;
  QDir().mkpath(folder);
  auto file = std::make_unique<QTemporaryFile>(folder + QStringLiteral("/kestro-mail-XXXXXX.eml"));
  if (!file->open()) {
    FLocalFailure = mail::LocalWriteFailure(errno, folder);
    throw vmime::exceptions::filesystem_exception("Cannot create a work file in " + ToStd(folder), vmime::utility::path());
  }
  return file;
}

void MailReceiver::TakeApart(const std::function<void(std::ostream&)>& write) {
  ClearCurrent();
  const QString folder = FWorkFolder.isEmpty() ? QDir::tempPath() : FWorkFolder;
  FWorkFile = NewWorkFile();
  // The file is closed here and reopened by name through std::ofstream, truncated.
  FWorkFile->close();
  {
    std::ofstream out(ToStd(FWorkFile->fileName()), std::ios::binary | std::ios::trunc);
    // Cleared so that an errno left by earlier calls is not reported as this write's cause.
    errno = 0;
    try {
      write(out);
      out.flush();
    } catch (...) {
      // The library stops at a failed write as well.
      if (!out) FLocalFailure = mail::LocalWriteFailure(errno, folder);
      throw;
    }
    // A write can fail without throwing, leaving only the stream's failed state.
    if (!out) {
      FLocalFailure = mail::LocalWriteFailure(errno, folder);
      throw vmime::exceptions::filesystem_exception("Cannot write the work file in " + ToStd(folder), vmime::utility::path());
    }
  }
  // The other overload takes ownership; its ClearCurrent finds FWorkFile already moved out.
  TakeApart(std::move(FWorkFile));
}

void MailReceiver::TakeApart(std::unique_ptr<QTemporaryFile> written) {
  // Clears the previous message and its limits before taking ownership of the new work file.
  ClearCurrent();
  FWorkFile = std::move(written);
  FWorkFile->close();
  // Bounded before it is parsed: the parser recurses once per nesting level.
  // One scan of the file checks the limits and makes the skeleton that is parsed.
  const QString file = FWorkFile->fileName();
  mail::MimeSkeleton skeleton;
  // The size is checked first; only a file within kMaxMailBytes is scanned for depth and part
  // count.
  if (const qint64 size = QFileInfo(file).size(); size > kMaxMailBytes) {
    FOverLimits = QStringLiteral("%1 bytes, more than %2").arg(size).arg(kMaxMailBytes);
  } else {
    skeleton = mail::ScanMime(file, mail::ReceivedMessage::kMaxMarkedBody, kMaxMimeDepth, kMaxMimeParts);
    FOverLimits = skeleton.OverLimits;
  }
  if (!FOverLimits.isEmpty()) {
    FLocalFailure = MailCode::OverLimits;
    // The exception only carries the failure to Run; FLocalFailure makes the code OverLimits.
    throw vmime::exceptions::invalid_argument();
  }
  // FWorkFile stays alive beside the parsed message so RawText can read it.
  FCurrent = std::make_unique<mail::ReceivedMessage>(file, skeleton);
}

// The lock is released while fetch runs, so server traffic never holds the process-wide memory.
void MailReceiver::ResolveHeaders(const QString& key, const QStringList& uids,
                                   const std::function<std::vector<MailHeaders>(const std::vector<int>&)>& fetch) {
  auto& memory = HeaderMemory::Get();
  FList.clear();
  FList.resize(size_t(uids.size()));
  std::vector<int> missing;  // 1-based positions
  {
    QMutexLocker lock(&memory.Lock);
    const std::map<QString, MailHeaders>& known = memory.Accounts[key].Headers;
    for (int i = 0; i < uids.size(); ++i) {
      FList[size_t(i)].Uid = uids[i];
      // A message with an empty UID is never looked up and is always fetched.
      auto it = uids[i].isEmpty() ? known.end() : known.find(uids[i]);
      if (it != known.end()) FList[size_t(i)].Headers = it->second;
      else missing.push_back(i + 1);
    }
  }
  FHeadersFetched = int(missing.size());
  if (!missing.empty()) {
    const std::vector<MailHeaders> got = fetch(missing);
    // Positions that fetch returned no headers for keep the defaults (size -1).
    for (size_t k = 0; k < missing.size() && k < got.size(); ++k) FList[size_t(missing[k] - 1)].Headers = got[k];
  }
  // Remember exactly what the mailbox holds now.
  QMutexLocker lock(&memory.Lock);
  Remembered& r = memory.Accounts[key];
  const size_t found = size_t(uids.size()) - missing.size();
  // When the number of remembered headers equals the number found, nothing remembered left the
  // mailbox. Example: 10 remembered, list of 12 with 10 found, so only the 2 new ones are added.
  if (found == r.Headers.size()) {
    // Nothing remembered is gone (the usual case): only the new mails join.
    for (int p : missing)
      if (!uids[p - 1].isEmpty()) r.Headers[uids[p - 1]] = FList[size_t(p - 1)].Headers;
  } else {
    // Otherwise the memory is rebuilt from the current list, and Taken and Looked lose UIDs no
    // longer present.
    std::map<QString, MailHeaders> now;
    for (const Entry& e : FList)
      if (!e.Uid.isEmpty()) now[e.Uid] = e.Headers;
    std::erase_if(r.Taken, [&](const QString& uid) { return !now.count(uid); });
    std::erase_if(r.Looked, [&](const QString& uid) { return !now.count(uid); });
    r.Headers = std::move(now);
  }
  // A message without a usable UID has no place in what is remembered, and
  // a list with a gap tells no message's number: none is kept then.
  r.Order = uids.contains(QString()) ? QStringList() : uids;
  // RememberedOrder answers false until RememberUidNext stores a value for this list again.
  r.UidNext = 0;
}

void MailReceiver::RememberUidNext(const QString& key, quint32 uidNext) {
  auto& memory = HeaderMemory::Get();
  QMutexLocker lock(&memory.Lock);
  memory.Accounts[key].UidNext = uidNext;
}

bool MailReceiver::RememberedOrder(const QString& key, QStringList& order, quint32& uidNext) {
  auto& memory = HeaderMemory::Get();
  QMutexLocker lock(&memory.Lock);
  auto it = memory.Accounts.find(key);
  // A UidNext of zero means no order is usable, as ResolveHeaders leaves it.
  if (it == memory.Accounts.end() || it->second.UidNext == 0) return false;
  order = it->second.Order;
  uidNext = it->second.UidNext;
  return true;
}

QStringList MailReceiver::RememberedList(const QString& key) {
  auto& memory = HeaderMemory::Get();
  QMutexLocker lock(&memory.Lock);
  auto it = memory.Accounts.find(key);
  return it == memory.Accounts.end() ? QStringList() : it->second.Order;
}

void MailReceiver::ForgetFromList(const QString& key, const QStringList& uids) {
  auto& memory = HeaderMemory::Get();
  QMutexLocker lock(&memory.Lock);
  auto it = memory.Accounts.find(key);
  if (it == memory.Accounts.end()) return;
  const std::set<QString> gone(uids.begin(), uids.end());
  // Only the order changes; headers and marks stay until a list lacks those UIDs.
  it->second.Order.removeIf([&](const QString& uid) { return gone.count(uid) > 0; });
}

// Removes the UIDs from headers, marks and order at once.
void MailReceiver::ForgetUids(const QString& key, const QStringList& uids) {
  auto& memory = HeaderMemory::Get();
  QMutexLocker lock(&memory.Lock);
  auto it = memory.Accounts.find(key);
  if (it == memory.Accounts.end()) return;
  const std::set<QString> gone(uids.begin(), uids.end());
  for (const QString& uid : gone) {
    it->second.Headers.erase(uid);
    it->second.Taken.erase(uid);
    it->second.Looked.erase(uid);
  }
  it->second.Order.removeIf([&](const QString& uid) { return gone.count(uid) > 0; });
}

void MailReceiver::RememberDeleted(const QString& key, const QStringList& uids) {
  auto& memory = HeaderMemory::Get();
  QMutexLocker lock(&memory.Lock);
  auto it = memory.Accounts.find(key);
  // The key is not created, and UIDs without remembered headers are ignored.
  if (it == memory.Accounts.end()) return;
  for (const QString& uid : uids) {
    auto h = it->second.Headers.find(uid);
    if (h != it->second.Headers.end()) h->second.Deleted = true;
  }
}

void MailReceiver::RememberList(const QString& key, const std::vector<int>& positions) const {
  auto& memory = HeaderMemory::Get();
  QMutexLocker lock(&memory.Lock);
  // Creates the key's memory when absent and copies the current FList headers at each valid
  // position.
  Remembered& r = memory.Accounts[key];
  for (int p : positions)
    if (ValidIndex(p) && !Uid(p).isEmpty()) r.Headers[Uid(p)] = FList[size_t(p - 1)].Headers;
}

std::vector<MailHeaders> MailReceiver::HeadersOf(const std::vector<std::shared_ptr<vmime::net::message>>& msgs) {
  std::vector<MailHeaders> out;
  out.reserve(msgs.size());
  for (const auto& m : msgs) {
    auto h = m->getHeader();
    // Only subject and sender are filled, in the order of msgs; Size and Deleted keep their
    // defaults.
    out.push_back({mail::HeaderText(h, vmime::fields::SUBJECT), mail::HeaderFrom(h)});
  }
  return out;
}

std::shared_ptr<vmime::net::store> MailReceiver::NewStore(const char* plain, const char* secure) {
  const std::shared_ptr<mail::SessionState> state = FState;
  const vmime::utility::url url(mail::ServiceProtocol(FSecurity, plain, secure), ToStd(FServer),
                                vmime::port_t(FPort));
  auto store = FSession->getStore(url);
  // The store is set up with the session state taken at the start of the call.
  mail::SetUpService(store, state, FCaFile, FSecurity);
  if (FTokens)
    mail::SetTokenLogin(store, FAccount, FToken, FTokens->Mechanism());
  else
    mail::SetLogin(store, FAccount, FPassword);
  // One SASL mechanism and no fallback: a wrong password costs one login.
  store->setProperty("options.sasl.fallback", false);
  return store;
}
