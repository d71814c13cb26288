#include "exchange/PeerExchange.h"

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
// How often the downloads are looked at for a time-out while one runs.
constexpr int kDownloadSweepMs = 1000;

QString NowUtc() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

const QString kMsgLocalEmpty = QStringLiteral("Local Address is empty.");
const QString kMsgRemoteEmpty = QStringLiteral("Remote Address is empty.");
const QString kMsgRemoteInvalid = QStringLiteral("Remote Address is not a valid mail address.");
const QString kMsgLocalInvalid = QStringLiteral("Local Address is not a valid mail address.");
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
  connect(&FDownloadSweep, &QTimer::timeout, this, &PeerExchange::SweepDownloads);
  FDownloadSweep.setInterval(kDownloadSweepMs);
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
  if (mail.Prefix == kReplyPrefix) return FReplies.Take(mail, ReplySettings());
  // A request is answered to its sender, which must be one clean address.
  if (CheckedAddress(mail.SenderAddress).isEmpty()) return;
  Track(NewServer(mail));
}

ReplyHandler::Settings PeerExchange::ReplySettings() const {
  const ExchangeSettings settings = FContext.Settings();
  return {FReplyAddress, settings.TempInput, settings.DownloadFolder};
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
    r.Progress = 0;
    r.Info = QStringLiteral("Sent; waiting for the answer from %1.").arg(k.Address);
    if (k.Split > 0 && !folder.isEmpty() && FReplies.Collect(k.Number, k.Split, k.Size, settings.TempInput) > 0) {
      const DownloadWatch::Received received = FReplies.Downloads().Progress(k.Number);
      r.Progress = received.Percent();
      r.Info = received.Text();
    }
    FExtra[k.Number] = {k.LocalAddress, k.Alive, folder};
    FRows.RestoreJobRow(r);
    const QDateTime alive = QDateTime::fromString(k.Alive, Qt::ISODateWithMs);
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
  const ReplyHandler::Settings replies = ReplySettings();
  for (const KeptRequest& k : waiting) FReplies.Resume(k.Number, k.Split, k.Size, replies);
}

void PeerExchange::KeepRequests() {
  if (FRestoring) return;
  QList<KeptRequest> kept;
  std::map<QString, RequestExtra> extra;
  bool downloading = false;
  for (int i = 0; i < FRows.Count(); ++i) {
    const JobRow& r = FRows.Row(i);
    if (r.State != jsActive) continue;
    downloading = downloading || r.Action == kCmdDownload;
    const RequestExtra& e = extra[r.Number] = FExtra[r.Number];
    kept.append({r.Number, r.Address, e.LocalAddress, r.Action, r.Text, r.Progress, qint32(r.Split), r.Size, r.Started,
                 e.Alive, e.Folder});
  }
  FExtra = std::move(extra);
  // The sweep runs only while a download may time out.
  if (downloading && !FDownloadSweep.isActive())
    FDownloadSweep.start();
  else if (!downloading)
    FDownloadSweep.stop();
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
  if (local.isEmpty()) issued.Error = kMsgLocalEmpty;
  else if (remote.isEmpty()) issued.Error = kMsgRemoteEmpty;
  else if (CheckedAddress(local).isEmpty()) issued.Error = kMsgLocalInvalid;
  else if (CheckedAddress(remote).isEmpty()) issued.Error = kMsgRemoteInvalid;
  if (!issued.Error.isEmpty()) return issued;

  issued.JobId = NewStamp();
  const QString subjectHead = kRequestPrefix + command;
  // Our "list" always names its folder, so the answer shows the subfolders.
  const QString fileList = command == kCmdList ? ListFolderText(requested) : requested;
  QFile::remove(settings.LogFolder + QStringLiteral("/smtp.log"));  // each request starts a fresh log
  RequestOrder request;
  request.JobId = issued.JobId;
  request.SubjectHead = subjectHead;
  request.FileList = fileList;
  request.RemoteAddress = remote;
  request.LocalAddress = local;
  request.KeySuffix = kKeySuffix;
  auto* client = new RequestThread(this, this, {settings.Outgoing, FNewSender}, request);
  FExtra[issued.JobId] = {local, NowUtc(),
                          settings.TempInput.isEmpty() ? QString() : settings.TempInput + u'/' + issued.JobId};
  // In the history before the row is added: the row's save keeps the
  // address box's text only when the history has it.
  FContext.RememberAddress(remote);
  const int row = FRows.AddJobRow(issued.JobId, subjectHead, fileList, command, remote);
  emit JobStatus(row, jsActive, JobRowModel::ProgressText(FRows.Row(row).Progress));
  emit AddressRemembered(remote);
  Track(client);
  return issued;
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
  // A late report of an earlier volume must not reopen a row that has ended
  // (done, failed or stopped): it would stay Active for ever.
  const QString jobId = ident.section(QLatin1Char('.'), 0, 0);
  bool skip = false;
  for (int i = 0; i < FRows.Count(); ++i)
    if (FRows.Row(i).Number == jobId) {
      skip = state == jsActive && FRows.Row(i).State != jsActive;
      break;
    }
  // A report of a running request is its last sign of life.
  if (!skip && !FRestoring) {
    if (auto e = FExtra.find(jobId); e != FExtra.end()) e->second.Alive = NowUtc();
  }
  if (!skip) {
    if (state == jsActive) FReplies.Downloads().SignOfLife(jobId);  // sent, or a volume in
    const JobRowModel::Update u = FRows.UpdateJobRow(ident, state, message, additive, progress, failure);
    if (u.Row >= 0) emit JobStatus(u.Row, state, u.StatusText);
  }
  if (state == jsError) PostJobError(message, failure);
}

void PeerExchange::PostJobError(const QString& message, FailureKind failure) {
  // The text and kind of this failure go with the call: another failure
  // in the same turn of the event loop must not change what this one shows.
  QMetaObject::invokeMethod(
      this,
      [this, message, failure] {
        static const QRegularExpression errorPrefix(QStringLiteral("Error: "),
                                                    QRegularExpression::CaseInsensitiveOption);
        QString text = message;
        text.remove(errorPrefix);
        const bool smtpFailure = failure == FailureKind::ConnectionLost;
        QString log;
        if (smtpFailure) {
          QFile file(FContext.Settings().LogFolder + QStringLiteral("/smtp.log"));
          if (file.open(QIODevice::ReadOnly)) {
            file.readLine();  // the first line is left out
            log = QString::fromUtf8(file.readAll());
          }
        }
        emit ShowJobError(text, smtpFailure, log);
      },
      Qt::QueuedConnection);
}

void PeerExchange::ListingArrived(const QString& jobId, const QString& listing) {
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

QString PeerExchange::StopJobId() const { return FContext.StopJobId(); }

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
      return OwnRequest{row.Address, row.Action};
    }
  }
  return std::nullopt;
}

void PeerExchange::SweepDownloads() {
  QStringList downloads;
  for (int i = 0; i < FRows.Count(); ++i)
    if (FRows.Row(i).State == jsActive && FRows.Row(i).Action == kCmdDownload) downloads << FRows.Row(i).Number;
  if (downloads.isEmpty()) return;
  const ExchangeSettings settings = FContext.Settings();
  for (const QString& jobId : FReplies.Downloads().Overdue(downloads, qint64(VolumeTimeoutSeconds(settings)) * 1000)) {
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
