// The time and the memory that showing a listing of a flat folder of 100,000
// files (or FILES) adds to the requester's window, and the time to sort it
// by each column in each direction and to select every row and read the
// names a download asks for; against the file tree as it was before (a
// QTreeWidget with one QTreeWidgetItem per row, filled and sorted the same
// way) in the same run. Each way runs in a child process of its own on the
// offscreen platform, which reports its resident memory before the listing
// is shown, while it is shown (the listing's own text dropped) and at its
// peak, and the times.
// Usage: bench_listing_window [FILES] [RUNS]
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ProcessMemory.h"
#include "core/TextUtils.h"
#include "engine/Engine.h"
#include "ui/FileListModel.h"
#include "ui/MainWindow.h"

namespace {

// A listing as a peer sends it for a folder of photos, in the order of the
// folder on disk (not sorted), a few subfolders among the files.
QList<QPair<QString, QString>> MakeListing(int files) {
  std::vector<int> order(files);
  std::iota(order.begin(), order.end(), 0);
  std::mt19937 random(20240601);
  std::shuffle(order.begin(), order.end(), random);
  QList<QPair<QString, QString>> listing;
  listing.reserve(files + 3);
  for (const int n : order)
    listing.append({QStringLiteral("IMG_%1 holiday.jpg").arg(n, 6, 10, QChar('0')),
                    FormatSizeKB(200000 + qint64(random() % 8000000))});
  for (const char* folder : {"Beach/", "Mountains/", "album/"}) listing.append({QString::fromLatin1(folder), "DIR"});
  return listing;
}

// The file tree as it was: one item per row; the ".." row first, then the
// folders, then the files, in either sort order; within each, names compare
// without case and sizes by their kilobytes, then as text.
enum OldRowKind { orUp = 0, orFolder = 1, orFile = 2 };

OldRowKind KindOf(const QTreeWidgetItem& item) {
  const QVariant kind = item.data(0, Qt::UserRole);
  return kind.isValid() ? OldRowKind(kind.toInt()) : orFile;
}

class OldFileItem : public QTreeWidgetItem {
public:
  using QTreeWidgetItem::QTreeWidgetItem;
  bool operator<(const QTreeWidgetItem& other) const override {
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    const OldRowKind mine = KindOf(*this), theirs = KindOf(other);
    if (mine != theirs) {
      const bool ascending = !treeWidget() || treeWidget()->header()->sortIndicatorOrder() == Qt::AscendingOrder;
      return ascending ? mine < theirs : mine > theirs;
    }
    const QString a = text(column), b = other.text(column);
    if (const qint64 x = data(1, Qt::UserRole).toLongLong(), y = other.data(1, Qt::UserRole).toLongLong();
        column == 1 && x != y)
      return x < y;
    return a.compare(b, Qt::CaseInsensitive) < 0;
  }
};

class OldFileTree {
public:
  OldFileTree() {
    FTree.setColumnCount(2);
    FTree.setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size")});
    FTree.headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    FTree.setColumnWidth(0, 300);
    FTree.setRootIsDecorated(false);
    FTree.setSelectionMode(QAbstractItemView::ExtendedSelection);
    FTree.setSelectionBehavior(QAbstractItemView::SelectRows);
    FTree.setSortingEnabled(true);
    FTree.sortByColumn(0, Qt::AscendingOrder);
    FTree.header()->setStretchLastSection(true);
    FTree.resize(MainWindow::kWidth, 400);
    FTree.show();
  }
  QTreeWidget& Tree() { return FTree; }

  void Fill(const QList<QPair<QString, QString>>& files, const QIcon& folderImage, const QIcon& fileImage) {
    FTree.setUpdatesEnabled(false);
    FTree.clear();
    for (const auto& [name, size] : files) {
      const bool folder = name.size() > 1 && name.endsWith(u'/') && size == QLatin1String("DIR");
      auto* item = new OldFileItem(&FTree, {folder ? name.chopped(1) : name, folder ? QString() : ListedSizeText(size)});
      item->setData(1, Qt::UserRole, folder ? -1 : ListedSizeKB(size));
      item->setIcon(0, folder ? folderImage : fileImage);
      item->setData(0, Qt::UserRole, int(folder ? orFolder : orFile));
      item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    FTree.setUpdatesEnabled(true);
    if (QTreeWidgetItem* first = FTree.topLevelItem(0)) {
      FTree.setCurrentItem(first);
      first->setSelected(true);
    }
  }

  QString SelectedFileList() const {
    QString list;
    for (const QTreeWidgetItem* item : FTree.selectedItems()) {
      if (KindOf(*item) == orUp) continue;
      list += item->text(0) + QStringLiteral("\r\n");
    }
    return list;
  }

private:
  QTreeWidget FTree;
};

// Runs what is queued (the old tree sorts after a fill from its event loop)
// and paints the tree's rows now.
void Settle(QAbstractItemView& view) {
  QApplication::processEvents();
  QApplication::processEvents();
  view.viewport()->repaint();
}

constexpr int kSorts = 4;
const struct {
  int Column;
  Qt::SortOrder Order;
  const char* Name;
} kSortSteps[kSorts] = {{1, Qt::AscendingOrder, "size up"},
                        {1, Qt::DescendingOrder, "size down"},
                        {0, Qt::DescendingOrder, "name down"},
                        {0, Qt::AscendingOrder, "name up"}};

// In the child: the listing shown one way, then sorted and selected; one line of figures.
int RunChild(const QString& mode, int files) {
  const bool model = mode == QLatin1String("model");
  QTemporaryDir conf;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<OldFileTree> old;
  if (model) {
    window = std::make_unique<MainWindow>(std::make_unique<Engine>(conf.path()));
    window->TheEngine().SetSecondStart(true);
    window->show();
  } else {
    old = std::make_unique<OldFileTree>();
  }
  QAbstractItemView& view = model ? static_cast<QAbstractItemView&>(*window->tlFiles) : old->Tree();
  const QIcon folderImage = view.style()->standardIcon(QStyle::SP_DirIcon);
  const QIcon fileImage = view.style()->standardIcon(QStyle::SP_FileIcon);
  Settle(view);

  auto listing = std::make_unique<QList<QPair<QString, QString>>>(MakeListing(files));
  const qint64 before = StatusKiB("VmRSS");
  ResetPeak();
  QElapsedTimer clock;
  clock.start();
  if (model)
    window->FillFileTree(*listing);
  else
    old->Fill(*listing, folderImage, fileImage);
  Settle(view);
  const double fillSeconds = clock.nsecsElapsed() / 1e9;
  listing.reset();  // what the reply brought is gone; the rows stay
  const qint64 held = StatusKiB("VmRSS");

  double sortSeconds[kSorts];
  for (int s = 0; s < kSorts; ++s) {
    clock.restart();
    if (model)
      window->tlFiles->sortByColumn(kSortSteps[s].Column, kSortSteps[s].Order);
    else
      old->Tree().sortByColumn(kSortSteps[s].Column, kSortSteps[s].Order);
    Settle(view);
    sortSeconds[s] = clock.nsecsElapsed() / 1e9;
  }

  clock.restart();
  view.selectAll();
  const QString asked = model ? window->SelectedFileList(false) : old->SelectedFileList();
  const double selectSeconds = clock.nsecsElapsed() / 1e9;
  const qint64 peak = StatusKiB("VmHWM");
  const qint64 rows = view.model()->rowCount();
  const qint64 names = asked.count(QLatin1String("\r\n"));

  std::printf("%lld %lld %lld %lld %lld %.4f", before, held, peak, rows, names, fillSeconds);
  for (const double s : sortSeconds) std::printf(" %.4f", s);
  std::printf(" %.4f\n", selectSeconds);
  return rows == files + 3 && names == rows ? 0 : 1;
}

struct Figures {
  double Held = 0, Peak = 0, Fill = 0, Select = 0;
  double Sort[kSorts] = {};
};

Figures RunInChild(const QString& mode, int files) {
  QProcess child;
  child.setProcessChannelMode(QProcess::SeparateChannels);
  child.start(QCoreApplication::applicationFilePath(), {"--child", mode, QString::number(files)});
  if (!child.waitForFinished(-1) || child.exitCode() != 0)
    qFatal("the %s run failed: %s", qPrintable(mode), child.readAllStandardError().constData());
  const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
  if (fields.size() != 7 + kSorts) qFatal("unexpected figures from the %s run", qPrintable(mode));
  const double before = fields[0].toDouble();
  Figures f;
  f.Held = (fields[1].toDouble() - before) / 1024;
  f.Peak = (fields[2].toDouble() - before) / 1024;
  f.Fill = fields[5].toDouble();
  for (int s = 0; s < kSorts; ++s) f.Sort[s] = fields[6 + s].toDouble();
  f.Select = fields[6 + kSorts].toDouble();
  return f;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Series {
  std::vector<double> Held, Peak, Fill, Select, Sort[kSorts];
  void Add(const Figures& f) {
    Held.push_back(f.Held), Peak.push_back(f.Peak), Fill.push_back(f.Fill), Select.push_back(f.Select);
    for (int s = 0; s < kSorts; ++s) Sort[s].push_back(f.Sort[s]);
  }
};

void PrintRun(const char* way, const Figures& f) {
  std::printf("  %-12s shown +%.1f MiB (peak +%.1f), fill %.3f s, sorts", way, f.Held, f.Peak, f.Fill);
  for (int s = 0; s < kSorts; ++s) std::printf(" %.3f", f.Sort[s]);
  std::printf(" s, select all %.3f s\n", f.Select);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.value(1) == QLatin1String("--child")) return RunChild(args.value(2), args.value(3).toInt());

  const int files = args.size() > 1 ? std::max(1, args[1].toInt()) : 100000;
  const int runs = args.size() > 2 ? std::max(1, args[2].toInt()) : 3;
  Series model, items;
  for (int run = 0; run < runs; ++run) {
    // Each run takes turns at going first.
    Figures m, i;
    if (run % 2 == 0) {
      m = RunInChild("model", files);
      i = RunInChild("items", files);
    } else {
      i = RunInChild("items", files);
      m = RunInChild("model", files);
    }
    model.Add(m), items.Add(i);
    std::printf("run %d:\n", run + 1);
    PrintRun("model/view", m);
    PrintRun("item per row", i);
    std::fflush(stdout);
  }
  std::printf("%d files and 3 folders; median of %d runs (sorts: ", files, runs);
  for (int s = 0; s < kSorts; ++s) std::printf("%s%s", s ? ", " : "", kSortSteps[s].Name);
  std::printf(")\n");
  const auto line = [](const char* what, const std::vector<double>& m, const std::vector<double>& i, const char* unit) {
    std::printf("  %-18s model/view %9.3f %s, item per row %9.3f %s, ratio item/model %6.1f\n", what, Median(m), unit,
                Median(i), unit, Median(i) / std::max(Median(m), 1e-6));
  };
  line("memory shown", model.Held, items.Held, "MiB");
  line("memory peak", model.Peak, items.Peak, "MiB");
  line("show (fill+paint)", model.Fill, items.Fill, "s  ");
  for (int s = 0; s < kSorts; ++s) line((std::string("sort ") + kSortSteps[s].Name).c_str(), model.Sort[s], items.Sort[s], "s  ");
  line("select all + names", model.Select, items.Select, "s  ");
  return 0;
}
