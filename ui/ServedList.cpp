/*
 * Keeps a table model of the requests served for others, one row per request number. Opened
 * appends a row whose Request text comes from the action and file list, and Changed updates the
 * newest row with that number from later reports. data and headerData turn the rows into the five
 * columns, with Result also as every cell's tool tip. The list holds at most kMaxRows rows: at the
 * limit, Opened first drops one row to make room. Each change is wrapped in the begin/end or
 * dataChanged calls that Qt's model contract needs, so attached views stay in step.
 */
#include "ui/ServedList.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <algorithm>

#include "core/Jobs.h"

namespace {
// "list", or "download: a.txt, b.txt" from the request's file list.
QString RequestText(const QString& action, const QString& fileList) {
  // Static, so the pattern is built once; it splits on runs of CR and LF, so "a.txt\r\n\r\n b.txt
  // " gives the names "a.txt" and "b.txt" and the text "download: a.txt, b.txt".
  static const QRegularExpression lineBreak(QStringLiteral("[\r\n]+"));
  QStringList names;
  for (const QString& line : fileList.split(lineBreak, Qt::SkipEmptyParts))
    if (const QString name = line.trimmed(); !name.isEmpty()) names << name;
  // An empty action means "(sealed request)", whatever the file list holds.
  if (action.isEmpty()) return QCoreApplication::translate("ServedListModel", "(sealed request)");
  return names.isEmpty() ? action : action + QStringLiteral(": ") + names.join(QStringLiteral(", "));
}
}  // namespace

// A flat table: any valid parent has no rows or columns below it.
int ServedListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }
int ServedListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ServedListModel::data(const QModelIndex& index, int role) const {
  // An index beyond the rows, or an invalid one, gives an empty QVariant for every role.
  if (!index.isValid() || index.row() >= Count()) return {};
  const Row& r = FRows[index.row()];
  if (role == Qt::ToolTipRole) return r.Result;
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
    case colAddress: return r.Address;
    case colRequest: return r.Request;
    case colStarted: return r.Started;
    // Progress is rounded to a whole percent, so 42.6 shows as "43%".
    case colProgress: return QStringLiteral("%1%").arg(qRound(r.Progress));
    case colResult: return r.Result;
    default: return {};
  }
}

QVariant ServedListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // QT_TR_NOOP only marks the titles for extraction; tr translates them each time a header is
  // asked for.
  static const char* const titles[ColumnCount] = {QT_TR_NOOP("Friend"), QT_TR_NOOP("Request"), QT_TR_NOOP("Started"),
                                                  QT_TR_NOOP("Progress"), QT_TR_NOOP("Result")};
  return section >= 0 && section < ColumnCount ? tr(titles[section]) : QVariant();
}

void ServedListModel::Remove(int row) {
  if (row < 0 || row >= Count()) return;
  beginRemoveRows({}, row, row);
  FRows.removeAt(row);
  endRemoveRows();
}

void ServedListModel::Clear() {
  beginResetModel();
  FRows.clear();
  endResetModel();
}

void ServedListModel::Opened(const QString& number, const QString& address, const QString& action,
                             const QString& fileList) {
  // At 512 rows, the first row that is no longer jsActive goes; if every row is active, row 0 (the
  // oldest) goes instead, leaving 511 before the append.
  if (Count() >= kMaxRows) {
    const auto ended = std::find_if(FRows.begin(), FRows.end(), [](const Row& r) { return r.State != jsActive; });
    Remove(ended == FRows.end() ? 0 : int(ended - FRows.begin()));
  }
  // The row is appended at the end, so its position is the current count.
  beginInsertRows({}, Count(), Count());
  Row r;
  r.Number = number;
  r.Address = address;
  r.Request = RequestText(action, fileList);
  r.Started = ClockNow();
  r.State = jsActive;
  r.Result = StateName(jsActive);
  FRows.append(r);
  endInsertRows();
}

void ServedListModel::Changed(const QString& number, qint32 state, double progress, const QString& info) {
  // Searches from the end, so when a number repeats, the newest row gets the report; if no row has
  // the number, the report is dropped.
  for (int i = Count() - 1; i >= 0; --i) {
    Row& r = FRows[i];
    if (r.Number != number) continue;
    r.State = state;
    r.Progress = progress;
    // Finished is stamped on every report whose state is not active, so a second ending report
    // moves it forward.
    if (state != jsActive) r.Finished = ClockNow();
    // What the report says (why it failed, how far the volumes have gone),
    // else the state's name.
    r.Result = info.isEmpty() ? StateName(state) : info;
    // The whole row is marked changed, since State, Progress and Result may all differ.
    emit dataChanged(index(i, 0), index(i, ColumnCount - 1));
    return;
  }
}
