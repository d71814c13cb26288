/*
 * Maps friends and the anonymous share to and from table rows by column name, and turns them into
 * an immutable snapshot that serving threads query. FriendList::LoadFrom walks the table and has
 * each new Friend read its row. StoreTo appends one row per friend, and each WriteRow posts that
 * row. ShareSnapshot::From copies what serving needs, and LookupSender picks a matching friend,
 * else the anonymous share. ShareDirectory guards only the snapshot pointer with its mutex, so a
 * Publish swaps it while readers keep their own copies.
 */
#include "core/Users.h"

#include "core/TextUtils.h"

void Friend::ReadRow(const TTable& table) {
  FAddress = table.AsString("USER_ADDRESS");
  FChangeDir = table.AsBoolean("USER_CHANGE_DIR");
  FDownload = table.AsBoolean("USER_DOWNLOAD");
  FCmdLine = table.AsBoolean("USER_CMD_LINE");
  FAuthent = table.AsBoolean("USER_AUTHENT");
  FFolder = table.AsString("USER_FOLDER");
}

void Friend::WriteRow(TTable& table) const {
  table.SetString("USER_ADDRESS", FAddress);
  table.SetBoolean("USER_CHANGE_DIR", FChangeDir);
  table.SetBoolean("USER_DOWNLOAD", FDownload);
  table.SetBoolean("USER_CMD_LINE", FCmdLine);
  table.SetBoolean("USER_AUTHENT", FAuthent);
  table.SetString("USER_FOLDER", FFolder);
  table.Post();
}

// FAddress is neither read nor written here, so it keeps its default across a load.
void PublicShare::ReadRow(const TTable& table) {
  FEnabled = table.AsBoolean("ANONYMOUS_ON");
  FCmdLine = table.AsBoolean("ANONYMOUS_CMD_LINE");
  FChangeDir = table.AsBoolean("ANONYMOUS_CHANGE_DIR");
  FDownload = table.AsBoolean("ANONYMOUS_DOWNLOAD");
  FFolder = table.AsString("ANONYMOUS_FOLDER");
}

void PublicShare::WriteRow(TTable& table) const {
  table.SetBoolean("ANONYMOUS_ON", FEnabled);
  table.SetBoolean("ANONYMOUS_CMD_LINE", FCmdLine);
  table.SetBoolean("ANONYMOUS_CHANGE_DIR", FChangeDir);
  table.SetBoolean("ANONYMOUS_DOWNLOAD", FDownload);
  table.SetString("ANONYMOUS_FOLDER", FFolder);
  table.Post();
}

void FriendList::LoadFrom(TTable& table) {
  while (!table.Eof()) {
    // Each row becomes a new owned friend; the list is not cleared first, so loading into a filled
    // list adds to it.
    Add()->ReadRow(table);
    table.Next();
  }
}

void FriendList::StoreTo(TTable& table) const {
  for (int i = 0; i < Count(); ++i) {
    // Append opens the new row that WriteRow fills and posts; without it WriteRow would overwrite
    // the current row.
    table.Append();
    Items(i)->WriteRow(table);
  }
}

QString NormalizeAddress(const QString& address) { return TrimText(address).toLower(); }

Friend* FriendList::Find(const QString& address) const {
  // The stored addresses stay as typed and are normalised at each compare. Among friends whose
  // addresses normalise alike, the first wins. No match gives null.
  const QString wanted = NormalizeAddress(address);
  for (int i = 0; i < Count(); ++i)
    if (NormalizeAddress(Items(i)->Address()) == wanted) return Items(i);
  return nullptr;
}

std::shared_ptr<const ShareSnapshot> ShareSnapshot::From(const FriendList& users,
                                                         const PublicShare& anonymous) {
  auto snapshot = std::make_shared<ShareSnapshot>();
  for (int i = 0; i < users.Count(); ++i)
    snapshot->Friends.push_back({users.Items(i)->Address(), users.Items(i)->Folder(), users.Items(i)->ChangeDir()});
  snapshot->AnonymousEnabled = anonymous.Enabled();
  snapshot->AnonymousFolder = anonymous.Folder();
  snapshot->AnonymousChangeDir = anonymous.ChangeDir();
  return snapshot;
}

ShareLookup LookupSender(const ShareSnapshot& shares, const QString& sender) {
  ShareLookup result;
  const QString wanted = NormalizeAddress(sender);
  for (const auto& user : shares.Friends) {
    // A friend match beats the anonymous share. KeyAddress is then the friend's stored address,
    // while the anonymous case below uses the sender as given.
    if (NormalizeAddress(user.Address) == wanted) {
      result.Granted = true;
      result.Folder = user.Folder;
      result.KeyAddress = user.Address;
      result.ChangeDir = user.ChangeDir;
      return result;
    }
  }
  // With no friend matched and the anonymous share off, the result keeps Granted false and an
  // empty folder.
  if (shares.AnonymousEnabled) {
    result.Granted = true;
    result.Anonymous = true;
    result.Folder = shares.AnonymousFolder;
    result.KeyAddress = sender;
    result.ChangeDir = shares.AnonymousChangeDir;
  }
  return result;
}

void ShareDirectory::Publish(std::shared_ptr<const ShareSnapshot> snapshot) {
  std::lock_guard lock(FMutex);
  // The lock covers only the pointer swap; a reader holding the old snapshot keeps it alive until
  // it lets go.
  FSnapshot = std::move(snapshot);
}

std::shared_ptr<const ShareSnapshot> ShareDirectory::Current() const {
  std::lock_guard lock(FMutex);
  // The shared pointer is copied under the lock, so the caller's reference survives a Publish that
  // happens right after.
  return FSnapshot;
}
