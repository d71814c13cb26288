// The language Kestro speaks to the person: its own translation (embedded as
// :/i18n/kestro_XX.qm) and Qt's for its own texts (the buttons of standard
// dialogs, the context menus of edit fields).
#pragma once

#include <QString>

class QCoreApplication;
class QLocale;

// Installs the translators of the language the installation settings name
// (LocalizerExt, a code such as "DE" or "pt_BR") or, without one, of the
// system's languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, in the order the
// system gives them). Returns the language found ("de"), or empty text when
// no translation matches and Kestro speaks English. Translators of an earlier
// call are removed first.
QString InstallTranslators(QCoreApplication& app);

// The same, with the code and the system locale given.
QString InstallTranslators(QCoreApplication& app, const QString& localizerExt, const QLocale& system);
