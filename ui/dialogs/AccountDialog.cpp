/*
 * Builds the account form and keeps its server section in step with the typed address or the
 * chosen provider. Fill loads the options, ShowSetup and ShowServer write the server fields, and
 * Apply writes the fields back. FEdited records which server fields the user changed by hand, and
 * FFilling keeps changes made by the code from counting as such edits. The optional OAuth2 sign-in
 * lives in FEndpoints, FTokens, FCancelSignIn and FAlive, and ShowSignIn recomputes the buttons
 * and the password box after each change to them. RunConfigurationDialog calls Fill before the
 * notices and exec, and calls Apply only after OK.
 */
#include "ui/dialogs/AccountDialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "core/TextUtils.h"
#include "ui/dialogs/NumberEdit.h"

#include <algorithm>
#include <iterator>

namespace {

// Only the width is fixed; Arrange passes a height of 0 on every resize.
constexpr int kWidth = 424;
constexpr int kHostLength = 100;  // the configuration's server fields

// Each item's data is the MailSecurity value as an int: ShowServer selects items with findData,
// and ServerOf reads the current one back.
QComboBox* AddSecurityBox(QWidget* parent, const char* name) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->addItem(QCoreApplication::translate("AccountDialog", "TLS"), int(MailSecurity::Tls));
  box->addItem(QCoreApplication::translate("AccountDialog", "STARTTLS"), int(MailSecurity::StartTls));
  box->addItem(QCoreApplication::translate("AccountDialog", "None"), int(MailSecurity::None));
  return box;
}

}  // namespace

AccountDialog::AccountDialog(QWidget* parent, AccountSignIn signIn)
    : DialogBase(parent, tr("GMail Configuration"), QStringLiteral("Tahoma"), DialogPlacement::ScreenCenter),
      FInstallation(InstallSettings::Current().Provider),
      FSignIn(std::move(signIn)),
      FAlive(std::make_shared<bool>(true)) {
  setObjectName("AccountDialog");
  edPOP3Account = AddEdit(this, "edPOP3Account", 200);
  QLabel* accountLabel = AddLabel(this, tr("&Account name:"), edPOP3Account);
  edPOP3Password = AddEdit(this, "edPOP3Password", 200);
  QLabel* passwordLabel = AddLabel(this, tr("&Password:"), edPOP3Password);
  edPOP3Password->setEchoMode(QLineEdit::Password);
  edPOP3Password->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // '*'

  rbPOP3 = new QRadioButton(tr("P&OP3"), this);
  rbPOP3->setObjectName("rbPOP3");
  rbPOP3->setMinimumWidth(70);
  rbIMAP = new QRadioButton(tr("&IMAP"), this);
  rbIMAP->setObjectName("rbIMAP");
  rbIMAP->setMinimumWidth(70);
  auto* group = new QButtonGroup(this);
  group->addButton(rbPOP3);
  group->addButton(rbIMAP);
  // POP3 is checked until Fill sets the saved protocol.
  rbPOP3->setChecked(true);

  // These labels start hidden; Arrange shows each one only while it has text.
  auto wrapped = [this](const char* name) {
    QLabel* label = AddLabel(this, QString());
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->hide();
    return label;
  };
  lbProblem = wrapped("lbProblem");
  QPalette problem = lbProblem->palette();
  // A dark red, so the problem text reads as an error.
  problem.setColor(QPalette::WindowText, QColor(0xb0, 0x10, 0x10));
  lbProblem->setPalette(problem);
  lbHint = wrapped("lbHint");
  lbSecrets = wrapped("lbSecrets");

  btSignIn = new QPushButton(this);
  btSignIn->setObjectName("btSignIn");
  btSignIn->setMinimumSize(200, 25);
  connect(btSignIn, &QPushButton::clicked, this, &AccountDialog::StartOrCancelSignIn);
  btUsePassword = new QPushButton(tr("Use a Password"), this);
  btUsePassword->setObjectName("btUsePassword");
  btUsePassword->setMinimumHeight(25);
  // Clearing the tokens makes SignedIn false, so ShowSignIn puts the kept password back into the
  // box and enables it again.
  connect(btUsePassword, &QPushButton::clicked, this, [this] {
    FTokens.clear();
    lbSignIn->clear();
    ShowSignIn();
    FocusPassword();
  });
  lbSignIn = wrapped("lbSignIn");
  // Selectable, so the user can copy an error or a signed-in address.
  lbSignIn->setTextInteractionFlags(Qt::TextSelectableByMouse);

  gbServers = new QGroupBox(tr("Servers"), this);
  gbServers->setObjectName("gbServers");
  cbProvider = new QComboBox(gbServers);
  cbProvider->setObjectName("cbProvider");
  // As wide as the window leaves, whatever the providers' names.
  cbProvider->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  cbProvider->setMinimumContentsLength(16);
  QLabel* providerLabel = AddLabel(gbServers, tr("P&rovider:"), cbProvider);
  // Row 0 is "From the address", so provider i of MailProviders sits at row i + 1; CurrentSetup
  // and ShowSignIn subtract 1.
  cbProvider->addItem(tr("From the address"));
  for (const MailProvider& p : MailProviders())
    cbProvider->addItem(p.Domains.isEmpty() ? p.Name : p.Name + QStringLiteral(" (") + p.Domains.first() + u')');

  edIncomingServer = AddEdit(gbServers, "edIncomingServer", 120);
  QLabel* incomingLabel = AddLabel(gbServers, tr("I&ncoming server:"), edIncomingServer);
  edIncomingPort = new TNumberEdit(gbServers, "edIncomingPort", 1, 65535, 5, false);
  edIncomingPort->setFixedWidth(50);
  edIncomingPort->setAccessibleName(tr("Incoming port"));
  cbIncomingSecurity = AddSecurityBox(gbServers, "cbIncomingSecurity");
  cbIncomingSecurity->setAccessibleName(tr("Incoming security"));
  edOutgoingServer = AddEdit(gbServers, "edOutgoingServer", 120);
  QLabel* outgoingLabel = AddLabel(gbServers, tr("O&utgoing server:"), edOutgoingServer);
  edOutgoingPort = new TNumberEdit(gbServers, "edOutgoingPort", 1, 65535, 5, false);
  edOutgoingPort->setFixedWidth(50);
  edOutgoingPort->setAccessibleName(tr("Outgoing port"));
  cbOutgoingSecurity = AddSecurityBox(gbServers, "cbOutgoingSecurity");
  cbOutgoingSecurity->setAccessibleName(tr("Outgoing security"));
  // Host names are cut at kHostLength characters.
  for (QLineEdit* host : {edIncomingServer, edOutgoingServer}) host->setMaxLength(kHostLength);
  auto* servers = new QGridLayout(gbServers);
  servers->setContentsMargins(8, 6, 8, 8);
  servers->setHorizontalSpacing(4);
  servers->setVerticalSpacing(9);
  servers->setColumnMinimumWidth(0, 100);
  servers->setColumnStretch(1, 1);
  servers->setColumnMinimumWidth(3, 90);
  servers->addWidget(providerLabel, 0, 0);
  servers->addWidget(cbProvider, 0, 1, 1, 3);
  servers->addWidget(incomingLabel, 1, 0);
  servers->addWidget(edIncomingServer, 1, 1);
  servers->addWidget(edIncomingPort, 1, 2);
  servers->addWidget(cbIncomingSecurity, 1, 3);
  servers->addWidget(outgoingLabel, 2, 0);
  servers->addWidget(edOutgoingServer, 2, 1);
  servers->addWidget(edOutgoingPort, 2, 2);
  servers->addWidget(cbOutgoingSecurity, 2, 3);

  btServers = new QPushButton(this);
  btServers->setObjectName("btServers");
  btServers->setMinimumSize(90, 25);
  // Checkable, so its checked state is the section's open state, and each toggle runs
  // SetServersVisible.
  btServers->setCheckable(true);
  connect(btServers, &QPushButton::toggled, this, &AccountDialog::SetServersVisible);
  FOk = AddOkButton();
  FCancel = AddCancelButton();

  // The login at the top; the sign-in, the hints and the servers below it;
  // the buttons at the bottom.
  auto* protocol = new QHBoxLayout;
  protocol->setSpacing(6);
  protocol->addWidget(rbPOP3);
  protocol->addWidget(rbIMAP);
  protocol->addStretch(1);
  auto* signInRow = new QHBoxLayout;
  signInRow->setSpacing(6);
  signInRow->addWidget(btSignIn);
  signInRow->addWidget(btUsePassword, 1);
  auto* form = new QGridLayout;
  form->setHorizontalSpacing(2);
  form->setVerticalSpacing(9);
  form->setColumnMinimumWidth(0, 90);
  form->setColumnStretch(1, 1);
  form->addWidget(accountLabel, 0, 0);
  form->addWidget(edPOP3Account, 0, 1);
  form->addWidget(passwordLabel, 1, 0);
  form->addWidget(edPOP3Password, 1, 1);
  form->addLayout(protocol, 2, 1);
  form->addWidget(lbProblem, 3, 0, 1, 2);
  form->addLayout(signInRow, 4, 1);
  form->addWidget(lbSignIn, 5, 1);
  form->addWidget(lbHint, 6, 0, 1, 2);
  form->addWidget(lbSecrets, 7, 0, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btServers);
  buttons->addStretch(1);
  buttons->addWidget(FOk);
  buttons->addWidget(FCancel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 14, 12, 12);
  layout->setSpacing(8);
  layout->addLayout(form);
  layout->addWidget(gbServers);
  layout->addStretch(1);
  layout->addLayout(buttons);

  // What the user edits by hand stays; typing the address fills the rest.
  auto edited = [this](Field f) {
    return [this, f] {
      if (!FFilling) FEdited[f] = true;
    };
  };
  connect(edIncomingServer, &QLineEdit::textEdited, this, edited(InServer));
  connect(edIncomingPort, &QLineEdit::textEdited, this, edited(InPort));
  connect(cbIncomingSecurity, &QComboBox::activated, this, edited(InSecurity));
  connect(edOutgoingServer, &QLineEdit::textEdited, this, edited(OutServer));
  connect(edOutgoingPort, &QLineEdit::textEdited, this, edited(OutPort));
  connect(cbOutgoingSecurity, &QComboBox::activated, this, edited(OutSecurity));
  // Each keystroke in the account re-derives the setup without force, so fields the user typed
  // keep their values.
  connect(edPOP3Account, &QLineEdit::textEdited, this, [this] { ShowSetup(CurrentSetup(), false); });
  // Tokens are those of the account they were signed in for.
  connect(edPOP3Account, &QLineEdit::textChanged, this, [this](const QString& account) {
    if (!FTokens.isEmpty() && TrimText(account).compare(FTokensFor, Qt::CaseInsensitive) != 0) {
      FTokens.clear();
      lbSignIn->setText(tr("The sign-in was for %1. Sign in again for this account.").arg(FTokensFor));
      ShowSignIn();
    }
  });
  // The other protocol's server of the same setup.
  connect(rbIMAP, &QRadioButton::toggled, this, [this] {
    // During Fill the radio change is ignored; otherwise the last setup is shown again for the
    // other protocol, not derived anew.
    if (!FFilling) ShowSetup(FSetup, false);
  });
  // Choosing a provider (or the address again) fills every field.
  connect(cbProvider, &QComboBox::activated, this, [this] { ShowSetup(CurrentSetup(), true); });

  // The first fill is forced, clearing every edit mark.
  ShowSetup(CurrentSetup(), true);
  SetServersVisible(false);
}

AccountSetup AccountDialog::CurrentSetup() const {
  // Row 0 gives -1, which falls through to the setup derived from the typed account and the
  // installation's provider.
  const int chosen = cbProvider->currentIndex() - 1;
  if (chosen >= 0 && chosen < MailProviders().size()) return SetupForProvider(MailProviders()[chosen]);
  return SetupForAccount(edPOP3Account->text(), FInstallation);
}

void AccountDialog::ShowServer(const MailServer& server, QLineEdit* host, TNumberEdit* port, QComboBox* security,
                             Field first, bool force) {
  // The three fields of one server are consecutive Field values: InServer gives 0, 1, 2 and
  // OutServer gives 3, 4, 5.
  if (force || !FEdited[first]) host->setText(server.Host);
  if (force || !FEdited[first + 1]) port->SetValue(server.Port);
  // A security value missing from the box makes findData return -1, which leaves the box with no
  // selection.
  if (force || !FEdited[first + 2]) security->setCurrentIndex(security->findData(int(server.Security)));
}

void AccountDialog::ShowSetup(const AccountSetup& setup, bool force) {
  // Kept so a protocol toggle can show the other incoming server of the same setup.
  FSetup = setup;
  FFilling = true;
  if (force) std::fill(std::begin(FEdited), std::end(FEdited), false);
  // Incoming takes whether IMAP is checked, so the incoming fields follow the protocol.
  ShowServer(setup.Servers.Incoming(rbIMAP->isChecked()), edIncomingServer, edIncomingPort, cbIncomingSecurity,
             InServer, force);
  ShowServer(setup.Servers.Smtp, edOutgoingServer, edOutgoingPort, cbOutgoingSecurity, OutServer, force);
  setWindowTitle(setup.Caption);
  lbHint->setText(setup.Hint);
  FFilling = false;
  // Runs after the fill, since the account or provider behind the sign-in offer may have changed.
  ShowSignIn();
}

AccountDialog::~AccountDialog() {
  *FAlive = false;
  if (FCancelSignIn) std::exchange(FCancelSignIn, {})();
}

void AccountDialog::ShowSignIn() {
  const int chosen = cbProvider->currentIndex() - 1;
  const MailProvider* provider =
      chosen >= 0 && chosen < MailProviders().size() ? &MailProviders()[chosen] : nullptr;
  // While a sign-in runs, the endpoints it started with are kept, whatever is typed meanwhile.
  if (!SigningIn())
    FEndpoints = FSignIn.EndpointsFor && FSignIn.Start ? FSignIn.EndpointsFor(edPOP3Account->text(), provider)
                                                      : std::nullopt;
  // The button also shows when the account is signed in but nothing is offered for what is typed
  // now; it is then disabled, reading "Sign in Again...".
  const bool offered = FEndpoints.has_value() || SignedIn();
  const QString name = FEndpoints ? FEndpoints->Provider : FSignInProvider;
  btSignIn->setVisible(offered);
  btSignIn->setEnabled(FEndpoints.has_value());
  btSignIn->setText(SigningIn() ? tr("Cancel Sign-in")
                    : SignedIn() ? tr("Sign in Again...")
                                 : tr("Sign in with %1...").arg(name));
  btUsePassword->setVisible(SignedIn() && !SigningIn());
  // Signed in, the password box is empty and says why; its text comes back
  // with "Use a Password".
  if (SignedIn() && edPOP3Password->isEnabled()) {
    // These branches depend on the box's enabled state, so the password is set aside once on
    // signing in and restored once on leaving the sign-in.
    FPassword = edPOP3Password->text();
    edPOP3Password->clear();
  } else if (!SignedIn() && !edPOP3Password->isEnabled()) {
    edPOP3Password->setText(FPassword);
  }
  edPOP3Password->setEnabled(!SignedIn());
  edPOP3Password->setPlaceholderText(SignedIn() ? tr("Not needed: signed in with %1").arg(name) : QString());
  // The "signed in" line is written only into an empty label, so an error or an "ended" notice is
  // not overwritten.
  if (SignedIn() && !SigningIn() && lbSignIn->text().isEmpty())
    lbSignIn->setText(tr("Signed in with %1 as %2.").arg(name, FTokensFor));
  lbSignIn->setVisible(offered || !lbSignIn->text().isEmpty());
  Arrange();
}

void AccountDialog::StartOrCancelSignIn() {
  if (SigningIn()) {
    // The cancel runs while FCancelSignIn is already empty; the provider's done callback then
    // reports the cancel through SignInDone.
    std::exchange(FCancelSignIn, {})();
    return;
  }
  // Nothing to start without an offer for the typed account or a start callback.
  if (!FEndpoints || !FSignIn.Start) return;
  const QString account = TrimText(edPOP3Account->text());
  if (account.isEmpty()) {
    lbSignIn->setText(tr("Type the account's address first."));
    edPOP3Account->setFocus(Qt::OtherFocusReason);
    ShowSignIn();
    return;
  }
  lbSignIn->setText(tr("Sign in with %1 in your browser, then come back here. Nothing opened? Check that a web "
                       "browser is installed.")
                        .arg(FEndpoints->Provider));
  // Set before Start, because done can run inside Start, and the callback clears the flag.
  FAwaitingDone = true;
  auto cancel = FSignIn.Start(account, *FEndpoints,
                              [this, alive = std::weak_ptr<bool>(FAlive), account](const QString& tokens,
                                                                                   const QString& error) {
                                if (const auto a = alive.lock(); a && *a) {
                                  FAwaitingDone = false;
                                  // Recorded on failure too, so later messages name the account
                                  // that was tried.
                                  FTokensFor = account;
                                  SignInDone(tokens, error);
                                }
                              });
  // done may have come already (a listener that could not start).
  if (FAwaitingDone) FCancelSignIn = std::move(cancel);
  ShowSignIn();
}

void AccountDialog::SignInDone(const QString& tokens, const QString& error) {
  // The sign-in is over, so SigningIn turns false before ShowSignIn runs.
  FCancelSignIn = {};
  if (!tokens.isEmpty()) {
    FTokens = tokens;
    // The provider is kept with the tokens, so messages can name it after the typed text changes
    // the offer.
    FSignInProvider = FEndpoints ? FEndpoints->Provider : FSignInProvider;
    lbSignIn->clear();  // ShowSignIn says who is signed in
  } else {
    lbSignIn->setText(error);
  }
  ShowSignIn();
  // After a successful sign-in the focus goes to OK, since the form is complete.
  if (!tokens.isEmpty()) FOk->setFocus(Qt::OtherFocusReason);
}

void AccountDialog::MarkSignInEnded() {
  // Without tokens there is no sign-in to mark as ended.
  if (!SignedIn()) return;
  lbSignIn->setText(tr("The sign-in for %1 has ended: sign in again, or use a password.").arg(FTokensFor));
  ShowSignIn();
}

void AccountDialog::ShowProblem(const QString& text) {
  lbProblem->setText(text);
  Arrange();
}

void AccountDialog::ShowSecretsNotice(const QString& text) {
  lbSecrets->setText(text);
  Arrange();
}

// The host is trimmed; the port value is cast to int; the security comes from the selected item's
// data.
MailServer AccountDialog::ServerOf(QLineEdit* host, TNumberEdit* port, QComboBox* security) const {
  return {TrimText(host->text()), int(port->Value()), MailSecurity(security->currentData().toInt())};
}

void AccountDialog::SetServersVisible(bool visible) {
  // setChecked emits toggled, which calls this again with the same value; on that pass the check
  // matches and the section is updated.
  if (btServers->isChecked() != visible) {
    btServers->setChecked(visible);  // comes back here through toggled
    return;
  }
  gbServers->setVisible(visible);
  btServers->setText(visible ? tr("&Servers <<") : tr("&Servers >>"));
  Arrange();
}

bool AccountDialog::ServersVisible() const { return btServers->isChecked(); }

void AccountDialog::Arrange() {
  // A wrapped label shows only with a text; the window is as high as what shows needs.
  for (QLabel* label : {lbProblem, lbHint, lbSecrets}) label->setVisible(!label->text().isEmpty());
  // lbSignIn is only ever hidden here; ShowSignIn decides when it shows.
  if (lbSignIn->text().isEmpty()) lbSignIn->hide();
  SetClientSize(kWidth, 0);
}

void AccountDialog::Fill(const ProgramOptions& options) {
  FInstallation = options.Provider();
  // FTokensFor and FTokens are set before the account text, so the textChanged slot finds a
  // matching account and keeps the tokens. FFilling keeps the protocol toggle from filling the
  // section again.
  FFilling = true;
  FTokensFor = TrimText(options.IncomingLogin());
  FTokens = options.SignIn() == SignInMethod::OAuth2 ? options.OAuth2Token() : QString();
  lbSignIn->clear();
  edPOP3Account->setText(options.IncomingLogin());
  edPOP3Password->setText(options.IncomingPassword());
  (options.IncomingProtocol() != 0 ? rbIMAP : rbPOP3)->setChecked(true);
  FFilling = false;
  // Servers a table provider uses for an account of another domain (a
  // Microsoft 365 account): that provider stays chosen.
  const bool imap = options.IncomingProtocol() != 0;
  const MailProvider* byServers =
      options.ServersChosen() ? ProviderOfServers(imap, options.IncomingHost(), options.SmtpServer()) : nullptr;
  // Row 0 (from the address) is the default; a table provider is chosen only when the saved
  // servers belong to one other than the provider the address gives. Its row is its index in
  // MailProviders plus 1.
  cbProvider->setCurrentIndex(0);
  if (byServers && byServers != SetupForAccount(options.IncomingLogin(), FInstallation).Provider)
    cbProvider->setCurrentIndex(int(byServers - MailProviders().data()) + 1);
  // The section shows the servers in effect: without chosen ones, the
  // installation's, whatever the account's domain.
  ShowSetup(options.ServersChosen() ? CurrentSetup() : SetupForAccount(QString(), FInstallation), true);
  // The section then shows the saved servers themselves, forced, with the edit marks left cleared.
  FFilling = true;
  ShowServer(options.IncomingServer(), edIncomingServer, edIncomingPort, cbIncomingSecurity, InServer, true);
  ShowServer(options.OutgoingServer(), edOutgoingServer, edOutgoingPort, cbOutgoingSecurity, OutServer, true);
  FFilling = false;
}

void AccountDialog::Apply(ProgramOptions& options) const {
  options.SetIncomingLogin(edPOP3Account->text());
  // While signed in the box is empty, so the password set aside in FPassword is saved instead.
  options.SetIncomingPassword(SignedIn() ? FPassword : edPOP3Password->text());
  options.SetSignIn(SignedIn() ? SignInMethod::OAuth2 : SignInMethod::Password);
  options.SetOAuth2Token(FTokens);
  options.SetIncomingProtocol(rbIMAP->isChecked() ? 1 : 0);
  options.ChooseServers(ServerOf(edIncomingServer, edIncomingPort, cbIncomingSecurity),
                        ServerOf(edOutgoingServer, edOutgoingPort, cbOutgoingSecurity));
}

void AccountDialog::FocusPassword() {
  edPOP3Password->setFocus(Qt::OtherFocusReason);
  edPOP3Password->selectAll();
}

bool RunConfigurationDialog(QWidget* parent, ProgramOptions& options, const AccountDialogExtras& extras) {
  AccountDialog form(parent, extras.SignIn);
  form.Fill(options);
  form.ShowProblem(extras.Problem);
  if (extras.SignInEnded) form.MarkSignInEnded();
  form.ShowSecretsNotice(extras.SecretsNotice);
  // The password box is disabled while signed in, so the focus goes there only without a sign-in.
  if (extras.AtPassword && !form.SignedIn()) form.FocusPassword();
  // On Cancel or close, the options are left untouched.
  if (form.exec() != QDialog::Accepted) return false;
  form.Apply(options);
  return true;
}
