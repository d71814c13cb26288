// The memory figures of a process, from /proc, for the benchmarks.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A field of /proc/PID/status in KiB ("VmRSS", "VmHWM"); -1 where it cannot be read.
inline qint64 StatusKiB(const char* field, const QString& pid = QStringLiteral("self")) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  const QByteArray key = QByteArray(field) + ':';
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

// Starts this process's peak (VmHWM) over from its present size.
inline void ResetPeak() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}
