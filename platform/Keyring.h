// The desktop's keyring (the Secret Service, reached through QtKeychain):
// one entry per secret, under the service name "Kestro" and a key of ours.
//
// QtKeychain answers asynchronously; these calls wait for the answer in a
// local event loop (user input excluded), never longer than the limit given.
// They need a QCoreApplication and its thread: anywhere else, and where the
// installation turned the keyring off (KEYRING=0), they answer NoKeyring
// without touching D-Bus.
//
// Entries are written as text, so that `secret-tool lookup server Kestro user
// KEY` prints the secret (QtKeychain's attributes: server = the service name,
// user = the key, type = "plaintext").
#pragma once

#include <QString>

#include <chrono>

// Where this configuration's secrets are kept.
enum class SecretsPlace { Keyring, ConfigFile };

class Keyring {
public:
  enum class Status {
    Ok,
    NotFound,   // no such entry (a locked keyring that was not unlocked answers this too)
    NoKeyring,  // nothing answered: no session bus, no Secret Service, turned off
    Refused,    // the keyring refused access (locked, or the person said no)
    Failed,     // another error, or no answer within the limit
  };
  struct Answer {
    Status State = Status::Failed;
    QString Secret;  // Read: the secret
    QString Error;   // why, in plain words, when not Ok
    bool Ok() const { return State == Status::Ok; }
  };

  static inline const QString kService = QStringLiteral("Kestro");
  // A read may show the keyring's unlock prompt: the person needs time.
  static constexpr std::chrono::milliseconds kReadLimit{30000};
  static constexpr std::chrono::milliseconds kWriteLimit{10000};

  // Whether the installation allows a keyring at all (not KEYRING=0).
  static bool Allowed();
  // Whether a keyring answers: a read of an entry that does not exist
  // (which never prompts) comes back Ok or NotFound.
  static Answer Probe(std::chrono::milliseconds limit = kWriteLimit);
  static Answer Read(const QString& key, std::chrono::milliseconds limit = kReadLimit);
  static Answer Write(const QString& key, const QString& secret, std::chrono::milliseconds limit = kWriteLimit);
  // Removing an entry that is not there is Ok.
  static Answer Remove(const QString& key, std::chrono::milliseconds limit = kWriteLimit);
};
