// A request of the user that is still running, as the configuration keeps it
// so that a restart goes on with it: its row, the own address it went out
// under, its last sign of life and the folder that collects its volumes.
#pragma once

#include <QString>

struct KeptRequest {
  QString Number;        // the JobId
  QString Address;       // where it went
  QString LocalAddress;  // the own address it was sealed with
  QString Action;        // "list" or "download"
  QString Text;          // the requested names, each followed by CR LF
  double Progress = 0;
  qint32 Split = 0;      // volumes announced, 0 before the first
  qint64 Size = 0;       // their total bytes
  QString Started;       // "hh:mm:ss"
  QString Alive;         // UTC, ISO 8601 with milliseconds: sent, or the last volume received
  QString Folder;        // the collection folder of its volumes
  QString Ephemeral;     // the secret key its answer is sealed for (Base64)
  QString FriendKey;     // the friend's public key it was sealed with; empty: the older format
  bool operator==(const KeptRequest&) const = default;
};
