/*
 * Holds the whole application state and moves it between the configuration store and the model
 * objects. The constructor creates the store, the secrets object on top of it, and each model
 * object, then Load fills them from the installation settings, the keyring and the store's main
 * and nested tables. Save reverses this: ClearTables empties the nested tables, Store writes every
 * field and list back, and the secrets object writes the files. The destructor saves once unless
 * SetSaveOnDestroy(false) was called, and it stops the store from saving by itself. The identity
 * key pair is created and written at once on a first start.
 */
#include "state/AppState.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include "core/FileUtils.h"
#include "message/Stamp.h"
#include "platform/Autostart.h"
#include "platform/ErrorLog.h"
#include "platform/Settings.h"
#include "state/Secrets.h"

#include <QtGlobal>

AppState::AppState(QObject* owner, const std::optional<QString>& confFolder, bool applyAutostart)
    : ModelObject(owner), FApplyAutostart(applyAutostart) {
  // The store comes first: FSecrets holds a reference to it, and Load reads every model object
  // from it, so each of them must exist before Load runs.
  FData = new ConfigStore(this, confFolder);
  FSecrets = std::make_unique<ConfigSecrets>(*FData);
  FSecondStart = false;
  FRemoteHost.clear();
  FAddresses = std::make_unique<RecentAddresses>(this);
  FAnonymous = new PublicShare(this);
  FUsers = std::make_unique<FriendList>(this);
  FOptions = new ProgramOptions(this);
  FJobs = std::make_unique<ServingRecordList>(this);
  try {
    Load();
  } catch (...) {
    // Rethrowing leaves no object behind. Turning off the store's own save first means a half-read
    // configuration is not written back over the file.
    FData->SetSaveOnDestroy(false);  // what could not be loaded must not be written over
    throw;
  }
}

AppState::~AppState() {
  // The store never writes by itself: its tables hold the secrets that only
  // Save leaves out of the files.
  FData->SetSaveOnDestroy(false);
  // A destructor must not throw, so a failed save is only logged.
  try {
    if (FSaveOnDestroy) Save();
  } catch (...) {
    LogDropped("saving the configuration at exit");  // no caller is left to tell
  }
  // Freed in reverse order of creation. FSecrets refers to *FData, so it must be released before
  // the store is deleted.
  FJobs.reset();
  delete FOptions;
  FUsers.reset();
  delete FAnonymous;
  FAddresses.reset();
  FSecrets.reset();
  delete FData;
}

namespace {
// The part of a temporary folder that belongs to one configuration folder:
// base/NAME-HASH, NAME the configuration folder's name (letters, digits, ".",
// "_", "-"), HASH from its full path. Two programs on one installation with
// different configuration folders never touch each other's files.
QString OwnTempFolder(const QString& base, const QString& confFolder) {
  // An empty base means no temporary folder is configured. The empty result makes CleanTempFolders
  // skip that folder.
  if (base.isEmpty()) return base;
  const QFileInfo info(confFolder);
  // Uses the canonical path when the folder exists, so two paths that reach the same folder
  // through a link give the same hash.
  const QString path = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
  static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
  // Every character outside the allowed set becomes "_", and the name is cut to 40 characters; for
  // example, "My Conf!" becomes "My_Conf_".
  QString name = info.fileName().replace(unsafe, QStringLiteral("_")).left(40);
  // A name that is empty or starts with a dot gets the prefix, so ".settings" becomes
  // "conf.settings" and the folder is never hidden.
  if (name.isEmpty() || name.startsWith(u'.')) name.prepend(QStringLiteral("conf"));
  // Twelve hex characters, that is, the first 6 bytes of the SHA-256 of the path.
  const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
  return base + u'/' + name + u'-' + QString::fromLatin1(hash);
}
}  // namespace

// Deletes TempOutput completely and creates it again. In TempInput, each entry is deleted except a
// real folder whose name is the number of a kept request.
void AppState::CleanTempFolders() const {
  if (!FTempOutput.isEmpty()) {
    DeletePath(FTempOutput);
    QDir().mkpath(FTempOutput);
  }
  if (FTempInput.isEmpty()) return;
  // The collection folders of the requests that go on after this start stay.
  QStringList kept;
  for (const KeptRequest& r : FRequests) kept << r.Number;
  const QDir input(FTempInput);
  if (!input.exists()) {
    QDir().mkpath(FTempInput);
    return;
  }
  const QFileInfoList entries =
      input.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    // A symbolic link is deleted and not followed, even when it has a kept name. A plain file with
    // a kept name is deleted too.
    const bool keep = entry.isDir() && !entry.isSymLink() && kept.contains(entry.fileName());
    if (!keep) DeletePath(entry.filePath());
  }
}

void AppState::LoadInstallSettings() {
  const InstallSettings& s = InstallSettings::Current();
  FHomePage = s.Home;
  FExeName = s.Name;
  FQuickStart = s.QuickStart;
  FLogFolder = s.Log;
  FLocalizerExt = s.LocalizerExt;
  // ConfigFolder reads the store's main file name, so this needs FData, which the constructor
  // creates before Load.
  const QString confFolder = ConfigFolder();
  FTempInput = OwnTempFolder(s.TempInput, confFolder);
  FTempOutput = OwnTempFolder(s.TempOutput, confFolder);
}

void AppState::Load() {
  LoadInstallSettings();
  FSecrets->Load();  // the secret fields from the keyring, before anything reads them
  TMemTable& main = FData->DataMain();
  FSecondStart = main.AsBoolean("MAIN_SECOND_START");
  FAccountWorked = main.AsBoolean("MAIN_ACCOUNT_WORKED");
  FCloseOn = main.AsBoolean("MAIN_CLOSE_ON");
  FRemoteHost = main.AsString("MAIN_REMOTE_HOST");
  ProgramOptions& o = *FOptions;
  o.SetDownloadFolder(main.AsString("OPTIONS_DOWNLOAD_FOLDER"));
  o.SetIncomingLogin(main.AsString("OPTIONS_POP3_ACCOUNT"));
  o.SetIncomingPassword(main.AsString("OPTIONS_POP3_PASSWORD"));
  // Any stored number other than OAuth2's, including a missing value, selects password sign-in.
  o.SetSignIn(main.AsInteger("OPTIONS_SIGN_IN") == qint32(SignInMethod::OAuth2) ? SignInMethod::OAuth2
                                                                                 : SignInMethod::Password);
  o.SetOAuth2Token(main.AsString("OPTIONS_OAUTH2_TOKEN"));
  o.SetIncomingProtocol(main.AsInteger("OPTIONS_POP3_TYPE"));
  LoadServers(main);
  o.SetPollPeriod(main.AsInteger("OPTIONS_POP3_ACCEL_TIME"));
  o.SetStartupSystem(main.AsBoolean("OPTIONS_STARTUP_SYSTEM"));
  o.SetStartupTray(main.AsBoolean("OPTIONS_STARTUP_TRAY"));
  o.SetStartupRun(main.AsBoolean("OPTIONS_STARTUP_RUN"));
  o.SetStartupAbout(main.AsBoolean("OPTIONS_STARTUP_ABOUT"));
  o.SetAttachCompress(main.AsInteger("OPTIONS_ATTACH_COMPRESS"));
  o.SetAttachVolume(main.AsInteger("OPTIONS_ATTACH_VOLUME"));
  o.SetTimeoutClient(main.AsInteger("OPTIONS_TIMEOUT_CLIENT"));
  if (FApplyAutostart) o.SetStartupSystem(ReadAutostart());  // the entry on disk is the truth
  FAnonymous->ReadRow(FData->DataMain103());
  FAddresses->LoadFrom(main.Nested("ADDRESSES"));
  FUsers->LoadFrom(main.Nested("USERS"));
  LoadRequests(main.Nested("REQUESTS"));
  FPeerKeys.LoadFrom(main.Nested("PEERKEYS"));
  // The identity is loaded last, because on a first start LoadIdentity calls Save, which writes
  // every other field that has just been loaded.
  LoadIdentity(main);
}

void AppState::LoadIdentity(TTable& main) {
  FIdentityHeld = false;
  FIdentity = peer::KeyPairFromSecret(QByteArray::fromBase64(main.AsString("MAIN_IDENTITY_KEY").toLatin1()));
  // A missing or unreadable key decodes to a null pair; only a non-null pair is kept as it is.
  if (!FIdentity.IsNull()) return;
  if (FSecrets->Held("MAIN_IDENTITY_KEY")) {
    // The keyring keeps it but did not give it: no new identity over it.
    // Going online waits until the keyring gives it (SecretProblem).
    FIdentityHeld = true;
    // While FIdentityHeld is set, Store writes an empty key, so the keyring's key is not replaced
    // by this run's pair. RetrySecrets takes the real pair once the keyring gives it.
    FIdentity = peer::NewKeyPair();
    return;
  }
  // The first start of this configuration, or a key that cannot be read:
  // a new identity. Friends who knew the old one see "key changed".
  FIdentity = peer::NewKeyPair();
  qCInfo(lcKestro).noquote() << (FSecrets->Where() == SecretsPlace::Keyring
      ? QStringLiteral("A new key pair identifies this configuration to friends. Its secret key is kept in the "
                       "desktop's keyring.")
      : QStringLiteral("A new key pair identifies this configuration to friends. Its secret key is kept in the "
                       "configuration file %1: keep that file private.").arg(FData->MainFile()));
  // Written at once: mails go out under it before the program ends, and a
  // crash must not give the next start another key (friends would see a
  // changed key).
  try {
    // A failure is only warned about: the new pair stays in memory, and a later Save writes it.
    Save();
  } catch (const std::exception& e) {
    qCWarning(lcKestro).noquote() << QStringLiteral("The new key pair could not be written: %1").arg(QString::fromUtf8(e.what()));
  }
}

void AppState::LoadServers(TTable& main) {
  // Chosen servers are complete: both hosts, ports and security modes. A
  // file without the modes (written before they existed) chooses none,
  // whatever its server fields hold.
  const auto incomingSecurity = ParseMailSecurity(main.AsString("OPTIONS_POP3_SECURITY"));
  // For example, a file with server fields but no OPTIONS_POP3_SECURITY gives nullopt, so
  // SetServers is not called and the options keep their own servers. value_or only fills in the
  // structs.
  const auto outgoingSecurity = ParseMailSecurity(main.AsString("OPTIONS_SMTP_SECURITY"));
  const MailServer incoming{main.AsString("OPTIONS_POP3_SERVER"), main.AsInteger("OPTIONS_POP3_PORT"),
                            incomingSecurity.value_or(MailSecurity::Tls)};
  const MailServer outgoing{main.AsString("OPTIONS_SMTP_SERVER"), main.AsInteger("OPTIONS_SMTP_PORT"),
                            outgoingSecurity.value_or(MailSecurity::Tls)};
  // Port 0, which StoreServers writes when no servers are chosen, fails this check, as does a
  // blank host.
  auto valid = [](const MailServer& s) { return !s.Host.trimmed().isEmpty() && s.Port > 0 && s.Port <= 65535; };
  if (incomingSecurity && outgoingSecurity && valid(incoming) && valid(outgoing)) FOptions->SetServers(incoming, outgoing);
}

void AppState::StoreServers(TTable& main) const {
  const ProgramOptions& o = *FOptions;
  // When no servers are chosen, the hosts are written empty, the ports as 0 and the security names
  // empty, which LoadServers reads back as no choice. LoadServers never reads the SSL flags.
  const bool chosen = o.ServersChosen();
  main.SetString("OPTIONS_POP3_SERVER", chosen ? o.IncomingHost() : QString());
  main.SetInteger("OPTIONS_POP3_PORT", chosen ? o.IncomingPort() : 0);
  main.SetBoolean("OPTIONS_POP3_SSL", chosen && o.IncomingSsl());
  main.SetString("OPTIONS_POP3_SECURITY", chosen ? MailSecurityName(o.IncomingSecurity()) : QString());
  main.SetString("OPTIONS_SMTP_SERVER", chosen ? o.SmtpServer() : QString());
  main.SetInteger("OPTIONS_SMTP_PORT", chosen ? o.SmtpPort() : 0);
  main.SetBoolean("OPTIONS_SMTP_SSL", chosen && o.SmtpSsl());
  main.SetString("OPTIONS_SMTP_SECURITY", chosen ? MailSecurityName(o.SmtpSecurity()) : QString());
}

void AppState::LoadRequests(TTable& t) {
  FRequests.clear();
  for (t.First(); !t.Eof(); t.Next()) {
    KeptRequest r;
    r.Number = t.AsString("REQUEST_NUMBER");
    // Only what names a request of ours can name its folder.
    if (!IsStamp(r.Number)) continue;
    r.Address = t.AsString("REQUEST_ADDRESS");
    r.LocalAddress = t.AsString("REQUEST_LOCAL");
    r.Action = t.AsString("REQUEST_ACTION");
    r.Text = t.AsString("REQUEST_TEXT");
    r.Progress = t.AsString("REQUEST_PROGRESS").toDouble();
    r.Split = t.AsInteger("REQUEST_SPLIT");
    // Size is kept as text and read with toLongLong, so it is not limited to the width of the
    // table's integer field.
    r.Size = t.AsString("REQUEST_SIZE").toLongLong();
    r.Started = t.AsString("REQUEST_STARTED");
    r.Alive = t.AsString("REQUEST_ALIVE");
    r.Folder = t.AsString("REQUEST_FOLDER");
    r.Ephemeral = t.AsString("REQUEST_EPHEMERAL");
    r.FriendKey = t.AsString("REQUEST_FRIEND_KEY");
    FRequests.append(r);
  }
}

// Appends one row per request. The table must be empty first, which Save ensures by calling
// ClearTables before Store; otherwise the rows would be added a second time.
void AppState::StoreRequests(TTable& t) const {
  for (const KeptRequest& r : FRequests) {
    t.Append();
    t.SetString("REQUEST_NUMBER", r.Number);
    t.SetString("REQUEST_ADDRESS", r.Address);
    t.SetString("REQUEST_LOCAL", r.LocalAddress);
    t.SetString("REQUEST_ACTION", r.Action);
    t.SetString("REQUEST_TEXT", r.Text);
    t.SetString("REQUEST_PROGRESS", QString::number(r.Progress, 'g', 17));
    t.SetInteger("REQUEST_SPLIT", r.Split);
    t.SetString("REQUEST_SIZE", QString::number(r.Size));
    t.SetString("REQUEST_STARTED", r.Started);
    t.SetString("REQUEST_ALIVE", r.Alive);
    t.SetString("REQUEST_FOLDER", r.Folder);
    t.SetString("REQUEST_EPHEMERAL", r.Ephemeral);
    t.SetString("REQUEST_FRIEND_KEY", r.FriendKey);
    t.Post();
  }
}

void AppState::Save() {
  // Order matters: the nested tables are emptied, then refilled from the model objects, and only
  // then written to the files.
  ClearTables();
  Store();
  FSecrets->SaveFiles();
}

SecretsPlace AppState::SecretsWhere() const { return FSecrets->Where(); }

QString AppState::SecretsNotice() const { return FSecrets->Notice(); }

QString AppState::SecretProblem() const { return FSecrets->Problem(); }

bool AppState::RetrySecrets() {
  // A password or token entered since the failure is marked as given, so Retry does not ask the
  // keyring for it or replace it.
  if (!FOptions->IncomingPassword().isEmpty()) FSecrets->Release("OPTIONS_POP3_PASSWORD");
  if (!FOptions->OAuth2Token().isEmpty()) FSecrets->Release("OPTIONS_OAUTH2_TOKEN");  // signed in again since
  const bool allGiven = FSecrets->Retry();
  TMemTable& main = FData->DataMain();
  // Only still-empty fields are filled from the main table, where Retry placed what the keyring
  // gave.
  if (FOptions->IncomingPassword().isEmpty()) FOptions->SetIncomingPassword(main.AsString("OPTIONS_POP3_PASSWORD"));
  if (FOptions->OAuth2Token().isEmpty()) FOptions->SetOAuth2Token(main.AsString("OPTIONS_OAUTH2_TOKEN"));
  // The key pair is replaced only if it was held, the keyring no longer holds it back, and it
  // decodes to a non-null pair; otherwise FIdentityHeld stays set.
  if (FIdentityHeld && !FSecrets->Held("MAIN_IDENTITY_KEY")) {
    const peer::KeyPair given =
        peer::KeyPairFromSecret(QByteArray::fromBase64(main.AsString("MAIN_IDENTITY_KEY").toLatin1()));
    if (!given.IsNull()) {
      FIdentity = given;
      FIdentityHeld = false;
    }
  }
  return allGiven;
}

void AppState::ClearTables() {
  // Clears four nested tables, including PEERKEYS, always deleting the last row until none is
  // left.
  for (const char* name : {"ADDRESSES", "USERS", "REQUESTS", "PEERKEYS"}) {
    TTable& nested = FData->DataMain().Nested(QString::fromLatin1(name));
    while (nested.RecordCount() > 0) {
      nested.Last();
      nested.Delete();
    }
  }
}

void AppState::Store() {
  TMemTable& t103 = FData->DataMain103();
  t103.Edit();
  FAnonymous->WriteRow(t103);

  TMemTable& main = FData->DataMain();
  main.Edit();
  // The autostart entry is changed before any field is written, and only when applyAutostart was
  // given.
  if (FApplyAutostart) WriteAutostart();
  // The remote host is cleared when the address history no longer contains it.
  if (!FAddresses->Contains(FRemoteHost)) FRemoteHost.clear();
  const ProgramOptions& o = *FOptions;
  main.SetBoolean("MAIN_SECOND_START", FSecondStart);
  main.SetBoolean("MAIN_ACCOUNT_WORKED", FAccountWorked);
  main.SetBoolean("MAIN_CLOSE_ON", FCloseOn);
  main.SetString("MAIN_REMOTE_HOST", FRemoteHost);
  main.SetString("OPTIONS_DOWNLOAD_FOLDER", o.DownloadFolder());
  main.SetString("OPTIONS_POP3_ACCOUNT", o.IncomingLogin());
  main.SetString("OPTIONS_POP3_PASSWORD", o.IncomingPassword());
  main.SetInteger("OPTIONS_SIGN_IN", qint32(o.SignIn()));
  main.SetString("OPTIONS_OAUTH2_TOKEN", o.OAuth2Token());
  main.SetInteger("OPTIONS_POP3_TYPE", o.IncomingProtocol());
  StoreServers(main);
  main.SetInteger("OPTIONS_POP3_ACCEL_TIME", o.PollPeriod());
  main.SetBoolean("OPTIONS_STARTUP_SYSTEM", o.StartupSystem());
  main.SetBoolean("OPTIONS_STARTUP_TRAY", o.StartupTray());
  main.SetBoolean("OPTIONS_STARTUP_RUN", o.StartupRun());
  main.SetBoolean("OPTIONS_STARTUP_ABOUT", o.StartupAbout());
  main.SetInteger("OPTIONS_ATTACH_COMPRESS", o.AttachCompress());
  main.SetInteger("OPTIONS_ATTACH_VOLUME", o.AttachVolume());
  main.SetInteger("OPTIONS_TIMEOUT_CLIENT", o.TimeoutClient());
  // The main row stays in editing; the store posts it before writing.
  FAddresses->StoreTo(main.Nested("ADDRESSES"));
  FUsers->StoreTo(main.Nested("USERS"));
  StoreRequests(main.Nested("REQUESTS"));
  // An empty key is written while the real key is held back by the keyring (see LoadIdentity).
  main.SetString("MAIN_IDENTITY_KEY", FIdentityHeld ? QString() : QString::fromLatin1(FIdentity.Secret.toBase64()));
  FPeerKeys.StoreTo(main.Nested("PEERKEYS"));
}

void AppState::WriteAutostart() {
  const bool ok = FOptions->StartupSystem() ? WriteAutostartEntry(FExeName) : RemoveAutostartEntry();
  // A failure is only warned about; Store and Save go on.
  if (!ok) qWarning("The autostart entry %s could not be changed", qPrintable(AutostartFile()));
}

bool AppState::ReadAutostart() const { return !ReadAutostartEntry().isEmpty(); }

// The absolute folder of the store's main file.
QString AppState::ConfigFolder() const { return QFileInfo(FData->MainFile()).absolutePath(); }
