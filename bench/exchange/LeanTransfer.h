// The lean plain transfer that bench_exchange measures Kestro against: the
// volumes' bytes Base64-encoded by libsodium and sent as raw SMTP (implicit
// TLS through OpenSSL, AUTH PLAIN, one mail per volume) over one or more
// sessions, while one IMAP session fetches the mails as they arrive, writes
// each attachment decoded into a folder and deletes the mail.
#pragma once

#include <QString>
#include <QStringList>

struct LeanAccount {
  QString Address, Password;
};

struct LeanServers {
  QString Host;  // an IP address (the certificate is checked for it)
  int SmtpsPort = 0, ImapsPort = 0;
  QString CaFile;
};

struct LeanResult {
  bool Ok = false;
  double Seconds = 0;  // from the first connection until the last volume was written
  int Logins = 0;
  QString Error;
};

// Sends the volumes from one account to the other over smtpSessions
// sessions (volume i on session i mod smtpSessions) and fetches them into
// outFolder; the recipient's INBOX should be empty.
LeanResult RunLeanTransfer(const LeanServers& servers, const LeanAccount& from, const LeanAccount& to,
                           const QStringList& volumes, int smtpSessions, const QString& outFolder);
