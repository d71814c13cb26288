/*
 * Checks the platform layer against a private environment: the Environment fixture points the XDG
 * folders and KESTRO_RUNTIME_DIR into a fresh temporary folder, so settings, autostart entries,
 * instance locks and named semaphore slot files are all made there. Settings are read from an INI
 * file named by KESTRO_SETTINGS, or from built-in defaults when it is unset. Cross-process
 * behaviour (locks, semaphore slots that return after a holder dies) is tested by forking
 * children. The closing flag and pace factor are process-wide, so the last test restores both
 * before it ends.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/Autostart.h"
#include "platform/Closing.h"
#include "platform/InstanceLock.h"
#include "platform/NamedSemaphore.h"
#include "platform/Settings.h"

namespace {

// Runs body in a child process and returns its exit code (or -signal).
template <class F>
int InChild(F body) {
  const pid_t pid = ::fork();
  // _exit ends the child without running atexit handlers or flushing stdio buffers inherited from
  // the parent, so the child's end does not disturb the parent's test state; the body's int
  // becomes the exit status, of which only the low 8 bits survive.
  if (pid == 0) _exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A normal exit gives the body's value; death by a signal gives its negated number, so a crash
  // cannot be mistaken for a result of 0 or 1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

class Environment : public ::testing::Test {
protected:
  // Runs before every test, so each test sees only its own temporary folder; KESTRO_SETTINGS is
  // unset so that a settings file left by an earlier test is not read.
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toUtf8());
    qputenv("XDG_STATE_HOME", home.filePath("state").toUtf8());
    qputenv("KESTRO_RUNTIME_DIR", home.filePath("run").toUtf8());
    qunsetenv("KESTRO_SETTINGS");
  }
  // Built before SetUp runs and removed with its contents when the fixture is destroyed.
  QTemporaryDir home;
};

}  // namespace

TEST_F(Environment, SettingsWithoutFileAreThoseOfADefaultInstallation) {
  const InstallSettings s = InstallSettings::Read();
  EXPECT_FALSE(s.FileExists);
  EXPECT_EQ(s.Conf, home.filePath("config") + "/kestro");
  EXPECT_EQ(s.Log, home.filePath("state") + "/kestro");
  EXPECT_TRUE(s.TempInput.startsWith(home.filePath("cache") + "/kestro"));
  EXPECT_TRUE(s.TempOutput.startsWith(home.filePath("cache") + "/kestro"));
  // Input and output temporary folders must differ even though both lie under the cache folder.
  EXPECT_NE(s.TempInput, s.TempOutput);
  EXPECT_FALSE(s.Name.isEmpty());
  EXPECT_FALSE(s.Home.isEmpty());
  EXPECT_EQ(s.Pace, 1.0);
  EXPECT_EQ(s.Provider.IncomingPort, 995);
  EXPECT_EQ(s.Provider.SmtpPort, 465);
  EXPECT_TRUE(s.Provider.Ssl);
}

TEST_F(Environment, SettingsFileValuesAndMissingValues) {
  const QString path = home.filePath("settings.ini");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // PACE=0 must be read as the number 0, not replaced by the default of 1; TEMP_INPUT and HOME are
  // left out on purpose.
  f.write("[Options]\nCONF=/srv/conf\nLOG=/srv/log\nLocalizerExt=ES\nPACE=0\n"
          "[Provider]\nPOP3_SERVER=127.0.0.1\nPOP3_PORT=11995\nDOMAIN=example.test\nSSL=true\nCA_FILE=/srv/ca.pem\n");
  f.close();
  qputenv("KESTRO_SETTINGS", path.toUtf8());
  const InstallSettings s = InstallSettings::Read();
  EXPECT_TRUE(s.FileExists);
  EXPECT_EQ(s.Conf, "/srv/conf");
  EXPECT_EQ(s.Log, "/srv/log");
  EXPECT_EQ(s.LocalizerExt, "ES");
  EXPECT_EQ(s.TempInput, "");  // a missing value reads as empty text
  EXPECT_EQ(s.Home, "");
  EXPECT_EQ(s.Pace, 0.0);
  EXPECT_EQ(s.Provider.IncomingHost, "127.0.0.1");
  EXPECT_EQ(s.Provider.IncomingPort, 11995);
  EXPECT_EQ(s.Provider.Imap4Port, 993);  // presets where the file says nothing
  EXPECT_EQ(s.Provider.Domain, "example.test");
  EXPECT_EQ(s.Provider.CaFile, "/srv/ca.pem");
}

// The security of each connection: written, or the usual mode of its port.
TEST_F(Environment, SettingsSecurityModes) {
  // As the cases show, ports 995, 993 and 465 give Tls and 110, 143 and 587 give StartTls; another
  // port follows SSL (SSL=false gives None); a written *_SECURITY value wins, with blanks and
  // letter case ignored, and an unknown value such as bogus falls back to the port rule.
  struct Case {
    const char* Provider;
    MailSecurity Pop3, Imap4, Smtp;
  } cases[] = {
      {"", MailSecurity::Tls, MailSecurity::Tls, MailSecurity::Tls},
      {"POP3_PORT=110\nIMAP4_PORT=143\nSMTP_PORT=587\n", MailSecurity::StartTls, MailSecurity::StartTls,
       MailSecurity::StartTls},
      {"SSL=false\nPOP3_PORT=11110\nSMTP_PORT=465\n", MailSecurity::None, MailSecurity::Tls, MailSecurity::Tls},
      {"SSL=false\nPOP3_PORT=11110\nPOP3_SECURITY= StartTLS \nIMAP4_SECURITY=none\nSMTP_SECURITY=bogus\n",
       MailSecurity::StartTls, MailSecurity::None, MailSecurity::Tls},
  };
  const QString path = home.filePath("settings.ini");
  for (const Case& c : cases) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file is truncated on each pass, so a case sees only its own lines under [Provider].
    f.write(QByteArray("[Provider]\n") + c.Provider);
    f.close();
    qputenv("KESTRO_SETTINGS", path.toUtf8());
    // Read parses the file again on each call, so each case gets its own values.
    const ProviderSettings p = InstallSettings::Read().Provider;
    EXPECT_EQ(p.IncomingSecurity, c.Pop3) << c.Provider;
    EXPECT_EQ(p.Imap4Security, c.Imap4) << c.Provider;
    EXPECT_EQ(p.SmtpSecurity, c.Smtp) << c.Provider;
  }
}

TEST_F(Environment, AutostartEntry) {
  // No entry exists in a fresh folder, and removing a missing entry still reports success.
  EXPECT_EQ(ReadAutostartEntry(), "");
  EXPECT_TRUE(RemoveAutostartEntry());
  ASSERT_TRUE(WriteAutostartEntry("/usr/bin/kestro"));
  // The entry lives under XDG_CONFIG_HOME/autostart.
  EXPECT_TRUE(QFile::exists(home.filePath("config") + "/autostart/kestro.desktop"));
  EXPECT_EQ(ReadAutostartEntry(), "/usr/bin/kestro");
  ASSERT_TRUE(WriteAutostartEntry(""));  // an empty command does not count as on
  EXPECT_EQ(ReadAutostartEntry(), "");
  EXPECT_TRUE(RemoveAutostartEntry());
  // After removal the file is gone, not merely emptied.
  EXPECT_FALSE(QFile::exists(AutostartFile()));
}

// An entry that the desktop's settings turned off starts nothing, so it counts as off.
TEST_F(Environment, AutostartEntryTurnedOffByTheDesktopCountsAsOff) {
  // Only the Hidden and X-GNOME-Autostart-enabled keys of the [Desktop Entry] group count; blanks
  // around = are allowed, while a localized key such as Hidden[de] and the same key in another
  // group are ignored.
  const struct {
    const char* Lines;
    bool On;
  } cases[] = {
      {"Exec=/usr/bin/kestro\n", true},
      {"Exec=/usr/bin/kestro\nHidden=true\n", false},
      {"Hidden = true\nExec = /usr/bin/kestro\n", false},
      {"Exec=/usr/bin/kestro\nX-GNOME-Autostart-enabled=false\n", false},
      {"Exec=/usr/bin/kestro\nX-GNOME-Autostart-enabled=true\nHidden=false\n", true},
      {"Exec=/usr/bin/kestro\nHidden[de]=true\n", true},  // another key
      {"Exec=/usr/bin/kestro\n[Desktop Action quit]\nHidden=true\n", true},  // another group
  };
  for (const auto& c : cases) {
    // A fresh entry is written first so the file exists before its contents are replaced by the
    // case's lines.
    ASSERT_TRUE(WriteAutostartEntry("/usr/bin/kestro"));
    QFile f(AutostartFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray("[Desktop Entry]\nType=Application\nName=Kestro\n") + c.Lines);
    f.close();
    EXPECT_EQ(!ReadAutostartEntry().isEmpty(), c.On) << c.Lines;
  }
  // Turning it on again writes an entry that is on.
  ASSERT_TRUE(WriteAutostartEntry("/usr/bin/kestro"));
  // Rewriting after a turned-off entry must drop the Hidden or enabled=false line.
  EXPECT_EQ(ReadAutostartEntry(), "/usr/bin/kestro");
}

TEST_F(Environment, AutostartEntryQuotesAProgramPathWithBlanks) {
  // A path with a blank and a $, so quoting and escaping are both needed.
  const QString program = home.filePath("My Programs/kestro$1");
  ASSERT_TRUE(QDir().mkpath(QFileInfo(program).absolutePath()));
  // An empty file is made so the path names a real file, unlike the command line written further
  // on.
  QFile exe(program);
  ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
  exe.close();
  ASSERT_TRUE(WriteAutostartEntry(program));
  // One argument in quotes, its $ escaped, and that \ doubled as a desktop entry's value wants it.
  EXPECT_EQ(ReadAutostartEntry(), "\"" + home.filePath("My Programs/kestro\\\\$1") + "\"");
  ASSERT_TRUE(WriteAutostartEntry("/opt/kestro/bin/kestro --hidden 100%"));  // a command line stays one
  // The command line is kept as written, apart from its % being doubled.
  EXPECT_EQ(ReadAutostartEntry(), "/opt/kestro/bin/kestro --hidden 100%%");
}

TEST_F(Environment, InstanceLockIsPerConfigurationFolder) {
  const QString confA = home.filePath("a"), confB = home.filePath("b");
  InstanceLock lock;
  ASSERT_TRUE(lock.TryAcquire(confA));
  EXPECT_TRUE(InstanceLock::InUse(confA));
  EXPECT_FALSE(InstanceLock::InUse(confB));
  // Each child returns 1 if it got the lock; the parent's lock on confA must block another
  // process, while confB is free.
  EXPECT_EQ(InChild([&] { InstanceLock other; return other.TryAcquire(confA) ? 1 : 0; }), 0);
  EXPECT_EQ(InChild([&] { InstanceLock other; return other.TryAcquire(confB) ? 1 : 0; }), 1);
  lock.Release();
  EXPECT_FALSE(InstanceLock::InUse(confA));
  // After Release another process can take confA again.
  EXPECT_EQ(InChild([&] { InstanceLock other; return other.TryAcquire(confA) ? 1 : 0; }), 1);
}

TEST_F(Environment, SemaphoreSlotsComeBackWhenAHolderIsKilled) {
  // The pipe lets the parent wait until the child really holds both slots before testing.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    // Two objects with the same name and two slots: each Acquire takes one slot, so the child ends
    // up holding both.
    NamedSemaphore s(kServerSemaphore, 2);
    NamedSemaphore t(kServerSemaphore, 2);
    const char ok = (s.Acquire(1000) && t.Acquire(1000)) ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    _exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');

  NamedSemaphore mine(kServerSemaphore, 2);
  EXPECT_FALSE(mine.Acquire(100));  // both slots are held by the child
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // The long limit leaves room for the slots of the killed holder to be recovered; only success
  // matters here.
  EXPECT_TRUE(mine.Acquire(120000));
  NamedSemaphore second(kServerSemaphore, 2);
  // With mine holding one slot, second takes the other and third must fail until second releases.
  EXPECT_TRUE(second.Acquire(0));
  NamedSemaphore third(kServerSemaphore, 2);
  EXPECT_FALSE(third.Acquire(0));
  second.Release();
  EXPECT_TRUE(third.Acquire(0));

  // Other names are other semaphores.
  NamedSemaphore pop(kPop3Semaphore, 1), pop2(kPop3Semaphore, 1), imap(kImap4Semaphore, 1);
  EXPECT_TRUE(pop.Acquire(0));
  // A one-slot semaphore held by pop makes pop2 fail within 50 ms, while imap, under another name,
  // is free.
  EXPECT_FALSE(pop2.Acquire(50));
  EXPECT_TRUE(imap.Acquire(0));
  ::close(ready[0]);
  ::close(ready[1]);
}

// The slot files live in a folder of the user's own: another local user who
// made the folder first (or a link in its place) cannot hold the slots.
TEST_F(Environment, SlotFolderBelongsToTheUserAlone) {
  // Without either runtime variable the folder falls back to /tmp/kestro-<uid>; with
  // XDG_RUNTIME_DIR it is <xdg>/kestro.
  qunsetenv("KESTRO_RUNTIME_DIR");
  const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
  qunsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(NamedSemaphore::Folder(), QString("/tmp/kestro-%1").arg(::getuid()));
  qputenv("XDG_RUNTIME_DIR", home.filePath("xdg").toUtf8());
  EXPECT_EQ(NamedSemaphore::Folder(), home.filePath("xdg") + "/kestro");
  // Restores the caller's XDG_RUNTIME_DIR so later tests see the environment they started with.
  if (xdg.isEmpty()) qunsetenv("XDG_RUNTIME_DIR");
  else qputenv("XDG_RUNTIME_DIR", xdg);

  auto mode = [](const QString& path) {
    struct stat st {};
    // lstat reports a link itself rather than its target; masking with 07777 keeps only permission
    // bits, and -1 means the path is missing.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
  };
  // Made, or closed to others, when it is ours.
  const QString fresh = home.filePath("a/b/slots");
  // Missing parent folders are made as well, and the folder ends up with mode 0700.
  EXPECT_EQ(NamedSemaphore::PrepareFolder(fresh), fresh);
  EXPECT_EQ(mode(fresh), 0700);
  const QString open = home.filePath("open");
  ASSERT_TRUE(QDir().mkdir(open));
  ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0777), 0);
  // A folder of ours open to everyone is narrowed to 0700 rather than refused.
  EXPECT_EQ(NamedSemaphore::PrepareFolder(open), open);
  EXPECT_EQ(mode(open), 0700);

  // Refused otherwise, with the folder and the reason in the message.
  const QString link = home.filePath("link"), file = home.filePath("file");
  ASSERT_TRUE(QFile::link(open, link));
  // Reset to 0755 so that a chmod through the link would show in the last mode check.
  ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 0755), 0);
  QFile(file).open(QIODevice::WriteOnly);
  // Root takes a folder that it gives to nobody; anyone else has one of root's.
  QString foreign = "/";
  if (::getuid() == 0) {
    foreign = home.filePath("foreign");
    ASSERT_TRUE(QDir().mkdir(foreign));
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(foreign).constData(), 0777), 0);
  }
  struct {
    QString Folder, Reason;
  } refused[] = {{link, "symbolic link"}, {file, "is no folder"}, {foreign, "belongs to another user"}};
  for (const auto& r : refused) {
    const auto prepared = NamedSemaphore::PrepareFolder(r.Folder);
    ASSERT_FALSE(prepared) << r.Folder.toStdString();
    // The error text must name both the folder and the reason, so a user can see which folder was
    // refused and why.
    EXPECT_TRUE(prepared.error().contains(r.Folder) && prepared.error().contains(r.Reason))
        << prepared.error().toStdString();
  }
  EXPECT_EQ(mode(open), 0755);  // a link is not followed

  // A refused folder refuses every wait at once, and says why.
  qputenv("KESTRO_RUNTIME_DIR", foreign.toUtf8());
  NamedSemaphore slot(kServerSemaphore, 10);
  // Even an endless wait (-1) returns false at once, and Refusal keeps the message.
  EXPECT_FALSE(slot.Acquire(-1));
  EXPECT_TRUE(slot.Refusal().contains("belongs to another user")) << slot.Refusal().toStdString();
  if (::getuid() == 0) {
    // As root, the refused folder must also be left with no slot files in it.
    EXPECT_TRUE(QDir(foreign).isEmpty());
  }
}

TEST_F(Environment, WaitsEndWhenTheProgramCloses) {
  using namespace std::chrono;
  NamedSemaphore held(kClientSemaphore, 1), waiting(kClientSemaphore, 1);
  ASSERT_TRUE(held.Acquire(0));
  std::atomic<bool> cancel{false};
  const auto start = steady_clock::now();
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(100));
    cancel = true;
  });
  // The cancel flag, set after 100 ms by the other thread, ends a wait with no time limit.
  EXPECT_FALSE(waiting.Acquire(-1, &cancel));  // an endless wait still ends
  canceller.join();

  // Pace 1 makes PacedWait(60000) a real 60-second wait, which only the closing flag can cut
  // short.
  SetPaceFactor(1);
  std::thread closer([] {
    std::this_thread::sleep_for(milliseconds(100));
    SetClosing(true);
  });
  EXPECT_FALSE(PacedWait(60000));
  // While the closing flag is set, an endless Acquire returns false too.
  EXPECT_FALSE(waiting.Acquire(-1));
  closer.join();
  // Well under the 60 s wait, so both waits ended early.
  EXPECT_LT(steady_clock::now() - start, seconds(20));
  // The closing flag is shared by the whole process and must be cleared for later tests.
  SetClosing(false);

  SetPaceFactor(0);
  EXPECT_TRUE(PacedWait(60000));  // PACE 0: no wait at all
  // Puts the pace back to its normal value for later tests.
  SetPaceFactor(1);
}
