// The sign-in with OAuth2 against the test authorization server and the test
// mail stack: the browser sign-in with PKCE on a loopback redirect, logins
// with the tokens over every protocol and both mechanisms, the refresh of an
// expired token, the end of a revoked sign-in, and no token in any log.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <thread>

#include "MailStack.h"
#include "OAuth2Server.h"
#include "TestFiles.h"
#include "PeerProcess.h"
#include "WaitUntil.h"
#include "transport/AccountCheck.h"
#include "transport/ImapIdle.h"
#include "transport/OAuth2.h"
#include "transport/SmtpSender.h"

namespace {

// Makes one QCoreApplication for the whole test run if none exists yet and never deletes it, since
// the sign-in's signals and sockets need an application object. The static pointer limits the
// creation to the first call.
QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "test_transport_oauth2";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  return *QCoreApplication::instance();
}


// Waits until the access token of tokens has ended at the server (its
// expiry, as the server set it, has passed).
void WaitPastExpiry(const OAuth2Tokens& tokens) {
  // The server must have set an expiry. One extra second keeps the check clear of the exact moment
  // of expiry.
  ASSERT_TRUE(tokens.Expiry.isValid());
  ASSERT_TRUE(WaitUntil([&] { return QDateTime::currentDateTimeUtc() > tokens.Expiry.addSecs(1); }, 60000));
}

// Holds what one sign-in reported through its signals. Ended is set by either Finished or Failed,
// and Tokens or Failure tells which one it was.
struct SignInRun {
  std::unique_ptr<OAuth2SignIn> SignIn;
  QUrl Browser;
  std::optional<OAuth2Tokens> Tokens;
  QString Failure;
  bool Ended = false;
};

// The run is held on the heap, so the raw pointer captured by the handlers stays valid while the
// caller holds it. The handlers are connected before Start, and callers read Browser right after
// this returns, so the tests rely on OpenBrowser being emitted within Start.
std::unique_ptr<SignInRun> StartSignIn(const OAuth2Endpoints& endpoints, const QString& address) {
  auto run = std::make_unique<SignInRun>();
  run->SignIn = std::make_unique<OAuth2SignIn>(endpoints, address);
  SignInRun* r = run.get();
  QObject::connect(r->SignIn.get(), &OAuth2SignIn::OpenBrowser, [r](const QUrl& url) { r->Browser = url; });
  QObject::connect(r->SignIn.get(), &OAuth2SignIn::Finished, [r](const OAuth2Tokens& t) {
    r->Tokens = t;
    r->Ended = true;
  });
  QObject::connect(r->SignIn.get(), &OAuth2SignIn::Failed, [r](const QString& m) {
    r->Failure = m;
    r->Ended = true;
  });
  r->SignIn->Start();
  return run;
}

class OAuth2 : public ::testing::Test {
protected:
  // A test is skipped when the mail stack is not running, but fails when the authorization server,
  // made afresh for each test, is not usable.
  void SetUp() override {
    App();
    if (!MailStack::Get().Ok()) GTEST_SKIP() << "the test mail stack is not running";
    ASSERT_TRUE(Server.Ok());
  }
  OAuth2Server Server;
};

}  // namespace

TEST_F(OAuth2, SignedInTokensLogInOverEveryProtocolWithBothMechanisms) {
  const MailStack& stack = MailStack::Get();
  const QString address = MailStack::Address("alice");
  stack.Clear("alice");
  QString failure;
  // Server.SignIn runs the whole browser sign-in and returns the tokens, or nothing with the
  // reason put in failure.
  const std::optional<OAuth2Tokens> tokens = Server.SignIn(address, &failure);
  ASSERT_TRUE(tokens) << failure.toStdString();
  EXPECT_TRUE(tokens->BelongsTo(Server.Endpoints()));
  EXPECT_FALSE(tokens->RefreshToken.isEmpty());
  QTemporaryDir logs;
  int sent = 0;
  for (const SaslChoice mechanism : {SaslChoice::XOAuth2, SaslChoice::OAuthBearer}) {
    SCOPED_TRACE(mechanism == SaslChoice::XOAuth2 ? "XOAUTH2" : "OAUTHBEARER");
    // One mechanism uses the same fixed token for all its logins. Clearing the password leaves the
    // token as the only way to log in.
    const auto source = std::make_shared<FixedAccessToken>(tokens->AccessToken, mechanism);
    const QString tag = mechanism == SaslChoice::XOAuth2 ? "xoauth2" : "oauthbearer";
    for (const bool imap : {false, true}) {
      IncomingAccount account = stack.Account("alice", imap);
      account.Password.clear();
      account.Tokens = source;
      const QString log = logs.filePath(QStringLiteral("%1-%2.log").arg(imap ? "imap4" : "pop3", tag));
      EXPECT_EQ(imap ? TestImap4Connection(account, log) : TestPop3Connection(account, log), MailCode::Ok);
    }
    SmtpSender smtp;
    smtp.SetMailServer(stack.Host());
    smtp.SetMailPort(stack.SmtpPort());
    smtp.SetSecurity(MailSecurity::Tls);
    smtp.SetCaFile(stack.CaFile());
    smtp.SetLogFile(logs.filePath(QStringLiteral("smtp-%1.log").arg(tag)));
    smtp.SetFromAddr(address);
    smtp.SetAuthMode(1);
    smtp.SetAccount(address);
    smtp.SetTokens(source);
    ASSERT_EQ(smtp.AddRecipient(address), MailCode::Ok);
    smtp.SetSubject("signed in with " + tag);
    smtp.SetBodyText("hello");
    EXPECT_EQ(smtp.Send(), MailCode::Ok) << smtp.LastError().toStdString();
    // Counts the mails alice sends to herself, so the wait below expects one per mechanism.
    ++sent;

    IncomingAccount account = stack.Account("alice", true);
    account.Password.clear();
    account.Tokens = source;
    ImapIdleWatcher watcher(account);
    watcher.SetLogFile(logs.filePath(QStringLiteral("imap4-push-%1.log").arg(tag)));
    watcher.Start();
    // Waiting for either outcome lets a failed login end the wait early; the next check then shows
    // the stop reason.
    EXPECT_TRUE(WaitUntil([&] { return watcher.Active() || watcher.HasStopped(); }, 60000));
    EXPECT_TRUE(watcher.Active()) << watcher.StopReason().toStdString();
  }
  EXPECT_TRUE(stack.WaitForMails("alice", sent));
  // The mechanisms were the ones asked for, and no token is in any log.
  EXPECT_TRUE(FilesHolding(logs.path(), {"AUTHENTICATE XOAUTH2"}).size() >= 2);
  EXPECT_TRUE(FilesHolding(logs.path(), {"AUTHENTICATE OAUTHBEARER"}).size() >= 2);
  EXPECT_EQ(FilesHolding(logs.path(), {tokens->AccessToken, tokens->RefreshToken,
                                       QString::fromLatin1(tokens->AccessToken.toUtf8().toBase64())}),
            QStringList());
}

TEST_F(OAuth2, AnAnswerWithAnotherStateIsRefusedAndTheSignInWaitsForTheRightOne) {
  auto run = StartSignIn(Server.Endpoints(), MailStack::Address("alice"));
  ASSERT_FALSE(run->Browser.isEmpty());
  // The redirect goes to 127.0.0.1. The challenge is S256 with 43 characters, the length of a
  // SHA-256 digest in unpadded base64url.
  const QUrl redirect = run->SignIn->RedirectUri();
  EXPECT_EQ(redirect.host(), "127.0.0.1");
  const QUrlQuery asked(run->Browser);
  EXPECT_EQ(asked.queryItemValue("code_challenge_method"), "S256");
  EXPECT_EQ(asked.queryItemValue("code_challenge").size(), 43);
  // A wrong state, a missing state and an error with an empty state are each answered with 400,
  // and the sign-in keeps waiting after each.
  for (const QString& query : {QStringLiteral("code=forged&state=wrong"), QStringLiteral("code=forged"),
                               QStringLiteral("error=access_denied&state=")}) {
    QUrl forged = redirect;
    forged.setQuery(query);
    const OAuth2Server::Page page = OAuth2Server::Get(forged);
    EXPECT_EQ(page.Status, 400) << query.toStdString();
    EXPECT_TRUE(run->SignIn->Running());
  }
  // The real answer, reached by following the browser URL, ends the sign-in with tokens.
  OAuth2Server::Page page = OAuth2Server::Browse(run->Browser);
  EXPECT_EQ(page.Status, 200);
  EXPECT_TRUE(page.Body.contains("You can close this window and return to Kestro"));
  ASSERT_TRUE(WaitUntil([&] { return run->Ended; }));
  EXPECT_TRUE(run->Tokens) << run->Failure.toStdString();
  // The listener is gone once the sign-in ended.
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, redirect.port());
  EXPECT_FALSE(socket.waitForConnected(5000));
}

TEST_F(OAuth2, ACodeOfAnotherVerifierIsRefusedByTheServer) {
  auto run = StartSignIn(Server.Endpoints(), MailStack::Address("alice"));
  ASSERT_FALSE(run->Browser.isEmpty());
  // The browser is made to ask for a code with a challenge that is not the sign-in's.
  QUrl url = run->Browser;
  QUrlQuery query(url);
  query.removeQueryItem("code_challenge");
  query.addQueryItem("code_challenge", QString(43, QLatin1Char('A')));
  url.setQuery(query);
  EXPECT_EQ(OAuth2Server::Browse(url).Status, 200);
  ASSERT_TRUE(WaitUntil([&] { return run->Ended; }));
  EXPECT_FALSE(run->Tokens);
  EXPECT_TRUE(run->Failure.contains("PKCE verification failed")) << run->Failure.toStdString();
}

TEST_F(OAuth2, TheListenerCannotBeReachedFromAnotherAddress) {
  auto run = StartSignIn(Server.Endpoints(), MailStack::Address("alice"));
  ASSERT_FALSE(run->Browser.isEmpty());
  const quint16 port = run->SignIn->Port();
  ASSERT_NE(port, 0);
  QList<QHostAddress> others{QHostAddress(QStringLiteral("127.0.0.2"))};
  for (const QHostAddress& a : QNetworkInterface::allAddresses())
    if (!a.isLoopback() && a.protocol() == QAbstractSocket::IPv4Protocol) others << a;
  for (const QHostAddress& other : others) {
    QTcpSocket socket;
    socket.connectToHost(other, port);
    EXPECT_FALSE(socket.waitForConnected(5000)) << other.toString().toStdString();
  }
  QTcpSocket local;
  local.connectToHost(QHostAddress::LocalHost, port);
  EXPECT_TRUE(local.waitForConnected(5000));
  // Ended is checked with no waiting, so Cancel emits the failure before it returns.
  run->SignIn->Cancel();
  EXPECT_TRUE(run->Ended);
  EXPECT_FALSE(run->Tokens);
}

TEST_F(OAuth2, AnExpiredTokenIsRenewedOnceAndTheLoginGoesThrough) {
  // Either way: known to end (renewed before the login), or refused by the
  // server while the client thought it good (renewed after the refusal).
  for (const bool knownToEnd : {true, false}) {
    SCOPED_TRACE(knownToEnd ? "expiry known" : "refused by the server");
    // A two-second lifetime lets the token expire quickly. The lifetime is set back to 300 before
    // the renewal, so the new token stays good for the login.
    Server.SetLifetime(2);
    std::optional<OAuth2Tokens> tokens = Server.SignIn(MailStack::Address("alice"));
    ASSERT_TRUE(tokens);
    WaitPastExpiry(*tokens);
    Server.SetLifetime(300);
    // With a far-off expiry the client takes the token as good, so the renewal can only come after
    // the server refuses the login.
    if (!knownToEnd) tokens->Expiry = QDateTime::currentDateTimeUtc().addDays(1);
    const int before = Server.Refreshes();
    auto source = std::make_shared<OAuth2TokenSource>(Server.Endpoints(), *tokens);
    QList<OAuth2Tokens> saved;
    QObject::connect(source.get(), &OAuth2TokenSource::TokensChanged, [&](const OAuth2Tokens& t) { saved << t; });
    IncomingAccount account = MailStack::Get().Account("alice", true);
    account.Password.clear();
    account.Tokens = source;
    EXPECT_EQ(TestImap4Connection(account, QString()), MailCode::Ok);
    // Either way there is exactly one renewal, counted both at the server and at the source. The
    // saved tokens hold a new access token and keep the old refresh token.
    EXPECT_EQ(Server.Refreshes() - before, 1);
    EXPECT_EQ(source->Refreshes(), 1);
    ASSERT_TRUE(WaitUntil([&] { return saved.size() == 1; }));
    EXPECT_NE(saved.first().AccessToken, tokens->AccessToken);
    EXPECT_EQ(saved.first().RefreshToken, tokens->RefreshToken);
    EXPECT_FALSE(source->Ended());
  }
}

TEST_F(OAuth2, ARevokedSignInEndsWithOneRefreshAndNoLoop) {
  Server.SetLifetime(2);
  const std::optional<OAuth2Tokens> tokens = Server.SignIn(MailStack::Address("alice"));
  ASSERT_TRUE(tokens);
  WaitPastExpiry(*tokens);
  // The refresh token is revoked after the access token has expired, so the renewal the first
  // login tries is refused.
  Server.Revoke();
  auto source = std::make_shared<OAuth2TokenSource>(Server.Endpoints(), *tokens);
  int ended = 0;
  QString message;
  QObject::connect(source.get(), &OAuth2TokenSource::SignInEnded, [&](const QString&, const QString& m) {
    ++ended;
    message = m;
  });
  const int before = Server.Refreshes();
  QTemporaryDir logs;
  // POP3 goes first and tries the one renewal, which is refused and ends the source. The IMAP
  // login then fails without another renewal, giving the total of one checked below.
  for (const bool imap : {false, true}) {
    IncomingAccount account = MailStack::Get().Account("alice", imap);
    account.Password.clear();
    account.Tokens = source;
    const QString log = logs.filePath(imap ? "imap4.log" : "pop3.log");
    EXPECT_EQ(imap ? TestImap4Connection(account, log) : TestPop3Connection(account, log), MailCode::AuthFailed);
  }
  EXPECT_EQ(Server.Refreshes() - before, 1);
  EXPECT_EQ(Server.Stats().value("refused_refreshes").toInt(), 1);
  EXPECT_TRUE(source->Ended());
  // An ended source gives an empty access token, and SignInEnded is emitted once with the message
  // for the person.
  EXPECT_EQ(source->AccessToken(), QString());
  ASSERT_TRUE(WaitUntil([&] { return ended > 0; }));
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(message, "The sign-in with Test Provider has ended. Sign in again.");
  EXPECT_EQ(FilesHolding(logs.path(), {tokens->AccessToken, tokens->RefreshToken}), QStringList());
}

TEST_F(OAuth2, ALoginRefusedAgainAfterARenewalEndsTheSignIn) {
  // A token the server never takes (another user's): renewed once after the
  // first refusal, then the second refusal ends the sign-in.
  const std::optional<OAuth2Tokens> tokens = Server.SignIn(MailStack::Address("bob"));
  ASSERT_TRUE(tokens);
  auto source = std::make_shared<OAuth2TokenSource>(Server.Endpoints(), *tokens);
  const int before = Server.Refreshes();
  IncomingAccount account = MailStack::Get().Account("alice", true);
  account.Password.clear();
  account.Tokens = source;
  // The second login fails too, without a further renewal, because the source has already ended.
  EXPECT_EQ(TestImap4Connection(account, QString()), MailCode::AuthFailed);
  EXPECT_EQ(TestImap4Connection(account, QString()), MailCode::AuthFailed);
  EXPECT_EQ(Server.Refreshes() - before, 1);
  EXPECT_TRUE(source->Ended());
}

TEST_F(OAuth2, KestroctlSignsInAndShowsNoToken) {
  const MailStack& stack = MailStack::Get();
  QTemporaryDir dir;
  const QString settings = dir.filePath("settings.ini");
  const OAuth2Endpoints e = Server.Endpoints();
  {
    QFile f(settings);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The settings are the stack's own, followed by the test server's four OAuth2 entries.
    f.write(stack.SettingsWith({}) + "\n");
    f.write(QStringLiteral("OAUTH2_AUTHORIZE_URL=%1\nOAUTH2_TOKEN_URL=%2\nOAUTH2_SCOPE=%3\nOAUTH2_CLIENT_ID=%4\n")
                .arg(e.AuthorizeUrl, e.TokenUrl, e.Scope, e.ClientId)
                .toUtf8());
  }
  const QString conf = dir.filePath("conf");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("KESTRO_SETTINGS", settings);
  // Returns the exit code together with standard output and standard error joined.
  auto ctl = [&](const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(KESTROCTL, args);
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(120000);
    return std::make_pair(p.exitCode(), p.readAllStandardOutput() + p.readAllStandardError());
  };
  ASSERT_EQ(ctl({"config", "init", conf}).first, 0);
  // account set reads a password line from standard input, so one is given even though the sign-in
  // is what gets used.
  ASSERT_EQ(ctl({"account", "set", conf, MailStack::Address("alice"), "--imap"}, "unused\n").first, 0);

  QProcess signIn;
  signIn.setProcessEnvironment(env);
  signIn.start(KESTROCTL, {"account", "signin", conf});
  QByteArray out;
  // signin prints the URL to open and then waits for the browser. Output is read in short slices
  // until a URL shows up or the process ends.
  ASSERT_TRUE(WaitUntil([&] {
    signIn.waitForReadyRead(50);
    out += signIn.readAllStandardOutput();
    return out.contains("http://") || signIn.state() == QProcess::NotRunning;
  }));
  const QByteArray url = out.mid(out.indexOf("http://")).split('\n').first();
  EXPECT_EQ(OAuth2Server::Browse(QUrl(QString::fromUtf8(url))).Status, 200);
  // It may have ended already (waitForFinished then says false).
  ASSERT_TRUE(signIn.state() == QProcess::NotRunning || signIn.waitForFinished(120000));
  out += signIn.readAllStandardOutput();
  EXPECT_EQ(signIn.exitCode(), 0) << out.toStdString() << signIn.readAllStandardError().toStdString();

  // Neither plain show nor --show-secrets prints a token. The token option is shown only as a
  // summary with its end.
  for (const QStringList& args : {QStringList{"config", "show", conf}, QStringList{"config", "show", conf, "--show-secrets"}}) {
    const auto [code, shown] = ctl(args);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(shown.contains("OPTIONS_OAUTH2_TOKEN = signed in with OAuth2 until ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("OPTIONS_SIGN_IN = 1"));
    EXPECT_FALSE(shown.contains("access_token"));
    EXPECT_FALSE(shown.contains("refresh_token"));
  }
  // The token option cannot be set by hand; any nonzero exit code passes.
  EXPECT_NE(ctl({"option", "set", conf, "OPTIONS_OAUTH2_TOKEN", "{}"}).first, 0);
}
