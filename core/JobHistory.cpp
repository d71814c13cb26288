/*
 * Saves job rows that are not active to a JSON array file and loads them back into a JobRowModel.
 * Saving writes through QSaveFile, so the old file stays in place unless commit succeeds. Loading
 * refuses an oversized or non-array file, skips bad entries and numbers already in the model, and
 * restores through RestoreJobRow.
 */
#include "core/JobHistory.h"

#include <QFile>
#include <algorithm>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <set>

#include "core/JobRows.h"
#include "core/Jobs.h"

namespace {

// Sizes and volume counts go out as doubles because JSON numbers are doubles; values above 2^53
// lose precision.
QJsonObject ToJson(const JobRow& r) {
  return {{"number", r.Number},     {"subject", r.Subject},   {"address", r.Address},
          {"started", r.Started},   {"finished", r.Finished}, {"progress", r.Progress},
          {"state", r.State},       {"action", r.Action},     {"text", r.Text},
          {"info", r.Info},         {"failure", int(r.Failure)}, {"volumes", double(r.Split)},
          {"bytes", double(r.Size)}, {"savedIn", r.SavedIn}};
}

bool FromJson(const QJsonObject& o, JobRow& r) {
  r.Number = o.value("number").toString();
  // A missing state reads as -1, so an entry without one is refused along with an empty number or
  // an active state, which saving never writes.
  r.State = o.value("state").toInt(-1);
  if (r.Number.isEmpty() || r.State == jsActive || r.State < 0) return false;
  r.Subject = o.value("subject").toString();
  r.Address = o.value("address").toString();
  r.Started = o.value("started").toString();
  r.Finished = o.value("finished").toString();
  // Progress is clamped, so 150 in the file becomes 100.
  r.Progress = std::clamp(o.value("progress").toDouble(), 0.0, 100.0);
  r.Action = o.value("action").toString();
  r.Text = o.value("text").toString();
  r.Info = o.value("info").toString();
  const int failure = o.value("failure").toInt();
  // A failure number outside 0 to Undeliverable becomes Internal; -1 does.
  r.Failure = failure >= 0 && failure <= int(FailureKind::Undeliverable) ? FailureKind(failure) : FailureKind::Internal;
  r.Split = qint64(o.value("volumes").toDouble());
  r.Size = qint64(o.value("bytes").toDouble());
  r.SavedIn = o.value("savedIn").toString();
  return true;
}

}  // namespace

bool SaveJobHistory(const QString& path, const JobRowModel& model) {
  QJsonArray rows;
  // The cap counts rows written, not rows scanned, so active rows take no slot.
  for (int i = 0; i < model.Count() && rows.size() < JobRowModel::kMaxRows; ++i)
    if (model.Row(i).State != jsActive) rows.append(ToJson(model.Row(i)));
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(QJsonDocument(rows).toJson(QJsonDocument::Compact));
  return file.commit();
}

int LoadJobHistory(const QString& path, JobRowModel& model) {
  QFile file(path);
  // The size check rejects a long file before any parsing; the read is bounded as well.
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxHistoryBytes) return 0;
  const QJsonDocument doc = QJsonDocument::fromJson(file.read(kMaxHistoryBytes));
  if (!doc.isArray()) return 0;
  // Seeded with the numbers already in the model, so loading the same file twice adds nothing, and
  // within the file the first entry of a number wins.
  std::set<QString> there;
  for (int i = 0; i < model.Count(); ++i) there.insert(model.Row(i).Number);
  int loaded = 0;
  for (const QJsonValue& v : doc.array()) {
    JobRow r;
    // The limit counts restored rows only, so skipped entries do not use it up.
    if (loaded >= JobRowModel::kMaxRows || !v.isObject() || !FromJson(v.toObject(), r) || there.contains(r.Number))
      continue;
    there.insert(r.Number);
    model.RestoreJobRow(r);
    ++loaded;
  }
  return loaded;
}
