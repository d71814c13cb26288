// fuzz_seeds OUT: the first inputs of every fuzz target, written by our own
// writers (subjects, cipher texts, volumes, compound files, table packets,
// mails as the sender composes them) into OUT/<target>/.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <vmime/vmime.hpp>

#include "archive/Archiver.h"
#include "config/ConfigStore.h"
#include "message/PrivateFormat.h"
#include "config/MemTable.h"
#include "fuzz/FuzzTargets.h"
#include "message/MessageCipher.h"
#include "message/PeerMessage.h"
#include "transport/MailboxMemory.h"
#include "transport/MailSession.h"

namespace {

// The output root from the command line; main sets it before any seed is written.
QString gOut;

// Writes one seed as OUT/<target>/<name>, making the folder. Any failure ends the program with 1,
// so a partial seed set is never taken for a complete one.
void Seed(const char* target, const QString& name, const QByteArray& bytes) {
  const QString folder = gOut + '/' + target;
  QDir().mkpath(folder);
  QFile file(folder + '/' + name);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", qPrintable(file.fileName()));
    std::exit(1);
  }
}

// A file that cannot be opened gives an empty array, not an error.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Repeats a fixed phrase ending in a letter that depends on seed and on the text's current length,
// then cuts the result to size. For example, with seed 'n' (110) the first letter is 'a' + 110 %
// 26 = 'g'.
QByteArray Text(int size, char seed) {
  QByteArray text;
  while (text.size() < size) text += QByteArray("share folder friend volume ") + char('a' + (seed + text.size()) % 26) + '\n';
  return text.left(size);
}

// Lowest byte first, as ZipVolumes reads its sizes: 300 gives 2C 01 00 00.
QByteArray Le32(qint64 v) {
  QByteArray out;
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
  return out;
}

// A small tree of files to archive.
QStringList Corpus(const QString& root, int textSize) {
  // Makes an empty folder, an empty file, a text of textSize bytes and a 200-byte script, so
  // entries of each kind reach the archive.
  QDir().mkpath(root + "/sub/empty");
  QFile(root + "/empty.txt").open(QIODevice::WriteOnly);
  for (const auto& [name, size] : {std::pair{"notes.txt", textSize}, std::pair{"sub/run.sh", 200}}) {
    QFile file(root + '/' + name);
    file.open(QIODevice::WriteOnly);
    file.write(Text(size, name[0]));
  }
  // Owner read, write and execute plus group execute, so a mode beyond plain read and write goes
  // into the archive.
  QFile::setPermissions(root + "/sub/run.sh", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup);
  // Only top-level entries are returned; sub is handed over as a folder, with its contents.
  return {root + "/empty.txt", root + "/notes.txt", root + "/sub"};
}

void Subjects(MessageCipher& cipher) {
  // The cipher is keyed as the message_cipher target keys its own, so these texts decrypt there.
  peer::SetPeerKey(cipher, QStringLiteral("alice@example.org"));
  const QString stamp = QStringLiteral("20240102030405006");
  const QString list = cipher.EncryptText(QStringLiteral("list"));
  const QString download = cipher.EncryptText(QStringLiteral("download"));
  // Two requests, a done reply and an error reply, a volume subject, and two plain subjects in the
  // ?_ form.
  const QStringList subjects = {
      peer::RequestSubject(stamp, list),
      peer::RequestSubject(stamp, download),
      peer::ReplySubject(stamp, cipher.EncryptText(QStringLiteral("list_")), peer::kStatusDone),
      peer::ReplySubject(stamp, cipher.EncryptText(QStringLiteral("none_")), peer::kErrorPrefix + peer::kMsgForbidden),
      peer::VolumeSubject(stamp, 5000123, 3, cipher.EncryptText(QStringLiteral("download_"))),
      QStringLiteral("?_list"),
      QStringLiteral("?_download"),
  };
  for (int i = 0; i < subjects.size(); ++i) Seed("peer_subject", QStringLiteral("seed-%1").arg(i), subjects[i].toUtf8());
  // The cipher seeds reuse the two encrypted commands and add a file listing with CRLF and a
  // backslash, and one with a non-ASCII name and a tab.
  const QStringList texts = {list, download, cipher.EncryptText(QStringLiteral("notes.txt\r\nsub\\run.sh\r\n")),
                             cipher.EncryptText(QStringLiteral("Grüße.txt\t12KB\r\n"))};
  for (int i = 0; i < texts.size(); ++i) Seed("message_cipher", QStringLiteral("seed-%1").arg(i), texts[i].toUtf8());
}

void Volumes(const QString& work) {
  // One volume, deflated and stored.
  const QStringList small = Corpus(work + "/small", 3000);
  // Levels 3 and 0 give a deflated and a stored single volume.
  for (int level : {3, 0}) {
    const Result<QStringList> built = Archiver(level).BuildVolumes(small, work + QStringLiteral("/one%1").arg(level));
    if (!built) std::exit(1);
    Seed("zip_volume", QStringLiteral("seed-level%1").arg(level), ReadAll(built->last()));
    // For zip_volumes, the same volume sits behind a count byte of 0, which the target reads as
    // one volume holding all the rest.
    Seed("zip_volumes", QStringLiteral("seed-level%1").arg(level), QByteArray(1, '\0') + ReadAll(built->last()));
  }
  // Three volumes of the smallest size.
  const QStringList big = Corpus(work + "/big", 150000);
  // With the smallest volume size, 150000 bytes of text split into several volumes.
  const Result<QStringList> built = Archiver(0, Archiver::kMinVolumeSize).BuildVolumes(big, work + "/split");
  // Exits when there are not 2 to 4 volumes, since the target's count byte names at most four.
  if (!built || built->size() < 2 || built->size() > 4) std::exit(1);
  // The count byte is the number of volumes minus one, because the target adds 1: three volumes
  // give byte 2, and 1 + 2 % 4 = 3.
  QByteArray joined(1, char(built->size() - 1));
  QByteArray data;
  for (int i = 0; i < built->size(); ++i) {
    const QByteArray volume = ReadAll(built->at(i));
    // Only the sizes of all but the last volume are written, because the target gives the last
    // volume whatever remains.
    if (i + 1 < built->size()) joined += Le32(volume.size());
    data += volume;
  }
  Seed("zip_volumes", QStringLiteral("seed-split"), joined + data);
}

void Configuration() {
  MessageCipher cipher;
  ConfigStore::KeyFileCipher(cipher);
  // One row with remote host, download folder, POP3 port and SSL, plus one nested USERS row, so
  // the seed carries a nested table.
  TMemTable main(kTableMain);
  main.Define(ConfigStore::MainFields());
  main.Append();
  main.SetString("MAIN_REMOTE_HOST", QStringLiteral("bob@example.org"));
  main.SetString("OPTIONS_DOWNLOAD_FOLDER", QStringLiteral("/home/alice/Downloads"));
  main.SetInteger("OPTIONS_POP3_PORT", 995);
  main.SetBoolean("OPTIONS_POP3_SSL", true);
  TTable& users = main.Nested("USERS");
  users.Append();
  users.SetString("USER_ADDRESS", QStringLiteral("carol@example.org"));
  users.SetString("USER_FOLDER", QStringLiteral("/home/alice/Share"));
  users.SetBoolean("USER_DOWNLOAD", true);
  users.Post();
  main.Post();
  // The second layout, holding the anonymous settings.
  TMemTable anonymous(kTableMain103);
  anonymous.Define(ConfigStore::Main103Fields());
  anonymous.Append();
  anonymous.SetBoolean("ANONYMOUS_ON", true);
  anonymous.SetString("ANONYMOUS_FOLDER", QStringLiteral("/srv/public"));
  anonymous.Post();
  int n = 0;
  for (const TMemTable* table : {&main, &anonymous}) {
    // EncodeFile's output, decrypted, is the plain file image. It seeds compound_file as it is and
    // config_table behind byte 1, the odd branch that encrypts it again; the packet goes behind
    // byte 0 for the even branch.
    const QByteArray image = cipher.Decrypt(ConfigStore::EncodeFile(*table, cipher));
    Seed("compound_file", QStringLiteral("seed-%1").arg(n), image);
    Seed("config_table", QStringLiteral("seed-packet-%1").arg(n), QByteArray(1, '\0') + table->SavePacket());
    Seed("config_table", QStringLiteral("seed-file-%1").arg(n), QByteArray(1, '\1') + image);
    ++n;
  }
}

// A mail as the sender composes one: a text part and an attachment.
void Mails(const QString& work, MessageCipher& cipher) {
  // Keyed as in Subjects, so encrypted subjects and bodies match the targets' key.
  mail::InitMailLibrary();
  peer::SetPeerKey(cipher, QStringLiteral("alice@example.org"));
  struct Mail {
    QString Subject, Body, Attachment;
  };
  const QString stamp = QStringLiteral("20240102030405006");
  // A volume mail with an attachment, an encrypted request with an encrypted body, and a plain ?_
  // mail with a non-ASCII line.
  const Mail mails[] = {
      {peer::VolumeSubject(stamp, 300, 1, cipher.EncryptText(QStringLiteral("download_"))), QString(),
       QStringLiteral("disk.001")},
      {peer::RequestSubject(stamp, cipher.EncryptText(QStringLiteral("download"))),
       cipher.EncryptText(QStringLiteral("notes.txt\r\n")), QString()},
      {QStringLiteral("?_download"), QStringLiteral("notes.txt\r\nGrüße.txt\r\n"), QString()},
  };
  int n = 0;
  for (const Mail& m : mails) {
    vmime::messageBuilder mb;
    mb.setExpeditor(vmime::mailbox("bob@example.org"));
    mb.getRecipients().appendAddress(std::make_shared<vmime::mailbox>("alice@example.org"));
    // The subject is set as US-ASCII and the body as UTF-8.
    mb.setSubject(vmime::text(m.Subject.toStdString(), vmime::charset(vmime::charsets::US_ASCII)));
    mb.getTextPart()->setCharset(vmime::charset(vmime::charsets::UTF_8));
    mb.getTextPart()->setText(std::make_shared<vmime::stringContentHandler>(m.Body.toStdString()));
    if (!m.Attachment.isEmpty()) {
      // 300 bytes of Text become the attachment, under the given name, as
      // application/octet-stream.
      auto content = std::make_shared<vmime::stringContentHandler>(Text(300, 'v').toStdString());
      mb.appendAttachment(std::make_shared<vmime::fileAttachment>(
          content, vmime::word(m.Attachment.toStdString()), vmime::mediaType("application/octet-stream")));
    }
    std::string raw;
    vmime::utility::outputStreamStringAdapter out(raw);
    // The built message is generated into raw, giving its bytes as a mailbox would hold them.
    mb.construct()->generate(out);
    Seed("received_mail", QStringLiteral("seed-%1").arg(n++), QByteArray::fromStdString(raw));
  }
  (void)work;
}

// Answers: a sealed one as a stranger would copy it, and fields as a friend writes them.
void PrivateAnswers() {
  // Fresh key pairs are made on each run, so the sealed seed differs between runs, and none of
  // them matches the target's fixed keys.
  const peer::KeyPair one = peer::NewKeyPair(), other = peer::NewKeyPair();
  const peer::JobParties parties{QStringLiteral("a@example.org"), QStringLiteral("b@example.org"), one.Public,
                                 other.Public, QStringLiteral("20261212000000000")};
  Seed("private_answer", QStringLiteral("seed-sealed"),
       peer::SealRequest(parties, one.Secret, peer::NewKeyPair(), QStringLiteral("download"),
                         QStringLiteral("a.bin\r\n"))
           .toLatin1());
  // Plain bytes that the target cuts into thirds: these 24 give three fields of 8.
  Seed("private_answer", QStringLiteral("seed-fields"), "Donedownloada.bin\tsize\r\n");
}

// Delivery reports: the standard form with the returned headers, and an
// older text form that quotes them.
void Reports() {
  // A multipart/report with a text part, a delivery-status part naming a failed recipient with a
  // folded Diagnostic-Code, and the returned headers in quoted-printable.
  Seed("delivery_report", QStringLiteral("seed-standard"),
       "From: MAILER-DAEMON@mail.example.org\r\nSubject: Undelivered Mail Returned to Sender\r\n"
       "Content-Type: multipart/report; report-type=delivery-status; boundary=\"b\"\r\n\r\n"
       "--b\r\nContent-Type: text/plain\r\n\r\n<bob@exmaple.org>: no such domain\r\n\r\n"
       "--b\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mail.example.org\r\n\r\n"
       "Final-Recipient: rfc822; bob@exmaple.org\r\nAction: failed\r\nStatus: 5.1.2\r\n"
       "Diagnostic-Code: X-Postfix; bad destination\r\n system\r\n\r\n"
       "--b\r\nContent-Type: text/rfc822-headers\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
       "Subject: =?utf-8?Q?$=5F20240102030405006=5Fx?=\r\nMessage-ID: <a@b>\r\n--b--\r\n");
  // The text form: failed addresses indented or in angle brackets with their reason on the next
  // line, then a line introducing the copied message with its subject.
  Seed("delivery_report", QStringLiteral("seed-text"),
       "From: Mailer-Daemon@mx.example.org\r\nSubject: Mail delivery failed\r\n\r\n"
       "This message was created automatically by mail delivery software.\r\n\r\n"
       "  bob@exmaple.org\r\n    Unrouteable address\r\n\r\n<carol@exmaple.org>:\r\nno host\r\n\r\n"
       "------ This is a copy of the message, including all the headers. ------\r\n"
       "Subject: $_20240102030405006_x\r\n\r\nbody\r\n");
}

// Memory files as passes write them: an IMAP4 mailbox with peer mails
// (texts that need escapes, a size not known, flags), a POP3 one, an empty
// one; and the same in the indented layout of a JSON writer.
void Memories() {
  mail::Remembered imap;
  // The largest 32-bit value.
  imap.UidNext = 4294967295u;
  // Subjects that need escapes: a quote and a backslash; a line break, a tab and a control
  // character; non-ASCII text and an emoji; and an empty one.
  const QStringList subjects = {QStringLiteral("?_list"), QStringLiteral("$_20240102030405006_\"q\" \\ b"),
                                QStringLiteral("!_line\nbreak\t\x01 Grüße \U0001F600"), QString()};
  for (int i = 0; i < subjects.size(); ++i) {
    const QString uid = QString::number(100 + i);
    MailHeaders h;
    h.Subject = subjects[i];
    h.FromAddr = subjects[i].isEmpty() ? QString() : QStringLiteral("bob@example.org");
    // The first header has size -1 and the others 1000, 2000 and 3000; Deleted alternates false,
    // true.
    h.Size = i == 0 ? -1 : 1000 * i;
    h.Deleted = i % 2;
    imap.Headers[uid] = h;
    imap.Order << uid;
  }
  // One of the four UIDs is marked taken.
  imap.Taken = {QStringLiteral("101")};
  mail::Remembered pop3;
  // A POP3 box keyed by UIDL with one header, which is also marked taken.
  pop3.Headers[QStringLiteral("UIDL-a1")] = {QStringLiteral("?_download"), QStringLiteral("carol@example.org"), 91, false};
  pop3.Taken = {QStringLiteral("UIDL-a1")};
  const mail::Remembered empty;
  // Three boxes in one file, the last with no headers at all.
  const QByteArray text = mail::MemoryFileText({{QStringLiteral("imap4|imap.example.org|993|alice|Inbox|1700000000"), &imap},
                                                {QStringLiteral("pop3|pop.example.org|995|alice"), &pop3},
                                                {QStringLiteral("imap4|imap.example.org|993|alice|Archive|7"), &empty}});
  Seed("mailbox_memory", QStringLiteral("seed-0"), text);
  // The same document laid out again with indentation, which gives the reader a second layout of
  // the same JSON.
  Seed("mailbox_memory", QStringLiteral("seed-indented"), QJsonDocument::fromJson(text).toJson(QJsonDocument::Indented));
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the output folder, is accepted; anything else exits with 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT\n");
    return 2;
  }
  gOut = QString::fromLocal8Bit(argv[1]);
  // A temporary work folder for the archive trees, removed when work goes out of scope.
  QTemporaryDir work;
  if (!work.isValid()) return 1;
  MessageCipher cipher;
  // Subjects keys the shared cipher, and Mails keys it again the same way.
  Subjects(cipher);
  Volumes(work.path());
  Configuration();
  Mails(work.path(), cipher);
  Memories();
  Reports();
  PrivateAnswers();
  // Each target must have received its seed folder; if one has none, the program exits with 1.
  for (const fuzz::Target& target : fuzz::Targets())
    if (!QDir(gOut + '/' + target.Name).exists()) {
      std::fprintf(stderr, "fuzz_seeds: no seed for %s\n", target.Name);
      return 1;
    }
  return 0;
}
