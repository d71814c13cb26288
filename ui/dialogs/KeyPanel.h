// The key of one address in plain words: its state, the safety number to read
// aloud with the friend, the "Verified" mark and, when a different key came,
// the choice between the two keys; "Forget the key" for a friend who started
// afresh. The panel changes nothing by itself: its dialog reads Decision()
// and applies it with ApplyKeyDecision when it closes with OK.
#pragma once

#include <QWidget>
#include <optional>

#include "core/PeerKeys.h"

class QCheckBox;
class QLabel;
class QPushButton;

// What the user decided on the key of one address.
struct KeyDecision {
  QString Address;
  std::optional<PeerKey> Seen;     // the book's entry when it was shown
  std::optional<PeerKey> Decided;  // as the user left it; none: forgotten, or never known

  // The user changed something.
  bool Pending() const;
  // The entry of address as the book has it, nothing decided yet.
  static KeyDecision Of(const PeerKeyBook& book, const QString& address);
};

// Applies decision to book. When the book's entry is no longer the one the
// user saw (a mail brought a different key meanwhile), nothing changes and
// the result is false.
bool ApplyKeyDecision(PeerKeyBook& book, const KeyDecision& decision);
// Whether ApplyKeyDecision would apply decision.
bool KeyDecisionCurrent(const PeerKeyBook& book, const KeyDecision& decision);

// The state in a word or two, for a list: "Not known yet", "Trusted",
// "Verified", "KEY CHANGED", "Forgotten on OK".
QString KeyStateWord(const KeyDecision& decision);

class KeyPanel : public QWidget {
  Q_OBJECT
public:
  // ownKey: this configuration's public key, one half of every safety number.
  KeyPanel(QWidget* parent, const QByteArray& ownKey);

  // Shows decision (as the book has it, or as the user left it before).
  void Load(const KeyDecision& decision);
  const KeyDecision& Decision() const { return FDecision; }

  QLabel* lbState;
  QLabel* lbNumberCaption;
  QLabel* lbNumber;     // the safety number of the trusted key, grouped by five
  QLabel* lbWarning;    // what a changed key means, while it waits for the user's decision
  QWidget* pnChanged;   // with it: the new key's safety number and the two choices
  QLabel* lbNewNumber;  // the safety number of the new key
  QPushButton* btAccept;
  QPushButton* btKeep;
  QCheckBox* chVerified;
  QPushButton* btForget;

  // The digits of a safety number in groups of five, four groups a line.
  static QString NumberLines(const QString& digits);

signals:
  // After Load and after every decision of the user.
  void DecisionChanged();

private:
  void Refresh();
  void Accept();
  void Keep();
  void Forget();
  void SetVerified(bool verified);

  QByteArray FOwnKey;
  KeyDecision FDecision;
};
