/*
 * Seals peer requests, replies and volume files so that only the two named parties can read them,
 * and checks them on the way back. A request is sealed with a key hashed from two X25519
 * agreements with the server's key: one from a fresh requester ephemeral and one from the
 * requester's identity. A reply uses a fresh server ephemeral and three agreements. Each key also
 * binds both identity keys, the ephemerals, both addresses and the job id. Requests and replies
 * become base64 XChaCha20-Poly1305 envelopes. A volume file is a header holding the server
 * ephemeral, then chunks sealed with ChaCha20-Poly1305 under a key derived from the reply key, the
 * volume index and the count. The requester must keep the ephemeral secret from SealRequest to
 * open the reply and its volumes.
 */
#include "message/PrivateFormat.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace peer {

namespace {

// X25519 keys, shared secrets, derived keys and the cipher keys are all this long.
constexpr int kKeyBytes = 32;
constexpr char kEnvelopeMagic[] = "KSP1";
constexpr char kVolumeMagic[] = "KSV1";
constexpr char kKindRequest = 1, kKindReply = 2;
// Envelope header: magic, kind byte, 32-byte ephemeral public key and the 24-byte XChaCha nonce,
// 61 bytes in all.
constexpr int kEnvelopeHead = 4 + 1 + kKeyBytes + int(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
// Volume file header: magic, then the server's 32-byte ephemeral public key.
constexpr int kVolumeHead = 4 + kKeyBytes;
constexpr int kChunkTag = 16;
// A whole chunk as stored in a volume: plaintext chunk plus its tag.
constexpr qint64 kSealedChunk = kVolumeChunk + kChunkTag;

bool SodiumReady() {
  // sodium_init runs once per process; a result of 1 (already initialised) also counts as ready.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

const unsigned char* Bytes(const QByteArray& a) { return reinterpret_cast<const unsigned char*>(a.constData()); }
unsigned char* Bytes(QByteArray& a) { return reinterpret_cast<unsigned char*>(a.data()); }

QByteArray U32(quint32 v) {
  QByteArray out(4, '\0');
  qToBigEndian(v, out.data());
  return out;
}

// Trimmed and lower-cased, so both sides bind the same bytes however each wrote the address.
QByteArray Normalized(const QString& address) { return address.trimmed().toLower().toUtf8(); }

// X25519; empty for a point that gives no shared secret.
QByteArray Agree(const QByteArray& secret, const QByteArray& publicKey) {
  // Empty output makes RequestKey and ReplyKeyBytes return empty, and with that every seal or open
  // built on them fails. crypto_scalarmult reports a low-order public key, whose result would be
  // all zeros.
  if (secret.size() != kKeyBytes || publicKey.size() != kKeyBytes || !SodiumReady()) return {};
  QByteArray out(kKeyBytes, '\0');
  if (crypto_scalarmult(Bytes(out), Bytes(secret), Bytes(publicKey)) != 0) return {};
  return out;
}

QByteArray Hash(const QByteArray& input) {
  QByteArray out(kKeyBytes, '\0');
  // Unkeyed BLAKE2b with a 32-byte output.
  crypto_generichash(Bytes(out), out.size(), Bytes(input), quint64(input.size()), nullptr, 0);
  return out;
}

// What every key of a job binds besides the shared secrets.
QByteArray Transcript(const JobParties& p) {
  // The NUL separators keep "ab" + "c" apart from "a" + "bc".
  return Normalized(p.RequesterAddress) + '\0' + Normalized(p.ServerAddress) + '\0' + p.JobId.toLatin1();
}

// one is ephemeral with server, two is requester identity with server. The server reaches the same
// secrets from its side, since X25519 gives a·B = b·A. The label keeps request keys apart from
// reply and volume keys.
QByteArray RequestKey(const JobParties& p, const QByteArray& one, const QByteArray& two, const QByteArray& ephemeral) {
  if (one.isEmpty() || two.isEmpty()) return {};
  return Hash(QByteArray("kestro-request-1") + '\0' + one + two + p.RequesterKey + p.ServerKey + ephemeral +
              Transcript(p));
}

// The three secrets are both ephemerals, requester ephemeral with server identity, and both
// identities. Both sides must feed them, and the two ephemeral public keys, in this same order.
QByteArray ReplyKeyBytes(const JobParties& p, const QByteArray& ephemerals, const QByteArray& ephemeralServer,
                         const QByteArray& identities, const QByteArray& requesterEphemeral,
                         const QByteArray& serverEphemeral) {
  if (ephemerals.isEmpty() || ephemeralServer.isEmpty() || identities.isEmpty()) return {};
  return Hash(QByteArray("kestro-reply-1") + '\0' + ephemerals + ephemeralServer + identities + p.RequesterKey +
              p.ServerKey + requesterEphemeral + serverEphemeral + Transcript(p));
}

QByteArray VolumeKey(const QByteArray& replyKey, qint32 index, qint32 count) {
  // Index and count are hashed in, so a volume opened under another place or total fails its tag
  // check.
  return Hash(QByteArray("kestro-volume-1") + '\0' + replyKey + U32(quint32(index)) + U32(quint32(count)));
}

bool PartiesComplete(const JobParties& p) {
  return p.RequesterKey.size() == kKeyBytes && p.ServerKey.size() == kKeyBytes && !p.JobId.isEmpty();
}

QString SealEnvelope(char kind, const QByteArray& key, const QByteArray& ephemeral, const QByteArray& extraData,
                     const QByteArray& plain) {
  // ephemeral must be kKeyBytes long, since ReadEnvelope takes kind, ephemeral and nonce from
  // fixed offsets.
  QByteArray head = QByteArray(kEnvelopeMagic, 4) + kind + ephemeral;
  QByteArray nonce(int(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES), '\0');
  // A fresh random 24-byte nonce per envelope. XChaCha's nonce is long enough that random nonces
  // under one key are not expected to repeat.
  randombytes_buf(Bytes(nonce), size_t(nonce.size()));
  head += nonce;
  // The head is authenticated as associated data together with extraData. Only the head is sent,
  // so the opener must supply the same extraData, such as the volume count of a reply, or the
  // check fails.
  const QByteArray ad = head + extraData;
  // Room for the plaintext plus the 16-byte tag; length then trims to what was written.
  QByteArray sealed(plain.size() + int(crypto_aead_xchacha20poly1305_ietf_ABYTES), '\0');
  unsigned long long length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(Bytes(sealed), &length, Bytes(plain), quint64(plain.size()), Bytes(ad),
                                             quint64(ad.size()), nullptr, Bytes(nonce), Bytes(key));
  sealed.resize(qsizetype(length));
  return QString::fromLatin1((head + sealed).toBase64());
}

struct Envelope {
  char Kind = 0;
  QByteArray Ephemeral, Head, Sealed;
};

std::optional<Envelope> ReadEnvelope(const QString& text) {
  QByteArray raw = text.toLatin1();
  // Mail may wrap or indent the base64 text, so white space is removed before strict decoding.
  raw.replace("\r", "").replace("\n", "").replace(" ", "").replace("\t", "");
  const auto decoded = QByteArray::fromBase64Encoding(raw, QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  const QByteArray& bytes = decoded.decoded;
  // At least a head and a tag: an envelope with empty plaintext is still valid. The kind byte is
  // not checked here; callers compare it.
  if (bytes.size() < kEnvelopeHead + int(crypto_aead_xchacha20poly1305_ietf_ABYTES) || !bytes.startsWith(kEnvelopeMagic))
    return std::nullopt;
  Envelope e;
  e.Kind = bytes.at(4);
  e.Ephemeral = bytes.mid(5, kKeyBytes);
  // The whole head is kept because it is the associated data OpenEnvelope must authenticate again.
  e.Head = bytes.left(kEnvelopeHead);
  e.Sealed = bytes.mid(kEnvelopeHead);
  return e;
}

std::optional<QByteArray> OpenEnvelope(const Envelope& e, const QByteArray& key, const QByteArray& extraData) {
  if (key.size() != kKeyBytes) return std::nullopt;
  // The nonce is the rest of the head after magic, kind and ephemeral, from offset 37.
  const QByteArray nonce = e.Head.mid(5 + kKeyBytes);
  const QByteArray ad = e.Head + extraData;
  QByteArray plain(e.Sealed.size(), '\0');
  unsigned long long length = 0;
  // A failed tag means a wrong key, altered bytes or different extraData; no plaintext is returned
  // then.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(Bytes(plain), &length, nullptr, Bytes(e.Sealed),
                                                 quint64(e.Sealed.size()), Bytes(ad), quint64(ad.size()),
                                                 Bytes(nonce), Bytes(key)) != 0)
    return std::nullopt;
  plain.resize(qsizetype(length));
  return plain;
}

// A length-prefixed field at pos of plain, moving pos past it.
std::optional<QByteArray> Field(const QByteArray& plain, qsizetype& pos) {
  // A field is a 4-byte big-endian length, then that many bytes. For 00 00 00 03 'a' 'b' 'c' it
  // gives "abc" and moves pos by 7. The check is done in 64 bits, so a huge length cannot wrap
  // past the end.
  if (plain.size() - pos < 4) return std::nullopt;
  const quint32 length = qFromBigEndian<quint32>(plain.constData() + pos);
  pos += 4;
  if (quint64(length) > quint64(plain.size() - pos)) return std::nullopt;
  const QByteArray field = plain.mid(pos, length);
  pos += length;
  return field;
}

QByteArray WithLength(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // The counterpart of Field: a big-endian UTF-8 byte count, then the bytes.
  return U32(quint32(bytes.size())) + bytes;
}

// Reads up to size bytes into data; the count read, or -1 on a read error.
qint64 ReadInto(QFile& file, char* data, qint64 size) {
  qint64 got = 0;
  while (got < size) {
    // One read may return fewer bytes than asked, so it loops. Zero means end of file, and the
    // short count is then returned for the caller to compare.
    const qint64 n = file.read(data + got, size - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += n;
  }
  return got;
}

// ChaCha20-Poly1305 (IETF) of the chunks of one volume under its key: one
// context for the whole file, a nonce of its own for every chunk.
class VolumeCipher {
public:
  VolumeCipher(const QByteArray& key, bool sealing) : FContext(EVP_CIPHER_CTX_new()) {
    // The key is set once with no nonce, and sealing picks the direction. On any failure FReady
    // stays false, and Start then refuses every chunk.
    FReady = FContext && key.size() == kKeyBytes &&
             EVP_CipherInit_ex(FContext.get(), EVP_chacha20_poly1305(), nullptr, Bytes(key), nullptr,
                               sealing ? 1 : 0) == 1;
  }
  bool IsReady() const { return FReady; }

  // Seals length bytes at data in place and writes the tag right behind them.
  bool Seal(quint64 index, bool final, char* data, int length) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(data);
    int out = 0, last = 0;
    // Encryption is in place, and the tag goes right after the data, so data needs room for length
    // + 16 bytes. A zero length skips the update, so an empty final chunk still gets a tag.
    return Start(index, final) && (length == 0 || EVP_EncryptUpdate(FContext.get(), bytes, &out, bytes, length) == 1) &&
           EVP_EncryptFinal_ex(FContext.get(), bytes + out, &last) == 1 && out + last == length &&
           EVP_CIPHER_CTX_ctrl(FContext.get(), EVP_CTRL_AEAD_GET_TAG, kChunkTag, bytes + length) == 1;
  }
  // Opens a sealed chunk of length bytes (its tag the last 16) in place;
  // false when it fails its check.
  bool Open(quint64 index, bool final, char* data, int length) {
    // A chunk shorter than a tag cannot be valid.
    if (length < kChunkTag) return false;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(data);
    const int plain = length - kChunkTag;
    int out = 0, last = 0;
    // The expected tag must be set before decrypting. DecryptFinal then fails when the computed
    // tag differs, so the in-place plaintext is not to be used.
    return Start(index, final) &&
           EVP_CIPHER_CTX_ctrl(FContext.get(), EVP_CTRL_AEAD_SET_TAG, kChunkTag, bytes + plain) == 1 &&
           (plain == 0 || EVP_DecryptUpdate(FContext.get(), bytes, &out, bytes, plain) == 1) &&
           EVP_DecryptFinal_ex(FContext.get(), bytes + out, &last) == 1 && out + last == plain;
  }

private:
  // The nonce of chunk index: the index as u64be, three zero bytes, then 1
  // for the final chunk and 0 for every other.
  bool Start(quint64 index, bool final) {
    if (!FReady) return false;
    unsigned char nonce[12] = {};
    // Chunk 2, not final, gets 00 00 00 00 00 00 00 02 00 00 00 00.
    qToBigEndian(index, nonce);
    // The final flag changes the nonce of the last chunk. A volume cut after a whole chunk
    // therefore fails, because that chunk was sealed as non-final but is opened as final.
    nonce[11] = final ? 1 : 0;
    // No cipher or key is passed and the direction is -1, so only the nonce changes and the key
    // set in the constructor stays.
    return EVP_CipherInit_ex(FContext.get(), nullptr, nullptr, nullptr, nonce, -1) == 1;
  }

  struct ContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
  };
  // Owns the OpenSSL context and frees it with EVP_CIPHER_CTX_free.
  std::unique_ptr<EVP_CIPHER_CTX, ContextFree> FContext;
  bool FReady = false;
};

// Who reads the text of a failure: the person at this computer (opening a
// received volume), or the serving side, whose texts stay English.
enum class Reader { Person, Server };

Fault WriteFault(const QSaveFile& out, const QString& path, Reader reader) {
  // A resource error, such as a full disk, is reported as DiskFull; every other write error is
  // Internal.
  const bool full = out.error() == QFileDevice::ResourceError;
  const QString text = reader == Reader::Person
                           ? QCoreApplication::translate("PrivateFormat", "%1 could not be written: %2")
                           : QStringLiteral("%1 could not be written: %2");
  return Fault{full ? FailureKind::DiskFull : FailureKind::Internal, text.arg(path, out.errorString())};
}

}  // namespace

// Private subjects carry the fixed word "private" in place of an encrypted payload; the content
// travels sealed in the body.
QString PrivateRequestSubject(const QString& jobId) { return kPrivateRequestPrefix + jobId + QStringLiteral("_private"); }
QString PrivateReplySubject(const QString& ident) { return kPrivateReplyPrefix + ident + QStringLiteral("_private"); }
QString UnsealedRefusalSubject(const QString& jobId, const QString& status) {
  // Used for a refusal that cannot be sealed: the status itself stands where "private" would.
  return kPrivateReplyPrefix + jobId + u'_' + status;
}

KeyPair NewKeyPair() {
  // An empty pair when libsodium could not start; callers test it with IsNull.
  if (!SodiumReady()) return {};
  KeyPair pair{QByteArray(kKeyBytes, '\0'), QByteArray(kKeyBytes, '\0')};
  crypto_box_keypair(Bytes(pair.Public), Bytes(pair.Secret));
  return pair;
}

KeyPair KeyPairFromSecret(const QByteArray& secret) {
  if (secret.size() != kKeyBytes || !SodiumReady()) return {};
  KeyPair pair{QByteArray(kKeyBytes, '\0'), secret};
  // Recomputes the public key from the secret, as for a stored ephemeral secret.
  if (crypto_scalarmult_base(Bytes(pair.Public), Bytes(secret)) != 0) return {};
  return pair;
}

QString KeyText(const QByteArray& key) { return QString::fromLatin1(key.toBase64()); }

QByteArray KeyFromText(const QString& text) {
  const auto decoded =
      QByteArray::fromBase64Encoding(text.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  // 44 characters is the padded base64 form of 32 bytes. Both the decoded size and the text length
  // must match, so only that exact form is taken.
  if (!decoded || decoded.decoded.size() != kKeyBytes || text.trimmed().size() != 44) return {};
  return decoded.decoded;
}

QString SafetyNumber(const QByteArray& oneKey, const QByteArray& otherKey) {
  if (!SodiumReady()) return {};
  // Per key: SHA-512 iterated 5200 times, 30 bytes of it as six groups of
  // five digits; the two halves in sorted order.
  auto half = [](const QByteArray& key) {
    QByteArray digest(crypto_hash_sha512_BYTES, '\0');
    QByteArray input = QByteArray(2, '\0') + key + QByteArray("kestro");
    for (int i = 0; i < 5200; ++i) {
      crypto_hash_sha512(Bytes(digest), Bytes(input), quint64(input.size()));
      // Each round hashes the last digest followed by the key.
      input = digest + key;
    }
    QString digits;
    for (int g = 0; g < 6; ++g) {
      quint64 v = 0;
      // Five bytes make a value below 2^40. Its last five decimal digits are kept, zero-padded, so
      // a value of 42 gives "00042".
      for (int b = 0; b < 5; ++b) v = (v << 8) | quint8(digest.at(g * 5 + b));
      digits += QStringLiteral("%1").arg(v % 100000, 5, 10, QLatin1Char('0'));
    }
    return digits;
  };
  const QString a = half(oneKey), b = half(otherKey);
  return a < b ? a + b : b + a;
}

QString GroupedDigits(const QString& digits) {
  QStringList groups;
  // "0123456789" gives "01234 56789"; a last group may be shorter than five.
  for (qsizetype i = 0; i < digits.size(); i += 5) groups << digits.mid(i, 5);
  return groups.join(QLatin1Char(' '));
}

QString SealRequest(const JobParties& parties, const QByteArray& requesterSecret, const KeyPair& ephemeral,
                    const QString& command, const QString& names) {
  // ephemeral should be fresh per request. Its secret must be kept to open the reply, since
  // ForRequester and OpenReply need it.
  if (!PartiesComplete(parties) || ephemeral.IsNull()) return {};
  const QByteArray key = RequestKey(parties, Agree(ephemeral.Secret, parties.ServerKey),
                                    Agree(requesterSecret, parties.ServerKey), ephemeral.Public);
  if (key.isEmpty()) return {};
  // The plaintext is the length-prefixed command followed by the names as raw UTF-8 up to the end.
  // No extra data is bound.
  return SealEnvelope(kKindRequest, key, ephemeral.Public, {}, WithLength(command) + names.toUtf8());
}

std::optional<OpenedRequest> OpenRequest(const JobParties& parties, const QByteArray& serverSecret,
                                         const QString& sealed) {
  if (!PartiesComplete(parties)) return std::nullopt;
  const std::optional<Envelope> e = ReadEnvelope(sealed);
  if (!e || e->Kind != kKindRequest) return std::nullopt;
  // The server mirrors the requester's agreements with its own secret against the envelope's
  // ephemeral and the requester's identity key.
  const QByteArray key = RequestKey(parties, Agree(serverSecret, e->Ephemeral), Agree(serverSecret, parties.RequesterKey),
                                    e->Ephemeral);
  const std::optional<QByteArray> plain = OpenEnvelope(*e, key, {});
  if (!plain) return std::nullopt;
  qsizetype pos = 0;
  const std::optional<QByteArray> command = Field(*plain, pos);
  if (!command) return std::nullopt;
  // The requester's ephemeral public key is returned, since ReplyKey::ForServer needs it to key
  // the answer.
  return OpenedRequest{QString::fromUtf8(*command), QString::fromUtf8(plain->mid(pos)), e->Ephemeral};
}

// Zeroes its key bytes when destroyed; copies are plain copies, each zeroed by its own destructor.
ReplyKey::~ReplyKey() { sodium_memzero(FKey.data(), size_t(FKey.size())); }
ReplyKey::ReplyKey(const ReplyKey&) = default;
ReplyKey& ReplyKey::operator=(const ReplyKey&) = default;

std::optional<ReplyKey> ReplyKey::ForServer(const JobParties& parties, const QByteArray& serverSecret,
                                            const QByteArray& requesterEphemeral) {
  if (!PartiesComplete(parties)) return std::nullopt;
  // A fresh server ephemeral per reply. Only its public half is kept in FEphemeral, which goes
  // into the envelope and every volume header.
  const KeyPair own = NewKeyPair();
  if (own.IsNull()) return std::nullopt;
  ReplyKey key;
  key.FEphemeral = own.Public;
  // Own ephemeral with requester ephemeral, server identity with requester ephemeral, server
  // identity with requester identity. These are the same three secrets ForRequester computes from
  // the other side.
  key.FKey = ReplyKeyBytes(parties, Agree(own.Secret, requesterEphemeral), Agree(serverSecret, requesterEphemeral),
                           Agree(serverSecret, parties.RequesterKey), requesterEphemeral, own.Public);
  if (key.FKey.isEmpty()) return std::nullopt;
  return key;
}

std::optional<ReplyKey> ReplyKey::ForRequester(const JobParties& parties, const QByteArray& requesterSecret,
                                               const QByteArray& ephemeralSecret, const QByteArray& serverEphemeral) {
  if (!PartiesComplete(parties)) return std::nullopt;
  // The ephemeral public key is recomputed from the kept secret, because the hash needs it.
  const KeyPair ephemeral = KeyPairFromSecret(ephemeralSecret);
  if (ephemeral.IsNull()) return std::nullopt;
  ReplyKey key;
  key.FEphemeral = serverEphemeral;
  // ephemeralSecret with server ephemeral, ephemeralSecret with server identity, requester
  // identity with server identity. The order matches ForServer.
  key.FKey = ReplyKeyBytes(parties, Agree(ephemeralSecret, serverEphemeral), Agree(ephemeralSecret, parties.ServerKey),
                           Agree(requesterSecret, parties.ServerKey), ephemeral.Public, serverEphemeral);
  if (key.FKey.isEmpty()) return std::nullopt;
  return key;
}

QString ReplyKey::Seal(qint32 volumeCount, const QString& status, const QString& command, const QString& body) const {
  // The volume count is bound as associated data but not sent, so a reply read with another count
  // fails. The plaintext is the length-prefixed status, the length-prefixed command, then the raw
  // body.
  return SealEnvelope(kKindReply, FKey, FEphemeral, U32(quint32(volumeCount)),
                      WithLength(status) + WithLength(command) + body.toUtf8());
}

std::optional<OpenedReply> OpenReply(const JobParties& parties, const QByteArray& requesterSecret,
                                     const QByteArray& ephemeralSecret, qint32 volumeCount, const QString& sealed) {
  const std::optional<Envelope> e = ReadEnvelope(sealed);
  if (!e || e->Kind != kKindReply) return std::nullopt;
  // The server ephemeral comes from the envelope itself, and the reply key is rebuilt from it.
  const std::optional<ReplyKey> key = ReplyKey::ForRequester(parties, requesterSecret, ephemeralSecret, e->Ephemeral);
  if (!key) return std::nullopt;
  const std::optional<QByteArray> plain = OpenEnvelope(*e, key->FKey, U32(quint32(volumeCount)));
  if (!plain) return std::nullopt;
  qsizetype pos = 0;
  const std::optional<QByteArray> status = Field(*plain, pos);
  // The command is read only when a status was read; a missing or cut field rejects the whole
  // reply.
  const std::optional<QByteArray> command = status ? Field(*plain, pos) : std::nullopt;
  if (!command) return std::nullopt;
  return OpenedReply{QString::fromUtf8(*status), QString::fromUtf8(*command), QString::fromUtf8(plain->mid(pos))};
}

// Gives the reader's forward-declared cipher type the behaviour of VolumeCipher.
class SealedVolumeReader::Cipher : public VolumeCipher {
public:
  using VolumeCipher::VolumeCipher;
};

SealedVolumeReader::SealedVolumeReader(const ReplyKey& key, const QString& path, qint32 index, qint32 count)
    : FPath(path), FHead(QByteArray(kVolumeMagic, 4) + key.FEphemeral) {
  QByteArray volumeKey = VolumeKey(key.FKey, index, count);
  FCipher = std::make_unique<Cipher>(volumeKey, true);
  // The cipher already holds the key, so the local copy of the volume key is wiped.
  sodium_memzero(volumeKey.data(), size_t(volumeKey.size()));
}

SealedVolumeReader::~SealedVolumeReader() = default;

// Starts from the beginning each time it is called. It reopens the file, resets the chunk index,
// and puts the header in the buffer as the first bytes to hand out.
Result<> SealedVolumeReader::Rewind() {
  FError.clear();
  FFile = std::make_unique<QFile>(FPath);
  FPlainDone = 0;
  FChunkIndex = 0;
  FDone = false;
  if (!FCipher->IsReady())
    FError = QStringLiteral("%1 could not be sealed: the cipher is not available.").arg(FPath);
  else if (!FFile->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
    FError = QStringLiteral("%1 could not be read: %2").arg(FPath, FFile->errorString());
  if (!FError.isEmpty()) {
    // On failure the reader is marked done with an empty buffer, and the error stays until the
    // next Rewind.
    FDone = true;
    FBufferAt = FBufferEnd = 0;
    return Failure(FError);
  }
  // The plain size is fixed here. A file that shrinks later fails in NextChunk, and bytes added
  // later are not read.
  FPlainSize = FFile->size();
  FBuffer = FHead;
  FBufferAt = 0;
  FBufferEnd = FHead.size();
  return {};
}

qint64 SealedVolumeReader::Size() const {
  // Uses the file's current size until Rewind has recorded one.
  return SealedVolumeSize(FPlainSize >= 0 ? FPlainSize : QFileInfo(FPath).size());
}

bool SealedVolumeReader::NextChunk() {
  if (FBuffer.size() < kSealedChunk) FBuffer.resize(qsizetype(kSealedChunk));
  // Every chunk but the last holds kVolumeChunk plaintext bytes. An empty file gives a single
  // empty chunk that holds only its tag.
  const qint64 n = std::min(kVolumeChunk, FPlainSize - FPlainDone);
  if (ReadInto(*FFile, FBuffer.data(), n) != n) {
    FError = QStringLiteral("%1 could not be read: %2")
                 .arg(FPath, FFile->error() != QFileDevice::NoError ? FFile->errorString()
                                                                    : QStringLiteral("it is shorter than it was"));
    return false;
  }
  FPlainDone += n;
  // The chunk that reaches the recorded size is final, even when it is whole. A file of exactly
  // two chunks therefore ends at chunk 1, with no extra empty chunk, which matches
  // SealedVolumeSize and OpenVolume.
  const bool final = FPlainDone >= FPlainSize;
  if (!FCipher->Seal(FChunkIndex++, final, FBuffer.data(), int(n))) {
    FError = QStringLiteral("%1 could not be sealed: the cipher failed.").arg(FPath);
    return false;
  }
  FDone = final;
  FBufferAt = 0;
  // The buffer now holds the sealed chunk: its data and the tag behind it.
  FBufferEnd = n + kChunkTag;
  return true;
}

qint64 SealedVolumeReader::Read(char* data, qint64 max) {
  // An error is sticky: every later Read returns -1 until Rewind.
  if (!FError.isEmpty()) return -1;
  if (!FFile) {
    // The first Read opens the file by itself.
    if (!Rewind()) return -1;
  }
  qint64 done = 0;
  while (done < max) {
    if (FBufferAt >= FBufferEnd) {
      // A return value of 0 means the header and all chunks have been handed out.
      if (FDone) break;
      if (!NextChunk()) return -1;
    }
    const qint64 n = std::min(max - done, FBufferEnd - FBufferAt);
    std::memcpy(data + done, FBuffer.constData() + FBufferAt, size_t(n));
    FBufferAt += n;
    done += n;
  }
  return done;
}

Result<> ReplyKey::SealVolume(const QString& path, qint32 index, qint32 count) const {
  // Reads the plain file while a QSaveFile writes a temporary file. The plain file is replaced
  // only when commit succeeds, so any earlier failure leaves it unchanged.
  SealedVolumeReader reader(*this, path, index, count);
  if (Result<> started = reader.Rewind(); !started) return started;
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return Failure(WriteFault(out, path, Reader::Server));
  QByteArray buffer(qsizetype(kSealedChunk), Qt::Uninitialized);
  for (;;) {
    const qint64 n = reader.Read(buffer.data(), buffer.size());
    if (n < 0) return Failure(reader.Error());
    if (n == 0) break;
    if (out.write(buffer.constData(), n) != n) return Failure(WriteFault(out, path, Reader::Server));
  }
  if (!out.commit()) return Failure(WriteFault(out, path, Reader::Server));
  return {};
}

Result<> OpenVolume(const JobParties& parties, const QByteArray& requesterSecret, const QByteArray& ephemeralSecret,
                    const QString& path, qint32 index, qint32 count) {
  // A failed tag check can come from a wrong key, another index or count, or a changed, cut or
  // reordered file; all of them give this one message.
  const QString damaged = QCoreApplication::translate("PrivateFormat",
                                                      "Volume %1 of %2 failed its check: it was changed on the way "
                                                      "or belongs to another download.")
                              .arg(index)
                              .arg(count);
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
    return Failure(
        QCoreApplication::translate("PrivateFormat", "%1 could not be read: %2").arg(path, in.errorString()));
  // The chunks are told apart by their place: every one but the last is
  // whole, and the last one of the file is the final one.
  const qint64 size = in.size();
  QByteArray buffer(qsizetype(kSealedChunk), Qt::Uninitialized);
  // Smallest valid volume: the header and one tag, for an empty plaintext.
  if (size < kVolumeHead + kChunkTag || ReadInto(in, buffer.data(), kVolumeHead) != kVolumeHead ||
      !buffer.startsWith(kVolumeMagic))
    return Failure(damaged, FailureKind::BadInput);
  const std::optional<ReplyKey> reply =
      ReplyKey::ForRequester(parties, requesterSecret, ephemeralSecret, buffer.mid(4, kKeyBytes));
  if (!reply) return Failure(damaged, FailureKind::BadInput);
  QByteArray key = VolumeKey(reply->FKey, index, count);
  VolumeCipher cipher(key, false);
  sodium_memzero(key.data(), size_t(key.size()));
  if (!cipher.IsReady())
    return Failure(
        QCoreApplication::translate("PrivateFormat", "%1 could not be opened: the cipher is not available.").arg(path));
  QSaveFile out(path);
  if (!out.open(QIODevice::WriteOnly)) return Failure(WriteFault(out, path, Reader::Person));
  qint64 done = kVolumeHead;
  for (quint64 chunk = 0; done < size; ++chunk) {
    // A remainder of at most one sealed chunk is the final chunk. Exactly kSealedChunk left also
    // counts as final, as NextChunk sealed it.
    const bool final = size - done <= kSealedChunk;
    const qint64 n = final ? size - done : kSealedChunk;
    if (ReadInto(in, buffer.data(), n) != n)
      return Failure(
          QCoreApplication::translate("PrivateFormat", "%1 could not be read: %2").arg(path, in.errorString()));
    done += n;
    // Each chunk is checked before its plaintext is written. A bad chunk stops the run, and the
    // temporary output is dropped without commit.
    if (!cipher.Open(chunk, final, buffer.data(), int(n))) return Failure(damaged, FailureKind::BadInput);
    // Only the plaintext part goes out; the 16-byte tag is left behind.
    if (out.write(buffer.constData(), n - kChunkTag) != n - kChunkTag)
      return Failure(WriteFault(out, path, Reader::Person));
  }
  char more = 0;
  if (in.read(&more, 1) != 0) return Failure(damaged, FailureKind::BadInput);  // grown while it was read
  in.close();
  // Commit replaces the sealed file with its plaintext.
  if (!out.commit()) return Failure(WriteFault(out, path, Reader::Person));
  return {};
}

// A quicker check than OpenVolume: it verifies only the first chunk's tag and writes nothing, so a
// later chunk can still turn out damaged.
bool VolumeBelongsTo(const JobParties& parties, const QByteArray& requesterSecret, const QByteArray& ephemeralSecret,
                     const QString& path, qint32 index, qint32 count) {
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly)) return false;
  const qint64 size = in.size();
  QByteArray buffer(qsizetype(kSealedChunk), Qt::Uninitialized);
  if (size < kVolumeHead + kChunkTag || ReadInto(in, buffer.data(), kVolumeHead) != kVolumeHead ||
      !buffer.startsWith(kVolumeMagic))
    return false;
  const std::optional<ReplyKey> reply =
      ReplyKey::ForRequester(parties, requesterSecret, ephemeralSecret, buffer.mid(4, kKeyBytes));
  if (!reply) return false;
  QByteArray key = VolumeKey(reply->FKey, index, count);
  VolumeCipher cipher(key, false);
  sodium_memzero(key.data(), size_t(key.size()));
  const bool final = size - kVolumeHead <= kSealedChunk;
  const qint64 n = final ? size - kVolumeHead : kSealedChunk;
  // The first chunk is also the final one when the whole volume fits in one sealed chunk.
  return cipher.IsReady() && ReadInto(in, buffer.data(), n) == n && cipher.Open(0, final, buffer.data(), int(n));
}

bool IsSealedVolume(const QString& path) {
  QFile file(path);
  // Looks at the magic only; nothing is decrypted.
  return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArray(kVolumeMagic, 4);
}

QByteArray SealedVolumeEphemeral(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray head = file.read(kVolumeHead);
  // Empty when the file is shorter than a volume header or lacks the magic.
  return head.size() == kVolumeHead && head.startsWith(kVolumeMagic) ? head.mid(4) : QByteArray();
}

qint64 SealedVolumeSize(qint64 plainBytes) {
  // At least one chunk, because an empty volume still carries one tag. For 0 plain bytes the size
  // is 36 + 16 = 52; one byte over a whole chunk needs two tags.
  const qint64 chunks = std::max<qint64>(1, (plainBytes + kVolumeChunk - 1) / kVolumeChunk);
  return kVolumeHead + plainBytes + chunks * kChunkTag;
}

qint64 LargestPlainVolume(qint64 sealedBytes) {
  // Sizes up to 52 bytes cannot hold any plaintext.
  if (sealedBytes <= SealedVolumeSize(0)) return 0;
  // The tags of as many chunks as the sealed size could hold, then one
  // chunk fewer while that still fits.
  qint64 plain = sealedBytes - kVolumeHead - ((sealedBytes + kVolumeChunk - 1) / kVolumeChunk) * kChunkTag;
  while (SealedVolumeSize(plain + 1) <= sealedBytes) ++plain;
  while (plain > 0 && SealedVolumeSize(plain) > sealedBytes) --plain;
  return std::max<qint64>(0, plain);
}

}  // namespace peer
