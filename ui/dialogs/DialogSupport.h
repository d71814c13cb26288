// What the dialogs share: their base class (font, size from its layout,
// placement), the folder box with its "..." browser, the folder check and the
// error box. Every dialog is laid out by a Qt layout; its default size is a
// floor that a longer text (another language) may exceed.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QString>

class QLineEdit;
class QBoxLayout;
class QPushButton;
class QWidget;

// Where a dialog appears when it is shown.
enum class DialogPlacement { ScreenCenter, OwnerCenter };

class DialogBase : public QDialog {
  Q_OBJECT
public:
  DialogBase(QWidget* parent, const QString& caption, const QString& fontFamily, DialogPlacement placement);

  // Fixes the client area at its default size (width by height pixels), or
  // larger where the layout needs more (longer texts); 0 takes what the layout
  // needs. The size follows the layout again with FitClientSize.
  void SetClientSize(int width, int height);
  void FitClientSize();

protected:
  void showEvent(QShowEvent* event) override;

  // The "OK" (default) and "Cancel" buttons, for the caller's layout; Escape
  // presses "Cancel" (QDialog's reject), Enter the default button, or the
  // button that has the focus.
  QPushButton* AddOkButton(bool closesAtOnce = true);
  QPushButton* AddCancelButton();
  // OK and Cancel at the bottom right, as the last row of layout; the OK button.
  QPushButton* AddOkCancelRow(QBoxLayout* layout, bool closesAtOnce = true);

private:
  DialogPlacement FPlacement;
  bool FPlaced = false;
  QSize FDefaultSize;
};

// A label for control (its buddy: the label's mnemonic and a screen reader's
// name for the control).
QLabel* AddLabel(QWidget* parent, const QString& text, QWidget* control = nullptr);

// A line edit with the given object name, at least width pixels wide.
QLineEdit* AddEdit(QWidget* parent, const char* name, int width = 0);

// The "..." button (at least 22 by 21) that opens the folder browser for box.
QPushButton* AddFolderButton(QWidget* parent, QLineEdit* box, const char* name);

// A row of the box and its "..." button.
QBoxLayout* FolderRow(QLineEdit* box, QPushButton* button);

// The folder browser: the platform's folder-choosing dialog with the text
// "Please specify a directory", starting at the folder in the box. A confirmed
// folder that differs from the box's text replaces it.
void BrowseFolder(QWidget* parent, QLineEdit* box);

// The message of the folder checks for a trimmed folder text: "Folder is empty.",
// "Folder not exists or is inaccessible.", or empty text when the folder is a
// directory that can be entered and read (writable too when forWriting).
QString FolderCheckMessage(const QString& folder, bool forWriting = false);

// Trims the box's text (spaces and control characters at both ends), writes it
// back into the box and returns it.
QString TrimBox(QLineEdit* box);

// A failed check: a message box with the error icon and one "OK" button.
void ShowCheckError(QWidget* parent, const QString& message);

// Creates a dialog of type Form, fills it from model, shows it modally and,
// with OK, applies it to model. True on OK.
template <class Form, class Model>
bool RunFillApply(QWidget* parent, Model& model) {
  Form form(parent);
  form.Fill(model);
  if (form.exec() != QDialog::Accepted) return false;
  form.Apply(model);
  return true;
}

// Source texts of the "DialogSupport" translation context.
inline const char* const kMsgFolderEmpty = QT_TRANSLATE_NOOP("DialogSupport", "Folder is empty.");
inline const char* const kMsgFolderMissing = QT_TRANSLATE_NOOP("DialogSupport", "Folder not exists or is inaccessible.");
inline const char* const kBrowseFolderText = QT_TRANSLATE_NOOP("DialogSupport", "Please specify a directory");
