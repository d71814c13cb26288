// The secrets of a configuration in a real Secret Service: gnome-keyring-daemon
// on a private session bus (private-keyring.sh runs this program), never the
// keyring of the person running the tests.
#include "config/ConfigStore.h"
#include "engine/Engine.h"
#include "message/PrivateFormat.h"
#include "message/Stamp.h"
#include "state/AppState.h"
#include "state/Secrets.h"
#include "../state/MainTestEnv.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ProgramRun {
  int Code = -1;
  QString Out, Err;
};

ProgramRun RunProgram(const QString& program, const QStringList& args, const QByteArray& input = {},
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(program, args);
  p.write(input);
  p.closeWriteChannel();
  ProgramRun r;
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    r.Err = program + " did not end within 60 s";
    return r;
  }
  r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.Out = QString::fromUtf8(p.readAllStandardOutput());
  r.Err = QString::fromUtf8(p.readAllStandardError());
  return r;
}

QString SecretToolLookup(const QString& key) {
  return RunProgram("secret-tool", {"lookup", "server", "Kestro", "user", key}).Out;
}

void LockKeyring() {
  const ProgramRun r = RunProgram("gdbus", {"call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                                     "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                                     "['/org/freedesktop/secrets/collection/login']"});
  ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
}

bool SecretServiceOwned() {
  return RunProgram("gdbus", {"call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                              "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner",
                              "org.freedesktop.secrets"})
      .Out.contains("true");
}

// A new daemon on the same keyring files, unlocked again with the password;
// back once it owns the Secret Service's name.
void RestartKeyringDaemon() {
  const ProgramRun r = RunProgram("sh", {"-c", "printf test | gnome-keyring-daemon --replace --unlock --components=secrets"});
  ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
  ASSERT_TRUE(WaitUntil(SecretServiceOwned));
}

class KeyringTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test_keyring";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
  }

  // KEYRING=0 in the installation settings, or not.
  void AllowKeyring(bool allowed) {
    QFile ini(Env.Root + "/settings.ini");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    QByteArray text = ini.readAll().replace("KEYRING=0\n", "");
    ini.close();
    if (!allowed) text += "KEYRING=0\n";  // [Options] is the last section
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(text);
    ini.close();
    InstallSettings::Reload();
  }

  // What the configuration file itself holds, read without the keyring.
  QString FileField(const QString& field) {
    ConfigStore data(nullptr, Env.Conf());
    data.SetSaveOnDestroy(false);
    return data.DataMain().AsString(field);
  }
  QString FileEphemeral() {
    ConfigStore data(nullptr, Env.Conf());
    data.SetSaveOnDestroy(false);
    TTable& requests = data.DataMain().Nested("REQUESTS");
    requests.First();
    return requests.AsString("REQUEST_EPHEMERAL");
  }

  QString Key(const QString& kind, const QString& account) const {
    return QStringLiteral("%1 of %2 in %3").arg(kind, account, Env.Conf());
  }

  // A configuration with an account, a password and a kept request, saved.
  QByteArray WriteAccount(const QString& account, const QString& password) {
    AppState main(nullptr);
    main.Options().SetIncomingLogin(account);
    main.Options().SetIncomingPassword(password);
    KeptRequest r;
    r.Number = NewStamp();
    r.Address = "bob@example.org";
    r.Action = "list";
    r.Ephemeral = kEphemeral;
    main.SetRequests({r});
    main.Save();
    return main.Identity().Public;
  }

  const QString kEphemeral = QString::fromLatin1(QByteArray(32, 'e').toBase64());
  QTemporaryDir Dir;
  MainTestEnv Env{Dir.path()};
};

}  // namespace

TEST_F(KeyringTest, SecretsLeaveTheFileAndComeBackAfterARestart) {
  const QByteArray identity = WriteAccount("ann@example.org", "pw-ann");

  // The file keeps empty fields and the list of entries; the request's key is sealed.
  EXPECT_EQ(FileField("OPTIONS_POP3_PASSWORD"), "");
  EXPECT_EQ(FileField("MAIN_IDENTITY_KEY"), "");
  EXPECT_TRUE(FileField("MAIN_SECRETS_IN_KEYRING").contains(Key("password", "ann@example.org")));
  EXPECT_EQ(FileEphemeral(), "");
  EXPECT_TRUE(FileField("MAIN_WRAPPED_REQUEST_KEYS").startsWith("1:"));
  EXPECT_FALSE(FileField("MAIN_WRAPPED_REQUEST_KEYS").contains(kEphemeral));
  // The person finds them with secret-tool.
  EXPECT_EQ(SecretToolLookup(Key("password", "ann@example.org")), "pw-ann");
  EXPECT_EQ(peer::KeyPairFromSecret(QByteArray::fromBase64(SecretToolLookup(Key("identity-key", "ann@example.org")).toLatin1())).Public,
            identity);

  auto expectReadBack = [&](const char* when) {
    SCOPED_TRACE(when);
    AppState main(nullptr);
    EXPECT_EQ(main.SecretsWhere(), SecretsPlace::Keyring);
    EXPECT_EQ(main.SecretsNotice(), "");
    EXPECT_EQ(main.SecretProblem(), "");
    EXPECT_EQ(main.Options().IncomingPassword(), "pw-ann");
    EXPECT_EQ(main.Identity().Public, identity);
    ASSERT_EQ(main.Requests().size(), 1);
    EXPECT_EQ(main.Requests()[0].Ephemeral, kEphemeral);
  };
  expectReadBack("a new application object");
  RestartKeyringDaemon();
  expectReadBack("a new keyring daemon");

  // Another account: its entries are named after it, the former ones go.
  {
    AppState main(nullptr);
    main.Options().SetIncomingLogin("ann@example.net");
    main.Save();
  }
  EXPECT_EQ(SecretToolLookup(Key("password", "ann@example.org")), "");
  EXPECT_EQ(SecretToolLookup(Key("password", "ann@example.net")), "pw-ann");
  EXPECT_EQ(FileField("OPTIONS_POP3_PASSWORD"), "");
}

TEST_F(KeyringTest, AnOlderFileWithItsPasswordMovesIntoTheKeyringOnTheNextSave) {
  AllowKeyring(false);
  const QByteArray identity = WriteAccount("ann@example.org", "pw-old");
  // Without a keyring everything stays in the file, as it always was.
  EXPECT_EQ(FileField("OPTIONS_POP3_PASSWORD"), "pw-old");
  EXPECT_EQ(FileEphemeral(), kEphemeral);
  {
    AppState main(nullptr);
    EXPECT_EQ(main.SecretsWhere(), SecretsPlace::ConfigFile);
    EXPECT_TRUE(main.SecretsNotice().contains("KEYRING=0")) << main.SecretsNotice().toStdString();
  }

  AllowKeyring(true);
  {
    AppState main(nullptr);
    EXPECT_EQ(main.Options().IncomingPassword(), "pw-old");
    EXPECT_EQ(main.Identity().Public, identity);
    main.Save();
  }
  EXPECT_EQ(FileField("OPTIONS_POP3_PASSWORD"), "");
  EXPECT_EQ(FileField("MAIN_IDENTITY_KEY"), "");
  EXPECT_EQ(FileEphemeral(), "");
  EXPECT_EQ(SecretToolLookup(Key("password", "ann@example.org")), "pw-old");
  AppState main(nullptr);
  EXPECT_EQ(main.Identity().Public, identity);
  ASSERT_EQ(main.Requests().size(), 1);
  EXPECT_EQ(main.Requests()[0].Ephemeral, kEphemeral);
}

TEST_F(KeyringTest, SecretsTheKeyringDoesNotGiveAreNeitherEmptyNorLost) {
  const QByteArray identity = WriteAccount("ann@example.org", "pw-ann");
  const QString problem = "The keyring did not give Kestro the password of ann@example.org: ";

  // The installation turns the keyring off: the secrets listed in the file are missing, not empty, and a
  // save keeps them where they are.
  AllowKeyring(false);
  {
    AppState main(nullptr);
    EXPECT_TRUE(main.SecretProblem().startsWith(problem)) << main.SecretProblem().toStdString();
    EXPECT_EQ(main.Options().IncomingPassword(), "");
    EXPECT_NE(main.Identity().Public, identity);  // a stand-in for this run
    main.Save();
  }
  EXPECT_EQ(FileField("MAIN_IDENTITY_KEY"), "");
  EXPECT_TRUE(FileField("MAIN_SECRETS_IN_KEYRING").contains(Key("identity-key", "ann@example.org")));
  EXPECT_FALSE(FileField("MAIN_WRAPPED_REQUEST_KEYS").isEmpty());

  // A locked keyring with nobody to unlock it: a clear state, and going online refuses.
  AllowKeyring(true);
  LockKeyring();
  {
    Engine engine(Env.Conf());
    EXPECT_TRUE(engine.SecretProblem().startsWith(problem)) << engine.SecretProblem().toStdString();
    EXPECT_TRUE(engine.SecretProblem().endsWith("Unlock the keyring, or enter the password again."));
    EXPECT_EQ(engine.Options().IncomingPassword(), "");
    const Engine::OnlineFailure failure = engine.GoOnline();
    EXPECT_EQ(failure.Code, Engine::kSecretMissing);
    EXPECT_TRUE(failure.AccountAtFault);
    EXPECT_EQ(failure.Message, engine.SecretProblem());
    EXPECT_FALSE(engine.Online());
  }  // saves at exit

  // kestroctl says where the password is, and sends no empty one.
  const ProgramRun shown = RunProgram(KESTROCTL, {"config", "show", Env.Conf()});
  EXPECT_TRUE(shown.Out.contains("password: in the keyring (Kestro, key \"" + Key("password", "ann@example.org") +
                                 "\"), but not readable now"))
      << shown.Out.toStdString();
  const ProgramRun test = RunProgram(KESTROCTL, {"mail", "test", Env.Conf()});
  EXPECT_NE(test.Code, 0);
  EXPECT_TRUE(test.Err.contains(problem)) << test.Err.toStdString();

  // Unlocked (a new daemon), everything is there again, in this run too.
  AppState main(nullptr);
  EXPECT_FALSE(main.SecretProblem().isEmpty());
  RestartKeyringDaemon();
  EXPECT_TRUE(main.RetrySecrets()) << main.SecretProblem().toStdString();
  EXPECT_EQ(main.Options().IncomingPassword(), "pw-ann");
  EXPECT_EQ(main.Identity().Public, identity);
  const ProgramRun again = RunProgram(KESTROCTL, {"config", "show", Env.Conf()});
  EXPECT_TRUE(again.Out.contains("password: in the keyring (Kestro, key \"" + Key("password", "ann@example.org") + "\")\n"))
      << again.Out.toStdString();
}

TEST_F(KeyringTest, WithoutASessionBusKestroctlKeepsThePasswordInTheFileAndSaysSo) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/no-session-bus");
  const QString conf = Env.Root + "/plain";
  ASSERT_EQ(RunProgram(KESTROCTL, {"config", "init", conf}, {}, env).Code, 0);
  const ProgramRun set = RunProgram(KESTROCTL, {"account", "set", conf, "ann@example.org"}, "pw-plain\n", env);
  ASSERT_EQ(set.Code, 0) << set.Err.toStdString();
  const ProgramRun shown = RunProgram(KESTROCTL, {"config", "show", conf}, {}, env);
  EXPECT_TRUE(shown.Out.contains("password: in the configuration file\n")) << shown.Out.toStdString();
  EXPECT_TRUE(shown.Out.contains("No keyring answered: the password is kept in the configuration file"));
  ConfigStore data(nullptr, conf);
  data.SetSaveOnDestroy(false);
  EXPECT_EQ(data.DataMain().AsString("OPTIONS_POP3_PASSWORD"), "pw-plain");

  // With the keyring, kestroctl's account set puts the password there.
  const ProgramRun keyringSet = RunProgram(KESTROCTL, {"account", "set", conf, "ann@example.org"}, "pw-kept\n");
  ASSERT_EQ(keyringSet.Code, 0) << keyringSet.Err.toStdString();
  EXPECT_EQ(SecretToolLookup(QStringLiteral("password of ann@example.org in %1").arg(conf)), "pw-kept");
}
