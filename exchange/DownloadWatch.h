// What the exchange knows of its own downloads while their volumes are due:
// when each last showed a sign of life (the request sent, a volume
// received), which volumes came in with their bytes, how many the friend
// announced, and whether its volumes are being unpacked. A download quiet
// for longer than the time-out has lost a volume.
//
// Used on the main thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <set>

class DownloadWatch {
public:
  // clockMs: a steady clock in milliseconds (preset: the process's).
  explicit DownloadWatch(std::function<qint64()> clockMs = {});

  // The download showed a sign of life now.
  void SignOfLife(const QString& jobId);
  // A volume of that many bytes came in: a sign of life, and true, the first
  // time; false for a volume taken before (a second copy, after a
  // reconnect), which counts for nothing.
  bool TakeVolume(const QString& jobId, const QString& volume, qint64 bytes);
  // Whether a volume of the download came in.
  bool Answered(const QString& jobId) const;
  // How many volumes the download's mails announce, and their bytes.
  void Announce(const QString& jobId, qint64 volumeCount, qint64 totalBytes);

  // How far a download has come: the volumes taken, in any order, and their
  // bytes, against what its mails announce (0 while nothing is announced).
  struct Received {
    qint64 Volumes = 0;
    qint64 Bytes = 0;
    qint64 VolumeCount = 0;
    qint64 TotalBytes = 0;
    bool Complete = false;  // every announced volume is in
    // Bytes received of those announced (by volumes while no bytes are
    // announced), 0 to 100; below 100 until every volume is in.
    double Percent() const;
    // "Volume 7 of 23 received, 14 of 45 MB"; without announced bytes the
    // volumes alone.
    QString Text() const;
  };
  Received Progress(const QString& jobId) const;
  // Every announced volume (disk.001 to the last) came in.
  bool Complete(const QString& jobId) const;
  // Its volumes are being unpacked: no time-out applies any more.
  void Unpacking(const QString& jobId);
  // Of the downloads still running (activeJobs), those quiet for longer than
  // timeoutMs and not being unpacked; they are forgotten. A download seen
  // here for the first time starts its clock now; one no longer among
  // activeJobs is forgotten.
  QStringList Overdue(const QStringList& activeJobs, qint64 timeoutMs);

private:
  struct Job {
    qint64 LastSign = 0;
    bool Unpacking = false;
    qint64 VolumeCount = 0;
    qint64 TotalBytes = 0;
    std::map<QString, qint64> Volumes;  // name, bytes
    qint64 Bytes = 0;                   // of Volumes
  };
  std::function<qint64()> FClock;
  std::map<QString, Job> FJobs;
};
