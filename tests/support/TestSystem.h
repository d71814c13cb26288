// What the tests ask of the machine besides files: a loopback port on which
// nothing listens, and a small file system of its own to fill up.
#pragma once

#include <QString>

// A port of 127.0.0.1 that was free when the call returned: nothing listens
// on it unless a test starts a server there.
int FreeLoopbackPort();

// A tmpfs of the given size ("64k", "110m") mounted on path (made when
// missing) for the object's life, in the mount namespace of the calling
// thread. Root only: elsewhere Mounted() is false and Error says why.
class SmallDisk {
public:
  SmallDisk(const QString& path, const QString& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool Mounted() const { return FMounted; }
  QString Path() const { return FPath; }
  QString Error() const { return FError; }

private:
  QString FPath, FError;
  bool FMounted = false;
};
