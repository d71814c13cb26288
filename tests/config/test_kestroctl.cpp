// kestroctl's configuration and compound-file commands, run as a person or a script would.
#include "config/ConfigStore.h"
#include "config/Storage.h"
#include "platform/InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <utility>
#include <vector>

namespace {

// Holds the exit code and the UTF-8 decoded standard output and error of one command. The tests
// below expect 0 for success, 1 for a refused or failed command, and 2 for a malformed command
// line such as an unknown option or a missing option value.
struct Result {
  int Code = -1;
  QString Out, Err;
};

// Declared ahead of the fixture because PublicKey calls it, while its definition follows the
// class.
QString Line(const QString& out, const QString& label);

// Gives each test a temporary folder holding a configuration already initialised in "conf", and an
// empty "share" folder that the tests use as a shared folder that exists.
class CtlConfig : public ::testing::Test {
protected:
  QTemporaryDir Tmp;
  // These initialisers call Tmp.filePath, so Tmp must be declared above them: members are built in
  // declaration order, and Tmp exists before Dir and Share are set.
  QString Dir = Tmp.filePath("conf");
  QString Share = Tmp.filePath("share");

  void SetUp() override {
    QDir().mkpath(Share);
    // Every test starts from a configuration that "config init" has just written, so both tables
    // already have their single main row.
    ASSERT_EQ(Ctl({"config", "init", Dir}).Code, 0);
  }

  // Runs the KESTROCTL binary with args and writes input to its standard input. It then closes
  // that channel, so a command that reads a password or key from standard input sees the end of
  // input instead of waiting.
  Result Ctl(const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", Tmp.filePath("xdg"));  // this machine's autostart stays untouched
    // Points the settings variable at a path inside the temporary folder that no test creates.
    env.insert("KESTRO_SETTINGS", Tmp.filePath("none.ini"));
    p.setProcessEnvironment(env);
    p.start(KESTROCTL, args);
    p.write(input);
    p.closeWriteChannel();
    // After 60 seconds the expectation fails, but the function still returns whatever exit code
    // and output the process has by then.
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
  }

  // Returns the inode number of a file in the configuration folder, or 0 when stat fails. An
  // unchanged number shows that the file was not replaced, even where its bytes alone could not
  // tell.
  ino_t Inode(const QString& file) {
    struct stat st {};
    return ::stat(QFile::encodeName(Dir + "/" + file).constData(), &st) == 0 ? st.st_ino : 0;
  }

  // Returns an empty array when the file cannot be opened, so a missing file compares equal to an
  // empty one.
  QByteArray Bytes(const QString& file) {
    QFile f(Dir + "/" + file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // The public key of a configuration, as "config show" prints it.
  QString PublicKey(const QString& dir) { return Line(Ctl({"config", "show", dir}).Out, "Public key"); }

  // A key learned from a mail of address, as the running program keeps it.
  static void AddPeerKey(const QString& dir, const QString& address, const QString& key, const QString& newKey = {}) {
    // Writes the peer key directly through the store rather than through the tool. Saving on
    // destroy is turned off, so only the explicit SaveFiles below writes the files.
    ConfigStore data(nullptr, dir);
    data.SetSaveOnDestroy(false);
    // PEERKEYS is a nested table of the main row. Append adds a row to it, and the setters fill
    // that new row.
    TMemTable& keys = data.DataMain().Nested("PEERKEYS");
    keys.Append();
    keys.SetString("PEERKEY_ADDRESS", address);
    keys.SetString("PEERKEY_KEY", key);
    keys.SetString("PEERKEY_NEW_KEY", newKey);
    // A fixed timestamp lets later tests compare the "State" line exactly.
    keys.SetString("PEERKEY_SINCE", "2026-12-01T10:00:00Z");
    // Post commits the new nested row before SaveFiles writes both files.
    keys.Post();
    data.SaveFiles();
  }
};

// The value of the line "label: value" of a command's output; empty without one.
QString Line(const QString& out, const QString& label) {
  // Returns the text after the first line that starts with label followed by ": ". For example,
  // "Public key: abc" with the label "Public key" yields mid(12), which is "abc". Because the
  // match is on the start of the line, the label "Safety number" does not match a line "New safety
  // number: ...".
  for (const QString& line : out.split('\n'))
    if (line.startsWith(label + ": ")) return line.mid(label.size() + 2);
  return {};
}

}  // namespace

TEST_F(CtlConfig, InitWritesAFreshConfigurationOnce) {
  // Reads the files written by init directly. Saving on destroy is turned off, so this reader
  // never rewrites them.
  ConfigStore data(nullptr, Dir);
  data.SetSaveOnDestroy(false);
  EXPECT_EQ(data.DataMain().RecordCount(), 1);
  EXPECT_EQ(data.DataMain103().RecordCount(), 1);
  EXPECT_TRUE(data.DataMain().AsBoolean("MAIN_SECOND_START"));
  // A second init on the same folder must fail with 1 and must not overwrite the configuration.
  const Result again = Ctl({"config", "init", Dir});
  EXPECT_EQ(again.Code, 1);
  EXPECT_TRUE(again.Err.contains("already")) << again.Err;
  // XDG_CONFIG_HOME points into the temporary folder, so an autostart entry would appear here if
  // init wrote one.
  EXPECT_FALSE(QFile::exists(Tmp.filePath("xdg/autostart/kestro.desktop")));
}

TEST_F(CtlConfig, AccountOptionsAndShowWithAndWithoutSecrets) {
  // The password comes from standard input with its newline. With --imap, the account type is
  // stored as 1, as checked below.
  EXPECT_EQ(Ctl({"account", "set", Dir, "me@example.org", "--imap"}, "pa55word\n").Code, 0);
  EXPECT_EQ(Ctl({"option", "set", Dir, "OPTIONS_STARTUP_RUN", "true"}).Code, 0);
  EXPECT_EQ(Ctl({"option", "set", Dir, "OPTIONS_POP3_ACCEL_TIME", "30"}).Code, 0);
  EXPECT_EQ(Ctl({"option", "set", Dir, "OPTIONS_SMTP_SERVER", "smtp.example.org"}).Code, 0);
  // Each pair must be refused with exit code 1 and a message on stderr. The cases are: a
  // non-number for an integer field, "yes" for a boolean field, an unknown field, USERS (a nested
  // table, not a value), 101 characters for a string field that holds 100, and a password given as
  // an argument.
  for (const QStringList& bad : {QStringList{"OPTIONS_POP3_ACCEL_TIME", "thirty"}, {"OPTIONS_STARTUP_RUN", "yes"},
                                 {"NO_SUCH_FIELD", "1"}, {"USERS", "x"}, {"MAIN_REMOTE_HOST", QString(101, 'a')},
                                 {"OPTIONS_POP3_PASSWORD", "on-the-command-line"}}) {
    const Result r = Ctl(QStringList{"option", "set", Dir} + bad);
    EXPECT_EQ(r.Code, 1) << bad.join(' ');
    EXPECT_FALSE(r.Err.isEmpty());
  }

  ConfigStore data(nullptr, Dir);
  data.SetSaveOnDestroy(false);
  TMemTable& main = data.DataMain();
  EXPECT_EQ(main.AsString("OPTIONS_POP3_ACCOUNT"), "me@example.org");
  EXPECT_EQ(main.AsInteger("OPTIONS_POP3_TYPE"), 1);
  EXPECT_TRUE(main.AsBoolean("OPTIONS_STARTUP_RUN"));
  EXPECT_EQ(main.AsInteger("OPTIONS_POP3_ACCEL_TIME"), 30);
  EXPECT_EQ(main.AsString("OPTIONS_SMTP_SERVER"), "smtp.example.org");

  // Without --show-secrets, password fields print as asterisks, and the password text appears
  // nowhere in the output. The second table is summarised by its row count.
  const Result hidden = Ctl({"config", "show", Dir});
  EXPECT_EQ(hidden.Code, 0);
  EXPECT_TRUE(hidden.Out.contains("OPTIONS_POP3_ACCOUNT = me@example.org"));
  EXPECT_TRUE(hidden.Out.contains("OPTIONS_POP3_PASSWORD = ********"));
  EXPECT_FALSE(hidden.Out.contains("pa55word"));
  EXPECT_TRUE(hidden.Out.contains("DataMain103: 1 row(s)"));
  const Result shown = Ctl({"config", "show", Dir, "--show-secrets"});
  EXPECT_TRUE(shown.Out.contains("OPTIONS_POP3_PASSWORD = pa55word"));
  // A password field is set from standard input, never from an argument.
  EXPECT_EQ(Ctl({"option", "set", Dir, "OPTIONS_SMTP_PASSWORD", "-"}, "piped s3cret\n").Code, 0);
  EXPECT_TRUE(Ctl({"config", "show", Dir, "--show-secrets"}).Out.contains("OPTIONS_SMTP_PASSWORD = piped s3cret"));
}

// "account set" takes the servers of the address (the table or the guess) as
// the account dialog does, or the ones given; a refused choice writes nothing.
TEST_F(CtlConfig, AccountServersFromTheAddressOrTheOptions) {
  // Opens a fresh store on each call, so the result reflects what the last command saved. The
  // seven fields are joined by single spaces, so empty fields show up as runs of spaces.
  auto servers = [this] {
    ConfigStore data(nullptr, Dir);
    data.SetSaveOnDestroy(false);
    TMemTable& t = data.DataMain();
    return QStringList{t.AsString("OPTIONS_POP3_SERVER"), t.AsString("OPTIONS_POP3_PORT"),
                       t.AsString("OPTIONS_POP3_SECURITY"), t.AsString("OPTIONS_SMTP_SERVER"),
                       t.AsString("OPTIONS_SMTP_PORT"), t.AsString("OPTIONS_SMTP_SECURITY"),
                       t.AsString("OPTIONS_POP3_TYPE")}
        .join(' ');
  };
  ASSERT_EQ(Ctl({"account", "set", Dir, "someone@gmx.de", "--imap"}, "pw\n").Code, 0);
  // An address whose servers the tool knows takes them from its table: IMAP because of --imap,
  // with the fixed ports and security shown.
  EXPECT_EQ(servers(), "imap.gmx.net 993 tls mail.gmx.net 587 starttls 1");
  ASSERT_EQ(Ctl({"account", "set", Dir, "me@example.org", "--outgoing-port", "465"}, "pw\n").Code, 0);
  // An address the table lacks gets guessed hosts: "pop." and "smtp." followed by its domain. An
  // outgoing port of 465 also turns the outgoing security to tls instead of starttls. Without
  // --imap, the type is 0.
  EXPECT_EQ(servers(), "pop.example.org 995 tls smtp.example.org 465 tls 0");
  ASSERT_EQ(Ctl({"account", "set", Dir, "me@example.org", "--incoming-server", "mail.example.org", "--incoming-port",
                 "143", "--incoming-security", "starttls", "--imap", "--outgoing-server", "mail.example.org",
                 "--outgoing-security", "none"},
                "pw\n")
                .Code,
            0);
  // Explicit options override the guess. The outgoing port was not given, so it falls back to 587.
  EXPECT_EQ(servers(), "mail.example.org 143 starttls mail.example.org 587 none 1");
  // An account of the installation's provider keeps no servers: it behaves as before.
  ASSERT_EQ(Ctl({"account", "set", Dir, "someone"}, "pw\n").Code, 0);
  // Here all servers and security fields are empty and the ports are 0. The join gives "" " 0" " "
  // " " " 0" " " " 0", which is " 0   0  0".
  EXPECT_EQ(servers(), " 0   0  0");

  // A snapshot taken before the refused commands. All of them together must leave server.cfg byte
  // for byte the same.
  const QByteArray before = Bytes("server.cfg");
  // The following cases exit with 1: ports outside 1 to 65535, an unknown security value, a host
  // with a space, a host over 100 characters, and a provider without POP3 when --imap is not
  // given. A missing option value or an unknown option is a command-line error and exits with 2.
  for (const auto& [args, code] : std::vector<std::pair<QStringList, int>>{
           {{"a@example.org", "--incoming-port", "0"}, 1},
           {{"a@example.org", "--incoming-port", "99999"}, 1},
           {{"a@example.org", "--outgoing-security", "ssl"}, 1},
           {{"a@example.org", "--incoming-server", "bad host"}, 1},
           {{"a@example.org", "--incoming-server", QString(101, 'a')}, 1},
           {{"a@icloud.com"}, 1},  // no POP3 there
           {{"a@example.org", "--incoming-server"}, 2},
           {{"a@example.org", "--outgoing-colour", "red"}, 2}}) {
    const Result r = Ctl(QStringList{"account", "set", Dir} + args, "pw\n");
    EXPECT_EQ(r.Code, code) << args.join(' ').toStdString();
    EXPECT_FALSE(r.Err.isEmpty());
  }
  EXPECT_EQ(Bytes("server.cfg"), before);
}

TEST_F(CtlConfig, FriendsAndTheAnonymousShare) {
  // The expected list uses the canonical path, because the tool resolves the folder it is given,
  // for example when the temporary folder sits behind a symbolic link.
  const QString share = QDir(Share).canonicalPath();
  EXPECT_EQ(Ctl({"friend", "add", Dir, "ann@example.org", Share}).Code, 0);
  EXPECT_EQ(Ctl({"friend", "add", Dir, "bob@example.org", Share}).Code, 0);
  const ino_t before = Inode("server.cfg");
  // Addresses are compared after trimming spaces and ignoring case, so this counts as a second
  // "ann".
  EXPECT_EQ(Ctl({"friend", "add", Dir, " ANN@example.org", Share}).Code, 1);  // the same friend
  EXPECT_EQ(Inode("server.cfg"), before);  // a refused change writes nothing (a write renames a new file in)
  // A share folder that does not exist is refused.
  EXPECT_EQ(Ctl({"friend", "add", Dir, "carl@example.org", Tmp.filePath("missing")}).Code, 1);
  // Prints one line per friend, the address and the folder separated by a tab, in the order the
  // friends were added.
  EXPECT_EQ(Ctl({"friend", "list", Dir}).Out,
            QString("ann@example.org\t%1\nbob@example.org\t%1\n").arg(share));
  // Removal matches the address regardless of case. Removing an address that is not a friend fails
  // with 1.
  EXPECT_EQ(Ctl({"friend", "remove", Dir, "Ann@Example.org"}).Code, 0);
  EXPECT_EQ(Ctl({"friend", "remove", Dir, "nobody@example.org"}).Code, 1);
  EXPECT_EQ(Ctl({"friend", "list", Dir}).Out, QString("bob@example.org\t%1\n").arg(share));

  EXPECT_EQ(Ctl({"anonymous", Dir, "on", Share}).Code, 0);
  {
    ConfigStore data(nullptr, Dir);
    data.SetSaveOnDestroy(false);
    EXPECT_TRUE(data.DataMain103().AsBoolean("ANONYMOUS_ON"));
    EXPECT_EQ(data.DataMain103().AsString("ANONYMOUS_FOLDER"), share);
    // The current row of the nested USERS table is the remaining friend, bob, who was added by
    // "friend add".
    TMemTable& users = data.DataMain().Nested("USERS");
    EXPECT_TRUE(users.AsBoolean("USER_DOWNLOAD"));  // a new friend has every right flag
  }
  EXPECT_EQ(Ctl({"anonymous", Dir, "off"}).Code, 0);
  // Only "on" and "off" are accepted. Any other word is a command-line error with exit code 2.
  EXPECT_EQ(Ctl({"anonymous", Dir, "maybe"}).Code, 2);
  ConfigStore data(nullptr, Dir);
  data.SetSaveOnDestroy(false);
  EXPECT_FALSE(data.DataMain103().AsBoolean("ANONYMOUS_ON"));
}

TEST_F(CtlConfig, RefusesAConfigurationInUseAndReportsDamage) {
  const QByteArray before = Bytes("server.cfg");
  {
    // Holding the instance lock in this process makes the configuration look as if the program
    // were running. The lock is released at the end of the block, before the damage steps below
    // write to the file.
    InstanceLock running;
    ASSERT_TRUE(running.TryAcquire(Dir));
    for (const QStringList& change :
         {QStringList{"friend", "add", Dir, "ann@example.org", Share}, {"account", "set", Dir, "a"},
          {"option", "set", Dir, "OPTIONS_STARTUP_RUN", "true"}, {"anonymous", Dir, "off"},
          {"friend", "reset", Dir, "ann@example.org"}}) {
      const Result r = Ctl(change);
      EXPECT_EQ(r.Code, 1) << change.join(' ');
      EXPECT_TRUE(r.Err.contains("in use by a running Kestro")) << r.Err;
    }
    EXPECT_EQ(Ctl({"friend", "list", Dir}).Code, 0);  // reading is fine
  }
  EXPECT_EQ(Bytes("server.cfg"), before);

  // Keeps only the first 1000 bytes, so that reading fails. Both a read-only command and a
  // changing command must then fail with 1 and name the damaged file. Afterwards the file must
  // still hold exactly the truncated bytes.
  QByteArray damaged = before;
  damaged.truncate(1000);
  {
    QFile f(Dir + "/server.cfg");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(damaged);
  }
  for (const QStringList& command : {QStringList{"config", "show", Dir}, {"friend", "add", Dir, "x@y.org", Share}}) {
    const Result r = Ctl(command);
    EXPECT_EQ(r.Code, 1);
    EXPECT_TRUE(r.Err.contains(Dir + "/server.cfg")) << r.Err;
  }
  EXPECT_EQ(Bytes("server.cfg"), damaged);
}

// The identity's secret key is shown only on request, set only from standard
// input, and only as a key; the public key follows from it.
TEST_F(CtlConfig, IdentityKeyIsShownAndSetAsASecret) {
  const Result hidden = Ctl({"config", "show", Dir});
  EXPECT_TRUE(hidden.Out.contains("MAIN_IDENTITY_KEY = ********")) << hidden.Out;
  EXPECT_TRUE(Line(hidden.Out, "Identity").contains(Dir + "/server.cfg")) << hidden.Out;
  // The public key is always printed, 44 characters long. The "Secret key" line appears only with
  // --show-secrets.
  EXPECT_EQ(Line(hidden.Out, "Public key").size(), 44);
  EXPECT_EQ(Line(hidden.Out, "Secret key"), "");

  // A second, independent configuration provides a different key pair. Its secret key is then used
  // to set the identity of Dir.
  const QString other = Tmp.filePath("other");
  ASSERT_EQ(Ctl({"config", "init", other}).Code, 0);
  const Result shown = Ctl({"config", "show", other, "--show-secrets"});
  const QString secret = Line(shown.Out, "Secret key");
  ASSERT_EQ(secret.size(), 44);
  EXPECT_TRUE(shown.Out.contains("MAIN_IDENTITY_KEY = " + secret));
  EXPECT_NE(PublicKey(Dir), PublicKey(other));

  const QByteArray before = Bytes("server.cfg");
  // Three refused attempts: the key passed as an argument, text that is not a key on standard
  // input, and the key one character short (43). Each must exit with 1, must not echo the first 20
  // characters of the secret, and must leave server.cfg unchanged.
  for (const auto& [value, input] : std::vector<std::pair<QString, QByteArray>>{
           {secret, {}}, {"-", "not a key\n"}, {"-", secret.left(43).toLatin1() + "\n"}}) {
    const Result r = Ctl({"option", "set", Dir, "MAIN_IDENTITY_KEY", value}, input);
    EXPECT_EQ(r.Code, 1) << value.toStdString();
    EXPECT_FALSE(r.Err.contains(secret.left(20))) << r.Err;  // never echoed
  }
  EXPECT_EQ(Bytes("server.cfg"), before);
  // Once the other configuration's secret is accepted from standard input, both public keys match.
  // This shows that the public key is derived from the secret key and not stored apart from it.
  ASSERT_EQ(Ctl({"option", "set", Dir, "MAIN_IDENTITY_KEY", "-"}, secret.toLatin1() + "\n").Code, 0);
  EXPECT_EQ(PublicKey(Dir), PublicKey(other));
}

// Both friends see the same safety number, each from their own configuration.
TEST_F(CtlConfig, FriendKeyShowsTheSameSafetyNumberOnBothSides) {
  const QString bob = Tmp.filePath("bob");
  ASSERT_EQ(Ctl({"config", "init", bob}).Code, 0);
  const QString ownKey = PublicKey(Dir), bobKey = PublicKey(bob);
  // The peer key is stored under a mixed-case address. The lookup below, with a leading space and
  // a different case, must still find it.
  AddPeerKey(Dir, "Bob@Example.org", bobKey);
  AddPeerKey(bob, "ann@example.org", ownKey);

  const Result mine = Ctl({"friend", "key", Dir, " bob@example.ORG"});
  ASSERT_EQ(mine.Code, 0) << mine.Err;
  EXPECT_EQ(Line(mine.Out, "Own key"), ownKey);
  EXPECT_EQ(Line(mine.Out, "Friend's key"), bobKey);
  EXPECT_EQ(Line(mine.Out, "New key"), "");
  EXPECT_EQ(Line(mine.Out, "State"), "trusted since 2026-12-01T10:00:00Z");
  const QString number = Line(mine.Out, "Safety number");
  // Twelve groups of five digits separated by single spaces: 60 digits, 71 characters in total.
  EXPECT_TRUE(QRegularExpression("^\\d{5}( \\d{5}){11}$").match(number).hasMatch()) << number;

  const Result theirs = Ctl({"friend", "key", bob, "ann@example.org"});
  EXPECT_EQ(Line(theirs.Out, "Own key"), bobKey);
  // Bob's side shows the same number from the keys in the other order, so the number does not
  // depend on which friend computes it.
  EXPECT_EQ(Line(theirs.Out, "Safety number"), number);
}

// The decisions on a key, one after another on one configuration; a refused
// one says why and writes nothing.
TEST_F(CtlConfig, FriendKeyDecisions) {
  // The own key is kept so the end of the test can check that resetting a friend's key leaves the
  // identity untouched.
  const QString oldKey = PublicKey(Dir);
  for (const char* name : {"k1", "k2"}) ASSERT_EQ(Ctl({"config", "init", Tmp.filePath(name)}).Code, 0);
  // Two fresh configurations provide two distinct public keys to act as a friend's key and its
  // replacement. Carl and dora start with a pending new key, bob without one.
  const QString key = PublicKey(Tmp.filePath("k1")), newKey = PublicKey(Tmp.filePath("k2"));
  AddPeerKey(Dir, "bob@example.org", key);
  AddPeerKey(Dir, "carl@example.org", key, newKey);
  AddPeerKey(Dir, "dora@example.org", key, newKey);
  ASSERT_EQ(Line(Ctl({"friend", "key", Dir, "carl@example.org"}).Out, "New key"), newKey);

  // Each step names a "friend" subcommand and its arguments, the expected exit code, and the text
  // expected on stderr when it is refused. It also names the friend whose state line is checked
  // afterwards. The steps depend on the ones before them: "keep carl" succeeds once, and the
  // repeat then has nothing to keep.
  const struct {
    QStringList Args;
    int Code;
    const char* Says;       // in stderr when refused
    const char* Address;    // whose key to look at afterwards
    const char* State;      // the start of its state line
    bool HasNewKey;         // the friend's key is newKey
  } steps[] = {
      {{"verify", "nobody@example.org"}, 1, "no key of nobody@example.org is known", "bob", "trusted since", false},
      {{"accept", "bob@example.org"}, 1, "nothing to accept", "bob", "trusted since", false},
      {{"keep", "bob@example.org"}, 1, "nothing to keep", "bob", "trusted since", false},
      {{"reset", "nobody@example.org"}, 1, "no key of nobody@example.org", "bob", "trusted since", false},
      {{"verify", "carl@example.org"}, 1, "decide on it first", "carl", "KEY CHANGED", false},
      {{"verify", "bob@example.org", "--of"}, 2, "unknown option --of", "bob", "trusted since", false},
      {{"verify", "BOB@example.org"}, 0, "", "bob", "verified (trusted since", false},
      {{"verify", "bob@example.org", "--off"}, 0, "", "bob", "trusted since", false},
      {{"verify", "carl@example.org", "--off"}, 0, "", "carl", "KEY CHANGED", false},
      {{"keep", "carl@example.org"}, 0, "", "carl", "trusted since 2026-12-01", false},
      {{"keep", "carl@example.org"}, 1, "nothing to keep", "carl", "trusted since 2026-12-01", false},
      {{"accept", "dora@example.org"}, 0, "", "dora", "trusted since 20", true},
      {{"accept", "dora@example.org"}, 1, "nothing to accept", "dora", "trusted since 20", true},
      {{"reset", "bob@example.org"}, 0, "", "bob", "not known yet", false},
      {{"reset", "bob@example.org"}, 1, "no key of bob@example.org", "bob", "not known yet", false},
  };
  // For each step: snapshot the file, run the command, and on refusal require the message and
  // unchanged bytes. Then read the named friend's state line and current key.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Args.join(' ').toStdString());
    const QByteArray before = Bytes("server.cfg");
    // Args[0] is the subcommand, which goes before the folder. The rest of the arguments follow
    // the folder.
    const Result r = Ctl(QStringList{"friend", step.Args[0], Dir} + step.Args.mid(1));
    EXPECT_EQ(r.Code, step.Code) << r.Err;
    if (step.Code != 0) {
      EXPECT_TRUE(r.Err.contains(step.Says)) << r.Err;
      EXPECT_EQ(Bytes("server.cfg"), before);
    }
    const Result shown = Ctl({"friend", "key", Dir, QString(step.Address) + "@example.org"});
    EXPECT_TRUE(Line(shown.Out, "State").startsWith(step.State)) << shown.Out;
    // A forgotten friend prints "none" as their key, so the key is compared only while one is
    // known.
    if (QString(step.State) != "not known yet")
      EXPECT_EQ(Line(shown.Out, "Friend's key"), step.HasNewKey ? newKey : key);
  }
  // Not known: the own key still, the state, and an exit code that says so.
  const Result unknown = Ctl({"friend", "key", Dir, "bob@example.org"});
  // After "reset bob", the lookup exits with 1 but still prints the own key, "none" as the
  // friend's key, and no safety number.
  EXPECT_EQ(unknown.Code, 1);
  EXPECT_EQ(Line(unknown.Out, "Own key"), oldKey);
  EXPECT_EQ(Line(unknown.Out, "Friend's key"), "none");
  EXPECT_EQ(Line(unknown.Out, "Safety number"), "");
  // A changed key shows both safety numbers.
  AddPeerKey(Dir, "erin@example.org", key, newKey);
  const Result changed = Ctl({"friend", "key", Dir, "erin@example.org"});
  EXPECT_EQ(changed.Code, 0);
  // Carl kept key and dora accepted newKey. So erin's current number must equal carl's, and the
  // number erin would get with the new key must equal dora's.
  EXPECT_EQ(Line(changed.Out, "Safety number"), Line(Ctl({"friend", "key", Dir, "carl@example.org"}).Out, "Safety number"));
  EXPECT_EQ(Line(changed.Out, "New safety number"), Line(Ctl({"friend", "key", Dir, "dora@example.org"}).Out, "Safety number"));
}

TEST_F(CtlConfig, CfbListAndCat) {
  const QString file = Tmp.filePath("plain.cfb");
  {
    // Builds a plain compound file with two streams. The streams and the root go out of scope at
    // the end of the block, before the tool opens the file.
    TRootStorage root(file, stgReadWrite, stgExclusive, false, true);
    TStorageStream a("Alpha", true, stgReadWrite, root);
    a.WriteAll(QByteArray("first stream\n"));
    TStorageStream b("Beta", true, stgReadWrite, root);
    b.WriteAll(QByteArray(5000, 'b'));
  }
  const Result list = Ctl({"cfb", "list", file});
  EXPECT_EQ(list.Code, 0);
  // Each line gives the stream size and name separated by a tab. 13 is the length of "first
  // stream\n", and 5000 is the length of Beta.
  EXPECT_EQ(list.Out, "5000\tBeta\n13\tAlpha\n");  // the format orders shorter names first
  // "alpha" finds "Alpha", so stream names are matched regardless of case.
  EXPECT_EQ(Ctl({"cfb", "cat", file, "alpha"}).Out, "first stream\n");
  const Result missing = Ctl({"cfb", "cat", file, "Gamma"});
  EXPECT_EQ(missing.Code, 1);
  EXPECT_TRUE(missing.Err.contains("stream open failed")) << missing.Err;
  // The configuration file is encrypted, so it does not open as a compound file, and the tool says
  // so with exit code 1.
  const Result encrypted = Ctl({"cfb", "list", Dir + "/server.cfg"});  // encrypted: no compound file
  EXPECT_EQ(encrypted.Code, 1);
  EXPECT_TRUE(encrypted.Err.contains("not a storage file")) << encrypted.Err;
}
