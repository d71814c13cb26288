// The application object: owns the configuration store and every model object,
// loads them at construction and writes them back on Save and at destruction.
#pragma once

#include "config/ConfigStore.h"
#include "core/Addresses.h"
#include "core/ModelObject.h"
#include "core/Jobs.h"
#include "core/KeptRequest.h"
#include "core/Options.h"
#include "core/PeerKeys.h"
#include "core/Users.h"
#include "message/PrivateFormat.h"
#include "platform/Keyring.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>

class ConfigSecrets;

class AppState : public ModelObject {
  Q_OBJECT
public:
  // Creates the store (reading the configuration files of confFolder, or of
  // the installation's CONF folder), then the model objects, and loads them.
  // A damaged configuration raises ConfigFileError and no object is left.
  // Without applyAutostart (a configuration edited from outside the running
  // program) the autostart entry is neither read nor written: StartupSystem
  // keeps its stored value.
  explicit AppState(QObject* owner, const std::optional<QString>& confFolder = std::nullopt,
                      bool applyAutostart = true);
  // Saves, then frees the jobs, options, friends, anonymous share, address
  // history, and the store last (which writes the files once more).
  ~AppState() override;

  RecentAddresses& Addresses() { return *FAddresses; }
  PublicShare& Anonymous() { return *FAnonymous; }
  ConfigStore& Data() { return *FData; }
  // The folder of the configuration files (the program keeps its other files there too).
  QString ConfigFolder() const;
  ProgramOptions& Options() { return *FOptions; }
  FriendList& Users() { return *FUsers; }
  ServingRecordList& Jobs() { return *FJobs; }
  // The user's requests still running, kept in the configuration (nested
  // table "REQUESTS"; a file without it keeps none).
  const QList<KeptRequest>& Requests() const { return FRequests; }
  void SetRequests(const QList<KeptRequest>& v) { FRequests = v; }

  // This configuration's identity: made on its first start, kept in the file.
  const peer::KeyPair& Identity() const { return FIdentity; }
  // Where the secrets (passwords, sign-in tokens, the identity's secret key)
  // are kept: the desktop's keyring, or the configuration file where no
  // keyring answers or the installation turned it off (KEYRING=0).
  SecretsPlace SecretsWhere() const;
  // With the configuration file: the notice for the account dialog; empty
  // with the keyring.
  QString SecretsNotice() const;
  // A secret that the keyring did not give (locked and not unlocked, refused,
  // an error), said for the person; empty when every secret was read. While
  // the password is missing it is empty in Options(), and never to be sent.
  QString SecretProblem() const;
  // Asks the keyring again for the secrets it did not give (it may show its
  // unlock prompt); a password entered since counts as given. True when
  // nothing is missing now.
  bool RetrySecrets();

  // The keys learned from the mails of others.
  PeerKeyBook& PeerKeys() { return FPeerKeys; }

  QString ExeName() const { return FExeName; }
  void SetExeName(const QString& v) { FExeName = v; }
  bool CloseOn() const { return FCloseOn; }
  void SetCloseOn(bool v) { FCloseOn = v; }
  QString HomePage() const { return FHomePage; }
  void SetHomePage(const QString& v) { FHomePage = v; }
  QString LocalizerExt() const { return FLocalizerExt; }
  void SetLocalizerExt(const QString& v) { FLocalizerExt = v; }
  QString LogFolder() const { return FLogFolder; }
  void SetLogFolder(const QString& v) { FLogFolder = v; }
  QString QuickStart() const { return FQuickStart; }
  void SetQuickStart(const QString& v) { FQuickStart = v; }
  QString RemoteHost() const { return FRemoteHost; }
  void SetRemoteHost(const QString& v) { FRemoteHost = v; }
  bool SecondStart() const { return FSecondStart; }
  void SetSecondStart(bool v) { FSecondStart = v; }
  // Whether the account has ever let Kestro online (then it goes online at
  // start without asking, when the options say so).
  bool AccountWorked() const { return FAccountWorked; }
  void SetAccountWorked(bool v) { FAccountWorked = v; }
  QString TempInput() const { return FTempInput; }
  void SetTempInput(const QString& v) { FTempInput = v; }
  QString TempOutput() const { return FTempOutput; }
  void SetTempOutput(const QString& v) { FTempOutput = v; }

  // Writes everything into the tables (ClearTables, then Store) and the
  // tables into the configuration files. Raises ConfigFileError.
  void Save();
  // Empties TempOutput and TempInput, deleting them with everything in them
  // and creating them again (with their parents, which a fresh installation
  // does not have yet). The collection folders of the kept requests stay.
  void CleanTempFolders() const;
  // Deletes every row of the nested tables "ADDRESSES", "USERS" and "REQUESTS".
  void ClearTables();
  // Writes the stored fields, the anonymous share, the address history, the
  // friends and the kept requests into the tables, and applies the autostart
  // option.
  void Store();
  // With false, destruction writes nothing: for a change that was refused.
  void SetSaveOnDestroy(bool save) { FSaveOnDestroy = save; }
  // Writes or removes the autostart entry after the option StartupSystem.
  void WriteAutostart();
  // Whether the autostart entry exists with a command.
  bool ReadAutostart() const;

private:
  void Load();
  void LoadServers(TTable& main);
  void StoreServers(TTable& main) const;
  void LoadRequests(TTable& table);
  void LoadIdentity(TTable& main);
  void StoreRequests(TTable& table) const;
  void LoadInstallSettings();

  std::unique_ptr<RecentAddresses> FAddresses;
  PublicShare* FAnonymous = nullptr;
  QString FExeName;
  bool FCloseOn = false;
  ConfigStore* FData = nullptr;
  std::unique_ptr<ConfigSecrets> FSecrets;
  QString FHomePage;
  QString FLocalizerExt;
  QString FLogFolder;
  ProgramOptions* FOptions = nullptr;
  QString FQuickStart;
  QString FRemoteHost;
  bool FSecondStart = false;
  bool FAccountWorked = false;
  QString FTempInput;
  QString FTempOutput;
  std::unique_ptr<FriendList> FUsers;
  std::unique_ptr<ServingRecordList> FJobs;
  QList<KeptRequest> FRequests;
  peer::KeyPair FIdentity;
  // The identity's secret key is in the keyring but was not given: FIdentity
  // is a stand-in of this run, never written.
  bool FIdentityHeld = false;
  PeerKeyBook FPeerKeys;
  bool FApplyAutostart = true;
  bool FSaveOnDestroy = true;
};
