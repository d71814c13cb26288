// What the window is told of a failed request: each failure with its own
// headline and kind, the details (the code, the server's words and the mail
// log) only for a request that could not be sent, and the account settings
// only when they are at fault.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "Peers.h"
#include "TestFiles.h"
#include "core/Jobs.h"
#include "engine/Engine.h"
#include "exchange/PeerExchange.h"
#include "platform/Closing.h"
#include "state/AppState.h"

namespace {

struct Told {
  QString Headline;
  QStringList Details;
  bool AccountAtFault = false;
  bool operator==(const Told&) const = default;
};

TEST(JobErrors, EachFailureIsToldWithItsOwnTextKindAndDetails) {
  const std::unique_ptr<QCoreApplication> app = EnsureCoreApplication();
  QTemporaryDir dir;
  ASSERT_TRUE(UseOwnInstallation(dir.path(), "0"));
  Engine engine(dir.path() + "/conf", false);
  QDir().mkpath(engine.Main().LogFolder());
  WriteFile(engine.Main().LogFolder() + "/smtp.log",
            "--- SMTP session log, first line ---\nS: 220 mail.example.test\n");
  std::vector<Told> told;
  QObject::connect(&engine.Exchange(), &PeerExchange::ShowJobError, [&](const FailureReport& report) {
    told.push_back({report.Headline, report.Details, report.AccountAtFault()});
  });
  for (const char* job : {"20260301120000001", "20260301120000002", "20260301120000003"})
    engine.Rows().AddJobRow(job, "$_list", "", "list", "bob@example.test");

  // Three failures in one turn of the event loop: each is told as it was.
  const QString refused = "bob@example.test has not shared a folder with you.";
  const QString unreachable = "The mail server smtp.example.test cannot be reached. Check your connection.";
  const QString login = "The server smtp.example.test refused the login for me@example.test. Check your password.";
  engine.Exchange().UpdateJobRow("20260301120000001", jsError, "Error: " + refused, false, 0,
                                 FailureKind::RefusedByFriend);
  engine.Exchange().RequestNotSent("20260301120000002", 25,
                                   {unreachable, {"Error code: 101 (refused)"}, FailureKind::ConnectionLost});
  engine.Exchange().RequestNotSent("20260301120000003", 25,
                                   {login, {"Error code: 104 (login)"}, FailureKind::Authentication});
  QCoreApplication::processEvents();
  // The mail log follows the code, without its first line.
  const QStringList log = {"", "S: 220 mail.example.test", ""};
  const std::vector<Told> expected = {{refused, {}, false},
                                      {unreachable, QStringList{"Error code: 101 (refused)"} + log, false},
                                      {login, QStringList{"Error code: 104 (login)"} + log, true}};
  EXPECT_EQ(told, expected);
  const JobRow& notSent = engine.Rows().Row(1);
  EXPECT_EQ(notSent.Number, "20260301120000002");
  EXPECT_EQ(notSent.Info, "Error: " + unreachable);
  EXPECT_EQ(notSent.Failure, FailureKind::ConnectionLost);
  EXPECT_EQ(notSent.Progress, 25);
  engine.Shutdown(std::chrono::seconds(30));
  SetClosing(false);
}

}  // namespace
