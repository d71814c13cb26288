// What the exchange knows of its own downloads while their volumes are due:
// when each last showed a sign of life (the request sent, a volume
// received), which volumes came in, how many the friend announced, and
// whether its volumes are being unpacked. A download quiet for longer than
// the time-out has lost a volume.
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
  // A volume came in: a sign of life, and true, the first time; false for a
  // volume taken before (a second copy, after a reconnect), which counts for
  // nothing.
  bool TakeVolume(const QString& jobId, const QString& volume);
  // Whether a volume of the download came in.
  bool Answered(const QString& jobId) const;
  // How many volumes the download's mails announce, and their bytes.
  void Announce(const QString& jobId, qint64 volumeCount, qint64 totalBytes);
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
    std::set<QString> Volumes;
  };
  std::function<qint64()> FClock;
  std::map<QString, Job> FJobs;
};
