#include "ui/dialogs/AccountDialog.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "core/TextUtils.h"
#include "ui/dialogs/NumberEdit.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr int kWidth = 424;
constexpr int kServersHeight = 112;
constexpr int kHostLength = 100;  // the configuration's server fields

QComboBox* AddSecurityBox(QWidget* parent, const char* name, int x, int y) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->setGeometry(x, y, 90, 21);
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
  AddLabel(this, tr("Account name:"), 12, 14, 90, 21)->setAlignment(Qt::AlignVCenter);
  edPOP3Account = AddEdit(this, "edPOP3Account", 104, 14, kWidth - 116);
  AddLabel(this, tr("Password:"), 12, 44, 90, 21)->setAlignment(Qt::AlignVCenter);
  edPOP3Password = AddEdit(this, "edPOP3Password", 104, 44, kWidth - 116);
  edPOP3Password->setEchoMode(QLineEdit::Password);
  edPOP3Password->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // '*'

  rbPOP3 = new QRadioButton(tr("POP3"), this);
  rbPOP3->setObjectName("rbPOP3");
  rbPOP3->setGeometry(104, 76, 70, 18);
  rbIMAP = new QRadioButton(tr("IMAP"), this);
  rbIMAP->setObjectName("rbIMAP");
  rbIMAP->setGeometry(180, 76, 70, 18);
  auto* group = new QButtonGroup(this);
  group->addButton(rbPOP3);
  group->addButton(rbIMAP);
  rbPOP3->setChecked(true);

  auto wrapped = [this](const char* name) {
    QLabel* label = AddLabel(this, QString(), 12, 102, kWidth - 24, 0);
    label->setObjectName(name);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
  };
  lbProblem = wrapped("lbProblem");
  QPalette problem = lbProblem->palette();
  problem.setColor(QPalette::WindowText, QColor(0xb0, 0x10, 0x10));
  lbProblem->setPalette(problem);
  lbHint = wrapped("lbHint");
  lbSecrets = wrapped("lbSecrets");

  btSignIn = new QPushButton(this);
  btSignIn->setObjectName("btSignIn");
  btSignIn->setAutoDefault(false);
  connect(btSignIn, &QPushButton::clicked, this, &AccountDialog::StartOrCancelSignIn);
  btUsePassword = new QPushButton(tr("Use a Password"), this);
  btUsePassword->setObjectName("btUsePassword");
  btUsePassword->setAutoDefault(false);
  connect(btUsePassword, &QPushButton::clicked, this, [this] {
    FTokens.clear();
    lbSignIn->clear();
    ShowSignIn();
    FocusPassword();
  });
  lbSignIn = wrapped("lbSignIn");
  lbSignIn->setTextInteractionFlags(Qt::TextSelectableByMouse);

  gbServers = new QGroupBox(tr("Servers"), this);
  gbServers->setObjectName("gbServers");
  AddLabel(gbServers, tr("Provider:"), 8, 20, 100, 21)->setAlignment(Qt::AlignVCenter);
  cbProvider = new QComboBox(gbServers);
  cbProvider->setObjectName("cbProvider");
  cbProvider->setGeometry(112, 20, 288, 21);
  cbProvider->addItem(tr("From the address"));
  for (const MailProvider& p : MailProviders())
    cbProvider->addItem(p.Domains.isEmpty() ? p.Name : p.Name + QStringLiteral(" (") + p.Domains.first() + u')');

  AddLabel(gbServers, tr("Incoming server:"), 8, 50, 100, 21)->setAlignment(Qt::AlignVCenter);
  edIncomingServer = AddEdit(gbServers, "edIncomingServer", 112, 50, 140);
  edIncomingPort = new TNumberEdit(gbServers, "edIncomingPort", 1, 65535, 5, false);
  edIncomingPort->setGeometry(256, 50, 50, 21);
  cbIncomingSecurity = AddSecurityBox(gbServers, "cbIncomingSecurity", 310, 50);
  AddLabel(gbServers, tr("Outgoing server:"), 8, 80, 100, 21)->setAlignment(Qt::AlignVCenter);
  edOutgoingServer = AddEdit(gbServers, "edOutgoingServer", 112, 80, 140);
  edOutgoingPort = new TNumberEdit(gbServers, "edOutgoingPort", 1, 65535, 5, false);
  edOutgoingPort->setGeometry(256, 80, 50, 21);
  cbOutgoingSecurity = AddSecurityBox(gbServers, "cbOutgoingSecurity", 310, 80);
  for (QLineEdit* host : {edIncomingServer, edOutgoingServer}) host->setMaxLength(kHostLength);

  btServers = new QPushButton(this);
  btServers->setObjectName("btServers");
  btServers->setAutoDefault(false);
  btServers->setCheckable(true);
  connect(btServers, &QPushButton::toggled, this, &AccountDialog::SetServersVisible);
  FOk = AddOkButton(0, 0);
  FCancel = AddCancelButton(0, 0);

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
    if (!FFilling) ShowSetup(FSetup, false);
  });
  // Choosing a provider (or the address again) fills every field.
  connect(cbProvider, &QComboBox::activated, this, [this] { ShowSetup(CurrentSetup(), true); });

  ShowSetup(CurrentSetup(), true);
  SetServersVisible(false);
}

AccountSetup AccountDialog::CurrentSetup() const {
  const int chosen = cbProvider->currentIndex() - 1;
  if (chosen >= 0 && chosen < MailProviders().size()) return SetupForProvider(MailProviders()[chosen]);
  return SetupForAccount(edPOP3Account->text(), FInstallation);
}

void AccountDialog::ShowServer(const MailServer& server, QLineEdit* host, TNumberEdit* port, QComboBox* security,
                             Field first, bool force) {
  if (force || !FEdited[first]) host->setText(server.Host);
  if (force || !FEdited[first + 1]) port->SetValue(server.Port);
  if (force || !FEdited[first + 2]) security->setCurrentIndex(security->findData(int(server.Security)));
}

void AccountDialog::ShowSetup(const AccountSetup& setup, bool force) {
  FSetup = setup;
  FFilling = true;
  if (force) std::fill(std::begin(FEdited), std::end(FEdited), false);
  ShowServer(setup.Servers.Incoming(rbIMAP->isChecked()), edIncomingServer, edIncomingPort, cbIncomingSecurity,
             InServer, force);
  ShowServer(setup.Servers.Smtp, edOutgoingServer, edOutgoingPort, cbOutgoingSecurity, OutServer, force);
  setWindowTitle(setup.Caption);
  lbHint->setText(setup.Hint);
  FFilling = false;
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
  if (!SigningIn())
    FEndpoints = FSignIn.EndpointsFor && FSignIn.Start ? FSignIn.EndpointsFor(edPOP3Account->text(), provider)
                                                      : std::nullopt;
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
    FPassword = edPOP3Password->text();
    edPOP3Password->clear();
  } else if (!SignedIn() && !edPOP3Password->isEnabled()) {
    edPOP3Password->setText(FPassword);
  }
  edPOP3Password->setEnabled(!SignedIn());
  edPOP3Password->setPlaceholderText(SignedIn() ? tr("Not needed: signed in with %1").arg(name) : QString());
  if (SignedIn() && !SigningIn() && lbSignIn->text().isEmpty())
    lbSignIn->setText(tr("Signed in with %1 as %2.").arg(name, FTokensFor));
  lbSignIn->setVisible(offered || !lbSignIn->text().isEmpty());
  Arrange();
}

void AccountDialog::StartOrCancelSignIn() {
  if (SigningIn()) {
    std::exchange(FCancelSignIn, {})();
    return;
  }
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
  FAwaitingDone = true;
  auto cancel = FSignIn.Start(account, *FEndpoints,
                              [this, alive = std::weak_ptr<bool>(FAlive), account](const QString& tokens,
                                                                                   const QString& error) {
                                if (const auto a = alive.lock(); a && *a) {
                                  FAwaitingDone = false;
                                  FTokensFor = account;
                                  SignInDone(tokens, error);
                                }
                              });
  // done may have come already (a listener that could not start).
  if (FAwaitingDone) FCancelSignIn = std::move(cancel);
  ShowSignIn();
}

void AccountDialog::SignInDone(const QString& tokens, const QString& error) {
  FCancelSignIn = {};
  if (!tokens.isEmpty()) {
    FTokens = tokens;
    FSignInProvider = FEndpoints ? FEndpoints->Provider : FSignInProvider;
    lbSignIn->clear();  // ShowSignIn says who is signed in
  } else {
    lbSignIn->setText(error);
  }
  ShowSignIn();
  if (!tokens.isEmpty()) FOk->setFocus(Qt::OtherFocusReason);
}

void AccountDialog::MarkSignInEnded() {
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

MailServer AccountDialog::ServerOf(QLineEdit* host, TNumberEdit* port, QComboBox* security) const {
  return {TrimText(host->text()), int(port->Value()), MailSecurity(security->currentData().toInt())};
}

void AccountDialog::SetServersVisible(bool visible) {
  if (btServers->isChecked() != visible) {
    btServers->setChecked(visible);  // comes back here through toggled
    return;
  }
  gbServers->setVisible(visible);
  btServers->setText(visible ? tr("Servers <<") : tr("Servers >>"));
  Arrange();
}

bool AccountDialog::ServersVisible() const { return btServers->isChecked(); }

void AccountDialog::Arrange() {
  int y = 102;
  // A wrapped label as high as its text, or nothing.
  auto place = [&y](QLabel* label, int x, int width) {
    const bool shown = !label->text().isEmpty() && !label->isHidden();
    const int height = shown ? label->heightForWidth(width) : 0;
    label->setGeometry(x, y, width, height);
    y += height + (height ? 8 : 0);
  };
  place(lbProblem, 12, kWidth - 24);
  if (!btSignIn->isHidden()) {
    btSignIn->setGeometry(104, y, 200, 25);
    btUsePassword->setGeometry(310, y, kWidth - 12 - 310, 25);
    y += 25 + 6;
  }
  place(lbSignIn, 104, kWidth - 116);
  place(lbHint, 12, kWidth - 24);
  place(lbSecrets, 12, kWidth - 24);
  if (ServersVisible()) {
    gbServers->setGeometry(8, y, kWidth - 16, kServersHeight);
    y += kServersHeight + 8;
  }
  btServers->setGeometry(12, y, 90, 25);
  FOk->move(kWidth - 12 - 75 - 6 - 75, y);
  FCancel->move(kWidth - 12 - 75, y);
  SetClientSize(kWidth, y + 25 + 12);
}

void AccountDialog::Fill(const ProgramOptions& options) {
  FInstallation = options.Provider();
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
  cbProvider->setCurrentIndex(0);
  if (byServers && byServers != SetupForAccount(options.IncomingLogin(), FInstallation).Provider)
    cbProvider->setCurrentIndex(int(byServers - MailProviders().data()) + 1);
  // The section shows the servers in effect: without chosen ones, the
  // installation's, whatever the account's domain.
  ShowSetup(options.ServersChosen() ? CurrentSetup() : SetupForAccount(QString(), FInstallation), true);
  FFilling = true;
  ShowServer(options.IncomingServer(), edIncomingServer, edIncomingPort, cbIncomingSecurity, InServer, true);
  ShowServer(options.OutgoingServer(), edOutgoingServer, edOutgoingPort, cbOutgoingSecurity, OutServer, true);
  FFilling = false;
}

void AccountDialog::Apply(ProgramOptions& options) const {
  options.SetIncomingLogin(edPOP3Account->text());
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
  if (extras.AtPassword && !form.SignedIn()) form.FocusPassword();
  if (form.exec() != QDialog::Accepted) return false;
  form.Apply(options);
  return true;
}
