// The secrets of a configuration in the desktop's keyring: the account's
// passwords, the OAuth2 sign-in tokens and the identity's secret key, one
// keyring entry each (platform/Keyring). The configuration file then keeps
// the field empty, and MAIN_SECRETS_IN_KEYRING lists the entries ("FIELD TAB
// KEY" lines). The secret keys of the kept requests (REQUEST_EPHEMERAL, many
// and short-lived) get no entries: they are kept sealed in one field,
// MAIN_WRAPPED_REQUEST_KEYS, under a key derived from the identity's secret
// key.
//
// In memory the main table always holds the secrets themselves, so that
// everything that reads the table reads them as before; only the files are
// written without them (SaveFiles). A file with a secret in its field (older
// files, or one set from outside) is read as it is, and the next save moves
// the secret into the keyring.
//
// Where no keyring answers, or the installation turned it off (KEYRING=0),
// the secrets stay in the configuration file as they always were.
#pragma once

#include "config/ConfigStore.h"
#include "platform/Keyring.h"

#include <QMap>
#include <QString>
#include <QStringList>

class ConfigSecrets {
public:
  explicit ConfigSecrets(ConfigStore& data);

  // Decides where the secrets live and fills the secret fields of the main
  // table (and the request keys) from the keyring. A listed secret the
  // keyring does not give is held: its field stays empty and Problem() says
  // why; nothing of it is written over or dropped.
  void Load();
  // Writes the configuration files (ConfigStore::SaveFiles) with the secrets
  // that are in the keyring left out: a secret that changed is written to the
  // keyring first (one that the keyring does not take stays in the file).
  // Raises ConfigFileError.
  void SaveFiles();

  SecretsPlace Where() const { return FWhere; }
  // Where Where() is ConfigFile: what the account dialog tells the person.
  QString Notice() const;
  // The secrets the keyring did not give, said for the person; empty when none.
  QString Problem() const;
  bool Held(const QString& field) const { return FHeld.contains(field); }
  // Asks the keyring again for the held secrets (this may show its unlock
  // prompt) and fills their fields. True when none is held any more.
  bool Retry();
  // Forgets that field's secret was held: the person gave it anew.
  void Release(const QString& field) { FHeld.remove(field); }
  // Where field's secret is, for the person: "in the keyring (Kestro, key
  // "...")", "in the configuration file", "not set", or why it is missing.
  QString PlaceText(const QString& field) const;

  // The secret fields of the main table, in the order they are shown.
  static const QStringList& Fields();
  static inline const QString kListField = QStringLiteral("MAIN_SECRETS_IN_KEYRING");
  static inline const QString kWrappedField = QStringLiteral("MAIN_WRAPPED_REQUEST_KEYS");
  // The key of field's keyring entry: its kind, the account and the
  // configuration folder ("password of ann@example.org in /home/ann/.config/kestro").
  QString KeyFor(const QString& field) const;

private:
  struct Known {
    QString Key, Value;
  };
  QString Account() const;
  QString Folder() const;
  QString HeldText(const QString& field, const QString& reason, bool translated) const;
  void FillField(const QString& field, const QString& value);
  QByteArray IdentitySecret() const;
  void OpenRequestKeys();
  // Writes the secrets that changed to the keyring and removes the entries of
  // secrets that were emptied (the only part that waits).
  void SyncKeyring();

  ConfigStore& FData;
  SecretsPlace FWhere = SecretsPlace::ConfigFile;
  QString FNoKeyringReason;
  QMap<QString, QString> FListed;   // field -> key of its entry, as the file lists them
  QMap<QString, Known> FKnown;      // field -> what its entry holds now
  QMap<QString, QString> FHeld;     // field -> why the keyring did not give it
  QMap<QString, QString> FRequestKeys;  // request number -> its secret key, from the sealed field
  bool FRequestKeysOpen = true;     // false: the sealed field could not be opened (kept as it is)
  bool FSyncing = false;
};
