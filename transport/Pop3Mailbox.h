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
  [[nodiscard]] MailCode DownloadHeaders();
  [[nodiscard]] MailCode DownloadMessage(int i) override;
  bool Connected() const override;
  // Marks message i for deletion; the indexes stay valid until Disconnect.
  [[nodiscard]] MailCode DeleteSingleMessage(int i);
  [[nodiscard]] MailCode Disconnect();

private:
  // Drops the store, the folder and the messages, in that order.
  void DropSession();
  int FAuthMode = 0;
  MailCode ConnectOnce();
  std::shared_ptr<vmime::net::store> FStore;
  std::shared_ptr<vmime::net::folder> FFolder;
  std::vector<std::shared_ptr<vmime::net::message>> FMessages;
};
