#include "transport/Pop3Mailbox.h"

#include <QMap>

#include <algorithm>

#include <vmime/vmime.hpp>

#include "platform/ErrorLog.h"

#include "transport/MailSession.h"
#include "transport/MailStrings.h"

using mail::FromStd;

Pop3Mailbox::Pop3Mailbox() : MailReceiver(QStringLiteral("POP3")) {}
Pop3Mailbox::~Pop3Mailbox() {
  // Dropped without Disconnect: the server keeps every mail (no QUIT is sent
  // after the deletions).
  DropSession();
}

void Pop3Mailbox::DropSession() {
  // The store goes first: a folder freed while its store lives unregisters
  // itself by closing, which fails on a dropped connection.
  FStore.reset();
  FFolder.reset();
  FMessages.clear();
}

MailCode Pop3Mailbox::Connect() {
  if (FTokens) return LoginWithToken(*FTokens, [&](const QString& token) {
    FToken = token;
    return ConnectOnce();
  });
  return ConnectOnce();
}

MailCode Pop3Mailbox::ConnectOnce() {
  NewSession();
  FList.clear();
  DropSession();
  return Run([&] {
    FStore = NewStore("pop3", "pop3s");
    FStore->setProperty("options.apop", false);
    FStore->setProperty("options.apop.fallback", false);
    if (FTokens) {
      // NewStore set up the login with the token.
    } else if (FAuthMode == 272) {
      FStore->setProperty("options.sasl", false);
    } else {
      FStore->setProperty("options.sasl", true);
      FStore->setAuthenticator(mail::NewPlainOnlyAuthenticator());
    }
    FStore->connect();
  });
}

MailCode Pop3Mailbox::DownloadHeaders() {
  if (!FStore || !FStore->isConnected()) return MailCode::NotConnected;
  return Run([&] {
    FFolder = FStore->getDefaultFolder();
    FFolder->open(vmime::net::folder::MODE_READ_WRITE);
    FMessages.clear();
    if (FFolder->getMessageCount() > 0) FMessages = FFolder->getMessages(vmime::net::messageSet::byNumber(1, -1));
    QStringList uids;
    if (!FMessages.empty()) {
      FFolder->fetchMessages(FMessages, vmime::net::fetchAttributes(vmime::net::fetchAttributes::UID |
                                                                    vmime::net::fetchAttributes::SIZE));
      for (const auto& m : FMessages) uids << FromStd(m->getUID());
    }
    // A UIDL that names more than one message identifies none of them: they
    // are read by number in this pass, with no remembered headers and no
    // memory of being taken, so that one of them never stands for another.
    QMap<QString, int> seen;
    for (const QString& uid : uids) ++seen[uid];
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
      if (it.value() < 2 || it.key().isEmpty()) continue;
      const QString text = QStringLiteral("The POP3 server %1 gives %2 messages the UIDL \"%3\"; they are read by number")
                               .arg(FServer).arg(it.value()).arg(it.key().left(80));
      qCWarning(lcKestro, "%s", qUtf8Printable(text));
      if (FState->Log) FState->Log->Note(text);
      std::replace(uids.begin(), uids.end(), it.key(), QString());
    }
    const QString key = QStringLiteral("pop3|%1|%2|%3").arg(FServer).arg(FPort).arg(FAccount);
    UseMemory(key);
    ResolveHeaders(key, uids, [&](const std::vector<int>& positions) {
      std::vector<std::shared_ptr<vmime::net::message>> want;
      for (int p : positions) want.push_back(FMessages[size_t(p - 1)]);
      FFolder->fetchMessages(want, vmime::net::fetchAttributes::ENVELOPE);
      return HeadersOf(want);
    });
    for (size_t k = 0; k < FList.size() && k < FMessages.size(); ++k)
      FList[k].Headers.Size = qint64(FMessages[k]->getSize());
  });
}

MailCode Pop3Mailbox::DownloadMessage(int i) {
  ClearCurrent();
  if (!ValidIndex(i) || size_t(i) > FMessages.size()) return MailCode::NoSuchMessage;
  if (TooLarge(i)) return MailCode::OverLimits;
  const MailCode code = Run([&] { TakeApart(FMessages[size_t(i - 1)], i); });
  if (Overran()) {
    // The rest of the answer is still coming: the session ends here. The
    // mails handed over before are remembered as taken, should their
    // deletions not become final.
    NoteOverrun();
    DropSession();
  }
  return code;
}

bool Pop3Mailbox::Connected() const { return FStore && FStore->isConnected(); }

MailCode Pop3Mailbox::DeleteSingleMessage(int i) {
  if (!FFolder) return MailCode::NotConnected;
  if (!ValidIndex(i)) return MailCode::NoSuchMessage;
  return Run([&] { FFolder->deleteMessages(vmime::net::messageSet::byNumber(size_t(i))); });
}

MailCode Pop3Mailbox::Disconnect() {
  ClearCurrent();
  if (!FStore) return MailCode::NotConnected;
  const MailCode code = Run([&] {
    if (FFolder && FFolder->isOpen()) FFolder->close(true);
    if (FStore->isConnected()) FStore->disconnect();
  });
  DropSession();
  return code;
}
