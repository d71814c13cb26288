/*
 * Shows one address's key from a PeerKeyBook and lets the user decide on it without touching the
 * book. A KeyDecision holds the entry as loaded (Seen) and as edited (Decided), and the Accept,
 * Keep, Forget and Verified controls change only Decided. Each change re-renders through Refresh
 * and emits DecisionChanged so the owner can refit. ApplyKeyDecision later writes the difference
 * into the book and refuses when the book's entry no longer matches Seen. Safety numbers show only
 * when the own key is known.
 */
#include "ui/dialogs/KeyPanel.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Users.h"
#include "message/PrivateFormat.h"

namespace {

// Equal when both are absent, or both present with the same current and pending keys; Verified and
// other fields are not compared.
bool SameKeys(const PeerKey* now, const std::optional<PeerKey>& seen) {
  if (!now || !seen) return !now && !seen;
  return now->Key == seen->Key && now->NewKey == seen->NewKey;
}

// The day the trusted key was first seen, as this machine writes dates; empty when unknown.
QString SinceText(const PeerKey& entry) {
  // Since is read as ISO date text; an empty or unparsable text gives an invalid date and so an
  // empty result, which Refresh words differently.
  const QDateTime since = QDateTime::fromString(entry.Since, Qt::ISODate);
  return since.isValid() ? QLocale().toString(since.toLocalTime().date(), QLocale::ShortFormat) : QString();
}

QLabel* WrappedLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  // Plain text makes an address containing markup characters show literally.
  label->setTextFormat(Qt::PlainText);
  return label;
}

QLabel* NumberLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The number is two points larger than the parent's font and selectable, so it can be copied.
  mono.setPointSize(parent->font().pointSize() + 2);
  label->setFont(mono);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

bool KeyDecision::Pending() const {
  // Pending when exactly one of Seen and Decided exists, or when both exist and differ in key, new
  // key or Verified. For example, Forget on a known key leaves Seen set and Decided empty, which
  // is pending.
  if (!Seen || !Decided) return Seen.has_value() != Decided.has_value();
  return Seen->Key != Decided->Key || Seen->NewKey != Decided->NewKey || Seen->Verified != Decided->Verified;
}

KeyDecision KeyDecision::Of(const PeerKeyBook& book, const QString& address) {
  // Both parts start empty and both get the book's entry when one is found, so a fresh decision is
  // never pending.
  KeyDecision decision{address.trimmed(), std::nullopt, std::nullopt};
  if (const PeerKey* entry = book.Find(address)) decision.Seen = decision.Decided = *entry;
  return decision;
}

bool KeyDecisionCurrent(const PeerKeyBook& book, const KeyDecision& decision) {
  // A decision with nothing to do is always current; otherwise the book's entry must still match
  // Seen in both keys.
  return !decision.Pending() || SameKeys(book.Find(decision.Address), decision.Seen);
}

bool ApplyKeyDecision(PeerKeyBook& book, const KeyDecision& decision) {
  if (!decision.Pending()) return true;
  if (!KeyDecisionCurrent(book, decision)) return false;
  // A pending decision without Decided must have a Seen, so a forget always concerns a key that
  // existed; the book's result is returned.
  if (!decision.Decided) return book.Forget(decision.Address);
  // Keys are touched only when the panel resolved a change: a Decided key equal to Seen's new key
  // means accepted, anything else means kept.
  if (decision.Seen->Changed() && !decision.Decided->Changed()) {
    if (decision.Decided->Key == decision.Seen->NewKey)
      book.AcceptNewKey(decision.Address);  // which clears the mark: a new key is compared anew
    else
      book.KeepOldKey(decision.Address);
  }
  // Verified is written in every remaining case; Accept already cleared it, so a newly accepted
  // key starts unverified.
  book.SetVerified(decision.Address, decision.Decided->Verified);
  return true;
}

QString KeyStateWord(const KeyDecision& decision) {
  auto word = [](const char* text) { return QCoreApplication::translate("KeyPanel", text); };
  // The decision reads "Forgotten on OK" when the panel dropped a key that existed, and "Not known
  // yet" when none existed.
  if (!decision.Decided) return decision.Seen ? word(QT_TRANSLATE_NOOP("KeyPanel", "Forgotten on OK"))
                                              : word(QT_TRANSLATE_NOOP("KeyPanel", "Not known yet"));
  if (decision.Decided->Changed()) return word(QT_TRANSLATE_NOOP("KeyPanel", "KEY CHANGED"));
  return decision.Decided->Verified ? word(QT_TRANSLATE_NOOP("KeyPanel", "Verified"))
                                    : word(QT_TRANSLATE_NOOP("KeyPanel", "Trusted"));
}

QString KeyPanel::NumberLines(const QString& digits) {
  // Splits the grouped digits into groups and puts four on each line, so twelve groups give three
  // lines.
  const QStringList groups = peer::GroupedDigits(digits).split(u' ', Qt::SkipEmptyParts);
  QStringList lines;
  for (qsizetype i = 0; i < groups.size(); i += 4) lines << groups.mid(i, 4).join(u' ');
  return lines.join(u'\n');
}

KeyPanel::KeyPanel(QWidget* parent, const QByteArray& ownKey) : QWidget(parent), FOwnKey(ownKey) {
  setObjectName("KeyPanel");
  lbState = WrappedLabel(this, "lbState");
  lbNumberCaption = new QLabel(this);
  lbNumberCaption->setObjectName("lbNumberCaption");
  lbNumber = NumberLabel(this, "lbNumber");

  lbWarning = WrappedLabel(this, "lbWarning");
  pnChanged = new QWidget(this);
  pnChanged->setObjectName("pnChanged");
  auto* newCaption = new QLabel(tr("Safety number of the new key:"), pnChanged);
  lbNewNumber = NumberLabel(pnChanged, "lbNewNumber");
  btAccept = new QPushButton(tr("Accept the new key"), pnChanged);
  btAccept->setObjectName("btAccept");
  btKeep = new QPushButton(tr("Keep the old key"), pnChanged);
  btKeep->setObjectName("btKeep");
  auto* choice = new QHBoxLayout;
  choice->addWidget(btAccept);
  choice->addWidget(btKeep);
  choice->addStretch(1);
  auto* changed = new QVBoxLayout(pnChanged);
  changed->setContentsMargins(0, 0, 0, 0);
  changed->addWidget(newCaption);
  changed->addWidget(lbNewNumber);
  changed->addLayout(choice);

  chVerified = new QCheckBox(tr("Verified"), this);
  chVerified->setObjectName("chVerified");
  chVerified->setToolTip(tr("I compared the safety number with my friend, and both are the same"));
  btForget = new QPushButton(tr("Forget the key"), this);
  btForget->setObjectName("btForget");
  btForget->setToolTip(tr("For a friend who reinstalled Kestro or started afresh: the next key that comes is trusted"));
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(chVerified, 1);
  bottom->addWidget(btForget);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(lbState);
  layout->addWidget(lbWarning);
  layout->addWidget(lbNumberCaption);
  layout->addWidget(lbNumber);
  layout->addWidget(pnChanged);
  layout->addLayout(bottom);

  connect(btAccept, &QPushButton::clicked, this, &KeyPanel::Accept);
  connect(btKeep, &QPushButton::clicked, this, &KeyPanel::Keep);
  connect(btForget, &QPushButton::clicked, this, &KeyPanel::Forget);
  connect(chVerified, &QCheckBox::clicked, this, &KeyPanel::SetVerified);
  // With an empty decision, Refresh shows the placeholder text and hides the numbers until Load.
  Refresh();
}

// Replaces any earlier decision, including choices not yet applied.
void KeyPanel::Load(const KeyDecision& decision) {
  FDecision = decision;
  Refresh();
  emit DecisionChanged();
}

void KeyPanel::Accept() {
  // Only a pending key change can be accepted: the new key becomes current and loses Verified,
  // since nobody has compared it yet.
  if (!FDecision.Decided || !FDecision.Decided->Changed()) return;
  PeerKey& entry = *FDecision.Decided;
  entry.Key = entry.NewKey;
  entry.NewKey.clear();
  entry.Verified = false;
  Refresh();
  emit DecisionChanged();
}

void KeyPanel::Keep() {
  if (!FDecision.Decided || !FDecision.Decided->Changed()) return;
  // Keeping drops the pending key; the old key and its Verified stay.
  FDecision.Decided->NewKey.clear();
  Refresh();
  emit DecisionChanged();
}

void KeyPanel::Forget() {
  // Works in any state; on an empty decision it leaves the decision empty.
  FDecision.Decided.reset();
  Refresh();
  emit DecisionChanged();
}

void KeyPanel::SetVerified(bool verified) {
  // Verified cannot change while a key change is undecided, and Refresh disables the check box
  // then too.
  if (!FDecision.Decided || FDecision.Decided->Changed()) return;
  FDecision.Decided->Verified = verified;
  Refresh();
  emit DecisionChanged();
}

void KeyPanel::Refresh() {
  const QString& address = FDecision.Address;
  const std::optional<PeerKey>& seen = FDecision.Seen;
  const std::optional<PeerKey>& entry = FDecision.Decided;
  const bool changed = entry && entry->Changed();
  QString state;
  // The state texts are tested in this order: no address, forgotten, unknown, changed, then the
  // cases of a held, unchanged key.
  if (address.isEmpty()) {
    state = tr("The key of the address shows here.");
  } else if (!entry && seen) {
    state = tr("The key of %1 is forgotten when you press OK. The next key that comes from this address is "
               "trusted, and its requests in the older format are served again.")
                .arg(address);
  } else if (!entry) {
    state = tr("No key of %1 is known yet: it comes with the first mail from this address.").arg(address);
  } else if (changed) {
    state = tr("KEY CHANGED");
  } else {
    const QString since = SinceText(*entry);
    // Comparing with Seen tells what the panel did about a change: a Decided key equal to Seen's
    // new key means accepted, otherwise kept.
    if (seen && seen->Changed() && entry->Key == seen->NewKey)
      state = tr("The new key of %1 is taken when you press OK. Compare its safety number with your friend, then "
                 "tick Verified.")
                  .arg(address);
    else if (seen && seen->Changed())
      state = tr("The old key of %1 is kept when you press OK, and the new one is dropped.").arg(address);
    else if (entry->Verified)
      state = tr("Verified: you compared the safety number with %1.").arg(address);
    else
      state = (since.isEmpty() ? tr("Trusted: the first key that came from %1.").arg(address)
                               : tr("Trusted since %1: the first key that came from %2.").arg(since, address)) +
              ' ' +
              tr("Not compared yet: read the safety number aloud with your friend, in person or on the phone, and "
                 "tick Verified when both are the same.");
    // The private note is appended to every state of a held, unchanged key.
    if (entry->Private)
      state += ' ' + tr("This friend sends private requests: a request in the older format from this address is "
                        "refused until you forget the key.");
  }
  lbState->setText(state);
  // Bold and the colour style apply only to a changed key and are reset otherwise, so the text
  // looks normal again after Accept or Keep.
  QFont bold = font();
  bold.setBold(changed);
  lbState->setFont(bold);
  lbState->setStyleSheet(changed ? QStringLiteral("color: #b00000;") : QString());

  // Numbers need both the entry and the own key; without the own key the caption and number stay
  // hidden.
  const bool number = entry && !FOwnKey.isEmpty();
  lbNumberCaption->setVisible(number);
  lbNumber->setVisible(number);
  // The caption text is set even while hidden, so it is ready when shown.
  lbNumberCaption->setText(changed ? tr("Safety number of the key you trusted so far:") : tr("Safety number:"));
  lbNumber->setText(number ? NumberLines(peer::SafetyNumber(FOwnKey, entry->Key)) : QString());

  lbWarning->setVisible(changed);
  pnChanged->setVisible(changed);
  if (changed) {
    lbWarning->setText(
        tr("A mail from %1 came with a different key. Until you decide, requests from this address are refused.\n"
           "If your friend reinstalled Kestro or started a new configuration, compare the new safety number with "
           "them (not by mail) and accept the new key. If not, someone else may be writing in their name: keep "
           "the old key.")
            .arg(address));
    // An empty own key leaves the new number blank.
    lbNewNumber->setText(FOwnKey.isEmpty() ? QString() : NumberLines(peer::SafetyNumber(FOwnKey, entry->NewKey)));
  }

  chVerified->setChecked(entry && entry->Verified);
  // Verified can be used only for a held key with no undecided change; Forget can be used whenever
  // an entry is held.
  chVerified->setEnabled(entry && !changed);
  btForget->setEnabled(entry.has_value());
}
