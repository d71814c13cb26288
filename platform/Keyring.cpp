#include "platform/Keyring.h"

#include "platform/Settings.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLibrary>
#include <QThread>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {

using Answer = Keyring::Answer;
using Status = Keyring::Status;

Answer Refusal(Status state, const QString& error) { return {state, QString(), error}; }

Status StatusOf(QKeychain::Error error) {
  switch (error) {
    case QKeychain::NoError: return Status::Ok;
    case QKeychain::EntryNotFound: return Status::NotFound;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser: return Status::Refused;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented: return Status::NoKeyring;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::OtherError: break;
  }
  return Status::Failed;
}

// Why no call reaches the keyring here, or nothing.
QString Unreachable() {
  if (!Keyring::Allowed())
    return QStringLiteral("the installation settings %1 turn the keyring off (KEYRING=0)")
        .arg(InstallSettings::Current().File);
  const QCoreApplication* app = QCoreApplication::instance();
  if (!app) return QStringLiteral("no application object waits for the keyring's answer");
  if (QThread::currentThread() != app->thread()) return QStringLiteral("the keyring is asked on the main thread only");
  return QString();
}

// Starts job and waits for its answer, at most limit. A job that answered is
// deleted here (its own deleteLater would wait for an event loop that may
// never run again); one that did not deletes itself once it finishes.
Answer Run(QKeychain::Job* job, std::chrono::milliseconds limit) {
  job->setAutoDelete(false);
  job->setInsecureFallback(false);  // never a plain settings file instead
  QEventLoop loop;
  Answer answer;
  bool done = false;
  QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job* finished) {
    done = true;
    answer.State = StatusOf(finished->error());
    if (answer.Ok()) {
      if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) answer.Secret = read->textData();
    } else {
      answer.Error = finished->errorString();
    }
    loop.quit();
  });
  QTimer::singleShot(limit, &loop, &QEventLoop::quit);
  job->start();
  if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
  if (!done) {
    job->setAutoDelete(true);  // the connection to the loop ends with the loop
    return Refusal(Status::Failed,
                   QStringLiteral("the keyring did not answer within %1 s").arg(limit.count() / 1000.0));
  }
  delete job;
  if (answer.State != Status::Ok && answer.Error.isEmpty()) answer.Error = QStringLiteral("the keyring refused");
  return answer;
}

// QtKeychain reaches the Secret Service through libsecret, which keeps one
// connection with its session for the whole process. A keyring daemon that
// was restarted since knows that session no more, and every call fails
// until the connection is dropped; the next call makes a new one.
bool SessionLost(const Answer& answer) {
  return answer.State == Status::Failed && answer.Error.contains(QLatin1String("session"), Qt::CaseInsensitive) &&
         answer.Error.contains(QLatin1String("does not exist"), Qt::CaseInsensitive);
}

void DropSecretServiceConnection() {
  using Disconnect = void (*)();
  if (auto disconnect = reinterpret_cast<Disconnect>(QLibrary::resolve(QStringLiteral("secret-1"), 0, "secret_service_disconnect")))
    disconnect();
}

// Runs the job that make() returns, once more on a new connection when the
// daemon was restarted.
template <typename Make>
Answer RunOnce(Make make, std::chrono::milliseconds limit) {
  Answer answer = Run(make(), limit);
  if (!SessionLost(answer)) return answer;
  DropSecretServiceConnection();
  return Run(make(), limit);
}

}  // namespace

bool Keyring::Allowed() { return InstallSettings::Current().Keyring; }

Answer Keyring::Probe(std::chrono::milliseconds limit) {
  if (const QString why = Unreachable(); !why.isEmpty()) return Refusal(Status::NoKeyring, why);
  Answer answer = Read(QStringLiteral("probe: whether a keyring answers"), limit);
  if (answer.State == Status::NotFound || answer.Ok()) return {Status::Ok, QString(), QString()};
  // No session bus, no Secret Service on it: QtKeychain calls both "other errors".
  if (answer.State == Status::Failed) answer.State = Status::NoKeyring;
  return answer;
}

Answer Keyring::Read(const QString& key, std::chrono::milliseconds limit) {
  if (const QString why = Unreachable(); !why.isEmpty()) return Refusal(Status::NoKeyring, why);
  return RunOnce([&] {
    auto* job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(key);
    return job;
  }, limit);
}

Answer Keyring::Write(const QString& key, const QString& secret, std::chrono::milliseconds limit) {
  if (const QString why = Unreachable(); !why.isEmpty()) return Refusal(Status::NoKeyring, why);
  return RunOnce([&] {
    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setKey(key);
    job->setTextData(secret);
    return job;
  }, limit);
}

Answer Keyring::Remove(const QString& key, std::chrono::milliseconds limit) {
  if (const QString why = Unreachable(); !why.isEmpty()) return Refusal(Status::NoKeyring, why);
  Answer answer = RunOnce([&] {
    auto* job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(key);
    return job;
  }, limit);
  if (answer.State == Status::NotFound) return {Status::Ok, QString(), QString()};
  return answer;
}
