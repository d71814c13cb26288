#include "exchange/ReplyHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "archive/VolumeNames.h"
#include "core/FileUtils.h"
#include "core/Jobs.h"
#include "core/TextUtils.h"
#include "core/Users.h"
#include "exchange/DownloadExtraction.h"
#include "exchange/SavedAttachments.h"
#include "exchange/ShareListing.h"
#include "message/MessageCipher.h"
#include "message/PeerMessage.h"
#include "message/Stamp.h"
#include "platform/ErrorLog.h"

using namespace peer;

namespace {
// The status part of a received reply names a failure when it carries the
// "Error: " of the wire format; this is the one place that reads it.
bool ReportsFailure(const QString& status) { return status.contains(kErrorPrefix); }

// What kind of failure a received reply reports: one of the error answers a
// friend's Kestro gives when it does not serve a request is a refusal; any
// other (its mail server did not take the reply, say) is a failure on its side.
FailureKind ReportedFailure(const QString& status) {
  for (const QString& refusal :
       {kMsgForbidden, kMsgAuthFailed, kMsgEmpty, kMsgNoDirectory, kMsgNotAllowed, kMsgKeyChanged, kMsgPrivateOnly})
    if (status.endsWith(refusal)) return FailureKind::RefusedByFriend;
  return FailureKind::Internal;
}

// A friend's error answer told in plain words, naming the friend: each
// refusal of a friend's Kestro by what it means, any other failure on their
// side with its own words. The wire texts stay as they are; only the row says this.
QString ToldFailure(const QString& status, const QString& friendAddress) {
  const QString words = status.mid(status.indexOf(kErrorPrefix) + kErrorPrefix.size()).trimmed();
  if (words == kMsgForbidden) return QCoreApplication::translate("ReplyHandler", "%1 has not shared a folder with you.").arg(friendAddress);
  if (words == kMsgAuthFailed)
    return QCoreApplication::translate("ReplyHandler", "%1 could not read your request: check that they added you under the address you send from.")
        .arg(friendAddress);
  if (words == kMsgNotAllowed) return QCoreApplication::translate("ReplyHandler", "%1 did not allow you to open subfolders.").arg(friendAddress);
  if (words == kMsgNoDirectory)
    return QCoreApplication::translate("ReplyHandler", "%1 cannot share that folder: it does not exist or cannot be read.").arg(friendAddress);
  if (words == kMsgEmpty) return QCoreApplication::translate("ReplyHandler", "%1 has none of the files you asked for.").arg(friendAddress);
  if (words == kMsgKeyChanged)
    return QCoreApplication::translate("ReplyHandler", "%1 does not take requests under your key: it is not the one their Kestro learned from your "
                          "earlier mails. Compare the safety number with them; they accept your key in their Tools > Friends' Keys.")
        .arg(friendAddress);
  if (words == kMsgPrivateOnly)
    return QCoreApplication::translate("ReplyHandler", "%1 takes only private requests from you, and this one could not be sealed. Your Kestro "
                          "knows their key now: send the request again.")
        .arg(friendAddress);
  return QCoreApplication::translate("ReplyHandler", "%1 could not answer: %2").arg(friendAddress, words);
}

// The two friends of one of our requests: the friend's key is the one the
// request was sealed with, else the one its answers brought.
JobParties Parties(const OwnRequest& request, const ReplyHandler::Settings& settings, const QString& jobId) {
  return {request.LocalAddress, request.RemoteAddress, settings.Identity.Public,
          !request.FriendKey.isEmpty() ? request.FriendKey : settings.SenderKey, jobId};
}

// Whether the sealed volume name in collection belongs to the answer whose
// volumes were collected before it (the first other volume there tells).
// Only the files there are looked at, whatever count a mail announces.
bool SameAnswer(const QString& collection, const QString& name) {
  const QByteArray answer = SealedVolumeEphemeral(collection + QLatin1Char('/') + name);
  for (const QString& other : QDir(collection).entryList(QDir::Files, QDir::Name))
    if (other != name && other == VolumeName(QFileInfo(other).suffix().toLongLong()))
      return SealedVolumeEphemeral(collection + QLatin1Char('/') + other) == answer;
  return true;
}

// The bytes of volumes 1..volumeCount in collection. Only the volumes
// count: a file being written beside them (a copy still arriving, or one
// left half-written by a program that was killed) never adds to it.
qint64 CollectedSize(const QString& collection, qint64 volumeCount) {
  qint64 total = 0;
  for (qint64 i = 1; i <= volumeCount; ++i) {
    const QFileInfo info(collection + QLatin1Char('/') + VolumeName(i));
    if (info.isFile()) total += info.size();
  }
  return total;
}
}  // namespace

ReplyHandler::ReplyHandler(ExchangeHost& host, QObject* context, StartWorker start, std::function<qint64()> clockMs)
    : FHost(host), FContext(context), FStart(std::move(start)), FDownloads(std::move(clockMs)) {}

void ReplyHandler::Report(const QString& ident, qint32 state, const QString& message, bool additive,
                          double progress, FailureKind failure) {
  FHost.UpdateJobRow(ident, state, message, additive, progress, failure);
}

void ReplyHandler::Refuse(const HandOverData& mail, const QString& reason, const Settings& settings) {
  qCWarning(lcKestro).noquote() << QStringLiteral("Reply %1 from %2 deleted unread: %3")
                                       .arg(LogLineText(mail.Ident), LogLineText(mail.SenderAddress), reason);
  DropAttachment(mail, settings.TempInput);
}

void ReplyHandler::Take(const HandOverData& mail, const Settings& settings) {
  // Only the answer to one of our requests that is still open, from the
  // address it went to, is handled; anything else is a stranger's mail.
  const QString jobId = mail.IdentBase;
  const bool volumeMail = mail.Ident != mail.IdentBase;
  const std::optional<OwnRequest> request = FHost.ActiveRequest(jobId);
  if (!request) return Refuse(mail, QStringLiteral("no open request of ours has this stamp"), settings);
  if (NormalizeAddress(mail.SenderAddress) != NormalizeAddress(request->RemoteAddress))
    return Refuse(mail, QStringLiteral("the request went to another address"), settings);
  const QString expected = request->Command.toLower();
  if (volumeMail && expected != kCmdDownload)
    return Refuse(mail, QStringLiteral("a volume for a list request"), settings);

  const OpenedAnswer answer = OpenAnswer(mail, *request, settings);
  if (!answer.Ok) return;
  const bool failed = ReportsFailure(answer.Status);
  // An error report carries the request's text back, not a command.
  if (!failed && CommandOf(answer.Payload) != expected)
    return Refuse(mail, QStringLiteral("no answer to a %1 request").arg(expected), settings);
  if (failed) {
    DropAttachment(mail, settings.TempInput);
    Report(mail.Ident, jsError, kErrorPrefix + ToldFailure(answer.Status, request->RemoteAddress), true, 0,
           ReportedFailure(answer.Status));
    return;
  }
  if (volumeMail) return TakeVolume(mail, settings);
  DropAttachment(mail, settings.TempInput);  // a listing has no use for one
  if (expected != kCmdList) return Refuse(mail, QStringLiteral("a download answer without volumes"), settings);
  FHost.ListingArrived(jobId, answer.Body);
  Report(mail.Ident, jsDone, answer.Status, false, 100);
}

ReplyHandler::OpenedAnswer ReplyHandler::OpenAnswer(const HandOverData& mail, const OwnRequest& request,
                                                    const Settings& settings) {
  const QString friendAddress = TrimText(request.RemoteAddress);
  // Nothing of an answer is taken while the friend's key is in question.
  if (settings.SenderKeyChanged) {
    DropAttachment(mail, settings.TempInput);
    Report(mail.Ident, jsError,
           kErrorPrefix + QCoreApplication::translate("ReplyHandler", "The answer of %1 came under a key other than the one learned from their "
                                         "earlier mails, so nothing of it was taken. Compare the safety number with "
                                         "them, then accept or keep the key in Tools > Friends' Keys.")
                              .arg(friendAddress),
           true, 0, FailureKind::BadInput);
    return {};
  }
  if (mail.Prefix == kReplyPrefix) {
    // The older format: only for a request in that format, from a friend
    // who has never answered privately.
    if (settings.SenderPrivate || !request.FriendKey.isEmpty()) {
      Refuse(mail, QStringLiteral("an answer in the older format from a friend who answers privately"), settings);
      return {};
    }
    const ReplyRest rest = SplitReplyRest(mail.SubjectRest);
    MessageCipher cipher;
    SetPeerKey(cipher, request.LocalAddress.isEmpty() ? settings.ReplyAddress : request.LocalAddress);
    const QString payload = cipher.DecryptText(RemoveLineBreaks(rest.EncPayload));
    return {true, rest.Status, payload,
            ReportsFailure(rest.Status) ? QString() : cipher.DecryptText(RemoveLineBreaks(mail.MessageBody))};
  }
  // A refusal that the friend could not seal carries only its reason.
  if (mail.SubjectRest.startsWith(kErrorPrefix)) return {true, mail.SubjectRest, QString(), QString()};
  const JobParties parties = Parties(request, settings, mail.IdentBase);
  qint32 volumes = 0;
  if (mail.Ident != mail.IdentBase) {
    bool ok = false;
    volumes = mail.Ident.section(QLatin1Char('.'), 2, 2).toInt(&ok);
    if (!ok) volumes = -1;  // opens nothing
  }
  const std::optional<OpenedReply> opened =
      OpenReply(parties, settings.Identity.Secret, request.Ephemeral, volumes, mail.MessageBody);
  if (!opened) {
    DropAttachment(mail, settings.TempInput);
    Report(mail.Ident, jsError,
           kErrorPrefix + QCoreApplication::translate("ReplyHandler", "An answer from %1 failed its check: it was changed on the way or belongs to "
                                         "another request. Nothing of it was saved.")
                              .arg(friendAddress),
           true, 0, FailureKind::BadInput);
    return {};
  }
  FHost.SpokePrivately(request.RemoteAddress);
  if (request.FriendKey.isEmpty()) FHost.AnsweredPrivately(mail.IdentBase, parties.ServerKey);
  return {true, opened->Status, opened->Command, opened->Body};
}

bool ReplyHandler::TakeBounce(const DeliveryReport& report) {
  // Our request mails carry a Message-ID that nothing keeps: the stamp in
  // the returned subject names the request.
  if (!report.Failed || !report.OriginalSubject.startsWith(kRequestPrefix)) return false;
  const ReceivedSubject subject = ParseSubject(report.OriginalSubject);
  const QString jobId = subject.IdentBase;
  if (subject.Ident != jobId || !IsStamp(jobId)) return false;
  const std::optional<OwnRequest> request = FHost.ActiveRequest(jobId);
  if (!request) return false;
  const QString address = TrimText(request->RemoteAddress);
  if (!report.Failures.empty() && !report.NamesFailure(address)) return false;
  QString reason = report.Failures.empty() ? report.Reason : report.ReasonFor(address);
  if (reason.isEmpty()) reason = QCoreApplication::translate("ReplyHandler", "the server gave no reason.");
  const QString text = QCoreApplication::translate("ReplyHandler", "The mail to %1 could not be delivered: %2").arg(address, reason);
  qCWarning(lcKestro).noquote() << QStringLiteral("Request %1 returned: %2").arg(jobId, LogLineText(text));
  Report(jobId, jsError, kErrorPrefix + text, true, 0, FailureKind::Undeliverable);
  return true;
}

void ReplyHandler::TakeVolume(const HandOverData& mail, const Settings& settings) {
  const QString jobId = mail.IdentBase;
  JobTag tag;
  try {
    tag = SplitJobTag(mail.Ident);
  } catch (const ConvertError&) {
  }
  if (tag.Second <= 0 || tag.First <= 0) {
    // A volume tag that cannot be taken apart (a hostile one) fails its job.
    DropAttachment(mail, settings.TempInput);
    Report(mail.Ident, jsError, kErrorPrefix + kMsgEmpty, true, 0, FailureKind::BadInput);
    return;
  }
  // A volume taken before (mailed again, or taken again after a reconnect)
  // counts once: this copy is ignored, and the file stays in the download's
  // folder.
  const QString collection = CollectionFolder(settings.TempInput, jobId);
  const qint64 bytes = mail.AttachmentName.isEmpty() || collection.isEmpty()
                           ? 0
                           : QFileInfo(collection + QLatin1Char('/') + mail.AttachmentName).size();
  // A request mailed twice is answered twice: the volumes of the answer
  // that came first are collected, those of the other are not mixed in; a
  // volume that belongs to no answer of this request ends the download.
  if (mail.Prefix == kPrivateReplyPrefix && mail.AttachmentSaved && !collection.isEmpty() &&
      !SameAnswer(collection, mail.AttachmentName)) {
    const std::optional<OwnRequest> request = FHost.ActiveRequest(jobId);
    const qint64 index = QFileInfo(mail.AttachmentName).suffix().toLongLong();
    if (request && VolumeBelongsTo(Parties(*request, settings, jobId), settings.Identity.Secret, request->Ephemeral,
                                   collection + QLatin1Char('/') + mail.AttachmentName, qint32(index),
                                   qint32(tag.Second)))
      return Refuse(mail, QStringLiteral("a volume of another answer to this request"), settings);
    DropAttachment(mail, settings.TempInput);
    Report(mail.Ident, jsError,
           kErrorPrefix + QCoreApplication::translate("ReplyHandler", "Volume %1 of %2 failed its check: it was changed on the way or belongs to "
                                         "another download. Nothing of the download was saved.")
                              .arg(index)
                              .arg(tag.Second),
           true, 0, FailureKind::BadInput);
    return;
  }
  if (!mail.AttachmentName.isEmpty() && !FDownloads.TakeVolume(jobId, mail.AttachmentName, bytes)) {
    qCWarning(lcKestro).noquote() << QStringLiteral("Reply %1 from %2 ignored: volume %3 was taken before")
                                         .arg(LogLineText(mail.Ident), LogLineText(mail.SenderAddress),
                                              LogLineText(mail.AttachmentName));
    return;
  }
  FDownloads.Announce(jobId, tag.Second, tag.First);
  if (FDownloads.Complete(jobId)) return Unpack(jobId, mail.Ident, tag.Second, tag.First, settings);
  // The row shows the volumes and bytes in, whatever their order.
  const DownloadWatch::Received received = FDownloads.Progress(jobId);
  Report(mail.Ident, jsActive, received.Text(), false, received.Percent());
}

int ReplyHandler::Collect(const QString& jobId, qint64 volumeCount, qint64 totalBytes, const QString& tempInput) {
  const QString collection = CollectionFolder(tempInput, jobId);
  if (collection.isEmpty() || volumeCount <= 0) return 0;
  FDownloads.Announce(jobId, volumeCount, totalBytes);
  int collected = 0;
  for (const QString& name : QDir(collection).entryList(QDir::Files))
    if (const qint64 n = QFileInfo(name).suffix().toLongLong(); n >= 1 && n <= volumeCount && name == VolumeName(n))
      collected += FDownloads.TakeVolume(jobId, name, QFileInfo(collection + QLatin1Char('/') + name).size()) ? 1 : 0;
  return collected;
}

void ReplyHandler::Resume(const QString& jobId, qint64 volumeCount, qint64 totalBytes, const Settings& settings) {
  if (FDownloads.Complete(jobId))
    Unpack(jobId, jobId + QLatin1Char('.') + QString::number(totalBytes) + QLatin1Char('.') + QString::number(volumeCount),
           volumeCount, totalBytes, settings);
}

void ReplyHandler::Unpack(const QString& jobId, const QString& tag, qint64 volumeCount, qint64 totalBytes,
                          const Settings& settings) {
  const QString collection = CollectionFolder(settings.TempInput, jobId);
  if (collection.isEmpty() || CollectedSize(collection, volumeCount) != totalBytes) {
    // Every volume came, but not the bytes their mails announced.
    if (!collection.isEmpty()) DeletePath(collection);
    Report(tag, jsError, kErrorPrefix + kMsgEmpty, true, 0, FailureKind::BadInput);
    return;
  }
  FDownloads.Unpacking(jobId);
  Report(tag, jsActive, QCoreApplication::translate("ReplyHandler", "All %1 volumes received; unpacking.").arg(volumeCount), false, 100);
  ExtractionOrder order;
  order.JobId = jobId;
  order.Tag = tag;
  order.Collection = collection;
  order.LastVolume = collection + QLatin1Char('/') + VolumeName(volumeCount);
  order.OwnsCollection = true;
  order.DownloadFolder = settings.DownloadFolder;
  order.KeyAddress = settings.ReplyAddress;
  if (const std::optional<OwnRequest> request = FHost.ActiveRequest(jobId)) {
    if (!request->LocalAddress.isEmpty()) order.KeyAddress = request->LocalAddress;
    order.VolumeCount = qint32(volumeCount);
    order.Identity = settings.Identity;
    order.Ephemeral = request->Ephemeral;
    order.RequireSealed = !request->FriendKey.isEmpty() || settings.SenderPrivate;
    order.Parties = Parties(*request, settings, jobId);
  }
  FStart(new DownloadExtraction(&FHost, FContext, order));
}
