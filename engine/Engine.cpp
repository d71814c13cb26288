/*
 * Starts and ends a running program: the constructor builds the application state, the Context
 * that the exchange and the cycle see, the job history, the exchange and the online cycle, then
 * wires them to each other and to the engine's signals. Both the exchange and history saving watch
 * FRows, the job row model. Shutdown runs once: it cancels every thread, waits against one shared
 * deadline and saves. The OAuth2 part caches one token source under FTokenKey, so every worker of
 * the same account and tokens shares it.
 */
#include "engine/Engine.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>
#include <exception>

#include "core/JobHistory.h"
#include "exchange/PeerExchange.h"
#include "exchange/OnlineCycle.h"
#include "state/AppState.h"
#include "platform/Closing.h"
#include "platform/Settings.h"

// The pace factor is set and the closing flag lowered before any part exists, so threads started
// below do not see a stale exit.
Engine::Engine(const std::optional<QString>& confFolder, bool applyAutostart, QObject* parent) : QObject(parent) {
  SetPaceFactor(InstallSettings::Current().Pace);
  SetClosing(false);
  FMain = std::make_unique<AppState>(nullptr, confFolder, applyAutostart);
  // Shutdown saves; the application object does not save again when freed.
  FMain->SetSaveOnDestroy(false);
  FMain->CleanTempFolders();
  // Context keeps references to FMain and to this engine; it is created after FMain, and the
  // member order frees it first.
  FContext = std::make_unique<Context>(*FMain, *this);
  // The requests that ended before the last exit, listed before the exchange
  // watches the rows (the rows it keeps are the running ones, restored next).
  LoadJobHistory(HistoryFile(), FRows);
  FExchange = std::make_unique<PeerExchange>(*FContext, FRows);  // publishes the shares
  FCycle = std::make_unique<OnlineCycle>(*FContext, FRows);
  // The cycle hands mail to the exchange, and the exchange asks the cycle whether it is online, so
  // each relies on the other staying alive; the destructor frees the cycle first.
  FCycle->SetHandOver(FExchange->HandOver());
  FCycle->SetBounceHandOver(FExchange->BounceHandOver());
  FExchange->SetOnlineCheck([this] { return FCycle->Online(); });
  FExchange->RestoreRequests();  // the user's requests go on where they were
  // The present state is passed once by hand, because the connection below forwards only later
  // changes.
  FExchange->OnlineChanged(FCycle->Online());
  connect(FCycle.get(), &OnlineCycle::OnlineChanged, FExchange.get(), &PeerExchange::OnlineChanged);

  // What the window hears, forwarded from the parts.
  connect(FCycle.get(), &OnlineCycle::OnlineChanged, this, &Engine::OnlineChanged);
  // The history is written when a row ends or goes.
  connect(&FRows, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from) {
    // Only the first row of the changed range is checked; a save happens when that row is no
    // longer Active. A progress update of an Active row writes nothing, but its move to an ended
    // state does. The bound check skips an index past the rows.
    if (from.row() < FRows.Count() && FRows.Row(from.row()).State != jsActive) SaveHistory();
  });
  connect(&FRows, &QAbstractItemModel::rowsRemoved, this, &Engine::SaveHistory);
  connect(&FRows, &QAbstractItemModel::modelReset, this, &Engine::SaveHistory);
  connect(FCycle.get(), &OnlineCycle::PushChanged, this, &Engine::PushChanged);
  connect(FCycle.get(), &OnlineCycle::MailboxChecked, this, &Engine::MailboxChecked);
  PeerExchange* exchange = FExchange.get();
  connect(exchange, &PeerExchange::ListingFolder, this, &Engine::ListingPlace);
  // Turns listing rows into plain name and size pairs, so the window needs no ListingRow.
  connect(exchange, &PeerExchange::ShowListing, this, [this](const QList<ListingRow>& rows) {
    QList<QPair<QString, QString>> files;
    files.reserve(rows.size());
    for (const ListingRow& r : rows) files.append({r.Name, r.Size});
    emit ListingArrived(files);
  });
  connect(exchange, &PeerExchange::JobStatus, this, &Engine::JobChanged);
  connect(exchange, &PeerExchange::ShowJobError, this, &Engine::JobFailed);
  connect(exchange, &PeerExchange::AddressRemembered, this, &Engine::AddressRemembered);
  connect(exchange, &PeerExchange::ServingJobOpened, this, &Engine::ServingJobOpened);
  connect(exchange, &PeerExchange::ServingJobChanged, this, &Engine::ServingJobChanged);
}

Engine::~Engine() {
  // An engine freed without a Shutdown gets one bounded by kExitLimit before the parts are freed
  // and waited for.
  if (!FShutDown) Shutdown(kExitLimit);
  // The cycle's pollers hand over to the exchange: they go first, then the
  // workers, each waited for by its owner.
  FCycle.reset();
  FExchange.reset();
}

bool Engine::Shutdown(std::chrono::milliseconds limit) {
  // A repeated call does nothing again and returns the first result.
  if (FShutDown) return FAllEnded;
  FShutDown = true;
  // Both waits share one deadline, so together they take at most limit. Example: with 5000 ms,
  // workers that take 4000 ms leave the pollers 1000 ms.
  const QDeadlineTimer deadline(limit);
  FCycle->GoOffline();
  SetClosing(true);  // every wait of every thread ends
  // Workers and pollers are all cancelled before any wait, so they wind down together rather than
  // one after the other.
  FExchange->CancelWorkers();
  FCycle->CancelPollers();
  const bool workersEnded = FExchange->WaitWorkers(deadline);
  const bool pollersEnded = FCycle->WaitPollers(deadline);
  FAllEnded = workersEnded && pollersEnded;
  // The history and the configuration are saved even when threads still run; a failed save is
  // logged, not thrown.
  SaveHistory();
  try {
    FMain->Save();
  } catch (const std::exception& e) {
    qWarning("%s", e.what());
  }
  return FAllEnded;
}

Engine::OnlineFailure Engine::GoOnline() {
  // Never online with a password or key the keyring kept back.
  if (!FMain->SecretProblem().isEmpty() && !FMain->RetrySecrets()) {
    OnlineFailure missing;
    missing.Code = kSecretMissing;
    missing.Message = FMain->SecretProblem();
    missing.AccountAtFault = true;
    return missing;
  }
  OnlineCycle::Failure failure = FCycle->GoOnline();
  // An AuthFailed is relabelled only when the OAuth2 source has ended; any other refused login
  // keeps the cycle's message.
  if (failure.Code == MailCode::AuthFailed && SignInNeeded()) {
    // The login was refused because the sign-in has ended: the window asks for a new one.
    failure.Message = SignInMessage();
    failure.AccountAtFault = true;
    failure.LoginRefused = true;
  }
  // The first success marks the account as working and saves; a failed save is only logged and
  // leaves the result online.
  if (failure.Code == MailCode::Ok && !FMain->AccountWorked()) {
    FMain->SetAccountWorked(true);
    if (const QString error = SaveSettings(); !error.isEmpty()) qWarning("%s", qPrintable(error));
  }
  return {MailCodeNumber(failure.Code), failure.Message,     failure.Details, failure.LogFile,
          failure.AccountAtFault,       failure.LoginRefused};
}

SecretsPlace Engine::SecretsWhere() const { return FMain->SecretsWhere(); }

QString Engine::SecretsNotice() const { return FMain->SecretsNotice(); }

QString Engine::SecretProblem() const { return FMain->SecretProblem(); }

void Engine::GoOffline() { FCycle->GoOffline(); }

bool Engine::Online() const { return FCycle->Online(); }

bool Engine::GoingOnline() const { return FCycle->GoingOnline(); }

bool Engine::PushActive() const { return FCycle->PushActive(); }

QTimer& Engine::PollTimer() { return FCycle->Timer(); }

int Engine::PollInterval() const { return FCycle->PollInterval(); }

void Engine::AdjustPollTimer() { FCycle->AdjustPollTimer(); }

void Engine::RestartPollTimer() { FCycle->RestartTimer(); }

Engine::Asked Engine::Ask(const QString& command, const QString& names, const QString& address) {
  const PeerExchange::Issued issued = FExchange->IssueRequest(command, names, address);
  return {issued.JobId, issued.Error};
}

QString Engine::Stop(int row) {
  return FExchange->StopRequest(row);
}

void Engine::Remove(int row) { FRows.RemoveRow(row); }

void Engine::RemoveAll() { FRows.Clear(); }

void Engine::RemoveEnded() {
  // Walks backwards so that removing row i shifts no row still to visit. Example: [Done, Active,
  // Done] loses row 2, then row 0.
  for (int i = FRows.Count() - 1; i >= 0; --i)
    if (FRows.Row(i).State != jsActive) FRows.RemoveRow(i);
}

int Engine::ActiveJobs() const {
  int active = 0;
  for (int i = 0; i < FRows.Count(); ++i)
    if (FRows.Row(i).State == jsActive) ++active;
  return active;
}

ProgramOptions& Engine::Options() { return FMain->Options(); }

FriendList& Engine::Users() { return FMain->Users(); }

PublicShare& Engine::AnonymousShare() { return FMain->Anonymous(); }

PeerKeyBook& Engine::PeerKeys() { return FMain->PeerKeys(); }

QByteArray Engine::OwnKey() const { return FMain->Identity().Public; }

QString Engine::SaveSettings() {
  try {
    FMain->Save();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return {};
}

void Engine::PublishShares() { FExchange->PublishShares(); }

QStringList Engine::AddressHistory() const { return FMain->Addresses().Addresses(); }

QString Engine::LastAddress() const { return FMain->RemoteHost(); }

QString Engine::HistoryFile() const { return ConfigFolder() + QStringLiteral("/history.json"); }

QString Engine::ConfigFolder() const { return FMain->ConfigFolder(); }

void Engine::SaveHistory() {
  // A failed write is logged only; the rows stay as they are.
  if (!SaveJobHistory(HistoryFile(), FRows)) qWarning("The request history could not be written to %s", qPrintable(HistoryFile()));
}

bool Engine::AccountWorked() const { return FMain->AccountWorked(); }

bool Engine::SecondStart() const { return FMain->SecondStart(); }

void Engine::SetSecondStart(bool done) { FMain->SetSecondStart(done); }

bool Engine::CloseExits() const { return FMain->CloseOn(); }

QString Engine::HomePage() const { return FMain->HomePage(); }

QString Engine::QuickStart() const { return FMain->QuickStart(); }

QString Engine::LocalizerExt() const { return FMain->LocalizerExt(); }

void Engine::CleanTempFolders() { FMain->CleanTempFolders(); }

// ---------------------------------------------------------------------------
// Sign-in with OAuth2

std::optional<OAuth2Endpoints> Engine::OAuth2For(const QString& account, const MailProvider* provider) const {
  const InstallSettings& installation = InstallSettings::Current();
  // The provider chosen by name counts only when the account's own domain has no known provider;
  // otherwise the account decides.
  if (provider && FindMailProvider(AddressDomain(account)) == nullptr) return OAuth2ForProvider(*provider, installation);
  return OAuth2ForAccount(account, installation);
}

std::optional<OAuth2Endpoints> Engine::AccountEndpoints() const {
  const ProgramOptions& o = FMain->Options();
  // The account's domain is tried first; the servers are the fallback for a provider chosen by
  // name.
  if (auto endpoints = OAuth2For(o.IncomingLogin())) return endpoints;
  // A provider chosen by name (no domain of its own): known by its servers.
  if (const MailProvider* p =
          ProviderOfServers(o.IncomingProtocol() != 0, o.IncomingHost(), o.SmtpServer()))
    return OAuth2ForProvider(*p, InstallSettings::Current());
  return std::nullopt;
}

std::shared_ptr<OAuth2TokenSource> Engine::CurrentTokenSource() {
  const ProgramOptions& o = FMain->Options();
  // A password login drops any cached source, so a later OAuth2 sign-in starts fresh.
  if (o.SignIn() != SignInMethod::OAuth2) {
    FTokens.reset();
    return nullptr;
  }
  const std::optional<OAuth2Endpoints> endpoints = AccountEndpoints();
  // The key joins login, token text, token URL and client id with NUL separators, so "ab"+"c"
  // differs from "a"+"bc". An unchanged key returns the same source to every caller.
  const QString key = o.IncomingLogin() + QChar(0) + o.OAuth2Token() + QChar(0) +
                      (endpoints ? endpoints->TokenUrl + QChar(0) + endpoints->ClientId : QString());
  if (FTokens && key == FTokenKey) return FTokens;
  FTokenKey = key;
  // Tokens of other endpoints than the account's, or none: a source that
  // ends at its first use ("sign in again").
  OAuth2Endpoints use = endpoints.value_or(OAuth2Endpoints{});
  // Without endpoints the provider name falls back to the login's domain, or to a generic word
  // when it has none.
  if (use.Provider.isEmpty()) use.Provider = AddressDomain(o.IncomingLogin()).isEmpty() ? QCoreApplication::translate("Engine", "the provider")
                                                                                        : AddressDomain(o.IncomingLogin());
  OAuth2Tokens tokens = OAuth2Tokens::FromText(o.OAuth2Token()).value_or(OAuth2Tokens{});
  if (!endpoints || !tokens.BelongsTo(*endpoints)) tokens = OAuth2Tokens{};
  // The last reference may be released on a worker thread, so the deleter deletes directly only on
  // the object's own thread.
  auto source = std::shared_ptr<OAuth2TokenSource>(new OAuth2TokenSource(use, tokens), [](OAuth2TokenSource* s) {
    // The last worker that held it may let it go on its own thread.
    if (QThread::currentThread() == s->thread())
      delete s;
    else
      s->deleteLater();
  });
  OAuth2TokenSource* raw = source.get();
  connect(raw, &OAuth2TokenSource::TokensChanged, this, [this, raw](const OAuth2Tokens& fresh) {
    if (raw != FTokens.get()) return;  // a source replaced since
    // After storing the refreshed tokens, the key is rebuilt from the new token text, so the next
    // CurrentTokenSource call keeps this source instead of building another.
    FMain->Options().SetOAuth2Token(fresh.ToText());
    const ProgramOptions& o = FMain->Options();
    const std::optional<OAuth2Endpoints> e = AccountEndpoints();
    FTokenKey = o.IncomingLogin() + QChar(0) + o.OAuth2Token() + QChar(0) +
                (e ? e->TokenUrl + QChar(0) + e->ClientId : QString());
    if (const QString error = SaveSettings(); !error.isEmpty()) qWarning("%s", qPrintable(error));
  });
  connect(raw, &OAuth2TokenSource::SignInEnded, this, [this, raw](const QString&, const QString& message) {
    // Only the current source may report, and only a message that differs from the last one is
    // emitted, so repeats stay silent.
    if (raw != FTokens.get() || FSignInMessage == message) return;
    FSignInMessage = message;
    emit SignInEnded(message);
  });
  // A new source starts with no ended message of its own.
  FSignInMessage.clear();
  FTokens = std::move(source);
  return FTokens;
}

OAuth2SignIn* Engine::NewSignIn(const QString& account, const OAuth2Endpoints& endpoints, QObject* parent) {
  return new OAuth2SignIn(endpoints, account.contains(u'@') ? account.trimmed() : QString(), parent);
}

std::optional<QString> Engine::SignInText(const OAuth2Endpoints& endpoints, const OAuth2Tokens& tokens,
                                          QString* error) {
  QString text = tokens.ToText();
  // Both the length limit and the endpoint match must hold: a text of 4001 characters is refused
  // even with matching endpoints.
  if (text.size() <= kMaxTokenText && tokens.BelongsTo(endpoints)) return text;
  if (error) *error = QCoreApplication::translate("Engine", "The tokens that %1 gave cannot be kept. Sign in again.").arg(endpoints.Provider);
  return std::nullopt;
}

QString Engine::KeepSignIn(const OAuth2Endpoints& endpoints, const OAuth2Tokens& tokens) {
  QString error;
  const std::optional<QString> text = SignInText(endpoints, tokens, &error);
  if (!text) return error;
  ProgramOptions& o = FMain->Options();
  o.SetSignIn(SignInMethod::OAuth2);
  o.SetOAuth2Token(*text);
  // Dropping the cached source makes the next CurrentTokenSource build one from the saved token
  // text.
  FTokens.reset();
  FSignInMessage.clear();
  return SaveSettings();
}

void Engine::UsePassword() {
  ProgramOptions& o = FMain->Options();
  o.SetSignIn(SignInMethod::Password);
  // Nothing is saved here; the change lasts only once SaveSettings runs.
  o.SetOAuth2Token(QString());
  FTokens.reset();
  FSignInMessage.clear();
}

bool Engine::SignInNeeded() const {
  // False before any source has been made, even with OAuth2 chosen.
  return FMain->Options().SignIn() == SignInMethod::OAuth2 && FTokens && FTokens->Ended();
}

QString Engine::SignInMessage() const {
  // The message the source reported through SignInEnded wins over the one it holds now.
  if (!FSignInMessage.isEmpty()) return FSignInMessage;
  return FTokens ? FTokens->EndMessage() : QString();
}

QString Engine::ListFolderText(const QString& folder) { return PeerExchange::ListFolderText(folder); }

ExchangeSettings Engine::Context::Settings() const {
  const ProgramOptions& o = FMain.Options();
  ExchangeSettings s;
  s.Outgoing = SmtpSettings::From(o, FMain.LogFolder());
  s.PrivateFormat = !InstallSettings::Current().OlderFormatOnly;
  // The own key goes out only with the private format.
  if (s.PrivateFormat) s.Outgoing.OwnKey = peer::KeyText(FMain.Identity().Public);
  s.Incoming = IncomingAccountOf(o);
  // Every worker made from these settings asks the same token source.
  s.Incoming.Tokens = FEngine.CurrentTokenSource();
  if (s.Incoming.Tokens) {
    // With tokens the password is cleared. The outgoing side shares the tokens only when SMTP logs
    // in as the incoming account; otherwise it keeps its own password.
    s.Incoming.Password.clear();
    if (o.SmtpUsesIncomingLogin()) {
      s.Outgoing.Tokens = s.Incoming.Tokens;
      s.Outgoing.Password.clear();
    }
  }
  s.Imap4 = o.IncomingProtocol() != 0;
  s.PollByTimer = o.ServerType() == 0;
  s.PollSeconds = o.EffectivePollSeconds();
  s.TimeoutSeconds = o.EffectiveTimeoutSeconds();
  s.OwnAddress = o.SmtpAddress();
  s.DownloadFolder = o.DownloadFolder();
  s.PackLevel = o.EffectivePackLevel();
  s.VolumeSize = o.EffectiveVolumeSize();
  s.TempInput = FMain.TempInput();
  s.TempOutput = FMain.TempOutput();
  s.LogFolder = FMain.LogFolder();
  s.MemoryFile = FMain.ConfigFolder() + QStringLiteral("/mailbox-memory.json");
  return s;
}

// A fresh snapshot is built from the present friends and the anonymous share on every call.
std::shared_ptr<const ShareSnapshot> Engine::Context::Shares() const { return ShareSnapshot::From(FMain.Users(), FMain.Anonymous()); }

ServingRecordList& Engine::Context::ServingRecords() { return FMain.Jobs(); }

QList<KeptRequest> Engine::Context::KeptRequests() const { return FMain.Requests(); }

void Engine::Context::KeepRequests(const QList<KeptRequest>& requests) {
  FMain.SetRequests(requests);
  // Kept requests are written at once, not at exit.
  SaveNow();
}

Engine::Context::Context(AppState& main, Engine& engine) : FMain(main), FEngine(engine) {
  // The callback captures this; the destructor clears it, so a later change does not call into a
  // freed Context.
  FMain.PeerKeys().SetOnChanged([this] { SaveNow(); });
}

Engine::Context::~Context() { FMain.PeerKeys().SetOnChanged({}); }

const peer::KeyPair& Engine::Context::Identity() const { return FMain.Identity(); }

PeerKeyBook& Engine::Context::PeerKeys() { return FMain.PeerKeys(); }

void Engine::Context::SaveNow() {
  try {
    // A failed save is logged; the caller goes on.
    FMain.Save();
  } catch (const std::exception& e) {
    qWarning("%s", e.what());
  }
}

void Engine::Context::RememberAddress(const QString& address) {
  // Sets the last address and adds it to the address history.
  FMain.SetRemoteHost(address);
  FMain.Addresses().Remember(address);
}
