/*
 * Finds the running test mail stack once per process and gives tests account settings,
 * process-unique user names and direct access to each user's maildir. Maildir creates a user's
 * mailbox through doveadm the first time and caches that under a mutex. Drop, Mails and the Python
 * helpers all reach the files through Maildir. Drop writes raw mails the way delivery does, Mails
 * reads them back keyed by Message-ID, and WaitForMails polls Mails. RawMail and RawAttachmentMail
 * build CR LF test mails. An embedded Python script parses the maildir to list subjects and save
 * attachments.
 */
#include "MailStack.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>

const MailStack& MailStack::Get() {
  // A function-local static is built once, thread-safely; the environment variable overrides the
  // folder in the build tree.
  static const MailStack stack = [] {
    QString dir = qEnvironmentVariable("KESTRO_MAILSTACK");
    if (dir.isEmpty()) dir = QStringLiteral(KESTRO_BINARY_DIR "/mailstack");
    return MailStack(StackEnv::Read(dir));
  }();
  return stack;
}

IncomingAccount MailStack::Account(const QString& user, bool imap, MailSecurity security) const {
  IncomingAccount a;
  a.Server = Host(security);
  // The port comes from the IMAP4 or the POP3 listener of the chosen security mode, on the host of
  // that same mode.
  a.Port = imap ? Imap4Port(security) : IncomingPort(security);
  a.Security = security;
  a.Account = Address(user);
  a.Password = Password(user);
  a.Folder = QStringLiteral("Inbox");
  a.CaFile = CaFile();
  return a;
}

QByteArray MailStack::SettingsWith(const QMap<QString, QString>& values) const {
  QFile in(SettingsFile());
  QStringList lines;
  // If the settings file cannot be opened, the result is empty.
  if (in.open(QIODevice::ReadOnly))
    for (const QString& line : QString::fromUtf8(in.readAll()).split('\n')) {
      // The key is the text before the first '='. Keys that are absent from the file are not
      // added. With {LOG: "/y"}, the line "LOG=/x" becomes "LOG=/y", and a line without '=' is
      // kept as it is.
      const QString key = line.section('=', 0, 0);
      lines << (line.contains('=') && values.contains(key) ? key + '=' + values.value(key) : line);
    }
  return lines.join('\n').toUtf8();
}

QString MailStack::Name(const QString& user) {
  // The process id keeps processes running at the same time apart, the
  // start time a later process that gets the same id.
  static const QString tag = QStringLiteral("%1%2")
                                 .arg(qint64(getpid()), 5, 36, QLatin1Char('0'))
                                 .arg(QDateTime::currentMSecsSinceEpoch(), 0, 36);
  return user + "-t" + tag;
}

QString MailStack::Maildir(const QString& user) const {
  const QString maildir = FEnv.Maildir(Name(user));
  // An empty result means the stack's environment knows no maildir for this name, and callers then
  // do nothing.
  if (maildir.isEmpty()) return {};
  // The static set and mutex mean that only the first calls for a mailbox pay for doveadm, and two
  // threads never start it for the same mailbox at once.
  static QMutex lock;
  static QSet<QString> made;
  const QMutexLocker locker(&lock);
  if (!made.contains(maildir)) {
    // A status request makes the mailbox of a user that has none, as the first login would.
    if (!QFileInfo::exists(maildir + "/new")) {
      QProcess status;
      status.setStandardOutputFile(QProcess::nullDevice());
      // Runs doveadm with the stack's own Dovecot config and discards its report; only the side
      // effect is wanted.
      status.start("doveadm", {"-c", Value("MAILSTACK_DOVECOT_CONF"), "mailbox", "status", "-u", Address(user),
                               "messages", "INBOX"});
      status.waitForFinished(60000);
    }
    // The maildir is cached only once new/ exists, so a failed or timed-out doveadm is tried again
    // on the next call.
    if (QFileInfo::exists(maildir + "/new")) made.insert(maildir);
  }
  return maildir;
}

void MailStack::Clear(const QString& user) const {
  // Blocks until doveadm ends; its exit code is ignored.
  QProcess::execute("doveadm", {"-c", Value("MAILSTACK_DOVECOT_CONF"), "expunge", "-u", Address(user), "mailbox",
                                "INBOX", "all"});
}

bool MailStack::StopDovecot() const {
  // True only for exit code 0; QProcess::execute returns negative values when the script cannot
  // start or crashes.
  return QProcess::execute(QStringLiteral(KESTRO_MAILSTACK_SCRIPT), {"dovecot-stop", Folder()}) == 0;
}

bool MailStack::StartDovecot() const {
  return QProcess::execute(QStringLiteral(KESTRO_MAILSTACK_SCRIPT), {"dovecot-start", Folder()}) == 0;
}

void MailStack::Drop(const QString& user, const QByteArray& raw) const {
  // The static atomic counter keeps names apart when several mails are dropped within the same
  // second by the same process.
  static std::atomic<int> counter{0};
  const QString maildir = Maildir(user);
  // A user without a maildir, or a tmp file that cannot be opened, makes Drop a silent no-op.
  if (maildir.isEmpty()) return;
  const QString name = QStringLiteral("%1.M%2P%3Q%4.kestrotest")
                           .arg(time(nullptr))
                           .arg(counter++)
                           .arg(getpid())
                           .arg(counter.load() * 7919 % 100000);
  // Writing into tmp/ and then renaming into new/ means a reader scanning new/ never sees a
  // half-written file.
  const QString tmp = maildir + "/tmp/" + name;
  QFile f(tmp);
  if (!f.open(QIODevice::WriteOnly)) return;
  QByteArray data = raw;
  data.replace("\r\n", "\n");  // maildir stores LF lines
  f.write(data);
  f.close();
  // Ownership goes to the "mail" account when that account exists; a failing chown is ignored.
  if (const passwd* pw = getpwnam("mail")) (void)chown(tmp.toLocal8Bit().constData(), pw->pw_uid, pw->pw_gid);
  QFile::rename(tmp, maildir + "/new/" + name);
}

QMap<QString, QByteArray> MailStack::Mails(const QString& user) const {
  QMap<QString, QByteArray> out;
  const QString maildir = Maildir(user);
  static const QRegularExpression idRx(QStringLiteral("^Message-ID:\\s*(\\S+)"),
                                       QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
  for (const char* sub : {"new", "cur"}) {
    QDir d(maildir + "/" + sub);
    // Both new/ and cur/ are scanned, so mails the server has already seen still count.
    for (const QString& file : d.entryList(QDir::Files)) {
      QFile f(d.filePath(file));
      if (!f.open(QIODevice::ReadOnly)) continue;
      const QByteArray data = f.readAll();
      // The header ends at the first empty line. Matching only up to there, including the last
      // header's newline, keeps a Message-ID line in the body from being taken.
      const qsizetype headEnd = data.indexOf("\n\n");
      const auto m = idRx.match(QString::fromUtf8(headEnd < 0 ? data : data.left(headEnd + 1)));
      // A mail without a Message-ID is keyed by its file name. Mails sharing one Message-ID
      // overwrite each other, so the size counts distinct IDs.
      out.insert(m.hasMatch() ? m.captured(1) : file, data);
    }
  }
  return out;
}

bool MailStack::WaitForMails(const QString& user, int count, int timeoutMs) const {
  QElapsedTimer clock;
  clock.start();
  // Polls every 50 ms. The count is compared with the number of distinct keys from Mails, and the
  // result is false once timeoutMs has elapsed.
  while (Mails(user).size() < count) {
    if (clock.elapsed() > timeoutMs) return false;
    QThread::msleep(50);
  }
  return true;
}

QByteArray RawMail(const QString& from, const QString& subject, const QString& messageId,
                   const QByteArray& mimeAndBody) {
  QByteArray m;
  m += "From: " + from.toUtf8() + "\r\n";
  m += "To: someone@example.test\r\n";
  m += "Subject: " + subject.toUtf8() + "\r\n";
  m += "Message-ID: " + messageId.toUtf8() + "\r\n";
  m += "Date: Thu, 10 Dec 2026 10:00:00 +0000\r\n";
  m += "MIME-Version: 1.0\r\n";
  // mimeAndBody must supply its own header lines, the empty line and the body; nothing is added
  // after it.
  m += mimeAndBody;
  return m;
}

QByteArray RawAttachmentMail(const QString& from, const QString& subject, const QString& body,
                             const QString& fileName, const QByteArray& content) {
  static std::atomic<int> n{0};
  const QByteArray boundary = "=_kestro_test_boundary";
  QByteArray mime = "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  mime += "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body.toUtf8() + "\r\n";
  mime += "--" + boundary + "\r\nContent-Type: application/octet-stream\r\n";
  mime += "Content-Disposition: attachment; filename=\"" + fileName.toUtf8() + "\"\r\n";
  mime += "Content-Transfer-Encoding: base64\r\n\r\n";
  const QByteArray b64 = content.toBase64();
  // Base64 is cut into 76-character lines: 100 content bytes give 136 characters, sent as lines of
  // 76 and 60.
  for (qsizetype i = 0; i < b64.size(); i += 76) mime += b64.mid(i, 76) + "\r\n";
  mime += "--" + boundary + "--\r\n";
  // The counter, pid and time together keep Message-IDs apart, so Mails does not merge two
  // attachment mails.
  const QString messageId =
      QStringLiteral("<att-%1-%2-%3@example.test>").arg(++n).arg(getpid()).arg(QDateTime::currentMSecsSinceEpoch());
  return RawMail(from, subject, messageId, mime);
}

namespace {
// The script walks new/ then cur/ in sorted file order and prints one "subject TAB name" line per
// mail. The name is the last attachment saved, or empty when there is none or when out is empty.
// basename drops any directories in the attachment's file name.
const char* kPythonMail = R"PY(
import email, email.policy, os, sys
maildir, out = sys.argv[1], sys.argv[2]
for sub in ("new", "cur"):
    d = os.path.join(maildir, sub)
    if not os.path.isdir(d):
        continue
    for name in sorted(os.listdir(d)):
        with open(os.path.join(d, name), "rb") as f:
            msg = email.message_from_binary_file(f, policy=email.policy.default)
        subject = str(msg["subject"] or "")
        saved = ""
        for part in msg.walk():
            fn = part.get_filename()
            if fn and out:
                saved = os.path.basename(fn)
                with open(os.path.join(out, saved), "wb") as o:
                    o.write(part.get_payload(decode=True))
        sys.stdout.write(subject + "\t" + saved + "\n")
)PY";

QStringList RunPython(const QString& user, const QString& folder) {
  QProcess p;
  p.start("python3", {"-c", kPythonMail, MailStack::Get().Maildir(user), folder});
  p.waitForFinished(300000);
  // SkipEmptyParts drops the empty entry after the final newline.
  return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}
}  // namespace

QStringList SaveAttachments(const QString& user, const QString& folder) {
  // The folder is created before the script writes into it; an empty folder means nothing is
  // saved.
  if (!folder.isEmpty()) QDir().mkpath(folder);
  return RunPython(user, folder);
}

QStringList Subjects(const QString& user) {
  QStringList subjects;
  // An empty folder makes the script save nothing; only the text before the tab is kept.
  for (const QString& line : RunPython(user, QString())) subjects << line.section('\t', 0, 0);
  return subjects;
}
