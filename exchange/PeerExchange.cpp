#include "exchange/PeerExchange.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

#include "core/FileUtils.h"
#include "platform/ErrorLog.h"

#include "core/JobRows.h"
#include "core/Jobs.h"
#include "core/TextUtils.h"
#include "message/Stamp.h"
#include "exchange/RequestThread.h"
#include "exchange/ServingThread.h"
#include "message/PeerMessage.h"
#include "transport/MailAddress.h"

using namespace peer;

namespace {
// How often the requests are looked at for a time-out while one waits.
constexpr int kRequestSweepMs = 1000;
// How long ago something was, as a person reads it: "40 s", "3 min", "2 h".
QString AgeText(qint64 ms) {
  const qint64 seconds = std::max<qint64>(0, ms / 1000);
  if (seconds < 60) return QStringLiteral("%1 s").arg(seconds);
  if (seconds < 2 * 3600) return QStringLiteral("%1 min").arg(seconds / 60);
  return QStringLiteral("%1 h").arg(seconds / 3600);
}

QString NowUtc() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

const char* const kMsgLocalEmpty = QT_TRANSLATE_NOOP("PeerExchange", "Local Address is empty.");
const char* const kMsgRemoteEmpty = QT_TRANSLATE_NOOP("PeerExchange", "Remote Address is empty.");
const char* const kMsgRemoteInvalid = QT_TRANSLATE_NOOP("PeerExchange", "Remote Address is not a valid mail address.");
const char* const kMsgLocalInvalid = QT_TRANSLATE_NOOP("PeerExchange", "Local Address is not a valid mail address.");
}  // namespace

PeerExchange::PeerExchange(ExchangeContext& context, JobRowModel& rows, QObject* parent)
    : QObject(parent), FContext(context), FRows(rows), FReplies(*this, this, [this](WorkerThread* w) { Track(w); }) {
  qRegisterMetaType<ListingRow>();
  qRegisterMetaType<QList<ListingRow>>();
  PublishShares();
  // Every change of the rows may change what a restart must go on with.
  connect(&FRows, &QAbstractItemModel::rowsInserted, this, &PeerExchange::KeepRequests);
  connect(&FRows, &QAbstractItemModel::rowsRemoved, this, &PeerExchange::KeepRequests);
  connect(&FRows, &QAbstractItemModel::dataChanged, this, &PeerExchange::KeepRequests);
  connect(&FRows, &QAbstractItemModel::modelReset, this, &PeerExchange::KeepRequests);
  // A row that ended or went away may free the turn of a waiting request.
  connect(&FRows, &QAbstractItemModel::rowsRemoved, this, &PeerExchange::SendWaitingRequests);
  connect(&FRows, &QAbstractItemModel::dataChanged, this, &PeerExchange::SendWaitingRequests);
  connect(&FRows, &QAbstractItemModel::modelReset, this, &PeerExchange::SendWaitingRequests);
  connect(&FRequestSweep, &QTimer::timeout, this, &PeerExchange::SweepRequests);
  FRequestSweep.setInterval(kRequestSweepMs);
}

PeerExchange::~PeerExchange() {
  CancelWorkers();
  const std::set<WorkerThread*> workers = std::move(FWorkers);
  FWorkers.clear();
  for (WorkerThread* w : workers) {
    w->disconnect(this);
    w->wait();
    delete w;
  }
}

void PeerExchange::CancelWorkers() {
  FCancelled = true;
  for (WorkerThread* w : FWorkers) w->Cancel();
}

bool PeerExchange::WaitWorkers(QDeadlineTimer deadline) {
  bool ended = true;
  for (WorkerThread* w : FWorkers) ended = w->wait(deadline) && ended;
  return ended;
}

void PeerExchange::PublishShares() { FShares.Publish(FContext.Shares()); }

int PeerExchange::VolumeTimeoutSeconds(const ExchangeSettings& settings) const {
  return FVolumeTimeoutSeconds > 0 ? FVolumeTimeoutSeconds : settings.TimeoutSeconds;
}

void PeerExchange::Track(WorkerThread* worker) {
  FWorkers.insert(worker);
  connect(worker, &QThread::finished, this, [this, worker] {
    FWorkers.erase(worker);
    worker->deleteLater();
  });
  if (FCancelled) worker->Cancel();  // after the exit began it only winds up
  worker->Resume();
}

void PeerExchange::StartServing(const HandOverData& mail) {
  if (!Online()) return;  // the poller deleted it already: lost
  if (mail.Prefix == kReplyPrefix || mail.Prefix == kPrivateReplyPrefix)
    return FReplies.Take(mail, ReplySettingsFor(mail, FContext.Settings()));
  // A request is answered to its sender, which must be one clean address.
  if (CheckedAddress(mail.SenderAddress).isEmpty()) return;
  Track(NewServer(mail));
}

ReplyHandler::Settings PeerExchange::ReplySettings(const ExchangeSettings& settings) const {
  return {FReplyAddress, settings.TempInput, settings.DownloadFolder, FContext.Identity()};
}

ReplyHandler::Settings PeerExchange::ReplySettingsFor(const HandOverData& mail, const ExchangeSettings& exchange) {
  ReplyHandler::Settings settings = ReplySettings(exchange);
  // Only the friend a request of ours went to teaches us a key.
  const std::optional<OwnRequest> request = ActiveRequest(mail.IdentBase);
  if (!exchange.PrivateFormat || !request ||
      NormalizeAddress(request->RemoteAddress) != NormalizeAddress(mail.SenderAddress))
    return settings;
  PeerKeyBook& keys = FContext.PeerKeys();
  if (!mail.SenderKey.isEmpty()) keys.Observe(mail.SenderAddress, mail.SenderKey);
  if (const PeerKey* known = keys.Find(mail.SenderAddress)) {
    settings.SenderKeyChanged = known->InQuestion(mail.SenderKey);
    settings.SenderPrivate = known->Private;
    settings.SenderKey = known->Key;
  }
  return settings;
}

ServingKeys PeerExchange::KeysFor(const HandOverData& mail, const ExchangeSettings& settings) {
  ServingKeys keys;
  keys.Identity = FContext.Identity();
  // A person's mail: nothing sealed.
  if (mail.Prefix == kPlainPrefix || !settings.PrivateFormat) return keys;
  PeerKeyBook& book = FContext.PeerKeys();
  // Keys are learned from those who are served, not from any stranger.
  if (FShares.Lookup(mail.SenderAddress).Granted && !mail.SenderKey.isEmpty())
    book.Observe(mail.SenderAddress, mail.SenderKey);
  const PeerKey* known = book.Find(mail.SenderAddress);
  if (!known) return keys;
  if (known->InQuestion(mail.SenderKey))
    keys.Refusal = kMsgKeyChanged;
  else if (mail.Prefix == kRequestPrefix && known->Private)
    keys.Refusal = kMsgPrivateOnly;  // no quiet step back to the older format
  else if (mail.SenderKey == known->Key)
    keys.SenderKey = known->Key;
  if (!keys.Refusal.isEmpty())
    qCWarning(lcKestro).noquote() << QStringLiteral("Request %1 of %2 refused: %3")
                                         .arg(LogLineText(mail.IdentBase), LogLineText(mail.SenderAddress), keys.Refusal);
  return keys;
}

void PeerExchange::SpokePrivately(const QString& address) { FContext.PeerKeys().MarkPrivate(address); }

void PeerExchange::AnsweredPrivately(const QString& jobId, const QByteArray& friendKey) {
  auto e = FExtra.find(jobId);
  if (e == FExtra.end() || !e->second.FriendKey.isEmpty()) return;
  e->second.FriendKey = friendKey;
  KeepRequests();
}

ServingThread* PeerExchange::NewServer(const HandOverData& mail) {
  const ExchangeSettings settings = FContext.Settings();
  ServingOrder order;
  order.Mail = mail;
  order.Shares = &FShares;
  order.Guard = &FGuard;
  order.KeySuffix = kKeySuffix;
  order.TempInput = settings.TempInput;
  order.TempOutput = settings.TempOutput;
  order.PackLevel = settings.PackLevel;
  order.VolumeSize = settings.VolumeSize;
  order.Keys = KeysFor(mail, settings);
  return new ServingThread(this, this, {settings.Outgoing, FNewSender}, order);
}

void PeerExchange::RestoreRequests() {
  const QList<KeptRequest> kept = FContext.KeptRequests();
  const ExchangeSettings settings = FContext.Settings();
  const qint64 timeoutMs = qint64(VolumeTimeoutSeconds(settings)) * 1000;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  FRestoring = true;
  QList<KeptRequest> waiting;
  for (const KeptRequest& k : kept) {
    if (ActiveRowProgress(k.Number) >= 0) continue;  // twice in the file: once is enough
    JobRow r;
    r.Number = k.Number;
    r.Subject = kPlainPrefix + k.Action;
    r.Address = k.Address;
    r.Started = k.Started;
    r.Progress = k.Progress;
    r.State = jsActive;
    r.Action = k.Action;
    r.Text = k.Text;
    r.Split = k.Split;
    r.Size = k.Size;
    const QString folder = settings.TempInput.isEmpty() ? QString() : settings.TempInput + u'/' + k.Number;
    // The volumes on disk are the truth: the row shows their bytes.
    if (k.Split > 0 && !folder.isEmpty()) FReplies.Collect(k.Number, k.Split, k.Size, settings.TempInput);
    r.Progress = FReplies.Downloads().Answered(k.Number) ? FReplies.Downloads().Progress(k.Number).Percent() : 0;
    r.Info = SentStatusText(k.Number, k.Address);
    RequestExtra& extra = FExtra[k.Number] = {k.LocalAddress, k.Alive, folder};
    extra.Ephemeral = QByteArray::fromBase64(k.Ephemeral.toLatin1());
    extra.FriendKey = QByteArray::fromBase64(k.FriendKey.toLatin1());
    FRows.RestoreJobRow(r);
    if (k.Alive.isEmpty()) {
      // It was waiting for its turn and never went out: it waits again.
      FWaiting.push_back(OrderOf(k.Number, k.Action, k.Text, k.Address, extra));
      FRows.SetInfo(k.Number, QCoreApplication::translate("PeerExchange", "Waiting for its turn to go out."));
      continue;
    }
    const QDateTime alive = QDateTime::fromString(k.Alive, Qt::ISODateWithMs);
    FExtra[k.Number].SentMs = alive.toMSecsSinceEpoch();
    if (!alive.isValid() || alive.msecsTo(now) > timeoutMs) {
      // Its time ran out while the program was closed.
      if (!folder.isEmpty()) DeletePath(folder);
      UpdateJobRow(k.Number, jsError, kErrorPrefix + kMsgTimeout, true, 0, FailureKind::TimedOut);
      continue;
    }
    // Its replies are opened with the own address it went out under.
    if (FReplyAddress.isEmpty()) FReplyAddress = k.LocalAddress;
    if (k.Split > 0) waiting << k;
  }
  FRestoring = false;
  KeepRequests();
  const ReplyHandler::Settings replies = ReplySettings(settings);
  for (const KeptRequest& k : waiting) FReplies.Resume(k.Number, k.Split, k.Size, replies);
  std::sort(FWaiting.begin(), FWaiting.end(),
            [](const RequestOrder& a, const RequestOrder& b) { return a.JobId < b.JobId; });
  SendWaitingRequests();
}

void PeerExchange::KeepRequests() {
  if (FRestoring) return;
  QList<KeptRequest> kept;
  std::map<QString, RequestExtra> extra;
  bool waiting = false;
  for (int i = 0; i < FRows.Count(); ++i) {
    const JobRow& r = FRows.Row(i);
    if (r.State != jsActive) continue;
    waiting = true;
    const RequestExtra& e = extra[r.Number] = FExtra[r.Number];
    kept.append({r.Number, r.Address, e.LocalAddress, r.Action, r.Text, r.Progress, qint32(r.Split), r.Size, r.Started,
                 e.Alive, e.Folder, QString::fromLatin1(e.Ephemeral.toBase64()),
                 QString::fromLatin1(e.FriendKey.toBase64())});
  }
  FExtra = std::move(extra);
  // The sweep runs only while a request may time out.
  if (waiting && !FRequestSweep.isActive())
    FRequestSweep.start();
  else if (!waiting)
    FRequestSweep.stop();
  if (kept == FContext.KeptRequests()) return;
  FContext.KeepRequests(kept);
}

PeerExchange::Issued PeerExchange::IssueRequest(const QString& command, const QString& requested,
                                          const QString& remoteAddress) {
  Issued issued;
  if (!Online()) return issued;
  const ExchangeSettings settings = FContext.Settings();
  const QString remote = TrimText(remoteAddress);
  const QString local = TrimText(settings.OwnAddress);
  FReplyAddress = local;
  if (local.isEmpty()) issued.Error = QCoreApplication::translate("PeerExchange", kMsgLocalEmpty);
  else if (remote.isEmpty()) issued.Error = QCoreApplication::translate("PeerExchange", kMsgRemoteEmpty);
  else if (CheckedAddress(local).isEmpty()) issued.Error = QCoreApplication::translate("PeerExchange", kMsgLocalInvalid);
  else if (CheckedAddress(remote).isEmpty()) issued.Error = QCoreApplication::translate("PeerExchange", kMsgRemoteInvalid);
  if (!issued.Error.isEmpty()) return issued;

  issued.JobId = NewStamp();
  RequestExtra& extra = FExtra[issued.JobId] = {
      local, QString(), settings.TempInput.isEmpty() ? QString() : settings.TempInput + u'/' + issued.JobId};
  // Private when the friend's key is known; every request brings a key of
  // its own for the answer, kept until the request ends.
  if (settings.PrivateFormat) {
    extra.Ephemeral = NewKeyPair().Secret;
    if (const PeerKey* known = FContext.PeerKeys().Find(remote)) extra.FriendKey = known->Key;
  }
  const RequestOrder request = OrderOf(issued.JobId, command, requested, remote, extra);
  // Whether it goes out now is decided before its own row counts.
  const bool sendNow = MaySend(remote);
  const bool sameFriend = !sendNow && MaySend(QString());
  // In the history before the row is added: the row's save keeps the
  // address box's text only when the history has it.
  FContext.RememberAddress(remote);
  const int row = FRows.AddJobRow(issued.JobId, request.SubjectHead, request.FileList, command, remote);
  emit AddressRemembered(remote);
  if (sendNow) {
    Send(request);
  } else {
    FWaiting.push_back(request);
    const QString text =
        sameFriend ? QCoreApplication::translate("PeerExchange", "Waiting until %1 has answered the requests before it.").arg(remote)
                   : QCoreApplication::translate("PeerExchange", "Waiting: %1 requests are under way; this one goes out when one of them ends.")
                         .arg(kRequestsSideBySide);
    FRows.SetInfo(issued.JobId, text);
  }
  emit JobStatus(row, jsActive, JobRowModel::ProgressText(FRows.Row(row).Progress));
  return issued;
}

RequestOrder PeerExchange::OrderOf(const QString& jobId, const QString& command, const QString& requested,
                                   const QString& remote, const RequestExtra& extra) const {
  const QString& local = extra.LocalAddress;
  RequestOrder request;
  request.Identity = FContext.Identity();
  request.Ephemeral = KeyPairFromSecret(extra.Ephemeral);
  request.FriendKey = extra.FriendKey;
  request.JobId = jobId;
  request.SubjectHead = kRequestPrefix + command;
  // Our "list" always names its folder, so the answer shows the subfolders.
  request.FileList = command == kCmdList ? ListFolderText(requested) : requested;
  request.RemoteAddress = remote;
  request.LocalAddress = local;
  request.KeySuffix = kKeySuffix;
  return request;
}

bool PeerExchange::MaySend(const QString& remoteAddress) const {
  const QString friendAddress = NormalizeAddress(remoteAddress);
  int underWay = 0;
  for (int i = 0; i < FRows.Count(); ++i) {
    const JobRow& r = FRows.Row(i);
    if (r.State != jsActive || !Sent(r.Number)) continue;
    if (!friendAddress.isEmpty() && NormalizeAddress(r.Address) == friendAddress) return false;
    ++underWay;
  }
  return underWay < kRequestsSideBySide;
}

bool PeerExchange::Sent(const QString& jobId) const {
  return std::none_of(FWaiting.begin(), FWaiting.end(), [&](const RequestOrder& r) { return r.JobId == jobId; });
}

void PeerExchange::Send(const RequestOrder& request) {
  // A friend whose key changed gets nothing until the user has decided.
  if (const PeerKey* known = FContext.PeerKeys().Find(request.RemoteAddress); known && known->Changed()) {
    UpdateJobRow(request.JobId, jsError,
                 kErrorPrefix + QCoreApplication::translate("PeerExchange", "Nothing was sent: the key of %1 has changed since their earlier mails. "
                                               "Compare the safety number with them, then accept or keep the key in "
                                               "Tools > Friends' Keys.")
                                    .arg(request.RemoteAddress),
                 false, 0, FailureKind::BadInput);
    return;
  }
  const ExchangeSettings settings = FContext.Settings();
  QFile::remove(settings.LogFolder + QStringLiteral("/smtp.log"));  // each request starts a fresh log
  auto* client = new RequestThread(this, this, {settings.Outgoing, FNewSender}, request);
  RequestExtra& extra = FExtra[request.JobId];
  extra.Alive = NowUtc();
  extra.SentMs = QDateTime::currentMSecsSinceEpoch();
  FReplies.Downloads().SignOfLife(request.JobId);
  Track(client);
  KeepRequests();  // it went out: a restart waits for its answer
}

void PeerExchange::SendWaitingRequests() {
  if (FWaiting.empty() || FCancelled) return;
  // Sending changes rows, which calls this again: one pass at a time.
  if (FSendingWaiting) return;
  FSendingWaiting = true;
  for (auto it = FWaiting.begin(); it != FWaiting.end();) {
    const std::optional<OwnRequest> row = ActiveRequest(it->JobId);
    if (!row) {
      it = FWaiting.erase(it);  // stopped or removed before its turn
      continue;
    }
    if (!Online() || !MaySend(it->RemoteAddress)) {
      ++it;
      continue;
    }
    const RequestOrder request = *it;
    it = FWaiting.erase(it);
    FRows.SetInfo(request.JobId, QCoreApplication::translate("PeerExchange", "Sending the request to %1.").arg(request.RemoteAddress));
    Send(request);
    it = FWaiting.begin();  // the rows changed: look again from the oldest
  }
  FSendingWaiting = false;
}

void PeerExchange::OnlineChanged(bool online) {
  for (int i = 0; i < FRows.Count(); ++i) {
    const JobRow& r = FRows.Row(i);
    if (r.State != jsActive || !Sent(r.Number)) continue;
    // What has come so far stays on the row.
    if (online) {
      FReplies.Downloads().SignOfLife(r.Number);
      FRows.SetInfo(r.Number, SentStatusText(r.Number, r.Address));
    } else {
      const bool answered = FReplies.Downloads().Answered(r.Number);
      FRows.SetInfo(r.Number, answered ? kPausedText + u' ' + FReplies.Downloads().Progress(r.Number).Text() : kPausedText);
    }
  }
  if (online) SendWaitingRequests();
}

QString PeerExchange::SentStatusText(const QString& jobId, const QString& remoteAddress) {
  return FReplies.Downloads().Answered(jobId) ? FReplies.Downloads().Progress(jobId).Text()
                                              : AwaitingAnswerText(remoteAddress);
}

QString PeerExchange::StopRequest(int row) {
  const QString jobId = FRows.Stop(row);  // the row's change lets a waiting request go
  if (!jobId.isEmpty()) FRows.SetInfo(jobId, QCoreApplication::translate("PeerExchange", "Stopped; an answer that comes later is not taken."));
  return jobId;
}

void PeerExchange::OpenServingJob(const QString& number, const QString& subject, const QString& address,
                               const QString& action, const QString& text) {
  const ServingRecord* r = FContext.ServingRecords().OpenServingJob(number, subject, address, action, text);
  // What was asked, as far as it can be read: a refused request's command
  // may still be sealed; a plain one reads in its subject.
  QString asked = action == kCmdList || action == kCmdDownload ? action : QString();
  if (asked.isEmpty() && subject.startsWith(kPlainPrefix)) asked = subject.mid(kPlainPrefix.size()).trimmed();
  emit ServingJobOpened(number, address, asked, action == kCmdDownload ? text : QString());
  emit ServingJobChanged(r->Number(), r->State(), r->Progress(), r->Info());
}

void PeerExchange::UpdateServingJob(const QString& tag, qint32 state, const QString& info, bool additive,
                                 double progress) {
  ServingRecordList& jobs = FContext.ServingRecords();
  jobs.UpdateServingJob(tag, state, info, additive, progress);
  // Every report is told, also one whose record a later request replaced.
  const QString number = tag.section(QLatin1Char('.'), 0, 0);
  for (int i = 0; i < jobs.Count(); ++i)
    if (jobs.Items(i)->Number() == number) progress = jobs.Items(i)->Progress();
  emit ServingJobChanged(number, state, progress, info);
}

void PeerExchange::UpdateJobRow(const QString& ident, qint32 state, const QString& message, bool additive,
                             double progress, FailureKind failure) {
  ApplyJobRow(ident, state, message, additive, progress, failure);
  if (state == jsError) {
    static const QRegularExpression errorPrefix(QStringLiteral("Error: "), QRegularExpression::CaseInsensitiveOption);
    PostJobError({QString(message).remove(errorPrefix), {}, failure});
  }
}

void PeerExchange::RequestNotSent(const QString& jobId, double progress, const FailureReport& report) {
  ApplyJobRow(jobId, jsError, kErrorPrefix + report.Headline, false, progress, report.Kind);
  // The details end with what was said with the server (its last part).
  FailureReport told = report;
  if (const auto log = LogLinesAfterHeading(FContext.Settings().LogFolder + QStringLiteral("/smtp.log"))) {
    if (!told.Details.isEmpty()) told.Details << QString();
    told.Details << *log;
  }
  PostJobError(told);
}

void PeerExchange::ApplyJobRow(const QString& ident, qint32 state, const QString& message, bool additive,
                               double progress, FailureKind failure) {
  // A late report of an earlier volume must not reopen a row that has ended
  // (done, failed or stopped): it would stay Active for ever.
  const QString jobId = ident.section(QLatin1Char('.'), 0, 0);
  for (int i = 0; i < FRows.Count(); ++i)
    if (FRows.Row(i).Number == jobId) {
      if (state == jsActive && FRows.Row(i).State != jsActive) return;
      break;
    }
  // A report of a running request is its last sign of life.
  if (!FRestoring) {
    if (auto e = FExtra.find(jobId); e != FExtra.end()) e->second.Alive = NowUtc();
  }
  if (state == jsActive) FReplies.Downloads().SignOfLife(jobId);  // sent, or a volume in
  const JobRowModel::Update u = FRows.UpdateJobRow(ident, state, message, additive, progress, failure);
  if (u.Row >= 0) emit JobStatus(u.Row, state, u.StatusText);
}

void PeerExchange::PostJobError(const FailureReport& report) {
  // The report goes with the call: another failure in the same turn of the
  // event loop must not change what this one shows.
  QMetaObject::invokeMethod(
      this, [this, report] { emit ShowJobError(report); }, Qt::QueuedConnection);
}

void PeerExchange::DownloadSaved(const QString& jobId, const QString& folder) { FRows.SetSavedIn(jobId, folder); }

void PeerExchange::ListingArrived(const QString& jobId, const QString& listing) {
  // The file tree shows the answer to the newest "list": an older one that
  // comes late only ends its row.
  for (int i = 0; i < FRows.Count(); ++i) {
    const JobRow& row = FRows.Row(i);
    if (row.Action == kCmdList && row.Number > jobId) return;
  }
  for (int i = 0; i < FRows.Count(); ++i)
    if (FRows.Row(i).Number == jobId) {
      emit ListingFolder(FRows.Row(i).Address, ListFolderText(FRows.Row(i).Text));
      break;
    }
  emit ShowListing(FillFileTree(listing));
}

QString PeerExchange::ListFolderText(const QString& folder) {
  QString text = TrimText(folder);
  while (text.size() > 1 && text.endsWith(u'/')) text.chop(1);
  if (!text.startsWith(u'/')) text.prepend(u'/');
  return text;
}

double PeerExchange::ActiveRowProgress(const QString& jobId) const {
  for (int i = 0; i < FRows.Count(); ++i)
    if (FRows.Row(i).Number == jobId) return FRows.Row(i).State == jsActive ? FRows.Row(i).Progress : -1;
  return -1;
}

std::optional<OwnRequest> PeerExchange::ActiveRequest(const QString& jobId) const {
  for (int i = 0; i < FRows.Count(); ++i) {
    const JobRow& row = FRows.Row(i);
    if (row.Number == jobId) {
      if (row.State != jsActive) return std::nullopt;
      OwnRequest request{row.Address, row.Action, {}, {}, {}};
      if (const auto e = FExtra.find(jobId); e != FExtra.end()) {
        request.LocalAddress = e->second.LocalAddress;
        request.Ephemeral = e->second.Ephemeral;
        request.FriendKey = e->second.FriendKey;
      }
      return request;
    }
  }
  return std::nullopt;
}

void PeerExchange::SweepRequests() {
  if (!Online()) return;  // paused: nothing can come
  QStringList sent;
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  for (int i = 0; i < FRows.Count(); ++i) {
    const JobRow& r = FRows.Row(i);
    if (r.State != jsActive || !Sent(r.Number)) continue;
    sent << r.Number;
    // A request without any answer yet says since when it waits.
    auto e = FExtra.find(r.Number);
    if (e == FExtra.end() || e->second.SentMs <= 0 || FReplies.Downloads().Answered(r.Number)) continue;
    const qint64 waited = now - e->second.SentMs;
    if (waited < FQuietRequestMs) continue;
    const QString text = QCoreApplication::translate("PeerExchange", "No answer from %1 yet (asked %2 ago).").arg(r.Address, AgeText(waited));
    if (r.Info == text) continue;
    FRows.SetInfo(r.Number, text);
  }
  if (sent.isEmpty()) return;
  const ExchangeSettings settings = FContext.Settings();
  for (const QString& jobId : FReplies.Downloads().Overdue(sent, qint64(VolumeTimeoutSeconds(settings)) * 1000)) {
    if (IsStamp(jobId) && !settings.TempInput.isEmpty()) DeletePath(settings.TempInput + QLatin1Char('/') + jobId);
    UpdateJobRow(jobId, jsError, kErrorPrefix + kMsgTimeout, true, 0, FailureKind::TimedOut);
  }
}

QList<ListingRow> PeerExchange::FillFileTree(const QString& listing) {
  static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
  QList<ListingRow> rows;
  QStringList lines = listing.split(lineBreak);
  // The line end after the last line makes no row of its own.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  for (QString line : lines) {
    QString size;
    SplitAtTab(line, size);
    rows.append({line, size});
  }
  return rows;
}

int PeerExchange::CompareSizeText(const QString& a, const QString& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b, Qt::CaseInsensitive);
}
