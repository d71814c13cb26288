/*
 * Carries out an OAuth2 sign-in through the browser and keeps its tokens fresh. OAuth2SignIn
 * builds the authorization address with a PKCE challenge and a random state, emits OpenBrowser,
 * and waits on a loopback TCP listener for the browser's redirect. It checks the redirect's state
 * and trades the code for tokens in a form POST, emitting at most one Finished or Failed.
 * RefreshOAuth2Tokens runs the refresh grant synchronously on any thread with its own event loop.
 * OAuth2TokenSource gives access tokens to logins on several threads under one mutex, lets one
 * refresh run at a time while the others wait on a condition variable, and ends the sign-in when
 * the provider refuses for good.
 */
#include "transport/OAuth2.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

#include <sodium.h>

#include "platform/ErrorLog.h"

namespace {

// Sockets get a read buffer one byte larger than this, so Read can tell a request that went over
// the bound.
constexpr qint64 kMaxRequestBytes = 16 * 1024;  // one request of the browser, headers included
constexpr int kRequestTimeoutMs = 10'000;        // to read it
constexpr qint64 kMaxTokenAnswerBytes = 64 * 1024;
constexpr int kTokenRequestTimeoutMs = 30'000;

// Empty when libsodium cannot be initialised, and callers treat empty as a failure. Unpadded
// Base64url makes 32 bytes into 43 characters and 16 bytes into 22.
QByteArray RandomText(int bytes) {
  if (sodium_init() < 0) return {};
  QByteArray raw(bytes, Qt::Uninitialized);
  randombytes_buf(raw.data(), size_t(raw.size()));
  return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The PKCE challenge of a verifier: Base64url of its SHA-256 (RFC 7636, S256).
QByteArray ChallengeOf(const QByteArray& verifier) {
  // A SHA-256 digest is 32 bytes, so the challenge is 43 characters, as long as the verifier.
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.constData()),
                     static_cast<unsigned long long>(verifier.size()));
  return QByteArray(reinterpret_cast<const char*>(digest), sizeof digest)
      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

bool IsLoopbackHost(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress address(host);
  return !address.isNull() && address.isLoopback();
}

// Tokens go over TLS only, or to this machine.
QString TokenUrlProblem(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return QCoreApplication::translate("OAuth2", "the token address is not a valid URL");
  if (url.scheme() == QLatin1String("https")) return {};
  if (url.scheme() == QLatin1String("http") && IsLoopbackHost(url.host())) return {};
  return QCoreApplication::translate("OAuth2", "the token address %1 is not an https address").arg(url.toString());
}

using FormItems = QList<QPair<QString, QString>>;

// Names and values encoded fully (RFC 3986 unreserved characters only), so
// that a "+" or "&" in a code, token or address reads as itself.
QString FormEncoded(const FormItems& items) {
  // For example the value "a+b&c" becomes "a%2Bb%26c", and a space becomes %20, not "+".
  QString encoded;
  for (const auto& [key, value] : items) {
    if (!encoded.isEmpty()) encoded += u'&';
    encoded += QString::fromLatin1(QUrl::toPercentEncoding(key)) + u'=' +
               QString::fromLatin1(QUrl::toPercentEncoding(value));
  }
  return encoded;
}

QNetworkReply* PostTokenRequest(QNetworkAccessManager& network, const OAuth2Endpoints& endpoints, FormItems form) {
  // client_id follows the grant fields, and client_secret is sent only when one is configured.
  form.append({QStringLiteral("client_id"), endpoints.ClientId});
  if (!endpoints.ClientSecret.isEmpty()) form.append({QStringLiteral("client_secret"), endpoints.ClientSecret});
  QNetworkRequest request{QUrl(endpoints.TokenUrl)};
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
  request.setRawHeader("Accept", "application/json");
  request.setTransferTimeout(kTokenRequestTimeoutMs);
  // With manual redirects a 3xx answer is not followed, so the form is not sent on to another
  // address; it ends as a non-200 status and "no access token".
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply = network.post(request, FormEncoded(form).toLatin1());
  // The answer is read up to its bound; beyond it the request is given up.
  QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    if (received > kMaxTokenAnswerBytes) {
      reply->setProperty("kestroTooLarge", true);
      reply->abort();
    }
  });
  return reply;
}

// One line of printable text from the server, at most 200 characters.
QString Printable(const QString& text) {
  // The text is cut to 200 characters before control characters become spaces, then runs of
  // whitespace collapse, so "bad\n\tcode" reads "bad code".
  QString line = text.left(200);
  for (QChar& c : line)
    if (!c.isPrint()) c = QLatin1Char(' ');
  return line.simplified();
}

// The tokens of a finished token request; previous keeps a refresh token the
// server did not renew.
OAuth2TokenAnswer ReadTokenAnswer(QNetworkReply* reply, const OAuth2Endpoints& endpoints,
                                  const OAuth2Tokens* previous) {
  OAuth2TokenAnswer answer;
  if (reply->property("kestroTooLarge").toBool()) {
    answer.Error = QCoreApplication::translate("OAuth2", "The answer of %1 was larger than 64 KB.").arg(endpoints.Provider);
    return answer;
  }
  // One byte more than the bound is read, so a body of kMaxTokenAnswerBytes + 1 bytes is
  // recognised and left unparsed.
  const QByteArray body = reply->read(kMaxTokenAnswerBytes + 1);
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  QJsonParseError parseError{};
  const QJsonDocument json = body.size() <= kMaxTokenAnswerBytes ? QJsonDocument::fromJson(body, &parseError)
                                                                 : QJsonDocument();
  const QJsonObject object = json.object();
  const QString error = object.value(QStringLiteral("error")).toString();
  // The JSON error field is checked before the status, so an HTTP 400 carrying an error reports
  // the provider's own reason. Only the four codes below set Refused, which makes the token source
  // end the sign-in; any other error leaves it standing.
  if (!error.isEmpty()) {
    // RFC 6749, 5.2: the grant or the client is refused for good.
    static const QStringList kFinal = {QStringLiteral("invalid_grant"), QStringLiteral("invalid_client"),
                                       QStringLiteral("unauthorized_client"), QStringLiteral("access_denied")};
    answer.Refused = kFinal.contains(error);
    const QString description = Printable(object.value(QStringLiteral("error_description")).toString());
    answer.Error = QCoreApplication::translate("OAuth2", "%1 refused the token request: %2%3")
                       .arg(endpoints.Provider, Printable(error),
                            description.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(description));
    return answer;
  }
  // Status 0 means no HTTP answer came at all (unreachable host, TLS failure, abort by a
  // deadline). An HTTP error status without an error field falls through to the next check.
  if (reply->error() != QNetworkReply::NoError && status == 0) {
    answer.Error = QCoreApplication::translate("OAuth2", "%1 could not be reached: %2").arg(endpoints.Provider, Printable(reply->errorString()));
    return answer;
  }
  const QString access = object.value(QStringLiteral("access_token")).toString();
  if (status != 200 || access.isEmpty()) {
    answer.Error = QCoreApplication::translate("OAuth2", "%1 gave no access token (HTTP %2).").arg(endpoints.Provider).arg(status);
    return answer;
  }
  OAuth2Tokens tokens;
  tokens.AccessToken = access;
  tokens.RefreshToken = object.value(QStringLiteral("refresh_token")).toString();
  // When a refresh answer omits refresh_token, the old one is kept; on the first sign-in previous
  // is null and it stays empty.
  if (tokens.RefreshToken.isEmpty() && previous) tokens.RefreshToken = previous->RefreshToken;
  const QJsonValue expiresIn = object.value(QStringLiteral("expires_in"));
  bool numeric = expiresIn.isDouble();
  // expires_in is accepted as a number or as a string: 3600 and "3600" both give an expiry one
  // hour from now. A value that is missing, zero, negative or not numeric leaves Expiry invalid,
  // which ExpiresWithin treats as never expiring. The cap is 315,360,000 seconds, ten years.
  qint64 seconds = numeric ? qint64(expiresIn.toDouble()) : expiresIn.toString().toLongLong(&numeric);
  if (numeric && seconds > 0) tokens.Expiry = QDateTime::currentDateTimeUtc().addSecs(std::min<qint64>(seconds, 10 * 365 * 86400LL));
  // Recorded so that BelongsTo can tell whether stored tokens were issued for the endpoints now
  // configured.
  tokens.TokenUrl = endpoints.TokenUrl;
  tokens.ClientId = endpoints.ClientId;
  answer.Tokens = tokens;
  return answer;
}

// Any status other than 200 and 404 is labelled Bad Request; the callers use only 200, 400 and
// 404.
QByteArray Page(int status, const QString& text) {
  const QByteArray body = text.toUtf8() + "\n";
  const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
  return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tokens

bool OAuth2Tokens::BelongsTo(const OAuth2Endpoints& endpoints) const {
  return TokenUrl == endpoints.TokenUrl && ClientId == endpoints.ClientId;
}

bool OAuth2Tokens::ExpiresWithin(int seconds) const {
  // False when the expiry is unknown. For example, an expiry 50 s away with seconds = 60 gives
  // true.
  return Expiry.isValid() && QDateTime::currentDateTimeUtc().addSecs(seconds) >= Expiry;
}

QString OAuth2Tokens::ToText() const {
  QJsonObject o;
  o.insert(QStringLiteral("access_token"), AccessToken);
  o.insert(QStringLiteral("refresh_token"), RefreshToken);
  // The expiry is left out when unknown, and FromText reads a missing expiry back as unknown.
  if (Expiry.isValid()) o.insert(QStringLiteral("expiry"), Expiry.toUTC().toString(Qt::ISODate));
  o.insert(QStringLiteral("token_url"), TokenUrl);
  o.insert(QStringLiteral("client_id"), ClientId);
  return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

std::optional<OAuth2Tokens> OAuth2Tokens::FromText(const QString& text) {
  if (text.isEmpty() || text.size() > 64 * 1024) return std::nullopt;
  QJsonParseError error{};
  const QJsonDocument json = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !json.isObject()) return std::nullopt;
  const QJsonObject o = json.object();
  OAuth2Tokens t;
  t.AccessToken = o.value(QStringLiteral("access_token")).toString();
  t.RefreshToken = o.value(QStringLiteral("refresh_token")).toString();
  t.TokenUrl = o.value(QStringLiteral("token_url")).toString();
  t.ClientId = o.value(QStringLiteral("client_id")).toString();
  // An expiry that is present but unparsable rejects the whole text, rather than letting the token
  // pass as never expiring.
  if (const QString expiry = o.value(QStringLiteral("expiry")).toString(); !expiry.isEmpty()) {
    t.Expiry = QDateTime::fromString(expiry, Qt::ISODate);
    if (!t.Expiry.isValid()) return std::nullopt;
    t.Expiry = t.Expiry.toUTC();
  }
  if (t.IsEmpty()) return std::nullopt;
  return t;
}

OAuth2TokenAnswer RefreshOAuth2Tokens(const OAuth2Endpoints& endpoints, const OAuth2Tokens& tokens,
                                      std::chrono::milliseconds timeout) {
  OAuth2TokenAnswer answer;
  // Both checks here run before any network use and set Refused, so the token source ends the
  // sign-in instead of asking again at each login.
  if (const QString problem = TokenUrlProblem(QUrl(endpoints.TokenUrl)); !problem.isEmpty()) {
    answer.Error = QCoreApplication::translate("OAuth2", "The sign-in with %1 cannot be renewed: %2.").arg(endpoints.Provider, problem);
    answer.Refused = true;
    return answer;
  }
  if (tokens.RefreshToken.isEmpty()) {
    answer.Error = QCoreApplication::translate("OAuth2", "%1 gave no refresh token.").arg(endpoints.Provider);
    answer.Refused = true;
    return answer;
  }
  // Any thread: a manager and an event loop of the calling thread's own.
  QNetworkAccessManager network;
  QEventLoop loop;
  QNetworkReply* reply = PostTokenRequest(
      network, endpoints,
      {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")}, {QStringLiteral("refresh_token"), tokens.RefreshToken}});
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
  // The smaller of the caller's timeout and 30 s applies. An abort finishes the reply with status
  // 0, which reads as "could not be reached".
  deadline.start(int(std::min<qint64>(timeout.count(), kTokenRequestTimeoutMs)));
  // A reply that has already finished will not emit finished again, so the loop is skipped.
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  answer = ReadTokenAnswer(reply, endpoints, &tokens);
  delete reply;
  return answer;
}

// ---------------------------------------------------------------------------
// The sign-in through the browser

OAuth2SignIn::OAuth2SignIn(const OAuth2Endpoints& endpoints, const QString& loginHint, QObject* parent)
    : QObject(parent), FEndpoints(endpoints), FLoginHint(loginHint.trimmed()) {}

OAuth2SignIn::~OAuth2SignIn() { StopListening(); }

quint16 OAuth2SignIn::Port() const { return FServer && FServer->isListening() ? FServer->serverPort() : 0; }

void OAuth2SignIn::Start() {
  // While a sign-in runs or after it has been answered, further calls do nothing.
  if (FRunning || FAnswered) return;
  FRunning = true;
  const QUrl authorize(FEndpoints.AuthorizeUrl);
  // The authorize address must be http or https; https is required only of the token address.
  if (!FEndpoints.Usable() || !authorize.isValid() ||
      (authorize.scheme() != QLatin1String("https") && authorize.scheme() != QLatin1String("http"))) {
    Fail(QCoreApplication::translate("OAuth2", "The sign-in with %1 is not set up (its addresses or the client id are missing).")
             .arg(FEndpoints.Provider));
    return;
  }
  if (const QString problem = TokenUrlProblem(QUrl(FEndpoints.TokenUrl)); !problem.isEmpty()) {
    Fail(QCoreApplication::translate("OAuth2", "The sign-in with %1 cannot be used: %2.").arg(FEndpoints.Provider, problem));
    return;
  }
  // 43 characters is the shortest verifier RFC 7636 allows.
  FVerifier = RandomText(32);  // 43 characters
  FState = RandomText(16);
  if (FVerifier.isEmpty() || FState.isEmpty()) {
    Fail(QCoreApplication::translate("OAuth2", "No random numbers could be had for the sign-in."));
    return;
  }
  FServer = new QTcpServer(this);
  // Only this machine can answer (RFC 8252, 7.3): the loopback address, a port of the system's choosing.
  if (!FServer->listen(QHostAddress::LocalHost, 0)) {
    Fail(QCoreApplication::translate("OAuth2", "The sign-in cannot wait for the browser: %1").arg(FServer->errorString()));
    return;
  }
  connect(FServer, &QTcpServer::newConnection, this, &OAuth2SignIn::Accept);
  // The same redirect_uri string goes into the token request later, and the provider compares the
  // two.
  FRedirectUri = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(FServer->serverPort()));
  FDeadline = new QTimer(this);
  FDeadline->setSingleShot(true);
  connect(FDeadline, &QTimer::timeout, this, [this] {
    Fail(QCoreApplication::translate("OAuth2", "The sign-in with %1 took too long and was given up.").arg(FEndpoints.Provider));
  });
  // QTimer takes an int, so a longer FTimeout is clamped to INT_MAX ms.
  FDeadline->start(int(std::min<qint64>(FTimeout.count(), INT_MAX)));

  QUrl url = authorize;
  // What the provider's address asks for already comes first.
  FormItems query = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
  query.append({{QStringLiteral("response_type"), QStringLiteral("code")},
                {QStringLiteral("client_id"), FEndpoints.ClientId},
                {QStringLiteral("redirect_uri"), FRedirectUri.toString()}});
  if (!FEndpoints.Scope.isEmpty()) query.append({QStringLiteral("scope"), FEndpoints.Scope});
  query.append({QStringLiteral("state"), QString::fromLatin1(FState)});
  query.append({QStringLiteral("code_challenge"), QString::fromLatin1(ChallengeOf(FVerifier))});
  query.append({QStringLiteral("code_challenge_method"), QStringLiteral("S256")});
  if (!FLoginHint.isEmpty()) query.append({QStringLiteral("login_hint"), FLoginHint});
  // A refresh token comes only with offline access at some providers.
  if (authorize.host() == QLatin1String("accounts.google.com")) {
    query.append({QStringLiteral("access_type"), QStringLiteral("offline")});
    query.append({QStringLiteral("prompt"), QStringLiteral("consent")});
  }
  // StrictMode because the query is already fully percent-encoded.
  url.setQuery(FormEncoded(query), QUrl::StrictMode);
  emit OpenBrowser(url);
}

void OAuth2SignIn::Cancel() {
  // Once the sign-in has finished or failed, Cancel does nothing.
  if (FRunning) Fail(QCoreApplication::translate("OAuth2", "The sign-in was cancelled."));
}

// close only stops new connections. Accepted sockets are children of the server (Accept), so
// findChildren finds them and aborts them.
void OAuth2SignIn::StopListening() {
  if (FServer) {
    FServer->close();
    // Connections still open get no answer any more.
    for (QTcpSocket* socket : FServer->findChildren<QTcpSocket*>()) socket->abort();
  }
  if (FDeadline) FDeadline->stop();
}

// The FRunning guard limits Failed to one emission. Replies are aborted, and TokensArrived then
// finds FRunning false and emits nothing more.
void OAuth2SignIn::Fail(const QString& message) {
  if (!FRunning) return;
  FRunning = false;
  StopListening();
  if (FNetwork) {
    for (QNetworkReply* reply : FNetwork->findChildren<QNetworkReply*>()) reply->abort();
  }
  emit Failed(message);
}

void OAuth2SignIn::Accept() {
  // Sockets are reparented to the server so StopListening can reach them. After an answer, late
  // connections are dropped at once.
  while (QTcpSocket* socket = FServer->nextPendingConnection()) {
    socket->setParent(FServer);
    if (FAnswered) {
      socket->abort();
      continue;
    }
    socket->setReadBufferSize(kMaxRequestBytes + 1);
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    // The timer is a child of the socket and dies with it. A client that does not send complete
    // headers within 10 s is cut off.
    connect(timer, &QTimer::timeout, socket, [socket] { socket->abort(); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::errorOccurred, socket, [socket] { socket->deleteLater(); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
    timer->start(kRequestTimeoutMs);
  }
}

void OAuth2SignIn::Answer(QTcpSocket* socket, int status, const QString& text) {
  // Dropping this object's connections removes the readyRead handler, so no Read follows the
  // answer. The socket still deletes itself when it disconnects.
  socket->disconnect(this);
  socket->write(Page(status, text));
  socket->disconnectFromHost();
}

void OAuth2SignIn::Read(QTcpSocket* socket) {
  if (!FRunning || FAnswered) {
    socket->abort();
    return;
  }
  // The request builds up across readyRead calls in a dynamic property, and each read takes only
  // what is left up to the bound plus one byte.
  QByteArray request = socket->property("kestroRequest").toByteArray();
  request += socket->read(kMaxRequestBytes + 1 - request.size());
  if (request.size() > kMaxRequestBytes) {
    Answer(socket, 400, QCoreApplication::translate("OAuth2", "This request is too large."));
    return;
  }
  socket->setProperty("kestroRequest", request);
  const qsizetype end = request.indexOf("\r\n\r\n");
  if (end < 0) return;  // the headers are not complete yet
  const QByteArray line = request.left(request.indexOf("\r\n"));
  const QList<QByteArray> words = line.split(' ');
  // A request line such as "GET /?code=abc&state=xyz HTTP/1.1" splits into exactly three words.
  if (words.size() != 3 || words[0] != "GET" || !words[2].startsWith("HTTP/1.")) {
    Answer(socket, 400, QCoreApplication::translate("OAuth2", "Kestro waits for the answer of a sign-in here, and understands no other request."));
    return;
  }
  const QUrl target(QString::fromLatin1(words[1]), QUrl::StrictMode);
  // Only "/" matches the redirect address. A browser's "/favicon.ico" gets 404, and the sign-in
  // keeps waiting.
  if (!target.isValid() || target.path() != QLatin1String("/")) {
    Answer(socket, 404, QCoreApplication::translate("OAuth2", "Not found."));
    return;
  }
  const QUrlQuery query(target);
  const QByteArray state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded).toLatin1();
  // The length is checked first because sodium_memcmp compares equal-sized buffers in constant
  // time; an empty state is refused.
  if (state.isEmpty() || state.size() != FState.size() ||
      sodium_memcmp(state.constData(), FState.constData(), size_t(state.size())) != 0) {
    // Not the answer to this sign-in: refused, and the sign-in goes on waiting.
    Answer(socket, 400, QCoreApplication::translate("OAuth2", "This answer does not belong to the sign-in that Kestro waits for."));
    return;
  }
  // From here on the sign-in counts as answered even if the answer is an error, so Accept and Read
  // drop any other connection.
  FAnswered = true;
  const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
  const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
  // The browser gets a 200 page either way; the reason reaches the program only through Failed.
  if (!error.isEmpty() || code.isEmpty()) {
    Answer(socket, 200, QCoreApplication::translate("OAuth2", "The sign-in was not completed. You can close this window and return to Kestro."));
    const QString description = Printable(query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded));
    Fail(error.isEmpty() ? QCoreApplication::translate("OAuth2", "%1 sent no authorization code.").arg(FEndpoints.Provider)
                         : QCoreApplication::translate("OAuth2", "%1 did not complete the sign-in: %2%3")
                               .arg(FEndpoints.Provider, Printable(error),
                                    description.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(description)));
    return;
  }
  Answer(socket, 200, QCoreApplication::translate("OAuth2", "You can close this window and return to Kestro."));
  // Closing the listener leaves the accepted socket open, so the page already written can still go
  // out.
  if (FServer) FServer->close();
  RequestTokens(code);
}

void OAuth2SignIn::RequestTokens(const QString& code) {
  // The manager is made once and owns its replies, which is how Fail finds them to abort.
  if (!FNetwork) FNetwork = new QNetworkAccessManager(this);
  // The verifier is the one whose challenge went out in Start, and the redirect_uri is the same
  // string.
  QNetworkReply* reply = PostTokenRequest(*FNetwork, FEndpoints,
                                          {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                           {QStringLiteral("code"), code},
                                           {QStringLiteral("redirect_uri"), FRedirectUri.toString()},
                                           {QStringLiteral("code_verifier"), QString::fromLatin1(FVerifier)}});
  connect(reply, &QNetworkReply::finished, this, [this, reply] { TokensArrived(reply); });
}

void OAuth2SignIn::TokensArrived(QNetworkReply* reply) {
  // deleteLater comes first so every return path frees the reply. After a failure or cancel, a
  // late answer is ignored.
  reply->deleteLater();
  if (!FRunning) return;
  const OAuth2TokenAnswer answer = ReadTokenAnswer(reply, FEndpoints, nullptr);
  if (!answer.Tokens) {
    Fail(answer.Error);
    return;
  }
  FRunning = false;
  StopListening();
  emit Finished(*answer.Tokens);
}

// ---------------------------------------------------------------------------
// The token source

OAuth2TokenSource::OAuth2TokenSource(const OAuth2Endpoints& endpoints, const OAuth2Tokens& tokens, QObject* parent)
    : QObject(parent), FEndpoints(endpoints), FTokens(tokens) {}

OAuth2Tokens OAuth2TokenSource::Tokens() const {
  // Returns a copy taken under the lock, since a refresh may replace FTokens on another thread.
  std::lock_guard lock(FLock);
  return FTokens;
}

bool OAuth2TokenSource::Ended() const {
  std::lock_guard lock(FLock);
  return FEnded;
}

QString OAuth2TokenSource::EndMessage() const {
  return QCoreApplication::translate("OAuth2", "The sign-in with %1 has ended. Sign in again.").arg(FEndpoints.Provider);
}

QString OAuth2TokenSource::AccessToken() {
  std::unique_lock lock(FLock);
  // Waits while another thread refreshes, then uses the cached token unless it expires within the
  // margin; otherwise this thread refreshes. After the end it gives an empty string.
  FRefreshed.wait(lock, [this] { return !FRefreshing; });
  if (FEnded) return {};
  if (!FTokens.AccessToken.isEmpty() && !FTokens.ExpiresWithin(FMarginSec.load())) return FTokens.AccessToken;
  return Refresh(lock);
}

QString OAuth2TokenSource::Refused(const QString& token) {
  std::unique_lock lock(FLock);
  FRefreshed.wait(lock, [this] { return !FRefreshing; });
  if (FEnded) return {};
  // Another login was refused the same token, and its refresh is done.
  if (FTokens.AccessToken != token) return FTokens.AccessToken;
  // FAfterRefusal holds from a refusal-driven refresh until Accepted confirms the new token, so a
  // second refusal ends the sign-in rather than looping.
  if (FAfterRefusal) {
    End(lock, QStringLiteral("the server refused the login again after the access token was renewed"));
    return {};
  }
  const QString fresh = Refresh(lock);
  if (!fresh.isEmpty() && fresh == token) {
    // The renewal gave back the token the server has just refused (a
    // provider may while it is still valid): logging in again cannot help.
    End(lock, QStringLiteral("the server refused the access token, and its renewal gave the same one"));
    return {};
  }
  if (!fresh.isEmpty()) FAfterRefusal = true;
  return fresh;
}

void OAuth2TokenSource::Accepted(const QString& token) {
  std::lock_guard lock(FLock);
  if (token == FTokens.AccessToken) FAfterRefusal = false;
}

QString OAuth2TokenSource::Refresh(std::unique_lock<std::mutex>& lock) {
  // FRefreshing is set and the mutex is released during the network call, so other threads wait on
  // the condition variable instead of the mutex.
  FRefreshing = true;
  const OAuth2Tokens before = FTokens;
  lock.unlock();
  OAuth2TokenAnswer answer;
  // The exception is caught so that FRefreshing is always cleared; otherwise waiting threads would
  // never wake.
  try {
    answer = RefreshOAuth2Tokens(FEndpoints, before);
  } catch (...) {
    LogDropped("renewing the access token");
    answer.Error = QCoreApplication::translate("OAuth2", "The access token could not be renewed (see the program's log).");
  }
  ++FRefreshes;
  lock.lock();
  FRefreshing = false;
  // The waiters are notified while the lock is still held, so they run only after FTokens below is
  // updated and the lock is released.
  FRefreshed.notify_all();
  if (answer.Tokens) {
    FTokens = *answer.Tokens;
    const OAuth2Tokens saved = FTokens;
    // The signal is emitted without the lock, so a slot may call Tokens or Ended without
    // deadlocking on the non-recursive mutex.
    lock.unlock();
    emit TokensChanged(saved);
    lock.lock();
    return saved.AccessToken;
  }
  if (answer.Refused) {
    End(lock, answer.Error);
    return {};
  }
  // Not reached, or no answer: the sign-in stands, and the next login asks again.
  qCWarning(lcKestro, "The access token could not be renewed: %s", qUtf8Printable(answer.Error));
  return {};
}

void OAuth2TokenSource::End(std::unique_lock<std::mutex>& lock, const QString& why) {
  // Only the first end is signalled. The lock is released around the signal for the same reason as
  // in Refresh.
  if (FEnded) return;
  FEnded = true;
  lock.unlock();
  qCWarning(lcKestro, "The sign-in with %s has ended: %s", qUtf8Printable(FEndpoints.Provider), qUtf8Printable(why));
  emit SignInEnded(why, EndMessage());
  lock.lock();
}
