/*
 * Gives every dialog a shared base: a set font, modality, a client size fitted to its Qt layout
 * and a one-time placement on the first show. It also has helpers that build OK/Cancel rows,
 * labelled edits and a folder box whose "..." button opens the platform folder chooser.
 * SetClientSize stores a floor size, and FitClientSize grows it to what the layout needs, so
 * callers change texts or visibility first and fit afterwards. Folder text goes through TrimBox,
 * then FolderCheckMessage, and a non-empty message goes to ShowCheckError; an empty message means
 * the check passed.
 */
#include "ui/dialogs/DialogSupport.h"

#include <QHBoxLayout>
#include <algorithm>

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "core/TextUtils.h"

// The point size is 8 whatever the family; setModal makes even a plain show() block input to the
// application's other windows.
DialogBase::DialogBase(QWidget* parent, const QString& caption, const QString& fontFamily,
                         DialogPlacement placement)
    : QDialog(parent), FPlacement(placement) {
  setWindowTitle(caption);
  QFont f(fontFamily);
  f.setPointSize(8);
  setFont(f);
  setModal(true);
}

void DialogBase::SetClientSize(int width, int height) {
  // The floor is kept so that later FitClientSize calls, after texts or visibility change, start
  // from it again; a height of 0 sets no height floor.
  FDefaultSize = QSize(width, height);
  FitClientSize();
}

void DialogBase::FitClientSize() {
  QSize size = FDefaultSize;
  if (QLayout* l = layout()) {
    // What changed inside (texts, parts shown or hidden) counts, not what the
    // layouts remember of it.
    for (QWidget* inner : findChildren<QWidget*>())
      if (inner->layout()) {
        inner->layout()->invalidate();
        inner->updateGeometry();
      }
    // Invalidate and then activate recompute the top layout now rather than at the next event
    // pass, so totalMinimumSize below reflects the current content.
    l->invalidate();
    l->activate();
    const QSize needed = l->totalMinimumSize();
    // Each dimension takes the larger of floor and minimum: a floor of 389 by 90 with a layout
    // needing 420 by 80 gives 420 by 90.
    size.setWidth(std::max(size.width(), needed.width()));
    size.setHeight(std::max(size.height(), needed.height()));
    // Without a default height: as high as the texts want at that width (wrapped lines included).
    if (FDefaultSize.height() <= 0)
      size.setHeight(std::max(size.height(), l->hasHeightForWidth() ? l->totalHeightForWidth(size.width())
                                                                     : l->totalSizeHint().height()));
  }
  // Without a layout the stored floor is used as it is; a constant size also keeps the user from
  // resizing the window.
  setFixedSize(size);
}

// Placement happens only on the first show, so a dialog shown again stays where it was.
// OwnerCenter uses the frame of the owner's top-level window; otherwise, or without a parent, the
// dialog's screen or the primary screen is used.
void DialogBase::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (FPlaced) return;
  FPlaced = true;
  QRect area;
  if (FPlacement == DialogPlacement::OwnerCenter && parentWidget())
    area = parentWidget()->window()->frameGeometry();
  else if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
    area = screen->availableGeometry();
  // Centring subtracts the client rect's centre: with an area centred at (600,400) and a 389 by 90
  // dialog whose rect centre is (194,44), the dialog moves to (406,356). An invalid area leaves
  // the position alone.
  if (area.isValid()) move(area.center() - rect().center());
}

namespace {
// The dialogs' push buttons: at least 75 by 25, wider for a longer text.
void SizeButton(QPushButton* button) {
  // The Minimum horizontal policy lets a longer translated text widen the button past 75; the
  // Fixed vertical policy keeps the height at its hint.
  button->setMinimumSize(75, 25);
  button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
}
}  // namespace

// When closesAtOnce is false the click is left unconnected, so the caller can check input before
// calling accept, as DownloadDialog and FriendDialog do.
QPushButton* DialogBase::AddOkButton(bool closesAtOnce) {
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName("btOk");
  SizeButton(ok);
  ok->setDefault(true);
  if (closesAtOnce) connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  return ok;
}

QPushButton* DialogBase::AddCancelButton() {
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName("btCancel");
  SizeButton(cancel);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  return cancel;
}

// The stretch pushes both buttons to the right. OK is created before Cancel, and Qt's default Tab
// order follows creation order.
QPushButton* DialogBase::AddOkCancelRow(QBoxLayout* layout, bool closesAtOnce) {
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  QPushButton* ok = AddOkButton(closesAtOnce);
  QPushButton* cancel = AddCancelButton();
  for (QPushButton* b : {ok, cancel}) buttons->addWidget(b);
  layout->addLayout(buttons);
  return ok;
}

QLabel* AddLabel(QWidget* parent, const QString& text, QWidget* control) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  if (control) label->setBuddy(control);
  return label;
}

// With width 0 the minimum width stays 0; the minimum height is 21 either way, matching the "..."
// button.
QLineEdit* AddEdit(QWidget* parent, const char* name, int width) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setMinimumSize(width, 21);
  return edit;
}

QPushButton* AddFolderButton(QWidget* parent, QLineEdit* box, const char* name) {
  auto* button = new QPushButton(QStringLiteral("..."), parent);
  button->setObjectName(name);
  // The width is the text's advance plus 10 pixels, at least 22, so a wider font widens the
  // button; the height stays 21 to line up with the edits.
  button->setFixedSize(std::max(22, button->fontMetrics().horizontalAdvance(button->text()) + 10), 21);
  button->setToolTip(QCoreApplication::translate("DialogSupport", "Choose the folder"));
  button->setAccessibleName(QCoreApplication::translate("DialogSupport", "Choose the folder"));
  // The box is the context object, so the connection ends when the box is destroyed; the chooser
  // is parented to the box's window.
  QObject::connect(button, &QPushButton::clicked, box, [box] { BrowseFolder(box->window(), box); });
  return button;
}

QBoxLayout* FolderRow(QLineEdit* box, QPushButton* button) {
  auto* row = new QHBoxLayout;
  row->setSpacing(2);
  row->addWidget(box, 1);
  row->addWidget(button);
  return row;
}

void BrowseFolder(QWidget* parent, QLineEdit* box) {
  const QString chosen = QFileDialog::getExistingDirectory(parent, QCoreApplication::translate("DialogSupport", kBrowseFolderText), box->text());
  // An empty result means the chooser was cancelled. Setting only a changed text avoids a needless
  // textChanged.
  if (!chosen.isEmpty() && chosen != box->text()) box->setText(chosen);
}

QString FolderCheckMessage(const QString& folder, bool forWriting) {
  if (folder.isEmpty()) return QCoreApplication::translate("DialogSupport", kMsgFolderEmpty);
  const QFileInfo info(folder);
  // A directory must also be executable (enterable) and readable, and writable with forWriting. A
  // path that does not exist fails isDir.
  const bool reachable = info.isDir() && info.isExecutable() && info.isReadable() && (!forWriting || info.isWritable());
  return reachable ? QString() : QCoreApplication::translate("DialogSupport", kMsgFolderMissing);
}

QString TrimBox(QLineEdit* box) {
  const QString trimmed = TrimText(box->text());
  // The box is rewritten only when trimming changed something, so an untouched text keeps its
  // cursor and emits no textChanged.
  if (trimmed != box->text()) box->setText(trimmed);
  return trimmed;
}

void ShowCheckError(QWidget* parent, const QString& message) {
  // exec blocks until OK is pressed; the box lives on the stack and is gone afterwards.
  QMessageBox box(QMessageBox::Critical, QCoreApplication::translate("DialogSupport", "Error"), message, QMessageBox::Ok, parent);
  box.exec();
}
