// All settings of the program. Part of them is stored; the rest keeps its
// preset, taken from the provider section of the installation settings.
#pragma once

#include <QString>

#include "core/ModelObject.h"
#include "core/Providers.h"
#include "platform/Settings.h"

// Pack levels offered by the options dialog.
struct PackLevel {
  const char* Name;
  int Level;
};
// (The dialog shows the names translated, in its own context.)
inline constexpr PackLevel kPackLevels[] = {
    {QT_TRANSLATE_NOOP("OptionsDialog", "Store"), 0},  {QT_TRANSLATE_NOOP("OptionsDialog", "Fastest"), 1},
    {QT_TRANSLATE_NOOP("OptionsDialog", "Fast"), 3},   {QT_TRANSLATE_NOOP("OptionsDialog", "Normal"), 6},
    {QT_TRANSLATE_NOOP("OptionsDialog", "Good"), 8},   {QT_TRANSLATE_NOOP("OptionsDialog", "Best"), 9}};

// Presets of the stored numbers: a configuration that holds 0 for one (no
// options stored yet) or a value outside the dialog's limits gets its preset.
inline constexpr int kPresetAttachVolume = 10000000, kPresetTimeoutClient = 3600;
inline constexpr int kPresetAccelTime = 10, kPresetAttachCompress = 3;

// Limits kept by the options dialog.
inline constexpr int kMinAccelTime = 10, kMaxAccelTime = 2419200;
inline constexpr int kMinTimeoutClient = 360, kMaxTimeoutClient = 2419200;
inline constexpr int kMinAttachVolume = 1000000, kMaxAttachVolume = 25000000;

// How the account logs in: with its password, or with the tokens of a
// sign-in with OAuth2 at its provider (stored as OPTIONS_SIGN_IN).
enum class SignInMethod : qint32 { Password = 0, OAuth2 = 1 };

class ProgramOptions : public ModelObject {
  Q_OBJECT
public:
  explicit ProgramOptions(QObject* owner = nullptr, const ProviderSettings& provider = InstallSettings::Current().Provider);

  qint32 AttachCompress() const { return FAttachCompress; }
  qint32 AttachVolume() const { return FAttachVolume; }
  bool StartupAbout() const { return FStartupAbout; }
  QString DownloadFolder() const { return FDownloadFolder; }
  qint32 PollPeriod() const { return FPollPeriod; }
  QString IncomingLogin() const { return FIncomingLogin; }
  bool Pop3Authent() const { return FPop3Authent; }
  QString IncomingPassword() const { return FIncomingPassword; }
  QString IncomingHost() const { return FIncomingHost; }
  qint32 IncomingPort() const { return FIncomingPort; }
  bool IncomingSsl() const { return FIncomingSsl; }
  // How the incoming and outgoing connections are secured.
  MailSecurity IncomingSecurity() const { return FIncomingSecurity; }
  MailSecurity SmtpSecurity() const { return FSmtpSecurity; }
  qint32 IncomingProtocol() const { return FIncomingProtocol; }
  QString ImapFolder() const { return FImapFolder; }
  qint32 ServerType() const { return FServerType; }
  QString SmtpAccount() const { return FSmtpAccount; }
  bool SmtpAuthentOn() const { return FSmtpAuthentOn; }
  bool SmtpAuthent() const { return FSmtpAuthent; }
  QString SmtpAddress() const { return FSmtpAddress; }
  QString SmtpPassword() const { return FSmtpPassword; }
  bool SmtpUsesIncomingLogin() const { return FSmtpUsesIncomingLogin; }
  QString SmtpServer() const { return FSmtpServer; }
  qint32 SmtpPort() const { return FSmtpPort; }
  bool SmtpSsl() const { return FSmtpSsl; }
  bool StartupRun() const { return FStartupRun; }
  bool StartupSystem() const { return FStartupSystem; }
  bool StartupTray() const { return FStartupTray; }
  qint32 TimeoutClient() const { return FTimeoutClient; }
  SignInMethod SignIn() const { return FSignIn; }
  // The tokens of the sign-in with OAuth2 as text (JSON; see OAuth2Tokens);
  // empty before the first sign-in.
  QString OAuth2Token() const { return FOAuth2Token; }

  void SetAttachCompress(qint32 v) { FAttachCompress = v; }
  void SetAttachVolume(qint32 v) { FAttachVolume = v; }
  void SetStartupAbout(bool v) { FStartupAbout = v; }
  void SetDownloadFolder(const QString& v) { FDownloadFolder = v; }
  void SetPollPeriod(qint32 v) { FPollPeriod = v; }
  void SetIncomingPassword(const QString& v) { FIncomingPassword = v; }
  void SetStartupRun(bool v) { FStartupRun = v; }
  void SetStartupSystem(bool v) { FStartupSystem = v; }
  void SetStartupTray(bool v) { FStartupTray = v; }
  void SetTimeoutClient(qint32 v) { FTimeoutClient = v; }
  void SetSignIn(SignInMethod v) { FSignIn = v; }
  void SetOAuth2Token(const QString& v) { FOAuth2Token = v; }

  // Stores the account and derives SmtpAddress: the part before "@", without
  // "recent:" in any case, trimmed, + "@" + the provider's mail domain. With
  // servers chosen for an account written as an address of another domain
  // than the provider's, that domain instead.
  void SetIncomingLogin(const QString& account);
  // 0 selects POP3, any other value IMAP4; sets the incoming server and port
  // of the installation's provider, and forgets servers chosen before.
  void SetIncomingProtocol(qint32 value);

  // Servers chosen for this account (the account dialog, the configuration):
  // they win over the installation's provider until SetIncomingProtocol or
  // ClearServers. The incoming one serves the protocol of IncomingProtocol.
  void SetServers(const MailServer& incoming, const MailServer& outgoing);
  void ClearServers();
  bool ServersChosen() const { return FServersChosen; }
  // What the account dialog and "kestroctl account set" keep after
  // SetIncomingLogin and SetIncomingProtocol: the servers, when they differ from the
  // installation's for the protocol or the account's domain is not the
  // installation's; otherwise nothing is chosen and the account behaves as
  // one without servers. An empty host chooses nothing.
  void ChooseServers(const MailServer& incoming, const MailServer& outgoing);
  MailServer IncomingServer() const { return {FIncomingHost, FIncomingPort, FIncomingSecurity}; }
  MailServer OutgoingServer() const { return {FSmtpServer, FSmtpPort, FSmtpSecurity}; }

  // The SMTP login: account and password in use, and whether to log in at all.
  QString SmtpLoginAccount() const { return FSmtpUsesIncomingLogin ? FIncomingLogin : FSmtpAccount; }
  QString SmtpLoginPassword() const { return FSmtpUsesIncomingLogin ? FIncomingPassword : FSmtpPassword; }

  // The values in effect: the stored number when it lies within the options
  // dialog's limits (a deflate level 0 to 9 for the pack level), otherwise its
  // preset. What is stored stays as it is; every user reads these.
  qint32 EffectivePollSeconds() const;
  // EffectivePollSeconds x 1000, at most INT_MAX.
  int EffectivePollMilliseconds() const;
  qint32 EffectivePackLevel() const;
  qint32 EffectiveVolumeSize() const;
  qint32 EffectiveTimeoutSeconds() const;

  const ProviderSettings& Provider() const { return FProvider; }

private:
  void DeriveAddress();

  ProviderSettings FProvider;
  bool FServersChosen = false;
  qint32 FAttachCompress = kPresetAttachCompress;
  qint32 FAttachVolume = kPresetAttachVolume;
  bool FStartupAbout = false;
  QString FDownloadFolder;
  qint32 FPollPeriod = kPresetAccelTime;
  QString FIncomingLogin;
  bool FPop3Authent = false;
  QString FIncomingPassword;
  QString FIncomingHost;
  qint32 FIncomingPort = 995;
  bool FIncomingSsl = true;
  MailSecurity FIncomingSecurity = MailSecurity::Tls;
  MailSecurity FSmtpSecurity = MailSecurity::Tls;
  qint32 FIncomingProtocol = 0;
  QString FImapFolder = QStringLiteral("Inbox");
  qint32 FServerType = 0;
  QString FSmtpAccount;
  bool FSmtpAuthentOn = true;
  bool FSmtpAuthent = false;
  QString FSmtpAddress;
  QString FSmtpPassword;
  bool FSmtpUsesIncomingLogin = true;
  QString FSmtpServer;
  qint32 FSmtpPort = 465;
  bool FSmtpSsl = true;
  bool FStartupRun = false;
  bool FStartupSystem = false;
  bool FStartupTray = false;
  qint32 FTimeoutClient = kPresetTimeoutClient;
  SignInMethod FSignIn = SignInMethod::Password;
  QString FOAuth2Token;
};
