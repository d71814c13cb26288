// What the exchange's worker threads and its reply handler report to: the
// job rows of our requests, the serving record, the file tree, and the two
// values they ask for. PeerExchange is the real host; tests put a recording host
// in its place.
//
// Every call runs on the main thread: the reply handler calls directly, a
// worker thread by a synchronous call that does nothing once the program is
// closing or the worker is cancelled (CallOnMain, exchange/Worker.h).
#pragma once

#include <QString>
#include <optional>

#include "core/FailureReport.h"
#include "core/Jobs.h"
#include "core/Result.h"
#include "message/PeerMessage.h"

// One of our own requests, as its job row holds it.
struct OwnRequest {
  QString RemoteAddress;  // where the request went, as the user typed it
  QString Command;        // "list" or "download"
  QString LocalAddress;   // the own address it went out under
  QByteArray Ephemeral;   // the secret key its answer is sealed for (empty: none)
  QByteArray FriendKey;   // the friend's key it was sealed with, or its answer was (empty: neither)
};

class ExchangeHost {
public:
  virtual ~ExchangeHost() = default;

  // Replaces the serving record with a new one, Active at 0 %.
  virtual void OpenServingJob(const QString& number, const QString& subject, const QString& address,
                              const QString& action, const QString& text) = 0;
  // Applies a serving report (tag: JobId, or JobId.total.count) to the record;
  // the serving threads report their progress whole (not additive), the
  // share of the reply's bytes sent.
  virtual void UpdateServingJob(const QString& tag, qint32 state, const QString& info, bool additive,
                                double progress) = 0;
  // Applies a report to the row of one of our requests; failure: what kind
  // of failure a report of state Error tells.
  virtual void UpdateJobRow(const QString& ident, qint32 state, const QString& message, bool additive,
                            double progress, FailureKind failure) = 0;
  // The download jobId was unpacked into folder (before its row says Done).
  virtual void DownloadSaved(const QString& jobId, const QString& folder) = 0;
  // A request mail that could not be sent: its row ends in Error with the
  // report's headline, and the person is told the report. The preset applies
  // it as any other report.
  virtual void RequestNotSent(const QString& jobId, double progress, const FailureReport& report) {
    UpdateJobRow(jobId, jsError, peer::kErrorPrefix + report.Headline, false, progress, report.Kind);
  }
  // The listing of request jobId came back: it replaces the file tree.
  virtual void ListingArrived(const QString& jobId, const QString& listing) = 0;
  // The request that this program issued under jobId, while its row is
  // Active; none for any other stamp (a reply to it is no reply of ours).
  virtual std::optional<OwnRequest> ActiveRequest(const QString& jobId) const = 0;
  // A request of address could be opened in the private format: from now
  // on its requests in the older format are refused.
  virtual void SpokePrivately(const QString& address) { Q_UNUSED(address) }
  // A private answer to our request jobId came under the friend's key: the
  // request keeps it (also across a restart), and takes only private answers from now on.
  virtual void AnsweredPrivately(const QString& jobId, const QByteArray& friendKey) {
    Q_UNUSED(jobId) Q_UNUSED(friendKey)
  }
};
