#include "ui/Language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTranslator>

#include "platform/Settings.h"

namespace {

// Marks the translators this file installed, so that a later call replaces them.
const char* const kTranslatorName = "KestroLanguage";

// "DE" → "de", "pt-br" → "pt_BR", "zh_hant_tw" → "zh_Hant_TW": the form QLocale reads.
QString LocaleName(const QString& code) {
  QStringList parts = code.trimmed().split(QRegularExpression(QStringLiteral("[-_]")), Qt::SkipEmptyParts);
  if (parts.isEmpty()) return {};
  parts[0] = parts[0].toLower();
  for (int i = 1; i < parts.size(); ++i)
    parts[i] = parts[i].size() == 4 ? parts[i].left(1).toUpper() + parts[i].mid(1).toLower() : parts[i].toUpper();
  return parts.join(u'_');
}

void RemoveOurTranslators(QCoreApplication& app) {
  for (QTranslator* t : app.findChildren<QTranslator*>(QString::fromLatin1(kTranslatorName), Qt::FindDirectChildrenOnly)) {
    QCoreApplication::removeTranslator(t);
    delete t;
  }
}

QTranslator* NewTranslator(QCoreApplication& app) {
  auto* t = new QTranslator(&app);
  t->setObjectName(QString::fromLatin1(kTranslatorName));
  return t;
}

}  // namespace

QString InstallTranslators(QCoreApplication& app) {
  return InstallTranslators(app, InstallSettings::Current().LocalizerExt, QLocale::system());
}

QString InstallTranslators(QCoreApplication& app, const QString& localizerExt, const QLocale& system) {
  RemoveOurTranslators(app);
  const QString chosen = LocaleName(localizerExt);
  // A code that names no language QLocale knows gives the C locale, which no
  // translation matches: English.
  const QLocale wanted = chosen.isEmpty() ? system : QLocale(chosen);

  QTranslator* own = NewTranslator(app);
  if (!own->load(wanted, QStringLiteral("kestro"), QStringLiteral("_"), QStringLiteral(":/i18n"))) {
    delete own;
    return {};
  }
  QCoreApplication::installTranslator(own);

  // Qt's texts in the same language (none where Qt has no translation of it).
  const QLocale found(own->language());
  QTranslator* qt = NewTranslator(app);
  if (qt->load(found, QStringLiteral("qtbase"), QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(qt);
  else
    delete qt;
  return found.name().section(u'_', 0, 0);
}
