// A Kestro peer running in this process, on the test mail stack. The peer
// folders, kestroctl runs and peers as processes of their own are in
// tests/support (included here for the tests of the exchange).
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <memory>

#include "MailStack.h"
#include "PeerProcess.h"
#include "TestFiles.h"
#include "WaitUntil.h"
#include "core/JobRows.h"
#include "engine/Engine.h"

class AppState;
class PeerExchange;
class OnlineCycle;

class QCoreApplication;

// The application object a test without one needs; null when one exists.
std::unique_ptr<QCoreApplication> EnsureCoreApplication();

// Points this process at a private installation under root: settings.ini with
// CONF, LOG, TEMP_INPUT and TEMP_OUTPUT under root, PACE=pace and then the
// extra lines; the conf folder exists. False when the file cannot be written.
bool UseOwnInstallation(const QString& root, const QString& pace, const QString& extra = {});

// Starts a pass of the online cycle as soon as a mail lands in the maildir
// of user's account (new/), as the poll tick would (the tick's own path, one
// pass at a time), instead of the test waiting for the next tick; while a
// pass runs, the mail gets one when it ends. Not for the tests of the poll
// timer or of push, which are about what starts a pass.
class PassOnArrival : public QObject {
public:
  PassOnArrival(OnlineCycle& cycle, const QString& user);
  // The mails that such a pass was started for.
  int Passed() const { return FPassed.size(); }

private:
  void Check();

  OnlineCycle& FCycle;
  QString FNewMail;             // the maildir's new/
  QFileSystemWatcher FWatcher;  // on FNewMail
  QTimer FRetry;                // while a pass runs and mail waits
  QSet<QString> FPassed;        // names in new/ when a pass started
};

// Kestro in this process, as the window holds it: an engine on the peer's
// configuration. Freeing it shuts the engine down and waits for every thread.
class LocalPeer {
public:
  explicit LocalPeer(const PeerDir& peer, bool goOnline = true);
  ~LocalPeer();
  Engine& Kestro() { return *FEngine; }
  AppState& Main() { return FEngine->Main(); }
  JobRowModel& Rows() { return FEngine->Rows(); }
  PeerExchange& Exchange() { return FEngine->Exchange(); }
  OnlineCycle& Cycle() { return FEngine->Cycle(); }
  // The row of a job, or nullptr.
  const JobRow* Row(const QString& jobId) const;
  // From now on a mail for the peer starts a pass at once (PassOnArrival).
  void StartPassesOnArrival();
  // The mails that such a pass was started for.
  int ArrivalsPassed() const { return FArrivals ? FArrivals->Passed() : 0; }

private:
  std::unique_ptr<Engine> FEngine;
  QString FUser;
  std::unique_ptr<PassOnArrival> FArrivals;
};
