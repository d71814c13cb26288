/*
 * Builds a modal error box: an icon beside a word-wrapped, selectable message, a Details toggle
 * and OK, and a hidden panel of read-only detail lines beneath. ShowErrorDialog sets the message,
 * which refits the window, then the details, and runs the dialog. The Details button and Escape
 * toggle the panel and refit again. ReadLogDetails supplies detail lines from a log file through
 * LogLinesAfterHeading.
 */
#include "ui/dialogs/ErrorDialog.h"

#include <algorithm>
#include <QKeyEvent>
#include <QLabel>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/FileUtils.h"
#include "ui/dialogs/DialogImages.h"

namespace {
// kWidth is the width floor passed to SetClientSize with height 0, so the layout alone decides the
// height; kDetailsHeight is the panel's constant height.
constexpr int kWidth = 347, kMargin = 8, kMessageHeight = 46, kDetailsHeight = 166;
}

ErrorDialog::ErrorDialog(QWidget* parent)
    : DialogBase(parent, tr("Error"), QStringLiteral("Tahoma"), DialogPlacement::ScreenCenter) {
  setObjectName("ErrorDialog");
  auto* picture = new QLabel(this);
  picture->setObjectName("imError");
  picture->setFixedSize(32, 32);
  picture->setPixmap(ErrorPicture());

  lbMessage = new QLabel(this);
  lbMessage->setObjectName("lbMessage");
  // The minimum height keeps room for the message even when it is short, which sets the smallest
  // window height.
  lbMessage->setMinimumSize(285, kMessageHeight);
  lbMessage->setWordWrap(true);
  lbMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lbMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);

  btDetails = new QPushButton(tr("Details >>"), this);
  btDetails->setObjectName("btDetails");
  btDetails->setMinimumSize(75, 25);
  btDetails->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  connect(btDetails, &QPushButton::clicked, this, &ErrorDialog::btDetailsClick);
  QPushButton* ok = AddOkButton();

  pnDetails = new QWidget(this);
  pnDetails->setObjectName("pnDetails");
  pnDetails->setFixedHeight(kDetailsHeight);
  auto* details = new QVBoxLayout(pnDetails);
  details->setContentsMargins(0, 0, 0, 0);
  edDetails = new QPlainTextEdit(pnDetails);
  edDetails->setObjectName("edDetails");
  edDetails->setReadOnly(true);
  // The scroll bar is always shown, so the text width does not jump when lines start to overflow.
  edDetails->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edDetails->setAccessibleName(tr("Details"));
  details->addWidget(edDetails);
  // A hidden widget takes no space in the layout, so the first fit leaves the panel out.
  pnDetails->hide();

  // The picture and the message; the buttons at the right below them; the
  // details (hidden at first) at the bottom.
  auto* message = new QHBoxLayout;
  message->setSpacing(12);
  message->addWidget(picture, 0, Qt::AlignTop);
  message->addWidget(lbMessage, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(7);
  buttons->addStretch(1);
  buttons->addWidget(btDetails);
  buttons->addWidget(ok);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  layout->setSpacing(kMargin);
  layout->addLayout(message);
  layout->addLayout(buttons);
  layout->addWidget(pnDetails);
  SetClientSize(kWidth, 0);
  ok->setFocus();  // Enter closes the dialog
}

void ErrorDialog::SetMessage(const QString& message) {
  // A message longer than the label's three lines makes room for itself: the
  // window grows (it never shrinks below its first size).
  lbMessage->setText(message);
  FitClientSize();
}

// Lines are joined with newlines; an empty list leaves the panel empty.
void ErrorDialog::SetDetails(const QStringList& lines) { edDetails->setPlainText(lines.join('\n')); }

void ErrorDialog::btDetailsClick() {
  // Visibility is read from the panel itself, so each click flips whatever state it is in.
  const bool show = pnDetails->isHidden();
  btDetails->setText(show ? tr("<< Details") : tr("Details >>"));
  pnDetails->setVisible(show);
  // Open, the details keep a wider margin below them.
  layout()->setContentsMargins(kMargin, kMargin, kMargin, show ? 2 * kMargin : kMargin);
  // Refitting after the toggle adds the panel's 166 pixels, the spacing and the wider bottom
  // margin when opening. When closing, the height goes back to what the message needs.
  FitClientSize();
}

void ErrorDialog::keyPressEvent(QKeyEvent* event) {
  // Escape without modifiers toggles the details instead of QDialog's reject, so it never closes
  // the dialog; Escape with modifiers and all other keys go to the base class.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    btDetails->click();
    return;
  }
  DialogBase::keyPressEvent(event);
}

bool ReadLogDetails(const QString& logFile, QStringList& lines) {
  const std::optional<QStringList> read = LogLinesAfterHeading(logFile);
  // On a read failure lines become empty and false is returned.
  lines = read.value_or(QStringList());
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();  // the end of the last line
  return read.has_value();
}

void ShowErrorDialog(QWidget* parent, const QString& message, const QStringList& details) {
  ErrorDialog form(parent);
  form.SetMessage(message);
  form.SetDetails(details);
  // The result of exec is not used, because OK and closing the window end the same way.
  form.exec();
}
