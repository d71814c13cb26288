// The requesting thread: sends one "$_" request mail and reports the send to
// the request's job row. The answer comes back through the pollers.
#pragma once

#include <QString>

#include "core/FailureReport.h"
#include "exchange/WorkerThread.h"
#include "message/MessageCipher.h"
#include "message/PrivateFormat.h"

// A sent request's status while no answer has come.
QString AwaitingAnswerText(const QString& remoteAddress);

// What a requesting thread sends, fixed when it is made.
struct RequestOrder {
  QString JobId;          // the request's stamp
  QString SubjectHead;    // the prefix and the command ("$_download")
  QString FileList;       // the body: names (or the folder of a "list"), each followed by CR LF
  QString RemoteAddress;  // the friend's
  QString LocalAddress;   // ours: the requests are sealed under it
  QString KeySuffix;
  peer::KeyPair Identity;   // ours
  peer::KeyPair Ephemeral;  // this request's: its answer is sealed for it
  QByteArray FriendKey;     // the friend's trusted key: the request goes out private; empty: the older format
};

class RequestWorker : public WorkerThread {
  Q_OBJECT
public:
  RequestWorker(ExchangeHost* host, QObject* context, MailOrder mail, RequestOrder request);
  ~RequestWorker() override;

  QString JobId() const { return FRequest.JobId; }

protected:
  const RequestOrder FRequest;
  // The outcome, for the job row.
  bool FAdditiveProgress = false;
  QString FStatusText;
  QString FKeyText;
  int FProgress = 0;
  qint32 FState = 0;
  // Why the request mail was not sent, when it was not (state Error).
  FailureReport FFailure;
  MessageCipher FCipher;  // this thread's own
};

class RequestThread : public RequestWorker {
  Q_OBJECT
public:
  using RequestWorker::RequestWorker;

  // Sends the request mail; State, Progress and StatusText tell the outcome,
  // and Failure why it was not sent.
  void SendRequest();

protected:
  void run() override;
};
