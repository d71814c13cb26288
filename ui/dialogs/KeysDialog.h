// "Friends' keys": every address whose key Kestro knows (friends and the
// people the user only asks), and every friend whose key has not come yet,
// with the state of each; the key of the selected one below, where the user
// compares, verifies, accepts, keeps or forgets. The decisions of all rows
// are applied to the key book when the dialog closes with OK.
#pragma once

#include <QList>

#include "ui/dialogs/DialogSupport.h"
#include "ui/dialogs/KeyPanel.h"

class PeerKeyBook;
class QLabel;
class QTreeWidget;

class KeysDialog : public DialogBase {
  Q_OBJECT
public:
  // keys must outlive the dialog; ownKey is this configuration's public key;
  // friends: the friends' addresses (those without a key get a row too).
  KeysDialog(QWidget* parent, PeerKeyBook& keys, const QByteArray& ownKey, const QStringList& friends);

  // Selects the row of address, when there is one.
  void Select(const QString& address);
  // The decisions of every row, as the user left them.
  QList<KeyDecision> Decisions() const;

  QLabel* lbOwnKey;
  QTreeWidget* tlKeys;  // address, state
  QLabel* lbNone;       // instead of the key panel while no row is selected
  KeyPanel* pnKey;

  // Applies every decision; when a key changed meanwhile, nothing is applied,
  // a message names the addresses, their rows show the keys anew and the
  // dialog stays open.
  void btOkClick();

private:
  void Fill(const QStringList& friends);
  void ShowRow();
  void PanelChanged();
  void SetStateText(int row);

  PeerKeyBook& FKeys;
  QList<KeyDecision> FDecisions;  // one a row, in row order
  int FShownRow = -1;
};

// Shows the keys dialog modally, with the row of selected chosen when given.
// True when it closed with OK (the decisions are then in keys).
bool RunKeysDialog(QWidget* parent, PeerKeyBook& keys, const QByteArray& ownKey, const QStringList& friends,
                   const QString& selected = {});

inline const char* const kMsgKeysChangedMeanwhile =
    QT_TRANSLATE_NOOP("KeysDialog",
                      "A mail brought a different key while this window was open, so no decision was applied. Look "
                      "again at the key of: %1");
