#include "exchange/DownloadExtraction.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/Archiver.h"
#include "archive/VolumeNames.h"
#include "core/FileUtils.h"
#include "core/Jobs.h"
#include "core/TextUtils.h"
#include "message/MessageCipher.h"
#include "message/PeerMessage.h"
#include "platform/ErrorLog.h"

using namespace peer;

namespace {
// At most this many volumes are opened at once.
constexpr qint32 kOpeningThreads = 4;

// Whether any volume of the collection is sealed.
bool AnySealed(const QString& collection, qint32 volumeCount) {
  for (qint32 i = 1; i <= volumeCount; ++i)
    if (IsSealedVolume(collection + QLatin1Char('/') + VolumeName(i))) return true;
  return false;
}
}  // namespace

DownloadExtraction::DownloadExtraction(ExchangeHost* host, QObject* context, ExtractionOrder order)
    : WorkerThread(host, context, MailOrder{}), FOrder(std::move(order)) {}

Result<ExtractSummary> DownloadExtraction::Extract(const ExtractionOrder& order, const std::atomic<bool>* cancel) {
  if (TrimText(order.DownloadFolder).isEmpty()) return Failure(QString());
  if (order.RequireSealed || AnySealed(order.Collection, order.VolumeCount)) {
    // Every volume is opened before anything is extracted: a set with one
    // volume that fails its check writes nothing. All come from one answer:
    // volumes of two answers to this request are not mixed.
    const QByteArray answer = SealedVolumeEphemeral(order.Collection + QLatin1Char('/') + VolumeName(1));
    for (qint32 i = 2; i <= order.VolumeCount; ++i)
      if (SealedVolumeEphemeral(order.Collection + QLatin1Char('/') + VolumeName(i)) != answer)
        return Failure(QCoreApplication::translate("DownloadExtraction", "Volume %1 of %2 belongs to another answer than the first volume. Nothing of the "
                                      "download was saved.")
                           .arg(i)
                           .arg(order.VolumeCount),
                       FailureKind::BadInput);
    // The volumes are opened side by side (each is its own file), and the
    // first one in the set's order that fails says why.
    std::vector<Result<>> opened(size_t(order.VolumeCount), Result<>());
    std::atomic<qint32> next{1};
    auto openVolumes = [&] {
      for (qint32 i = next++; i <= order.VolumeCount; i = next++) {
        opened[size_t(i - 1)] = OpenVolume(order.Parties, order.Identity.Secret, order.Ephemeral,
                                           order.Collection + QLatin1Char('/') + VolumeName(i), i, order.VolumeCount);
      }
    };
    const qint32 threads = std::clamp<qint32>(
        std::min<qint32>(order.VolumeCount, qint32(std::thread::hardware_concurrency())), 1, kOpeningThreads);
    std::vector<std::thread> helpers(size_t(threads - 1));  // this thread is one of them
    for (std::thread& helper : helpers) {
      try {
        helper = std::thread(openVolumes);
      } catch (const std::system_error&) {
        break;  // fewer threads do the same work
      }
    }
    openVolumes();
    for (std::thread& helper : helpers)
      if (helper.joinable()) helper.join();
    for (const Result<>& result : opened)
      if (!result)
        return Failure(result.error().Kind == FailureKind::BadInput
                           ? result.error().Text + QCoreApplication::translate("DownloadExtraction", " Nothing of the download was saved.")
                           : result.error().Text,
                       result.error().Kind);
  } else {
    MessageCipher cipher;
    cipher.SetKey(VolumeKeyText(cipher, order.KeyAddress));
    if (!cipher.DecryptFileInPlace(order.Collection + QLatin1Char('/') + VolumeName(1)))
      return Failure(QString(), FailureKind::BadInput);
  }
  Archiver zip;
  zip.SetCancel(cancel);
  return zip.Extract(order.LastVolume, order.DownloadFolder);
}

QString DownloadExtraction::DoneText(const ExtractSummary& summary, const QString& folder) {
  QString text = QCoreApplication::translate("DownloadExtraction", "Done: the files are in %1.").arg(QDir::toNativeSeparators(folder));
  // Files already in the download folder are never replaced; say which of
  // the new ones went in under another name.
  if (summary.Renamed == 0) return text;
  QStringList names;
  for (const QString& name : summary.RenamedAs) names << QStringLiteral("\"%1\"").arg(name);
  if (summary.Renamed > summary.RenamedAs.size()) names << QCoreApplication::translate("DownloadExtraction", "%1 more").arg(summary.Renamed - summary.RenamedAs.size());
  return text + (summary.Renamed == 1 ? QCoreApplication::translate("DownloadExtraction", " A file of the same name was there already, so the new one was saved as %1.")
                                      : QCoreApplication::translate("DownloadExtraction", " Files of the same names were there already, so the new ones were saved as %1."))
                    .arg(names.join(QStringLiteral(", ")));
}

void DownloadExtraction::run() {
  Result<ExtractSummary> extracted = Failure(kMsgEmpty);
  try {
    extracted = Extract(FOrder, &FCancel);
  } catch (...) {
    LogDropped("unpacking a download");
  }
  if (FOrder.OwnsCollection) DeletePath(FOrder.Collection);
  qint32 state = jsDone;
  QString message = kStatusDone;
  FailureKind failure = FailureKind::Internal;
  if (!extracted) {
    // A download that could not be unpacked has failed, and says why (a
    // full disk, a damaged or hostile archive).
    state = jsError;
    message = kErrorPrefix + (extracted.error().Text.isEmpty() ? kMsgEmpty : extracted.error().Text);
    failure = extracted.error().Kind;
  } else {
    message = DoneText(*extracted, FOrder.DownloadFolder);
  }
  const QString jobId = FOrder.JobId, tag = FOrder.Tag, folder = FOrder.DownloadFolder;
  const bool done = state == jsDone;
  OnMain([=](ExchangeHost& host) {
    // Stopped or removed meanwhile: the row has had its last word.
    if (!host.ActiveRequest(jobId)) return;
    if (done) host.DownloadSaved(jobId, folder);
    host.UpdateJobRow(tag, state, message, !done, done ? 100 : 0, failure);
  });
}
