// A POP3 mailbox (Pop3Mailbox). Every operation that can fail returns a
// MailCode; an object belongs to one thread at a time.
#pragma once

#include <memory>
#include <vector>

#include "transport/MailReceiver.h"

namespace vmime::net {
class folder;
}

// A POP3 mailbox. Call order: settings, Connect, DownloadHeaders, the
// messages, DeleteSingleMessage, Disconnect (which makes the deletions final;
// an object dropped without Disconnect leaves every mail in place).
class Pop3Mailbox : public MailReceiver {
public:
  Pop3Mailbox();
  ~Pop3Mailbox() override;

  // 0: SASL PLAIN. 272: the USER and PASS commands.
  void SetAuthMode(int mode) { FAuthMode = mode; }

  [[nodiscard]] MailCode Connect();  // connects and logs in
  // STAT, then the UIDs and sizes: of the mails after the last one the
  // previous pass listed when that one still has its number (UIDL n, LIST
  // n), else of every mail (UIDL, LIST); then the headers (TOP) of the mails
  // not remembered.
  [[nodiscard]] MailCode DownloadHeaders();
  [[nodiscard]] MailCode DownloadMessage(int i) override;
  bool Connected() const override;
  // Marks message i for deletion; the indexes stay valid until Disconnect.
  [[nodiscard]] MailCode DeleteSingleMessage(int i);
  // QUIT; when the server confirms it, the deleted mails leave the list the
  // next pass starts from.
  [[nodiscard]] MailCode Disconnect();

  // A pass asks for the UID and size of at most this many new mails one by
  // one; with more, the whole lists cost less than the round trips.
  static constexpr qsizetype kMostNewByNumber = 200;

private:
  // Drops the store, the folder and the messages, in that order.
  void DropSession();
  // The UIDs of the messages, from the list the last pass remembered (order)
  // and the UIDs of the mails after its last one; empty when the remembered
  // list no longer holds or too many mails are new.
  QStringList ListFromMemory(const QStringList& order);
  int FAuthMode = 0;
  MailCode ConnectOnce();
  std::shared_ptr<vmime::net::store> FStore;
  std::shared_ptr<vmime::net::folder> FFolder;
  std::vector<std::shared_ptr<vmime::net::message>> FMessages;
  QStringList FDeleted;  // UIDs marked for deletion in this session
};
