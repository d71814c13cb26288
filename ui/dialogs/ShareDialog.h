// The share dialog: the friends with their folders, and the anonymous share.
// The application's friends list and anonymous share are read only by
// FillShareDialog and written only by ApplyShareDialog; in between every change
// lives in the dialog's two lists.
#pragma once

#include "ui/dialogs/DialogSupport.h"

class QAction;
class QMenu;
class QTabWidget;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;
class PublicShare;
class FriendList;
class PeerKeyBook;

class ShareDialog : public DialogBase {
  Q_OBJECT
public:
  // mailDomain is the provider's mail domain, offered as "@" + mailDomain to a new friend.
  ShareDialog(QWidget* parent, const QString& mailDomain);

  // One row per friend in list order, the anonymous row, and its on/off state.
  void FillShareDialog(const FriendList& users, const PublicShare& anonymous);
  // Rebuilds the friends from the rows as shown (after moves and sorting), each
  // with the preset right flags except the right to open subfolders, which is
  // what the rows hold; and sets the anonymous share's address, folder, that
  // right and on/off state. Runs on the main thread; serving threads never read these
  // objects, so afterwards the caller publishes
  // ShareSnapshot::From(users, anonymous) to its ShareDirectory, then saves.
  void ApplyShareDialog(FriendList& users, PublicShare& anonymous) const;
  // The friend editor shows the key of its address from keys (which must
  // outlive the dialog) and applies the user's decisions on it when the editor
  // closes with OK; ownKey is this configuration's public key.
  void SetKeys(PeerKeyBook* keys, const QByteArray& ownKey);
  // ">" followed by the address of every friend row and ">".
  QString KnownAddressList() const;
  // The anonymous share is on while aDisableAnonymous is enabled.
  bool AnonymousOn() const;
  // The right to open subfolders that a row of tlFriends or tlAnonymous holds.
  static bool RowChangeDir(const QTreeWidgetItem* row);

  QTabWidget* pcShares;
  QToolBar* tbFriends;
  QTreeWidget* tlFriends;
  QMenu* pmFriends;
  QToolBar* tbAnonymous;
  QTreeWidget* tlAnonymous;
  QMenu* pmAnonymous;

  QAction* aAddFriend;
  QAction* aEditFriend;
  QAction* aRemoveFriend;
  QAction* aClearFriends;
  QAction* aMoveUpFriend;
  QAction* aMoveDownFriend;
  QAction* aEnableAnonymous;
  QAction* aDisableAnonymous;
  QAction* aEditAnonymous;

private:
  void aAddFriendExecute();
  void aEditFriendExecute();
  void aRemoveFriendExecute();
  void aClearFriendsExecute();
  void aMoveUpFriendExecute();
  void aMoveDownFriendExecute();
  void aEnableAnonymousExecute();
  void aDisableAnonymousExecute();
  void aEditAnonymousExecute();
  // The enabled states of the friend actions, from the rows and the current row.
  void UpdateFriendActions();
  void MoveFriend(int delta);
  void SortFriends(int column);

  QAction* MakeAction(const char* name, const QString& caption, const QString& hint, int image,
                      void (ShareDialog::*execute)());
  struct SharePageNames {
    const char *Page, *Bar, *List, *Menu, *AddressColumn, *FolderColumn;
  };
  // A page of pcShares: tool bar and pop-up menu with the actions, and the list.
  void AddSharePage(const SharePageNames& names, const QString& caption, const QString& addressCaption,
                    const QList<QAction*>& actions, QToolBar*& bar, QTreeWidget*& list, QMenu*& menu);

  QString FMailDomain;
  PeerKeyBook* FKeys = nullptr;
  QByteArray FOwnKey;
  int FSortColumn = -1;
  Qt::SortOrder FSortOrder = Qt::AscendingOrder;
};

// Creates the share dialog, fills it, shows it modally and, with OK, applies it
// to the friends and the anonymous share. True on OK; the caller then publishes
// ShareSnapshot::From(users, anonymous) and saves. With Cancel the friends and
// the anonymous share stay as they were. With keys, the friend editor shows
// the keys (see SetKeys); a key decision confirmed in the editor is made in
// keys at once, whatever the share dialog ends with.
bool RunShareDialog(QWidget* parent, FriendList& users, PublicShare& anonymous, const QString& mailDomain,
                    PeerKeyBook* keys = nullptr, const QByteArray& ownKey = {});
