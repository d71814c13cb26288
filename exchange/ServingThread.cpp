#include "exchange/ServingThread.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/FileUtils.h"
#include "core/Jobs.h"
#include "core/TextUtils.h"
#include "exchange/PlainAnswers.h"
#include "exchange/SavedAttachments.h"
#include "exchange/ShareListing.h"
#include "archive/VolumeNames.h"
#include "message/Stamp.h"
#include "archive/Archiver.h"
#include "core/Result.h"
#include "message/PeerMessage.h"
#include "platform/Closing.h"
#include "platform/ErrorLog.h"
#include "platform/NamedSemaphore.h"
#include "transport/MailSender.h"
#include "transport/SmtpSender.h"

using namespace peer;

namespace {
constexpr int kServerSlots = 10;
constexpr int kPauseAfterMailMs = 1000;
constexpr int kPauseBetweenVolumesMs = 10000;
constexpr int kPauseAtEndMs = 3000;
// The most volume mails one reply may take; a download that needs more is
// refused with a message that names the bound.
constexpr int kMaxVolumes = 1000;

// The record's text while a download waits for the sender's previous one.
const char* const kStatusWaiting = QT_TRANSLATE_NOOP("ServingThread", "Waiting for this sender's previous download to go out.");

QString ErrorText(const QString& message) { return kErrorPrefix + message; }

// Room in a volume mail for all but the attachment: the headers with the
// subject (as encoded words at worst), the text part (quoted-printable at
// worst), the MIME frame and what the servers add on the way (Received lines).
qint64 VolumeMailOverhead(const QString& sealedPayload, const QString& notFoundPart) {
  constexpr qint64 kFrameBytes = 8192;
  const QString subject = VolumeSubject(QStringLiteral("00000000000000000"), Q_INT64_C(999999999999999), 99999,
                                        sealedPayload);
  const QString body = VolumeInstructions(2) + notFoundPart;
  return 2 * qint64(subject.toUtf8().size()) + 3 * qint64(body.toUtf8().size()) + kFrameBytes;
}

// A volume file as its mail carries it: sealed for the requester while it
// is read.
class SealedAttachment : public AttachmentContent {
public:
  SealedAttachment(const ReplyKey& key, const QString& path, qint32 index, qint32 count)
      : FReader(key, path, index, count) {}
  qint64 Size() const override { return FReader.Size(); }
  bool Rewind() override { return bool(FReader.Rewind()); }
  qint64 Read(char* data, qint64 max) override { return FReader.Read(data, max); }

private:
  SealedVolumeReader FReader;
};

QStringList Lines(const QString& text) {
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
  return text.split(lineBreak);
}
}  // namespace

QString VolumeInstructions(int volumeCount) {
  const QString crlf = QStringLiteral("\r\n");
  if (volumeCount <= 1) return crlf + QString::fromUtf8(kInstructionsOne);
  return crlf + QString::fromUtf8(kInstructionsMany) + crlf + QString::fromUtf8(kInstructionsReader);
}

// ---------------------------------------------------------------------------

ServingWorker::ServingWorker(ExchangeHost* host, QObject* context, MailOrder mail, ServingOrder order)
    : WorkerThread(host, context, std::move(mail)),
      FOrder(std::move(order)),
      FAttachmentName(FOrder.Mail.AttachmentName),
      FAttachmentSaved(FOrder.Mail.AttachmentSaved),
      FIdent(FOrder.Mail.Ident),
      FSenderAddress(FOrder.Mail.SenderAddress),
      FPrefix(FOrder.Mail.Prefix),
      FIdentBase(FOrder.Mail.IdentBase),
      FSubjectRest(FOrder.Mail.SubjectRest),
      FMessageBody(FOrder.Mail.MessageBody) {}
ServingWorker::~ServingWorker() = default;

void ServingWorker::SetFailure(const QString& reason) {
  FFailed = true;
  FStatusText = ErrorText(reason);
}

bool ServingWorker::SendsVolumes() const { return FCommand == kCmdDownload && !FFailed; }

void ServingWorker::SetDone() {
  FFailed = false;
  FStatusText = kStatusDone;
}

QString ServingWorker::OpenText(const QString& text) {
  if (FPrefix != kRequestPrefix) return text;
  FCipher.SetKey(FKeyText, kMessageIv);
  return FCipher.DecryptText(RemoveLineBreaks(text));
}

QString ServingWorker::SealText(const QString& text) {
  if (FPrefix != kRequestPrefix) return text;
  FCipher.SetKey(FKeyText, kMessageIv);
  return FCipher.EncryptText(text);
}

QString ServingWorker::VolumeKey() {
  FCipher.SetKey(FKeyText, kMessageIv);
  return FCipher.EncryptText(kVolumeKeySeed);
}

peer::JobParties ServingWorker::Parties() const {
  return {FSenderAddress, Smtp().FromAddress, FOrder.Keys.SenderKey, FOrder.Keys.Identity.Public, FIdentBase};
}

bool ServingWorker::OpenPrivateRequest() {
  if (FOrder.Keys.SenderKey.isEmpty()) return false;
  const std::optional<OpenedRequest> opened = OpenRequest(Parties(), FOrder.Keys.Identity.Secret, FMessageBody);
  if (!opened) return false;
  FSubjectRest = opened->Command;
  FMessageBody = opened->Names;
  FRequesterEphemeral = opened->Ephemeral;
  const QString sender = FSenderAddress;
  OnMain([sender](ExchangeHost& host) { host.SpokePrivately(sender); });
  return true;
}

bool ServingWorker::Authenticate() {
  FShareFolder.clear();
  FKeyText.clear();
  bool served = false;
  const ShareLookup who = FOrder.Shares ? FOrder.Shares->Lookup(FSenderAddress) : ShareLookup();
  if (who.Granted && !FOrder.Keys.Refusal.isEmpty()) {
    SetFailure(FOrder.Keys.Refusal);
    FRecordText = FOrder.Keys.Refusal == kMsgKeyChanged
                      ? QCoreApplication::translate("ServingThread", "The key of %1 has changed since their earlier mails. Compare the "
                                       "safety number with them, then accept or keep the key in Tools > Friends' Keys.")
                            .arg(FSenderAddress)
                      : QCoreApplication::translate("ServingThread", "%1 has sent private requests before, and this one was not private. "
                                       "Forget their key in Tools > Friends' Keys if they started afresh.")
                            .arg(FSenderAddress);
  } else if (who.Granted) {
    bool opened = true;
    if (FPrefix == kPrivateRequestPrefix) {
      opened = OpenPrivateRequest();
    } else {
      FKeyText = PeerKeyText(who.KeyAddress, FOrder.KeySuffix);
      FSubjectRest = OpenText(FSubjectRest);
    }
    FCommand = opened ? CommandOf(FSubjectRest) : QString();
    if (FCommand == kCmdList || FCommand == kCmdDownload) {
      FShareFolder = who.Folder;
      FChangeDir = who.ChangeDir;
      FMessageBody = OpenText(FMessageBody);
      served = true;
    } else {
      SetFailure(kMsgAuthFailed);
    }
  } else {
    SetFailure(kMsgForbidden);
  }
  ChooseAnswerFormat(served);
  return served;
}

void ServingWorker::ChooseAnswerFormat(bool served) {
  // Sealed for the requester when its key is trusted and it sent a key for
  // the answer (inside a private request, or beside a request of the older
  // format).
  const QByteArray ephemeral = AnswerEphemeral();
  if (FOrder.Keys.Refusal.isEmpty() && !FOrder.Keys.SenderKey.isEmpty() && !ephemeral.isEmpty())
    FAnswerKey = ReplyKey::ForServer(Parties(), FOrder.Keys.Identity.Secret, ephemeral);
  // A refusal that cannot be sealed goes out in the private subject alone
  // when the requester speaks the private format; the older format answers
  // as it always has.
  FUnsealedRefusal = !served && !FAnswerKey &&
                     (FPrefix == kPrivateRequestPrefix || (FPrefix == kRequestPrefix && !FOrder.Mail.SenderKey.isEmpty()));
}

QByteArray ServingWorker::AnswerEphemeral() const {
  return FPrefix == kPrivateRequestPrefix ? FRequesterEphemeral : FOrder.Mail.ReplyKey;
}

bool ServingWorker::RenewAnswerKey() {
  std::optional<ReplyKey> fresh = ReplyKey::ForServer(Parties(), FOrder.Keys.Identity.Secret, AnswerEphemeral());
  if (!fresh) return false;
  FAnswerKey = std::move(fresh);
  return true;
}

qint64 ServingWorker::MailedSize(const QString& volumeFile) const {
  const qint64 size = QFileInfo(volumeFile).size();
  return SealsAnswer() ? SealedVolumeSize(size) : size;
}

void ServingWorker::RunCommand() {
  FFailed = false;
  FStatusText = QStringLiteral("Error");
  FProgress = 100;
  FState = jsDone;
  FAdditiveProgress = false;
  if (FCommand == kCmdDownload) {
    SetDone();
    // Names inside subfolders, and folders (archived with what they hold),
    // need the right to open subfolders.
    if (!FChangeDir)
      for (const QString& line : Lines(FMessageBody))
        if (ReachesBelowTop(TrimText(line), FShareFolder)) SetFailure(kMsgNotAllowed);
  } else if (FCommand == kCmdList) {
    const Result<QString> listing = ListRequestedFolder();
    if (!listing && listing.error() == kMsgNotAllowed) {
      SetFailure(kMsgNotAllowed);  // the request's text goes back as with any refusal
    } else if (listing) {
      FMessageBody = FPrefix == kPlainPrefix ? PlainListingAnswer(*listing) : *listing;
      SetDone();
    } else {
      FMessageBody.clear();
      SetFailure(listing.error());
    }
  }
}

Result<QString> ServingWorker::ListRequestedFolder() const {
  // An empty body asks for the top as a peer always has: exactly the files.
  // A body names the folder, and its listing holds the subfolders too. A
  // person's plain mail may carry any text (a signature): its first line
  // counts only when it names a folder of the share.
  QString asked = TrimText(FMessageBody);
  if (FPrefix == kPlainPrefix) {
    asked = TrimText(Lines(asked).value(0));
    if (!NamesShareTop(asked) && ResolveShareFolder(asked, FShareFolder).isEmpty()) asked.clear();
  }
  if (asked.isEmpty()) return FolderListing(FShareFolder);
  // Without the right to open them, the subfolders are not shown either.
  if (NamesShareTop(asked)) return FChangeDir ? FolderListingWithFolders(FShareFolder) : FolderListing(FShareFolder);
  if (!FChangeDir) return Failure(kMsgNotAllowed);
  const QString folder = ResolveShareFolder(asked, FShareFolder);
  if (folder.isEmpty()) return Failure(kMsgNoDirectory);
  return FolderListingWithFolders(folder, FShareFolder);
}

Result<QStringList> ServingWorker::BuildVolumes(const QString& outFolder, const QList<ArchiveInput>& sources,
                                               qint64 volumeSize) {
  if (sources.isEmpty()) return Failure(kMsgEmpty);
  QDir().mkpath(outFolder);
  const qint64 size = volumeSize > 0 ? volumeSize : FOrder.VolumeSize;
  // Sealed volumes are as large as the size asks for, the seal included.
  Archiver zip(FOrder.PackLevel,
               SealsAnswer() ? std::max(Archiver::kMinVolumeSize, LargestPlainVolume(size)) : size);
  zip.SetCancel(&FCancel);
  zip.SetMaxVolumes(kMaxVolumes);
  Result<QStringList> volumes = zip.BuildVolumes(sources, outFolder);
  // A download larger than the volumes allowed says so; any other failure
  // answers as the wire format has it.
  if (!volumes) return Failure(volumes.error().Kind == FailureKind::BadInput ? volumes.error().Text : kMsgEmpty);
  if (SealsAnswer()) return volumes;  // sealed on their way into the mails
  if (FPrefix != kPlainPrefix) {
    FCipher.SetKey(VolumeKey());
    if (!FCipher.EncryptFileInPlace(volumes->value(0))) return Failure(kMsgEmpty);
    return volumes;
  }
  QStringList renamed;
  RenameVolumes(outFolder, renamed);
  return renamed;
}

void ServingWorker::OpenServingJob() {
  const QString number = FIdentBase, subject = FPrefix + FSubjectRest, address = FSenderAddress,
                action = FCommand, text = FMessageBody;
  OnMain([=](ExchangeHost& host) { host.OpenServingJob(number, subject, address, action, text); });
}

void ServingWorker::ReportServing(const QString& tag, qint32 state, const QString& info, bool additive,
                                 double progress) {
  OnMain([=](ExchangeHost& host) { host.UpdateServingJob(tag, state, info, additive, progress); });
}

void ServingWorker::DropAttachment() { ::DropAttachment(FOrder.Mail, FOrder.TempInput); }

// ---------------------------------------------------------------------------

ServingThread::ServingThread(ExchangeHost* host, QObject* context, MailOrder mail, ServingOrder order)
    : ServingWorker(host, context, std::move(mail), std::move(order)) {}
ServingThread::~ServingThread() = default;

void ServingThread::run() {
  if (FPrefix == kReplyPrefix) {  // no request: the reply handler's
    DropAttachment();
    return;
  }
  // Who is served is decided before a slot is taken. A request that is
  // served is served whatever its sender's refusals: anyone can put a
  // friend's address on a mail, so refusals never lock out the friend's
  // genuine requests; a sender refused too often only gets no answer, and no
  // record, for its refused requests.
  bool served = false;
  try {
    served = Authenticate();
  } catch (...) {
    LogDropped("authenticating a request");
    SetFailure(kMsgAuthFailed);
  }
  if (!served && FOrder.Guard && FOrder.Guard->Ignored(FSenderAddress)) {
    DropAttachment();
    return;
  }
  NamedSemaphore slot(QString::fromLatin1(kServerSemaphore), kServerSlots);
  if (!slot.Acquire(-1, &FCancel)) {
    // The slots cannot be used: the record says why, and no answer goes
    // out. Otherwise this is the exit: the mail goes unserved.
    if (const QString why = slot.Refusal(); !why.isEmpty()) {
      OpenServingJob();
      ReportServing(FIdent, jsError, ErrorText(why), true, 0);
    }
    DropAttachment();
    return;
  }
  try {
    FMail = NewMailSender();
    ServeRequest(slot, served);
  } catch (...) {
    LogDropped("serving thread");  // every path above reports for itself
  }
  FMail.reset();
  DropAttachment();  // a request has no use for one
  Pause(kPauseAtEndMs);
  slot.Release();
}

void ServingThread::ServeRequest(NamedSemaphore& slot, bool served) {
  SenderGuard::Turn turn;  // held until the last volume is sent
  try {
    OpenServingJob();
    if (served) {
      RunCommand();
      if (FCommand == kCmdDownload && !FFailed && !AwaitDownloadTurn(slot, turn)) return;
    } else if (FOrder.Guard && FOrder.Guard->Refused(FSenderAddress)) {
      qCWarning(lcKestro).noquote()
          << QStringLiteral("Requests from %1 were refused more than %2 times within an hour: for the next hour "
                            "refused requests from that address get no answer (requests that pass go on being served)")
                 .arg(LogLineText(FSenderAddress))
                 .arg(SenderGuard::kRefusalLimit);
    }
  } catch (...) {
    LogDropped("serving a request");  // the reply still goes out
  }
  SendReply();
}

bool ServingThread::AwaitDownloadTurn(NamedSemaphore& slot, SenderGuard::Turn& turn) {
  if (!FOrder.Guard) return true;
  turn = FOrder.Guard->TryTurn(FSenderAddress);
  if (turn) return true;
  slot.Release();
  ReportServing(FIdent, jsActive, QCoreApplication::translate("ServingThread", kStatusWaiting), true, 0);
  turn = FOrder.Guard->WaitTurn(FSenderAddress, &FCancel);
  if (!turn) return false;
  if (!slot.Acquire(-1, &FCancel)) {
    if (const QString why = slot.Refusal(); !why.isEmpty()) ReportServing(FIdent, jsError, ErrorText(why), true, 0);
    return false;
  }
  ReportServing(FIdent, jsActive, QString(), true, 0);
  return true;
}

void ServingThread::SendReply() {
  QString outFolder;
  QString tag = FIdent;
  // The volume mails of the set that went out last.
  struct {
    int Volumes = 0;
    qint64 Bytes = 0;
  } sent;
  {
    try {
      if (FFailed) Fail();
      QList<ArchiveInput> sources;  // exactly the real paths that were checked
      QStringList missing;
      QString notFound;  // plain answers: the names that were not found, and what there is
      if (SendsVolumes()) {
        for (const QString& line : Lines(FMessageBody)) {
          const QString name = TrimText(line);
          if (name.isEmpty()) continue;
          const SharedPath found = ResolveSharedPath(name, FShareFolder);
          if (found.RealPath.isEmpty())
            missing << LogLineText(name);
          else
            sources.append({found.RealPath, found.Name});
        }
        if (FPrefix == kPlainPrefix && !missing.isEmpty())
          notFound = PlainNotFoundAnswer(missing, FolderListing(FShareFolder).value_or(QString()));
      }
      const QString sealedPayload = SealText(FSubjectRest);
      const QString notFoundPart = notFound.isEmpty() ? QString() : QStringLiteral("\r\n\r\n") + notFound;
      // Volumes as large as the option allows and the server takes.
      qint64 volumeSize = FOrder.VolumeSize;
      qint64 sizeLimit = 0;
      const qint64 otherBytes = VolumeMailOverhead(sealedPayload, notFoundPart);
      if (SendsVolumes()) {
        sizeLimit = FMail->SizeLimit();
        if (sizeLimit > 0) volumeSize = std::min(volumeSize, LargestAttachmentFor(sizeLimit, otherBytes));
      }
      bool halved = false;
      bool tooLarge = false;  // the job failed because the mails were too large
      qint64 refusedMail = 0;  // about the size of the last mail refused as too large
      // One pass per set of volumes; a set whose first mail is refused as too
      // large is made again with volumes half as large, once. Nothing of that
      // set has reached the requester, so it collects the new set as any
      // other. Once a volume went out, the set can no longer change: the
      // requester counts the volumes and bytes its mails announce.
      for (bool again = true; again;) {
        again = false;
        int volumeCount = 1;
        qint64 totalBytes = 0;
        sent = {};
        QStringList volumeFiles;
        if (SendsVolumes()) {
          if (volumeSize < Archiver::kMinVolumeSize) {
            const qint64 smallest = EncodedAttachmentSize(Archiver::kMinVolumeSize) + otherBytes;
            FailTooLarge(sizeLimit, refusedMail > 0 ? refusedMail : smallest, notFound);
            tooLarge = true;
          } else {
            ReportServing(FIdent, jsActive, QCoreApplication::translate("ServingThread", "Building the volumes."), false, 0);
            outFolder = NewOutputFolder();
            const Result<QStringList> built =
                outFolder.isEmpty() ? Result<QStringList>(Failure(kMsgEmpty)) : BuildVolumes(outFolder, sources, volumeSize);
            if (built) {
              volumeFiles = *built;
              totalBytes = 0;
              for (const QString& file : volumeFiles) totalBytes += MailedSize(file);
              volumeCount = int(volumeFiles.size());
              tag = FIdentBase + QLatin1Char('.') + QString::number(totalBytes) + QLatin1Char('.') +
                    QString::number(volumeCount);
            } else {
              Fail(built.error());
              FMessageBody.clear();
              if (!notFound.isEmpty()) FMessageBody = notFound;  // the error answer's body
            }
          }
        }
        const bool volumes = SendsVolumes();
        QString body = !volumes                   ? SealText(FMessageBody)
                       : FPrefix == kPlainPrefix ? VolumeInstructions(volumeCount) + notFoundPart
                                                 : QString();
        QString subject = volumes ? VolumeSubject(FIdentBase, totalBytes, volumeCount, sealedPayload)
                                  : ReplySubject(FIdentBase, sealedPayload, FStatusText);
        if (SealsAnswer()) {
          // Everything but the stamp and the volume count is sealed.
          body = FAnswerKey->Seal(volumes ? volumeCount : 0, FStatusText, FSubjectRest,
                                  volumes ? QString() : FMessageBody);
          subject = PrivateReplySubject(volumes ? tag : FIdentBase);
        } else if (UnsealedRefusal()) {
          body.clear();
          subject = UnsealedRefusalSubject(FIdentBase, FStatusText);
        }
        for (int i = 0; i < volumeCount; ++i) {
          FMail->Clear();
          MailCode result = FMail->AddRecipient(FSenderAddress);
          FMail->SetSubject(subject);
          FMail->SetBodyText(body);
          if (result == MailCode::Ok && volumes)
            result = SealsAnswer()
                         ? FMail->AddAttachment(volumeFiles.value(i),
                                                std::make_shared<SealedAttachment>(*FAnswerKey, volumeFiles.value(i),
                                                                                   i + 1, volumeCount))
                         : FMail->AddAttachment(volumeFiles.value(i));
          if (result == MailCode::Ok) result = FMail->Send();
          if (result == MailCode::TooLarge && volumes) {
            const qint64 refused = MailedSize(volumeFiles.value(i));
            refusedMail = EncodedAttachmentSize(refused) + otherBytes;
            DeletePath(outFolder);
            outFolder.clear();
            tag = FIdent;
            if (i == 0 && !halved) {
              halved = true;
              volumeSize = std::min(volumeSize, refused) / 2;
              // The smaller volumes are other bytes under the same places
              // in the set: they are sealed under a key of their own, so
              // that no nonce of the answer seals two plaintexts.
              if (SealsAnswer() && !RenewAnswerKey()) {
                Fail(kMsgSendFailed);
                tooLarge = true;
              }
            } else {
              // The requester learns why instead of waiting for the volumes.
              FailTooLarge(sizeLimit, refusedMail, notFound);
              tooLarge = true;
            }
            again = true;
            break;
          }
          if (result != MailCode::Ok) {
            // A reply that did not go out is no success; a refusal as too
            // large keeps its reason.
            if (!tooLarge) Fail(kMsgSendFailed);
            break;
          }
          // The record follows the volumes and their bytes, so that the poll
          // period stretches while a large reply is on its way.
          if (volumes) {
            sent.Volumes = i + 1;
            sent.Bytes += MailedSize(volumeFiles.value(i));
            const double percent =
                totalBytes > 0 ? 100.0 * double(sent.Bytes) / double(totalBytes) : 100.0 * double(i + 1) / volumeCount;
            ReportServing(tag, jsActive,
                          QStringLiteral("Volume %1 of %2 sent, %3")
                              .arg(i + 1)
                              .arg(volumeCount)
                              .arg(SizeOfTotalText(sent.Bytes, totalBytes)),
                          false, i + 1 < volumeCount ? std::min(percent, 99.0) : 100.0);
          }
          if (!Pause(volumeCount > 1 ? kPauseBetweenVolumesMs : kPauseAfterMailMs)) break;
        }
      }
    } catch (...) {
      LogDropped("sending a reply");  // the record still gets its report
    }
  }
  if (!outFolder.isEmpty()) DeletePath(outFolder);
  // A download served ends by saying what went out.
  const QString record =
      FState == jsDone && sent.Volumes > 0
          ? QStringLiteral("%1 %2 sent, %3.")
                .arg(sent.Volumes)
                .arg(sent.Volumes == 1 ? QStringLiteral("volume") : QStringLiteral("volumes"), SizeText(sent.Bytes))
          : !FRecordText.isEmpty() ? kErrorPrefix + FRecordText
                                   : FStatusText;
  ReportServing(tag, FState, record, FAdditiveProgress, FProgress);
}

void ServingThread::FailTooLarge(qint64 sizeLimit, qint64 mailBytes, const QString& notFound) {
  Fail(sizeLimit > 0 ? QStringLiteral("The reply's volume mails do not fit the mail server's size limit of %1 "
                                      "(a volume mail takes about %2).")
                           .arg(ByteCountText(sizeLimit), ByteCountText(mailBytes))
                     : QStringLiteral("The mail server refused the reply's volume mails as too large (a mail of "
                                      "about %1; the server announces no size limit).")
                           .arg(ByteCountText(mailBytes)));
  FMessageBody = notFound;  // the error answer's body
}

QString ServingThread::NewOutputFolder() const {
  // TempOutput/IdentBase; should another requester's job carry the same
  // stamp, its volumes get a folder of their own.
  if (!IsStamp(FIdentBase) || FOrder.TempOutput.isEmpty()) return QString();
  QDir().mkpath(FOrder.TempOutput);
  const QString base = FOrder.TempOutput + QLatin1Char('/') + FIdentBase;
  for (int n = 0; n < 100; ++n) {
    const QString folder = n == 0 ? base : base + QLatin1Char('.') + QString::number(n);
    if (QDir().mkdir(folder)) return folder;
  }
  return QString();
}

void ServingThread::Fail(const QString& reason) {
  SetFailure(reason);
  Fail();
}

void ServingThread::Fail() {
  FFailed = true;
  FProgress = 0;
  FState = jsError;
  FAdditiveProgress = true;
}
