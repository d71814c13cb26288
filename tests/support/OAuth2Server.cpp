/*
 * Runs the Python authorization server as a child process with the stack's signing key and issuer,
 * and takes its port from a first line "PORT n". All HTTP goes through one blocking helper that
 * waits until the reply has finished. Endpoints and AddToSettings point a client at this server.
 * The admin calls read counters, revoke refresh tokens and set the token lifetime. SignIn drives
 * an OAuth2SignIn and plays the browser: it fetches the address the sign-in emits and follows one
 * redirect back to it.
 */
#include "OAuth2Server.h"

#include <QFile>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "MailStack.h"
#include "WaitUntil.h"

OAuth2Server::OAuth2Server(int lifetimeSec) {
  const MailStack& stack = MailStack::Get();
  FProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  FProcess.start(QStringLiteral("python3"),
                 {QStringLiteral(KESTRO_OAUTH2_SERVER), "--key-file", stack.Value("MAILSTACK_OAUTH2_KEY_FILE"),
                  "--issuer", stack.Value("MAILSTACK_OAUTH2_ISSUER"), "--client-id", "kestro-test", "--lifetime",
                  QString::number(lifetimeSec)});
  QByteArray out;
  QDeadlineTimer deadline(60000);
  // Reads until a full line, the process's exit, or 60 s.
  while (!deadline.hasExpired() && FProcess.state() != QProcess::NotRunning && !out.contains('\n')) {
    FProcess.waitForReadyRead(100);
    out += FProcess.readAllStandardOutput();
  }
  // "PORT 8123\n" gives 8123. Any other first line leaves FPort at 0, so Ok is false.
  if (out.startsWith("PORT ")) FPort = out.mid(5, out.indexOf('\n') - 5).trimmed().toInt();
}

OAuth2Server::~OAuth2Server() {
  if (FProcess.state() == QProcess::NotRunning) return;
  FProcess.kill();
  FProcess.waitForFinished(30000);
}

QString OAuth2Server::Url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(FPort).arg(path); }

OAuth2Endpoints OAuth2Server::Endpoints() const {
  return {QStringLiteral("Test Provider"), Url("/authorize"), Url("/token"), QStringLiteral("mail"),
          QStringLiteral("kestro-test"), QString()};
}

void OAuth2Server::AddToSettings(const QString& path) const {
  const OAuth2Endpoints e = Endpoints();
  QFile settings(path);
  // Opening in append mode keeps the existing settings. The leading newline keeps the first key
  // off the file's last line when that line has no newline; an open failure is silent.
  if (!settings.open(QIODevice::Append)) return;
  settings.write(QStringLiteral("\nOAUTH2_AUTHORIZE_URL=%1\nOAUTH2_TOKEN_URL=%2\nOAUTH2_SCOPE=%3\nOAUTH2_CLIENT_ID=%4\n")
                     .arg(e.AuthorizeUrl, e.TokenUrl, e.Scope, e.ClientId)
                     .toUtf8());
}

namespace {
OAuth2Server::Page Request(const QUrl& url, const QByteArray& postBody, bool post, QString* location) {
  QNetworkAccessManager network;
  QNetworkRequest request(url);
  // Manual redirects hand the 302 and its Location back to the caller, which Browse needs in order
  // to follow it itself.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setTransferTimeout(60000);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
  QNetworkReply* reply = post ? network.post(request, postBody) : network.get(request);
  // The network manager is local to this call, so the reply is read and deleted before the
  // function returns.
  WaitUntil([&] { return reply->isFinished(); });
  OAuth2Server::Page page;
  // Status is 0 when no HTTP answer came, for example on a refused connection or a transfer
  // timeout.
  page.Status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  page.Body = reply->readAll();
  if (location) *location = QString::fromUtf8(reply->rawHeader("Location"));
  delete reply;
  return page;
}
}  // namespace

OAuth2Server::Page OAuth2Server::Get(const QUrl& url, QString* location) { return Request(url, {}, false, location); }

OAuth2Server::Page OAuth2Server::Browse(const QUrl& url) {
  QString location;
  const Page first = Get(url, &location);
  // Only one redirect is followed; any other first answer is returned as it is.
  if (first.Status != 302) return first;
  return Get(QUrl(location));
}

QJsonObject OAuth2Server::Stats() const {
  // A body that is not a JSON object yields an empty object, so the counters read as 0.
  return QJsonDocument::fromJson(Get(QUrl(Url("/admin/stats"))).Body).object();
}

// Sent as a POST with a one-byte body; the answer is ignored.
void OAuth2Server::Revoke() const { Request(QUrl(Url("/admin/revoke")), "x", true, nullptr); }

void OAuth2Server::SetLifetime(int seconds) const {
  Request(QUrl(Url(QStringLiteral("/admin/lifetime?seconds=%1").arg(seconds))), "x", true, nullptr);
}

std::optional<OAuth2Tokens> OAuth2Server::SignIn(const QString& address, QString* failure) const {
  OAuth2SignIn signIn(Endpoints(), address);
  std::optional<OAuth2Tokens> tokens;
  QString message;
  bool ended = false;
  QUrl browse;
  // The lambdas capture locals by reference; they stay valid because signIn, and with it the
  // connections, lives only in this function.
  QObject::connect(&signIn, &OAuth2SignIn::OpenBrowser, [&](const QUrl& url) { browse = url; });
  QObject::connect(&signIn, &OAuth2SignIn::Finished, [&](const OAuth2Tokens& t) {
    tokens = t;
    ended = true;
  });
  QObject::connect(&signIn, &OAuth2SignIn::Failed, [&](const QString& m) {
    message = m;
    ended = true;
  });
  signIn.Start();
  // The browser step runs only if OpenBrowser was emitted during Start.
  if (!browse.isEmpty()) Browse(browse);
  // Waits for either Finished or Failed; on Failed, tokens stay empty and failure gets the
  // message.
  WaitUntil([&] { return ended; });
  if (failure) *failure = message;
  return tokens;
}
