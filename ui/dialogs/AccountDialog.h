// The account configuration dialog: login of the mail account, POP3 or IMAP,
// and in its "Servers" section (collapsed at first) the incoming and outgoing
// servers. Typing the address fills the section: from the provider table by
// the address's domain, else the installation's provider when its domain
// matches (or the account has no domain), else the guessed servers of the
// domain; a server field edited by hand keeps its text. The caption names the
// provider and the hint under the fields says what its login needs.
//
// For a provider with which this installation can sign in with OAuth2, a
// button "Sign in with NAME..." opens the provider's sign-in in the browser;
// the tokens it yields replace the password when the dialog is confirmed.
#pragma once

#include <functional>
#include <optional>

#include "core/Options.h"
#include "ui/dialogs/DialogSupport.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TNumberEdit;

// What the dialog needs of the program for the sign-in with OAuth2; without
// it (both empty) the dialog offers the password only.
struct AccountSignIn {
  // The sign-in of the typed account, with the provider chosen by name (null:
  // the one of the address); nothing when the account logs in with a password.
  std::function<std::optional<OAuth2Endpoints>(const QString& account, const MailProvider* provider)> EndpointsFor;
  // Starts a sign-in in the browser; done is called once, on the dialog's
  // thread, with the tokens as text (for SetOAuth2Token), or with an empty
  // text and what went wrong. Returns what cancels it (done then reports the
  // cancel; calling it after done does nothing).
  using Done = std::function<void(const QString& tokens, const QString& error)>;
  std::function<std::function<void()>(const QString& account, const OAuth2Endpoints& endpoints, Done done)> Start;
};

class AccountDialog : public DialogBase {
  Q_OBJECT
public:
  explicit AccountDialog(QWidget* parent = nullptr, AccountSignIn signIn = {});
  ~AccountDialog() override;

  // The account, the protocol and the servers in effect; the caption and
  // hint of the account's provider.
  void Fill(const ProgramOptions& options);
  // SetIncomingLogin (which derives the own address), the password, SetIncomingProtocol
  // (1 for IMAP, 0 for POP3), then the section's servers (ChooseServers: kept
  // when they are not simply the installation's).
  void Apply(ProgramOptions& options) const;

  // Puts the cursor in the password field, its text selected (after the
  // server refused the login).
  void FocusPassword();
  // Shows why the dialog came back (above the fields, in the error colour);
  // empty hides it.
  void ShowProblem(const QString& text);
  // Shows that the secrets of this configuration are kept in its file (no
  // keyring answered); empty hides it.
  void ShowSecretsNotice(const QString& text);

  // The sign-in with OAuth2 in the dialog: whether the account is signed in
  // (tokens from Fill or a finished sign-in) and a sign-in is running.
  bool SignedIn() const { return !FTokens.isEmpty(); }
  // The account's sign-in has ended (its renewal was refused): the dialog
  // says so instead of who is signed in.
  void MarkSignInEnded();
  bool SigningIn() const { return bool(FCancelSignIn); }

  // Opens or closes the "Servers" section.
  void SetServersVisible(bool visible);
  bool ServersVisible() const;

  QLineEdit* edPOP3Account;
  QLineEdit* edPOP3Password;
  QRadioButton* rbPOP3;
  QRadioButton* rbIMAP;
  QLabel* lbHint;
  QLabel* lbProblem;
  QLabel* lbSecrets;
  QPushButton* btSignIn;      // "Sign in with NAME...", or "Cancel sign-in" while one runs
  QPushButton* btUsePassword;  // back to the password after a sign-in
  QLabel* lbSignIn;           // signed in, waiting for the browser, or what went wrong
  QPushButton* btServers;
  QGroupBox* gbServers;
  QComboBox* cbProvider;  // "From the address", then the table's providers
  QLineEdit* edIncomingServer;
  TNumberEdit* edIncomingPort;
  QComboBox* cbIncomingSecurity;
  QLineEdit* edOutgoingServer;
  TNumberEdit* edOutgoingPort;
  QComboBox* cbOutgoingSecurity;

private:
  enum Field { InServer, InPort, InSecurity, OutServer, OutPort, OutSecurity, FieldCount };
  // The setup that the address (or the chosen provider) gives now.
  AccountSetup CurrentSetup() const;
  // Fills the section from setup; fields edited by hand keep their values unless force.
  void ShowSetup(const AccountSetup& setup, bool force);
  void ShowServer(const MailServer& server, QLineEdit* host, TNumberEdit* port, QComboBox* security, Field first,
                  bool force);
  MailServer ServerOf(QLineEdit* host, TNumberEdit* port, QComboBox* security) const;
  void Arrange();
  // The sign-in offered for what is typed now (FEndpoints), and the state of
  // the sign-in controls.
  void ShowSignIn();
  void StartOrCancelSignIn();
  void SignInDone(const QString& tokens, const QString& error);

  ProviderSettings FInstallation;
  AccountSetup FSetup;  // what the section was last filled from
  bool FEdited[FieldCount] = {};
  bool FFilling = false;
  QPushButton* FOk = nullptr;
  QPushButton* FCancel = nullptr;
  AccountSignIn FSignIn;
  std::optional<OAuth2Endpoints> FEndpoints;  // the sign-in offered for what is typed
  QString FTokens;                            // the account's tokens as text; empty: the password
  QString FTokensFor;                         // the account they were signed in for
  QString FSignInProvider;                    // the provider they are from
  std::function<void()> FCancelSignIn;        // set while a sign-in runs
  bool FAwaitingDone = false;
  QString FPassword;  // the password box's text while it is not needed (signed in)
  std::shared_ptr<bool> FAlive;               // the dialog still exists (for done)
};

// Fills the account dialog, shows it modally and, with OK, writes it into the
// options. True on OK; the caller then saves. The account is not tested here.
// atPassword: the cursor starts in the password field. problem: why the
// dialog comes back (a refused login, an ended sign-in, a secret the keyring
// did not give), shown above the fields; secretsNotice: see ShowSecretsNotice.
struct AccountDialogExtras {
  bool AtPassword = false;
  QString Problem;
  bool SignInEnded = false;  // see MarkSignInEnded
  QString SecretsNotice;
  AccountSignIn SignIn;
};
bool RunConfigurationDialog(QWidget* parent, ProgramOptions& options, const AccountDialogExtras& extras = {});
