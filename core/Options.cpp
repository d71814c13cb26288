/*
 * Holds the program's settings, seeded from the installation's provider, and keeps the mail
 * servers and the sender address consistent. SetServers marks servers as chosen, while
 * SetIncomingProtocol and ClearServers put every server back to the provider's. Each of these,
 * like SetIncomingLogin, derives SmtpAddress again when the domain it uses may change, and
 * ChooseServers decides between the two paths. The Effective methods turn stored numbers outside
 * the dialog's limits into their presets.
 */
#include "core/Options.h"

#include "core/TextUtils.h"

#include <climits>

ProgramOptions::ProgramOptions(QObject* owner, const ProviderSettings& provider)
    : ModelObject(owner), FProvider(provider) {
  FIncomingHost = FProvider.IncomingHost;
  FIncomingPort = FProvider.IncomingPort;
  // The provider has a single Ssl flag, so both connections start with it.
  FIncomingSsl = FProvider.Ssl;
  FSmtpServer = FProvider.SmtpServer;
  FSmtpPort = FProvider.SmtpPort;
  FSmtpSsl = FProvider.Ssl;
  FIncomingSecurity = FProvider.IncomingSecurity;
  FSmtpSecurity = FProvider.SmtpSecurity;
}

void ProgramOptions::SetIncomingLogin(const QString& account) {
  FIncomingLogin = account;
  DeriveAddress();
}

void ProgramOptions::DeriveAddress() {
  QString name = FIncomingLogin;
  const int at = name.indexOf('@');
  if (at >= 0) name.truncate(at);
  name.remove(QStringLiteral("recent:"), Qt::CaseInsensitive);
  QString domain = FProvider.Domain;
  if (FServersChosen && at >= 0) {
    const QString own = TrimText(FIncomingLogin.mid(at + 1));
    if (!own.isEmpty() && own.compare(TrimText(FProvider.Domain), Qt::CaseInsensitive) != 0) domain = own;
  }
  FSmtpAddress = TrimText(name) + '@' + domain;
}

void ProgramOptions::SetIncomingProtocol(qint32 value) {
  if (value != 0) {
    FIncomingPort = FProvider.Imap4Port;
    FIncomingHost = FProvider.Imap4Server;
    FIncomingSecurity = FProvider.Imap4Security;
  } else {
    FIncomingPort = FProvider.IncomingPort;
    FIncomingHost = FProvider.IncomingHost;
    FIncomingSecurity = FProvider.IncomingSecurity;
  }
  FIncomingProtocol = value;
  // The outgoing server and both SSL flags also go back to the provider's, whichever protocol is
  // picked.
  FSmtpServer = FProvider.SmtpServer;
  FSmtpPort = FProvider.SmtpPort;
  FSmtpSecurity = FProvider.SmtpSecurity;
  FIncomingSsl = FProvider.Ssl;
  FSmtpSsl = FProvider.Ssl;
  // Only with servers chosen can the address have taken the login's own domain, so only then is it
  // derived again.
  if (FServersChosen) {
    FServersChosen = false;
    DeriveAddress();
  }
}

void ProgramOptions::SetServers(const MailServer& incoming, const MailServer& outgoing) {
  FIncomingHost = incoming.Host;
  FIncomingPort = incoming.Port;
  FIncomingSecurity = incoming.Security;
  // Here SSL follows the security mode: anything other than None counts as SSL.
  FIncomingSsl = incoming.Security != MailSecurity::None;
  FSmtpServer = outgoing.Host;
  FSmtpPort = outgoing.Port;
  FSmtpSecurity = outgoing.Security;
  FSmtpSsl = outgoing.Security != MailSecurity::None;
  FServersChosen = true;
  DeriveAddress();
}

// Applying the current protocol again resets every server to the provider's and forgets the
// choice.
void ProgramOptions::ClearServers() { SetIncomingProtocol(FIncomingProtocol); }

void ProgramOptions::ChooseServers(const MailServer& incoming, const MailServer& outgoing) {
  const MailServers installation = InstallationServers(FProvider);
  const QString domain = AddressDomain(FIncomingLogin);
  const bool ownDomain = !domain.isEmpty() && domain != TrimText(FProvider.Domain).toLower();
  // Servers are kept when the login's domain is not the provider's, or when they differ from the
  // installation's servers for the current protocol; in both cases both hosts must be non-empty.
  const bool differ = !(incoming == installation.Incoming(FIncomingProtocol != 0)) || !(outgoing == installation.Smtp);
  if (!incoming.Host.isEmpty() && !outgoing.Host.isEmpty() && (ownDomain || differ))
    SetServers(incoming, outgoing);
  else
    ClearServers();
}

namespace {
qint32 Within(qint32 value, qint32 least, qint32 most, qint32 preset) {
  // The limits are inclusive: a stored poll period of 0 gives the preset 10, while 2419200 stays.
  return value >= least && value <= most ? value : preset;
}
}  // namespace

qint32 ProgramOptions::EffectivePollSeconds() const {
  return Within(FPollPeriod, kMinAccelTime, kMaxAccelTime, kPresetAccelTime);
}

int ProgramOptions::EffectivePollMilliseconds() const {
  // The product is taken in 64 bits: 2419200 seconds gives 2419200000 ms, which is capped at
  // INT_MAX.
  return static_cast<int>(std::min<qint64>(qint64{EffectivePollSeconds()} * 1000, INT_MAX));
}

// A stored 0 is a valid level (Store) and stays 0; only values outside 0 to 9 become the preset 3.
qint32 ProgramOptions::EffectivePackLevel() const { return Within(FAttachCompress, 0, 9, kPresetAttachCompress); }

qint32 ProgramOptions::EffectiveVolumeSize() const {
  return Within(FAttachVolume, kMinAttachVolume, kMaxAttachVolume, kPresetAttachVolume);
}

qint32 ProgramOptions::EffectiveTimeoutSeconds() const {
  return Within(FTimeoutClient, kMinTimeoutClient, kMaxTimeoutClient, kPresetTimeoutClient);
}
