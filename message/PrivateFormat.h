// The private format between two friends who know each other's key.
//
// Every configuration has an identity: an X25519 key pair. Every mail carries
// its public key in the header "X-Kestro-Key"; a request also carries a fresh
// ephemeral public key of the requester (inside a private request, or in the
// header "X-Kestro-Reply-Key" of a request in the older format), so that the
// answer can be private even when the request was not.
//
// Requester A (identity a/A, ephemeral e/E), server B (identity b/B, reply
// ephemeral f/F, one per answer); X() is X25519, H() BLAKE2b-256 of the
// concatenation, addresses trimmed and lower-cased, in UTF-8:
//
//   request key  = H("kestro-request-1" 0  X(e,B) X(a,B)         A B E    addrA 0 addrB 0 stamp)
//   reply key    = H("kestro-reply-1"   0  X(e,F) X(e,B) X(a,B)  A B E F  addrA 0 addrB 0 stamp)
//   volume key i = H("kestro-volume-1"  0  replyKey  i(u32be)  count(u32be))
//
// A sealed text (a request's command and names; a reply's status, command
// and body) is the Base64 of an envelope:
//   "KSP1"  kind (1 request, 2 reply)  ephemeral public (32)  nonce (24)  ciphertext
// XChaCha20-Poly1305 with the envelope's first 61 bytes as associated data,
// for a reply followed by the volume count (u32be, 0 for an answer without
// volumes). Plaintext: request u32be length + command, then the names;
// reply u32be length + status, u32be length + command, then the body.
//
// A sealed volume file: "KSV1"  F (32)  chunks. Chunk i (from 0) seals at
// most kVolumeChunk (1 MiB) of the volume with ChaCha20-Poly1305 (IETF, 12-byte
// nonce) under the volume key, without associated data: its ciphertext, then
// its 16-byte tag. The nonce of chunk i is i (u64be), three zero bytes, then
// 01 for the last chunk and 00 for every other. Every chunk but the last holds
// exactly kVolumeChunk bytes; an empty volume is one empty last chunk. Nothing
// follows the last chunk, and a file that ends before it is refused.
//
// The safety number of two identity keys: per key, SHA-512 over 00 00, the
// key and "kestro", then 5199 more times over the previous digest and the
// key; the first 30 bytes of the last digest as six 40-bit big-endian numbers,
// each mod 100000 written as five digits. The two halves of 30 digits are
// joined in ascending order, so both friends see the same 60 digits.
//
// So nothing of a job can be moved into another (the stamp), to another
// pair of friends (the addresses and keys), to another place in the set (the
// index and count), or cut short (the last chunk, the count) unnoticed; within
// a volume, chunks cannot be reordered (their number) or dropped at the end
// (the last one's mark).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>
#include <optional>

#include "core/Result.h"

namespace peer {

inline const QString kPrivateRequestPrefix = QStringLiteral("#_");  // request, private
inline const QString kPrivateReplyPrefix = QStringLiteral("&_");    // reply or volume, private
// The sender's public key, on every mail.
inline constexpr char kKeyHeader[] = "X-Kestro-Key";
// The requester's ephemeral key, on a request in the older format.
inline constexpr char kReplyKeyHeader[] = "X-Kestro-Reply-Key";

// Answers of a private exchange that are not sealed: the requester's key is
// not the one this side trusts, or it asked in the older format after it had
// spoken the private one.
inline const QString kMsgKeyChanged = QStringLiteral("Key changed.");
inline const QString kMsgPrivateOnly = QStringLiteral("Private requests only.");

inline constexpr qint64 kVolumeChunk = 1024 * 1024;

// Subjects: "#_" stamp "_private"; "&_" stamp (a volume: stamp "." total
// bytes "." volume count) "_private"; an answer that cannot be sealed:
// "&_" stamp "_Error: " and the reason.
QString PrivateRequestSubject(const QString& jobId);
QString PrivateReplySubject(const QString& ident);
QString UnsealedRefusalSubject(const QString& jobId, const QString& status);

struct KeyPair {
  QByteArray Public, Secret;  // 32 bytes each, or both empty
  bool IsNull() const { return Public.isEmpty(); }
};
KeyPair NewKeyPair();
// The pair of a secret key (32 bytes); null for anything else.
KeyPair KeyPairFromSecret(const QByteArray& secret);
// Base64, 44 characters.
QString KeyText(const QByteArray& key);
// The 32 bytes of a key text; empty unless it is exactly one key.
QByteArray KeyFromText(const QString& text);
// 60 digits from two public keys, the same whichever is given first.
QString SafetyNumber(const QByteArray& oneKey, const QByteArray& otherKey);
// The digits in groups of five, for reading aloud.
QString GroupedDigits(const QString& digits);

// The two friends of one job.
struct JobParties {
  QString RequesterAddress, ServerAddress;
  QByteArray RequesterKey, ServerKey;  // their public identity keys
  QString JobId;
};

// The requester seals its request; requesterSecret is its identity's.
QString SealRequest(const JobParties& parties, const QByteArray& requesterSecret, const KeyPair& ephemeral,
                    const QString& command, const QString& names);
struct OpenedRequest {
  QString Command, Names;
  QByteArray Ephemeral;  // the requester's ephemeral public key
};
std::optional<OpenedRequest> OpenRequest(const JobParties& parties, const QByteArray& serverSecret,
                                         const QString& sealed);

struct OpenedReply {
  QString Status, Command, Body;
};

// The key of one answer, on either side.
class ReplyKey {
public:
  // The server's, with a fresh ephemeral of its own.
  static std::optional<ReplyKey> ForServer(const JobParties& parties, const QByteArray& serverSecret,
                                           const QByteArray& requesterEphemeral);
  // The requester's, for the server's ephemeral found in a mail or a volume.
  static std::optional<ReplyKey> ForRequester(const JobParties& parties, const QByteArray& requesterSecret,
                                              const QByteArray& ephemeralSecret, const QByteArray& serverEphemeral);
  ~ReplyKey();
  ReplyKey(const ReplyKey&);
  ReplyKey& operator=(const ReplyKey&);

  QString Seal(qint32 volumeCount, const QString& status, const QString& command, const QString& body) const;
  // Seals the volume file in place (through a file beside it).
  Result<> SealVolume(const QString& path, qint32 index, qint32 count) const;

private:
  friend class SealedVolumeReader;
  friend std::optional<OpenedReply> OpenReply(const JobParties&, const QByteArray&, const QByteArray&, qint32,
                                              const QString&);
  friend Result<> OpenVolume(const JobParties&, const QByteArray&, const QByteArray&, const QString&, qint32, qint32);
  friend bool VolumeBelongsTo(const JobParties&, const QByteArray&, const QByteArray&, const QString&, qint32, qint32);
  ReplyKey() = default;
  QByteArray FKey;        // 32 bytes
  QByteArray FEphemeral;  // the server's ephemeral public key
};

// The sealed form of a volume file, made while it is read: the same bytes
// as SealVolume writes, block by block, with no copy on the disk. The nonces
// of a volume follow from its key (index and count under the answer's key)
// and the chunk's place, so a volume read again (a mail sent again) gives
// the very same bytes; a set of volumes made anew must take a new ReplyKey.
class SealedVolumeReader {
public:
  SealedVolumeReader(const ReplyKey& key, const QString& path, qint32 index, qint32 count);
  ~SealedVolumeReader();
  SealedVolumeReader(const SealedVolumeReader&) = delete;
  SealedVolumeReader& operator=(const SealedVolumeReader&) = delete;

  // Starts from the first byte; fails when the file cannot be read.
  Result<> Rewind();
  // The sealed size of the file as Rewind found it (of its size now before that).
  qint64 Size() const;
  // Up to max bytes of the sealed volume into data: the count, 0 at its end,
  // -1 when the file could not be read (or is shorter than it was); Error says why.
  qint64 Read(char* data, qint64 max);
  const QString& Error() const { return FError; }

private:
  bool NextChunk();
  class Cipher;
  QString FPath;
  std::unique_ptr<Cipher> FCipher;
  QByteArray FHead;
  std::unique_ptr<QFile> FFile;
  qint64 FPlainSize = -1;  // as Rewind found it
  qint64 FPlainDone = 0;
  quint64 FChunkIndex = 0;
  bool FDone = false;
  QByteArray FBuffer;  // the sealed chunk (or the head) being handed out
  qint64 FBufferAt = 0, FBufferEnd = 0;
  QString FError;
};

// volumeCount: as the subject announces it, 0 for an answer without volumes.
std::optional<OpenedReply> OpenReply(const JobParties& parties, const QByteArray& requesterSecret,
                                     const QByteArray& ephemeralSecret, qint32 volumeCount, const QString& sealed);
// Opens a sealed volume file in place; a file that fails its check is left
// as it was and the result says so (FailureKind::BadInput).
Result<> OpenVolume(const JobParties& parties, const QByteArray& requesterSecret, const QByteArray& ephemeralSecret,
                    const QString& path, qint32 index, qint32 count);

// Whether the first chunk of a sealed volume opens under the keys of this
// job and this place in its set (reads at most one chunk, writes nothing).
bool VolumeBelongsTo(const JobParties& parties, const QByteArray& requesterSecret, const QByteArray& ephemeralSecret,
                     const QString& path, qint32 index, qint32 count);

// Whether the file begins as a sealed volume does.
bool IsSealedVolume(const QString& path);
// The server's ephemeral public key F of a sealed volume file (32 bytes), or
// nothing when the file is not one. All volumes of one answer carry the same.
QByteArray SealedVolumeEphemeral(const QString& path);

// The size of a sealed volume of plainBytes, and the largest volume whose
// sealed form takes at most sealedBytes (0 when none fits).
qint64 SealedVolumeSize(qint64 plainBytes);
qint64 LargestPlainVolume(qint64 sealedBytes);

}  // namespace peer
