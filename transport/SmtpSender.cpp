#include "transport/SmtpSender.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <QElapsedTimer>

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <sodium.h>
#include <vmime/vmime.hpp>

#include "platform/ErrorLog.h"
#include "transport/Certificates.h"
#include "transport/MailAddress.h"
#include "transport/MailSession.h"
#include "transport/MailStrings.h"

using mail::ToStd;

// A connection, logged in, and what it was made with.
struct SmtpSender::Session {
  std::shared_ptr<vmime::net::session> Net;
  std::shared_ptr<vmime::net::transport> Transport;
  std::shared_ptr<mail::SessionState> State;
  QString Key;
  QElapsedTimer LastUse;

  bool Fresh() const {
    return Transport && Transport->isConnected() && LastUse.isValid() &&
           LastUse.elapsed() < qint64(SmtpSender::kKeepOpenSec) * 1000;
  }
  // Closes the connection without waiting for the server's goodbye.
  static void Close(std::unique_ptr<Session> session) {
    if (!session) return;
    session->State->Abandoned = true;
    try {
      if (session->Transport && session->Transport->isConnected()) session->Transport->disconnect();
    } catch (...) {
      LogDropped("closing a kept SMTP connection");  // nothing waits for it
    }
  }
};

namespace {
// Where the connections wait that senders left open, by Session::Key.
class SessionShelf {
public:
  std::unique_ptr<SmtpSender::Session> Take(const QString& key);
  void Put(std::unique_ptr<SmtpSender::Session> session);
  void CloseAll();

private:
  std::mutex FLock;
  std::deque<std::unique_ptr<SmtpSender::Session>> FIdle;  // oldest first
};

// Never destroyed: a connection that waits when the program ends is closed with it.
SessionShelf& Shelf() {
  static SessionShelf* shelf = new SessionShelf;
  return *shelf;
}

}  // namespace

SmtpSender::SmtpSender() : FCaFile(mail::InstalledCaFile()) {
  mail::InitMailLibrary();
  FState = std::make_shared<mail::SessionState>();
}
SmtpSender::~SmtpSender() {
  // The connection waits for the next sender of the process.
  if (FSession && FSession->Fresh()) Shelf().Put(std::move(FSession));
  else Session::Close(std::move(FSession));
}
SmtpSender::SmtpSender(SmtpSender&& other) noexcept = default;

void SmtpSender::Clear() {
  FRecipients.clear();
  FAttachments.clear();
  FSubject.clear();
  FBody.clear();
}

void SmtpSender::SetHeader(const QByteArray& name, const QString& value) {
  FHeaders.removeIf([&](const auto& field) { return field.first.compare(name, Qt::CaseInsensitive) == 0; });
  // One line of printable ASCII: nothing a value holds can start another field.
  static const QRegularExpression printable(QStringLiteral("^[\\x20-\\x7e]*$"));
  if (!value.isEmpty() && printable.match(value).hasMatch()) FHeaders.append({name, value});
}

MailCode SmtpSender::AddRecipient(const QString& address) {
  const QString a = CheckedAddress(address);
  if (a.isEmpty()) {
    FLastError = MailResultText(MailCode::BadAddress) + QCoreApplication::translate("SmtpSender", " (recipient)");
    FLastCode = MailCode::BadAddress;
    return MailCode::BadAddress;
  }
  FRecipients << a;
  return MailCode::Ok;
}

MailCode SmtpSender::AddAttachment(const QString& path) { return AddAttachment(path, nullptr); }

MailCode SmtpSender::AddAttachment(const QString& path, std::shared_ptr<AttachmentContent> content) {
  const QFileInfo info(path);
  QFile probe(info.absoluteFilePath());
  if (!info.isFile() || !probe.open(QIODevice::ReadOnly)) {
    FLastError = MailResultText(MailCode::FileError) + QStringLiteral(" (") + path + QStringLiteral(")");
    FLastCode = MailCode::FileError;
    return MailCode::FileError;
  }
  FAttachments.append({info.absoluteFilePath(), std::move(content)});
  return MailCode::Ok;
}

qint64 EncodedAttachmentSize(qint64 bytes) {
  if (bytes <= 0) return 0;
  const qint64 chars = (bytes + 2) / 3 * 4;
  const qint64 lines = (chars + 75) / 76;
  return chars + 2 * lines;
}

qint64 LargestAttachmentFor(qint64 mailLimit, qint64 otherBytes) {
  const qint64 room = mailLimit - otherBytes;
  if (room <= 0) return 0;
  // Whole lines first (57 bytes make one line of 78), then byte by byte.
  qint64 bytes = room / 78 * 57;
  while (EncodedAttachmentSize(bytes + 1) <= room) ++bytes;
  return bytes;
}

namespace {
// The size limits of the servers, by LimitKey, while the program runs.
struct LimitMemory {
  std::mutex Lock;
  std::map<QString, qint64> Limits;
};
LimitMemory& Limits() {
  static LimitMemory memory;
  return memory;
}
void RememberLimit(const QString& key, qint64 limit) {
  LimitMemory& m = Limits();
  const std::lock_guard<std::mutex> hold(m.Lock);
  m.Limits[key] = limit;
}
}  // namespace

QString SmtpSender::LimitKey() const {
  return FServer.toLower() + QLatin1Char('\n') + QString::number(FPort) + QLatin1Char('\n') +
         (FAuthMode != 0 ? FAccount : QString());
}

qint64 SmtpSender::SizeLimit() {
  const QString key = LimitKey();
  {
    LimitMemory& m = Limits();
    const std::lock_guard<std::mutex> hold(m.Lock);
    if (const auto known = m.Limits.find(key); known != m.Limits.end()) return known->second;
  }
  // Connect, read the EHLO answer, QUIT: no login and no mail.
  auto state = std::make_shared<mail::SessionState>();
  state->TimeOutSec = FTimeOut > 0 ? FTimeOut : 120;
  if (!FLogFile.isEmpty()) state->Log = std::make_shared<mail::SessionLog>(FLogFile, QStringLiteral("SMTP"), false);
  if (state->Log) state->Log->Note(QStringLiteral("Asking the server for the largest mail it takes."));
  const MailCode code = mail::Guard(*state, [&] {
    auto session = vmime::net::session::create();
    const vmime::utility::url url("smtp", ToStd(FServer), vmime::port_t(FPort));
    auto tr = session->getTransport(url);
    mail::SetUpService(tr, state, FCaFile, FSecurity);
    tr->setProperty("options.need-authentication", false);
    tr->connect();
    tr->disconnect();
  });
  if (code != MailCode::Ok || state->SmtpSizeLimit < 0) return 0;  // asked again next time
  RememberLimit(key, state->SmtpSizeLimit);
  return state->SmtpSizeLimit;
}

// ---------------------------------------------------------------------------
// The mail as it goes out.

namespace {

// 57 bytes of a file make one line of 76 Base64 characters; a block of lines
// is read and encoded at a time.
constexpr qint64 kLineBytes = 57;
constexpr size_t kLineChars = 76;
constexpr qint64 kBlockLines = 8192;  // 467 KB of the file, 639 KB encoded

// The bytes of an attachment's body: its Base64 lines joined by CR LF.
qint64 EncodedBodySize(qint64 bytes) {
  const qint64 encoded = EncodedAttachmentSize(bytes);
  return encoded > 0 ? encoded - 2 : 0;
}

// Stands for an attachment while the mail library writes the mail: a marker
// where the encoded file goes, and the file's size (Content-Disposition).
class AttachmentPlaceholder : public vmime::contentHandler {
public:
  AttachmentPlaceholder(std::string marker, qint64 size) : FMarker(std::move(marker)), FSize(size) {}
  std::shared_ptr<vmime::contentHandler> clone() const override {
    return std::make_shared<AttachmentPlaceholder>(*this);
  }
  void generate(vmime::utility::outputStream& os, const vmime::encoding&, const size_t) const override {
    os.write(FMarker.data(), FMarker.size());
  }
  void extract(vmime::utility::outputStream& os, vmime::utility::progressListener*) const override {
    os.write(FMarker.data(), FMarker.size());
  }
  void extractRaw(vmime::utility::outputStream& os, vmime::utility::progressListener* progress) const override {
    extract(os, progress);
  }
  size_t getLength() const override { return size_t(FSize); }
  bool isEncoded() const override { return false; }
  const vmime::encoding& getEncoding() const override {
    static const vmime::encoding none(vmime::encodingTypes::BINARY);
    return none;
  }
  bool isEmpty() const override { return false; }
  bool isBuffered() const override { return false; }
  void setContentTypeHint(const vmime::mediaType& type) override { FType = type; }
  const vmime::mediaType getContentTypeHint() const override { return FType; }

private:
  std::string FMarker;
  qint64 FSize;
  vmime::mediaType FType;
};

// The mail as the SMTP DATA reads it: the texts the mail library wrote, and
// between them each attachment's file, encoded block by block as it is read.
class MailStream : public vmime::utility::inputStream {
public:
  // A text, or a file of Size bytes.
  struct Piece {
    std::string Text;
    QString File;
    qint64 Size = 0;
    std::shared_ptr<AttachmentContent> Content;  // the file's bytes as they go out; null: as they are
  };

  explicit MailStream(std::vector<Piece> pieces) : FPieces(std::move(pieces)) {}

  // Every byte the server gets, the mail's own (before dot-stuffing).
  qint64 Length() const {
    qint64 length = 0;
    for (const Piece& p : FPieces) length += p.File.isEmpty() ? qint64(p.Text.size()) : EncodedBodySize(p.Size);
    return length;
  }
  // Whether any byte of the mail was read (and may have reached the server).
  bool Started() const { return FStarted; }
  // A file could not be read as it was when the mail was made.
  bool FileFailed() const { return FFileFailed; }

  bool eof() const override { return FPiece >= FPieces.size() && FAt >= FChunk.size(); }
  void reset() override {
    FFile.close();
    FOpened = false;
    FPiece = 0;
    FChunk = {};
    FAt = 0;
  }
  size_t read(vmime::byte_t* const data, const size_t count) override {
    size_t done = 0;
    while (done < count) {
      if (FAt >= FChunk.size() && !NextChunk()) break;
      const size_t n = std::min(count - done, FChunk.size() - FAt);
      FStarted = true;
      std::memcpy(data + done, FChunk.data() + FAt, n);
      FAt += n;
      done += n;
    }
    return done;
  }
  size_t skip(const size_t count) override {
    vmime::byte_t scratch[4096];
    size_t done = 0;
    while (done < count) {
      const size_t n = read(scratch, std::min(sizeof scratch, count - done));
      if (n == 0) break;
      done += n;
    }
    return done;
  }

private:
  // The next bytes to hand out into FChunk; false at the end of the mail.
  bool NextChunk() {
    FChunk = {};
    FAt = 0;
    while (FPiece < FPieces.size()) {
      const Piece& p = FPieces[FPiece];
      if (p.File.isEmpty()) {
        ++FPiece;
        FChunk = p.Text;
        if (!FChunk.empty()) return true;
        continue;
      }
      if (!FOpened) {
        if (p.Content) {
          if (!p.Content->Rewind() || p.Content->Size() != p.Size) Fail();
        } else {
          FFile.setFileName(p.File);
          if (!FFile.open(QIODevice::ReadOnly)) Fail();
        }
        FOpened = true;
        FLeft = p.Size;
        FFirstLine = true;
      }
      if (FLeft == 0) {
        FFile.close();
        FOpened = false;
        ++FPiece;
        continue;
      }
      EncodeBlock(p.Content.get());
      FChunk = FEncoded;
      return true;
    }
    return false;
  }

  // Reads the next block of the file (through content, when set) and
  // encodes it into FEncoded.
  void EncodeBlock(AttachmentContent* content) {
    const qint64 want = std::min(FLeft, kLineBytes * kBlockLines);
    FRaw.resize(size_t(want));
    qint64 got = 0;
    while (got < want) {
      char* into = reinterpret_cast<char*>(FRaw.data()) + got;
      const qint64 n = content ? content->Read(into, want - got) : FFile.read(into, want - got);
      if (n <= 0) Fail();  // shorter than when the mail was made, or unreadable
      got += n;
    }
    FLeft -= want;
    const qint64 lines = (want + kLineBytes - 1) / kLineBytes;
    // Each line after CR LF; room for the terminating zero the encoder writes.
    FEncoded.resize(size_t(lines) * (kLineChars + 2) + 1);
    char* out = FEncoded.data();
    for (qint64 at = 0; at < want; at += kLineBytes) {
      if (!FFirstLine) {
        *out++ = '\r';
        *out++ = '\n';
      }
      FFirstLine = false;
      const size_t bytes = size_t(std::min(kLineBytes, want - at));
      sodium_bin2base64(out, kLineChars + 1, FRaw.data() + at, bytes, sodium_base64_VARIANT_ORIGINAL);
      out += sodium_base64_ENCODED_LEN(bytes, sodium_base64_VARIANT_ORIGINAL) - 1;
    }
    FEncoded.resize(size_t(out - FEncoded.data()));
  }

  [[noreturn]] void Fail() {
    FFileFailed = true;
    throw vmime::exceptions::filesystem_exception("An attachment could not be read while it was sent",
                                                  vmime::utility::path());
  }

  std::vector<Piece> FPieces;
  size_t FPiece = 0;
  std::string_view FChunk;
  size_t FAt = 0;
  QFile FFile;
  bool FOpened = false;  // the current file piece has been started
  qint64 FLeft = 0;
  bool FFirstLine = true;
  std::vector<unsigned char> FRaw;
  std::string FEncoded;
  bool FStarted = false;
  bool FFileFailed = false;
};

bool IsAscii(const QString& s) {
  for (const QChar c : s)
    if (c.unicode() > 0x7e || (c.unicode() < 0x20 && c != QLatin1Char('\r') && c != QLatin1Char('\n') && c != QLatin1Char('\t')))
      return false;
  return true;
}

// Every line of text within what 7-bit transport carries unchanged.
bool ShortLines(const QString& s) {
  qsizetype run = 0;
  for (const QChar c : s) {
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) run = 0;
    else if (++run > 900) return false;
  }
  return true;
}

// CR LF endings, so that the body is sent as it was given.
std::string CrLf(const QString& text) {
  QString t = text;
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  t.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  return ToStd(t);
}

// A marker that no text of the mail holds by chance.
std::string NewMarker() {
  unsigned char random[16];
  randombytes_buf(random, sizeof random);
  char hex[2 * sizeof random + 1];
  sodium_bin2hex(hex, sizeof hex, random, sizeof random);
  return std::string("=kestro-attachment-") + hex + "=";
}

struct Envelope {
  QString From, To, Subject, Body;
  QList<SmtpSender::Attachment> Attachments;
  QList<std::pair<QByteArray, QString>> Headers;
};

// Composes the mail: plain 7-bit MIME whenever the texts allow it; other
// texts as encoded words and quoted-printable, never raw 8-bit headers. The
// mail library writes everything but the attachments' bodies.
std::vector<MailStream::Piece> ComposeMail(const Envelope& e) {
  vmime::messageBuilder mb;
  mb.setExpeditor(vmime::mailbox(ToStd(e.From)));
  mb.getRecipients().appendAddress(std::make_shared<vmime::mailbox>(ToStd(e.To)));
  QString subject = e.Subject;
  subject.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
  mb.setSubject(vmime::text(ToStd(subject), IsAscii(subject) ? vmime::charset(vmime::charsets::US_ASCII)
                                                             : vmime::charset(vmime::charsets::UTF_8)));
  const bool plainBody = IsAscii(e.Body) && ShortLines(e.Body);
  mb.getTextPart()->setCharset(IsAscii(e.Body) ? vmime::charset(vmime::charsets::US_ASCII)
                                               : vmime::charset(vmime::charsets::UTF_8));
  mb.getTextPart()->setText(std::make_shared<vmime::stringContentHandler>(CrLf(e.Body)));
  std::vector<MailStream::Piece> files;
  for (const SmtpSender::Attachment& attachment : e.Attachments) {
    // The name as UTF-8 (RFC 2231 when not ASCII).
    const QString name = QFileInfo(attachment.Path).fileName();
    const qint64 size = attachment.Content ? attachment.Content->Size() : QFileInfo(attachment.Path).size();
    MailStream::Piece file{NewMarker(), attachment.Path, size, attachment.Content};
    auto att = std::make_shared<vmime::fileAttachment>(
        std::make_shared<AttachmentPlaceholder>(file.Text, size),
        vmime::word(ToStd(name), IsAscii(name) ? vmime::charset(vmime::charsets::US_ASCII)
                                               : vmime::charset(vmime::charsets::UTF_8)),
        vmime::mediaType("application/octet-stream"), vmime::text(),
        vmime::encoding(vmime::encodingTypes::BASE64));
    mb.appendAttachment(att);
    files.push_back(std::move(file));
  }
  auto msg = mb.construct();
  auto hdr = msg->getHeader();
  hdr->MessageId()->setValue(vmime::messageId::generateId());
  for (const auto& [name, value] : e.Headers)
    hdr->appendField(vmime::headerFieldFactory::getInstance()->create(name.toStdString(), ToStd(value)));
  // The text part: 7bit when every line is short ASCII, quoted-printable otherwise.
  std::function<void(const std::shared_ptr<vmime::bodyPart>&)> fixText = [&](const std::shared_ptr<vmime::bodyPart>& p) {
    auto body = p->getBody();
    if (body->getPartCount() > 0) {
      for (size_t i = 0; i < body->getPartCount(); ++i) fixText(body->getPartAt(i));
      return;
    }
    if (body->getContentType().getType() == vmime::mediaTypes::TEXT) {
      const vmime::encoding enc(plainBody ? vmime::encodingTypes::SEVEN_BIT : vmime::encodingTypes::QUOTED_PRINTABLE);
      p->getHeader()->ContentTransferEncoding()->setValue(enc);
      body->setEncoding(enc);
    }
  };
  fixText(msg);
  std::string text;
  {
    vmime::generationContext ctx;
    ctx.setInternationalizedEmailSupport(false);
    vmime::utility::outputStreamStringAdapter os(text);
    msg->generate(ctx, os);
    os.flush();
  }
  // The texts between the markers, and the files in their place.
  std::vector<MailStream::Piece> pieces;
  size_t from = 0;
  for (MailStream::Piece& file : files) {
    const size_t at = text.find(file.Text, from);
    if (at == std::string::npos)
      throw std::runtime_error("The mail library wrote an attachment in another way");
    pieces.push_back({text.substr(from, at - from), QString(), 0, nullptr});
    from = at + file.Text.size();
    file.Text.clear();
    pieces.push_back(std::move(file));
  }
  pieces.push_back({text.substr(from), QString(), 0, nullptr});
  return pieces;
}

}  // namespace

namespace {

std::unique_ptr<SmtpSender::Session> SessionShelf::Take(const QString& key) {
  std::unique_ptr<SmtpSender::Session> found;
  std::vector<std::unique_ptr<SmtpSender::Session>> stale;
  {
    const std::lock_guard<std::mutex> hold(FLock);
    for (auto it = FIdle.end(); it != FIdle.begin();) {
      --it;
      if (!(*it)->Fresh()) {
        stale.push_back(std::move(*it));
        it = FIdle.erase(it);
      } else if (!found && (*it)->Key == key) {
        found = std::move(*it);
        it = FIdle.erase(it);
      }
    }
  }
  for (auto& s : stale) SmtpSender::Session::Close(std::move(s));
  return found;
}

void SessionShelf::Put(std::unique_ptr<SmtpSender::Session> session) {
  std::vector<std::unique_ptr<SmtpSender::Session>> surplus;
  {
    const std::lock_guard<std::mutex> hold(FLock);
    FIdle.push_back(std::move(session));
    while (FIdle.size() > size_t(SmtpSender::kMaxIdleSessions)) {
      surplus.push_back(std::move(FIdle.front()));
      FIdle.pop_front();
    }
  }
  for (auto& s : surplus) SmtpSender::Session::Close(std::move(s));
}

void SessionShelf::CloseAll() {
  std::deque<std::unique_ptr<SmtpSender::Session>> all;
  {
    const std::lock_guard<std::mutex> hold(FLock);
    all.swap(FIdle);
  }
  for (auto& s : all) SmtpSender::Session::Close(std::move(s));
}

}  // namespace

void SmtpSender::CloseKeptSessions() { Shelf().CloseAll(); }

QString SmtpSender::SessionKey() const {
  const QString tokens = FTokens ? QString::number(quintptr(FTokens.get()), 16) : QString();
  return QStringList{FServer.toLower(), QString::number(FPort), MailSecurityName(FSecurity), FCaFile, FLogFile,
                     QString::number(FTimeOut), QString::number(FAuthMode), FAccount, FPassword, tokens}
      .join(QChar(0));
}

MailCode SmtpSender::Send() {
  if (FTokens && FAuthMode != 0) return LoginWithToken(*FTokens, [&](const QString& token) {
    FToken = token;
    return SendOnce();
  });
  return SendOnce();
}

std::unique_ptr<SmtpSender::Session> SmtpSender::Connect(MailCode& code) {
  auto session = std::make_unique<Session>();
  session->Key = SessionKey();
  session->State = std::make_shared<mail::SessionState>();
  session->State->TimeOutSec = FTimeOut > 0 ? FTimeOut : 120;
  if (!FLogFile.isEmpty())
    session->State->Log = std::make_shared<mail::SessionLog>(FLogFile, QStringLiteral("SMTP"), false);
  FState = session->State;
  code = mail::Guard(*session->State, [&] {
    session->Net = vmime::net::session::create();
    // TLS, implicit or after STARTTLS, comes from the socket (which also
    // keeps SMTPUTF8 out of the dialogue).
    const vmime::utility::url url("smtp", ToStd(FServer), vmime::port_t(FPort));
    session->Transport = session->Net->getTransport(url);
    auto& tr = session->Transport;
    mail::SetUpService(tr, session->State, FCaFile, FSecurity);
    tr->setProperty("options.chunking", false);
    tr->setProperty("options.sasl.fallback", false);
    if (FAuthMode != 0) {
      tr->setProperty("options.need-authentication", true);
      tr->setProperty("options.sasl", true);
      if (FTokens) {
        mail::SetTokenLogin(tr, FAccount, FToken, FTokens->Mechanism());
      } else {
        tr->setAuthenticator(mail::NewPlainOnlyAuthenticator());
        mail::SetLogin(tr, FAccount, FPassword);
      }
    }
    tr->connect();
  });
  if (session->State->SmtpSizeLimit >= 0) RememberLimit(LimitKey(), session->State->SmtpSizeLimit);
  if (code != MailCode::Ok) {
    Session::Close(std::move(session));
    return nullptr;
  }
  return session;
}

MailCode SmtpSender::SendOnce() {
  FRefused.clear();
  FReused = false;
  FBytesSent = 0;
  const QString from = CheckedAddress(FFrom);
  // A failure before any connection: the log of a state of its own says so.
  auto fail = [&](MailCode code, const QString& text) {
    FState = std::make_shared<mail::SessionState>();
    if (!FLogFile.isEmpty()) FState->Log = std::make_shared<mail::SessionLog>(FLogFile, QStringLiteral("SMTP"), false);
    FLastError = text;
    if (FState->Log) FState->Log->Note(QStringLiteral("Error %1: %2").arg(MailCodeNumber(code)).arg(FLastError));
    FLastCode = code;
    return code;
  };
  if (from.isEmpty() || FRecipients.size() != 1) return fail(MailCode::BadAddress, MailResultText(MailCode::BadAddress));
  std::vector<MailStream::Piece> pieces;
  try {
    pieces = ComposeMail({from, FRecipients.first(), FSubject, FBody, FAttachments, FHeaders});
  } catch (const std::exception& e) {
    return fail(MailCode::Internal, MailResultText(MailCode::Internal) + QStringLiteral(" (") +
                                        mail::FromStd(e.what()) + QStringLiteral(")"));
  }
  const vmime::mailbox expeditor(ToStd(from));
  vmime::mailboxList to;
  to.appendMailbox(std::make_shared<vmime::mailbox>(ToStd(FRecipients.first())));

  // One attempt on a connection: a failure leaves it closed.
  auto transmit = [&](MailStream& stream) {
    FState = FSession->State;
    FState->Failure = mail::SocketFailure::None;
    const qint64 before = FState->BytesOut.load();
    const MailCode code = mail::Guard(*FState, [&] {
      FSession->Transport->send(expeditor, to, stream, size_t(stream.Length()));
    });
    FBytesSent += FState->BytesOut.load() - before;
    if (code == MailCode::Ok) {
      FSession->LastUse.start();
    } else {
      Session::Close(std::move(FSession));
    }
    return code;
  };

  const QString key = SessionKey();
  if (FSession && (FSession->Key != key || !FSession->Fresh())) Session::Close(std::move(FSession));
  if (!FSession) FSession = Shelf().Take(key);
  MailCode code = MailCode::NotConnected;
  bool sent = false;  // the mail went out, or may have: no second attempt
  bool fileFailed = false;
  if (FSession) {
    MailStream stream(pieces);
    if (FSession->State->Log) FSession->State->Log->Note(QStringLiteral("Using the connection of an earlier mail."));
    code = transmit(stream);
    fileFailed = stream.FileFailed();
    sent = code == MailCode::Ok || stream.Started() || fileFailed;
    FReused = sent;
    // Dropped while it waited (the server's time-out, a restart, the
    // network): nothing of the mail went out on it, so it goes out once on a
    // new connection.
    if (!sent && FState->Log)
      FState->Log->Note(QStringLiteral("The kept connection is gone; the mail goes out on a new one."));
  }
  if (!sent) {
    FSession = Connect(code);
    if (FSession) {
      MailStream stream(std::move(pieces));
      code = transmit(stream);
      fileFailed = stream.FileFailed();
    }
  }
  if (fileFailed) code = MailCode::FileError;
  if (code == MailCode::Ok && FState->SmtpSizeLimit >= 0) RememberLimit(LimitKey(), FState->SmtpSizeLimit);
  FLastError = code == MailCode::TooLarge ? TooLargeText(std::max<qint64>(FState->SmtpSizeLimit, 0))
                                          : mail::FailureText(code, *FState);
  FLastCode = code;
  // A lasting refusal of RCPT TO is about the one recipient of this mail.
  if (code == MailCode::MessageRefused &&
      FState->FailedCommand.startsWith(QStringLiteral("RCPT"), Qt::CaseInsensitive) &&
      FState->ServerReply.startsWith(QLatin1Char('5')))
    FRefused.append({FRecipients.first(), FState->ServerReply});
  return code;
}

MailFailure SmtpSender::LastFailure() const {
  MailFailure failure;
  failure.Code = FLastCode;
  failure.Server = FServer;
  failure.Account = FAuthMode != 0 ? FAccount : QString();
  failure.ServerReply = FState ? FState->ServerReply : QString();
  failure.Text = FLastError;
  if (!FRefused.isEmpty()) failure.Recipient = FRefused.last().Address;
  return failure;
}
