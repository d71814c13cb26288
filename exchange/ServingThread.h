// The serving thread: one per request mail that a poller hands over. A
// request ("$_" encrypted, "?_" plain) is authenticated, run on the granted
// folder and answered by a reply mail or a series of volume mails. Requests
// are served in one of ten slots that every Kestro of the user shares.
// (Replies to our own requests are the ReplyHandler's.)
#pragma once

#include "core/Options.h"

#include <QString>
#include <QStringList>
#include <memory>

#include "archive/Archiver.h"
#include "core/Result.h"
#include "core/Users.h"
#include "exchange/SenderGuard.h"
#include "exchange/WorkerThread.h"
#include "message/MessageCipher.h"
#include "message/PrivateFormat.h"
#include "transport/MailboxPoller.h"

class MailSender;
class NamedSemaphore;

inline const char* const kInstructionsOne =
    "Rename \"disk.zip_\" file to \"disk.zip\" and start extraction process using any unzip utility like PKZip, "
    "WinZip, 7-Zip etc.";
inline const char* const kInstructionsMany =
    "Spanned zip volumes are compatible with PKZip format. Place all volumes to the same folder, rename "
    "\"disk.zip_\" volume to \"disk.zip\" and start extraction process using any PKZip compatible utility.";
inline const char* const kInstructionsReader =
    "If you have no such utility, the free 7-Zip reads spanned volumes.\r\n"
    "It can be obtained from https://www.7-zip.org/";

// The body of the volume mails of a plain download.
QString VolumeInstructions(int volumeCount);

// What a serving thread knows of keys, decided on the main thread when the
// mail is handed over.
struct ServingKeys {
  peer::KeyPair Identity;  // ours
  QByteArray SenderKey;    // the sender's trusted key, when the mail carries it; empty: none
  QString Refusal;         // why the sender's key is not served (kMsgKeyChanged, kMsgPrivateOnly)
};

// What a serving thread handles and everything it uses, fixed when it is made.
struct ServingOrder {
  HandOverData Mail;                      // the request
  const ShareDirectory* Shares = nullptr;  // the friends and the anonymous share
  SenderGuard* Guard = nullptr;            // what the serving threads know of the senders (none: no limits)
  QString KeySuffix;
  QString TempInput;                       // where the pollers save attachments, per stamp
  QString TempOutput;                      // where volumes are built
  int PackLevel = 3;
  qint64 VolumeSize = kPresetAttachVolume;
  ServingKeys Keys;
};

// Serving, without the thread body and the mail sending.
class ServingWorker : public WorkerThread {
  Q_OBJECT
public:
  ServingWorker(ExchangeHost* host, QObject* context, MailOrder mail, ServingOrder order);
  ~ServingWorker() override;

  // For "$_" decrypted under KeyText; otherwise the text itself.
  QString OpenText(const QString& text);
  // For "$_" encrypted under KeyText; otherwise the text itself.
  QString SealText(const QString& text);

  // Looks the sender up; true when the request may be served. A refusal
  // leaves the job failed with its reason. Opens no record.
  bool Authenticate();
  // Sets StatusText, MessageBody, Progress, State, AdditiveProgress; a
  // listing that cannot be made leaves the job failed.
  void RunCommand();
  // The listing that a "list" asks for (its body names the folder); fails
  // with the reason, "Command not allowed." when the sender may not open it.
  Result<QString> ListRequestedFolder() const;
  // Archives the sources into outFolder in volumes of volumeSize bytes (0:
  // the option's): the volumes to send, in order, or why there are none.
  Result<QStringList> BuildVolumes(const QString& outFolder, const QList<ArchiveInput>& sources,
                                   qint64 volumeSize = 0);

  // Whether the answer goes out in the private format (sealed for the
  // requester), and whether it is a refusal that cannot be sealed.
  bool SealsAnswer() const { return FAnswerKey.has_value(); }
  bool UnsealedRefusal() const { return FUnsealedRefusal; }

  // Deletes the mail's saved attachment (TempInput/IdentBase/name), and its
  // folder when that is left empty.
  void DropAttachment();

protected:
  // The job has failed for this reason.
  void SetFailure(const QString& reason);
  // The job (or this step of it) has succeeded.
  void SetDone();

  void OpenServingJob();
  void ReportServing(const QString& tag, qint32 state, const QString& info, bool additive, double progress);
  // The key text of the first volume: the seed encrypted under KeyText.
  QString VolumeKey();
  // The two friends of this job: the sender and us.
  peer::JobParties Parties() const;
  // Opens a private request into SubjectRest (the command) and MessageBody
  // (the names); false when it does not open.
  bool OpenPrivateRequest();
  // Decides how the answer goes out (SealsAnswer, UnsealedRefusal).
  void ChooseAnswerFormat(bool served);
  // The requester's key for the answer (from a private request, or beside
  // one in the older format); empty when it sent none.
  QByteArray AnswerEphemeral() const;
  // A new answer key (a new ephemeral of ours) for a set of volumes made
  // anew; false when none can be made (the old one then seals no volume
  // again, only texts, whose nonces are random).
  bool RenewAnswerKey();
  // The bytes a volume file takes as its mail carries it (sealed or not).
  qint64 MailedSize(const QString& volumeFile) const;
  // The answer goes out as volumes: a download that has not failed.
  bool SendsVolumes() const;

  // The fields of a served request.
  const ServingOrder FOrder;
  QString FCommand;
  bool FAdditiveProgress = false;
  QString FAttachmentName;
  bool FAttachmentSaved = true;  // the file is this mail's own (HandOverData::AttachmentSaved)
  QString FIdent;
  QString FShareFolder;
  bool FChangeDir = true;  // the sender may reach below the share's top
  QString FSenderAddress;
  QString FStatusText;  // as it goes on the wire and into the job's message
  bool FFailed = false;  // the job has failed; StatusText is "Error: " and the reason
  QString FKeyText;
  QString FPrefix;
  QString FIdentBase;
  double FProgress = 0;
  qint32 FState = 0;
  QString FSubjectRest;
  QString FMessageBody;
  MessageCipher FCipher;  // this thread's own
  std::optional<peer::ReplyKey> FAnswerKey;
  bool FUnsealedRefusal = false;
  QByteArray FRequesterEphemeral;  // from a private request
  QString FRecordText;  // what the record says of a refusal, when not the wire text
};

// The thread body and the reply mails.
class ServingThread : public ServingWorker {
  Q_OBJECT
public:
  ServingThread(ExchangeHost* host, QObject* context, MailOrder mail, ServingOrder order);
  ~ServingThread() override;

  // Builds and sends the reply or the volume mails of a request.
  void SendReply();

protected:
  void run() override;

private:
  // Opens the record and serves the request (served: Authenticate said so),
  // or answers with the refusal.
  void ServeRequest(NamedSemaphore& slot, bool served);
  // Takes the sender's download turn into turn; while another download of
  // theirs is being served, waits for it outside the serving slot (the
  // record says it waits). False when the program leaves meanwhile.
  bool AwaitDownloadTurn(NamedSemaphore& slot, SenderGuard::Turn& turn);
  // The request has failed: the error answer goes out.
  void Fail();
  void Fail(const QString& reason);
  // The reply's mails are too large for the server (its limit, 0 unknown;
  // the size of the mail that does not fit): the job fails, saying so, and
  // the error answer goes out instead.
  void FailTooLarge(qint64 sizeLimit, qint64 mailBytes, const QString& notFound);
  // A fresh folder for the volumes of this job; empty when none can be made.
  QString NewOutputFolder() const;
  std::unique_ptr<MailSender> FMail;
};
