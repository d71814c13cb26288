// The mail stack a mail benchmark runs against: the one $KESTRO_MAILSTACK names,
// or a private one started here and stopped when the object goes. Ok() says
// whether its stack.env could be read (when not, it has said so).
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>

#include "StackEnv.h"

class BenchMailStack {
public:
  BenchMailStack() : FDir(qEnvironmentVariable("KESTRO_MAILSTACK")) {
    if (FDir.isEmpty()) Start();
    FEnv = StackEnv::Read(FDir);
    if (!FEnv.Ok()) std::fprintf(stderr, "no mail stack in %s\n", qPrintable(FDir));
  }
  ~BenchMailStack() {
    if (FStarted) QProcess::execute(Script(), {"stop", FDir});
  }
  BenchMailStack(const BenchMailStack&) = delete;
  BenchMailStack& operator=(const BenchMailStack&) = delete;

  QString Dir() const { return FDir; }
  bool Ok() const { return FEnv.Ok(); }
  const StackEnv& Env() const { return FEnv; }
  // Empties the INBOX of user (alice, bob, carol).
  void Clear(const QString& user) const {
    QProcess::execute("doveadm", {"-c", FEnv.Value("MAILSTACK_DOVECOT_CONF"), "expunge", "-u", user + "@example.test",
                                  "mailbox", "INBOX", "all"});
  }

#ifdef KESTROCTL
  // Runs the build's kestroctl with the installation settings at settings;
  // input goes to its standard input. False, said on standard error, when it
  // does not exit 0.
  static bool Ctl(const QString& settings, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESTRO_SETTINGS", settings);
    p.setProcessEnvironment(env);
    p.start(KESTROCTL, args);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(120000);
    if (p.exitCode() != 0)
      std::fprintf(stderr, "kestroctl %s: %s\n", qPrintable(args.join(' ')), p.readAllStandardError().constData());
    return p.exitCode() == 0;
  }

  // Bob's installation below root ("root/bob"): the stack's settings with
  // folders of his own and the exchange paced as installed, his account on
  // the stack over IMAP4, and alice a friend of root/bob/share (holding one
  // small file). The path of his settings file; empty when a step failed.
  QString MakeBob(const QString& root) const {
    const QString bobRoot = root + "/bob";
    QDir().mkpath(bobRoot + "/run");
    QDir().mkpath(bobRoot + "/share");
    QFile readme(bobRoot + "/share/readme.txt");
    if (!readme.open(QIODevice::WriteOnly) || readme.write("hello\n") != 6) return {};
    readme.close();
    QFile in(FDir + "/settings.ini");
    if (!in.open(QIODevice::ReadOnly)) return {};
    QStringList lines;
    for (const QString& line : QString::fromUtf8(in.readAll()).split('\n')) {
      const QString key = line.section('=', 0, 0);
      if (key == "LOG" || key == "TEMP_INPUT" || key == "TEMP_OUTPUT" || key == "CONF")
        lines << key + "=" + bobRoot + "/" + key.toLower();
      else if (key == "PACE")
        lines << "PACE=1";
      else
        lines << line;
    }
    const QString settings = bobRoot + "/settings.ini";
    QFile out(settings);
    const QByteArray text = lines.join('\n').toUtf8();
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size()) return {};
    out.close();
    const QString conf = bobRoot + "/conf";
    if (!Ctl(settings, {"config", "init", conf}) ||
        !Ctl(settings, {"account", "set", conf, "bob@example.test", "--imap"},
             FEnv.Value("MAILSTACK_BOB_PASSWORD").toUtf8() + "\n") ||
        !Ctl(settings, {"friend", "add", conf, "alice@example.test", bobRoot + "/share"}))
      return {};
    return settings;
  }
#endif

private:
  static QString Script() { return QStringLiteral(KESTRO_SOURCE_DIR "/tests/mailstack/mailstack.sh"); }
  void Start() {
    // The servers' own users must be able to pass through the folder.
    QFile::setPermissions(FOwn.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    FDir = FOwn.path() + "/stack";
    FStarted = QProcess::execute(Script(), {"start", FDir}) == 0;
    if (!FStarted) std::fprintf(stderr, "cannot start the mail stack\n");
  }

  QTemporaryDir FOwn;
  QString FDir;
  bool FStarted = false;
  StackEnv FEnv;
};
