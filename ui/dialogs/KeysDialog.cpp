/*
 * Builds one KeyDecision for each address from the key book and the friend list, sorts changed
 * keys first, and shows one tree row per decision, so row i always stands for FDecisions[i]. The
 * selected row's decision is loaded into the KeyPanel, and every DecisionChanged copies the
 * panel's decision back into FDecisions and renews that row's state text. The book is untouched
 * until OK. btOkClick first checks every decision with KeyDecisionCurrent and only when all pass
 * applies them with ApplyKeyDecision and accepts.
 */
#include "ui/dialogs/KeysDialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "core/PeerKeys.h"
#include "core/Users.h"
#include "message/PrivateFormat.h"

KeysDialog::KeysDialog(QWidget* parent, PeerKeyBook& keys, const QByteArray& ownKey, const QStringList& friends)
    : DialogBase(parent, tr("Friends' Keys"), QStringLiteral("Tahoma"), DialogPlacement::OwnerCenter), FKeys(keys) {
  setObjectName("KeysDialog");
  resize(470, 560);
  setSizeGripEnabled(true);

  // An empty own key shows "none yet"; the text is selectable so it can be copied and compared.
  lbOwnKey = new QLabel(tr("Your key: %1").arg(ownKey.isEmpty() ? tr("none yet") : peer::KeyText(ownKey)), this);
  lbOwnKey->setObjectName("lbOwnKey");
  lbOwnKey->setTextInteractionFlags(Qt::TextSelectableByMouse);

  tlKeys = new QTreeWidget(this);
  tlKeys->setObjectName("tlKeys");
  tlKeys->setAccessibleName(tr("Keys"));
  tlKeys->setColumnCount(2);
  tlKeys->setHeaderLabels({tr("Address"), tr("State")});
  tlKeys->setColumnWidth(0, 300);
  tlKeys->header()->setStretchLastSection(true);
  tlKeys->setRootIsDecorated(false);
  tlKeys->setItemsExpandable(false);
  tlKeys->setSelectionMode(QAbstractItemView::SingleSelection);
  tlKeys->setEditTriggers(QAbstractItemView::NoEditTriggers);

  lbNone = new QLabel(tr("Kestro knows no key yet: a key comes with the first mail from an address."), this);
  lbNone->setObjectName("lbNone");
  lbNone->setWordWrap(true);
  pnKey = new KeyPanel(this, ownKey);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addWidget(lbOwnKey);
  layout->addWidget(tlKeys, 1);
  layout->addWidget(lbNone);
  layout->addWidget(pnKey);
  // OK goes through btOkClick, which calls accept itself only after every decision has passed the
  // staleness check.
  connect(AddOkCancelRow(layout, false), &QPushButton::clicked, this, &KeysDialog::btOkClick);

  // Rows are filled before currentItemChanged is connected, so building them triggers no ShowRow.
  Fill(friends);
  connect(tlKeys, &QTreeWidget::currentItemChanged, this, &KeysDialog::ShowRow);
  connect(pnKey, &KeyPanel::DecisionChanged, this, &KeysDialog::PanelChanged);
  if (tlKeys->topLevelItemCount() > 0) tlKeys->setCurrentItem(tlKeys->topLevelItem(0));
  // Called directly because with no rows no currentItemChanged fires; FShownRow then stays -1, the
  // panel is hidden and lbNone is shown.
  ShowRow();
}

// Book entries come first, then friends the book lacks. Addresses are compared after
// NormalizeAddress, so a friend known under another spelling, a blank friend address or a repeated
// friend gets no second row.
void KeysDialog::Fill(const QStringList& friends) {
  QSet<QString> known;
  for (const PeerKey& entry : FKeys.Peers()) {
    FDecisions.append(KeyDecision::Of(FKeys, entry.Address));
    known.insert(NormalizeAddress(entry.Address));
  }
  for (const QString& address : friends)
    if (!address.trimmed().isEmpty() && !known.contains(NormalizeAddress(address))) {
      FDecisions.append(KeyDecision::Of(FKeys, address));
      known.insert(NormalizeAddress(address));
    }
  // A changed key first: it waits for the user; then by address.
  std::stable_sort(FDecisions.begin(), FDecisions.end(), [](const KeyDecision& a, const KeyDecision& b) {
    const bool aChanged = a.Seen && a.Seen->Changed(), bChanged = b.Seen && b.Seen->Changed();
    if (aChanged != bChanged) return aChanged;
    return a.Address.compare(b.Address, Qt::CaseInsensitive) < 0;
  });
  for (int i = 0; i < FDecisions.size(); ++i) {
    auto* row = new QTreeWidgetItem(tlKeys);
    row->setText(0, FDecisions[i].Address);
    SetStateText(i);
  }
}

void KeysDialog::Select(const QString& address) {
  for (int i = 0; i < FDecisions.size(); ++i)
    if (NormalizeAddress(FDecisions[i].Address) == NormalizeAddress(address)) {
      tlKeys->setCurrentItem(tlKeys->topLevelItem(i));
      return;
    }
}

QList<KeyDecision> KeysDialog::Decisions() const { return FDecisions; }

void KeysDialog::SetStateText(int row) {
  QTreeWidgetItem* item = tlKeys->topLevelItem(row);
  const KeyDecision& decision = FDecisions[row];
  item->setText(1, KeyStateWord(decision));
  QFont font = tlKeys->font();
  // Bold while the decided key is still in the changed state, waiting for accept or keep.
  font.setBold(decision.Decided && decision.Decided->Changed());
  font.setItalic(decision.Pending());  // decided, applied on OK
  item->setFont(1, font);
}

void KeysDialog::ShowRow() {
  // -1 when no row is current, which PanelChanged treats as nothing to copy back.
  FShownRow = tlKeys->currentItem() ? tlKeys->indexOfTopLevelItem(tlKeys->currentItem()) : -1;
  lbNone->setVisible(FShownRow < 0);
  pnKey->setVisible(FShownRow >= 0);
  if (FShownRow >= 0) pnKey->Load(FDecisions[FShownRow]);
}

void KeysDialog::PanelChanged() {
  if (FShownRow < 0) return;
  // Load also emits DecisionChanged, so this runs on every row switch too and then copies back the
  // same decision.
  FDecisions[FShownRow] = pnKey->Decision();
  SetStateText(FShownRow);
}

void KeysDialog::btOkClick() {
  QStringList stale;
  // Every decision is checked before any is applied, so either all of them reach the book or none
  // do.
  for (int i = 0; i < FDecisions.size(); ++i)
    if (!KeyDecisionCurrent(FKeys, FDecisions[i])) {
      stale << FDecisions[i].Address;
      // A stale row is reset to the book's present entry, dropping what the user chose for it, so
      // the user must look at the new key again.
      FDecisions[i] = KeyDecision::Of(FKeys, FDecisions[i].Address);
      SetStateText(i);
    }
  if (!stale.isEmpty()) {
    // Reloads the panel so the shown row reflects any reset.
    ShowRow();
    QMessageBox::warning(this, tr("Key changed"), tr(kMsgKeysChangedMeanwhile).arg(stale.join(QStringLiteral(", "))));
    return;
  }
  // Each decision was found current just above, so the result of ApplyKeyDecision is not checked.
  for (const KeyDecision& decision : FDecisions) ApplyKeyDecision(FKeys, decision);
  accept();
}

bool RunKeysDialog(QWidget* parent, PeerKeyBook& keys, const QByteArray& ownKey, const QStringList& friends,
                   const QString& selected) {
  KeysDialog form(parent, keys, ownKey, friends);
  // Without a selected address the first row, selected in the constructor, stays current.
  if (!selected.isEmpty()) form.Select(selected);
  return form.exec() == QDialog::Accepted;
}
