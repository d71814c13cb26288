/*
 * Edits the list of friends and the single anonymous share as rows of two tree lists on two tabs,
 * each with its own tool bar and pop-up menu built from the same actions. RunShareDialog drives
 * the order of calls: construct, SetKeys, FillShareDialog copies the data into rows, the modal run
 * lets the actions change the rows, and on OK ApplyShareDialog copies the rows back. A row keeps
 * the address in column 0, the folder in column 1 and the right to open subfolders under
 * kChangeDirRole. The anonymous on/off state is kept nowhere but in which of aEnableAnonymous and
 * aDisableAnonymous is enabled. UpdateFriendActions must run after any change to the friend rows
 * or to the current row.
 */
#include "ui/dialogs/ShareDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "core/Users.h"
#include "ui/dialogs/DialogImages.h"
#include "ui/dialogs/FriendDialog.h"

namespace {

// A row whose texts sort without regard to letter case.
class TShareItem : public QTreeWidgetItem {
public:
  using QTreeWidgetItem::QTreeWidgetItem;
  // Compares the texts in the list's current sort column, ignoring case, so "alice" sorts before
  // "Bob" in ascending order.
  bool operator<(const QTreeWidgetItem& other) const override {
    // A row not yet in a list compares by column 0.
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    return text(column).compare(other.text(column), Qt::CaseInsensitive) < 0;
  }
};

// A row's right to open subfolders rides with it (sorting and moves included).
constexpr int kChangeDirRole = Qt::UserRole + 1;

// Every row write goes through here, so the three values and the folder tooltip always agree; an
// empty tooltip removes any earlier one.
void SetRow(QTreeWidgetItem* row, const QString& address, const QString& folder, bool changeDir) {
  row->setText(0, address);
  row->setText(1, folder);
  row->setData(0, kChangeDirRole, changeDir);
  row->setToolTip(1, changeDir ? QString() : QCoreApplication::translate("ShareDialog", "Subfolders are not shown"));
}

}  // namespace

// The actions come first because AddSharePage places them into the bars and menus. The dialog ends
// with the anonymous share on, so a dialog that is never filled shows it on.
ShareDialog::ShareDialog(QWidget* parent, const QString& mailDomain)
    : DialogBase(parent, tr("Share Folders"), QStringLiteral("Tahoma"), DialogPlacement::ScreenCenter),
      FMailDomain(mailDomain) {
  setObjectName("ShareDialog");
  setSizeGripEnabled(true);

  // The int passed to MakeAction is the image index given to UserImage.
  aAddFriend = MakeAction("aAddFriend", tr("Add Friend..."), tr("Add new friend"), 0, &ShareDialog::aAddFriendExecute);
  aEditFriend = MakeAction("aEditFriend", tr("Edit Friend..."), tr("Edit friend"), 1, &ShareDialog::aEditFriendExecute);
  aRemoveFriend =
      MakeAction("aRemoveFriend", tr("Remove Friend"), tr("Remove friend"), 2, &ShareDialog::aRemoveFriendExecute);
  aClearFriends = MakeAction("aClearFriends", tr("Remove All Friends"), tr("Remove all friends"), 3,
                             &ShareDialog::aClearFriendsExecute);
  aMoveUpFriend =
      MakeAction("aMoveUpFriend", tr("Move Friend Up"), tr("Move friend up"), 4, &ShareDialog::aMoveUpFriendExecute);
  aMoveDownFriend = MakeAction("aMoveDownFriend", tr("Move Friend Down"), tr("Move friend down"), 5,
                               &ShareDialog::aMoveDownFriendExecute);
  aEnableAnonymous = MakeAction("aEnableAnonymous", tr("Enable Anonymous"), tr("Enable anonymous"), 12,
                                &ShareDialog::aEnableAnonymousExecute);
  aDisableAnonymous = MakeAction("aDisableAnonymous", tr("Disable Anonymous"), tr("Disable anonymous"), 11,
                                 &ShareDialog::aDisableAnonymousExecute);
  aEditAnonymous = MakeAction("aEditAnonymous", tr("Edit Anonymous..."), tr("Edit anonymous"), 1,
                              &ShareDialog::aEditAnonymousExecute);

  pcShares = new QTabWidget(this);
  pcShares->setObjectName("pcShares");
  pcShares->setDocumentMode(true);
  // Both tabs show their whole captions: the window is made wide enough.
  pcShares->setUsesScrollButtons(false);
  pcShares->setElideMode(Qt::ElideNone);

  // Each nullptr entry becomes a separator in both the tool bar and the menu.
  const QList<QAction*> friendActions = {aAddFriend, aEditFriend,   aRemoveFriend,  aClearFriends,
                                         nullptr,    aMoveUpFriend, aMoveDownFriend};
  AddSharePage({"tsFriends", "tbFriends", "tlFriends", "pmFriends", "tfcAddress", "tfcFolder"},
               tr("Share with Friends"), tr("Friend Address"), friendActions, tbFriends, tlFriends, pmFriends);
  const QList<QAction*> anonymousActions = {aEnableAnonymous, aDisableAnonymous, nullptr, aEditAnonymous};
  AddSharePage({"tsAnonymous", "tbAnonymous", "tlAnonymous", "pmAnonymous", "tacAddress", "tacFolder"},
               tr("Share with Anonymous"), tr("Anonymous Address"), anonymousActions, tbAnonymous, tlAnonymous,
               pmAnonymous);
  // The anonymous list holds this one row for the dialog's lifetime. FillShareDialog,
  // ApplyShareDialog and aEditAnonymousExecute all read topLevelItem(0) and rely on it being
  // there; until it is filled, its missing role reads as true.
  auto* anonymousRow = new TShareItem(tlAnonymous);
  tlAnonymous->setCurrentItem(anonymousRow);

  // OK and Cancel stay at the bottom right.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addWidget(pcShares);
  AddOkCancelRow(layout);
  // Starts at 360 by 472, grown to the minimum size hint so both unelided tab captions fit.
  resize(QSize(360, 472).expandedTo(minimumSizeHint()));

  // Going through the action means a double-click does nothing while aEditFriend is disabled,
  // because QAction::trigger ignores disabled actions.
  connect(tlFriends, &QTreeWidget::itemDoubleClicked, this, [this] { aEditFriend->trigger(); });
  connect(tlFriends, &QTreeWidget::currentItemChanged, this, &ShareDialog::UpdateFriendActions);
  tlFriends->header()->setSectionsClickable(true);
  // Only the friends list sorts on header clicks; the anonymous list has a single row.
  connect(tlFriends->header(), &QHeaderView::sectionClicked, this, &ShareDialog::SortFriends);
  connect(tlAnonymous, &QTreeWidget::itemDoubleClicked, this, [this] { aEditAnonymous->trigger(); });

  UpdateFriendActions();
  aEnableAnonymousExecute();
}

// The action is parented to the dialog, so the dialog owns it. Its hint serves as both tooltip and
// status tip, and triggered calls the given member function.
QAction* ShareDialog::MakeAction(const char* name, const QString& caption, const QString& hint, int image,
                                void (ShareDialog::*execute)()) {
  auto* action = new QAction(UserImage(image), caption, this);
  action->setObjectName(name);
  action->setToolTip(hint);
  action->setStatusTip(hint);
  connect(action, &QAction::triggered, this, execute);
  return action;
}

// The created bar, list and menu are handed back through the reference parameters, which is how
// members such as tbFriends get set. The menu is parented to the dialog, not to the page.
void ShareDialog::AddSharePage(const SharePageNames& names, const QString& caption, const QString& addressCaption,
                              const QList<QAction*>& actions, QToolBar*& bar, QTreeWidget*& list, QMenu*& menu) {
  auto* page = new QWidget;
  page->setObjectName(names.Page);

  // Tool bar: flat buttons 24 wide, hints shown; a null action is a separator.
  bar = new QToolBar(page);
  bar->setObjectName(names.Bar);
  bar->setFixedHeight(29);
  bar->setIconSize(QSize(16, 16));
  bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  menu = new QMenu(this);
  menu->setObjectName(names.Menu);
  for (QAction* action : actions) {
    if (!action) {
      bar->addSeparator();
      menu->addSeparator();
      continue;
    }
    bar->addAction(action);
    // widgetForAction returns the tool button made for the action; the null check covers an action
    // that has no button.
    if (QWidget* button = bar->widgetForAction(action)) button->setFixedWidth(24);
    menu->addAction(action);
  }

  list = new QTreeWidget(page);
  list->setObjectName(names.List);
  list->setColumnCount(2);
  list->setHeaderLabels({addressCaption, tr("Folder")});
  // The column names are stored under Qt::UserRole on the header item, one per column.
  list->headerItem()->setData(0, Qt::UserRole, QString::fromLatin1(names.AddressColumn));
  list->headerItem()->setData(1, Qt::UserRole, QString::fromLatin1(names.FolderColumn));
  list->setAccessibleName(caption);
  // Each column at least as wide as its title.
  list->setColumnWidth(0, std::max(140, list->header()->sectionSizeHint(0)));
  list->setColumnWidth(1, std::max(220, list->header()->sectionSizeHint(1)));
  // The columns fit the width: the folder column takes what the address column leaves.
  list->header()->setStretchLastSection(true);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setRootIsDecorated(false);
  list->setItemsExpandable(false);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setUniformRowHeights(false);
  list->setWordWrap(true);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  // Plain pointer copies are captured because the reference parameters go out of scope when this
  // call returns.
  QTreeWidget* shown = list;
  QMenu* popup = menu;
  connect(list, &QWidget::customContextMenuRequested, this,
          [shown, popup](const QPoint& at) { popup->popup(shown->viewport()->mapToGlobal(at)); });

  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(bar);
  layout->addWidget(list);
  pcShares->addTab(page, caption);
}

// Appends rows to whatever is already in the list, so it is meant to run once, right after
// construction. Going through the enable and disable handlers keeps the action states and the
// list's greyed state matching the loaded on/off flag.
void ShareDialog::FillShareDialog(const FriendList& users, const PublicShare& anonymous) {
  for (int i = 0; i < users.Count(); ++i)
    SetRow(new TShareItem(tlFriends), users[i]->Address(), users[i]->Folder(), users[i]->ChangeDir());
  if (tlFriends->topLevelItemCount() > 0) tlFriends->setCurrentItem(tlFriends->topLevelItem(0));
  SetRow(tlAnonymous->topLevelItem(0), anonymous.Address(), anonymous.Folder(), anonymous.ChangeDir());
  if (anonymous.Enabled())
    aEnableAnonymousExecute();
  else
    aDisableAnonymousExecute();
  UpdateFriendActions();
}

// Empties users and adds one friend per row, in the order shown, so a move or a sort changes the
// saved order.
void ShareDialog::ApplyShareDialog(FriendList& users, PublicShare& anonymous) const {
  users.Clear();
  for (int i = 0; i < tlFriends->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = tlFriends->topLevelItem(i);
    Friend* user = users.Add();
    user->SetAddress(row->text(0));
    user->SetFolder(row->text(1));
    user->SetChangeDir(RowChangeDir(row));
  }
  const QTreeWidgetItem* row = tlAnonymous->topLevelItem(0);
  anonymous.SetAddress(row->text(0));
  anonymous.SetFolder(row->text(1));
  anonymous.SetChangeDir(RowChangeDir(row));
  anonymous.SetEnabled(AnonymousOn());
}

// Only the pointer is stored; the dialog does not own keys.
void ShareDialog::SetKeys(PeerKeyBook* keys, const QByteArray& ownKey) {
  FKeys = keys;
  FOwnKey = ownKey;
}

// Rows "a@x" and "b@y" give ">a@x>b@y>", so every address has a '>' on both sides.
QString ShareDialog::KnownAddressList() const {
  QString known = QStringLiteral(">");
  for (int i = 0; i < tlFriends->topLevelItemCount(); ++i) known += tlFriends->topLevelItem(i)->text(0) + '>';
  return known;
}

// An invalid QVariant means the role was never set, which counts as the right being granted.
bool ShareDialog::RowChangeDir(const QTreeWidgetItem* row) {
  const QVariant right = row->data(0, kChangeDirRole);
  return !right.isValid() || right.toBool();  // a row never filled has the preset
}

// There is no separate flag; the state lives in the action.
bool ShareDialog::AnonymousOn() const { return aDisableAnonymous->isEnabled(); }

// current is -1 when no row is current. With 3 rows and current 2, edit, remove, clear and move up
// are on, and move down is off.
void ShareDialog::UpdateFriendActions() {
  const int count = tlFriends->topLevelItemCount();
  const int current = tlFriends->currentItem() ? tlFriends->indexOfTopLevelItem(tlFriends->currentItem()) : -1;
  const bool any = count > 0;
  aEditFriend->setEnabled(any && current >= 0);
  aRemoveFriend->setEnabled(any && current >= 0);
  aClearFriends->setEnabled(any);
  aMoveUpFriend->setEnabled(any && current > 0);
  aMoveDownFriend->setEnabled(any && current >= 0 && current < count - 1);
}

// The address starts as "@" plus the mail domain, with the cursor before the '@' so typing fills
// in the name part. A row is added only on OK; it goes at the end and becomes current.
void ShareDialog::aAddFriendExecute() {
  FriendDialog editor(this);
  editor.IsNew = true;
  editor.setWindowTitle(tr("New Friend"));
  editor.edAddress->setText('@' + FMailDomain);
  editor.edAddress->setCursorPosition(0);
  editor.KnownAddresses = KnownAddressList();
  editor.ShowKeys(FKeys, FOwnKey);
  if (editor.exec() != QDialog::Accepted) return;
  auto* row = new TShareItem(tlFriends);
  SetRow(row, editor.edAddress->text(), editor.edFolder->text(), editor.chChangeDir->isChecked());
  tlFriends->setCurrentItem(row);
  UpdateFriendActions();
}

// Edits the current row in place. The row count and position stay the same, so the action states
// need no update.
void ShareDialog::aEditFriendExecute() {
  QTreeWidgetItem* row = tlFriends->currentItem();
  if (!row) return;
  FriendDialog editor(this);
  editor.IsNew = false;
  editor.setWindowTitle(tr("Edit Friend"));
  editor.KnownAddresses = KnownAddressList();
  editor.OldAddress = row->text(0);
  editor.edAddress->setText(row->text(0));
  editor.edFolder->setText(row->text(1));
  editor.chChangeDir->setChecked(RowChangeDir(row));
  editor.ShowKeys(FKeys, FOwnKey);
  if (editor.exec() != QDialog::Accepted) return;
  SetRow(row, editor.edAddress->text(), editor.edFolder->text(), editor.chChangeDir->isChecked());
}

// Deleting the item removes it from the tree. With no current row this deletes null and does
// nothing.
void ShareDialog::aRemoveFriendExecute() {
  delete tlFriends->currentItem();
  UpdateFriendActions();
}

void ShareDialog::aClearFriendsExecute() {
  while (tlFriends->topLevelItemCount() > 0) delete tlFriends->takeTopLevelItem(tlFriends->topLevelItemCount() - 1);
  UpdateFriendActions();
}

void ShareDialog::aMoveUpFriendExecute() { MoveFriend(-1); }

void ShareDialog::aMoveDownFriendExecute() { MoveFriend(+1); }

// Take-and-insert moves the row by one place. For example, from 0 with delta -1 gives to = -1,
// which returns without a change. setCurrentItem keeps the moved row current after it was taken
// out.
void ShareDialog::MoveFriend(int delta) {
  QTreeWidgetItem* row = tlFriends->currentItem();
  if (!row) return;
  const int from = tlFriends->indexOfTopLevelItem(row);
  const int to = from + delta;
  if (to < 0 || to >= tlFriends->topLevelItemCount()) return;
  tlFriends->takeTopLevelItem(from);
  tlFriends->insertTopLevelItem(to, row);
  tlFriends->setCurrentItem(row);
  UpdateFriendActions();
}

// A click on the same column while ascending switches to descending; any other click sorts
// ascending. So column 0 goes ascending, then descending, then ascending, and a switch to column 1
// starts ascending. sortItems sorts once, so friends added later are appended unsorted.
void ShareDialog::SortFriends(int column) {
  FSortOrder = (column == FSortColumn && FSortOrder == Qt::AscendingOrder) ? Qt::DescendingOrder : Qt::AscendingOrder;
  FSortColumn = column;
  tlFriends->header()->setSortIndicatorShown(true);
  tlFriends->sortItems(column, FSortOrder);
  UpdateFriendActions();
}

// Exactly one of enable and disable is enabled at a time, and AnonymousOn reads that state.
void ShareDialog::aEnableAnonymousExecute() {
  aEnableAnonymous->setEnabled(false);
  aDisableAnonymous->setEnabled(true);
  aEditAnonymous->setEnabled(true);
  tlAnonymous->setEnabled(true);
}

void ShareDialog::aDisableAnonymousExecute() {
  aEnableAnonymous->setEnabled(true);
  aDisableAnonymous->setEnabled(false);
  aEditAnonymous->setEnabled(false);
  // While disabled, the row cannot be double-clicked, so it cannot be edited.
  tlAnonymous->setEnabled(false);  // greyed out, header included
}

// The address field is locked, and the row keeps its own address, so only the folder and the
// subfolder right can change.
void ShareDialog::aEditAnonymousExecute() {
  QTreeWidgetItem* row = tlAnonymous->topLevelItem(0);
  FriendDialog editor(this);
  editor.IsNew = false;
  editor.setWindowTitle(tr("Edit Anonymous"));
  editor.edAddress->setText(row->text(0));
  editor.edAddress->setEnabled(false);
  editor.edFolder->setText(row->text(1));
  editor.chChangeDir->setChecked(RowChangeDir(row));
  if (editor.exec() != QDialog::Accepted) return;
  SetRow(row, row->text(0), editor.edFolder->text(), editor.chChangeDir->isChecked());
}

// SetKeys runs before FillShareDialog so the friend editor can show keys. On Cancel, users and
// anonymous are left untouched.
bool RunShareDialog(QWidget* parent, FriendList& users, PublicShare& anonymous, const QString& mailDomain,
                    PeerKeyBook* keys, const QByteArray& ownKey) {
  ShareDialog form(parent, mailDomain);
  form.SetKeys(keys, ownKey);
  form.FillShareDialog(users, anonymous);
  if (form.exec() != QDialog::Accepted) return false;
  form.ApplyShareDialog(users, anonymous);
  return true;
}
