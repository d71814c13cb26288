/*
 * Builds the friend editor: address and folder boxes and a subfolder check box in a grid above OK
 * and Cancel. When ShowKeys is called, a KeyPanel group is inserted between them. OK runs
 * CheckMessage, which trims both boxes, rejects an empty or duplicate address and checks the
 * folder; it then applies the panel's key decision to the book and accepts only when both succeed.
 * While the key group shows, address edits reload the panel, and its DecisionChanged signal refits
 * the window.
 */
#include "ui/dialogs/FriendDialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/Users.h"
#include "ui/dialogs/KeyPanel.h"

// Splitting on '>' gives the entries, and empty pieces are dropped: ">a@x>b@y>" gives "a@x" and
// "b@y". A match needs NormalizeAddress to give the same text for both, and an empty list gives
// false.
bool IsKnownAddress(const QString& knownAddresses, const QString& address) {
  const QString wanted = NormalizeAddress(address);
  const QStringList known = knownAddresses.split('>', Qt::SkipEmptyParts);
  for (const QString& entry : known)
    if (NormalizeAddress(entry) == wanted) return true;
  return false;
}

FriendDialog::FriendDialog(QWidget* parent)
    : DialogBase(parent, tr("New Friend"), QStringLiteral("Tahoma"), DialogPlacement::ScreenCenter) {
  setObjectName("FriendDialog");
  edAddress = AddEdit(this, "edAddress", 200);
  QLabel* address = AddLabel(this, tr("&Address:"), edAddress);
  edFolder = AddEdit(this, "edFolder", 180);
  QLabel* folder = AddLabel(this, tr("&Folder:"), edFolder);
  btSelect = AddFolderButton(this, edFolder, "btSelect");
  chChangeDir = new QCheckBox(tr("May open &subfolders"), this);
  chChangeDir->setObjectName("chChangeDir");
  chChangeDir->setChecked(true);  // the preset right
  // OK does not accept on its own; btOkClick decides.
  btOk = AddOkButton(false);
  connect(btOk, &QPushButton::clicked, this, &FriendDialog::btOkClick);
  btCancel = AddCancelButton();

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(3);
  grid->setVerticalSpacing(11);
  grid->setColumnMinimumWidth(0, 64);
  grid->setColumnStretch(1, 1);
  grid->addWidget(address, 0, 0);
  grid->addWidget(edAddress, 0, 1);
  grid->addWidget(folder, 1, 0);
  grid->addLayout(FolderRow(edFolder, btSelect), 1, 1);
  grid->addWidget(chChangeDir, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btOk);
  buttons->addWidget(btCancel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 12, 8, 9);
  layout->addLayout(grid);
  layout->addStretch(1);
  layout->addLayout(buttons);
  // The floor is 389 by 140; once the key section shows, LayOutKeys drops the height floor.
  SetClientSize(389, 140);
}

void FriendDialog::ShowKeys(PeerKeyBook* keys, const QByteArray& ownKey) {
  // Does nothing without a book or when the section already exists, so a second call keeps the
  // first book.
  if (!keys || pnKey) return;
  FKeys = keys;
  gbKey = new QGroupBox(tr("Key"), this);
  gbKey->setObjectName("gbKey");
  pnKey = new KeyPanel(gbKey, ownKey);
  auto* keyLayout = new QVBoxLayout(gbKey);
  keyLayout->addWidget(pnKey);
  // Below the right's check box, above the buttons.
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  // Index 1 is right after the grid and before the stretch and the button row.
  layout->insertWidget(1, gbKey);
  // OK and Cancel come after the key's controls for the Tab key.
  setTabOrder(pnKey->btForget, btOk);
  setTabOrder(btOk, btCancel);
  connect(pnKey, &KeyPanel::DecisionChanged, this, &FriendDialog::LayOutKeys);
  connect(edAddress, &QLineEdit::textChanged, this, &FriendDialog::AddressEdited);
  // The connections are made before this Load, so the DecisionChanged it emits already refits the
  // window to the key texts.
  pnKey->Load(KeyDecision::Of(*FKeys, edAddress->text()));
}

// A reload discards any decision the user made for the previous address.
void FriendDialog::AddressEdited() {
  // Another address: its key as the book has it; the same one (other capitals,
  // spaces) keeps what was decided.
  if (NormalizeAddress(edAddress->text()) != NormalizeAddress(pnKey->Decision().Address))
    pnKey->Load(KeyDecision::Of(*FKeys, edAddress->text()));
}

void FriendDialog::LayOutKeys() {
  // The window is as high as the key's texts need.
  SetClientSize(389, 0);
}

QString FriendDialog::CheckMessage() {
  const QString address = TrimBox(edAddress);
  const QString folder = TrimBox(edFolder);
  if (address.isEmpty()) return tr(kMsgAddressEmpty);
  // An edited friend may keep its own address, which is in the known list; a new friend, or a
  // changed address, must not match any known address.
  const bool keepsOwnAddress = !IsNew && NormalizeAddress(address) == NormalizeAddress(OldAddress);
  if (!keepsOwnAddress && IsKnownAddress(KnownAddresses, address)) return tr(kMsgAddressDuplicate);
  // The check runs without forWriting, so the folder need only be a readable directory that can be
  // entered.
  return FolderCheckMessage(folder);
}

void FriendDialog::btOkClick() {
  const QString message = CheckMessage();
  if (!message.isEmpty()) {
    ShowCheckError(this, message);
    return;
  }
  // Key decisions are applied only after all checks pass. A false result means the book's entry
  // differs from what the panel loaded, so the panel reloads the current entry and the user
  // decides again.
  if (FKeys && !ApplyKeyDecision(*FKeys, pnKey->Decision())) {
    QMessageBox::warning(this, tr("Key changed"), tr(kMsgKeyChangedMeanwhile).arg(pnKey->Decision().Address));
    pnKey->Load(KeyDecision::Of(*FKeys, edAddress->text()));
    return;
  }
  accept();
}
