#include "platform/NamedSemaphore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/Closing.h"
#include "platform/ErrorLog.h"

namespace {
// How often a waiter tries the slots again: with inotify only as a backstop,
// without it as its only way to notice a free slot.
constexpr int kRetryMs = 1000;
constexpr int kRetryWithoutInotifyMs = 20;
}  // namespace

NamedSemaphore::NamedSemaphore(const QString& name, int slotCount) : FName(name), FSlots(slotCount < 1 ? 1 : slotCount) {}

NamedSemaphore::~NamedSemaphore() { Release(); }

QString NamedSemaphore::Folder() {
  QString folder = qEnvironmentVariable("KESTRO_RUNTIME_DIR");
  if (folder.isEmpty()) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    folder = runtime.isEmpty() ? QStringLiteral("/tmp/kestro-%1").arg(::getuid()) : runtime + "/kestro";
  }
  return folder;
}

std::expected<QString, QString> NamedSemaphore::PrepareFolder(const QString& folder) {
  const auto refuse = [&](const QString& why) {
    return std::unexpected(QCoreApplication::translate("NamedSemaphore", "The folder of the cross-process slots %1 %2; Kestro does not use it. "
                                          "Remove it, or set XDG_RUNTIME_DIR to a folder of your own.")
                               .arg(folder, why));
  };
  if (folder.isEmpty()) return std::unexpected(QCoreApplication::translate("NamedSemaphore", "No folder for the cross-process slots."));
  const QString parent = QFileInfo(folder).path();
  if (!parent.isEmpty()) QDir().mkpath(parent);
  const QByteArray path = QFile::encodeName(folder);
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
    return refuse(QCoreApplication::translate("NamedSemaphore", "cannot be created (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
  // Looked at through a handle on the folder itself, so that what is checked
  // is what is used; a symbolic link does not open.
  const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return refuse(QCoreApplication::translate("NamedSemaphore", "is no folder, or a symbolic link"));
  struct stat st {};
  QString why;
  if (::fstat(fd, &st) != 0) why = QCoreApplication::translate("NamedSemaphore", "cannot be examined");
  else if (st.st_uid != ::getuid()) why = QCoreApplication::translate("NamedSemaphore", "belongs to another user (uid %1)").arg(st.st_uid);
  else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) why = QCoreApplication::translate("NamedSemaphore", "cannot be closed to other users");
  ::close(fd);
  if (!why.isEmpty()) return refuse(why);
  return folder;
}

bool NamedSemaphore::Acquire(int timeoutMs, const std::atomic<bool>* cancel) {
  if (Held()) return true;
  const std::expected<QString, QString> prepared = PrepareFolder(Folder());
  FRefusal = prepared ? QString() : prepared.error();
  if (!prepared) {
    // Every later wait is refused the same way; the log says it once.
    static std::mutex lock;
    static QSet<QString> told;
    const std::lock_guard<std::mutex> guard(lock);
    if (!told.contains(prepared.error())) {
      told.insert(prepared.error());
      qCWarning(lcKestro).noquote() << prepared.error();
    }
    return false;
  }
  const QString folder = *prepared;

  using namespace std::chrono;
  const auto start = steady_clock::now();
  // While it waits, it keeps the slot files open and learns from inotify
  // when one of them is closed: its holder let go of it or ended. Waiters
  // that only try close nothing, so that they do not wake each other.
  std::vector<int> files(size_t(FSlots), -1);
  const int closes = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  const auto closeAll = qScopeGuard([&] {
    for (const int fd : files)
      if (fd >= 0) ::close(fd);
    if (closes >= 0) ::close(closes);
  });
  for (;;) {
    for (int slot = 0; slot < FSlots; ++slot) {
      int& fd = files[size_t(slot)];
      if (fd < 0) {
        const QByteArray path = QFile::encodeName(QStringLiteral("%1/%2.%3").arg(folder, FName).arg(slot));
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        if (closes >= 0) ::inotify_add_watch(closes, path.constData(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_DONT_FOLLOW);
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        FFd = std::exchange(fd, -1);
        return true;
      }
    }
    // Without inotify the slots are tried again and again; with it, a
    // cancel flag merely stored (no wake-up) and a missed close are still
    // seen within a second.
    int waitMs = closes >= 0 ? kRetryMs : kRetryWithoutInotifyMs;
    if (timeoutMs >= 0) {
      const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start).count();
      if (elapsed >= timeoutMs) return false;
      waitMs = static_cast<int>(std::min<long long>(waitMs, timeoutMs - elapsed));
    }
    if (IsClosing() || (cancel && cancel->load())) return false;
    if (WaitForEvents(closes, POLLIN, waitMs) & POLLIN) {
      char events[4096];
      while (::read(closes, events, sizeof events) > 0) {
      }
    }
  }
}

void NamedSemaphore::Release() {
  if (FFd >= 0) {
    ::close(FFd);
    FFd = -1;
  }
}
