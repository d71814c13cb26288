/*
 * Reads the installation settings from an INI file, $KESTRO_SETTINGS or else settings.ini in the
 * kestro folder of the XDG config home, and falls back to XDG folders when that file is missing.
 * Current reads the file once under a mutex and hands out the cached result until Reload drops it.
 * Each mail protocol's security mode comes from its named setting, or else from its port and the
 * SSL flag through DefaultMailSecurity.
 */
#include "platform/Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <mutex>
#include <optional>

QString XdgConfigHome() {
  const QString env = qEnvironmentVariable("XDG_CONFIG_HOME");
  // An empty variable counts as unset.
  return env.isEmpty() ? QDir::homePath() + "/.config" : env;
}

namespace {

// Same rule for other XDG variables: the fallback is appended to the home folder, so "/.cache"
// gives ~/.cache.
QString XdgHome(const char* variable, const QString& fallback) {
  const QString env = qEnvironmentVariable(variable);
  return env.isEmpty() ? QDir::homePath() + fallback : env;
}

QString OwnPath() {
  // Without an application object, the path comes from the /proc/self/exe link.
  if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
  return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

std::mutex gMutex;
// Empty until the first Current and again after Reload; only touched while gMutex is held.
std::optional<InstallSettings> gCurrent;

}  // namespace

InstallSettings InstallSettings::Read() {
  InstallSettings s;
  const QString env = qEnvironmentVariable("KESTRO_SETTINGS");
  s.File = env.isEmpty() ? XdgConfigHome() + "/kestro/settings.ini" : env;
  s.FileExists = QFileInfo(s.File).isFile();

  // Pace, Keyring, OlderFormatOnly and Provider keep their InstallSettings defaults here.
  if (!s.FileExists) {
    // As after a default installation.
    const QString cache = XdgHome("XDG_CACHE_HOME", "/.cache") + "/kestro";
    s.Conf = XdgConfigHome() + "/kestro";
    s.Log = XdgHome("XDG_STATE_HOME", "/.local/state") + "/kestro";
    s.TempInput = cache + "/input";
    s.TempOutput = cache + "/output";
    s.Name = OwnPath();
    s.Home = QStringLiteral("https://kestro.invalid/");
    s.QuickStart = QStringLiteral("https://kestro.invalid/quickstart.html");
    return s;
  }

  QSettings ini(s.File, QSettings::IniFormat);
  // A missing key gives an empty string.
  auto text = [&](const char* key) { return ini.value(key).toString(); };
  s.Home = text("Options/HOME");
  s.Name = text("Options/NAME");
  s.QuickStart = text("Options/QSTART");
  s.Log = text("Options/LOG");
  s.LocalizerExt = text("Options/LocalizerExt");
  s.TempInput = text("Options/TEMP_INPUT");
  s.TempOutput = text("Options/TEMP_OUTPUT");
  s.Conf = text("Options/CONF");
  bool ok = false;
  const double pace = ini.value("Options/PACE").toDouble(&ok);
  // A PACE that is no number or is negative, such as "abc" or "-1", leaves the default.
  if (ok && pace >= 0) s.Pace = pace;
  s.OlderFormatOnly = ini.value("Options/OLDER_FORMAT").toInt() == 1;
  // Only a trimmed value of exactly "0" turns the keyring off; "false" or "no" leave it on, and a
  // missing key keeps the default.
  if (ini.contains("Options/KEYRING")) s.Keyring = ini.value("Options/KEYRING").toString().trimmed() != u'0';

  ProviderSettings& p = s.Provider;
  auto textOr = [&](const char* key, const QString& fallback) {
    const QString v = text(key);
    return v.isEmpty() ? fallback : v;
  };
  // A value that does not parse as an integer, such as POP3_PORT=abc, keeps the default port.
  auto intOr = [&](const char* key, int fallback) {
    bool good = false;
    const int v = ini.value(key).toInt(&good);
    return good ? v : fallback;
  };
  p.IncomingHost = textOr("Provider/POP3_SERVER", p.IncomingHost);
  p.IncomingPort = intOr("Provider/POP3_PORT", p.IncomingPort);
  p.Imap4Server = textOr("Provider/IMAP4_SERVER", p.Imap4Server);
  p.Imap4Port = intOr("Provider/IMAP4_PORT", p.Imap4Port);
  p.SmtpServer = textOr("Provider/SMTP_SERVER", p.SmtpServer);
  p.SmtpPort = intOr("Provider/SMTP_PORT", p.SmtpPort);
  p.Domain = textOr("Provider/DOMAIN", p.Domain);
  // Read before the security modes, since DefaultMailSecurity falls back on p.Ssl.
  if (ini.contains("Provider/SSL")) p.Ssl = ini.value("Provider/SSL").toBool();
  // The ports used are the ones already read above; an unknown mode name warns, an empty one
  // quietly takes the port's usual mode.
  auto securityOr = [&](const char* key, int port) {
    const QString v = text(key);
    if (const auto mode = ParseMailSecurity(v)) return *mode;
    if (!v.isEmpty()) qWarning("%s: %s=%s is none of tls, starttls, none; the port's usual mode is used",
                               qUtf8Printable(s.File), key, qUtf8Printable(v));
    return DefaultMailSecurity(port, p.Ssl);
  };
  p.IncomingSecurity = securityOr("Provider/POP3_SECURITY", p.IncomingPort);
  p.Imap4Security = securityOr("Provider/IMAP4_SECURITY", p.Imap4Port);
  p.SmtpSecurity = securityOr("Provider/SMTP_SECURITY", p.SmtpPort);
  p.CaFile = text("Provider/CA_FILE");
  p.OAuth2AuthorizeUrl = text("Provider/OAUTH2_AUTHORIZE_URL").trimmed();
  p.OAuth2TokenUrl = text("Provider/OAUTH2_TOKEN_URL").trimmed();
  p.OAuth2Scope = text("Provider/OAUTH2_SCOPE").trimmed();
  p.OAuth2ClientId = text("Provider/OAUTH2_CLIENT_ID").trimmed();
  p.OAuth2ClientSecret = text("Provider/OAUTH2_CLIENT_SECRET").trimmed();
  ini.beginGroup(QStringLiteral("OAuth2"));
  // Keys CLIENT_ID_X and CLIENT_SECRET_X in any case; 10 and 14 are the prefix lengths, so
  // client_id_google fills the Id of "GOOGLE". An empty suffix or value is skipped.
  for (const QString& key : ini.childKeys()) {
    const QString upper = key.toUpper();
    const bool id = upper.startsWith(QLatin1String("CLIENT_ID_"));
    if (!id && !upper.startsWith(QLatin1String("CLIENT_SECRET_"))) continue;
    const QString provider = upper.mid(id ? 10 : 14);
    const QString value = ini.value(key).toString().trimmed();
    if (provider.isEmpty() || value.isEmpty()) continue;
    (id ? s.OAuth2Clients[provider].Id : s.OAuth2Clients[provider].Secret) = value;
  }
  ini.endGroup();
  return s;
}

QString MailSecurityName(MailSecurity security) {
  switch (security) {
    case MailSecurity::Tls: return QStringLiteral("tls");
    case MailSecurity::StartTls: return QStringLiteral("starttls");
    case MailSecurity::None: return QStringLiteral("none");
  }
  // Reached only for a value outside the enum.
  return QString();
}

std::optional<MailSecurity> ParseMailSecurity(const QString& name) {
  // Trimmed and lowercased, so " TLS " parses as Tls.
  const QString n = name.trimmed().toLower();
  for (MailSecurity m : {MailSecurity::Tls, MailSecurity::StartTls, MailSecurity::None})
    if (n == MailSecurityName(m)) return m;
  return std::nullopt;
}

MailSecurity DefaultMailSecurity(int port, bool ssl) {
  switch (port) {
    case 465: case 993: case 995: return MailSecurity::Tls;
    case 587: case 143: case 110: return MailSecurity::StartTls;
    // Any other port follows the SSL flag: 2525 with SSL=true gives Tls.
    default: return ssl ? MailSecurity::Tls : MailSecurity::None;
  }
}

// The first call reads the file; later calls return the cached object until Reload.
const InstallSettings& InstallSettings::Current() {
  std::lock_guard lock(gMutex);
  if (!gCurrent) gCurrent = Read();
  return *gCurrent;
}

// Only drops the cache; the next Current reads the file again.
void InstallSettings::Reload() {
  std::lock_guard lock(gMutex);
  gCurrent.reset();
}
