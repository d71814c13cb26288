// What the exchange needs of an SMTP sender, so that its decisions can run
// against a recording sender in tests. SmtpSender is the real one.
//
// Per mail: Clear, AddRecipient, SetSubject, SetBodyText, AddAttachment, Send;
// each operation that can fail returns a MailCode (MailCode::Ok on success). A
// mail larger than the server takes is refused with MailCode::TooLarge.
#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>

#include "transport/MailResult.h"

// The bytes of an attachment made from its file while the mail goes out (a
// volume sealed on its way); a mail sent again reads them from the start.
class AttachmentContent {
public:
  virtual ~AttachmentContent() = default;
  // The bytes it gives in all.
  virtual qint64 Size() const = 0;
  // Starts from the first byte; false when the file cannot be read.
  virtual bool Rewind() = 0;
  // Up to max bytes into data: the count, 0 at the end, -1 when the file
  // could not be read as it was.
  virtual qint64 Read(char* data, qint64 max) = 0;
};

class MailSender {
public:
  virtual ~MailSender() = default;

  virtual void Clear() = 0;
  // One address, without line breaks; MailCode::BadAddress otherwise (nothing is added).
  [[nodiscard]] virtual MailCode AddRecipient(const QString& address) = 0;
  virtual void SetSubject(const QString& subject) = 0;
  virtual void SetBodyText(const QString& body) = 0;
  // The file goes out under its own name; MailCode::FileError when it cannot be read.
  [[nodiscard]] virtual MailCode AddAttachment(const QString& path) = 0;
  // The same file under its own name, its bytes made by content as they go out.
  [[nodiscard]] virtual MailCode AddAttachment(const QString& path, std::shared_ptr<AttachmentContent> content) {
    Q_UNUSED(content)
    return AddAttachment(path);
  }
  // MailCode::Ok only when the server accepted the message.
  [[nodiscard]] virtual MailCode Send() = 0;
  // A header field of every mail this object sends from now on (ASCII
  // name and value); an empty value removes it. Clear keeps the fields.
  virtual void SetHeader(const QByteArray& name, const QString& value) { Q_UNUSED(name) Q_UNUSED(value) }
  // The largest mail in bytes that the server takes, as its EHLO answer
  // announces it (SIZE); 0 when it announces none or cannot be asked.
  virtual qint64 SizeLimit() { return 0; }
  // What the last failing operation met, for the person (MailFailureHeadline);
  // a sender that cannot tell more leaves it empty (Code Ok).
  virtual MailFailure LastFailure() const { return {}; }
};
