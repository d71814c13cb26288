// The application object: loading, saving, autostart, and a damaged configuration.
#include "state/AppState.h"
#include "config/Storage.h"
#include "platform/Autostart.h"
#include "MainTestEnv.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Dir is declared before Env, so the temporary folder exists when MainTestEnv writes the settings
// file into it; swapping the two members would break every test.
class MainTest : public ::testing::Test {
protected:
  QTemporaryDir Dir;
  MainTestEnv Env{Dir.path()};
};

struct FriendRow {
  QString Address, Folder;
  bool Authent, CmdLine, ChangeDir, Download;
};
// The leading blank and capitals of the first address and the non-ASCII folder must come back
// unchanged.
const std::vector<FriendRow> kFriends = {
    {" Ann@Example.org", "/srv/ann", true, false, true, false},
    {"bob@example.org", QString::fromUtf8("/srv/bøb"), false, true, false, true},
    {"carl@example.org", "/srv/carl", true, true, true, true},
};
const QStringList kAddresses = {"one@x.org", "two@x.org", "Three@x.org", "three@x.org", "five@x.org"};

}  // namespace

TEST_F(MainTest, FreshConfigurationLoadsEmptyAndItsOwnerWritesBothFiles) {
  auto* owner = new QObject;
  // With an owner, the application object is freed with the owner rather than by the test.
  auto* main = new AppState(owner);
  EXPECT_EQ(main->parent(), owner);
  EXPECT_FALSE(main->SecondStart());
  EXPECT_EQ(main->Options().PollPeriod(), 0);  // a table without rows reads 0
  EXPECT_EQ(main->Options().AttachVolume(), 0);
  EXPECT_TRUE(main->Options().IncomingSsl());  // not stored: keeps its preset
  EXPECT_FALSE(main->Anonymous().Enabled());
  EXPECT_EQ(main->ExeName(), "/opt/kestro/bin/kestro --from-autostart");
  EXPECT_EQ(main->HomePage(), "https://example.org/home");
  EXPECT_EQ(main->QuickStart(), "/opt/kestro/quickstart.pdf");
  EXPECT_EQ(main->LogFolder(), Env.Root + "/log");
  EXPECT_EQ(main->LocalizerExt(), "ES");
  EXPECT_TRUE(main->TempInput().startsWith(Env.Root + "/in/conf-"));  // its own part of the folder
  EXPECT_TRUE(main->TempOutput().startsWith(Env.Root + "/out/conf-"));
  EXPECT_EQ(main->Data().MainFile(), Env.Conf() + "/server.cfg");
  // The new key pair of a fresh configuration is written at once.
  EXPECT_TRUE(QFile::exists(Env.Conf() + "/server.cfg"));
  delete owner;  // frees the application object, which writes

  // The key file cipher decrypts each file; each must hold exactly one element, stored under the
  // path of its table.
  MessageCipher cipher;
  ConfigStore::KeyFileCipher(cipher);
  for (const auto& [file, table] : {std::pair{QString("server.cfg"), kTableMain}, {QString("server103.cfg"), kTableMain103}}) {
    auto root = TRootStorage::FromBytes(cipher.Decrypt(ReadFile(Env.Conf() + "/" + file)));
    ASSERT_EQ(root->Elements().size(), 1u) << file.toStdString();
    EXPECT_EQ(root->Elements()[0].Path, table);
  }
  ConfigStore data(nullptr, Env.Conf());
  // The reader must not write back when it is destroyed, or it would change the files under test.
  data.SetSaveOnDestroy(false);
  // Each table holds one row after the owner's save, and the main row's USERS table is empty.
  EXPECT_EQ(data.DataMain().RecordCount(), 1);
  EXPECT_EQ(data.DataMain103().RecordCount(), 1);
  EXPECT_EQ(data.DataMain().Nested("USERS").RecordCount(), 0);
}

TEST_F(MainTest, WhatOneObjectSavesTheNextReadsBack) {
  {
    AppState main(nullptr);
    main.SetSecondStart(true);
    main.SetCloseOn(true);
    ProgramOptions& o = main.Options();
    o.SetDownloadFolder("/home/me/Downloads");
    // The RECENT: prefix and the elsewhere.org domain are kept as login, while the SMTP address
    // read back uses the installation's domain.
    o.SetIncomingLogin("RECENT:me@elsewhere.org");
    o.SetIncomingPassword("s3cret");
    // Protocol 1 is read back with the IMAP4 port of the installation as the incoming port.
    o.SetIncomingProtocol(1);
    o.SetPollPeriod(30);
    o.SetStartupSystem(true);
    o.SetStartupTray(true);
    o.SetStartupRun(true);
    o.SetStartupAbout(true);
    o.SetAttachCompress(9);
    o.SetAttachVolume(2000000);
    o.SetTimeoutClient(7200);
    for (const QString& a : kAddresses) main.Addresses().Remember(a);
    main.SetRemoteHost("Three@x.org");
    for (const FriendRow& f : kFriends) {
      Friend* u = main.Users().Add();
      u->SetAddress(f.Address);
      u->SetFolder(f.Folder);
      u->SetAuthent(f.Authent);
      u->SetCmdLine(f.CmdLine);
      u->SetChangeDir(f.ChangeDir);
      u->SetDownload(f.Download);
    }
    main.Anonymous().SetEnabled(true);
    main.Anonymous().SetFolder("/srv/public");
    main.Anonymous().SetCmdLine(false);
    main.Anonymous().SetDownload(true);  // a fresh table read them all as false
  }
  // StartupSystem on at save wrote an entry with the installation's NAME as its command.
  EXPECT_EQ(ReadAutostartEntry(), "/opt/kestro/bin/kestro --from-autostart");

  AppState main(nullptr);
  EXPECT_TRUE(main.SecondStart());
  EXPECT_TRUE(main.CloseOn());
  EXPECT_EQ(main.RemoteHost(), "Three@x.org");
  const ProgramOptions& o = main.Options();
  EXPECT_EQ(o.DownloadFolder(), "/home/me/Downloads");
  EXPECT_EQ(o.IncomingLogin(), "RECENT:me@elsewhere.org");
  EXPECT_EQ(o.SmtpAddress(), "me@" + o.Provider().Domain);  // derived again by the setter
  EXPECT_EQ(o.IncomingPassword(), "s3cret");
  EXPECT_EQ(o.IncomingProtocol(), 1);
  EXPECT_EQ(o.IncomingPort(), o.Provider().Imap4Port);
  EXPECT_EQ(o.PollPeriod(), 30);
  EXPECT_TRUE(o.StartupSystem());
  EXPECT_TRUE(o.StartupTray());
  EXPECT_TRUE(o.StartupRun());
  EXPECT_TRUE(o.StartupAbout());
  EXPECT_EQ(o.AttachCompress(), 9);
  EXPECT_EQ(o.AttachVolume(), 2000000);
  EXPECT_EQ(o.TimeoutClient(), 7200);
  EXPECT_EQ(main.Addresses().Addresses(), kAddresses);
  ASSERT_EQ(main.Users().Count(), 3);
  for (int i = 0; i < 3; ++i) {
    const Friend* u = main.Users().Items(i);
    EXPECT_EQ(u->Address(), kFriends[i].Address);
    EXPECT_EQ(u->Folder(), kFriends[i].Folder);
    EXPECT_EQ(u->Authent(), kFriends[i].Authent);
    EXPECT_EQ(u->CmdLine(), kFriends[i].CmdLine);
    EXPECT_EQ(u->ChangeDir(), kFriends[i].ChangeDir);
    EXPECT_EQ(u->Download(), kFriends[i].Download);
  }
  EXPECT_TRUE(main.Anonymous().Enabled());
  EXPECT_EQ(main.Anonymous().Folder(), "/srv/public");
  EXPECT_FALSE(main.Anonymous().CmdLine());
  EXPECT_TRUE(main.Anonymous().Download());
}

TEST_F(MainTest, AutostartEntryDecidesStartupSystem) {
  {
    AppState main(nullptr);
    main.Options().SetStartupSystem(true);
  }
  ASSERT_FALSE(ReadAutostartEntry().isEmpty());
  RemoveAutostartEntry();  // removed by hand: the option is off at the next start
  {
    AppState main(nullptr);
    EXPECT_FALSE(main.Options().StartupSystem());
    // ReadAutostart reports the missing entry as off.
    EXPECT_FALSE(main.ReadAutostart());
  }
  WriteAutostartEntry("/somewhere/kestro");  // and on again although the file says off
  AppState main(nullptr);
  EXPECT_TRUE(main.Options().StartupSystem());
  main.Options().SetStartupSystem(false);
  // With the option off, WriteAutostart removes the entry file.
  main.WriteAutostart();
  EXPECT_FALSE(QFile::exists(AutostartFile()));
}

TEST_F(MainTest, RemoteHostOutsideTheHistoryIsSavedEmpty) {
  for (const auto& [remote, kept] : {std::pair{QString("two@x.org"), true}, {QString("TWO@x.org"), false},
                                     {QString("nobody@x.org"), false}}) {
    {
      AppState main(nullptr);
      // The history is cleared first so each pass starts from the same single address.
      main.Addresses().Clear();
      main.Addresses().Remember("two@x.org");
      main.SetRemoteHost(remote);
    }
    AppState main(nullptr);
    EXPECT_EQ(main.RemoteHost(), kept ? remote : QString()) << remote.toStdString();
  }
}

TEST_F(MainTest, SaveReachesTheFilesAtOnce) {
  AppState main(nullptr);
  main.Users().Add()->SetAddress("early@x.org");
  main.Save();
  main.Save();  // a second save replaces the rows, it does not add to them
  // The second reader sees the saved row while main is still alive, so Save does not wait for
  // destruction.
  ConfigStore reader(nullptr, Env.Conf());
  reader.SetSaveOnDestroy(false);
  TMemTable& users = reader.DataMain().Nested("USERS");
  ASSERT_EQ(users.RecordCount(), 1);
  EXPECT_EQ(users.AsString("USER_ADDRESS"), "early@x.org");
}

TEST_F(MainTest, DamagedConfigurationBuildsNoObjectAndTouchesNothing) {
  { AppState main(nullptr); }
  for (const QString& file : {QString("server.cfg"), QString("server103.cfg")}) {
    SCOPED_TRACE(file.toStdString());
    const QString path = Env.Conf() + "/" + file;
    const QByteArray sound = ReadFile(path);
    QByteArray damaged = sound;
    // Flips every bit of byte 100, which needs each file to be longer than 100 bytes.
    damaged[100] = static_cast<char>(damaged[100] ^ 0xFF);
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(damaged);
    }
    // A copy of the other file, to show the failed load did not rewrite it.
    const QByteArray otherBefore = ReadFile(Env.Conf() + "/" + (file == "server.cfg" ? "server103.cfg" : "server.cfg"));
    QObject owner;
    try {
      // Construction must throw; the error names the damaged file.
      new AppState(&owner);
      ADD_FAILURE() << "built";
    } catch (const ConfigFileError& e) {
      EXPECT_TRUE(QString(e.what()).contains(path)) << e.what();
    }
    // The failed object is not left among the owner's children.
    EXPECT_TRUE(owner.children().isEmpty());
    EXPECT_EQ(ReadFile(path), damaged);
    EXPECT_EQ(ReadFile(Env.Conf() + "/" + (file == "server.cfg" ? "server103.cfg" : "server.cfg")), otherBefore);
    // The sound file is put back so the next pass damages only the other file.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(sound);
  }
}

TEST_F(MainTest, EachConfigurationHasItsOwnTemporaryFolders) {
  const QString otherConf = Dir.path() + "/second conf";
  // again uses the same configuration as first, so it must get the same folders; second's folder
  // name has a blank.
  AppState first(nullptr), second(nullptr, otherConf), again(nullptr);
  for (const AppState* m : {&first, &second}) {
    EXPECT_TRUE(m->TempInput().startsWith(Dir.path() + "/in/")) << m->TempInput().toStdString();
    EXPECT_TRUE(m->TempOutput().startsWith(Dir.path() + "/out/")) << m->TempOutput().toStdString();
  }
  EXPECT_NE(first.TempInput(), second.TempInput());
  EXPECT_NE(first.TempOutput(), second.TempOutput());
  EXPECT_EQ(first.TempInput(), again.TempInput());  // the same folder each start
  // The blank in the folder name becomes _ in the name of the temporary folder.
  EXPECT_TRUE(second.TempInput().section('/', -1).startsWith("second_conf-"));

  // The start-up clean-up of one leaves the other's files alone.
  ASSERT_TRUE(WriteFile(second.TempInput() + "/20260101000000001/disk.001", "volume"));
  ASSERT_TRUE(WriteFile(second.TempOutput() + "/20260101000000002/disk.001", "volume"));
  ASSERT_TRUE(WriteFile(first.TempInput() + "/left.txt", "x"));
  // Clean-up empties first's folders but keeps the folders themselves and leaves second's files
  // alone.
  first.CleanTempFolders();
  EXPECT_FALSE(QFile::exists(first.TempInput() + "/left.txt"));
  EXPECT_TRUE(QDir(first.TempInput()).exists());
  EXPECT_EQ(ReadFile(second.TempInput() + "/20260101000000001/disk.001"), "volume");
  EXPECT_EQ(ReadFile(second.TempOutput() + "/20260101000000002/disk.001"), "volume");
}

// The user's running requests are kept in the main table's nested table
// "REQUESTS"; a file written before that table existed loads with none and
// is written with it from then on.
TEST_F(MainTest, KeptRequestsRoundTripAndAnOlderFileWithoutThemLoads) {
  {
    // A file as older versions wrote it: the main table without "REQUESTS"
    // and the fields added after it.
    std::vector<FieldDef> fields = ConfigStore::MainFields();
    // The fields added to the main table after older files were written.
    const QStringList later{"REQUESTS", "OPTIONS_POP3_SECURITY", "OPTIONS_SMTP_SECURITY", "MAIN_ACCOUNT_WORKED",
                            "MAIN_IDENTITY_KEY", "PEERKEYS"};
    std::erase_if(fields, [&](const FieldDef& f) { return later.contains(f.Name); });
    // Proves that all six names were found and removed, so a misspelt name cannot slip through.
    ASSERT_EQ(fields.size() + later.size(), ConfigStore::MainFields().size());
    // One main row with a remote host and one address, built as an older version would have
    // written it.
    TMemTable older(kTableMain);
    older.Define(fields);
    older.Edit();
    older.SetString("MAIN_REMOTE_HOST", "one@x.org");
    older.Nested("ADDRESSES").Append();
    older.Nested("ADDRESSES").SetString("ADDRESS_ADDRESS", "one@x.org");
    older.Nested("ADDRESSES").Post();
    older.Post();
    MessageCipher cipher;
    ConfigStore::KeyFileCipher(cipher);
    QDir().mkpath(Env.Conf());
    // Encoded with the key file cipher, as ConfigStore writes its own files.
    ASSERT_TRUE(WriteFile(Env.Conf() + "/server.cfg", ConfigStore::EncodeFile(older, cipher)));
  }
  // Values a lossy store would change: CR LF separated names with a backslash and non-ASCII
  // letters, a fractional percentage (66.66…), and a size of 5000000000, beyond any 32-bit
  // integer.
  const KeptRequest download{"20261211013000123", "Bob@Example.org", "me@x.org", "download",
                             QString::fromUtf8("a.bin\r\nsub\\ünï.txt\r\n"), 50 + 50.0 / 3, 3,
                             qint64(5000000000), "01:30:00", "2026-12-11T01:35:00.250Z",
                             Env.Root + "/in/x/20261211013000123"};
  // This request also fills the two trailing key fields, which must come back unchanged.
  const KeptRequest list{"20261211014000000", "carl@x.org", "me@x.org", "list", "", 50, 0, 0, "01:40:00",
                         "2026-12-11T01:40:00.000Z", Env.Root + "/in/x/20261211014000000",
                         "aGVsbG8gZXBoZW1lcmFsIGtleSBvZiB0aGUgYW5zd2VyISE=", "ZnJpZW5kJ3MgcHVibGljIGtleSwgc2VhbGVkIHdpdGghIQ=="};
  QByteArray identity;
  {
    AppState main(nullptr);
    EXPECT_TRUE(main.Requests().isEmpty());
    EXPECT_TRUE(main.PeerKeys().Peers().isEmpty());
    EXPECT_FALSE(main.Identity().IsNull());  // made for the older file, and kept from now on
    identity = main.Identity().Public;
    EXPECT_EQ(main.RemoteHost(), "one@x.org");  // the rest of the older file is read as before
    EXPECT_EQ(main.Addresses().Addresses(), QStringList({"one@x.org"}));
    // SetRequests replaces the kept list; the destructor writes it with the new REQUESTS table.
    main.SetRequests({download, list});
  }
  {
    AppState main(nullptr);
    EXPECT_EQ(main.Identity().Public, identity);
    ASSERT_EQ(main.Requests().size(), 2);
    EXPECT_EQ(main.Requests()[0], download);
    EXPECT_EQ(main.Requests()[1], list);
    main.SetRequests({list});  // one ended: it is no longer kept
  }
  AppState main(nullptr);
  ASSERT_EQ(main.Requests().size(), 1);
  EXPECT_EQ(main.Requests()[0], list);
}

// Servers chosen for the account are stored with their security modes and
// read back; a file without the modes (written before them) keeps the
// installation's servers, whatever its server fields hold.
TEST_F(MainTest, ChosenServersRoundTripAndAnOlderFileKeepsTheInstallations) {
  {
    AppState main(nullptr);
    ProgramOptions& o = main.Options();
    o.SetIncomingLogin("recent:me@gmx.de");
    o.SetIncomingProtocol(1);
    // An IMAP server with Tls and an SMTP server with StartTls, chosen for the account.
    o.ChooseServers({"imap.gmx.net", 993, MailSecurity::Tls}, {"mail.gmx.net", 587, MailSecurity::StartTls});
  }
  {
    AppState main(nullptr);
    const ProgramOptions& o = main.Options();
    ASSERT_TRUE(o.ServersChosen());
    EXPECT_EQ(o.IncomingHost(), "imap.gmx.net");
    EXPECT_EQ(o.IncomingPort(), 993);
    EXPECT_EQ(o.IncomingSecurity(), MailSecurity::Tls);
    EXPECT_EQ(o.SmtpServer(), "mail.gmx.net");
    EXPECT_EQ(o.SmtpPort(), 587);
    EXPECT_EQ(o.SmtpSecurity(), MailSecurity::StartTls);
    // With servers chosen, the SMTP address keeps the login's domain instead of the
    // installation's.
    EXPECT_EQ(o.SmtpAddress(), "me@gmx.de");
    TMemTable& t = main.Data().DataMain();
    // The modes are stored as lower-case text, and Tls also sets the older SSL flag.
    EXPECT_EQ(t.AsString("OPTIONS_POP3_SECURITY"), "tls");
    EXPECT_EQ(t.AsString("OPTIONS_SMTP_SECURITY"), "starttls");
    EXPECT_TRUE(t.AsBoolean("OPTIONS_POP3_SSL"));
    // Back to the installation's servers: the fields are emptied.
    main.Options().SetIncomingProtocol(0);
  }
  {
    AppState main(nullptr);
    EXPECT_FALSE(main.Options().ServersChosen());
    // Going back to protocol 0 empties the server and mode fields.
    EXPECT_EQ(main.Data().DataMain().AsString("OPTIONS_POP3_SERVER"), "");
    EXPECT_EQ(main.Data().DataMain().AsString("OPTIONS_SMTP_SECURITY"), "");
  }

  // An older file: server fields filled by another program, no modes.
  std::vector<FieldDef> fields = ConfigStore::MainFields();
  // Dropping the two mode fields makes the table look like one written before them.
  std::erase_if(fields, [](const FieldDef& f) {
    return f.Name == "OPTIONS_POP3_SECURITY" || f.Name == "OPTIONS_SMTP_SECURITY";
  });
  TMemTable older(kTableMain);
  older.Define(fields);
  older.Edit();
  // Server fields that must be ignored because no modes are present.
  older.SetString("OPTIONS_POP3_ACCOUNT", "me@elsewhere.org");
  older.SetInteger("OPTIONS_POP3_TYPE", 1);
  older.SetString("OPTIONS_POP3_SERVER", "mail.elsewhere.org");
  older.SetInteger("OPTIONS_POP3_PORT", 143);
  older.SetString("OPTIONS_SMTP_SERVER", "mail.elsewhere.org");
  older.SetInteger("OPTIONS_SMTP_PORT", 25);
  older.Post();
  MessageCipher cipher;
  ConfigStore::KeyFileCipher(cipher);
  ASSERT_TRUE(WriteFile(Env.Conf() + "/server.cfg", ConfigStore::EncodeFile(older, cipher)));
  AppState main(nullptr);
  const ProgramOptions& o = main.Options();
  EXPECT_FALSE(o.ServersChosen());
  // With protocol 1 and no chosen servers, the installation's IMAP4 server and port and its domain
  // are used.
  EXPECT_EQ(o.IncomingHost(), o.Provider().Imap4Server);
  EXPECT_EQ(o.IncomingPort(), o.Provider().Imap4Port);
  EXPECT_EQ(o.SmtpServer(), o.Provider().SmtpServer);
  EXPECT_EQ(o.SmtpAddress(), "me@" + o.Provider().Domain);
}
