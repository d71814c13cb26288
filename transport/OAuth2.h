// The sign-in with OAuth2 of a mail account, and the tokens it yields.
//
// OAuth2SignIn runs the authorization-code flow with PKCE (S256) through the
// system browser and a redirect to this machine: it listens on 127.0.0.1
// only, on a port of the system's choosing, and emits the address that the
// browser must open (whoever starts the sign-in opens it: the window with
// QDesktopServices::openUrl, "kestroctl account signin" by printing it). The
// listener reads every request within 16 KB and 10 seconds, answers the
// browser with a small plain page, and takes one answer: the one that carries
// the sign-in's own state. A request with another state (or none) is refused
// with a page that says so, and the listener goes on waiting for the right
// one, so that a stray or hostile request cannot end the sign-in. The sign-in
// ends with Finished or Failed: after that answer and the token request, after
// the time-out (preset 5 minutes), or on Cancel (Failed, "cancelled").
//
// OAuth2TokenSource keeps the tokens of a signed-in account for every thread
// that logs in with them: it hands out a current access token (refreshed
// when it ends within a minute), refreshes once after a refused login, and
// ends the sign-in ("sign in again") when the refresh is refused or a login is
// refused again right after one. No two refreshes run at once.
//
// Nothing here writes a token to any log.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "core/Providers.h"
#include "transport/AccessToken.h"

class QTcpServer;
class QTcpSocket;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// The tokens of a sign-in, and the endpoints they belong to.
struct OAuth2Tokens {
  QString AccessToken;
  QString RefreshToken;  // empty: the provider gave none (then the sign-in ends with the access token)
  QDateTime Expiry;      // UTC; invalid when the provider did not say
  QString TokenUrl;      // the endpoint and client the tokens were issued to
  QString ClientId;

  bool IsEmpty() const { return AccessToken.isEmpty() && RefreshToken.isEmpty(); }
  // Whether they were issued by these endpoints to this client.
  bool BelongsTo(const OAuth2Endpoints& endpoints) const;
  // Whether the access token ends within seconds from now (one without an
  // expiry is taken to be good).
  bool ExpiresWithin(int seconds) const;
  // JSON text for the configuration (OPTIONS_OAUTH2_TOKEN), and back;
  // nothing for a text that is not such JSON.
  QString ToText() const;
  static std::optional<OAuth2Tokens> FromText(const QString& text);
  bool operator==(const OAuth2Tokens&) const = default;
};

// The outcome of a token request (code or refresh).
struct OAuth2TokenAnswer {
  std::optional<OAuth2Tokens> Tokens;  // set when the server issued tokens
  QString Error;                       // why not, in plain words
  // The server refused the grant itself (invalid_grant and the like): the
  // sign-in is over, asking again will not help.
  bool Refused = false;
};

// Exchanges a refresh token for a new access token (the old refresh token is
// kept when the server gives no new one). Blocks the calling thread (any
// thread) for at most timeout; the answer is read up to 64 KB.
OAuth2TokenAnswer RefreshOAuth2Tokens(const OAuth2Endpoints& endpoints, const OAuth2Tokens& tokens,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

class OAuth2SignIn : public QObject {
  Q_OBJECT
public:
  // loginHint: the account's address, offered to the provider's sign-in page
  // (login_hint); may be empty.
  OAuth2SignIn(const OAuth2Endpoints& endpoints, const QString& loginHint, QObject* parent = nullptr);
  ~OAuth2SignIn() override;

  // Before Start: how long the sign-in may take in all (preset 5 minutes).
  void SetTimeout(std::chrono::milliseconds timeout) { FTimeout = timeout; }

  // Starts listening and emits OpenBrowser (or Failed, when no port can be had).
  void Start();
  // Ends the sign-in: Failed("The sign-in was cancelled."), unless it has ended.
  void Cancel();

  bool Running() const { return FRunning; }
  const OAuth2Endpoints& Endpoints() const { return FEndpoints; }
  // http://127.0.0.1:PORT/ once Start has run.
  QUrl RedirectUri() const { return FRedirectUri; }
  // The port of the listener (0 before Start and after the end).
  quint16 Port() const;

signals:
  // The address the browser must open.
  void OpenBrowser(const QUrl& url);
  // Exactly one of these ends a sign-in that was started.
  void Finished(const OAuth2Tokens& tokens);
  void Failed(const QString& message);

private:
  void Accept();
  void Read(QTcpSocket* socket);
  void Answer(QTcpSocket* socket, int status, const QString& text);
  void RequestTokens(const QString& code);
  void TokensArrived(QNetworkReply* reply);
  void Fail(const QString& message);
  void StopListening();

  const OAuth2Endpoints FEndpoints;
  const QString FLoginHint;
  std::chrono::milliseconds FTimeout{5 * 60 * 1000};
  QTcpServer* FServer = nullptr;
  QTimer* FDeadline = nullptr;
  QNetworkAccessManager* FNetwork = nullptr;
  QUrl FRedirectUri;
  QByteArray FVerifier;  // the PKCE code verifier
  QByteArray FState;
  bool FRunning = false;
  bool FAnswered = false;  // the redirect with the right state came
};

// The tokens of a signed-in account, shared by every thread that logs in.
// Made on the main thread; its signals are emitted on the thread that
// refreshed (connect them queued to the main thread's objects).
class OAuth2TokenSource : public QObject, public AccessTokenSource {
  Q_OBJECT
public:
  OAuth2TokenSource(const OAuth2Endpoints& endpoints, const OAuth2Tokens& tokens, QObject* parent = nullptr);

  // AccessTokenSource: safe from any thread.
  QString AccessToken() override;
  QString Refused(const QString& token) override;
  void Accepted(const QString& token) override;
  SaslChoice Mechanism() const override { return FMechanism.load(); }

  // Which mechanism logins use (preset: XOAUTH2 when offered, else OAUTHBEARER).
  void SetMechanism(SaslChoice choice) { FMechanism.store(choice); }
  // The access token is refreshed when it ends within this many seconds (preset 60).
  void SetRefreshMargin(int seconds) { FMarginSec.store(seconds); }

  OAuth2Tokens Tokens() const;
  const OAuth2Endpoints& Endpoints() const { return FEndpoints; }
  // Whether the sign-in has ended (then AccessToken gives nothing), and the
  // message for the person: "The sign-in with PROVIDER has ended. Sign in again."
  bool Ended() const override;
  QString EndMessage() const;
  // Refreshes made (tests).
  int Refreshes() const { return FRefreshes.load(); }

signals:
  // New tokens were issued by a refresh: to be saved at once.
  void TokensChanged(const OAuth2Tokens& tokens);
  // The sign-in ended; why (for the log) and the message for the person.
  void SignInEnded(const QString& why, const QString& message);

private:
  // One refresh, for every caller that waits on it; with the lock held on
  // entry and exit. The access token after it, empty when it ended.
  QString Refresh(std::unique_lock<std::mutex>& lock);
  void End(std::unique_lock<std::mutex>& lock, const QString& why);

  const OAuth2Endpoints FEndpoints;
  mutable std::mutex FLock;
  std::condition_variable FRefreshed;
  OAuth2Tokens FTokens;
  bool FRefreshing = false;
  bool FEnded = false;
  // The access token came from a refresh after a refused login, and no login
  // has gone through with it yet: a second refusal ends the sign-in.
  bool FAfterRefusal = false;
  std::atomic<SaslChoice> FMechanism{SaslChoice::Any};
  std::atomic<int> FMarginSec{60};
  std::atomic<int> FRefreshes{0};
};
