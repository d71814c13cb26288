#include "transport/Pop3Mailbox.h"

#include <QMap>

#include <algorithm>

#include <vmime/vmime.hpp>
#include <vmime/net/pop3/POP3Command.hpp>
#include <vmime/net/pop3/POP3Connection.hpp>
#include <vmime/net/pop3/POP3Response.hpp>
#include <vmime/net/pop3/POP3Store.hpp>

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
  FDeleted.clear();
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

namespace {
// A UID as both UIDL forms give it, whatever white space a server puts around it.
QString UidOf(const std::shared_ptr<vmime::net::message>& m) { return FromStd(m->getUID()).trimmed(); }
}  // namespace

QStringList Pop3Mailbox::ListFromMemory(const QStringList& order) {
  const qsizetype known = order.size();
  const qsizetype count = qsizetype(FMessages.size());
  if (known == 0 || count < known || count - known > kMostNewByNumber) return {};
  // New mail only ever joins at the end, so the mails before the remembered
  // last one are some of the remembered ones; when it still has its number,
  // none of them is gone and they are exactly the remembered ones.
  FFolder->fetchMessage(FMessages[size_t(known - 1)], vmime::net::fetchAttributes::UID);
  if (UidOf(FMessages[size_t(known - 1)]) != order.last()) return {};
  QStringList uids = order;
  for (qsizetype k = known; k < count; ++k) {
    FFolder->fetchMessage(FMessages[size_t(k)],
                          vmime::net::fetchAttributes(vmime::net::fetchAttributes::UID | vmime::net::fetchAttributes::SIZE));
    uids << UidOf(FMessages[size_t(k)]);
  }
  return uids;
}

MailCode Pop3Mailbox::DownloadHeaders() {
  if (!FStore || !FStore->isConnected()) return MailCode::NotConnected;
  FDeleted.clear();
  return Run([&] {
    FFolder = FStore->getDefaultFolder();
    FFolder->open(vmime::net::folder::MODE_READ_WRITE);
    FMessages.clear();
    if (FFolder->getMessageCount() > 0) FMessages = FFolder->getMessages(vmime::net::messageSet::byNumber(1, -1));
    const QString key = QStringLiteral("pop3|%1|%2|%3").arg(FServer).arg(FPort).arg(FAccount);
    UseMemory(key);
    // The list of the last pass, with what arrived since; the whole list
    // when that one cannot be trusted (another client deleted mail) or
    // nothing is remembered.
    QStringList uids = FMessages.empty() ? QStringList() : ListFromMemory(RememberedList(key));
    if (uids.isEmpty() && !FMessages.empty()) {
      FFolder->fetchMessages(FMessages, vmime::net::fetchAttributes(vmime::net::fetchAttributes::UID |
                                                                    vmime::net::fetchAttributes::SIZE));
      for (const auto& m : FMessages) uids << UidOf(m);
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
    // The size the server told in this pass (LIST), -1 when it told none:
    // the mails listed from memory keep the size remembered for them.
    const auto sizeOf = [&](int position) {
      try {
        return qint64(FMessages[size_t(position - 1)]->getSize());
      } catch (const vmime::exceptions::unfetched_object&) {
        return qint64(-1);
      }
    };
    ResolveHeaders(key, uids, [&](const std::vector<int>& positions) {
      std::vector<std::shared_ptr<vmime::net::message>> want;
      for (int p : positions) want.push_back(FMessages[size_t(p - 1)]);
      FFolder->fetchMessages(want, vmime::net::fetchAttributes::ENVELOPE);
      std::vector<MailHeaders> headers = HeadersOf(want);
      for (size_t k = 0; k < headers.size(); ++k) headers[k].Size = sizeOf(positions[k]);
      return headers;
    });
    std::vector<int> resized;
    for (int i = 1; i <= MessageCount(); ++i) {
      const qint64 size = sizeOf(i);
      if (size < 0 || FList[size_t(i - 1)].Headers.Size == size) continue;
      FList[size_t(i - 1)].Headers.Size = size;
      resized.push_back(i);
    }
    // Remembered with the headers: a later pass that lists from memory asks no sizes.
    RememberList(key, resized);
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
  const MailCode code = Run([&] { FFolder->deleteMessages(vmime::net::messageSet::byNumber(size_t(i))); });
  if (code == MailCode::Ok) FDeleted << Uid(i);
  return code;
}

MailCode Pop3Mailbox::Disconnect() {
  ClearCurrent();
  if (!FStore) return MailCode::NotConnected;
  bool removed = false;
  const MailCode code = Run([&] {
    if (FFolder && FFolder->isOpen()) FFolder->close(true);
    if (!FStore->isConnected()) return;
    // QUIT goes out here, not from the library, which does not read its
    // answer: only the server's +OK says the deletions were made.
    if (auto pop3 = std::dynamic_pointer_cast<vmime::net::pop3::POP3Store>(FStore)) {
      const auto conn = pop3->getConnection();
      vmime::net::pop3::POP3Command::QUIT()->send(conn);
      removed = vmime::net::pop3::POP3Response::readResponse(conn)->isSuccess();
      // Closed here, so that the library sends no second QUIT.
      conn->getSocket()->disconnect();
    }
    if (FStore->isConnected()) FStore->disconnect();
  });
  // The remembered list loses the mails that are gone, so that the next pass
  // finds its last mail at its number. Their headers and marks of being taken
  // go with the next list that lacks them: a server that took QUIT but kept
  // a mail hands it over no second time.
  FDeleted.removeAll(QString());
  if (removed && !FDeleted.isEmpty() && !FKey.isEmpty()) ForgetFromList(FKey, FDeleted);
  FDeleted.clear();
  DropSession();
  return code;
}
