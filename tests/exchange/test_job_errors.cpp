// What the window is told of a failed request: each failure with its own text,
// and the error dialog with the mail log only for a request that could not be
// sent.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "Peers.h"
#include "core/Jobs.h"
#include "engine/Engine.h"
#include "exchange/PeerExchange.h"
#include "exchange/WorkerThread.h"
#include "platform/Closing.h"

namespace {

struct Told {
  QString Text;
  bool SmtpFailure = false;
  bool operator==(const Told&) const = default;
};

TEST(JobErrors, EachFailureIsToldWithItsOwnTextAndKind) {
  const std::unique_ptr<QCoreApplication> app = EnsureCoreApplication();
  QTemporaryDir dir;
  ASSERT_TRUE(UseOwnInstallation(dir.path(), "0"));
  Engine engine(dir.path() + "/conf", false);
  std::vector<Told> told;
  QObject::connect(&engine.Exchange(), &PeerExchange::ShowJobError,
                   [&](const QString& text, bool smtpFailure, const QString&) { told.push_back({text, smtpFailure}); });
  for (const char* job : {"20260301120000001", "20260301120000002", "20260301120000003"})
    engine.Rows().AddJobRow(job, "$_list", "", "list", "bob@example.test");

  // Two failures in one turn of the event loop: each is told as it was.
  engine.Exchange().UpdateJobRow("20260301120000001", jsError, "Error: " + kMsgSendFailed, false, 25,
                                 FailureKind::ConnectionLost);
  engine.Exchange().UpdateJobRow("20260301120000002", jsError, "Error: User forbidden.", false, 0,
                                 FailureKind::RefusedByFriend);
  // A friend's answer that happens to carry the words of a failed send is no
  // failure of our mail server.
  engine.Exchange().UpdateJobRow("20260301120000003", jsError, "Error: " + kMsgSendFailed, false, 0,
                                 FailureKind::RefusedByFriend);
  QCoreApplication::processEvents();
  const std::vector<Told> expected = {{kMsgSendFailed, true}, {"User forbidden.", false}, {kMsgSendFailed, false}};
  EXPECT_EQ(told, expected);
  EXPECT_EQ(engine.Rows().Row(engine.Rows().Count() - 1).Failure, FailureKind::ConnectionLost);
  engine.Shutdown(std::chrono::seconds(30));
  SetClosing(false);
}

}  // namespace
