#include "ui/dialogs/FriendDialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Users.h"
#include "ui/dialogs/KeyPanel.h"

namespace {
// The key section starts below the right's check box and is as wide as the address box's row.
constexpr int kKeyTop = 104, kKeyLeft = 8, kKeyWidth = 373;
}  // namespace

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
  SetClientSize(389, 140);
  AddLabel(this, tr("Address:"), 8, 12, 64, 21)->setAlignment(Qt::AlignVCenter);
  edAddress = AddEdit(this, "edAddress", 75, 12, 306);
  AddLabel(this, tr("Folder:"), 8, 44, 64, 21)->setAlignment(Qt::AlignVCenter);
  edFolder = AddEdit(this, "edFolder", 75, 44, 282);
  btSelect = AddFolderButton(this, edFolder, "btSelect", 359, 44);
  chChangeDir = new QCheckBox(tr("May open subfolders"), this);
  chChangeDir->setObjectName("chChangeDir");
  chChangeDir->setChecked(true);  // the preset right
  chChangeDir->setGeometry(75, 74, 282, 21);
  btOk = AddOkButton(226, 106, false);
  connect(btOk, &QPushButton::clicked, this, &FriendDialog::btOkClick);
  btCancel = AddCancelButton(306, 106);
}

void FriendDialog::ShowKeys(PeerKeyBook* keys, const QByteArray& ownKey) {
  if (!keys || pnKey) return;
  FKeys = keys;
  gbKey = new QGroupBox(tr("Key"), this);
  gbKey->setObjectName("gbKey");
  pnKey = new KeyPanel(gbKey, ownKey);
  auto* layout = new QVBoxLayout(gbKey);
  layout->addWidget(pnKey);
  connect(pnKey, &KeyPanel::DecisionChanged, this, &FriendDialog::LayOutKeys);
  connect(edAddress, &QLineEdit::textChanged, this, &FriendDialog::AddressEdited);
  pnKey->Load(KeyDecision::Of(*FKeys, edAddress->text()));
}

void FriendDialog::AddressEdited() {
  // Another address: its key as the book has it; the same one (other capitals,
  // spaces) keeps what was decided.
  if (NormalizeAddress(edAddress->text()) != NormalizeAddress(pnKey->Decision().Address))
    pnKey->Load(KeyDecision::Of(*FKeys, edAddress->text()));
}

void FriendDialog::LayOutKeys() {
  const int height = gbKey->hasHeightForWidth() ? gbKey->heightForWidth(kKeyWidth) : gbKey->sizeHint().height();
  gbKey->setGeometry(kKeyLeft, kKeyTop, kKeyWidth, height);
  const int buttons = kKeyTop + height + 10;
  btOk->move(226, buttons);
  btCancel->move(306, buttons);
  SetClientSize(389, buttons + 34);
}

QString FriendDialog::CheckMessage() {
  const QString address = TrimBox(edAddress);
  const QString folder = TrimBox(edFolder);
  if (address.isEmpty()) return tr(kMsgAddressEmpty);
  const bool keepsOwnAddress = !IsNew && NormalizeAddress(address) == NormalizeAddress(OldAddress);
  if (!keepsOwnAddress && IsKnownAddress(KnownAddresses, address)) return tr(kMsgAddressDuplicate);
  return FolderCheckMessage(folder);
}

void FriendDialog::btOkClick() {
  const QString message = CheckMessage();
  if (!message.isEmpty()) {
    ShowCheckError(this, message);
    return;
  }
  if (FKeys && !ApplyKeyDecision(*FKeys, pnKey->Decision())) {
    QMessageBox::warning(this, tr("Key changed"), tr(kMsgKeyChangedMeanwhile).arg(pnKey->Decision().Address));
    pnKey->Load(KeyDecision::Of(*FKeys, edAddress->text()));
    return;
  }
  accept();
}
