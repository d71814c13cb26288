// The rows of the file tree: the entries of the last listing received, a ".."
// row above them below the top of a share, folders before files. A listing
// of a flat folder may hold 100,000 entries and more, so the rows are kept
// compactly (all names in one text, all size texts in another, offsets into
// them, a kind per row) and the model sorts them itself, once per fill or
// header click, on an order of row numbers.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>
#include <QPair>
#include <QString>
#include <cstdint>
#include <vector>

class FileListModel : public QAbstractTableModel {
  Q_OBJECT
public:
  enum Column { colName, colSize, ColumnCount };
  // What a row stands for; rows keep this order in either sort direction.
  enum Kind : quint8 { UpRow, FolderRow, FileRow };

  using QAbstractTableModel::QAbstractTableModel;

  // The pictures of the three kinds of rows.
  void SetImages(const QIcon& up, const QIcon& folder, const QIcon& file);

  // Replaces every row by the listing's (name, size text) pairs, sorted by
  // the sort column and order in force. A name ending in "/" with the size
  // "DIR" is a folder, shown without its "/" and without a size; a file's
  // size text is shown as a person reads it. withUp: a ".." row first, whose
  // tool tip is upToolTip.
  void SetListing(const QList<QPair<QString, QString>>& files, bool withUp, const QString& upToolTip = {});
  void Clear();

  int Count() const { return int(FOrder.size()); }
  // What the row stands for; a row outside the rows counts as a file.
  Kind KindAt(int row) const;
  // The name as shown (a folder without its "/"); empty outside the rows.
  QString NameAt(int row) const;
  // The size as shown; empty for folders, the ".." row and outside the rows.
  QString SizeAt(int row) const;
  // The row that shows the listing's first entry that is not the ".." row
  // in the sort order, else the ".." row; -1 without rows.
  int FirstEntryRow() const;

  int SortColumn() const { return FSortColumn; }
  Qt::SortOrder SortOrder() const { return FSortOrder; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // Names compare without regard to case; sizes by the kilobytes they
  // stand for, then as text; a column below 0 keeps the listing's order.
  // Equal rows keep the listing's order. The ".." row, the folders and the
  // files stay in this order either way.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
  // Entry e's name and size text, as listed (a folder's name without its "/").
  QStringView Name(int entry) const;
  QStringView SizeText(int entry) const;
  // Puts FOrder into the order of the sort column.
  void SortEntries();
  bool Less(int a, int b) const;

  // Per entry, in the order of the listing (the ".." row is entry 0 when there).
  QString FNames, FSizes;            // every name and every size text, one after the other
  std::vector<quint32> FNameEnd;     // where entry e's name ends in FNames (starts where e-1's ends)
  std::vector<quint32> FSizeEnd;     // the same for FSizes
  std::vector<qint64> FSizeKB;       // the kilobytes of a file's size text; -1 for any other text
  std::vector<Kind> FKind;
  // Per row of the view: its entry.
  std::vector<int> FOrder;

  int FSortColumn = colName;
  Qt::SortOrder FSortOrder = Qt::AscendingOrder;
  QIcon FImages[3];
  QString FUpToolTip;
};
