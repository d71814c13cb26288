#include "transport/MailboxPoller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <future>

#include "core/FileUtils.h"
#include "core/TextUtils.h"
#include "message/Stamp.h"
#include "message/PeerMessage.h"
#include "message/PrivateFormat.h"
#include "platform/Closing.h"
#include "platform/ErrorLog.h"
#include "platform/NamedSemaphore.h"
#include "transport/Imap4Mailbox.h"
#include "transport/MailResult.h"
#include "transport/Pop3Mailbox.h"

namespace {
constexpr int kPauseAfterHandOverMs = 1000;
constexpr int kPauseAfterPassMs = 1000;
constexpr int kMailTimeOutSec = 60;

// Whether a result means that the session cannot go on.
bool ConnectionGone(MailCode code) {
  return code == MailCode::ConnectionLost || code == MailCode::TimedOut || code == MailCode::NotConnected ||
         code == MailCode::Cancelled;
}

// Whether a result means that a mail could not be kept on the local disk.
bool LocalFailure(MailCode code) { return code == MailCode::DiskFull || code == MailCode::FileError; }
}  // namespace

bool SafeAttachmentName(const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.size() > 255) return false;
  for (const QChar c : name) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
  }
  return !name.contains(QStringLiteral(".."));
}

MailboxPoller::MailboxPoller(const char* semaphoreName, QObject* parent)
    : QThread(parent), FSemaphoreName(semaphoreName) {
  connect(this, &QThread::finished, this, [this] {
    if (FFreeOnTerminate) deleteLater();
  });
}

MailboxPoller::~MailboxPoller() = default;

void StopAndJoinPoller::operator()(MailboxPoller* poller) const {
  if (!poller) return;
  poller->Cancel();
  poller->wait();
  delete poller;
}

bool MailboxPoller::Stopping() const { return IsClosing() || Cancelled(); }

void MailboxPoller::SetHandOver(HandOverFn fn, QObject* context) {
  FHandOver = std::move(fn);
  FContext = context;
  FHasContext = context != nullptr;
}

void MailboxPoller::Resume() { start(QThread::LowPriority); }

void MailboxPoller::run() {
  FOutcome = Outcome();
  NamedSemaphore semaphore(QString::fromLatin1(FSemaphoreName), 1);
  // On time-out (another pass hangs) or exit this poller gives up its turn;
  // the next tick tries again.
  if (!semaphore.Acquire(FSemaphoreWait, &FCancel)) return;
  FOutcome.Ran = true;
  try {
    Pass();
  } catch (...) {
    LogDropped("mailbox pass");  // not reported to the user; the next tick tries again
  }
  Pause(kPauseAfterPassMs);
  semaphore.Release();
}

void MailboxPoller::Configure(MailReceiver& box) const {
  box.SetMailServer(FServerHost);
  box.SetMailPort(FServerPort);
  box.SetAccount(FAccountName);
  box.SetPassword(FAccountPassword);
  box.SetTokens(FTokens);
  box.SetSecurity(FSecurity);
  box.SetTimeOut(kMailTimeOutSec);
  if (!FCaFile.isEmpty()) box.SetCaFile(FCaFile);
  box.SetLogFile(FLogFile);
  box.SetMemoryFile(FMemoryFile);
  if (!FTempInput.isEmpty()) box.SetWorkFolder(FTempInput);
}

bool MailboxPoller::Classify(MailReceiver& box, int i, bool& taken) {
  taken = false;
  const QString subject = box.Subject(i);
  // Most of a mailbox is ordinary mail: told apart by its first two characters.
  if (!peer::HasPeerPrefix(subject)) return false;
  FSubjectRest = subject;
  FPrefix = subject.left(2);
  const peer::ReceivedSubject parsed = peer::ParseSubject(subject);
  if (!parsed.Ours) return false;
  FSenderAddress = box.FromAddr(i);
  FMessageBody.clear();
  FSenderKey.clear();
  FReplyKey.clear();
  FAttachmentName.clear();
  FIdent = parsed.Ident;
  FIdentBase = parsed.IdentBase;
  FSubjectRest = parsed.SubjectRest;
  taken = peer::Accepts(parsed, FOnlineStamp, FStopJobId, FOpenRequests);
  return true;
}

bool MailboxPoller::TakeCurrent(MailReceiver& box) {
  FMessageBody = TrimText(box.BodyText());
  FSenderKey = peer::KeyFromText(box.HeaderField(peer::kKeyHeader));
  FReplyKey = peer::KeyFromText(box.HeaderField(peer::kReplyKeyHeader));
  FAttachmentName.clear();
  FAttachmentSaved = false;
  if (box.AttachmentCount() == 1 && !FTempInput.isEmpty()) {
    const QString name = box.AttachmentFileName(1);
    // Only TempInput/<17-digit stamp>/<one name component>; anything else
    // counts as a mail without attachment.
    if (SafeAttachmentName(name) && IsStamp(FIdentBase)) {
      const QString folder = FTempInput + QLatin1Char('/') + FIdentBase;
      const bool existed = QFileInfo::exists(folder);
      QDir().mkpath(folder);
      const QString path = folder + QLatin1Char('/') + name;
      if (QFileInfo(path).isSymLink()) QFile::remove(path);
      if (QFileInfo(path).isFile()) {
        // Taken before (the same volume mailed twice), or a forged mail
        // that names a collected volume: what lies there stays untouched.
        FAttachmentName = name;
        FAttachmentSaved = false;
      } else if (PathInside(folder, FTempInput)) {
        const MailCode code = box.SaveAttachment(1, path);
        if (code == MailCode::Ok) {
          FAttachmentName = name;
          FAttachmentSaved = true;
        } else if (LocalFailure(code)) {
          if (!existed) QDir().rmdir(folder);
          FailLocally(code, folder);
          return false;
        }
      }
    }
  }
  return true;
}

void MailboxPoller::NoteOverLimits(const MailReceiver& box) const {
  qCWarning(lcKestro, "Peer mail from %s deleted unread: %s", qUtf8Printable(FSenderAddress),
            qUtf8Printable(box.OverLimits()));
}

void MailboxPoller::FailLocally(MailCode code, const QString& folder) {
  FOutcome.Code = code;
  const QString where = QDir::toNativeSeparators(folder);
  FOutcome.Error = QCoreApplication::translate("MailboxPoller",
                                               "%1 Folder: \"%2\". The mail stays on the server; the next pass "
                                               "tries again.")
                       .arg(MailResultText(code), where);
  qCWarning(lcKestro, "Mailbox pass ended: error %d in the folder \"%s\"; the mail stays on the server.",
            MailCodeNumber(code), qUtf8Printable(where));
}

HandOverData MailboxPoller::Current() const {
  return {FSenderAddress, FPrefix,        FIdent,           FIdentBase, FSubjectRest,
          FMessageBody,   FAttachmentName, FAttachmentSaved, FSenderKey, FReplyKey};
}

void MailboxPoller::Report(bool taken) const {
  if (FReport) FReport(Current(), taken);
}

void MailboxPoller::HandOver() {
  if (Stopping() || !FHandOver) return;
  HandOverFn fn = FHandOver;
  (void)CallOnContext([fn, data = Current()] { fn(data); });
}

bool MailboxPoller::CallOnContext(std::function<void()> fn) {
  if (Stopping()) return false;
  if (!FHasContext) {
    fn();
    return true;
  }
  QObject* context = FContext.data();
  if (!context) return false;
  if (context->thread() == QThread::currentThread()) {
    fn();
    return true;
  }
  // A synchronous call into the main thread that gives up when the program
  // closes or the poller is cancelled, so that an exiting main thread never
  // waits for this one.
  // A hand-over given up on is not run later either.
  struct Call {
    std::promise<void> Done;
    std::atomic<bool> GivenUp{false};
  };
  auto call = std::make_shared<Call>();
  std::future<void> finished = call->Done.get_future();
  QMetaObject::invokeMethod(
      context,
      [fn = std::move(fn), call] {
        if (!IsClosing() && !call->GivenUp.load()) fn();
        call->Done.set_value();
      },
      Qt::QueuedConnection);
  while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (Stopping()) {
      call->GivenUp.store(true);
      return false;
    }
  }
  return true;
}

bool MailboxPoller::ReportWorthReading(const MailReceiver& box, int i) const {
  // The size is known before the download: a report of one of our requests
  // is small, whatever else a server returns with it.
  return FBounce && !box.Deleted(i) && !box.WasLooked(i) && box.Size(i) >= 0 && box.Size(i) <= peer::kMaxReportBytes &&
         peer::LooksLikeDeliveryReport(box.FromAddr(i), box.Subject(i));
}

MailboxPoller::BounceCheck MailboxPoller::CheckBounce(MailReceiver& box, int i) {
  if (!ReportWorthReading(box, i) || Stopping()) return BounceCheck::Other;
  // Ended a request in a pass whose deletion never became final.
  if (box.WasTaken(i)) return BounceCheck::Ended;
  const MailCode code = box.DownloadMessage(i);
  if (ConnectionGone(code) || (code != MailCode::Ok && !box.Connected())) {
    FOutcome.Code = code;
    return BounceCheck::Stop;
  }
  if (LocalFailure(code)) {
    FailLocally(code, TempInput());
    return BounceCheck::Stop;
  }
  ++FOutcome.ReportsRead;
  const peer::DeliveryReport report =
      code == MailCode::Ok ? peer::ReadDeliveryReport(box.RawText(peer::kMaxReportBytes)) : peer::DeliveryReport();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  if (report.Failed) {
    BounceFn fn = FBounce;
    if (!CallOnContext([fn, report, ended] { ended->store(fn(report)); })) return BounceCheck::Other;
  }
  if (!ended->load()) {
    box.MarkLooked(i);
    return BounceCheck::Other;
  }
  box.MarkTaken(i);
  return BounceCheck::Ended;
}

// ---------------------------------------------------------------------------

Pop3Poller::Pop3Poller(QObject* parent) : MailboxPoller(kPop3Semaphore, parent) {}
Pop3Poller::~Pop3Poller() = default;

void Pop3Poller::SetMailObject(std::unique_ptr<Pop3Mailbox> object) { FMailObject = std::move(object); }

void Pop3Poller::Pass() {
  std::unique_ptr<Pop3Mailbox> box = std::move(FMailObject);
  if (!box) box = std::make_unique<Pop3Mailbox>();
  Configure(*box);
  box->SetAuthMode(Authent() ? 272 : 0);
  FOutcome.Code = box->Connect();
  if (FOutcome.Code != MailCode::Ok) return;
  FOutcome.Code = box->DownloadHeaders();
  FOutcome.Listed = box->MessageCount();
  FOutcome.HeadersFetched = box->HeadersFetched();
  if (FOutcome.Code == MailCode::Ok) {
    const int n = box->MessageCount();
    for (int i = 1; i <= n && !Stopping(); ++i) {
      bool taken = false;
      if (!Classify(*box, i, taken)) {
        const BounceCheck bounce = CheckBounce(*box, i);
        if (bounce == BounceCheck::Stop) break;
        if (bounce == BounceCheck::Other || FDryRun) continue;
        const MailCode code = box->DeleteSingleMessage(i);
        if (code == MailCode::Ok) ++FOutcome.Deleted;
        if (ConnectionGone(code)) {
          FOutcome.Code = code;
          break;
        }
        continue;
      }
      // Handed over by a pass whose deletions never became final.
      if (taken && box->WasTaken(i)) taken = false;
      // A failed download still hands over whatever the mail object holds,
      // unless the connection is gone or the mail is beyond the limits.
      if (taken && !TakeMail(*box, i, taken, true)) break;
      Report(taken);
      if (FDryRun) continue;
      const MailCode code = box->DeleteSingleMessage(i);
      if (code == MailCode::Ok) ++FOutcome.Deleted;
      if (ConnectionGone(code)) {
        FOutcome.Code = code;
        break;
      }
    }
  }
  // Saved before the goodbye, so that the marks of the mails taken outlive
  // a pass that ends in it, and again after it: the deleted mails are then
  // gone from the list the next pass starts from.
  box->SaveMemory();
  const MailCode code = box->Disconnect();
  if (FOutcome.Code == MailCode::Ok) FOutcome.Code = code;
  if (FOutcome.Deleted > 0) box->SaveMemory();
  // The goodbye counts: it is part of every pass.
  FOutcome.BytesReceived = box->BytesReceived();
  FOutcome.BytesSent = box->BytesSent();
}

bool MailboxPoller::TakeMail(MailReceiver& box, int i, bool& taken, bool handOverFailedDownload) {
  const MailCode code = box.DownloadMessage(i);
  // A download that had to drop the connection (the server sent more than
  // it announced) leaves the mail on the server and ends the pass.
  if (ConnectionGone(code) || (code != MailCode::Ok && !box.Connected())) {
    FOutcome.Code = code;
    return false;
  }
  // A mail that cannot be kept on the disk stays on the server.
  if (LocalFailure(code)) {
    FailLocally(code, TempInput());
    return false;
  }
  if (code == MailCode::OverLimits || (code != MailCode::Ok && !handOverFailedDownload)) {
    if (code == MailCode::OverLimits) NoteOverLimits(box);
    taken = false;
    return true;
  }
  if (!TakeCurrent(box)) return false;
  HandOver();
  box.MarkTaken(i);
  Pause(kPauseAfterHandOverMs);
  return true;
}

// ---------------------------------------------------------------------------

Imap4Poller::Imap4Poller(QObject* parent) : MailboxPoller(kImap4Semaphore, parent) {}
Imap4Poller::~Imap4Poller() = default;

void Imap4Poller::Pass() {
  const std::shared_ptr<Imap4Mailbox> kept = FMailObject;
  const std::shared_ptr<Imap4Mailbox> object = kept ? kept : std::make_shared<Imap4Mailbox>();
  Imap4Mailbox& box = *object;
  Configure(box);
  const qint64 bytesBefore = box.BytesReceived();
  const qint64 sentBefore = box.BytesSent();
  FOutcome.Code = box.OpenMailbox(AccountName(), AccountPassword(), FMailboxName);
  if (FOutcome.Code == MailCode::Ok) FOutcome.Code = box.DownloadEnvelopes();
  FOutcome.Listed = box.MessageCount();
  FOutcome.HeadersFetched = box.HeadersFetched();
  if (FOutcome.Code == MailCode::Ok) {
    const int n = box.MessageCount();
    // The small mails this pass takes come down together, in one command.
    std::vector<int> small;
    for (int i = 1; i <= n && !Stopping(); ++i) {
      bool taken = false;
      if (Classify(box, i, taken)) {
        if (taken && !box.Deleted(i) && !box.WasTaken(i)) small.push_back(i);
      } else if (ReportWorthReading(box, i) && !box.WasTaken(i)) {
        small.push_back(i);
      }
    }
    // Best effort: what is not kept on the disk, DownloadMessage fetches on
    // its own, and a lost connection shows there.
    (void)box.Prefetch(small);
    for (int i = 1; i <= n && !Stopping(); ++i) {
      bool taken = false;
      if (!Classify(box, i, taken)) {
        const BounceCheck bounce = CheckBounce(box, i);
        if (bounce == BounceCheck::Stop) break;
        if (bounce == BounceCheck::Other || FDryRun) continue;
        const MailCode code = box.FlagDeleted(i);
        if (code == MailCode::Ok) ++FOutcome.Deleted;
        if (ConnectionGone(code)) {
          FOutcome.Code = code;
          break;
        }
        continue;
      }
      // A mail flagged deleted is on its way out (ours from an earlier pass,
      // or another client's): it is neither taken nor touched.
      if (box.Deleted(i)) continue;
      if (taken && box.WasTaken(i)) taken = false;
      // A taken mail that cannot be downloaded is deleted without hand-over.
      if (taken && !TakeMail(box, i, taken, false)) break;
      Report(taken);
      if (FDryRun) continue;
      // A handed-over mail is flagged at once (the command goes out now, its
      // answer is read later), so that no later pass hands it over again;
      // the others go with the next command.
      const MailCode code = taken ? box.FlagDeleted(i) : box.DeleteLater(i);
      if (code == MailCode::Ok) {
        ++FOutcome.Deleted;
        // Ours to remove, also after a pass that ends before its expunge.
        box.MarkTaken(i);
      }
      if (ConnectionGone(code)) {
        FOutcome.Code = code;
        break;
      }
    }
    // One removal for the whole pass: exactly the mails flagged above (also
    // when a local failure ended the pass early).
    if (!FDryRun && !ConnectionGone(FOutcome.Code)) {
      const MailCode code = box.Expunge();
      if (FOutcome.Code == MailCode::Ok) FOutcome.Code = code;
    }
  }
  box.SaveMemory();
  const auto countBytes = [&] {
    FOutcome.BytesReceived = box.BytesReceived() - bytesBefore;
    FOutcome.BytesSent = box.BytesSent() - sentBefore;
  };
  // The connection stays open for the owner's next pass when this one went
  // through; after a failure the next pass starts afresh.
  if (kept && FOutcome.Code == MailCode::Ok && !Stopping()) return countBytes();
  const MailCode code = box.Disconnect();
  if (FOutcome.Code == MailCode::Ok) FOutcome.Code = code;
  countBytes();
}
