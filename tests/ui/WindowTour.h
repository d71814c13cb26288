// Every window of the program in each state that shows other widgets, filled
// with sample data: the main window, and each dialog with its sections open
// and closed. The tests that walk all of them (long texts, the keyboard and
// screen readers) share it.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QWidget;

namespace window_tour {

// Shows each window state in turn, laid out and exposed, and calls visit with
// its name and the window; the window is closed and freed afterwards.
void VisitAll(const std::function<void(const QString& state, QWidget* window)>& visit);

// The data the sample windows show (addresses, folders, file names, the home
// page): what no translation changes.
const QStringList& SampleData();

// The program's translators of a language (a code as LocalizerExt takes it,
// such as "DE") while the object lives; English again afterwards.
class InLanguage {
public:
  explicit InLanguage(const QString& code);
  ~InLanguage();
  InLanguage(const InLanguage&) = delete;
  InLanguage& operator=(const InLanguage&) = delete;
  // The language installed ("de"), empty when no translation matched.
  const QString& Language() const { return FLanguage; }

private:
  QString FLanguage;
};

// A dialog filled so that OK passes its checks, for the keyboard tests; each
// comes with its name. The caller shows it with exec().
struct ReadyDialog {
  QString Name;
  std::function<std::unique_ptr<QDialog>()> Make;
};
QList<ReadyDialog> ReadyDialogs();

}  // namespace window_tour
