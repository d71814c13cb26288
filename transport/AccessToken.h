// Logging in with an access token instead of a password (SASL XOAUTH2 or
// OAUTHBEARER, RFC 7628), for every protocol. The connections ask a token
// source for the token at each login; after a refused login they ask it once
// for another (a refresh) and try once more.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "transport/MailResult.h"

// Which SASL mechanism a login with a token uses: XOAUTH2 when the server
// offers it, else OAUTHBEARER; or one of them only.
enum class SaslChoice { Any, XOAuth2, OAuthBearer };

class AccessTokenSource {
public:
  virtual ~AccessTokenSource() = default;
  // A current access token; empty when none can be had (the sign-in ended).
  virtual QString AccessToken() = 0;
  // The server refused token: a newer one to try once more (the same refresh
  // serves every caller refused the same token), or empty when the sign-in
  // ended.
  virtual QString Refused(const QString& token) = 0;
  // A login with token went through.
  virtual void Accepted(const QString& token) = 0;
  virtual SaslChoice Mechanism() const { return SaslChoice::Any; }
  // Whether the sign-in has ended: no token will come without a new one.
  virtual bool Ended() const = 0;
};

// A source that hands out one token and never refreshes (tests, and a
// token given by hand).
class FixedAccessToken : public AccessTokenSource {
public:
  explicit FixedAccessToken(QString token, SaslChoice mechanism = SaslChoice::Any)
      : FToken(std::move(token)), FMechanism(mechanism) {}
  QString AccessToken() override { return FToken; }
  QString Refused(const QString&) override { return QString(); }
  void Accepted(const QString&) override {}
  SaslChoice Mechanism() const override { return FMechanism; }
  bool Ended() const override { return FToken.isEmpty(); }

private:
  const QString FToken;
  const SaslChoice FMechanism;
};

// Runs a login with the source's token: attempt(token) once, and when the
// server refused it (MailCode::AuthFailed) once more with the token the
// source gives after the refusal. Without a token: MailCode::AuthFailed when
// the sign-in has ended, else MailCode::ConnectFailed (the provider could not
// be reached to renew it); no attempt either way.
[[nodiscard]] MailCode LoginWithToken(AccessTokenSource& source, const std::function<MailCode(const QString&)>& attempt);

namespace mail {
// The initial responses of the mechanisms (not Base64-encoded).
std::string XOAuth2Response(const std::string& user, const std::string& token);
std::string OAuthBearerResponse(const std::string& user, const std::string& token);
}  // namespace mail
