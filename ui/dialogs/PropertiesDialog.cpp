/*
 * Builds a read-only dialog for one State-list row: a grid of flat, frameless line edits, one per
 * field, a scrolling unwrapped text box and a single OK button. Fill copies a JobRowView into it,
 * and RunPropertiesDialog creates, fills and runs it modally.
 */
#include "ui/dialogs/PropertiesDialog.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QHBoxLayout>
#include <QPushButton>

#include "core/Jobs.h"

namespace {

// A flat, read-only box.
void MakeFlat(QWidget* box) {
  QPalette palette = box->palette();
  // Painting the Base role in the Window colour makes the box blend into the dialog background.
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  box->setPalette(palette);
}
}  // namespace

PropertiesDialog::PropertiesDialog(QWidget* parent)
    : DialogBase(parent, tr("Properties"), QStringLiteral("MS Sans Serif"), DialogPlacement::OwnerCenter) {
  setObjectName("PropertiesDialog");
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(2);
  grid->setVerticalSpacing(7);
  grid->setColumnMinimumWidth(0, 72);
  grid->setColumnStretch(1, 1);
  auto addRow = [this, grid](const QString& label, const char* name) {
    QLineEdit* box = AddEdit(this, name, 200);
    box->setReadOnly(true);
    box->setFrame(false);
    MakeFlat(box);
    // Each call appends below the existing rows, so the order of addRow calls is the order on
    // screen.
    const int row = grid->rowCount();
    grid->addWidget(AddLabel(this, label, box), row, 0);
    grid->addWidget(box, row, 1);
    return box;
  };
  edThreadID = addRow(tr("Thread ID:"), "edThreadID");
  edState = addRow(tr("State:"), "edState");
  edStarted = addRow(tr("Started:"), "edStarted");
  edFinished = addRow(tr("Finished:"), "edFinished");
  edAction = addRow(tr("Action:"), "edAction");
  edAddress = addRow(tr("Address:"), "edAddress");
  edSubject = addRow(tr("Subject:"), "edSubject");
  edText = new QPlainTextEdit(this);
  edText->setObjectName("edText");
  edText->setMinimumHeight(129);
  QLabel* text = AddLabel(this, tr("Text:"), edText);
  // Top-aligned so the label stays beside the first line of the tall text box.
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  const int row = grid->rowCount();
  grid->addWidget(text, row, 0);
  grid->addWidget(edText, row, 1);
  edText->setReadOnly(true);
  edText->setFrameStyle(QFrame::NoFrame);
  edText->setLineWrapMode(QPlainTextEdit::NoWrap);
  edText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MakeFlat(edText);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 9);
  layout->addLayout(grid);
  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  QPushButton* ok = AddOkButton();
  buttons->addWidget(ok);
  layout->addLayout(buttons);
  // Focus starts on OK, the only control that does anything.
  ok->setFocus();
  SetClientSize(389, 404);
}

void PropertiesDialog::Fill(const JobRowView& row) {
  // Builds on the current caption: "Properties" becomes "Thread Properties".
  setWindowTitle(tr("Thread %1").arg(windowTitle()));
  edThreadID->setText(row.Number);
  edState->setText(StateName(row.State));
  edStarted->setText(row.Started);
  edFinished->setText(row.Finished);
  edAction->setText(row.Action);
  edAddress->setText(row.Address);
  edSubject->setText(row.Subject);
  edText->setPlainText(row.Text);
  // For a failed job the state name is replaced by its error text, drawn in red.
  if (row.State == jsError) {
    QPalette palette = edState->palette();
    palette.setColor(QPalette::Text, QColor(255, 0, 0));
    edState->setPalette(palette);
    edState->setText(row.Info);
  }
  for (QLineEdit* box : {edThreadID, edState, edStarted, edFinished, edAction, edAddress, edSubject})
    box->setCursorPosition(0);
}

void RunPropertiesDialog(QWidget* parent, const JobRowView& row) {
  PropertiesDialog form(parent);
  form.Fill(row);
  form.exec();
}
