#include "exchange/RequestThread.h"

#include <QCoreApplication>

#include <algorithm>
#include <array>

#include "core/Jobs.h"
#include "message/PeerMessage.h"
#include "platform/ErrorLog.h"
#include "platform/NamedSemaphore.h"
#include "transport/MailResult.h"
#include "transport/MailSender.h"

using namespace peer;

namespace {
constexpr int kPauseAfterRequestMs = 1000;

const char* const kMsgRequestNotSent = QT_TRANSLATE_NOOP("RequestThread", "The request could not be sent.");

// Results of Send that a requester counts as sent besides MailCode::Ok: codes of
// the mail component for a message that went out although Send reported
// something. No failure of our mail layer uses them (transport/MailResult.h),
// so the request counts as sent and its answer is awaited.
constexpr std::array<int, 3> kResultsCountedAsSent{6, 16, 27};

bool CountsAsSent(MailCode result) {
  return result == MailCode::Ok ||
         std::ranges::find(kResultsCountedAsSent, MailCodeNumber(result)) != kResultsCountedAsSent.end();
}
}  // namespace

QString AwaitingAnswerText(const QString& remoteAddress) {
  return QCoreApplication::translate("RequestThread", "Sent; waiting for the answer from %1.").arg(remoteAddress);
}

RequestWorker::RequestWorker(ExchangeHost* host, QObject* context, MailOrder mail, RequestOrder request)
    : WorkerThread(host, context, std::move(mail)), FRequest(std::move(request)) {}
RequestWorker::~RequestWorker() = default;

void RequestThread::run() {
  NamedSemaphore slot(QString::fromLatin1(kClientSemaphore), 1);
  if (!slot.Acquire(-1, &FCancel)) {
    // The slots cannot be used: the row says why. Otherwise this is the exit.
    if (const QString why = slot.Refusal(); !why.isEmpty()) {
      const QString jobId = FRequest.JobId, status = kErrorPrefix + why;
      OnMain([=](ExchangeHost& host) { host.UpdateJobRow(jobId, jsError, status, false, 0, FailureKind::Internal); });
    }
    return;
  }
  try {
    SendRequest();
  } catch (...) {
    LogDropped("requesting thread");  // the row reports the failure preset by SendRequest
  }
  const QString jobId = FRequest.JobId, status = FStatusText;
  const qint32 state = FState;
  const bool additive = FAdditiveProgress;
  const double progress = FProgress;
  const FailureReport failure = FFailure;
  // What fails here is the send: the person is told what the mail server did.
  OnMain([=](ExchangeHost& host) {
    if (state == jsError)
      host.RequestNotSent(jobId, progress, failure);
    else
      host.UpdateJobRow(jobId, state, status, additive, progress, failure.Kind);
  });
  slot.Release();
}

void RequestThread::SendRequest() {
  FAdditiveProgress = false;
  FState = jsError;
  FProgress = 0;
  FStatusText = kErrorPrefix + QCoreApplication::translate("RequestThread", kMsgRequestNotSent);
  FFailure = {QCoreApplication::translate("RequestThread", kMsgRequestNotSent), {}, FailureKind::Internal};
  auto mail = NewMailSender();
  mail->Clear();
  MailCode result = mail->AddRecipient(FRequest.RemoteAddress);
  const QString command = FRequest.SubjectHead.mid(2);
  if (!FRequest.FriendKey.isEmpty()) {
    // Private: only the friend opens it, and only as this request.
    const JobParties parties{FRequest.LocalAddress, FRequest.RemoteAddress, FRequest.Identity.Public,
                             FRequest.FriendKey, FRequest.JobId};
    const QString sealed = SealRequest(parties, FRequest.Identity.Secret, FRequest.Ephemeral, command, FRequest.FileList);
    if (sealed.isEmpty()) return;  // a key that gives no shared secret: not sent
    mail->SetSubject(PrivateRequestSubject(FRequest.JobId));
    mail->SetBodyText(sealed);
  } else {
    FKeyText = PeerKeyText(FRequest.LocalAddress, FRequest.KeySuffix);
    FCipher.SetKey(FKeyText, kMessageIv);
    mail->SetSubject(RequestSubject(FRequest.JobId, FCipher.EncryptText(command)));
    FCipher.SetKey(FKeyText, kMessageIv);
    mail->SetBodyText(FCipher.EncryptText(FRequest.FileList));
    // A friend's Kestro that knows our key answers privately all the same.
    if (!FRequest.Ephemeral.IsNull()) mail->SetHeader(kReplyKeyHeader, KeyText(FRequest.Ephemeral.Public));
  }
  if (result == MailCode::Ok) result = mail->Send();
  MailFailure failure = mail->LastFailure();
  mail.reset();
  if (!CountsAsSent(result)) {
    // What the person is told: what the server did, naming it and the
    // address; a sender that tells nothing more gives its code.
    if (failure.Code != result)
      failure = MailFailure{result, Smtp().Server, Smtp().AuthentOn ? Smtp().Account : QString(), {}, {}, {}};
    FFailure = {MailFailureHeadline(failure), MailFailureDetails(failure), FailureKindOf(result)};
    FStatusText = kErrorPrefix + FFailure.Headline;
  }
  Pause(kPauseAfterRequestMs);
  // The user may have stopped this request meanwhile.
  auto open = std::make_shared<bool>(true);
  const QString jobId = FRequest.JobId;
  if (OnMain([open, jobId](ExchangeHost& host) { *open = host.ActiveRequest(jobId).has_value(); }) && !*open)
    FState = jsStopped;
  if (FState != jsStopped && CountsAsSent(result)) {
    // The row's progress counts the answer's bytes: this adds none, and
    // leaves what an answer quicker than this report brought.
    FProgress = 0;
    FAdditiveProgress = true;
    FState = jsActive;
    FStatusText = AwaitingAnswerText(FRequest.RemoteAddress);
  }
}
