/*
 * Fills, serves and sorts the file tree's rows. SetListing clears the compact stores, fills them
 * entry by entry in listing order, and then SortEntries builds FOrder, which maps each view row to
 * an entry. data and the row accessors go through FOrder, and Name and SizeText cut an entry's
 * text out of the shared strings between two end offsets. sort puts FOrder in the new order and
 * moves the persistent indexes, so the current row and the selection stay on the same entries.
 */
#include "ui/FileListModel.h"

#include <QCoreApplication>
#include <algorithm>
#include <limits>
#include <numeric>

#include "core/TextUtils.h"

void FileListModel::SetImages(const QIcon& up, const QIcon& folder, const QIcon& file) {
  FImages[UpRow] = up;
  FImages[FolderRow] = folder;
  FImages[FileRow] = file;
  // Only the name column shows a picture, so only that column is reported as changed; an empty
  // model has no range to report.
  if (!FOrder.empty()) emit dataChanged(index(0, colName), index(Count() - 1, colName), {Qt::DecorationRole});
}

void FileListModel::SetListing(const QList<QPair<QString, QString>>& files, bool withUp, const QString& upToolTip) {
  beginResetModel();
  FNames.clear();
  FSizes.clear();
  FNameEnd.clear();
  FSizeEnd.clear();
  FSizeKB.clear();
  FKind.clear();
  FOrder.clear();
  FUpToolTip = upToolTip;

  // One pass to size every store, so that filling allocates once.
  qsizetype nameChars = withUp ? 2 : 0, sizeChars = 0;
  for (const auto& [name, size] : files) nameChars += name.size(), sizeChars += size.size();
  // The offsets are 32 bits: a listing is a mail's text, far below that,
  // but one beyond it is cut where it would overflow rather than misread.
  constexpr qsizetype kMaxChars = std::numeric_limits<quint32>::max();
  const size_t entries = size_t(files.size()) + (withUp ? 1 : 0);
  FNames.reserve(std::min(nameChars, kMaxChars));
  FSizes.reserve(std::min(sizeChars, kMaxChars));
  FNameEnd.reserve(entries);
  FSizeEnd.reserve(entries);
  FSizeKB.reserve(entries);
  FKind.reserve(entries);

  const auto append = [this](QStringView name, QStringView size, Kind kind, qint64 kb) {
    FNames += name;
    FSizes += size;
    FNameEnd.push_back(quint32(FNames.size()));
    FSizeEnd.push_back(quint32(FSizes.size()));
    FSizeKB.push_back(kb);
    FKind.push_back(kind);
  };
  if (withUp) append(u"..", {}, UpRow, -1);
  for (const auto& [name, size] : files) {
    // Stops at the first entry that would push either text past kMaxChars, so that entry and every
    // later one are left out.
    if (FNames.size() + name.size() > kMaxChars || FSizes.size() + size.size() > kMaxChars) break;
    // A bare "/" is not taken as a folder, since dropping its "/" would leave an empty name.
    if (name.size() > 1 && name.endsWith(u'/') && size == QLatin1String("DIR"))
      append(QStringView(name).chopped(1), {}, FolderRow, -1);
    else
      append(name, size, FileRow, ListedSizeKB(size));
  }
  // One row per entry, the ".." entry included; SortEntries fills in the values.
  FOrder.resize(FKind.size());
  SortEntries();
  endResetModel();
}

void FileListModel::Clear() { SetListing({}, false); }

QStringView FileListModel::Name(int entry) const {
  // Entry 0 starts at offset 0 and each later entry starts where the one before it ends. Example:
  // names "..", "a" give FNameEnd {2, 3}, so entry 1 is mid(2, 1), which is "a".
  const quint32 start = entry > 0 ? FNameEnd[entry - 1] : 0;
  return QStringView(FNames).mid(start, FNameEnd[entry] - start);
}

QStringView FileListModel::SizeText(int entry) const {
  const quint32 start = entry > 0 ? FSizeEnd[entry - 1] : 0;
  return QStringView(FSizes).mid(start, FSizeEnd[entry] - start);
}

FileListModel::Kind FileListModel::KindAt(int row) const {
  return row >= 0 && row < Count() ? FKind[FOrder[row]] : FileRow;
}

QString FileListModel::NameAt(int row) const {
  return row >= 0 && row < Count() ? Name(FOrder[row]).toString() : QString();
}

QString FileListModel::SizeAt(int row) const {
  if (row < 0 || row >= Count() || FKind[FOrder[row]] != FileRow) return {};
  return ListedSizeText(SizeText(FOrder[row]).toString());
}

int FileListModel::FirstEntryRow() const {
  if (FOrder.empty()) return -1;
  // When ".." is the only row, that row is returned.
  return KindAt(0) == UpRow && Count() > 1 ? 1 : 0;
}

int FileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : Count(); }

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= Count()) return {};
  const int row = index.row();
  switch (role) {
    case Qt::DisplayRole:
      return index.column() == colName ? NameAt(row) : SizeAt(row);
    case Qt::DecorationRole:
      return index.column() == colName ? QVariant(FImages[KindAt(row)]) : QVariant();
    case Qt::TextAlignmentRole:
      return index.column() == colSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    case Qt::ToolTipRole:
      return index.column() == colName && KindAt(row) == UpRow ? QVariant(FUpToolTip) : QVariant();
    default:
      return {};
  }
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::TextAlignmentRole && section == colSize) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  // The column titles are the window's texts.
  switch (section) {
    case colName: return QCoreApplication::translate("MainWindow", "Name");
    case colSize: return QCoreApplication::translate("MainWindow", "Size");
    default: return {};
  }
}

bool FileListModel::Less(int a, int b) const {
  // Kind is compared before the sort order is applied, so "..", then folders, then files, in
  // either direction.
  if (FKind[a] != FKind[b]) return FKind[a] < FKind[b];
  int order = 0;
  if (FSortColumn == colName) {
    order = Name(a).compare(Name(b), Qt::CaseInsensitive);
  } else if (FSortColumn == colSize) {
    if (FSizeKB[a] != FSizeKB[b])
      order = FSizeKB[a] < FSizeKB[b] ? -1 : 1;
    else
      order = SizeText(a).compare(SizeText(b), Qt::CaseInsensitive);
  }
  // When order is 0 (equal values, or a column that is neither name nor size), Less is false both
  // ways, so stable_sort keeps these entries in the order it found them.
  return FSortOrder == Qt::AscendingOrder ? order < 0 : order > 0;
}

void FileListModel::SortEntries() {
  // FOrder is reset to listing order before every sort, so ties come out in listing order and not
  // in the order of the sort before.
  std::iota(FOrder.begin(), FOrder.end(), 0);
  std::stable_sort(FOrder.begin(), FOrder.end(), [this](int a, int b) { return Less(a, b); });
}

void FileListModel::sort(int column, Qt::SortOrder order) {
  FSortColumn = column;
  FSortOrder = order;
  if (FOrder.empty()) return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // The old row-to-entry map turns each persistent index's old row into its entry, and rowOfEntry
  // then gives that entry's new row. Example: an entry at row 0 before the sort and row 5 after it
  // moves that index from row 0 to row 5.
  const std::vector<int> before = FOrder;
  SortEntries();
  // The current row and the selection move with their entries.
  std::vector<int> rowOfEntry(FOrder.size());
  for (size_t row = 0; row < FOrder.size(); ++row) rowOfEntry[FOrder[row]] = int(row);
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  to.reserve(from.size());
  for (const QModelIndex& i : from) to.append(index(rowOfEntry[before[i.row()]], i.column()));
  changePersistentIndexList(from, to);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
