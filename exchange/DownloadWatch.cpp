/*
 * Keeps one record per download in a map keyed by job id, made on first mention by SignOfLife,
 * TakeVolume, Announce or Unpacking. TakeVolume stores each volume name once with its bytes and
 * refreshes the last sign of life. Announce sets the counts that Complete and Progress measure
 * against. Overdue, given the running jobs, forgets records of jobs no longer running, and reports
 * and forgets those quiet past the time-out unless they are being unpacked.
 */
#include "exchange/DownloadWatch.h"

#include <QElapsedTimer>
#include <algorithm>
#include <memory>

#include "archive/VolumeNames.h"
#include "core/TextUtils.h"

// With no clock given, a QElapsedTimer started here serves as the clock; the lambda's shared_ptr
// keeps it alive, so times count from construction.
DownloadWatch::DownloadWatch(std::function<qint64()> clockMs) : FClock(std::move(clockMs)) {
  if (!FClock) {
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    FClock = [started] { return started->elapsed(); };
  }
}

void DownloadWatch::SignOfLife(const QString& jobId) { FJobs[jobId].LastSign = FClock(); }

bool DownloadWatch::TakeVolume(const QString& jobId, const QString& volume, qint64 bytes) {
  Job& job = FJobs[jobId];
  // A negative size counts as 0, so Bytes never shrinks.
  bytes = std::max<qint64>(0, bytes);
  // emplace keeps the first size for a name; a repeat changes neither Bytes nor LastSign.
  if (!job.Volumes.emplace(volume, bytes).second) return false;
  job.Bytes += bytes;
  job.LastSign = FClock();
  return true;
}

void DownloadWatch::Announce(const QString& jobId, qint64 volumeCount, qint64 totalBytes) {
  Job& job = FJobs[jobId];
  job.VolumeCount = volumeCount;
  job.TotalBytes = totalBytes;
}

bool DownloadWatch::Complete(const QString& jobId) const {
  const auto it = FJobs.find(jobId);
  if (it == FJobs.end()) return false;
  const Job& job = it->second;
  // A count beyond the volumes taken is never looked at name by name.
  if (job.VolumeCount <= 0 || qint64(job.Volumes.size()) < job.VolumeCount) return false;
  // Extra names cannot stand in for a missing one: with a count of 3 and volumes 001, 002 and 005
  // taken, the size test passes but 003 is missing, so the result is false.
  for (qint64 i = 1; i <= job.VolumeCount; ++i)
    if (!job.Volumes.contains(VolumeName(i))) return false;
  return true;
}

DownloadWatch::Received DownloadWatch::Progress(const QString& jobId) const {
  const auto it = FJobs.find(jobId);
  if (it == FJobs.end()) return {};
  const Job& job = it->second;
  return {qint64(job.Volumes.size()), job.Bytes, job.VolumeCount, job.TotalBytes, Complete(jobId)};
}

// Bytes 50 of an announced 40, not complete, gives 125, which is clamped to 99.
double DownloadWatch::Received::Percent() const {
  double percent = 0;
  if (TotalBytes > 0)
    percent = 100.0 * double(Bytes) / double(TotalBytes);
  else if (VolumeCount > 0)
    percent = 100.0 * double(Volumes) / double(VolumeCount);
  // Bytes beyond the announced total (a friend that miscounts) never show a
  // download as complete that is not.
  return std::clamp(percent, 0.0, Complete ? 100.0 : 99.0);
}

QString DownloadWatch::Received::Text() const {
  const QString volumes = QStringLiteral("Volume %1 of %2 received").arg(Volumes).arg(VolumeCount);
  if (TotalBytes <= 0) return volumes + u'.';
  return volumes + QStringLiteral(", ") + SizeOfTotalText(Bytes, TotalBytes);
}

void DownloadWatch::Unpacking(const QString& jobId) { FJobs[jobId].Unpacking = true; }

QStringList DownloadWatch::Overdue(const QStringList& activeJobs, qint64 timeoutMs) {
  const qint64 now = FClock();
  const std::set<QString> active(activeJobs.begin(), activeJobs.end());
  QStringList overdue;
  for (auto it = FJobs.begin(); it != FJobs.end();) {
    // With a time-out of 1000, now 5000 and the last sign at 3500, the gap of 1500 makes the job
    // late.
    const bool late = !it->second.Unpacking && now - it->second.LastSign > timeoutMs;
    if (!active.contains(it->first) || late) {
      if (late && active.contains(it->first)) overdue << it->first;
      it = FJobs.erase(it);
    } else {
      ++it;
    }
  }
  // A job just reported as overdue is not entered again in this call.
  for (const QString& jobId : active)
    if (!FJobs.contains(jobId) && !overdue.contains(jobId)) FJobs[jobId].LastSign = now;
  return overdue;
}

// Only TakeVolume adds volumes; records made by SignOfLife or Announce alone give false.
bool DownloadWatch::Answered(const QString& jobId) const {
  const auto job = FJobs.find(jobId);
  return job != FJobs.end() && !job->second.Volumes.empty();
}
