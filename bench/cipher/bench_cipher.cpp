// Throughput of the two ways Kestro seals files, each against a reference
// implementation of the same kind of cipher over the same data in the same
// run, in alternating rounds:
//
// - EncryptFileInPlace on a 64 MB file, against Crypto++'s own Blowfish in CBC
//   mode (read, encrypt, write back in place, in the same chunks), the best
//   round of each. The chaining costs one xor per block more than CBC, so the
//   goal is below 1.2.
// - The private format's volumes: ReplyKey::SealVolume and OpenVolume on a
//   64 MB file (on the disk's /tmp and on tmpfs), against OpenSSL's
//   ChaCha20-Poly1305 (EVP) alone sealing and opening the same chunks through
//   a file the way they do, the median round of each; and OpenSSL sealing
//   them in memory, the ceiling (the best round). Ratios are throughputs,
//   Kestro's / OpenSSL's (1 is as fast; the goal is at least 0.9).
//
// Usage: bench_cipher [ROUNDS [FOLDER...]], the folders for the volume files
// (by default /tmp and /dev/shm).
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <crypto++/blowfish.h>
#include <crypto++/modes.h>
#include <cstdio>
#include <cstring>
#include <openssl/evp.h>
#include <optional>
#include <random>
#include <vector>

#include "message/MessageCipher.h"
#include "message/PrivateFormat.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> times) {
  if (times.empty()) return 0;
  std::sort(times.begin(), times.end());
  const size_t half = times.size() / 2;
  return times.size() % 2 ? times[half] : (times[half - 1] + times[half]) / 2;
}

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
constexpr int kTag = 16;

unsigned char* Bytes(QByteArray& a) { return reinterpret_cast<unsigned char*>(a.data()); }
const unsigned char* Bytes(const QByteArray& a) { return reinterpret_cast<const unsigned char*>(a.constData()); }

bool WriteWhole(const QString& path, const QByteArray& data) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// OpenSSL's ChaCha20-Poly1305 the plain way: one context, a nonce of its own
// for every chunk (the chunk's number and the last chunk's mark, as volumes
// have them), the 16-byte tag behind the chunk.
class OpenSslChunks {
public:
  OpenSslChunks(const QByteArray& key, bool sealing) : FContext(EVP_CIPHER_CTX_new()) {
    EVP_CipherInit_ex(FContext, EVP_chacha20_poly1305(), nullptr, Bytes(key), nullptr, sealing ? 1 : 0);
  }
  ~OpenSslChunks() { EVP_CIPHER_CTX_free(FContext); }
  OpenSslChunks(const OpenSslChunks&) = delete;
  OpenSslChunks& operator=(const OpenSslChunks&) = delete;

  // Seals length bytes of plain into sealed (length + 16 bytes); sealed may be plain.
  bool Seal(quint64 counter, bool final, const unsigned char* plain, int length, unsigned char* sealed) {
    int out = 0, last = 0;
    return Start(counter, final) && EVP_EncryptUpdate(FContext, sealed, &out, plain, length) == 1 &&
           EVP_EncryptFinal_ex(FContext, sealed + out, &last) == 1 &&
           EVP_CIPHER_CTX_ctrl(FContext, EVP_CTRL_AEAD_GET_TAG, kTag, sealed + out + last) == 1;
  }
  // Opens length sealed bytes (the tag included) into plain; plain may be sealed.
  bool Open(quint64 counter, bool final, unsigned char* sealed, int length, unsigned char* plain) {
    int out = 0, last = 0;
    return Start(counter, final) &&
           EVP_CIPHER_CTX_ctrl(FContext, EVP_CTRL_AEAD_SET_TAG, kTag, sealed + length - kTag) == 1 &&
           EVP_DecryptUpdate(FContext, plain, &out, sealed, length - kTag) == 1 &&
           EVP_DecryptFinal_ex(FContext, plain + out, &last) == 1;
  }

private:
  bool Start(quint64 counter, bool final) {
    unsigned char nonce[12] = {};
    for (int i = 0; i < 8; ++i) nonce[i] = static_cast<unsigned char>(counter >> (56 - 8 * i));
    nonce[11] = final ? 1 : 0;
    return EVP_CipherInit_ex(FContext, nullptr, nullptr, nullptr, nonce, -1) == 1;
  }
  EVP_CIPHER_CTX* FContext;
};

// The ceiling: OpenSSL sealing the data in volume chunks in memory.
double OpenSslInMemory(const QByteArray& data, QByteArray& sealed, const QByteArray& key) {
  const auto start = Clock::now();
  OpenSslChunks sealer(key, true);
  qint64 done = 0, out = 0;
  quint64 counter = 0;
  do {
    const qint64 n = std::min(kChunk, data.size() - done);
    sealer.Seal(counter++, done + n >= data.size(), Bytes(data) + done, int(n), Bytes(sealed) + out);
    done += n;
    out += n + kTag;
  } while (done < data.size());
  return Seconds(start);
}

// The file path of SealVolume and OpenVolume with OpenSSL's cipher alone, as
// lean as it goes: read a chunk, seal or open it in place, write it to a file
// beside, which then takes the place of the original.
double OpenSslFile(const QString& path, const QByteArray& key, bool sealing) {
  const auto start = Clock::now();
  QFile in(path);
  QSaveFile out(path);
  if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !out.open(QIODevice::WriteOnly)) return 0;
  OpenSslChunks cipher(key, sealing);
  const qint64 size = in.size(), step = sealing ? kChunk : kChunk + kTag;
  QByteArray buffer(int(kChunk + kTag), Qt::Uninitialized);
  quint64 counter = 0;
  for (qint64 done = 0; done < size || (sealing && size == 0 && counter == 0);) {
    const qint64 n = in.read(buffer.data(), step);
    if (n < 0) return 0;
    done += n;
    const bool ok = sealing ? cipher.Seal(counter++, done >= size, Bytes(buffer), int(n), Bytes(buffer))
                            : cipher.Open(counter++, done >= size, Bytes(buffer), int(n), Bytes(buffer));
    if (!ok) {
      std::fprintf(stderr, "OpenSSL failed on %s\n", qPrintable(path));
      return 0;
    }
    out.write(buffer.constData(), sealing ? n + kTag : n - kTag);
  }
  in.close();
  out.commit();
  return Seconds(start);
}

struct Volumes {
  peer::KeyPair Requester = peer::NewKeyPair(), Server = peer::NewKeyPair(), Ephemeral = peer::NewKeyPair();
  peer::JobParties Parties{QStringLiteral("a@example.test"), QStringLiteral("b@example.test"), Requester.Public,
                           Server.Public, QStringLiteral("20240101120000000")};
  std::optional<peer::ReplyKey> Key = peer::ReplyKey::ForServer(Parties, Server.Secret, Ephemeral.Public);

  double Seal(const QString& path) const {
    const auto start = Clock::now();
    if (!Key->SealVolume(path, 1, 1)) std::fprintf(stderr, "SealVolume failed on %s\n", qPrintable(path));
    return Seconds(start);
  }
  double Open(const QString& path) const {
    const auto start = Clock::now();
    if (!peer::OpenVolume(Parties, Requester.Secret, Ephemeral.Secret, path, 1, 1))
      std::fprintf(stderr, "OpenVolume failed on %s\n", qPrintable(path));
    return Seconds(start);
  }
};

void VolumeSealing(const QByteArray& data, const QStringList& folders, int rounds) {
  const double megabytes = double(data.size()) / (1 << 20);
  const QByteArray key(32, '\x5a');
  QByteArray sealed(int(data.size() + (data.size() / kChunk + 1) * kTag), Qt::Uninitialized);
  double memory = 1e9;
  for (int i = 0; i < rounds; ++i) memory = std::min(memory, OpenSslInMemory(data, sealed, key));
  std::printf("%.0f MB in memory: OpenSSL ChaCha20-Poly1305 in volume chunks %.3f s (%.1f MB/s)\n", megabytes, memory,
              megabytes / memory);

  const Volumes volumes;
  for (const QString& folder : folders) {
    QTemporaryDir dir(QDir(folder).filePath(QStringLiteral("bench_cipher-XXXXXX")));
    if (!dir.isValid()) {
      std::printf("%s: no folder could be made there\n", qPrintable(folder));
      continue;
    }
    const QString path = dir.filePath("volume.z01");
    std::vector<double> seal, open, sslSeal, sslOpen;
    auto openSsl = [&] {
      if (!WriteWhole(path, data)) return false;
      sslSeal.push_back(OpenSslFile(path, key, true));
      sslOpen.push_back(OpenSslFile(path, key, false));
      return true;
    };
    auto ours = [&] {
      if (!WriteWhole(path, data)) return false;
      seal.push_back(volumes.Seal(path));
      open.push_back(volumes.Open(path));
      return true;
    };
    // On a disk the times of a process's first rounds are shorter than the
    // later ones (the writing back of the ones before grows), so the two take
    // turns at going first, a first round of each is not counted, and the
    // medians are compared.
    if (!ours() || !openSsl()) continue;
    for (auto* times : {&seal, &open, &sslSeal, &sslOpen}) times->clear();
    for (int i = 0; i < rounds; ++i)
      if (!(i % 2 == 0 ? openSsl() && ours() : ours() && openSsl())) break;
    const double sealTime = Median(seal), openTime = Median(open), sslSealTime = Median(sslSeal),
                 sslOpenTime = Median(sslOpen);
    std::printf("%.0f MB file in %s: SealVolume %.3f s (%.1f MB/s), OpenSSL through the same file path %.3f s "
                "(%.1f MB/s), ratio %.3f; OpenVolume %.3f s (%.1f MB/s), OpenSSL %.3f s (%.1f MB/s), ratio %.3f; "
                "the file path costs %.0f%% of SealVolume's time\n",
                megabytes, qPrintable(folder), sealTime, megabytes / sealTime, sslSealTime, megabytes / sslSealTime,
                sslSealTime / sealTime, openTime, megabytes / openTime, sslOpenTime, megabytes / sslOpenTime,
                sslOpenTime / openTime, 100 * (sealTime - memory) / sealTime);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  QStringList folders;
  for (int i = 2; i < argc; ++i) folders << QString::fromLocal8Bit(argv[i]);
  if (folders.isEmpty()) folders = {QStringLiteral("/tmp"), QStringLiteral("/dev/shm")};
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
