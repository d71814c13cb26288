#include "transport/AccessToken.h"

#include <cstring>
#include <mutex>

#include <vmime/vmime.hpp>
#include <vmime/security/sasl/SASLMechanismFactory.hpp>

#include "transport/MailSession.h"
#include "transport/MailStrings.h"

MailCode LoginWithToken(AccessTokenSource& source, const std::function<MailCode(const QString&)>& attempt) {
  const QString token = source.AccessToken();
  if (token.isEmpty()) return source.Ended() ? MailCode::AuthFailed : MailCode::ConnectFailed;
  MailCode code = attempt(token);
  if (code == MailCode::AuthFailed) {
    const QString fresh = source.Refused(token);
    if (fresh.isEmpty() || fresh == token) return code;
    code = attempt(fresh);
    if (code == MailCode::Ok) source.Accepted(fresh);
    else if (code == MailCode::AuthFailed) (void)source.Refused(fresh);  // the second refusal ends the sign-in
    return code;
  }
  if (code == MailCode::Ok) source.Accepted(token);
  return code;
}

namespace mail {

std::string XOAuth2Response(const std::string& user, const std::string& token) {
  return "user=" + user + "\x01" + "auth=Bearer " + token + "\x01\x01";
}

std::string OAuthBearerResponse(const std::string& user, const std::string& token) {
  // The authorization identity is the user; a comma or "=" in it is escaped (RFC 5801).
  std::string name;
  for (const char c : user) {
    if (c == ',') name += "=2C";
    else if (c == '=') name += "=3D";
    else name += c;
  }
  return "n,a=" + name + ",\x01" + "auth=Bearer " + token + "\x01\x01";
}

namespace {

namespace sasl = vmime::security::sasl;

// XOAUTH2 and OAUTHBEARER: the token in the first response. A challenge after
// it carries the server's error (JSON); the answer that ends the exchange is
// empty for XOAUTH2 and a single ^A for OAUTHBEARER (RFC 7628, 3.2.3), so
// that the server fails the login at once instead of waiting for more.
class BearerMechanism : public sasl::SASLMechanism {
public:
  BearerMechanism(std::shared_ptr<sasl::SASLContext>, const vmime::string& name) : FName(name) {}

  const vmime::string getName() const override { return FName; }

  bool step(std::shared_ptr<sasl::SASLSession> session, const vmime::byte_t*, const size_t challengeLen,
            vmime::byte_t** response, size_t* responseLen) override {
    std::string out;
    if (!FSent) {
      auto auth = session->getAuthenticator();
      const std::string user = auth->getUsername();
      const std::string token = auth->getAccessToken();
      out = FName == "XOAUTH2" ? XOAuth2Response(user, token) : OAuthBearerResponse(user, token);
      FSent = true;
    } else if (challengeLen > 0 && FName != "XOAUTH2") {
      out = "\x01";
    }
    *response = new vmime::byte_t[out.size() + 1];
    std::memcpy(*response, out.data(), out.size());
    *responseLen = out.size();
    FComplete = true;
    return true;
  }

  bool isComplete() const override { return FComplete; }
  bool hasInitialResponse() const override { return true; }

  void encode(std::shared_ptr<sasl::SASLSession>, const vmime::byte_t* input, const size_t inputLen,
              vmime::byte_t** output, size_t* outputLen) override {
    Copy(input, inputLen, output, outputLen);
  }
  void decode(std::shared_ptr<sasl::SASLSession>, const vmime::byte_t* input, const size_t inputLen,
              vmime::byte_t** output, size_t* outputLen) override {
    Copy(input, inputLen, output, outputLen);
  }

private:
  static void Copy(const vmime::byte_t* input, size_t inputLen, vmime::byte_t** output, size_t* outputLen) {
    *output = new vmime::byte_t[inputLen + 1];
    if (inputLen > 0) std::memcpy(*output, input, inputLen);
    *outputLen = inputLen;
  }

  const vmime::string FName;
  bool FSent = false;
  bool FComplete = false;
};

// Offers the server one mechanism that carries a token: XOAUTH2 when it has
// it (unless OAUTHBEARER is asked for), else OAUTHBEARER (unless XOAUTH2 is).
// The token comes from here, never from the session's properties.
class TokenAuthenticator : public sasl::defaultSASLAuthenticator {
public:
  TokenAuthenticator(std::string token, SaslChoice choice) : FToken(std::move(token)), FChoice(choice) {}

  const std::vector<std::shared_ptr<sasl::SASLMechanism>> getAcceptableMechanisms(
      const std::vector<std::shared_ptr<sasl::SASLMechanism>>& available,
      std::shared_ptr<sasl::SASLMechanism>) const override {
    auto offered = [&](const char* name) {
      for (const auto& m : available)
        if (Upper(m->getName()) == name) return true;
      return false;
    };
    for (const char* name : {"XOAUTH2", "OAUTHBEARER"}) {
      if ((FChoice == SaslChoice::XOAuth2 && std::strcmp(name, "XOAUTH2") != 0) ||
          (FChoice == SaslChoice::OAuthBearer && std::strcmp(name, "OAUTHBEARER") != 0))
        continue;
      if (offered(name)) return {std::make_shared<BearerMechanism>(nullptr, name)};
    }
    return {};
  }

  const vmime::string getAccessToken() const override { return FToken; }
  const vmime::string getPassword() const override { return {}; }

private:
  const std::string FToken;
  const SaslChoice FChoice;
};

}  // namespace

void RegisterTokenMechanisms() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The mail library's factory knows neither (its XOAUTH2 is not registered
    // in every build). Only mechanisms it knows reach the authenticator,
    // which makes its own of either.
    auto* factory = sasl::SASLMechanismFactory::getInstance();
    for (const char* name : {"XOAUTH2", "OAUTHBEARER"})
      if (!factory->isMechanismSupported(name)) factory->registerMechanism<BearerMechanism>(name);
  });
}

std::shared_ptr<vmime::security::authenticator> NewTokenAuthenticator(const QString& token, SaslChoice choice) {
  RegisterTokenMechanisms();
  return std::make_shared<TokenAuthenticator>(ToStd(token), choice);
}

void SetTokenLogin(const std::shared_ptr<vmime::net::service>& service, const QString& account, const QString& token,
                   SaslChoice choice) {
  SetLogin(service, account, QString());
  service->setProperty("options.sasl", true);
  service->setProperty("options.sasl.fallback", false);
  service->setAuthenticator(NewTokenAuthenticator(token, choice));
}

}  // namespace mail
