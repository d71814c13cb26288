// Configuration commands: set Kestro up without its window. Each works on a
// configuration folder DIR (the folder of "server.cfg" and "server103.cfg").
#include "config/ConfigStore.h"
#include "core/Providers.h"
#include "core/Users.h"
#include "core/TextUtils.h"
#include "state/AppState.h"
#include "transport/OAuth2.h"
#include "kestroctl/Command.h"
#include "kestroctl/ConfigEdit.h"
#include "message/PrivateFormat.h"
#include "platform/InstanceLock.h"
#include "state/Secrets.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

// QDir::absolutePath joins a relative DIR to the current directory without requiring it to exist,
// so init can name a folder it is about to create. For example, "conf" run from /tmp becomes
// "/tmp/conf".
QString CtlFolder(const QString& dir) { return QDir(dir).absolutePath(); }

// A missing path and a path naming a plain file both fail here, with a message pointing at config
// init.
void CtlRequireFolder(const QString& dir) {
  if (!QFileInfo(dir).isDir())
    throw CtlError(QStringLiteral("%1 is no configuration folder; 'kestroctl config init %1' makes one").arg(dir).toStdString());
}

// An address that TrimText leaves empty is refused, and so is one with a carriage return or line
// feed anywhere in it. No other syntax is checked.
void CtlCheckAddress(const QString& address) {
  if (TrimText(address).isEmpty() || address.contains(u'\r') || address.contains(u'\n'))
    throw CtlError(QStringLiteral("'%1' is no mail address").arg(address).toStdString());
}

// The flag must sit exactly at index and match exactly. With args {DIR} and index 1 the result is
// false. With {DIR, "--x"} it is a usage error. Callers cap the argument count first, so nothing
// follows index.
bool CtlOptionalFlag(const QStringList& args, int index, const char* flag) {
  if (args.size() <= index) return false;
  if (args[index] != QLatin1String(flag))
    throw CtlUsageError(QStringLiteral("unknown option %1").arg(args[index]).toStdString());
  return true;
}

// The lock is refused when InUse reports the folder or when TryAcquire fails. Both cases give the
// same error, and the lock stays held in Lock for as long as this object lives.
CtlConfigLock::CtlConfigLock(const QString& dir) {
  if (InstanceLock::InUse(dir) || !Lock.TryAcquire(dir))
    throw CtlError(QStringLiteral("the configuration in %1 is in use by a running Kestro; close Kestro first")
                       .arg(dir)
                       .toStdString());
}

// Members are built in declaration order: Dir, Lock, Main. The comma expression runs
// CtlRequireFolder before the lock is built, so a missing folder reports as such rather than as a
// lock failure. AppState is only constructed once the lock is held.
CtlModelEdit::CtlModelEdit(const QString& dir)
    : Dir(dir), Lock((CtlRequireFolder(dir), dir)), Main(nullptr, dir, false) {
  // With saving on destroy off, only an explicit Save() writes. A command that throws after
  // changing Main leaves the files as they were.
  Main.SetSaveOnDestroy(false);
}

namespace {

// Shown only with --show-secrets, and set only from standard input: the
// passwords, the identity's secret key and the secret keys of kept requests.
const QStringList kSecretFields = {"OPTIONS_POP3_PASSWORD", "OPTIONS_SMTP_PASSWORD",   "ADDRESS_PASSWORD",
                                   "USER_PASSWORD",         "MAIN_IDENTITY_KEY",       "REQUEST_EPHEMERAL",
                                   "OPTIONS_OAUTH2_TOKEN",  "MAIN_WRAPPED_REQUEST_KEYS"};
// How config show names the secrets that may live in the keyring.
const QList<QPair<QString, QString>> kSecretNames = {{"OPTIONS_POP3_PASSWORD", "password"},
                                                     {"OPTIONS_SMTP_PASSWORD", "outgoing password"},
                                                     {"OPTIONS_OAUTH2_TOKEN", "sign-in tokens"},
                                                     {"MAIN_IDENTITY_KEY", "identity key"}};
// Named apart from kSecretFields because Show decodes it and OptionSet validates it.
const QString kIdentityField = QStringLiteral("MAIN_IDENTITY_KEY");
// Neither shown nor set by hand: "account signin" writes it.
const QString kTokenField = QStringLiteral("OPTIONS_OAUTH2_TOKEN");

// An existing folder as an absolute path, for a share.
QString ShareFolder(const QString& folder) {
  // isDir is checked first because canonicalFilePath yields an empty string for a missing path.
  // The canonical form resolves symlinks and "..", so the stored share is the real folder.
  const QFileInfo info(folder);
  if (!info.isDir()) throw CtlError(QStringLiteral("%1 is no folder").arg(folder).toStdString());
  return info.canonicalFilePath();
}

// A value must fit its field: the configuration would cut it otherwise.
void CheckFits(const TMemTable& table, const QString& field, const QString& value, const QString& what) {
  // Only String fields with a definition are checked: an unknown field or another type passes.
  // size() counts UTF-16 units. For example, a 12-character value for a field of Size 10 fails
  // with "has 12 characters; ... at most 10".
  const FieldDef* def = table.FindField(field);
  if (def && def->Type == FieldType::String && value.size() > def->Size)
    throw CtlError(QStringLiteral("%1 has %2 characters; the configuration keeps at most %3")
                       .arg(what)
                       .arg(value.size())
                       .arg(def->Size)
                       .toStdString());
}

int Init(const QStringList& args) {
  CtlExpectArgs(args, 1, 1);
  const QString dir = CtlFolder(args[0]);
  // Either file alone makes the folder count as configured, so init never overwrites part of a
  // configuration.
  for (const QString& file : {kFileMain, kFileMain103})
    if (QFileInfo::exists(dir + u'/' + file))
      throw CtlError(QStringLiteral("%1 holds a configuration already").arg(dir).toStdString());
  // mkpath also creates missing parents. Only a folder made here is set to owner-only access; an
  // existing folder keeps its mode.
  if (!QFileInfo(dir).isDir()) {
    if (!QDir().mkpath(dir)) throw CtlError(QStringLiteral("cannot create %1").arg(dir).toStdString());
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  // The edit checks the folder and takes its lock, so a running Kestro on a new folder still makes
  // init refuse.
  CtlModelEdit edit(dir);
  // What the first exit writes: the start-up has offered the account dialog once.
  edit.Main.SetSecondStart(true);
  edit.Save();
  // Prints the paths of the two configuration files, one per line, as the application object names
  // them.
  CtlPrint(QStringLiteral("%1\n%2\n").arg(edit.Main.Data().MainFile(), edit.Main.Data().MainFile103()));
  return 0;
}

// What "config show" says of the tokens of a sign-in with OAuth2.
QString TokenSummary(const QString& text) {
  // Empty stays empty, so show prints nothing for an account never signed in. Without a valid
  // expiry no date is given, and the renewal note appears only when a refresh token is kept.
  if (text.isEmpty()) return text;
  const std::optional<OAuth2Tokens> tokens = OAuth2Tokens::FromText(text);
  if (!tokens) return QStringLiteral("(not readable: sign in again)");
  if (!tokens->Expiry.isValid()) return QStringLiteral("signed in with OAuth2");
  return QStringLiteral("signed in with OAuth2 until %1%2")
      .arg(tokens->Expiry.toString(Qt::ISODate),
           tokens->RefreshToken.isEmpty() ? QString() : QStringLiteral(" (renewed when it ends)"));
}

// Walks the table's rows by moving its cursor, numbering them from 1 per table. A Table-typed
// field recurses with four more spaces of indent, so nested rows appear under their parent row.
void ShowTable(TMemTable& table, bool secrets, const QString& indent, QString& out) {
  out += QStringLiteral("%1%2: %3 row(s)\n").arg(indent, table.Name()).arg(table.RecordCount());
  int n = 0;
  for (table.First(); !table.Eof(); table.Next()) {
    out += QStringLiteral("%1  row %2\n").arg(indent).arg(++n);
    for (const FieldDef& f : table.Fields()) {
      if (f.Type == FieldType::Table) {
        ShowTable(table.Nested(f.Name), secrets, indent + "    ", out);
        continue;
      }
      QString value = table.AsString(f.Name);
      // The token field always goes through TokenSummary. Other secrets are masked only when not
      // empty, so an unset secret shows as empty and can be told from a set one.
      if (f.Name == kTokenField)
        value = TokenSummary(value);  // never the tokens, not even with --show-secrets
      else if (!secrets && !value.isEmpty() && kSecretFields.contains(f.Name))
        value = QStringLiteral("********");
      out += QStringLiteral("%1    %2 = %3\n").arg(indent, f.Name, value);
    }
  }
}

// Read-only: no lock is taken and saving on destroy is off, so nothing is written by show.
int Show(const QStringList& args) {
  CtlExpectArgs(args, 1, 2);
  const bool secrets = CtlOptionalFlag(args, 1, "--show-secrets");
  const QString dir = CtlFolder(args[0]);
  CtlRequireFolder(dir);
  ConfigStore data(nullptr, dir);
  data.SetSaveOnDestroy(false);
  ConfigSecrets kept(data);
  kept.Load();  // the secrets of the keyring, in memory only
  QString out;
  // Both tables go into the same text, the main one first.
  for (TMemTable* t : {&data.DataMain(), &data.DataMain103()}) ShowTable(*t, secrets, QString(), out);
  out += QStringLiteral("Secrets: %1\n")
             .arg(kept.Where() == SecretsPlace::Keyring ? QStringLiteral("the keyring answers")
                                                        : QStringLiteral("kept in the configuration file (%1)")
                                                              .arg(kept.Notice()));
  // A secret is listed only if the main table defines its field.
  for (const auto& [field, name] : kSecretNames)
    if (data.DataMain().FindField(field)) out += QStringLiteral("  %1: %2\n").arg(name, kept.PlaceText(field));
  // The field holds the secret key in Base64. An empty field decodes to an empty array, which is
  // expected to give a null pair and the "none yet" line.
  const QString secret = data.DataMain().AsString(kIdentityField);
  const peer::KeyPair identity = peer::KeyPairFromSecret(QByteArray::fromBase64(secret.toLatin1()));
  // When the secrets report the identity as held, only its place is printed and no key is decoded
  // from the field.
  if (kept.Held(kIdentityField)) {
    out += QStringLiteral("Identity: %1\n").arg(kept.PlaceText(kIdentityField));
  } else if (identity.IsNull()) {
    out += QStringLiteral("Identity: none yet; Kestro makes one at its next start\n");
  } else {
    // Only the configuration-file place gets the file path and field name added, so the user can
    // find the key there.
    out += QStringLiteral("Identity: the secret key is kept %1\n")
               .arg(kept.PlaceText(kIdentityField) == QLatin1String("in the configuration file")
                        ? QStringLiteral("in the configuration file %1 (field %2)").arg(data.MainFile(), kIdentityField)
                        : kept.PlaceText(kIdentityField));
    out += QStringLiteral("Public key: %1\n").arg(peer::KeyText(identity.Public));
    // The public key is always printed; the secret key only with --show-secrets.
    if (secrets) out += QStringLiteral("Secret key: %1\n").arg(peer::KeyText(identity.Secret));
  }
  CtlPrint(out);
  return 0;
}

// The password of an account: the first line of standard input when that is
// no terminal (a pipe or a file), else typed at a prompt without echo. Never
// an argument, which every user of the machine could read.
QString ReadPassword() {
  std::string line;
  // A pipe or file gives its first line with no prompt, so scripts can feed the password.
  if (!::isatty(STDIN_FILENO)) {
    std::getline(std::cin, line);
  } else {
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
    termios old {};
    // If tcgetattr fails, echo cannot be switched off. The line is still read, just visibly.
    const bool quiet = ::tcgetattr(STDIN_FILENO, &old) == 0;
    if (quiet) {
      termios silent = old;
      silent.c_lflag &= ~tcflag_t(ECHO);
      ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::getline(std::cin, line);
    if (quiet) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    // The Enter key was not echoed, so this ends the prompt's line.
    std::fputs("\n", stderr);
  }
  // Strips the CR of a line ended by CRLF, so a password file written on another platform still
  // works.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // End of input leaves the line empty too, so an empty pipe also lands here.
  if (line.empty()) throw CtlError("no password given (the first line of standard input, or typed at the prompt)");
  return QString::fromStdString(line);
}

// The servers of "account set": the table's or the guessed ones of the
// account's address, as the account dialog fills them, with the options given.
struct ServerOptions {
  // Index 0 is the incoming server and 1 the outgoing. An unset optional keeps the proposed value.
  bool Imap = false;
  std::optional<QString> Host[2];
  std::optional<int> Port[2];
  std::optional<MailSecurity> Security[2];
};

ServerOptions ParseServerOptions(const QStringList& args, int from) {
  ServerOptions o;
  for (int i = from; i < args.size(); ++i) {
    const QString& name = args[i];
    if (name == QLatin1String("--imap")) {
      o.Imap = true;
      continue;
    }
    // Both prefixes are 11 characters long, so mid(11) gives the part after either. For example,
    // "--outgoing-port" gives side 1 and "port".
    const int side = name.startsWith(QLatin1String("--incoming-")) ? 0 : name.startsWith(QLatin1String("--outgoing-")) ? 1 : -1;
    const QString what = side < 0 ? QString() : name.mid(11);  // after "--incoming-" or "--outgoing-"
    if (side < 0 || (what != QLatin1String("server") && what != QLatin1String("port") && what != QLatin1String("security")))
      throw CtlUsageError(QStringLiteral("unknown option %1").arg(name).toStdString());
    // Each option except --imap takes the next argument as its value. Repeating an option keeps
    // the last value.
    if (i + 1 >= args.size()) throw CtlUsageError(QStringLiteral("%1 needs a value").arg(name).toStdString());
    const QString value = args[++i];
    if (what == QLatin1String("server")) {
      const QString host = TrimText(value);
      if (host.isEmpty() || host.contains(u' ') || host.contains(u'/'))
        throw CtlError(QStringLiteral("'%1' is no server name").arg(value).toStdString());
      o.Host[side] = host;
    } else if (what == QLatin1String("port")) {
      bool ok = false;
      const int port = value.toInt(&ok);
      if (!ok || port < 1 || port > 65535)
        throw CtlError(QStringLiteral("%1 takes a port from 1 to 65535, not '%2'").arg(name, value).toStdString());
      o.Port[side] = port;
    } else {
      const auto mode = ParseMailSecurity(value);
      if (!mode) throw CtlError(QStringLiteral("%1 takes tls, starttls or none, not '%2'").arg(name, value).toStdString());
      o.Security[side] = *mode;
    }
  }
  return o;
}

int AccountSet(const QStringList& args) {
  // The maximum of 15 is DIR and ACCOUNT, one --imap, and six options with a value each (2 + 1 +
  // 12).
  CtlExpectArgs(args, 2, 15);
  // Options are parsed before the lock is taken and before the password prompt, so usage errors
  // ask for nothing.
  const ServerOptions given = ParseServerOptions(args, 2);
  CtlModelEdit edit(CtlFolder(args[0]));
  TMemTable& main = edit.Main.Data().DataMain();
  // Lengths are checked before the prompt, so a too-long account or server fails without asking
  // for the password.
  CheckFits(main, "OPTIONS_POP3_ACCOUNT", args[1], "ACCOUNT");
  for (int side = 0; side < 2; ++side)
    if (given.Host[side])
      CheckFits(main, side == 0 ? "OPTIONS_POP3_SERVER" : "OPTIONS_SMTP_SERVER", *given.Host[side], "SERVER");
  const QString password = ReadPassword();
  CheckFits(main, "OPTIONS_POP3_PASSWORD", password, "PASSWORD");
  ProgramOptions& o = edit.Main.Options();
  o.SetIncomingLogin(args[1]);
  o.SetIncomingPassword(password);
  // The protocol is 1 for IMAP and 0 for POP3. It is set before the proposal, which picks the
  // incoming server by the same choice.
  o.SetIncomingProtocol(given.Imap ? 1 : 0);
  const MailServers proposed = SetupForAccount(args[1], o.Provider()).Servers;
  MailServer servers[2] = {proposed.Incoming(given.Imap), proposed.Smtp};
  for (int side = 0; side < 2; ++side) {
    MailServer& s = servers[side];
    if (given.Host[side]) s.Host = *given.Host[side];
    // A given port re-derives the security from that port, passing whether the proposed server was
    // encrypted. An explicit security option, applied after, overrides the result.
    if (given.Port[side]) {
      s.Port = *given.Port[side];
      s.Security = DefaultMailSecurity(s.Port, s.Security != MailSecurity::None);
    }
    if (given.Security[side]) s.Security = *given.Security[side];
  }
  // The throw comes before Save, so an account without an incoming server writes nothing.
  if (servers[0].Host.isEmpty())
    throw CtlError(QStringLiteral("%1 offers no POP3; use --imap or --incoming-server").arg(args[1]).toStdString());
  o.ChooseServers(servers[0], servers[1]);
  return edit.Save();
}

int OptionSet(const QStringList& args) {
  CtlExpectArgs(args, 3, 3);
  const QString dir = CtlFolder(args[0]);
  CtlRequireFolder(dir);
  // Takes the lock but goes through ConfigStore rather than the application object, so the raw
  // field is written as given.
  CtlConfigLock lock(dir);
  ConfigStore data(nullptr, dir);
  data.SetSaveOnDestroy(false);
  ConfigSecrets kept(data);
  kept.Load();  // so that the save keeps the keyring's secrets where they are
  TMemTable& main = data.DataMain();
  const FieldDef* def = main.FindField(args[1]);
  // Nested tables are not settable fields.
  if (!def || def->Type == FieldType::Table)
    throw CtlError(QStringLiteral("the main table has no field %1").arg(args[1]).toStdString());
  if (def->Name == kTokenField)
    throw CtlError(QStringLiteral("%1 is written by 'kestroctl account signin'").arg(def->Name).toStdString());
  // A secret is typed or piped, never an argument every user could read.
  const bool secret = kSecretFields.contains(def->Name);
  // Secrets must come from ReadPassword, so they never appear in the argument list.
  if (secret && args[2] != QLatin1String("-"))
    throw CtlError(QStringLiteral("%1 is a secret: give - as VALUE and type it at the prompt or pipe it in")
                       .arg(def->Name)
                       .toStdString());
  const QString value = secret ? ReadPassword() : args[2];
  bool ok = true;
  // Booleans accept only true or false in any case, and integers whatever toInt parses. The
  // identity must form a non-null key pair. Other strings only need to fit.
  if (def->Type == FieldType::Boolean)
    ok = value.compare("true", Qt::CaseInsensitive) == 0 || value.compare("false", Qt::CaseInsensitive) == 0;
  else if (def->Type == FieldType::Integer)
    value.toInt(&ok);
  else if (def->Name == kIdentityField)  // anything else would make a new identity at the next start
    ok = !peer::KeyPairFromSecret(peer::KeyFromText(value)).IsNull();
  if (!ok)
    throw CtlError((def->Name == kIdentityField
                        ? QStringLiteral("%1 takes a secret key (44 characters of Base64)").arg(def->Name)
                        : QStringLiteral("%1 takes a %2 value, not '%3'").arg(def->Name, FieldTypeName(def->Type), value))
                       .toStdString());
  CheckFits(main, def->Name, value, "VALUE");
  main.Edit();
  main.SetString(def->Name, value);
  // The files are written through the secrets object, so secrets kept in the keyring stay there
  // instead of landing in the file.
  kept.SaveFiles();
  return 0;
}

// The sign-in with OAuth2 of the configuration's account: prints the address
// to open in a browser, waits for the provider's answer on 127.0.0.1, and
// keeps the tokens.
int AccountSignIn(const QStringList& args) {
  // Up to 3 arguments: DIR and one --timeout SECONDS.
  CtlExpectArgs(args, 1, 3);
  int timeoutSec = 300;
  for (int i = 1; i < args.size(); ++i) {
    // --timeout as the last argument, without a value, falls through to the unknown-option error.
    if (args[i] == QLatin1String("--timeout") && i + 1 < args.size()) {
      bool ok = false;
      timeoutSec = args[++i].toInt(&ok);
      if (!ok || timeoutSec < 1 || timeoutSec > 3600)
        throw CtlError(QStringLiteral("--timeout takes 1 to 3600 seconds, not '%1'").arg(args[i]).toStdString());
    } else {
      throw CtlUsageError(QStringLiteral("unknown option %1").arg(args[i]).toStdString());
    }
  }
  CtlModelEdit edit(CtlFolder(args[0]));
  ProgramOptions& o = edit.Main.Options();
  // The login address is tried first. Failing that, a provider is recognised from the configured
  // incoming and outgoing servers.
  std::optional<OAuth2Endpoints> endpoints = OAuth2ForAccount(o.IncomingLogin(), InstallSettings::Current());
  if (!endpoints)
    if (const MailProvider* p = ProviderOfServers(o.IncomingProtocol() != 0, o.IncomingHost(), o.SmtpServer()))
      endpoints = OAuth2ForProvider(*p, InstallSettings::Current());
  if (!endpoints)
    throw CtlError(QStringLiteral("the account '%1' has no sign-in with OAuth2 in this installation (see the README: "
                                  "Sign-in with OAuth2)")
                       .arg(o.IncomingLogin())
                       .toStdString());
  // The login is passed as a hint only when it looks like an address (contains '@'), trimmed.
  // Otherwise an empty string is passed.
  OAuth2SignIn signIn(*endpoints, o.IncomingLogin().contains(u'@') ? o.IncomingLogin().trimmed() : QString());
  signIn.SetTimeout(std::chrono::seconds(timeoutSec));
  QEventLoop loop;
  std::optional<OAuth2Tokens> tokens;
  QString failure;
  QObject::connect(&signIn, &OAuth2SignIn::OpenBrowser, [](const QUrl& url) {
    CtlPrint(QStringLiteral("Open this address in a browser and sign in:\n%1\n").arg(url.toString(QUrl::FullyEncoded)));
    std::fflush(stdout);  // read at once by whoever opens it
  });
  QObject::connect(&signIn, &OAuth2SignIn::Finished, [&](const OAuth2Tokens& t) {
    tokens = t;
    loop.quit();
  });
  QObject::connect(&signIn, &OAuth2SignIn::Failed, [&](const QString& message) {
    failure = message;
    loop.quit();
  });
  signIn.Start();
  // Start may already have finished or failed. A quit() before exec() would not stop a later exec,
  // so exec is skipped then to avoid a wait that never ends.
  if (!tokens && failure.isEmpty()) loop.exec();
  // Without tokens, the failure message becomes the error and nothing is saved.
  if (!tokens) throw CtlError(failure.toStdString());
  const QString text = tokens->ToText();
  // The tokens are checked against the field size before they are stored, since the configuration
  // would cut a longer text.
  CheckFits(edit.Main.Data().DataMain(), kTokenField, text, "the tokens");
  o.SetSignIn(SignInMethod::OAuth2);
  o.SetOAuth2Token(text);
  CtlPrint(QStringLiteral("Signed in with %1: %2\n").arg(endpoints->Provider, TokenSummary(text)));
  return edit.Save();
}

int FriendAdd(const QStringList& args) {
  CtlExpectArgs(args, 3, 3);
  CtlModelEdit edit(CtlFolder(args[0]));
  const QString& address = args[1];
  CtlCheckAddress(address);
  const QString folder = ShareFolder(args[2]);
  // The USERS table is consulted only for its field sizes, before any row is added.
  TMemTable& users = edit.Main.Data().DataMain().Nested("USERS");
  CheckFits(users, "USER_ADDRESS", address, "ADDRESS");
  CheckFits(users, "USER_FOLDER", folder, "FOLDER");
  // One friend per address, compared without regard to letter case.
  for (int i = 0; i < edit.Main.Users().Count(); ++i)
    if (NormalizeAddress(edit.Main.Users().Items(i)->Address()) == NormalizeAddress(address))
      throw CtlError(QStringLiteral("%1 is a friend already").arg(address).toStdString());
  // The duplicate check above uses NormalizeAddress on both sides, so a second entry differing
  // only in letter case is refused.
  Friend* user = edit.Main.Users().Add();  // every right flag set, as the share dialog does
  user->SetAddress(address);
  user->SetFolder(folder);
  return edit.Save();
}

// Read-only and without a lock. Each friend is one row of address TAB folder.
int ListFriends(const QStringList& args) {
  CtlExpectArgs(args, 1, 1);
  const QString dir = CtlFolder(args[0]);
  CtlRequireFolder(dir);
  ConfigStore data(nullptr, dir);
  data.SetSaveOnDestroy(false);
  TMemTable& users = data.DataMain().Nested("USERS");
  for (users.First(); !users.Eof(); users.Next())
    CtlPrint(QStringLiteral("%1\t%2\n").arg(users.AsString("USER_ADDRESS"), users.AsString("USER_FOLDER")));
  return 0;
}

// Only the first match is deleted. With no match it throws before Save, so nothing is written.
int FriendRemove(const QStringList& args) {
  CtlExpectArgs(args, 2, 2);
  CtlModelEdit edit(CtlFolder(args[0]));
  FriendList& users = edit.Main.Users();
  for (int i = 0; i < users.Count(); ++i)
    if (NormalizeAddress(users.Items(i)->Address()) == NormalizeAddress(args[1])) {
      users.Delete(i);
      return edit.Save();
    }
  throw CtlError(QStringLiteral("%1 is no friend").arg(args[1]).toStdString());
}

int Anonymous(const QStringList& args) {
  CtlExpectArgs(args, 2, 3);
  const QString& mode = args[1];
  // "on" needs exactly a FOLDER and "off" takes none. Anything else is a usage error.
  if (!((mode == "on" && args.size() == 3) || (mode == "off" && args.size() == 2)))
    throw CtlUsageError("either 'on FOLDER' or 'off'");
  CtlModelEdit edit(CtlFolder(args[0]));
  if (mode == "on") {
    const QString folder = ShareFolder(args[2]);
    // The anonymous folder lives in the second table, so its size is checked there.
    CheckFits(edit.Main.Data().DataMain103(), "ANONYMOUS_FOLDER", folder, "FOLDER");
    edit.Main.Anonymous().SetFolder(folder);
  }
  // "off" only clears the flag and keeps the stored folder.
  edit.Main.Anonymous().SetEnabled(mode == "on");
  return edit.Save();
}

}  // namespace

KESTROCTL_COMMAND("config init", "DIR", "Writes a fresh configuration into DIR, as the first exit of Kestro does.", Init);
KESTROCTL_COMMAND("config show", "DIR [--show-secrets]",
                  "Prints both configuration tables with their rows, where the identity's secret key is kept and its "
                  "public key; passwords and secret keys only with --show-secrets.",
                  Show);
// The synopsis has DIR, ACCOUNT and 13 option words, which matches the cap of 15 in AccountSet.
KESTROCTL_COMMAND("account set",
                  "DIR ACCOUNT [--imap] [--incoming-server HOST] [--incoming-port N] [--incoming-security tls|starttls|none] "
                  "[--outgoing-server HOST] [--outgoing-port N] [--outgoing-security tls|starttls|none]",
                  "Sets the mail account, POP3 or with --imap IMAP4, as the account dialog does: the servers are those "
                  "of the address's provider (or guessed from its domain) unless given; a port given without a "
                  "security mode takes the port's usual one. The password is the first line of standard input, or "
                  "typed at a prompt without echo.", AccountSet);
KESTROCTL_COMMAND("account signin", "DIR [--timeout SECONDS]",
                  "Signs the account in with OAuth2 at its provider: prints the address to open in a browser, waits "
                  "(at most 300 seconds, or SECONDS) for the provider's answer on 127.0.0.1, and keeps the tokens; "
                  "the account then logs in with them instead of its password.",
                  AccountSignIn);
KESTROCTL_COMMAND("option set", "DIR FIELD VALUE",
                  "Sets a stored field of the main table, such as OPTIONS_POP3_ACCEL_TIME 30 (a password field: VALUE -, "
                  "the password from standard input or the prompt).",
                  OptionSet);
KESTROCTL_COMMAND("friend add", "DIR ADDRESS FOLDER", "Shares FOLDER with the friend ADDRESS.", FriendAdd);
KESTROCTL_COMMAND("friend list", "DIR", "Lists the friends and their folders (address TAB folder).", ListFriends);
KESTROCTL_COMMAND("friend remove", "DIR ADDRESS", "Removes the friend ADDRESS.", FriendRemove);
// "off" keeps the folder stored, as Anonymous only disables it.
KESTROCTL_COMMAND("anonymous", "DIR on FOLDER | DIR off", "Grants FOLDER to every other sender, or withdraws it.", Anonymous);
