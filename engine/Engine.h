// A running Kestro without its window: the application object of a
// configuration folder, the job rows, the exchange and the online cycle,
// wired together, with the start-up and the exit of the program. The window,
// "kestroctl run" and the tests start and stop Kestro through it. What the
// window can ask of Kestro and hear from it is here, as named operations and
// signals (forwarded from the parts); the parts themselves stay open to those
// that set up a scene.
//
// The engine owns every thread of the program: the exchange owns its worker
// threads and the online cycle its mailbox pollers; Shutdown cancels all of
// them and waits until a deadline. Nothing a running thread uses is freed:
// the destructor waits for every thread without limit. An owner that cannot
// wait (the program at exit) ends the process with _exit after a Shutdown
// that reported threads still running.
#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

#include "core/FailureReport.h"
#include "core/JobRows.h"
#include "exchange/ExchangeContext.h"
#include "platform/Keyring.h"
#include "transport/OAuth2.h"

class QAbstractItemModel;
class QTimer;
class PublicShare;
class AppState;
class ProgramOptions;
class FriendList;
class PeerExchange;
class OnlineCycle;

class Engine : public QObject {
  Q_OBJECT
public:
  // The start-up: the pacing factor of the installation settings, the exit
  // flag down, the application object on confFolder (or the installation's
  // CONF folder), the temporary folders emptied, the shares published to the
  // serving threads, the hand-over of the pollers and the online check of
  // the exchange wired, and the user's requests that were running at the last
  // exit restored (their collection folders survive the emptying). applyAutostart: see AppState (off for a
  // configuration run from outside the program). A damaged configuration
  // raises ConfigFileError and no engine is left.
  explicit Engine(const std::optional<QString>& confFolder = std::nullopt, bool applyAutostart = true,
                  QObject* parent = nullptr);
  // Shuts down when Shutdown has not run, then waits for every thread that
  // is still running, without limit.
  ~Engine() override;

  // --- What the window asks of Kestro ---------------------------------------

  // The online state. GoOnline tests the account on a thread of its own while
  // this thread's events go on (user input excepted); online when the test
  // passes, else the failure tells why and the state stays offline.
  struct OnlineFailure {
    int Code = 0;                 // 0: online
    QString Message;              // what happened, in plain words, and what to do
    QStringList Details;          // the code with its text, and the server's words
    QString LogFile;              // the session log of the test
    bool AccountAtFault = false;  // the account settings failed: the login, the certificate, the server name
    bool LoginRefused = false;    // the server refused the login
  };
  OnlineFailure GoOnline();
  // The Code of GoOnline's failure when the keyring did not give a secret
  // (Message: SecretProblem(); AccountAtFault, so that the account dialog
  // comes back). No mail code has it.
  static constexpr int kSecretMissing = -1;
  void GoOffline();
  bool Online() const;
  bool GoingOnline() const;
  // Whether new mail is pushed now (the watcher waits in IDLE).
  bool PushActive() const;

  // The poll timer; its period now (stretched while a large transfer runs),
  // the idle-time adjustment to that period, and the re-arming after the
  // options changed (the timer runs even while offline).
  QTimer& PollTimer();
  int PollInterval() const;
  void AdjustPollTimer();
  void RestartPollTimer();

  // Issues a request of the user: "list" with the folder of the friend's
  // share ("/" or empty for its top), or "download" with the names, each
  // followed by CR LF, to address. Adds its job row (row 0) and remembers
  // the address. Error holds the text to show when nothing was issued.
  struct Asked {
    QString JobId;
    QString Error;
  };
  Asked Ask(const QString& command, const QString& names, const QString& address);
  // Stops the Active request of the row: its row says Stopped, and it is not
  // sent (when it waited for its turn) or its answer is refused. The
  // request's JobId; empty when the row was not Active.
  QString Stop(int row);
  // Removes a request's row, or every row, whatever their state; or the rows
  // that have ended (the Active ones stay).
  void Remove(int row);
  void RemoveAll();
  void RemoveEnded();

  // The user's requests, newest first, as rows; the model for a view of them.
  int JobCount() const { return FRows.Count(); }
  const JobRow& Job(int row) const { return FRows.Row(row); }
  // 1 while a request is Active, 0 when there are rows and none is Active, -1 without rows.
  int JobListState() const { return FRows.JobListState(); }
  // The requests still Active.
  int ActiveJobs() const;
  QAbstractItemModel& JobList() { return FRows; }

  // The settings that the dialogs edit, saved by SaveSettings: the options,
  // the friends and their folders, the anonymous share.
  ProgramOptions& Options();
  FriendList& Users();
  PublicShare& AnonymousShare();
  // The keys learned from others (every change is written at once), and
  // this configuration's own public key.
  PeerKeyBook& PeerKeys();
  QByteArray OwnKey() const;
  // Where the passwords and keys are kept: the desktop's keyring, or the
  // configuration file where no keyring answers (or KEYRING=0). With the
  // file, SecretsNotice() is the notice for the account dialog ("No keyring
  // answered: ..."); with the keyring it is empty.
  SecretsPlace SecretsWhere() const;
  QString SecretsNotice() const;
  // A secret the keyring did not give ("The keyring did not give Kestro the
  // password of ACCOUNT: REASON. Unlock the keyring, or enter the password
  // again."); empty when none is missing. GoOnline asks the keyring again
  // first and does not go online while one is missing.
  QString SecretProblem() const;
  // Writes the configuration; the error to show, empty when it was written.
  QString SaveSettings();
  // Hands the friends and the anonymous share, as the share dialog left
  // them, to the serving threads.
  void PublishShares();

  // The addresses asked before (the address history), and the last one.
  QStringList AddressHistory() const;
  QString LastAddress() const;
  // The configuration folder (the window keeps its own layout there).
  QString ConfigFolder() const;
  // Whether the account has ever let Kestro online.
  bool AccountWorked() const;
  // Whether the first start (with its account dialog) is over.
  bool SecondStart() const;
  void SetSecondStart(bool done);
  // Whether closing the window ends the program (else it goes to the tray).
  bool CloseExits() const;
  // The pages of the help menu and the about box.
  QString HomePage() const;
  QString QuickStart() const;
  QString LocalizerExt() const;
  // Empties the temporary folders.
  void CleanTempFolders();

  // --- Sign-in with OAuth2 ----------------------------------------------------

  // The sign-in with OAuth2 of an account as the account dialog has it typed
  // (its provider's endpoints, and this installation's registration with
  // the provider), or nothing: then it logs in with its password as ever.
  // provider: the table's provider chosen by name in the dialog, if any.
  std::optional<OAuth2Endpoints> OAuth2For(const QString& account, const MailProvider* provider = nullptr) const;
  // A sign-in of account at endpoints, owned by parent. The caller connects
  // OpenBrowser (QDesktopServices::openUrl), Finished and Failed, then calls
  // Start (Cancel to give up). Nothing of the account changes by it: the
  // account dialog keeps the tokens (SignInText) until it is confirmed.
  OAuth2SignIn* NewSignIn(const QString& account, const OAuth2Endpoints& endpoints, QObject* parent);
  // The tokens of a finished sign-in at endpoints as the configuration keeps
  // them (SetOAuth2Token); nothing, with error set, when they cannot be kept
  // (issued to other endpoints, or longer than the configuration's field).
  static std::optional<QString> SignInText(const OAuth2Endpoints& endpoints, const OAuth2Tokens& tokens,
                                           QString* error = nullptr);
  // Keeps tokens of a finished sign-in as the account's and saves: the error
  // to show, empty when kept and written.
  QString KeepSignIn(const OAuth2Endpoints& endpoints, const OAuth2Tokens& tokens);
  // Back to the password: the tokens are forgotten.
  void UsePassword();
  // Whether the account signs in with OAuth2 and that sign-in has ended (a
  // refresh refused, or a login refused right after a refresh): the window
  // shows the account dialog with SignInMessage ("The sign-in with PROVIDER
  // has ended. Sign in again."). SignInEnded says so when it happens.
  bool SignInNeeded() const;
  QString SignInMessage() const;
  // The token source of the account's sign-in (null with a password login).
  std::shared_ptr<OAuth2TokenSource> TokenSource() { return CurrentTokenSource(); }

  // A folder of a "list" as it is shown: "/" for the top, else "/" and the
  // path without a trailing "/" ("sub/deeper/" gives "/sub/deeper").
  static QString ListFolderText(const QString& folder);

  // --- The parts, for those that set up a scene (tests, benchmarks) ----------
  AppState& Main() { return *FMain; }
  JobRowModel& Rows() { return FRows; }
  PeerExchange& Exchange() { return *FExchange; }
  OnlineCycle& Cycle() { return *FCycle; }

  // The exit: goes offline, raises the exit flag, cancels every worker and
  // every poller, waits for them until limit has passed, and saves the
  // configuration (a failed save is logged). True when every thread ended.
  // Runs once; a second call returns the first result.
  bool Shutdown(std::chrono::milliseconds limit);
  bool IsShutDown() const { return FShutDown; }

  // How long the destructor lets an exit that was not asked for take before
  // it waits without limit.
  static constexpr std::chrono::milliseconds kExitLimit{5000};

signals:
  // --- What the window hears from Kestro -----------------------------------

  // The online state changed; push started or stopped.
  void OnlineChanged(bool online);
  void PushChanged(bool active);
  // A check of the mailbox went otherwise than the one before: failure is
  // empty when it went through, else why it failed.
  void MailboxChecked(const QString& failure);
  // A listing arrived: first whose it is and of which folder ("/" for the
  // top of the friend's share, else "/" and the path; not sent when its
  // request's row is gone), then its rows as (name, size text) pairs, a
  // folder's name ending in "/" with the size "DIR".
  void ListingPlace(const QString& address, const QString& folder);
  void ListingArrived(const QList<QPair<QString, QString>>& files);
  // A request's row changed (or was added): its state and the status text.
  void JobChanged(int row, qint32 state, const QString& statusText);
  // A request failed (posted after its row changed): the headline (the row's
  // text without "Error: "), the details (for a request that could not be
  // sent, the code, the server's words and the SMTP session log), and whether
  // the account settings are at fault.
  void JobFailed(const FailureReport& report);
  // The address history gained an address.
  void AddressRemembered(const QString& address);
  // A request of someone else was taken up, served or refused (its number,
  // sender, command and file list, empty for "list"); a serving job changed.
  void ServingJobOpened(const QString& number, const QString& address, const QString& action, const QString& text);
  void ServingJobChanged(const QString& number, qint32 state, double progress, const QString& info);
  // The sign-in with OAuth2 has ended: message is what to show (see SignInNeeded).
  void SignInEnded(const QString& message);

private:
  // The token source of the options' sign-in, made anew when the account or
  // its tokens changed (none with a password login; tokens that belong to
  // other endpoints than the account's make one that asks to sign in again).
  std::shared_ptr<OAuth2TokenSource> CurrentTokenSource();
  // The OAuth2 endpoints of the options' account.
  std::optional<OAuth2Endpoints> AccountEndpoints() const;
  // The longest token text the configuration keeps (OPTIONS_OAUTH2_TOKEN).
  static constexpr int kMaxTokenText = 4000;

  // The ended requests, kept between runs (core/JobHistory).
  QString HistoryFile() const;
  void SaveHistory();

  // What the exchange and the online cycle see of the application object.
  class Context final : public ExchangeContext {
  public:
    // A key learned, or a decision on one, is written at once: a crash must
    // not forget whom a key belongs to.
    Context(AppState& main, Engine& engine);
    ~Context() override;
    void SaveNow();
    ExchangeSettings Settings() const override;
    std::shared_ptr<const ShareSnapshot> Shares() const override;
    ServingRecordList& ServingRecords() override;
    QList<KeptRequest> KeptRequests() const override;
    void KeepRequests(const QList<KeptRequest>& requests) override;
    void RememberAddress(const QString& address) override;
    const peer::KeyPair& Identity() const override;
    PeerKeyBook& PeerKeys() override;

  private:
    AppState& FMain;
    Engine& FEngine;
  };

  // Declared in the order of use: freed in reverse, the users first.
  std::unique_ptr<AppState> FMain;
  std::unique_ptr<Context> FContext;
  std::shared_ptr<OAuth2TokenSource> FTokens;
  QString FTokenKey;       // the account, token text and endpoints FTokens was made of
  QString FSignInMessage;  // set when the sign-in ended
  JobRowModel FRows;
  std::unique_ptr<PeerExchange> FExchange;
  std::unique_ptr<OnlineCycle> FCycle;
  bool FShutDown = false;
  bool FAllEnded = false;
};
