/*
 * Reads stack.env once into a name-to-value map and answers each user's password and maildir from
 * it. The user's own MAILSTACK_<USER>_ entry comes first, then the stack-wide rule.
 */
#include "StackEnv.h"

#include <QFile>

StackEnv StackEnv::Read(const QString& folder) {
  StackEnv env;
  env.FFolder = folder;
  QFile file(folder + "/stack.env");
  if (!file.open(QIODevice::ReadOnly)) return env;
  for (const QByteArray& line : file.readAll().split('\n')) {
    const qsizetype eq = line.indexOf('=');
    // A line splits at its first '=', so values may hold '='. Lines without one, or starting with
    // '=', are skipped, and a repeated name keeps its last value.
    if (eq > 0) env.FValues.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
  }
  env.FOk = true;
  return env;
}

QString StackEnv::Password(const QString& user) const {
  const QString given = Value("MAILSTACK_" + user.toUpper() + "_PASSWORD");
  if (!given.isEmpty()) return given;
  const QString suffix = Value("MAILSTACK_PASSWORD_SUFFIX");
  // With MAILSTACK_PASSWORD_SUFFIX "-pw", user "dave" gets "dave-pw".
  return suffix.isEmpty() ? QString() : user + suffix;
}

QString StackEnv::Maildir(const QString& user) const {
  const QString given = Value("MAILSTACK_" + user.toUpper() + "_MAILDIR");
  if (!given.isEmpty()) return given;
  const QString folder = Value("MAILSTACK_MAIL_DIR");
  return folder.isEmpty() ? QString() : folder + "/" + user + "/Maildir";
}
