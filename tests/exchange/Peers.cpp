/*
 * Runs a Kestro engine inside the test process, pointed at a peer's settings through environment
 * variables that are reloaded before the engine is built. LocalPeer owns the engine; PassOnArrival
 * watches the peer's new/ maildir and asks the engine's online cycle to tick as soon as mail
 * lands. The watcher must be freed before the engine it points into is shut down.
 */
#include "Peers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "state/AppState.h"
#include "exchange/PeerExchange.h"
#include "exchange/OnlineCycle.h"
#include "platform/Closing.h"
#include "platform/Settings.h"

PassOnArrival::PassOnArrival(OnlineCycle& cycle, const QString& user)
    : FCycle(cycle), FNewMail(MailStack::Get().Maildir(user) + "/new") {
  EXPECT_TRUE(QFileInfo(FNewMail).isDir()) << FNewMail.toStdString();
  FRetry.setSingleShot(true);
  FRetry.setInterval(50);
  connect(&FRetry, &QTimer::timeout, this, &PassOnArrival::Check);
  connect(&FWatcher, &QFileSystemWatcher::directoryChanged, this, &PassOnArrival::Check);
  FWatcher.addPath(FNewMail);
  // Checks at once, so mail that is already waiting starts a pass without any watcher event.
  Check();
}

void PassOnArrival::Check() {
  const QStringList names = QDir(FNewMail).entryList(QDir::Files);
  bool unseen = false;
  for (const QString& name : names) unseen = unseen || !FPassed.contains(name);
  if (!unseen || !FCycle.Online()) return;
  // With a pass already running, a tick would start nothing, so the check is tried again 50 ms
  // later.
  if (FCycle.RunningPollers() == 0) {
    // A pass that starts now finds every mail that is there now.
    const int started = FCycle.PollersStarted();
    FCycle.Tick();
    // Names are marked as passed only when the tick actually started a poller. Otherwise the retry
    // timer tries again.
    if (FCycle.PollersStarted() > started) {
      for (const QString& name : names) FPassed.insert(name);
      return;
    }
  }
  FRetry.start();
}

LocalPeer::LocalPeer(const PeerDir& peer, bool goOnline) : FUser(peer.User) {
  // The arguments are static because QCoreApplication keeps references to argc and argv for as
  // long as it lives.
  if (!QCoreApplication::instance()) {
    static int argc = 1;
    static char name[] = "exchange_test";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
  }
  qputenv("KESTRO_SETTINGS", peer.Settings().toUtf8());
  qputenv("KESTRO_RUNTIME_DIR", peer.Runtime().toUtf8());
  // The variables must be set before Reload, and Reload must run before the engine reads its
  // settings.
  InstallSettings::Reload();
  FEngine = std::make_unique<Engine>(peer.Conf(), false);
  if (goOnline) {
    Cycle().GoOnline();
    EXPECT_TRUE(Cycle().Online());
  }
}

LocalPeer::~LocalPeer() {
  // Freed first, so that no Check calls Tick on a cycle that is shutting down.
  FArrivals.reset();
  // The last poller's pass ends before the next test clears the mailboxes.
  EXPECT_TRUE(FEngine->Shutdown(std::chrono::seconds(60)));
  FEngine.reset();
  QCoreApplication::processEvents();
}

void LocalPeer::StartPassesOnArrival() {
  if (!FArrivals) FArrivals = std::make_unique<PassOnArrival>(Cycle(), FUser);
}

const JobRow* LocalPeer::Row(const QString& jobId) const {
  const JobRowModel& rows = FEngine->Rows();
  for (int i = 0; i < rows.Count(); ++i)
    if (rows.Row(i).Number == jobId) return &rows.Row(i);
  return nullptr;
}

std::unique_ptr<QCoreApplication> EnsureCoreApplication() {
  static int argc = 1;
  static char name[] = "kestro_test";
  static char* argv[] = {name, nullptr};
  // Null means the caller owns nothing and the existing application stays in place.
  if (QCoreApplication::instance()) return nullptr;
  return std::make_unique<QCoreApplication>(argc, argv);
}

bool UseOwnInstallation(const QString& root, const QString& pace, const QString& extra) {
  QDir().mkpath(root + "/conf");
  const QString settings = "[Options]\nCONF=" + root + "/conf\nLOG=" + root + "/log\nTEMP_INPUT=" + root +
                           "/in\nTEMP_OUTPUT=" + root + "/out\nPACE=" + pace + "\n" + extra;
  // On a write failure the environment is left as it was.
  if (!WriteFile(root + "/settings.ini", settings.toUtf8())) return false;
  qputenv("KESTRO_SETTINGS", (root + "/settings.ini").toUtf8());
  qputenv("KESTRO_RUNTIME_DIR", (root + "/run").toUtf8());
  InstallSettings::Reload();
  return true;
}
