/*
 * Builds the provider table once from constant rows and answers lookups against it: by address
 * domain, by server hosts, or by a provider picked by name. SetupForAccount and OAuth2ForAccount
 * follow the same order: the table by domain first, then the installation's own provider when the
 * domain is empty or matches, and for servers a guess from the domain last. Pointers into the
 * table stay valid for the whole run because the list is built once in a function-local static and
 * never changed.
 */
#include "core/Providers.h"

#include <QCoreApplication>

#include "core/TextUtils.h"

#include <string_view>

namespace {

using S = MailSecurity;

// Hints; %1 is the provider's name.
constexpr const char* kAppPassword =
    QT_TRANSLATE_NOOP("Providers",
    "%1 asks mail programs for an app password: create one in the security settings of your %1 account and "
    "type it here instead of your usual password.");
constexpr const char* kOAuthOnly =
    QT_TRANSLATE_NOOP("Providers",
    "%1 accepts only OAuth2 logins from mail programs, and this installation of Kestro is not registered with %1 "
    "for them: this account cannot be used with it.");
constexpr const char* kTurnOnAccess = QT_TRANSLATE_NOOP("Providers",
    "Turn on POP3 and IMAP access in the settings of your %1 account first.");
constexpr const char* kNoPop3 =
    QT_TRANSLATE_NOOP("Providers",
    "%1 offers IMAP only, and asks mail programs for an app password: create one in the settings of your Apple "
    "account and type it here instead of your usual password.");

// One row of kRows, copied field by field into a MailProvider by BuildTable. IncomingPort and
// IncomingSecurity belong to POP3, and rows that omit OAuth2 keep its nullptr default, so they get
// no endpoints.
struct Row {
  const char* Key;
  const char* Name;
  const char* Domains;  // separated by blanks
  const char* Imap4;
  int Imap4Port;
  S Imap4Security;
  const char* Pop3;  // empty: no POP3
  int IncomingPort;
  S IncomingSecurity;
  const char* Smtp;
  int SmtpPort;
  S SmtpSecurity;
  const char* Hint;
  const char* OAuth2 = nullptr;  // the endpoints: one of kOAuth2Endpoints
};

// Wanted is copied into MailProvider::WantsOAuth2; the other fields become its OAuth2 URLs and
// scope.
struct OAuth2Row {
  const char* AuthorizeUrl;
  const char* TokenUrl;
  const char* Scope;
  bool Wanted;  // the provider wants OAuth2 from mail programs (a password needs extra steps, or works no more)
};

// The providers' published endpoints for installed applications, with the
// scopes of IMAP, POP3 and SMTP (and of the refresh token where it is one).
constexpr OAuth2Row kGoogle = {"https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token",
                               "https://mail.google.com/", true};
constexpr OAuth2Row kMicrosoft = {
    "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
    "https://login.microsoftonline.com/common/oauth2/v2.0/token",
    "https://outlook.office.com/IMAP.AccessAsUser.All https://outlook.office.com/POP.AccessAsUser.All "
    "https://outlook.office.com/SMTP.Send offline_access",
    true};
// These endpoints are still copied into the rows that name them, but Wanted is false, so those
// providers get WantsOAuth2 false.
constexpr OAuth2Row kYahoo = {"https://api.login.yahoo.com/oauth2/request_auth",
                              "https://api.login.yahoo.com/oauth2/get_token", "mail-w", false};
constexpr OAuth2Row kAol = {"https://api.login.aol.com/oauth2/request_auth", "https://api.login.aol.com/oauth2/get_token",
                            "mail-w", false};

// The providers' published settings for mail programs.
constexpr Row kRows[] = {
    {"GMAIL", "GMail", "gmail.com googlemail.com", "imap.gmail.com", 993, S::Tls, "pop.gmail.com", 995, S::Tls,
     "smtp.gmail.com", 465, S::Tls, kAppPassword, "google"},
    {"OUTLOOK", "Outlook.com",
     "outlook.com hotmail.com live.com msn.com passport.com outlook.de outlook.fr outlook.it outlook.es "
     "hotmail.co.uk hotmail.de hotmail.fr hotmail.it hotmail.es live.co.uk live.de live.fr live.it live.nl",
     "outlook.office365.com", 993, S::Tls, "outlook.office365.com", 995, S::Tls, "smtp-mail.outlook.com", 587,
     S::StartTls, kOAuthOnly, "microsoft"},
    {"MICROSOFT365", "Microsoft 365", "", "outlook.office365.com", 993, S::Tls, "outlook.office365.com", 995, S::Tls,
     "smtp.office365.com", 587, S::StartTls, kOAuthOnly, "microsoft"},
    {"YAHOO", "Yahoo",
     "yahoo.com ymail.com rocketmail.com yahoo.co.uk yahoo.de yahoo.fr yahoo.it yahoo.es yahoo.ca yahoo.com.au "
     "yahoo.co.in",
     "imap.mail.yahoo.com", 993, S::Tls, "pop.mail.yahoo.com", 995, S::Tls, "smtp.mail.yahoo.com", 465, S::Tls,
     kAppPassword, "yahoo"},
    {"ICLOUD", "iCloud", "icloud.com me.com mac.com", "imap.mail.me.com", 993, S::Tls, "", 995, S::Tls, "smtp.mail.me.com",
     587, S::StartTls, kNoPop3},
    {"AOL", "AOL", "aol.com aim.com", "imap.aol.com", 993, S::Tls, "pop.aol.com", 995, S::Tls, "smtp.aol.com", 465, S::Tls,
     kAppPassword, "aol"},
    {"GMX", "GMX", "gmx.de gmx.net gmx.at gmx.ch", "imap.gmx.net", 993, S::Tls, "pop.gmx.net", 995, S::Tls, "mail.gmx.net",
     587, S::StartTls, kTurnOnAccess},
    {"GMXCOM", "GMX", "gmx.com gmx.us gmx.co.uk gmx.fr gmx.es", "imap.gmx.com", 993, S::Tls, "pop.gmx.com", 995, S::Tls,
     "mail.gmx.com", 587, S::StartTls, kTurnOnAccess},
    {"WEBDE", "WEB.DE", "web.de", "imap.web.de", 993, S::Tls, "pop3.web.de", 995, S::Tls, "smtp.web.de", 587, S::StartTls,
     kTurnOnAccess},
    {"MAILBOXORG", "mailbox.org", "mailbox.org", "imap.mailbox.org", 993, S::Tls, "pop3.mailbox.org", 995, S::Tls,
     "smtp.mailbox.org", 465, S::Tls, ""},
    {"POSTEO", "Posteo", "posteo.de posteo.net posteo.org posteo.eu posteo.at posteo.ch posteo.be posteo.uk posteo.us",
     "posteo.de", 993, S::Tls, "posteo.de", 995, S::Tls, "posteo.de", 465, S::Tls, ""},
    {"FASTMAIL", "Fastmail", "fastmail.com fastmail.fm", "imap.fastmail.com", 993, S::Tls, "pop.fastmail.com", 995, S::Tls,
     "smtp.fastmail.com", 465, S::Tls, kAppPassword},
    {"ZOHO", "Zoho", "zoho.com zohomail.com", "imap.zoho.com", 993, S::Tls, "pop.zoho.com", 995, S::Tls, "smtp.zoho.com", 465,
     S::Tls, kAppPassword},
    {"YANDEX", "Yandex", "yandex.com yandex.ru ya.ru yandex.ua yandex.by yandex.kz", "imap.yandex.com", 993, S::Tls,
     "pop.yandex.com", 995, S::Tls, "smtp.yandex.com", 465, S::Tls, kAppPassword},
};

// Maps a row's OAuth2 name to its endpoints; nullptr or an unknown name gives nullptr, which
// BuildTable reads as no OAuth2 sign-in.
const OAuth2Row* OAuth2Of(const char* name) {
  if (!name) return nullptr;
  const std::string_view n(name);
  if (n == "google") return &kGoogle;
  if (n == "microsoft") return &kMicrosoft;
  if (n == "yahoo") return &kYahoo;
  if (n == "aol") return &kAol;
  return nullptr;
}

// Runs once, from MailProviders, so hints are translated in the language loaded at that first
// call.
QList<MailProvider> BuildTable() {
  QList<MailProvider> table;
  for (const Row& r : kRows) {
    MailProvider p;
    p.Key = QString::fromUtf8(r.Key);
    p.Name = QString::fromUtf8(r.Name);
    // SkipEmptyParts turns an empty domain string into an empty list, so such a provider is never
    // found by FindMailProvider and is only offered by name.
    p.Domains = QString::fromUtf8(r.Domains).split(u' ', Qt::SkipEmptyParts);
    p.Servers.Imap4 = {QString::fromUtf8(r.Imap4), r.Imap4Port, r.Imap4Security};
    p.Servers.Pop3 = {QString::fromUtf8(r.Pop3), r.IncomingPort, r.IncomingSecurity};
    p.Servers.Smtp = {QString::fromUtf8(r.Smtp), r.SmtpPort, r.SmtpSecurity};
    // arg replaces every %1, so a hint naming the provider twice gets the name in both places; an
    // empty hint leaves Hint empty.
    if (*r.Hint) p.Hint = QCoreApplication::translate("Providers", r.Hint).arg(p.Name);
    if (const OAuth2Row* o = OAuth2Of(r.OAuth2)) {
      p.OAuth2AuthorizeUrl = QString::fromUtf8(o->AuthorizeUrl);
      p.OAuth2TokenUrl = QString::fromUtf8(o->TokenUrl);
      p.OAuth2Scope = QString::fromUtf8(o->Scope);
      p.WantsOAuth2 = o->Wanted;
    }
    table.append(p);
  }
  return table;
}

// Case-insensitive whole-string compare with no trimming.
bool SameHost(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

}  // namespace

const QList<MailProvider>& MailProviders() {
  // Function-local static: built on first call, with initialization the language makes
  // thread-safe.
  static const QList<MailProvider> table = BuildTable();
  return table;
}

const MailProvider* FindMailProvider(const QString& domain) {
  // Exact match only: a subdomain of a listed domain gives nullptr.
  const QString d = TrimText(domain).toLower();
  if (d.isEmpty()) return nullptr;
  for (const MailProvider& p : MailProviders())
    if (p.Domains.contains(d)) return &p;
  return nullptr;
}

// Returns the first row in table order whose incoming host for the protocol and SMTP host both
// match, so rows sharing an incoming host are told apart by their SMTP host. A row with no host
// for the protocol is skipped, so an empty incomingHost cannot match it.
const MailProvider* ProviderOfServers(bool imap, const QString& incomingHost, const QString& outgoingHost) {
  for (const MailProvider& p : MailProviders())
    if (!p.Servers.Incoming(imap).Host.isEmpty() && SameHost(p.Servers.Incoming(imap).Host, incomingHost) &&
        SameHost(p.Servers.Smtp.Host, outgoingHost))
      return &p;
  return nullptr;
}

QString AddressDomain(const QString& account) {
  const int at = account.indexOf(u'@');
  return at < 0 ? QString() : TrimText(account.mid(at + 1)).toLower();
}

MailServers InstallationServers(const ProviderSettings& installation) {
  MailServers s;
  // The installation's incoming host, with its port and security, fills the POP3 slot; the IMAP4
  // server has fields of its own.
  s.Pop3 = {installation.IncomingHost, installation.IncomingPort, installation.IncomingSecurity};
  s.Imap4 = {installation.Imap4Server, installation.Imap4Port, installation.Imap4Security};
  s.Smtp = {installation.SmtpServer, installation.SmtpPort, installation.SmtpSecurity};
  return s;
}

MailServers GuessedServers(const QString& domain) {
  MailServers s;
  // The domain is used as given, with no trimming or lower-casing here.
  s.Imap4 = {QStringLiteral("imap.") + domain, 993, MailSecurity::Tls};
  s.Pop3 = {QStringLiteral("pop.") + domain, 995, MailSecurity::Tls};
  s.Smtp = {QStringLiteral("smtp.") + domain, 587, MailSecurity::StartTls};
  return s;
}

QString ConfigurationCaption(const MailProvider* provider) {
  return provider ? QCoreApplication::translate("Providers", "%1 Configuration").arg(provider->Name)
                  : QCoreApplication::translate("Providers", "Mail Account Configuration");
}

AccountSetup SetupForProvider(const MailProvider& provider) {
  AccountSetup setup;
  setup.Source = AccountSetup::From::Table;
  setup.Provider = &provider;
  setup.Servers = provider.Servers;
  setup.Caption = ConfigurationCaption(&provider);
  setup.Hint = provider.Hint;
  return setup;
}

// For example, an account whose domain is outside the table and differs from the installation's
// DOMAIN gives a Guess with no provider and the neutral caption.
AccountSetup SetupForAccount(const QString& account, const ProviderSettings& installation) {
  const QString domain = AddressDomain(account);
  if (const MailProvider* p = FindMailProvider(domain)) return SetupForProvider(*p);
  AccountSetup setup;
  // An account with no "@" gets the installation's servers, as does one whose domain equals the
  // installation's DOMAIN after trimming and lower-casing.
  if (domain.isEmpty() || domain == TrimText(installation.Domain).toLower()) {
    setup.Source = AccountSetup::From::Installation;
    setup.Servers = InstallationServers(installation);
    // May still be null when the installation's domain is not in the table; the caption then falls
    // back to the neutral one.
    setup.Provider = FindMailProvider(installation.Domain);
    // The installation's own servers; the table names the provider and its hint.
    if (setup.Provider) setup.Hint = setup.Provider->Hint;
  } else {
    setup.Source = AccountSetup::From::Guess;
    setup.Servers = GuessedServers(domain);
  }
  setup.Caption = ConfigurationCaption(setup.Provider);
  return setup;
}

std::optional<OAuth2Endpoints> OAuth2ForProvider(const MailProvider& p, const InstallSettings& installation) {
  // value() gives a default client for a key with no registration; its empty Id makes Usable false
  // and the result empty.
  const OAuth2Client client = installation.OAuth2Clients.value(p.Key);
  OAuth2Endpoints e{p.Name, p.OAuth2AuthorizeUrl, p.OAuth2TokenUrl, p.OAuth2Scope, client.Id, client.Secret};
  if (e.Usable()) return e;
  return std::nullopt;
}

std::optional<OAuth2Endpoints> OAuth2ForAccount(const QString& account, const InstallSettings& installation) {
  const QString domain = AddressDomain(account);
  // A table provider decides alone: without its registration the result is empty, even when the
  // installation's own OAuth2 settings would be usable.
  if (const MailProvider* p = FindMailProvider(domain)) return OAuth2ForProvider(*p, installation);
  const ProviderSettings& own = installation.Provider;
  // A domain that differs from the installation's gives nothing; an empty domain falls through to
  // the installation's settings.
  if (!domain.isEmpty() && domain != TrimText(own.Domain).toLower()) return std::nullopt;
  const MailProvider* named = FindMailProvider(own.Domain);
  // The name shown is the table's when the installation's domain is listed there, else the trimmed
  // domain as written.
  OAuth2Endpoints e{named ? named->Name : TrimText(own.Domain), own.OAuth2AuthorizeUrl, own.OAuth2TokenUrl,
                    own.OAuth2Scope, own.OAuth2ClientId, own.OAuth2ClientSecret};
  if (e.Usable()) return e;
  return std::nullopt;
}
