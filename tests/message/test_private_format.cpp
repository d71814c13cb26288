// The private format, checked against private_decoder.py: a second reading of
// the format written from its description alone, which opens what Kestro
// seals and seals what Kestro must open.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "message/PrivateFormat.h"
#include "message/Stamp.h"
#include "TestFiles.h"

using namespace peer;

namespace {

struct DecoderAnswer {
  int Exit = -1;
  QJsonObject Json;
};

// Runs one command of the decoder with input as its JSON.
DecoderAnswer RunDecoder(const QString& command, const QJsonObject& input) {
  QProcess process;
  process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(KESTRO_PRIVATE_DECODER), command});
  if (!process.waitForStarted(60'000)) {
    ADD_FAILURE() << "the decoder did not start: " << process.errorString().toStdString();
    return {};
  }
  process.write(QJsonDocument(input).toJson(QJsonDocument::Compact));
  process.closeWriteChannel();
  if (!process.waitForFinished(300'000)) {
    process.kill();
    process.waitForFinished();
    ADD_FAILURE() << "the decoder did not end";
    return {};
  }
  const QByteArray out = process.readAllStandardOutput();
  DecoderAnswer answer{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                       QJsonDocument::fromJson(out).object()};
  if (answer.Exit == 2 || answer.Json.isEmpty())
    ADD_FAILURE() << "decoder " << command.toStdString() << ": " << out.toStdString()
                  << process.readAllStandardError().toStdString();
  return answer;
}

// The two friends of a job and the requester's ephemeral key of its request.
struct Job {
  KeyPair Requester = NewKeyPair(), Server = NewKeyPair(), Ephemeral = NewKeyPair();
  JobParties Parties{QStringLiteral("alice@example.test"), QStringLiteral("bob@example.test"), Requester.Public,
                     Server.Public, NewStamp()};

  QJsonObject Common() const {
    return {{"requester_address", Parties.RequesterAddress},
            {"server_address", Parties.ServerAddress},
            {"stamp", Parties.JobId}};
  }
  // What the requester knows.
  QJsonObject RequesterView() const {
    QJsonObject o = Common();
    o["requester_secret"] = KeyText(Requester.Secret);
    o["ephemeral_secret"] = KeyText(Ephemeral.Secret);
    o["server_public"] = KeyText(Server.Public);
    return o;
  }
  // What the server knows, once the request is open; reply is its ephemeral of one answer.
  QJsonObject ServerView(const KeyPair& reply = {}) const {
    QJsonObject o = Common();
    o["server_secret"] = KeyText(Server.Secret);
    o["requester_public"] = KeyText(Requester.Public);
    o["requester_ephemeral"] = KeyText(Ephemeral.Public);
    if (!reply.IsNull()) o["reply_secret"] = KeyText(reply.Secret);
    return o;
  }
  ReplyKey ServerReplyKey() const { return *ReplyKey::ForServer(Parties, Server.Secret, Ephemeral.Public); }
  QString Request(const QString& command, const QString& names) const {
    return SealRequest(Parties, Requester.Secret, Ephemeral, command, names);
  }
};

QByteArray Envelope(const QString& sealed) { return QByteArray::fromBase64(sealed.toLatin1()); }
QString Text(const QByteArray& envelope) { return QString::fromLatin1(envelope.toBase64()); }
QByteArray Flipped(QByteArray bytes, qsizetype at) {
  bytes[at] = char(bytes.at(at) ^ 0x01);
  return bytes;
}

// Names with more than one line and more than ASCII, as a download's are.
const QString kNames = QStringLiteral("Fotos/Sommer 2023/Ärger am Strand.jpg\nnotes.txt\n\u65e5\u672c.txt");
const QString kBody = QStringLiteral("D Fotos\nF notes.txt 12 \u00e9t\u00e9\n");

}  // namespace

TEST(PrivateFormat, RequestAndReplyRoundTrip) {
  const Job job;
  const QString sealed = job.Request(QStringLiteral("download"), kNames);
  ASSERT_FALSE(sealed.isEmpty());
  EXPECT_FALSE(sealed.contains(QStringLiteral("download")));
  // The server knows the requester's address in whatever case and spacing the mail gave it.
  JobParties serverSide = job.Parties;
  serverSide.RequesterAddress = QStringLiteral("  Alice@EXAMPLE.test ");
  const auto request = OpenRequest(serverSide, job.Server.Secret, sealed);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->Command, QStringLiteral("download"));
  EXPECT_EQ(request->Names, kNames);
  EXPECT_EQ(request->Ephemeral, job.Ephemeral.Public);
  // A request without names, and a sealed text broken into lines as a mail body is.
  QString wrapped = job.Request(QStringLiteral("list"), {});
  for (qsizetype at = 76; at < wrapped.size(); at += 78) wrapped.insert(at, QStringLiteral("\r\n"));
  const auto list = OpenRequest(job.Parties, job.Server.Secret, wrapped);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Command, QStringLiteral("list"));
  EXPECT_EQ(list->Names, QString());

  const ReplyKey key = job.ServerReplyKey();
  for (const qint32 volumes : {0, 7}) {
    const auto reply = OpenReply(job.Parties, job.Requester.Secret, job.Ephemeral.Secret, volumes,
                                 key.Seal(volumes, QStringLiteral("OK"), QStringLiteral("list"), kBody));
    ASSERT_TRUE(reply) << volumes;
    EXPECT_EQ(reply->Status, QStringLiteral("OK"));
    EXPECT_EQ(reply->Command, QStringLiteral("list"));
    EXPECT_EQ(reply->Body, kBody);
  }
}

// Around the chunk size, and no volume at all: the sealed file has exactly
// the size SealedVolumeSize tells, shows nothing of the plain bytes, carries
// the answer's ephemeral key, and opens to them.
TEST(PrivateFormat, VolumesRoundTripAtEverySizeAroundAChunk) {
  const Job job;
  const ReplyKey key = job.ServerReplyKey();
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("volume.z01"));
  QByteArray ephemeral;
  for (const qint64 size : {qint64(0), qint64(1), kVolumeChunk - 1, kVolumeChunk, kVolumeChunk + 1, 2 * kVolumeChunk}) {
    const QByteArray plain = RandomBytes(size, quint32(size));
    ASSERT_TRUE(WriteFile(path, plain));
    EXPECT_TRUE(SealedVolumeEphemeral(path).isEmpty()) << size;
    ASSERT_TRUE(key.SealVolume(path, 2, 3)) << size;
    const QByteArray sealed = ReadFile(path);
    EXPECT_EQ(sealed.size(), SealedVolumeSize(size)) << size;
    EXPECT_EQ(LargestPlainVolume(sealed.size()), size);
    if (size >= 64) {  // a single byte turns up in any sealed file by chance
      EXPECT_FALSE(sealed.contains(plain.left(64))) << size;
    }
    // Every volume sealed under one answer's key carries the same ephemeral.
    if (ephemeral.isEmpty()) ephemeral = SealedVolumeEphemeral(path);
    EXPECT_EQ(ephemeral.size(), 32);
    EXPECT_EQ(SealedVolumeEphemeral(path), ephemeral) << size;
    const auto opened = OpenVolume(job.Parties, job.Requester.Secret, job.Ephemeral.Secret, path, 2, 3);
    ASSERT_TRUE(opened) << size << ": " << opened.error().Text.toStdString();
    EXPECT_TRUE(ReadFile(path) == plain) << size;
    EXPECT_EQ(EntriesUnder(dir.path()), QStringList{QStringLiteral("volume.z01")});
  }
  // Another answer to the same request has another one.
  ASSERT_TRUE(WriteFile(path, "x"));
  ASSERT_TRUE(job.ServerReplyKey().SealVolume(path, 2, 3));
  EXPECT_EQ(SealedVolumeEphemeral(path).size(), 32);
  EXPECT_NE(SealedVolumeEphemeral(path), ephemeral);
  // A file shorter than the head of a sealed volume has none.
  ASSERT_TRUE(WriteFile(path, ReadFile(path).left(35)));
  EXPECT_TRUE(SealedVolumeEphemeral(path).isEmpty());
  EXPECT_TRUE(SealedVolumeEphemeral(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

// A volume sealed while it is read (as a mail carries it) is byte for byte
// the sealed file, whatever the pieces it is read in, and the same again
// when it is read anew (a mail sent again); a file that shrank since the
// start fails the read instead of ending the volume early.
TEST(PrivateFormat, VolumesSealedWhileReadAreTheSealedFile) {
  const Job job;
  const ReplyKey key = job.ServerReplyKey();
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("disk.002")), copy = dir.filePath(QStringLiteral("copy"));
  auto readAll = [](SealedVolumeReader& reader, qint64 piece) {
    QByteArray out, buffer(qsizetype(piece), Qt::Uninitialized);
    for (qint64 n; (n = reader.Read(buffer.data(), piece)) > 0;) out += buffer.left(qsizetype(n));
    return out;
  };
  for (const qint64 size : {qint64(0), qint64(100), kVolumeChunk, 2 * kVolumeChunk + 5}) {
    const QByteArray plain = RandomBytes(size, quint32(size) + 1);
    ASSERT_TRUE(WriteFile(path, plain));
    ASSERT_TRUE(WriteFile(copy, plain));
    ASSERT_TRUE(key.SealVolume(copy, 2, 3));
    const QByteArray sealed = ReadFile(copy);
    SealedVolumeReader reader(key, path, 2, 3);
    EXPECT_EQ(reader.Size(), sealed.size()) << size;
    for (const qint64 piece : {qint64(1000003), qint64(57 * 8192), qint64(7)}) {
      if (piece < 100 && size > kVolumeChunk) continue;  // byte-sized reads of megabytes add nothing
      ASSERT_TRUE(reader.Rewind()) << size;
      EXPECT_TRUE(readAll(reader, piece) == sealed) << size << " in pieces of " << piece;
    }
    EXPECT_TRUE(ReadFile(path) == plain) << size;  // the file itself stays plain
  }
  // Shorter than at the start: the read fails and says so.
  ASSERT_TRUE(WriteFile(path, RandomBytes(3 * kVolumeChunk, 9)));
  SealedVolumeReader reader(key, path, 1, 1);
  ASSERT_TRUE(reader.Rewind());
  QByteArray buffer(1000, Qt::Uninitialized);
  ASSERT_GT(reader.Read(buffer.data(), buffer.size()), 0);
  ASSERT_TRUE(WriteFile(path, RandomBytes(kVolumeChunk + 10, 9)));
  qint64 n = 0;
  while ((n = reader.Read(buffer.data(), buffer.size())) > 0) {
  }
  EXPECT_EQ(n, -1);
  EXPECT_FALSE(reader.Error().isEmpty());
  EXPECT_FALSE(SealedVolumeReader(key, dir.filePath(QStringLiteral("missing")), 1, 1).Rewind());
}

TEST(PrivateFormat, TheDecoderOpensWhatKestroSeals) {
  const Job job;
  QJsonObject request = job.ServerView();
  request["sealed"] = job.Request(QStringLiteral("download"), kNames);
  const DecoderAnswer opened = RunDecoder(QStringLiteral("open-request"), request);
  EXPECT_EQ(opened.Exit, 0);
  EXPECT_EQ(opened.Json["command"].toString(), QStringLiteral("download"));
  EXPECT_EQ(opened.Json["names"].toString(), kNames);
  EXPECT_EQ(opened.Json["ephemeral"].toString(), KeyText(job.Ephemeral.Public));

  const ReplyKey key = job.ServerReplyKey();
  QJsonObject reply = job.RequesterView();
  reply["volume_count"] = 3;
  reply["sealed"] = key.Seal(3, QStringLiteral("OK"), QStringLiteral("download"), kBody);
  const DecoderAnswer answer = RunDecoder(QStringLiteral("open-reply"), reply);
  EXPECT_EQ(answer.Exit, 0);
  EXPECT_EQ(answer.Json["status"].toString(), QStringLiteral("OK"));
  EXPECT_EQ(answer.Json["command"].toString(), QStringLiteral("download"));
  EXPECT_EQ(answer.Json["body"].toString(), kBody);

  // Three chunks, the last one short.
  QTemporaryDir dir;
  const QByteArray plain = RandomBytes(2 * kVolumeChunk + 1000, 7);
  const QString path = dir.filePath(QStringLiteral("volume"));
  ASSERT_TRUE(WriteFile(path, plain));
  ASSERT_TRUE(key.SealVolume(path, 3, 3));
  QJsonObject volume = job.RequesterView();
  volume["index"] = 3;
  volume["count"] = 3;
  volume["path"] = path;
  volume["out"] = dir.filePath(QStringLiteral("opened"));
  EXPECT_EQ(RunDecoder(QStringLiteral("open-volume"), volume).Exit, 0);
  EXPECT_TRUE(ReadFile(dir.filePath(QStringLiteral("opened"))) == plain);
  // The decoder checks too: the same volume as the second of three is refused.
  volume["index"] = 2;
  EXPECT_EQ(RunDecoder(QStringLiteral("open-volume"), volume).Exit, 1);
}

TEST(PrivateFormat, KestroOpensWhatTheDecoderSeals) {
  const Job job;
  QJsonObject request = job.RequesterView();
  request["command"] = QStringLiteral("download");
  request["names"] = kNames;
  const DecoderAnswer sealedRequest = RunDecoder(QStringLiteral("seal-request"), request);
  ASSERT_EQ(sealedRequest.Exit, 0);
  const auto opened = OpenRequest(job.Parties, job.Server.Secret, sealedRequest.Json["sealed"].toString());
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->Command, QStringLiteral("download"));
  EXPECT_EQ(opened->Names, kNames);
  EXPECT_EQ(opened->Ephemeral, job.Ephemeral.Public);

  const KeyPair replyPair = NewKeyPair();
  QJsonObject reply = job.ServerView(replyPair);
  reply["volume_count"] = 2;
  reply["status"] = QStringLiteral("OK");
  reply["command"] = QStringLiteral("download");
  reply["body"] = kBody;
  const DecoderAnswer sealedReply = RunDecoder(QStringLiteral("seal-reply"), reply);
  ASSERT_EQ(sealedReply.Exit, 0);
  const auto answer =
      OpenReply(job.Parties, job.Requester.Secret, job.Ephemeral.Secret, 2, sealedReply.Json["sealed"].toString());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, QStringLiteral("OK"));
  EXPECT_EQ(answer->Body, kBody);

  QTemporaryDir dir;
  const QByteArray plain = RandomBytes(kVolumeChunk + 5, 11);
  ASSERT_TRUE(WriteFile(dir.filePath(QStringLiteral("plain")), plain));
  QJsonObject volume = job.ServerView(replyPair);
  volume["index"] = 1;
  volume["count"] = 2;
  volume["path"] = dir.filePath(QStringLiteral("plain"));
  volume["out"] = dir.filePath(QStringLiteral("volume"));
  ASSERT_EQ(RunDecoder(QStringLiteral("seal-volume"), volume).Exit, 0);
  const auto volumeOpened =
      OpenVolume(job.Parties, job.Requester.Secret, job.Ephemeral.Secret, dir.filePath(QStringLiteral("volume")), 1, 2);
  ASSERT_TRUE(volumeOpened) << volumeOpened.error().Text.toStdString();
  EXPECT_TRUE(ReadFile(dir.filePath(QStringLiteral("volume"))) == plain);
}

// Every byte of a sealed request or reply counts, and so does everything of
// the job it belongs to.
TEST(PrivateFormat, ChangedTextsAreRefused) {
  const Job job;
  const QByteArray request = Envelope(job.Request(QStringLiteral("download"), kNames));
  for (qsizetype at = 0; at < request.size(); ++at)
    EXPECT_FALSE(OpenRequest(job.Parties, job.Server.Secret, Text(Flipped(request, at)))) << "request byte " << at;
  EXPECT_FALSE(OpenRequest(job.Parties, job.Server.Secret, Text(request.chopped(1))));
  EXPECT_FALSE(OpenRequest(job.Parties, job.Server.Secret, Text(request + 'x')));

  const ReplyKey key = job.ServerReplyKey();
  const QByteArray reply = Envelope(key.Seal(4, QStringLiteral("OK"), QStringLiteral("download"), kBody));
  for (qsizetype at = 0; at < reply.size(); ++at)
    EXPECT_FALSE(OpenReply(job.Parties, job.Requester.Secret, job.Ephemeral.Secret, 4, Text(Flipped(reply, at))))
        << "reply byte " << at;

  // Another request's or another answer's ephemeral key in place of the real one.
  const Job other;
  QByteArray swapped = request;
  swapped.replace(5, 32, other.Ephemeral.Public);
  EXPECT_FALSE(OpenRequest(job.Parties, job.Server.Secret, Text(swapped)));
  swapped = reply;
  swapped.replace(5, 32, Envelope(job.ServerReplyKey().Seal(4, {}, {}, {})).mid(5, 32));
  EXPECT_FALSE(OpenReply(job.Parties, job.Requester.Secret, job.Ephemeral.Secret, 4, Text(swapped)));
  // The requester's ephemeral of another request of the same job.
  EXPECT_FALSE(OpenReply(job.Parties, job.Requester.Secret, other.Ephemeral.Secret, 4, Text(reply)));
  // Another number of volumes than the answer was sealed for.
  for (const qint32 count : {0, 3, 5})
    EXPECT_FALSE(OpenReply(job.Parties, job.Requester.Secret, job.Ephemeral.Secret, count, Text(reply))) << count;
  // A request where a reply is expected, and the other way round.
  EXPECT_FALSE(OpenReply(job.Parties, job.Requester.Secret, job.Ephemeral.Secret, 0, Text(request)));
  EXPECT_FALSE(OpenRequest(job.Parties, job.Server.Secret, Text(reply)));

  const std::pair<const char*, std::function<void(JobParties&)>> otherJobs[] = {
      {"another stamp", [](JobParties& p) { p.JobId = NewStamp(); }},
      {"another requester address", [](JobParties& p) { p.RequesterAddress = QStringLiteral("alice@example.org"); }},
      {"another server address", [](JobParties& p) { p.ServerAddress = QStringLiteral("bobby@example.test"); }},
      {"the addresses swapped", [](JobParties& p) { std::swap(p.RequesterAddress, p.ServerAddress); }},
      {"another requester key", [&](JobParties& p) { p.RequesterKey = other.Requester.Public; }},
      {"another server key", [&](JobParties& p) { p.ServerKey = other.Server.Public; }},
  };
  for (const auto& [name, change] : otherJobs) {
    JobParties parties = job.Parties;
    change(parties);
    EXPECT_FALSE(OpenRequest(parties, job.Server.Secret, Text(request))) << name;
    EXPECT_FALSE(OpenReply(parties, job.Requester.Secret, job.Ephemeral.Secret, 4, Text(reply))) << name;
  }
}

// A volume that fails its check is refused as bad input and left exactly as
// it came, with nothing beside it.
TEST(PrivateFormat, ChangedVolumesAreRefusedAndLeftAsTheyCame) {
  const Job job, other;
  const ReplyKey key = job.ServerReplyKey();
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("volume.z02"));
  auto sealedOf = [&](const QByteArray& plain, const ReplyKey& by, qint32 index, qint32 count) {
    WriteFile(path, plain);
    EXPECT_TRUE(by.SealVolume(path, index, count));
    return ReadFile(path);
  };
  // Three chunks, the last one short; and one whose only (final) chunk is full.
  const QByteArray sealed = sealedOf(RandomBytes(2 * kVolumeChunk + 100, 3), key, 2, 3);
  const QByteArray fullChunk = sealedOf(RandomBytes(kVolumeChunk, 4), key, 2, 3);
  // The next volume of the same set, under the same answer's key.
  const QByteArray nextVolume = sealedOf(RandomBytes(2 * kVolumeChunk + 100, 5), key, 3, 3);
  const qsizetype head = 4 + 32, chunk = kVolumeChunk + 16;
  ASSERT_EQ(sealed.size(), head + 2 * chunk + 100 + 16);
  ASSERT_EQ(nextVolume.left(head), sealed.left(head));

  // Volumes sealed as they must not be (by the decoder, which knows the
  // answer's secret): the final mark on a chunk that is not the last.
  const KeyPair replyPair = NewKeyPair();
  QTemporaryDir craftDir;
  auto markedFinal = [&](int finalChunk) {
    WriteFile(craftDir.filePath(QStringLiteral("plain")), RandomBytes(2 * kVolumeChunk + 100, 6));
    QJsonObject volume = job.ServerView(replyPair);
    volume["index"] = 2;
    volume["count"] = 3;
    volume["path"] = craftDir.filePath(QStringLiteral("plain"));
    volume["out"] = craftDir.filePath(QStringLiteral("sealed"));
    volume["final_chunk"] = finalChunk;
    EXPECT_EQ(RunDecoder(QStringLiteral("seal-volume"), volume).Exit, 0);
    return ReadFile(craftDir.filePath(QStringLiteral("sealed")));
  };
  const QByteArray firstMarkedFinal = markedFinal(0), middleMarkedFinal = markedFinal(1);
  ASSERT_EQ(firstMarkedFinal.size(), sealed.size());

  struct Case {
    const char* Name;
    QByteArray Bytes;
    qint32 Index = 2, Count = 3;
    JobParties Parties;
    QByteArray EphemeralSecret;
  };
  const JobParties parties = job.Parties;
  auto otherParties = [&](std::function<void(JobParties&)> change) {
    JobParties p = job.Parties;
    change(p);
    return p;
  };
  QByteArray chunksSwapped = sealed;
  chunksSwapped.replace(head, chunk, sealed.mid(head + chunk, chunk));
  chunksSwapped.replace(head + chunk, chunk, sealed.mid(head, chunk));
  QByteArray chunkOfNextVolume = sealed;
  chunkOfNextVolume.replace(head + chunk, chunk, nextVolume.mid(head + chunk, chunk));
  QByteArray ephemeralSwapped = sealed;
  ephemeralSwapped.replace(4, 32, sealedOf({}, job.ServerReplyKey(), 2, 3).mid(4, 32));

  const QByteArray e = job.Ephemeral.Secret;
  const Case cases[] = {
      {"magic changed", Flipped(sealed, 0), 2, 3, parties, e},
      {"ephemeral changed", Flipped(sealed, 4 + 31), 2, 3, parties, e},
      {"first chunk changed", Flipped(sealed, head + 1000), 2, 3, parties, e},
      {"first chunk's tag changed", Flipped(sealed, head + chunk - 1), 2, 3, parties, e},
      {"middle chunk changed", Flipped(sealed, head + chunk + 5), 2, 3, parties, e},
      {"last byte changed", Flipped(sealed, sealed.size() - 1), 2, 3, parties, e},
      {"two chunks swapped", chunksSwapped, 2, 3, parties, e},
      {"a chunk of the next volume of the set", chunkOfNextVolume, 2, 3, parties, e},
      {"the final mark on the first chunk", firstMarkedFinal, 2, 3, parties, e},
      {"the final mark on the middle chunk", middleMarkedFinal, 2, 3, parties, e},
      {"another answer's ephemeral", ephemeralSwapped, 2, 3, parties, e},
      {"empty", {}, 2, 3, parties, e},
      {"head only", sealed.left(head), 2, 3, parties, e},
      {"cut after a whole chunk", sealed.left(head + chunk), 2, 3, parties, e},
      {"cut after two whole chunks", sealed.left(head + 2 * chunk), 2, 3, parties, e},
      {"cut by one byte", sealed.chopped(1), 2, 3, parties, e},
      {"a byte after the final chunk", sealed + 'x', 2, 3, parties, e},
      {"a byte after a full final chunk", fullChunk + 'x', 2, 3, parties, e},
      {"a chunk after the final chunk", fullChunk + fullChunk.mid(head), 2, 3, parties, e},
      {"another index", sealed, 1, 3, parties, e},
      {"another count", sealed, 2, 4, parties, e},
      {"another stamp", sealed, 2, 3, otherParties([](JobParties& p) { p.JobId = NewStamp(); }), e},
      {"another requester address", sealed, 2, 3,
       otherParties([](JobParties& p) { p.RequesterAddress = QStringLiteral("carol@example.test"); }), e},
      {"another server address", sealed, 2, 3,
       otherParties([](JobParties& p) { p.ServerAddress = QStringLiteral("carol@example.test"); }), e},
      {"another server key", sealed, 2, 3, otherParties([&](JobParties& p) { p.ServerKey = other.Server.Public; }), e},
      {"another request's ephemeral", sealed, 2, 3, parties, other.Ephemeral.Secret},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFile(path, c.Bytes));
    const auto opened = OpenVolume(c.Parties, job.Requester.Secret, c.EphemeralSecret, path, c.Index, c.Count);
    ASSERT_FALSE(opened) << c.Name;
    EXPECT_EQ(opened.error().Kind, FailureKind::BadInput) << c.Name;
    EXPECT_TRUE(ReadFile(path) == c.Bytes) << c.Name;
    EXPECT_EQ(EntriesUnder(dir.path()), QStringList{QStringLiteral("volume.z02")}) << c.Name;
  }
  // The untouched volume still opens.
  ASSERT_TRUE(WriteFile(path, sealed));
  EXPECT_TRUE(OpenVolume(job.Parties, job.Requester.Secret, job.Ephemeral.Secret, path, 2, 3));
}

TEST(PrivateFormat, SafetyNumberIsTheSameFromBothSides) {
  const Job job;
  const QString number = SafetyNumber(job.Requester.Public, job.Server.Public);
  EXPECT_EQ(number.size(), 60);
  EXPECT_TRUE(std::all_of(number.begin(), number.end(), [](QChar c) { return c.isDigit(); })) << number.toStdString();
  EXPECT_EQ(SafetyNumber(job.Server.Public, job.Requester.Public), number);
  EXPECT_EQ(GroupedDigits(number).split(QLatin1Char(' ')).size(), 12);
  const DecoderAnswer decoded = RunDecoder(
      QStringLiteral("safety-number"), {{"one", KeyText(job.Server.Public)}, {"other", KeyText(job.Requester.Public)}});
  EXPECT_EQ(decoded.Json["digits"].toString(), number);
  // Another key on either side gives another number.
  const KeyPair other = NewKeyPair();
  EXPECT_NE(SafetyNumber(job.Requester.Public, other.Public), number);
  EXPECT_NE(SafetyNumber(other.Public, job.Server.Public), number);
}

// LargestPlainVolume is the exact inverse of SealedVolumeSize: its volume
// fits, one byte more does not.
TEST(PrivateFormat, LargestPlainVolumeFitsAndOneByteMoreDoesNot) {
  const qint64 empty = SealedVolumeSize(0);
  EXPECT_EQ(empty, 4 + 32 + 16);
  for (const qint64 sealed : {qint64(0), empty - 1}) EXPECT_EQ(LargestPlainVolume(sealed), 0) << sealed;
  QList<qint64> sealedSizes;
  for (const qint64 chunks : {0, 1, 2, 3, 25})
    for (const qint64 delta : {-17, -16, -15, -1, 0, 1, 15, 16, 17})
      sealedSizes << empty + chunks * (kVolumeChunk + 16) + delta;
  sealedSizes << 10 * 1000 * 1000 << 25 * 1024 * 1024 << qint64(1) << 40;
  for (const qint64 sealed : sealedSizes) {
    if (sealed < empty) continue;
    const qint64 plain = LargestPlainVolume(sealed);
    EXPECT_LE(SealedVolumeSize(plain), sealed) << sealed;
    EXPECT_GT(SealedVolumeSize(plain + 1), sealed) << sealed;
  }
  for (const qint64 plain : {qint64(0), qint64(1), kVolumeChunk - 1, kVolumeChunk, kVolumeChunk + 1,
                             3 * kVolumeChunk, 3 * kVolumeChunk + 1, qint64(1) << 36})
    EXPECT_EQ(LargestPlainVolume(SealedVolumeSize(plain)), plain) << plain;
}
