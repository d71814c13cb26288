#include "platform/Autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include "platform/Settings.h"

#include <algorithm>

QString AutostartFile() { return XdgConfigHome() + "/autostart/kestro.desktop"; }

namespace {

// The command for Exec=. A literal % is doubled (a lone one starts a field
// code). A command that is the path of an existing program is one argument:
// in double quotes, with ", `, $ and \ escaped, when it holds anything an
// argument may not hold bare (a blank in a folder's name); any other text is
// a command line of the installation (NAME may carry arguments) and stays as
// it is. Then every \ is doubled once more, since the value of a desktop
// entry key is itself an escaped string.
QString ExecValue(QString command) {
  command.replace(u'\n', u' ').replace(u'\r', u' ').replace(QStringLiteral("%"), QStringLiteral("%%"));
  static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`=");
  const bool quote = QFileInfo(command).isFile() &&
                     std::any_of(command.begin(), command.end(), [](QChar c) { return reserved.contains(c); });
  if (quote) {
    QString quoted;
    for (const QChar c : command) {
      if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
      quoted += c;
    }
    command = u'"' + quoted + u'"';
  }
  return command.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
}

}  // namespace

bool WriteAutostartEntry(const QString& command) {
  const QString path = AutostartFile();
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
  const QString exec = command.trimmed().isEmpty() ? QString() : ExecValue(command);
  const QByteArray text = "[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Kestro\n"
                          "Comment=Share folders with friends over e-mail\n"
                          "Exec=" + exec.toUtf8() + "\n"
                          "X-GNOME-Autostart-enabled=true\n";
  file.write(text);
  return file.commit();
}

bool RemoveAutostartEntry() {
  QFile file(AutostartFile());
  return !file.exists() || file.remove();
}

QString ReadAutostartEntry() {
  QFile file(AutostartFile());
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  constexpr qint64 kLongestEntry = 64 * 1024;  // a desktop entry is a few lines
  bool inEntry = false;
  QString exec;
  bool turnedOff = false;
  for (qint64 read = 0; !file.atEnd() && read < kLongestEntry;) {
    const QByteArray raw = file.readLine(kLongestEntry);
    read += raw.size();
    const QString line = QString::fromUtf8(raw).trimmed();
    if (line.startsWith(u'[')) {
      inEntry = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    const qsizetype equals = line.indexOf(u'=');
    if (!inEntry || equals < 0) continue;
    // Blanks around "=" do not count; a key with a locale ("Hidden[de]") is another key.
    const QString key = line.left(equals).trimmed(), value = line.mid(equals + 1).trimmed();
    if (key == QLatin1String("Exec")) exec = value;
    else if (key == QLatin1String("Hidden")) turnedOff |= value == QLatin1String("true");
    else if (key == QLatin1String("X-GNOME-Autostart-enabled")) turnedOff |= value == QLatin1String("false");
  }
  return turnedOff ? QString() : exec;
}
