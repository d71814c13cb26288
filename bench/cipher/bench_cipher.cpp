// Throughput of the two ways Kestro seals files, each against a reference
// implementation of the same kind of cipher over the same data in the same
// run (the best of several alternating rounds):
//
// - EncryptFileInPlace on a 64 MB file, against Crypto++'s own Blowfish in CBC
//   mode (read, encrypt, write back in place, in the same chunks). The
//   chaining costs one xor per block more than CBC, so the goal is below 1.2.
// - The private format's volumes: ReplyKey::SealVolume on a 64 MB file (on
//   the disk's /tmp and on tmpfs), and the secretstream push alone on the
//   same bytes in memory, against OpenSSL's ChaCha20-Poly1305 (EVP) sealing
//   the same chunks in memory and through a file the way SealVolume does.
//   Ratios are throughputs, Kestro's / OpenSSL's (1 is as fast; the goal for
//   the in-memory push is at least 0.9).
//
// Usage: bench_cipher [ROUNDS [FOLDER...]], the folders for the volume files
// (by default /tmp and /dev/shm).
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <chrono>
#include <crypto++/blowfish.h>
#include <crypto++/modes.h>
#include <cstdio>
#include <cstring>
#include <openssl/evp.h>
#include <random>
#include <sodium.h>

#include "message/MessageCipher.h"
#include "message/PrivateFormat.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double CbcFileInPlace(const QString& path, const QByteArray& key) {
  const auto start = Clock::now();
  const CryptoPP::byte iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CryptoPP::CBC_Mode<CryptoPP::Blowfish>::Encryption cbc(reinterpret_cast<const CryptoPP::byte*>(key.constData()),
                                                         key.size(), iv);
  QFile file(path);
  file.open(QIODevice::ReadWrite);
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  qint64 offset = 0;
  for (;;) {
    const qint64 got = file.read(buffer.data(), buffer.size());
    if (got <= 0) break;
    auto* bytes = reinterpret_cast<CryptoPP::byte*>(buffer.data());
    cbc.ProcessData(bytes, bytes, got);
    file.seek(offset);
    file.write(buffer.constData(), got);
    offset += got;
  }
  file.close();
  return Seconds(start);
}

double OursFileInPlace(const QString& path) {
  const auto start = Clock::now();
  MessageCipher cipher;
  cipher.SetKey(QByteArray("B7E19A04C3FD6258"));
  cipher.EncryptFileInPlace(path);
  return Seconds(start);
}

constexpr qint64 kChunk = peer::kVolumeChunk;
constexpr int kTag = crypto_secretstream_xchacha20poly1305_ABYTES;

unsigned char* Bytes(QByteArray& a) { return reinterpret_cast<unsigned char*>(a.data()); }
const unsigned char* Bytes(const QByteArray& a) { return reinterpret_cast<const unsigned char*>(a.constData()); }

bool WriteWhole(const QString& path, const QByteArray& data) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// The secretstream push of data in volume chunks into sealed, as SealVolume
// does it, without the files.
double SecretstreamInMemory(const QByteArray& data, QByteArray& sealed, const QByteArray& key) {
  const auto start = Clock::now();
  crypto_secretstream_xchacha20poly1305_state state;
  unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
  crypto_secretstream_xchacha20poly1305_init_push(&state, header, Bytes(key));
  qint64 done = 0, out = 0;
  do {
    const qint64 n = std::min(kChunk, data.size() - done);
    const unsigned char tag = done + n >= data.size() ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : 0;
    unsigned long long length = 0;
    crypto_secretstream_xchacha20poly1305_push(&state, Bytes(sealed) + out, &length, Bytes(data) + done,
                                               quint64(n), nullptr, 0, tag);
    done += n;
    out += qint64(length);
  } while (done < data.size());
  return Seconds(start);
}

// OpenSSL's ChaCha20-Poly1305 over the same chunks, each with a nonce of its
// own (a counter) and its 16-byte tag behind it.
class OpenSslSealer {
public:
  explicit OpenSslSealer(const QByteArray& key) : FContext(EVP_CIPHER_CTX_new()) {
    EVP_EncryptInit_ex(FContext, EVP_chacha20_poly1305(), nullptr, Bytes(key), nullptr);
  }
  ~OpenSslSealer() { EVP_CIPHER_CTX_free(FContext); }
  OpenSslSealer(const OpenSslSealer&) = delete;
  OpenSslSealer& operator=(const OpenSslSealer&) = delete;

  // Seals length bytes of plain into sealed (length + 16 bytes).
  bool Seal(quint64 counter, const unsigned char* plain, int length, unsigned char* sealed) {
    unsigned char nonce[12] = {};
    std::memcpy(nonce, &counter, sizeof counter);
    int out = 0, last = 0;
    return EVP_EncryptInit_ex(FContext, nullptr, nullptr, nullptr, nonce) == 1 &&
           EVP_EncryptUpdate(FContext, sealed, &out, plain, length) == 1 &&
           EVP_EncryptFinal_ex(FContext, sealed + out, &last) == 1 &&
           EVP_CIPHER_CTX_ctrl(FContext, EVP_CTRL_AEAD_GET_TAG, 16, sealed + out + last) == 1;
  }

private:
  EVP_CIPHER_CTX* FContext;
};

double OpenSslInMemory(const QByteArray& data, QByteArray& sealed, const QByteArray& key) {
  const auto start = Clock::now();
  OpenSslSealer sealer(key);
  qint64 done = 0, out = 0;
  quint64 counter = 0;
  do {
    const qint64 n = std::min(kChunk, data.size() - done);
    sealer.Seal(counter++, Bytes(data) + done, int(n), Bytes(sealed) + out);
    done += n;
    out += n + 16;
  } while (done < data.size());
  return Seconds(start);
}

// The file path of SealVolume with OpenSSL's cipher: read a chunk, seal it,
// write it to a file beside, which then takes the place of the original.
double OpenSslFile(const QString& path, const QByteArray& key) {
  const auto start = Clock::now();
  QFile in(path);
  QSaveFile out(path);
  if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return 0;
  OpenSslSealer sealer(key);
  QByteArray plain(int(kChunk), Qt::Uninitialized), sealed(int(kChunk + 16), Qt::Uninitialized);
  quint64 counter = 0;
  for (;;) {
    const qint64 n = in.read(plain.data(), kChunk);
    if (n <= 0) break;
    sealer.Seal(counter++, Bytes(plain), int(n), Bytes(sealed));
    out.write(sealed.constData(), n + 16);
  }
  in.close();
  out.commit();
  return Seconds(start);
}

double SealVolume(const QString& path, const peer::ReplyKey& key) {
  const auto start = Clock::now();
  if (!key.SealVolume(path, 1, 1)) std::fprintf(stderr, "SealVolume failed on %s\n", qPrintable(path));
  return Seconds(start);
}

void VolumeSealing(const QByteArray& data, const QStringList& folders, int rounds) {
  const double megabytes = double(data.size()) / (1 << 20);
  const QByteArray key(32, '\x5a');
  QByteArray sealed(int(data.size() + (data.size() / kChunk + 1) * kTag), Qt::Uninitialized);
  double push = 1e9, openssl = 1e9;
  for (int i = 0; i < rounds; ++i) {
    openssl = std::min(openssl, OpenSslInMemory(data, sealed, key));
    push = std::min(push, SecretstreamInMemory(data, sealed, key));
  }
  std::printf("%.0f MB in memory: secretstream push %.3f s (%.1f MB/s), OpenSSL ChaCha20-Poly1305 %.3f s "
              "(%.1f MB/s), ratio %.3f\n",
              megabytes, push, megabytes / push, openssl, megabytes / openssl, openssl / push);

  const peer::KeyPair requester = peer::NewKeyPair(), server = peer::NewKeyPair(), ephemeral = peer::NewKeyPair();
  const peer::JobParties parties{QStringLiteral("a@example.test"), QStringLiteral("b@example.test"),
                                 requester.Public, server.Public, QStringLiteral("20240101120000000")};
  const auto replyKey = peer::ReplyKey::ForServer(parties, server.Secret, ephemeral.Public);
  for (const QString& folder : folders) {
    QTemporaryDir dir(QDir(folder).filePath(QStringLiteral("bench_cipher-XXXXXX")));
    if (!dir.isValid()) {
      std::printf("%s: no folder could be made there\n", qPrintable(folder));
      continue;
    }
    const QString path = dir.filePath("volume.z01");
    double ours = 1e9, theirs = 1e9;
    for (int i = 0; i < rounds; ++i) {
      if (!WriteWhole(path, data)) break;
      theirs = std::min(theirs, OpenSslFile(path, key));
      if (!WriteWhole(path, data)) break;
      ours = std::min(ours, SealVolume(path, *replyKey));
    }
    std::printf("%.0f MB file in %s: SealVolume %.3f s (%.1f MB/s), OpenSSL through the same file path %.3f s "
                "(%.1f MB/s), ratio %.3f; the file path costs %.0f%% of SealVolume's time\n",
                megabytes, qPrintable(folder), ours, megabytes / ours, theirs, megabytes / theirs, theirs / ours,
                100 * (ours - push) / ours);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  QStringList folders;
  for (int i = 2; i < argc; ++i) folders << QString::fromLocal8Bit(argv[i]);
  if (folders.isEmpty()) folders = {QStringLiteral("/tmp"), QStringLiteral("/dev/shm")};
  if (sodium_init() < 0) return 1;
  QTemporaryDir dir;
  const QString path = dir.filePath("data.bin");
  QByteArray data(64 << 20, Qt::Uninitialized);
  {
    std::mt19937_64 rng(7);
    for (qsizetype i = 0; i + 8 <= data.size(); i += 8) {
      const auto v = rng();
      std::memcpy(data.data() + i, &v, 8);
    }
    WriteWhole(path, data);
  }
  const QByteArray key = MessageCipher::Ripemd256("B7E19A04C3FD6258");
  double ours = 1e9, cbc = 1e9;
  for (int i = 0; i < rounds; ++i) {  // the best of several rounds, alternating
    cbc = std::min(cbc, CbcFileInPlace(path, key));
    ours = std::min(ours, OursFileInPlace(path));
  }
  std::printf("64 MB in place: ours %.3f s (%.1f MB/s), Blowfish-CBC %.3f s (%.1f MB/s), ratio ours/CBC %.3f\n",
              ours, 64 / ours, cbc, 64 / cbc, ours / cbc);
  VolumeSealing(data, folders, rounds);
  return 0;
}
