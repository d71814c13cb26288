// Start with the desktop session: the XDG autostart entry kestro.desktop.
#pragma once

#include <QString>

// $XDG_CONFIG_HOME/autostart/kestro.desktop
QString AutostartFile();
// Writes the entry with Exec= command (quoted as desktop entries want it when
// it holds blanks or quotes), enabled. False when it cannot be written.
bool WriteAutostartEntry(const QString& command);
// Removes the entry; true when it is gone afterwards.
bool RemoveAutostartEntry();
// The Exec= text of the entry as written there; empty when there is none, and
// when the desktop's settings turned the entry off (Hidden=true, or
// X-GNOME-Autostart-enabled=false): such an entry does not start anything.
QString ReadAutostartEntry();
