/*
 * Turns job state codes into names and gives the time of day as clock text. It also parses job
 * tags: SplitJobTag and ProgressReport::FromTag break a tag into a JobId, a total byte count and a
 * volume count, and ParseNumber throws ConvertError on a bad number. ServingRecordList holds the
 * request being served; OpenServingJob replaces it whole, and UpdateServingJob then changes it
 * with the same progress rule the job rows use.
 */
#include "core/Jobs.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTime>

#include "core/TextUtils.h"

namespace {

qint64 ParseNumber(const QString& part) {
  // The pattern rejects empty text, any sign other than a leading "-", and spaces. A digit string
  // too long for qint64 passes the pattern, but toLongLong then fails, so both cases throw.
  static const QRegularExpression decimal(QStringLiteral("^-?[0-9]+$"));
  bool ok = decimal.match(part).hasMatch();
  const qint64 value = ok ? part.toLongLong(&ok, 10) : 0;
  if (!ok) throw ConvertError(QStringLiteral("'%1' is not a valid integer value").arg(part).toStdString());
  return value;
}

}  // namespace

QString ClockNow() { return QTime::currentTime().toString(QStringLiteral("hh:mm:ss")); }

QString StateName(qint32 state) {
  switch (state) {
    case jsError: return QCoreApplication::translate("JobState", "Error");
    case jsActive: return QCoreApplication::translate("JobState", "Active");
    case jsDone: return QCoreApplication::translate("JobState", "Done");
    case jsStopped: return QCoreApplication::translate("JobState", "Stopped");
    default: return {};
  }
}

JobTag SplitJobTag(const QString& tag) {
  JobTag result;
  const QString trimmed = TrimText(tag);
  const int dot = trimmed.indexOf('.');
  if (dot < 0) return result;
  result.Id = trimmed.left(dot);
  const QString rest = trimmed.mid(dot + 1);
  const int second = rest.indexOf('.');
  if (second < 0) return result;
  const QString first = rest.left(second), last = rest.mid(second + 1);
  if (!first.isEmpty()) result.First = ParseNumber(first);
  if (!last.isEmpty()) result.Second = ParseNumber(last);
  return result;
}

ServingRecord* ServingRecordList::OpenServingJob(const QString& number, const QString& subject, const QString& address,
                                               const QString& action, const QString& text) {
  // Frees any record opened before, so afterwards the list holds just this one.
  Clear();
  ServingRecord* r = Add();
  r->SetNumber(number);
  r->SetSubject(subject);
  r->SetAddress(address);
  r->SetAction(action);
  r->SetText(text);
  r->SetInfo(QString());
  r->SetProgress(0);
  r->SetState(jsActive);
  r->SetSplit(0);
  r->SetSize(0);
  return r;
}

ProgressReport ProgressReport::FromTag(const QString& tag) {
  ProgressReport report{tag};
  // Without a dot, the whole untrimmed tag is the key and Size and Count stay 0.
  if (tag.contains('.')) {
    const JobTag parts = SplitJobTag(tag);
    report = {parts.Id, parts.First, parts.Second};
  }
  return report;
}

void ServingRecordList::UpdateServingJob(const QString& tag, qint32 state, const QString& info, bool additive,
                                        double progress) {
  // Parsing comes first, so a bad tag throws before any record changes; a key that matches no
  // record changes nothing.
  const ProgressReport report = ProgressReport::FromTag(tag);
  for (int i = 0; i < Count(); ++i) {
    ServingRecord* r = Items(i);
    if (r->Number() != report.Key) continue;
    r->SetProgress(ProgressReport::Next(r->Progress(), additive, progress));
    r->SetState(state);
    r->SetInfo(info);
    r->SetSplit(report.Count);
    r->SetSize(report.Size);
    return;
  }
}
