#include "exchange/DownloadExtraction.h"

#include <QFileInfo>

#include "archive/Archiver.h"
#include "archive/VolumeNames.h"
#include "core/FileUtils.h"
#include "core/Jobs.h"
#include "core/TextUtils.h"
#include "message/MessageCipher.h"
#include "message/PeerMessage.h"
#include "platform/ErrorLog.h"

using namespace peer;

DownloadExtraction::DownloadExtraction(ExchangeHost* host, QObject* context, ExtractionOrder order)
    : WorkerThread(host, context, MailOrder{}), FOrder(std::move(order)) {}

Result<ExtractSummary> DownloadExtraction::Extract(const ExtractionOrder& order, const std::atomic<bool>* cancel) {
  if (TrimText(order.DownloadFolder).isEmpty()) return Failure(QString());
  MessageCipher cipher;
  cipher.SetKey(VolumeKeyText(cipher, order.KeyAddress));
  if (!cipher.DecryptFileInPlace(order.Collection + QLatin1Char('/') + VolumeName(1)))
    return Failure(QString(), FailureKind::BadInput);
  Archiver zip;
  zip.SetCancel(cancel);
  return zip.Extract(order.LastVolume, order.DownloadFolder);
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
  } else if (extracted->Renamed == 1) {
    // Files already in the download folder are never replaced; say how many
    // of the new ones went in under another name.
    message = QStringLiteral("Done; 1 file was saved as \"name (2)\" beside a file of the same name.");
  } else if (extracted->Renamed > 1) {
    message = QStringLiteral("Done; %1 files were saved as \"name (2)\" beside files of the same name.")
                  .arg(extracted->Renamed);
  }
  const QString jobId = FOrder.JobId, tag = FOrder.Tag;
  const bool done = state == jsDone;
  OnMain([=](ExchangeHost& host) {
    // Stopped or removed meanwhile: the row has had its last word.
    if (!host.ActiveRequest(jobId)) return;
    host.UpdateJobRow(tag, state, message, !done, done ? 100 : 0, failure);
  });
}
