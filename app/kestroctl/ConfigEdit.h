// What the configuration commands share: the folder checks, the lock of a
// configuration while it changes, and a change through the application object.
#pragma once

#include <QString>
#include <QStringList>

#include "platform/InstanceLock.h"
#include "state/AppState.h"

// The absolute path of a DIR argument.
QString CtlFolder(const QString& dir);

// Raises CtlError unless dir is a folder.
void CtlRequireFolder(const QString& dir);

// Raises CtlError for an empty address or one with a line break.
void CtlCheckAddress(const QString& address);

// Whether the optional last argument at index is the flag; anything else there is a usage error.
bool CtlOptionalFlag(const QStringList& args, int index, const char* flag);

// Holds the single-instance lock of the folder for the whole change, so that
// Kestro cannot start on it half-way and a running Kestro makes us refuse.
struct CtlConfigLock {
  InstanceLock Lock;
  explicit CtlConfigLock(const QString& dir);
};

// A change through the application object, as the program's dialogs make it.
// The autostart entry of this machine is left alone, and a refused change
// writes nothing.
struct CtlModelEdit {
  QString Dir;
  CtlConfigLock Lock;
  AppState Main;
  explicit CtlModelEdit(const QString& dir);
  int Save() {
    Main.Save();
    return 0;
  }
};
