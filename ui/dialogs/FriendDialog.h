// The friend editor: one friend's address, folder and whether the friend may
// open the folder's subfolders, checked on OK; with the keys given, also the
// key of the address (its state, safety number and the user's decisions on
// it, applied on OK). It also edits the folder and that right of the
// anonymous share.
#pragma once

#include "ui/dialogs/DialogSupport.h"

class KeyPanel;
class PeerKeyBook;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;

class FriendDialog : public DialogBase {
  Q_OBJECT
public:
  explicit FriendDialog(QWidget* parent = nullptr);

  // Set by the caller before the editor is shown.
  bool IsNew = false;          // a new friend is being added
  QString OldAddress;          // the address of the friend being edited
  QString KnownAddresses;      // ">" before the first address, ">" after each; empty for none

  QLineEdit* edAddress;
  QLineEdit* edFolder;
  QPushButton* btSelect;
  // "May open subfolders": list and download below the folder's top.
  QCheckBox* chChangeDir;

  // Shows the key section for the address in the box, and for whatever the
  // box is changed to. OK applies the decisions made there to keys (which
  // must outlive the editor); ownKey is this configuration's public key.
  void ShowKeys(PeerKeyBook* keys, const QByteArray& ownKey);
  QGroupBox* gbKey = nullptr;
  KeyPanel* pnKey = nullptr;
  QPushButton* btOk;
  QPushButton* btCancel;

  // The checks, in order; the first that fails shows its message and leaves
  // the editor open. Both boxes show their trimmed texts afterwards. Then the
  // key decisions: when the key changed meanwhile they are not applied, a
  // message says so, and the editor stays open showing the key anew.
  void btOkClick();
  // The message of the first failed check; empty when all pass.
  QString CheckMessage();

private:
  // The key section follows the address box.
  void AddressEdited();
  // The key section below the other controls, and the buttons below it.
  void LayOutKeys();
  PeerKeyBook* FKeys = nullptr;
};

// Whether address is among the known addresses (the text of KnownAddressList),
// compared as peer addresses: trimmed and without regard to letter case.
bool IsKnownAddress(const QString& knownAddresses, const QString& address);

inline const char* const kMsgAddressEmpty = QT_TRANSLATE_NOOP("FriendDialog", "Address is empty.");
inline const char* const kMsgAddressDuplicate =
    QT_TRANSLATE_NOOP("FriendDialog", "User with the same Address is already exists.");
// A key decision that came too late: %1 is the address.
inline const char* const kMsgKeyChangedMeanwhile =
    QT_TRANSLATE_NOOP("FriendDialog",
                      "A mail from %1 brought a different key while this window was open, so your decision on the "
                      "key was not applied. Look at the key again.");
