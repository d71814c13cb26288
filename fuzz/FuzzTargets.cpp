/*
 * Runs each fuzz input through one of the program's parsers and checks rules that must hold
 * whatever the bytes are, aborting through Broken when one fails. Targets that write to disk work
 * inside Scratch, one temporary folder per process that is emptied before and after each input,
 * and then check that nothing appeared beside the names they expect. Round-trip targets parse,
 * write back and parse again, and compare the two results. Accepted refusals are caught exceptions
 * or early returns, and every target returns 0, as libFuzzer requires. Targets() pairs each name
 * with its body for the fuzz programs and the regression test.
 */
#include "fuzz/FuzzTargets.h"

#include <QByteArray>
#include <QDir>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>

#include "archive/Archiver.h"
#include "config/ConfigStore.h"
#include "config/CompoundDocument.h"
#include "config/MemTable.h"
#include "config/Storage.h"
#include "core/Jobs.h"
#include "core/Table.h"
#include "message/DeliveryReport.h"
#include "message/PrivateFormat.h"
#include "message/MessageCipher.h"
#include "message/PeerMessage.h"
#include "message/Stamp.h"
#include "transport/MailboxMemory.h"
#include "transport/MailSession.h"
#include "transport/ReceivedMessage.h"

namespace fs = std::filesystem;

namespace fuzz {

namespace {

// A broken rule: named on stderr, then abort, which the fuzzer and the
// regression test both report with the input.
[[noreturn]] void Broken(const std::string& what) {
  // The reason goes to stderr before the abort, so it shows next to the crash report.
  std::fprintf(stderr, "fuzz: %s\n", what.c_str());
  std::abort();
}

// The size is passed explicitly, so zero bytes inside the input are kept.
QByteArray Bytes(const std::uint8_t* data, std::size_t size) {
  return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// A folder of this process's own, emptied for every input; every write of a
// target must stay inside it.
class Scratch {
public:
  Scratch() {
    // The folder is made once per process, on first use, from a mkdtemp pattern whose X's become a
    // unique suffix. The atexit handler removes it, with whatever is left inside, when the process
    // ends.
    static const fs::path base = [] {
      std::string pattern = (fs::temp_directory_path() / "kestro-fuzz-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) Broken("no scratch folder");
      std::atexit([] { std::error_code ec; fs::remove_all(Base(), ec); });
      return fs::path(pattern);
    }();
    // This sets the same path on every construction, so every Scratch names the one folder.
    Base() = base;
    // The folder is emptied on entry, so each input starts from an empty folder whatever ran
    // before it.
    Clear();
  }
  // The folder is emptied again on leaving, so one input's leftovers never reach the next.
  ~Scratch() { Clear(); }
  static fs::path& Base() {
    static fs::path path;
    return path;
  }
  fs::path operator/(const char* name) const { return Base() / name; }
  // Fails unless the folder holds exactly these names at its top.
  void ExpectOnly(const std::set<std::string>& names) const {
    // Only found names that are not in the set abort; a name in the set that is absent is not
    // checked.
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(Base())) found.insert(entry.path().filename().string());
    for (const std::string& name : found)
      if (!names.count(name)) Broken("written outside its folder: " + name);
  }

private:
  void Clear() {
    std::error_code ec;
    // Each top-level entry is removed with its contents and errors are ignored; the folder itself
    // stays for the next input.
    for (const auto& entry : fs::directory_iterator(Base(), ec)) fs::remove_all(entry.path(), ec);
  }
};

// What extraction left below a folder: no symbolic link, no temporary part,
// no mode beyond the user's (set-uid, set-gid, group or world write).
void ExpectSafeTree(const fs::path& folder) {
  std::error_code ec;
  // If nothing was extracted and there is no output folder, the check passes.
  if (!fs::exists(folder, ec)) return;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st;
    const std::string path = it->path().string();
    // lstat, not stat, so a link is seen as itself rather than as its target; the iterator does
    // not follow directory links either.
    if (::lstat(path.c_str(), &st) != 0) Broken("cannot stat " + path);
    if (S_ISLNK(st.st_mode)) Broken("extraction made a symbolic link: " + path);
    if (it->path().filename().string().starts_with(".kestro-part-")) Broken("a temporary part was left: " + path);
    // Only regular files are checked for these mode bits; folders are not.
    if (S_ISREG(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID | S_IWGRP | S_IWOTH)))
      Broken("an extracted file has the mode " + std::to_string(st.st_mode & 07777) + ": " + path);
  }
}

bool WriteBytes(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  // Returns false when the open, the full write or the close fails; the close is checked because
  // buffered data is written then.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

// Lists and extracts the archive whose volumes are in scratch/in, the last one
// named last, into scratch/out; nothing else may change.
void ExtractVolumes(const Scratch& scratch, const std::set<std::string>& volumes, const std::string& last) {
  // The listing and the extraction both get the last volume's path. Their results are ignored:
  // refusing the archive is allowed, and only the side effects are checked.
  const QString in = QString::fromStdString((scratch / "in").string());
  const QString out = QString::fromStdString((scratch / "out").string());
  const QString lastPath = in + '/' + QString::fromStdString(last);
  const Archiver archiver;
  (void)archiver.List(lastPath);
  (void)archiver.Extract(lastPath, out);
  // The archiver may write only into in and out.
  scratch.ExpectOnly({"in", "out"});
  std::set<std::string> left;
  // The set of volume names must be unchanged: none removed, renamed or added.
  for (const auto& entry : fs::directory_iterator(scratch / "in")) left.insert(entry.path().filename().string());
  if (left != volumes) Broken("the volumes' folder changed");
  ExpectSafeTree(scratch / "out");
}

// Reads every field of every row, nested tables too.
void ReadAll(TTable& table, const std::vector<FieldDef>& fields, int depth = 0) {
  // Depth 0 is the top table, so this allows one level beyond kMaxTableDepth before aborting.
  if (depth > TMemTable::kMaxTableDepth + 1) Broken("tables nest deeper than allowed");
  // Every row is visited from First until Eof. Nested fields recurse with their own field list;
  // other fields are read as strings, so each type's conversion runs.
  for (table.First(); !table.Eof(); table.Next()) {
    for (const FieldDef& f : fields) {
      if (f.Type == FieldType::Table) {
        ReadAll(table.Nested(f.Name), f.Fields, depth + 1);
      } else {
        (void)table.AsString(f.Name);
      }
    }
  }
}

}  // namespace

int PeerSubject(const std::uint8_t* data, std::size_t size) {
  const QString text = QString::fromUtf8(Bytes(data, size));
  // The subject is parsed against a fixed stamp, so an input gives the same result on every run.
  const peer::ReceivedSubject s = peer::ParseSubject(text, QStringLiteral("20240102030405006"));
  // Only subjects recognised as the program's own go through acceptance between two fixed stamps,
  // the ident check, the reply split, and a command lookup on both the encrypted payload and the
  // whole rest.
  if (s.Ours) {
    (void)peer::Accepts(s, QStringLiteral("20200101000000000"), QStringLiteral("20210101000000000"));
    (void)IsStamp(s.IdentBase);
    const peer::ReplyRest rest = peer::SplitReplyRest(s.SubjectRest);
    (void)peer::CommandOf(rest.EncPayload);
    (void)peer::CommandOf(s.SubjectRest);
  }
  // SplitJobTag is tried on the parsed ident and on the raw text. ConvertError is the one
  // exception allowed out of it; any other escapes and ends the run as a crash.
  for (const QString& tag : {s.Ident, text}) {
    try {
      (void)SplitJobTag(tag);
    } catch (const ConvertError&) {
      // a number part that is not a number: refused with its text
    }
  }
  (void)peer::RemoveLineBreaks(text);
  return 0;
}

int MessageCipherText(const std::uint8_t* data, std::size_t size) {
  // Static, so the key is set once per process: the comma expression runs SetPeerKey while the
  // static is initialised and yields true.
  static MessageCipher cipher;
  static const bool keyed = (peer::SetPeerKey(cipher, QStringLiteral("alice@example.org")), true);
  (void)keyed;
  const QByteArray bytes = Bytes(data, size);
  const QString text = QString::fromUtf8(bytes);
  (void)cipher.DecryptText(peer::RemoveLineBreaks(text));
  (void)cipher.DecryptTextBytes(text);
  // Unlike the text paths, these must hold for any bytes: encrypting and then decrypting gives
  // them back exactly, and so does Base64 encoding and then decoding.
  if (cipher.Decrypt(cipher.Encrypt(bytes)) != bytes) Broken("decryption does not undo encryption");
  if (MessageCipher::Base64Decode(QString::fromLatin1(MessageCipher::Base64Encode(bytes))) != bytes)
    Broken("Base64 does not round-trip");
  return 0;
}

int ZipVolume(const std::uint8_t* data, std::size_t size) {
  // The scratch folder is emptied on entry, so in is made fresh for each input.
  const Scratch scratch;
  fs::create_directory(scratch / "in");
  if (!WriteBytes(scratch / "in" / "disk.zip", data, size)) Broken("cannot write the volume");
  ExtractVolumes(scratch, {"disk.zip"}, "disk.zip");
  return 0;
}

int ZipVolumes(const std::uint8_t* data, std::size_t size) {
  // An empty input has no count byte and is skipped.
  if (size < 1) return 0;
  // The count is 1 to 4. For example, a first byte of 6 gives 1 + 6 % 4 = 3 volumes and two sizes
  // to read.
  const std::size_t count = 1 + data[0] % 4;
  std::size_t at = 1;
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    std::uint32_t n = 0;
    // Little-endian: byte b goes to bits 8b, and bytes past the end of the input count as zero. So
    // bytes 01 02 followed by the end of the input give 0x0201 = 513.
    for (int b = 0; b < 4; ++b) n |= at < size ? std::uint32_t(data[at++]) << (8 * b) : 0;
    sizes.push_back(n);
  }
  const Scratch scratch;
  fs::create_directory(scratch / "in");
  std::set<std::string> names;
  std::string last;
  for (std::size_t i = 0; i < count; ++i) {
    // This is what the input has left after the header and the pieces already taken; min keeps at
    // from passing size.
    const std::size_t left = size - std::min(at, size);
    // Each volume but the last takes its stated size, clipped to what is left, and the last takes
    // the rest. For example, 10 bytes left with sizes 4 and 20 give pieces of 4, 6 and 0.
    const std::size_t piece = i + 1 < count ? std::min<std::size_t>(sizes[i], left) : left;
    char name[16];
    // The names run disk.001, disk.002 and on, so the last one written is the name handed to the
    // archiver.
    std::snprintf(name, sizeof name, "disk.%03zu", i + 1);
    if (!WriteBytes(scratch / "in" / name, data + std::min(at, size), piece)) Broken("cannot write a volume");
    at += piece;
    names.insert(name);
    last = name;
  }
  ExtractVolumes(scratch, names, last);
  return 0;
}

int CompoundFile(const std::uint8_t* data, std::size_t size) {
  const QByteArray image = Bytes(data, size);
  cfb::Document doc;
  // Input that does not parse is a plain refusal.
  if (doc.Parse(image) != stg::kOk) return 0;
  std::vector<int> streams;
  // Every stream among the first 4096 entries is loaded, so the writer has its contents.
  for (int i = 0; i < 4096; ++i) {
    if (!doc.IsStream(i) && !doc.IsStorage(i)) continue;
    if (doc.IsStream(i) && doc.LoadStream(i) == stg::kOk) streams.push_back(i);
  }
  const std::vector<cfb::ElementInfo> elements = doc.Elements();
  StgResult written = stg::kOk;
  const QByteArray again = doc.Serialize(&written);
  if (written != stg::kOk) return 0;  // a stream that could not be read
  cfb::Document copy;
  // Once written, the document must parse again and list the same elements in the same order, with
  // equal paths and sizes.
  if (copy.Parse(again) != stg::kOk) Broken("a written compound file does not parse");
  const std::vector<cfb::ElementInfo> copied = copy.Elements();
  if (copied.size() != elements.size()) Broken("a written compound file lost elements");
  for (std::size_t i = 0; i < copied.size(); ++i)
    if (copied[i].Path != elements[i].Path || copied[i].Size != elements[i].Size)
      Broken("a written compound file changed an element");
  // The original image is also opened read-only through TRootStorage; ECompDocError is its
  // accepted refusal.
  try {
    auto root = TRootStorage::FromBytes(image, stgRead);
    (void)root->Elements();
  } catch (const ECompDocError&) {
    // refused with its text
  }
  return 0;
}

int ConfigTable(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const QByteArray rest = Bytes(data + 1, size - 1);
  // The first byte only picks the branch: an even byte reads the rest as a table packet.
  if (data[0] % 2 == 0) {
    TMemTable table;
    try {
      // ETableError is the accepted refusal of a packet.
      table.LoadPacket(rest);
    } catch (const ETableError&) {
      return 0;
    }
    ReadAll(table, table.Fields());
    TMemTable copy;
    // A table that loaded must save to a packet that reloads without throwing and keeps its row
    // count.
    copy.LoadPacket(table.SavePacket());  // must not throw
    if (copy.RecordCount() != table.RecordCount()) Broken("a saved table lost rows");
    return 0;
  }
  // For an odd byte, the cipher is keyed once with the configuration file key, and the rest is
  // encrypted first, so DecodeFile gets the fuzzer's bytes as the file's plain contents.
  static MessageCipher cipher;
  static const bool keyed = (ConfigStore::KeyFileCipher(cipher), true);
  (void)keyed;
  const QByteArray file = cipher.Encrypt(rest);
  // The same contents are tried under both configuration layouts. ConfigFileError skips a layout,
  // and a table that decoded has every field read.
  for (const auto& [name, fields] :
       {std::pair{kTableMain, ConfigStore::MainFields()}, std::pair{kTableMain103, ConfigStore::Main103Fields()}}) {
    TMemTable table(name);
    table.Define(fields);
    try {
      ConfigStore::DecodeFile(file, table, cipher, QStringLiteral("server.cfg"));
    } catch (const ConfigFileError&) {
      continue;
    }
    ReadAll(table, table.Fields());
  }
  return 0;
}

int ReceivedMail(const std::uint8_t* data, std::size_t size) {
  mail::InitMailLibrary();
  const Scratch scratch;
  const fs::path raw = scratch / "mail.eml";
  if (!WriteBytes(raw, data, size)) Broken("cannot write the mail");
  fs::create_directory(scratch / "saved");
  try {
    const mail::ReceivedMessage message(QString::fromStdString(raw.string()));
    const peer::ReceivedSubject s = peer::ParseSubject(message.Subject(), QStringLiteral("20240102030405006"));
    (void)s;
    (void)message.FromAddr();
    (void)message.MessageId();
    (void)message.BodyText();
    const int count = message.AttachmentCount();
    // At most four attachments are read and saved, each as saved/<index>.bin, whatever count the
    // mail reports.
    for (int i = 0; i < count && i < 4; ++i) {
      (void)message.AttachmentFileName(i);
      const QString path = QString::fromStdString((scratch / "saved").string()) + QStringLiteral("/%1.bin").arg(i);
      (void)message.SaveAttachment(i, path);
    }
  } catch (const std::exception&) {
    // a mail the library cannot read: the mailbox turns it into a result code
  }
  // Whether the mail parsed or threw, nothing may have been written beside mail.eml and saved.
  scratch.ExpectOnly({"mail.eml", "saved"});
  return 0;
}

int DeliveryReport(const std::uint8_t* data, std::size_t size) {
  const peer::DeliveryReport report = peer::ReadDeliveryReport(Bytes(data, size));
  // A text is clean when it fits within kMaxReasonChars and holds no control character: nothing
  // below 0x20 (so no line break or tab) and no DEL.
  const auto clean = [](const QString& text) {
    return text.size() <= peer::kMaxReasonChars &&
           std::none_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
  };
  // Whatever the bytes, the report must hold together: failures only in a failed report, at most
  // kMaxReportFailures of them, and every text on one clean line, including the reason looked up
  // for each failed address.
  if (!report.Failed && !report.Failures.empty()) Broken("failures of a report that tells of none");
  if (int(report.Failures.size()) > peer::kMaxReportFailures) Broken("more failures than a report may have");
  if (!clean(report.Reason) || !clean(report.OriginalSubject) || !clean(report.OriginalMessageId))
    Broken("a report's text is not one clean line");
  for (const peer::DeliveryReport::Failure& f : report.Failures)
    if (!clean(f.Address) || !clean(f.Reason) || !clean(report.ReasonFor(f.Address)))
      Broken("a failure's text is not one clean line");
  return 0;
}

int PrivateAnswer(const std::uint8_t* data, std::size_t size) {
  // Fixed keys: the fuzzer's bytes are the only thing that varies.
  static const peer::KeyPair requester = peer::KeyPairFromSecret(QByteArray(32, '\x11'));
  static const peer::KeyPair server = peer::KeyPairFromSecret(QByteArray(32, '\x22'));
  static const peer::KeyPair ephemeral = peer::KeyPairFromSecret(QByteArray(32, '\x33'));
  const peer::JobParties parties{QStringLiteral("a@example.org"), QStringLiteral("b@example.org"), requester.Public,
                                 server.Public, QStringLiteral("20261212000000000")};
  const QByteArray bytes = Bytes(data, size);
  // Latin-1 maps each byte to one character, so any input becomes a text of the same length.
  const QString text = QString::fromLatin1(bytes);
  // The fuzzer's bytes must open neither as a request to the server nor as a reply to the
  // requester.
  if (peer::OpenRequest(parties, server.Secret, text) ||
      peer::OpenReply(parties, requester.Secret, ephemeral.Secret, 0, text))
    Broken("a stranger's bytes opened");
  // As a friend's answer: the bytes are the three fields and the body.
  const std::optional<peer::ReplyKey> key = peer::ReplyKey::ForServer(parties, server.Secret, ephemeral.Public);
  if (!key) Broken("no key for the answer");
  // The bytes are cut in three: for example, 10 bytes give a status of bytes 0–2, a command of 3–5
  // and a body of 6–9, with the remainder going to the body.
  const qsizetype third = bytes.size() / 3;
  const QString status = QString::fromUtf8(bytes.left(third)), command = QString::fromUtf8(bytes.mid(third, third)),
                body = QString::fromUtf8(bytes.mid(2 * third));
  const std::optional<peer::OpenedReply> opened =
      peer::OpenReply(parties, requester.Secret, ephemeral.Secret, 3, key->Seal(3, status, command, body));
  if (!opened || opened->Status != status || opened->Command != command || opened->Body != body)
    Broken("an answer does not open as it was sealed");
  // The same sealed answer opened with a count of 2 must fail, so the count must take part in
  // opening it.
  if (peer::OpenReply(parties, requester.Secret, ephemeral.Secret, 2, key->Seal(3, status, command, body)))
    Broken("an answer opened under another volume count");
  return 0;
}

namespace {

// Maps iterate in key order, so walking both side by side compares boxes with the same key.
// Headers are walked the same way and compared field by field.
bool SameMemory(const std::map<QString, mail::Remembered>& a, const std::map<QString, mail::Remembered>& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    const mail::Remembered &x = i->second, &y = j->second;
    if (i->first != j->first || x.UidNext != y.UidNext || x.Order != y.Order || x.Taken != y.Taken ||
        x.Headers.size() != y.Headers.size())
      return false;
    for (auto h = x.Headers.begin(), g = y.Headers.begin(); h != x.Headers.end(); ++h, ++g)
      if (h->first != g->first || h->second.Subject != g->second.Subject || h->second.FromAddr != g->second.FromAddr ||
          h->second.Size != g->second.Size || h->second.Deleted != g->second.Deleted)
        return false;
  }
  return true;
}

QByteArray MemoryText(const std::map<QString, mail::Remembered>& memory) {
  std::vector<std::pair<QString, const mail::Remembered*>> boxes;
  // These are pointers into memory, which must outlive the call; entries go in the map's key
  // order.
  for (const auto& [key, r] : memory) boxes.emplace_back(key, &r);
  return mail::MemoryFileText(boxes);
}

}  // namespace

int MailboxMemory(const std::uint8_t* data, std::size_t size) {
  std::map<QString, mail::Remembered> read;
  // A file the reader refuses ends the run. One it accepts must survive a write: the written text
  // reads, reads back to equal contents, and writes again to the same bytes.
  if (!mail::ReadMemoryFile(Bytes(data, size), read)) return 0;
  const QByteArray text = MemoryText(read);
  std::map<QString, mail::Remembered> again;
  if (!mail::ReadMemoryFile(text, again)) Broken("a written memory file is refused");
  if (!SameMemory(read, again)) Broken("a written memory file reads back otherwise");
  if (MemoryText(again) != text) Broken("a memory read back is written otherwise");
  return 0;
}

const std::vector<Target>& Targets() {
  // Built once, on first call, and shared by every caller.
  static const std::vector<Target> targets = {
      {"peer_subject", PeerSubject},   {"message_cipher", MessageCipherText}, {"zip_volume", ZipVolume},
      {"zip_volumes", ZipVolumes},     {"compound_file", CompoundFile},       {"config_table", ConfigTable},
      {"received_mail", ReceivedMail}, {"mailbox_memory", MailboxMemory},     {"delivery_report", DeliveryReport},
      {"private_answer", PrivateAnswer},
  };
  return targets;
}

}  // namespace fuzz
