// The engine with an account that signs in with OAuth2 at the installation's
// provider (the test authorization server): going online and sending with the
// tokens while the stored password is wrong, the renewed tokens kept in the
// configuration, and a sign-in that ends told once as "sign in again".
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include "OAuth2Server.h"
#include "Peers.h"
#include "PeerProcess.h"
#include "TestFiles.h"
#include "WaitUntil.h"
#include "core/Options.h"
#include "exchange/OnlineCycle.h"
#include "state/AppState.h"

namespace {

// A peer of user whose installation's provider signs in at server, with a
// wrong password stored: only the tokens can log in.
PeerDir OAuth2Peer(const QString& root, const QString& user, const OAuth2Server& server) {
  const PeerDir peer = PeerDir::Make(root, user, true);
  server.AddToSettings(peer.Settings());
  CtlOk(peer, {"option", "set", peer.Conf(), "OPTIONS_POP3_PASSWORD", "-"}, "Wrong-Secret-1\n");
  return peer;
}


}  // namespace

TEST(OAuth2Engine, GoesOnlineAndSendsWithRenewedTokensThatItKeeps) {
  auto app = EnsureCoreApplication();
  if (!MailStack::Get().Ok()) GTEST_SKIP() << "the test mail stack is not running";
  OAuth2Server server(2);
  ASSERT_TRUE(server.Ok());
  QTemporaryDir root;
  const PeerDir alice = OAuth2Peer(root.path(), "alice", server);
  MailStack::Get().Clear("alice");
  const std::optional<OAuth2Tokens> tokens = server.SignIn(alice.Address());
  ASSERT_TRUE(tokens);
  server.SetLifetime(300);
  LocalPeer peer(alice, false);
  Engine& kestro = peer.Kestro();
  const std::optional<OAuth2Endpoints> endpoints = kestro.OAuth2For(alice.Address());
  ASSERT_TRUE(endpoints);
  ASSERT_EQ(kestro.KeepSignIn(*endpoints, *tokens), QString());
  ASSERT_TRUE(WaitUntil([&] { return QDateTime::currentDateTimeUtc() > tokens->Expiry.addSecs(1); }, 60000));

  const int before = server.Refreshes();
  const Engine::OnlineFailure online = kestro.GoOnline();
  ASSERT_EQ(online.Code, 0) << online.Message.toStdString();
  EXPECT_EQ(server.Refreshes() - before, 1);
  // The renewed tokens are in the configuration at once.
  ASSERT_TRUE(WaitUntil([&] {
    const auto kept = OAuth2Tokens::FromText(kestro.Options().OAuth2Token());
    return kept && kept->AccessToken != tokens->AccessToken;
  }));
  AppState written(nullptr, alice.Conf(), false);
  written.SetSaveOnDestroy(false);
  EXPECT_EQ(written.Options().OAuth2Token(), kestro.Options().OAuth2Token());
  EXPECT_EQ(written.Options().SignIn(), SignInMethod::OAuth2);

  // A request goes out over SMTP with the same tokens.
  const Engine::Asked asked = kestro.Ask("list", "/", alice.Address());
  ASSERT_TRUE(asked.Error.isEmpty()) << asked.Error.toStdString();
  ASSERT_TRUE(MailStack::Get().WaitForMails("alice", 1));
  EXPECT_EQ(server.Refreshes() - before, 1);
  kestro.GoOffline();
  const auto kept = OAuth2Tokens::FromText(kestro.Options().OAuth2Token());
  ASSERT_TRUE(kept);
  EXPECT_EQ(FilesHolding(alice.Log(), {tokens->AccessToken, tokens->RefreshToken, kept->AccessToken}), QStringList());
}

TEST(OAuth2Engine, ASignInThatEndsAsksToSignInAgainOnce) {
  auto app = EnsureCoreApplication();
  if (!MailStack::Get().Ok()) GTEST_SKIP() << "the test mail stack is not running";
  OAuth2Server server;
  ASSERT_TRUE(server.Ok());
  QTemporaryDir root;
  const PeerDir alice = OAuth2Peer(root.path(), "alice", server);
  // Tokens of another user: every login is refused, also after the renewal.
  const std::optional<OAuth2Tokens> tokens = server.SignIn(MailStack::Address("bob"));
  ASSERT_TRUE(tokens);
  LocalPeer peer(alice, false);
  Engine& kestro = peer.Kestro();
  ASSERT_EQ(kestro.KeepSignIn(*kestro.OAuth2For(alice.Address()), *tokens), QString());
  QStringList ended;
  QObject::connect(&kestro, &Engine::SignInEnded, [&](const QString& message) { ended << message; });
  const int before = server.Refreshes();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Engine::OnlineFailure failure = kestro.GoOnline();
    EXPECT_NE(failure.Code, 0);
    EXPECT_TRUE(failure.LoginRefused);
    EXPECT_TRUE(failure.AccountAtFault);
    EXPECT_EQ(failure.Message, "The sign-in with example.test has ended. Sign in again.");
  }
  EXPECT_TRUE(kestro.SignInNeeded());
  EXPECT_EQ(server.Refreshes() - before, 1);
  ASSERT_TRUE(WaitUntil([&] { return ended.size() > 0; }));
  EXPECT_EQ(ended, QStringList{"The sign-in with example.test has ended. Sign in again."});
  // A new sign-in starts afresh.
  const std::optional<OAuth2Tokens> own = server.SignIn(alice.Address());
  ASSERT_TRUE(own);
  ASSERT_EQ(kestro.KeepSignIn(*kestro.OAuth2For(alice.Address()), *own), QString());
  EXPECT_FALSE(kestro.SignInNeeded());
  EXPECT_EQ(kestro.GoOnline().Code, 0);
}
