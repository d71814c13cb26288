// The installation settings: an INI file that an installation writes and the
// program only reads ($KESTRO_SETTINGS, else $XDG_CONFIG_HOME/kestro/settings.ini).
#pragma once

#include <QMap>
#include <QString>

#include <optional>

// How a mail connection is secured: TLS from the first byte, a plain
// connection that must switch to TLS (STARTTLS) before the login, or none at
// all (allowed for loopback servers only).
enum class MailSecurity { Tls, StartTls, None };

// "tls", "starttls", "none".
QString MailSecurityName(MailSecurity security);
// The mode a name (any case, blanks around) stands for; nothing for another text.
std::optional<MailSecurity> ParseMailSecurity(const QString& name);
// The usual mode of a port: 465, 993, 995 TLS; 587, 143, 110 STARTTLS;
// another port TLS with ssl, else none.
MailSecurity DefaultMailSecurity(int port, bool ssl);

struct ProviderSettings {
  QString IncomingHost = "pop.gmail.com";
  int IncomingPort = 995;
  QString Imap4Server = "imap.gmail.com";
  int Imap4Port = 993;
  QString SmtpServer = "smtp.gmail.com";
  int SmtpPort = 465;
  QString Domain = "gmail.com";
  bool Ssl = true;
  // POP3_SECURITY, IMAP4_SECURITY, SMTP_SECURITY; without them the port's
  // usual mode (DefaultMailSecurity).
  MailSecurity IncomingSecurity = MailSecurity::Tls;
  MailSecurity Imap4Security = MailSecurity::Tls;
  MailSecurity SmtpSecurity = MailSecurity::Tls;
  QString CaFile;  // extra certificate authorities to trust, PEM
  // OAUTH2_AUTHORIZE_URL, OAUTH2_TOKEN_URL, OAUTH2_SCOPE, OAUTH2_CLIENT_ID,
  // OAUTH2_CLIENT_SECRET: the provider's sign-in with OAuth2 (none without
  // both URLs and a client id).
  QString OAuth2AuthorizeUrl, OAuth2TokenUrl, OAuth2Scope, OAuth2ClientId, OAuth2ClientSecret;
};

// The application's registration with a mail provider for the sign-in with
// OAuth2 ([OAuth2] CLIENT_ID_<KEY>, CLIENT_SECRET_<KEY>; the secret of an
// installed application is no secret, and most providers want none).
struct OAuth2Client {
  QString Id;
  QString Secret;
};

struct InstallSettings {
  // [Options]
  QString Home, Name, QuickStart, Log, LocalizerExt, TempInput, TempOutput, Conf;
  double Pace = 1.0;
  // OLDER_FORMAT=1: mails go out as earlier versions wrote them, without our
  // key, and nothing is private (a way back, and the older peer of the tests).
  bool OlderFormatOnly = false;
  // KEYRING=0: the secrets stay in the configuration file and the desktop's
  // keyring is never asked (installations that must not use one, the tests).
  bool Keyring = true;
  // [Provider]
  ProviderSettings Provider;
  // [OAuth2]: the registrations by provider key (upper case, as the table names them).
  QMap<QString, OAuth2Client> OAuth2Clients;
  // The file the values came from (may not exist).
  QString File;
  bool FileExists = false;

  // Reads the file now. Without a file, the defaults of a default installation.
  static InstallSettings Read();
  // The settings of this process, read once on first use.
  static const InstallSettings& Current();
  // Forgets what Current read, so that the next call reads again (tests).
  static void Reload();
};

// $XDG_CONFIG_HOME, or ~/.config.
QString XdgConfigHome();
