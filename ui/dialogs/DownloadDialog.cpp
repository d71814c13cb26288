/*
 * Builds the download dialog: a labelled folder box with its browse button above an OK/Cancel row,
 * centred on the owner. OK runs btOkClick, which trims the folder, requires a writable directory
 * and only then accepts. RunDownloadDialog fills the box, runs the dialog modally and copies the
 * box back only on acceptance.
 */
#include "ui/dialogs/DownloadDialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

DownloadDialog::DownloadDialog(QWidget* parent)
    : DialogBase(parent, tr("Download..."), QStringLiteral("MS Sans Serif"), DialogPlacement::OwnerCenter) {
  setObjectName("DownloadDialog");
  edDownloadFolder = AddEdit(this, "edDownloadFolder", 200);
  QLabel* label = AddLabel(this, tr("Download &to:"), edDownloadFolder);
  QPushButton* browse = AddFolderButton(this, edDownloadFolder, "btSelect");
  auto* folder = new QHBoxLayout;
  folder->addWidget(label);
  folder->addLayout(FolderRow(edDownloadFolder, browse), 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 12, 8, 9);
  layout->addLayout(folder);
  layout->addStretch(1);
  // Passing false means OK does not accept by itself, so btOkClick's checks run first.
  connect(AddOkCancelRow(layout, false), &QPushButton::clicked, this, &DownloadDialog::btOkClick);
  SetClientSize(389, 90);
}

void DownloadDialog::btOkClick() {
  const QString message = FolderCheckMessage(TrimBox(edDownloadFolder), true);
  if (!message.isEmpty()) {
    ShowCheckError(this, message);
    return;
  }
  accept();
}

bool RunDownloadDialog(QWidget* parent, QString& folder) {
  DownloadDialog form(parent);
  form.edDownloadFolder->setText(folder);
  if (form.exec() != QDialog::Accepted) return false;
  // The box already holds the trimmed text here, because btOkClick trimmed it before accepting.
  folder = form.edDownloadFolder->text();
  return true;
}
