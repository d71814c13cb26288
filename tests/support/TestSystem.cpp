/*
 * Provides machine helpers for tests: a loopback port chosen by the kernel, and a tmpfs mount
 * whose life follows a SmallDisk object.
 */
#include "TestSystem.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 makes the kernel choose the port, and getsockname reads back the one chosen.
  // Any failure returns 0.
  socklen_t len = sizeof a;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  ::close(fd);
  return ok ? ntohs(a.sin_port) : 0;
}

SmallDisk::SmallDisk(const QString& path, const QString& size) : FPath(path) {
  QDir().mkpath(path);
  if (::getuid() != 0) {
    FError = QStringLiteral("mounting needs root");
    return;
  }
  const QByteArray options = "size=" + size.toLatin1();
  FMounted = ::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) == 0;
  if (!FMounted) FError = QString::fromLocal8Bit(std::strerror(errno));
}

SmallDisk::~SmallDisk() {
  // MNT_DETACH unmounts lazily, so the unmount goes through even while files under the path are
  // still open.
  if (FMounted) ::umount2(QFile::encodeName(FPath).constData(), MNT_DETACH);
}
