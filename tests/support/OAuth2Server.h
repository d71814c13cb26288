// The test authorization server (oauth2_server.py) on 127.0.0.1, signing
// access tokens with the key the test mail stack's Dovecot checks, and a
// browser for the sign-in: it opens the address a sign-in emits and follows
// the server's redirect to the sign-in's listener, as a browser would.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QUrl>
#include <optional>

#include "core/Providers.h"
#include "transport/OAuth2.h"

class OAuth2Server {
public:
  // Starts the server for the running mail stack; access tokens end after
  // lifetimeSec seconds.
  explicit OAuth2Server(int lifetimeSec = 300);
  ~OAuth2Server();
  OAuth2Server(const OAuth2Server&) = delete;
  OAuth2Server& operator=(const OAuth2Server&) = delete;

  bool Ok() const { return FPort > 0; }
  QString Url(const QString& path) const;
  // The endpoints of this server for a sign-in (client "kestro-test").
  OAuth2Endpoints Endpoints() const;
  // Makes this server the sign-in of the installation's provider in the
  // settings file at path ([Provider] OAUTH2_*; appended, the file's last
  // section being [Provider]).
  void AddToSettings(const QString& path) const;

  // The admin paths: the counts (codes, refreshes, refused_refreshes), every
  // refresh token revoked, the lifetime of the next access tokens.
  QJsonObject Stats() const;
  int Refreshes() const { return Stats().value("refreshes").toInt(); }
  void Revoke() const;
  void SetLifetime(int seconds) const;

  struct Page {
    int Status = 0;  // 0: no answer
    QByteArray Body;
  };
  // GET url; redirects are not followed. location gets the Location header.
  static Page Get(const QUrl& url, QString* location = nullptr);
  // A browser at url: the page the server's redirect leads to.
  static Page Browse(const QUrl& url);

  // A whole sign-in of address at this server: the tokens, or nothing (the
  // sign-in's message in failure).
  std::optional<OAuth2Tokens> SignIn(const QString& address, QString* failure = nullptr) const;

private:
  QProcess FProcess;
  int FPort = 0;
};
