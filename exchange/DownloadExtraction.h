// The unpacking of a download whose volumes are all in: decrypts the first
// volume, extracts the archive into the download folder (never replacing a
// file there), deletes the collection, and reports the row's last word,
// unless the row has ended meanwhile (stopped or removed by the user).
#pragma once

#include "core/Result.h"
#include "exchange/WorkerThread.h"
#include "message/PrivateFormat.h"

struct ExtractSummary;

// What one unpacking works on, fixed when it is made.
struct ExtractionOrder {
  QString JobId;
  QString Tag;             // JobId.total.count: what the row's report names
  QString Collection;      // the folder with disk.001 .. the last volume
  QString LastVolume;      // the path of the last volume
  bool OwnsCollection = false;  // the folder is deleted afterwards
  QString DownloadFolder;
  QString KeyAddress;      // the own address: the first volume's key
  // Sealed volumes (the private format) are opened with these.
  peer::JobParties Parties;
  peer::KeyPair Identity;
  QByteArray Ephemeral;    // the request's secret key for its answer
  qint32 VolumeCount = 0;
  bool RequireSealed = false;  // the request was private: so must every volume be
};

class DownloadExtraction : public WorkerThread {
  Q_OBJECT
public:
  DownloadExtraction(ExchangeHost* host, QObject* context, ExtractionOrder order);

  // Decrypts the first volume and extracts the archive into the download
  // folder. A failure carries the archive's reason (empty: no download
  // folder, or a first volume that cannot be opened).
  static Result<ExtractSummary> Extract(const ExtractionOrder& order, const std::atomic<bool>* cancel);
  // The last word of a download that was unpacked into folder: where the
  // files are, and which of them went in under another name.
  static QString DoneText(const ExtractSummary& summary, const QString& folder);

protected:
  void run() override;

private:
  const ExtractionOrder FOrder;
};
