#include "engine/Engine.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <exception>

#include "exchange/Exchange.h"
#include "exchange/OnlineCycle.h"
#include "main/ClassMain.h"
#include "platform/Closing.h"
#include "platform/Settings.h"

Engine::Engine(const std::optional<QString>& confFolder, bool applyAutostart, QObject* parent) : QObject(parent) {
  SetPaceFactor(InstallSettings::Current().Pace);
  SetClosing(false);
  FMain = std::make_unique<TClassMain>(nullptr, confFolder, applyAutostart);
  // Shutdown saves; the application object does not save again when freed.
  FMain->SetSaveOnDestroy(false);
  FMain->CleanTempFolders();
  FContext = std::make_unique<Context>(*FMain);
  FExchange = std::make_unique<TExchange>(*FContext, FRows);  // publishes the shares
  FCycle = std::make_unique<TOnlineCycle>(*FContext, FRows);
  FCycle->SetHandOver(FExchange->HandOver());
  FExchange->SetOnlineCheck([this] { return FCycle->Online(); });
  FExchange->RestoreRequests();  // the user's requests go on where they were
}

Engine::~Engine() {
  if (!FShutDown) Shutdown(kExitLimit);
  // The cycle's pollers hand over to the exchange: they go first, then the
  // workers, each waited for by its owner.
  FCycle.reset();
  FExchange.reset();
}

bool Engine::Shutdown(std::chrono::milliseconds limit) {
  if (FShutDown) return FAllEnded;
  FShutDown = true;
  const QDeadlineTimer deadline(limit);
  FCycle->GoOffline();
  SetClosing(true);  // every wait of every thread ends
  FExchange->CancelWorkers();
  FCycle->CancelPollers();
  const bool workersEnded = FExchange->WaitWorkers(deadline);
  const bool pollersEnded = FCycle->WaitPollers(deadline);
  FAllEnded = workersEnded && pollersEnded;
  try {
    FMain->Save();
  } catch (const std::exception& e) {
    qWarning("%s", e.what());
  }
  return FAllEnded;
}

ExchangeSettings Engine::Context::Settings() const {
  const TClassOptions& o = FMain.Options();
  ExchangeSettings s;
  s.Outgoing = SmtpSettings::From(o, FMain.LogFolder());
  s.Incoming = IncomingAccountOf(o);
  s.Imap4 = o.Pop3Type() != 0;
  s.PollByTimer = o.ServerType() == 0;
  s.PollSeconds = o.EffectivePollSeconds();
  s.TimeoutSeconds = o.EffectiveTimeoutSeconds();
  s.OwnAddress = o.SmtpAddress();
  s.DownloadFolder = o.DownloadFolder();
  s.PackLevel = o.EffectivePackLevel();
  s.VolumeSize = o.EffectiveVolumeSize();
  s.TempInput = FMain.TempInput();
  s.TempOutput = FMain.TempOutput();
  s.LogFolder = FMain.LogFolder();
  s.MemoryFile = QFileInfo(FMain.Data().MainFile()).absolutePath() + QStringLiteral("/mailbox-memory.json");
  return s;
}

std::shared_ptr<const ShareSnapshot> Engine::Context::Shares() const { return ShareSnapshot::From(FMain.Users(), FMain.Anonymous()); }

TClassThreadList& Engine::Context::ServingRecords() { return FMain.Jobs(); }

QString Engine::Context::StopJobId() const { return FMain.StopJobId(); }

QList<KeptRequest> Engine::Context::KeptRequests() const { return FMain.Requests(); }

void Engine::Context::KeepRequests(const QList<KeptRequest>& requests) {
  FMain.SetRequests(requests);
  try {
    FMain.Save();
  } catch (const std::exception& e) {
    qWarning("%s", e.what());
  }
}

void Engine::Context::RememberAddress(const QString& address) {
  FMain.SetRemoteHost(address);
  FMain.Addresses().Remember(address);
}
