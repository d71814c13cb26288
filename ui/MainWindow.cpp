/*
 * The main window: an address bar that asks a friend's share for listings, a file list filled from
 * those listings, a collapsible State panel whose tabs show either the engine's requests or what
 * friends asked of this side, a status bar and a tray icon. The window owns the Engine and reacts
 * to its signals, while actions carry every command and RunAction first refreshes their enabled
 * state through CheckState or aCheckSessionExecute. FListAddress and FListFolder hold the place of
 * the listing shown; IssueRequest, SetListingPlace, FillFileTree and the file-row handlers all
 * read or set them. Going online goes through SetOnline, loudly and by the person's choice, or
 * through GoOnlineQuietly, which retries on a single-shot timer.
 */
#include "ui/MainWindow.h"

#include <algorithm>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QFileInfo>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

#include "core/Jobs.h"
#include "core/Options.h"
#include "core/TextUtils.h"
#include "platform/Closing.h"
#include "platform/ErrorLog.h"
#include "platform/Settings.h"
#include "platform/Version.h"
#include "ui/FileListModel.h"
#include "ui/ImageLists.h"
#include "ui/ServedList.h"
#include "ui/dialogs/AboutDialog.h"
#include "ui/dialogs/AccountDialog.h"
#include "ui/dialogs/DownloadDialog.h"
#include "ui/dialogs/ErrorDialog.h"
#include "ui/dialogs/KeysDialog.h"
#include "ui/dialogs/OptionsDialog.h"
#include "ui/dialogs/PropertiesDialog.h"
#include "ui/dialogs/ShareDialog.h"

namespace {


// Images of the MAIN strip.
enum MainImage {
  // Indexes into ilMain. Every use checks them against the strip's size, so a shorter strip leaves
  // a control without an icon rather than reading past the list; the numbers missing between them
  // are not used here.
  imgRefresh = 8, imgStop = 9, imgCollapse = 10, imgExpand = 11, imgProperties = 12, imgRemove = 14,
  imgRemoveAll = 15, imgJobRow = 16, imgActive = 18, imgDone = 19, imgStopped = 20, imgError = 21
};

// Maps a job state to its picture; any state other than active, done or stopped, jsError included,
// gets the error image.
int StateImage(int state) {
  switch (state) {
    case jsActive: return imgActive;
    case jsDone: return imgDone;
    case jsStopped: return imgStopped;
    default: return imgError;
  }
}

}  // namespace

// The State list as the window shows it: the row image in front of the subject,
// the state image in front of the state's name.
class StateListModel : public QIdentityProxyModel {
public:
  // FImages is a QList value taken from the list passed in, so it holds whatever images that list
  // held at construction.
  StateListModel(const QList<QIcon>& images, QObject* parent) : QIdentityProxyModel(parent), FImages(images) {}
  // Only the decoration role of the subject and state columns is replaced; every other role and
  // column passes through the identity proxy unchanged.
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DecorationRole && index.isValid()) {
      // The subject column always gets the row image, the state column the image of the row's
      // StateRole value, and every other column -1, which falls through to the source's own data.
      const int image = index.column() == JobRowModel::colSubject ? imgJobRow
                        : index.column() == JobRowModel::colState
                            ? StateImage(QIdentityProxyModel::data(index, JobRowModel::StateRole).toInt())
                            : -1;
      // An index outside the strip, as with too few images loaded, falls back to the source
      // model's decoration.
      if (image >= 0 && image < FImages.size()) return FImages[image];
    }
    // Also reached for a decoration when the index is invalid or no image applies.
    return QIdentityProxyModel::data(index, role);
  }

private:
  QList<QIcon> FImages;
};

namespace {

// Images of the TREE strip.
enum TreeImage { imgFolder = 0, imgFolderUp = 1, imgDocument = 2 };

// The folder above a folder of a share ("/" above the top's folders).
QString FolderAbove(const QString& folder) {
  // Worked: "/a/b" has its last slash at 2 and gives "/a"; "/a" and "/" have it at 0 and give "/";
  // text without a slash gives -1 and also "/".
  const int slash = folder.lastIndexOf(u'/');
  return slash <= 0 ? QStringLiteral("/") : folder.left(slash);
}

}  // namespace

// Builds the window in a fixed order, then wires the engine's signals, then restores the last
// run's layout and starts the timers; the engine is owned from here until the destructor frees it.
MainWindow::MainWindow(std::unique_ptr<Engine> engine, QWidget* parent)
    : QMainWindow(parent), FEngine(std::move(engine)) {
  setObjectName(QStringLiteral("MainWindow"));
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSize(8);
  setFont(font);

  // 1. size (the engine has lowered the exit flag).
  resize(kWidth, kHeight);
  // 2. images, the application icon and the status picture.
  LoadImageLists();
  // Actions come before the controls and menus because both take them as default actions or
  // entries; the tray comes after the menus because it takes pmTray as its context menu.
  CreateActions();
  CreateControls();
  CreateMenus();
  CreateTray();
  setWindowIcon(FIconOffline);
  QApplication::setWindowIcon(FIconOffline);

  // 4. the poll timer; what the engine reports is shown.
  Engine* kestro = FEngine.get();
  // The timer belongs to the engine; the window only names it and keeps a pointer to it.
  tmTimer = &kestro->PollTimer();
  tmTimer->setObjectName(QStringLiteral("tmTimer"));
  // New mail is pushed while the engine's watcher waits in IDLE.
  connect(kestro, &Engine::PushChanged, this, [this] {
    // While offline a push report changes nothing on screen.
    if (!Online()) return;
    ShowOnlineState(true);
    // The online text follows, unless a job's text replaced it since.
    if (sbPanel1->text() == FOnlineStateText) SayOnlineState();
  });
  // An empty failure clears the stored one, so the next SayOnlineState shows the plain online text
  // again; the time is kept for the "at HH:mm" part of the failure text.
  connect(kestro, &Engine::MailboxChecked, this, [this](const QString& failure) {
    FMailboxFailure = failure;
    FMailboxFailureAt = QTime::currentTime();
    // The panel is rewritten only while it still shows the online text, so a job's status text
    // stays until another replaces it.
    const bool showsOnline = sbPanel1->text() == FOnlineStateText;
    if (showsOnline && Online()) SayOnlineState();
  });
  connect(kestro, &Engine::ListingPlace, this, &MainWindow::SetListingPlace);
  connect(kestro, &Engine::ListingArrived, this, &MainWindow::FillFileTree);
  // Two slots take this signal and run in the order they are connected: the status bar first, then
  // NoteJobEnd; the second lambda uses only the first two arguments, which Qt allows.
  connect(kestro, &Engine::JobChanged, this, [this](int row, qint32 state, const QString& text) {
    ShowJobStatus(state, text);
    // A row that leaves the Active state loses its selection; the focus stays.
    if (state != jsActive && row >= 0)
      tlState->selectionModel()->select(FStateModel->index(row, 0),
                                        QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  });
  // Notifications for requests that end while the window is not in front.
  connect(kestro, &Engine::JobChanged, this, [this](int row, qint32 state) { NoteJobEnd(row, state); });
  // Queued, so the error box opens from the event loop after the engine's reporting call has
  // returned rather than inside it.
  connect(kestro, &Engine::JobFailed, this, &MainWindow::ShowJobError, Qt::QueuedConnection);
  connect(kestro, &Engine::AddressRemembered, this, &MainWindow::FillAddressBox);
  // A sign-in that ended while online (its renewal refused): the account
  // dialog asks for a new one, unless another dialog is up (going online
  // says it then).
  connect(
      kestro, &Engine::SignInEnded, this,
      [this](const QString& message) {
        ShowStatusText(u' ' + message);
        // No second dialog over one already open, and nothing when the account action is turned
        // off; the status text set above is all that is shown then.
        if (QApplication::activeModalWidget() || !aConfiguration->isEnabled()) return;
        // Only a confirmed dialog leads to going online, and only when the engine is neither
        // online nor on its way there.
        if (aConfigurationExecute(false, message) && !Online() && !FEngine->GoingOnline())
          RunAction(aOnline);
      },
      Qt::QueuedConnection);
  connect(kestro, &Engine::ServingJobOpened, FServedModel, &ServedListModel::Opened);
  // FServedModel is the receiver's context, so the connection ends with the model; the lambda
  // forwards all four values to Changed.
  connect(kestro, &Engine::ServingJobChanged, FServedModel,
          [this](const QString& number, qint32 state, double progress, const QString& info) {
            FServedModel->Changed(number, state, progress, info);
          });

  // Centres the window on the primary screen's free area; RestoreLayout below may replace this
  // with the saved geometry.
  if (const QScreen* screen = QApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(kWidth / 2, kHeight / 2));
  }
  // KESTRO_VERSION is a macro turned into text at compile time.
  setWindowTitle(tr("Kestro %1").arg(QStringLiteral(KESTRO_VERSION)));
  sbPanel0->setText(u' ' + tr("Offline"));
  // Sets the Online and Offline actions and the status-bar button from the engine's state before
  // anything is shown.
  aCheckSessionExecute();
  // 6. the State panel starts collapsed (or as the last run left it, with
  // the window's size and the lists' columns); 7. the address box.
  aState->trigger();
  // After the collapse, so a saved expanded state can expand the panel again.
  RestoreLayout();
  FillAddressBox(FEngine->LastAddress());
  cbAddress->setFocus();
  // A request that went on from the last run is the current row, so that it
  // can be stopped, and the status bar shows how far it is.
  for (int i = 0; i < FEngine->JobCount(); ++i)
    if (FEngine->Job(i).State == jsActive) {
      // Making it current also fires currentRowChanged, whose slot may put the row's Info into the
      // status bar; the line below then shows its progress instead.
      tlState->setCurrentIndex(FStateModel->index(i, JobRowModel::colSubject));
      ShowJobStatus(jsActive, JobRowModel::ProgressText(FEngine->Job(i).Progress));
      break;
    }

  // One retry per failure: GoOnlineQuietly starts it after failing and SetOnline stops it, so the
  // person's choice cancels a pending retry.
  FRetryOnline = new QTimer(this);
  FRetryOnline->setSingleShot(true);
  FRetryOnline->setInterval(kRetryOnlineMs);
  connect(FRetryOnline, &QTimer::timeout, this, &MainWindow::GoOnlineQuietly);

  // It runs while the window is shown (started by showEvent): hidden in the
  // tray, the program sleeps until something happens.
  FIdleTimer = new QTimer(this);
  // Ten times a second CheckState refreshes every action's enabled state, and the timeout slot
  // skips it while a modal dialog is open or the window is hidden.
  FIdleTimer->setInterval(100);
  connect(FIdleTimer, &QTimer::timeout, this, [this] {
    if (isVisible() && !QApplication::activeModalWidget()) CheckState();
  });
  // Covers a window already visible before this timer existed, whose showEvent found FIdleTimer
  // null.
  if (isVisible()) FIdleTimer->start();
}

// The order matters: the layout is saved while the engine still exists, since SaveLayout returns
// without it and the layout file's path comes from it.
MainWindow::~MainWindow() {
  SaveLayout();
  // The timer's slot calls CheckState, which reads the engine, so it stops before the engine is
  // freed.
  FIdleTimer->stop();
  // The State list shows rows of the engine: it lets go of them first.
  FStateModel->setSourceModel(nullptr);
  // Exit: the engine, freed with the window, goes offline, stops its threads
  // and saves, unless its owner has shut it down already.
  FEngine.reset();
}

// --- creation ---------------------------------------------------------------

void MainWindow::LoadImageLists() {
  // ilMain and ilTree hold icons, ilState holds pixmaps indexed by job state for the status bar's
  // picture.
  ilMain = LoadImageStrip(QStringLiteral("MAIN"));
  ilTree = LoadImageStrip(QStringLiteral("TREE"));
  ilState = LoadPixmapStrip(QStringLiteral("STATUS"));
  FIconOnline = LoadAppIcon(QStringLiteral("ONLINE"));
  FIconOffline = LoadAppIcon(QStringLiteral("OFFLINE"));
}

// An empty caption shows the object name; an empty hint makes the tool tip the caption with every
// '&' removed, so "&Download" becomes "Download". Adding the action to the window makes its
// shortcut work even when it sits in no menu.
QAction* MainWindow::NewAction(const char* name, const QString& caption, const QString& hint, int image) {
  auto* action = new QAction(caption.isEmpty() ? QString::fromLatin1(name) : caption, this);
  action->setObjectName(QString::fromLatin1(name));
  action->setStatusTip(hint);
  // remove('&') changes the copy text() returns, not the action's own text.
  action->setToolTip(hint.isEmpty() ? action->text().remove('&') : hint);
  // The default image is the -1 of the declaration, so most actions get no icon.
  if (image >= 0 && image < ilMain.size()) action->setIcon(ilMain[image]);
  addAction(action);
  return action;
}

// Actions with an empty caption are internal steps that code triggers by RunAction or trigger();
// they appear in no menu.
void MainWindow::CreateActions() {
  aDownload = NewAction("aDownload", tr("&Download"), tr("Download the selected files and folders"));
  aOnline = NewAction("aOnline", tr("&Online"), tr("Start Kestro"));
  aOffline = NewAction("aOffline", tr("O&ffline"), tr("Stop Kestro"));
  aList = NewAction("aList", tr("Go"), tr("Ask for the listing of this address"));
  aExit = NewAction("aExit", tr("&Exit"), tr("Exit Kestro"));
  aExit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
  aState = NewAction("aState", tr("&State"), tr("State"), imgCollapse);
  aState->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F1));
  aState->setData(1);  // expanded; creation runs it once, so the panel starts collapsed
  aCancel = NewAction("aCancel", tr("St&op"), tr("Stop this request: stop waiting for its answer"), imgStop);
  // Empty caption, so its text and tool tip are its object name.
  aCheckState = NewAction("aCheckState", "");
  aProperties = NewAction("aProperties", tr("&Properties..."), tr("Details of this request"), imgProperties);
  aClear = NewAction("aClear", tr("Remove &All"), tr("Remove the requests that have ended from the list"), imgRemoveAll);
  aCheckSession = NewAction("aCheckSession", "");
  aHelp = NewAction("aHelp", tr("Online &Help"), tr("Kestro online help"));
  aAbout = NewAction("aAbout", tr("&About..."), tr("About Kestro"));
  aUsers = NewAction("aUsers", tr("&Share..."), tr("Shared Folders"));
  aKeys = NewAction("aKeys", tr("Friends' &Keys..."), tr("The keys of friends: compare, verify, accept a changed key"));
  aOptions = NewAction("aOptions", tr("&Options..."), tr("Options"));
  aShow = NewAction("aShow", tr("&Show"));
  aConfiguration = NewAction("aConfiguration", tr("&Config..."), tr("gMail Configuration"));
  aMinimize = NewAction("aMinimize", "");
  aClean = NewAction("aClean", "");
  aDelete = NewAction("aDelete", tr("&Remove"), tr("Remove the selected request from the list"), imgRemove);
  aRefresh = NewAction("aRefresh", tr("R&efresh"), tr("Ask again"), imgRefresh);
  aOpenFolder = NewAction("aOpenFolder", tr("Ope&n Folder"), tr("Open the folder the files were saved in"));
  aEnterListener = NewAction("aEnterListener", "");
  aHome = NewAction("aHome", tr("Home &Page"), tr("Kestro home page"));
  // FormHide turns these off and FormShow back on, so their keys do nothing while the window sits
  // in the tray.
  FShortcutActions = {aExit, aState, aEnterListener};
  // Enter is bound from the first showing on.
  aEnterListener->setEnabled(false);

  // Triggered, the Online action always means the person's choice, which clears FStayOffline in
  // SetOnline.
  connect(aOnline, &QAction::triggered, this, [this] { SetOnline(true); });
  // A running request is stopped first; RunAction triggers aCancel only when CheckState has found
  // an active current row.
  connect(aOffline, &QAction::triggered, this, [this] {
    RunAction(aCancel);
    SetOnline(false);
  });
  // The same path as the menu: it asks before exiting when requests still run.
  connect(aExit, &QAction::triggered, this, &MainWindow::aExitExecute);
  connect(aState, &QAction::triggered, this, &MainWindow::aStateExecute);
  connect(aCancel, &QAction::triggered, this, &MainWindow::aCancelExecute);
  connect(aCheckState, &QAction::triggered, this, &MainWindow::CheckState);
  connect(aProperties, &QAction::triggered, this, &MainWindow::aPropertiesExecute);
  connect(aClear, &QAction::triggered, this, &MainWindow::aClearExecute);
  connect(aDelete, &QAction::triggered, this, &MainWindow::aDeleteExecute);
  connect(aCheckSession, &QAction::triggered, this, &MainWindow::aCheckSessionExecute);
  // QuickStart and HomePage come from the engine; fromUserInput also accepts text without a
  // scheme.
  connect(aHelp, &QAction::triggered, this,
          [this] { QDesktopServices::openUrl(QUrl::fromUserInput(FEngine->QuickStart())); });
  connect(aHome, &QAction::triggered, this,
          [this] { QDesktopServices::openUrl(QUrl::fromUserInput(FEngine->HomePage())); });
  connect(aAbout, &QAction::triggered, this, &MainWindow::aAboutExecute);
  // Lists only the folder part of the box here; IssueRequest splits the box again for the address.
  connect(aList, &QAction::triggered, this,
          [this] { IssueRequest(QStringLiteral("list"), SplitPlace(cbAddress->currentText()).Folder); });
  connect(aDownload, &QAction::triggered, this, &MainWindow::aDownloadExecute);
  connect(aOpenFolder, &QAction::triggered, this, &MainWindow::aOpenFolderExecute);
  connect(aRefresh, &QAction::triggered, this, [this] {
    // -1 when no request is current; the repeat uses the current row's own action and text, not
    // the address box.
    const int row = CurrentJobRow();
    if (row >= 0) IssueRequest(FEngine->Job(row).Action, FEngine->Job(row).Text);
  });
  connect(aUsers, &QAction::triggered, this, &MainWindow::aUsersExecute);
  connect(aKeys, &QAction::triggered, this, [this] { aKeysExecute(); });
  connect(aOptions, &QAction::triggered, this, &MainWindow::aOptionsExecute);
  // Deferred by a zero timer so that going online, which may open its own dialogs, starts after
  // this slot and the account dialog are done.
  connect(aConfiguration, &QAction::triggered, this, [this] {
    // A confirmed account is tried at once (the dialog comes back if it fails).
    if (aConfigurationExecute() && !Online() && !FEngine->GoingOnline())
      QTimer::singleShot(0, this, [this] { RunAction(aOnline); });
  });
  connect(aShow, &QAction::triggered, this, &MainWindow::aShowExecute);
  connect(aMinimize, &QAction::triggered, this, &MainWindow::aMinimizeExecute);
  connect(aClean, &QAction::triggered, this, &MainWindow::Clean);
  connect(aEnterListener, &QAction::triggered, this, &MainWindow::aEnterListenerExecute);
}

// Builds the address bar, the splitter with the file list above and the State panel below, and the
// status bar; every button here is bound to an action, so enabling and text follow the actions.
void MainWindow::CreateControls() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setCentralWidget(central);

  // The address bar: the label, the address box filling the bar, "Go" and
  // "Download" at its right end.
  tbAddress = new QWidget(central);
  tbAddress->setObjectName(QStringLiteral("tbAddress"));
  // The bar keeps one height whatever the window's size; only its width changes.
  tbAddress->setFixedHeight(kAddressBarHeight);
  pnAddress = new QLabel(tr("&Address"), tbAddress);
  pnAddress->setObjectName(QStringLiteral("pnAddress"));
  pnAddress->setAlignment(Qt::AlignCenter);
  pnAddress->setMinimumWidth(kAddressLabelWidth);
  cbAddress = new QComboBox(tbAddress);
  cbAddress->setObjectName(QStringLiteral("cbAddress"));
  cbAddress->setEditable(true);
  // Typed text is not added to the list by the box itself; FillAddressBox fills it from the
  // engine's address history.
  cbAddress->setInsertPolicy(QComboBox::NoInsert);
  cbAddress->setFrame(false);
  cbAddress->setFixedHeight(kGoHeight);
  cbAddress->setMinimumWidth(20);
  cbAddress->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  cbAddress->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // With the label's "&Address", Alt+A puts the focus in the box.
  pnAddress->setBuddy(cbAddress);
  spAddress = new QWidget(tbAddress);
  spAddress->setObjectName(QStringLiteral("spAddress"));
  spAddress->setFixedWidth(kSeparatorWidth);
  btList = new QToolButton(tbAddress);
  btList->setObjectName(QStringLiteral("btList"));
  // The tool button takes the action's text, icon, tip and enabled state.
  btList->setDefaultAction(aList);
  btList->setAutoRaise(true);
  btDownload = new QToolButton(tbAddress);
  btDownload->setObjectName(QStringLiteral("btDownload"));
  btDownload->setDefaultAction(aDownload);
  btDownload->setAutoRaise(true);
  for (QToolButton* b : {btList, btDownload}) {
    b->setMinimumSize(kGoWidth, kGoHeight);
    b->setFixedHeight(kGoHeight);
  }
  auto* addressBar = new QHBoxLayout(tbAddress);
  addressBar->setContentsMargins(kAddressIndent, 0, kAddressIndent + 1, 0);
  addressBar->setSpacing(0);
  addressBar->addWidget(pnAddress);
  // Stretch 1: the box takes every pixel the other parts of the bar leave.
  addressBar->addWidget(cbAddress, 1);
  addressBar->addWidget(spAddress);
  addressBar->addWidget(btList);
  addressBar->addWidget(btDownload);
  layout->addWidget(tbAddress);

  pnMain = new QWidget(central);
  pnMain->setObjectName(QStringLiteral("pnMain"));
  auto* mainLayout = new QVBoxLayout(pnMain);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  spBottom = new QSplitter(Qt::Vertical, pnMain);
  spBottom->setObjectName(QStringLiteral("spBottom"));
  spBottom->setHandleWidth(2);
  // Neither pane can be dragged to nothing; the files pane keeps kFilesMinHeight.
  spBottom->setChildrenCollapsible(false);
  mainLayout->addWidget(spBottom);
  layout->addWidget(pnMain, 1);

  pnFiles = new QWidget(spBottom);
  pnFiles->setObjectName(QStringLiteral("pnFiles"));
  pnFiles->setMinimumHeight(kFilesMinHeight);
  auto* filesLayout = new QVBoxLayout(pnFiles);
  filesLayout->setContentsMargins(0, 0, 0, 0);
  FFiles = new FileListModel(this);
  // value() yields an empty icon where the TREE strip has too few images.
  FFiles->SetImages(ilTree.value(imgFolderUp), ilTree.value(imgFolder), ilTree.value(imgDocument));
  tlFiles = new QTreeView(pnFiles);
  tlFiles->setObjectName(QStringLiteral("tlFiles"));
  tlFiles->setAccessibleName(tr("Files"));
  tlFiles->setModel(FFiles);
  tlFiles->setColumnWidth(FileListModel::colName, 300);
  tlFiles->setRootIsDecorated(false);
  tlFiles->setUniformRowHeights(true);
  tlFiles->setItemsExpandable(false);
  tlFiles->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tlFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Sorting is the view's: FileListModel must sort on request, and the listing starts sorted by
  // name ascending.
  tlFiles->setSortingEnabled(true);
  tlFiles->sortByColumn(FileListModel::colName, Qt::AscendingOrder);
  tlFiles->header()->setStretchLastSection(true);
  tlFiles->header()->setSectionsMovable(true);
  tlFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  filesLayout->addWidget(tlFiles);
  // A folder or ".." row asks for that folder's listing, a file row starts a download; see
  // OpenFileRow.
  connect(tlFiles, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& at) { OpenFileRow(at.row()); });
  connect(tlFiles, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { pmFile->popup(tlFiles->viewport()->mapToGlobal(at)); });

  pnState = new QWidget(spBottom);
  pnState->setObjectName(QStringLiteral("pnState"));
  tbState = new QWidget(pnState);
  tbState->setObjectName(QStringLiteral("tbState"));
  tbState->setMaximumHeight(kStateBarHeight);
  auto stateButton = [this](const char* name, QAction* action) {
    auto* b = new QToolButton(tbState);
    b->setObjectName(QString::fromLatin1(name));
    b->setDefaultAction(action);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setFixedSize(kStateButtonWidth, kStateBarHeight - 2 * kStateIndent);
    return b;
  };
  btRefresh = stateButton("btRefresh", aRefresh);
  btCancel = stateButton("btCancel", aCancel);
  btProperties = stateButton("btProperties", aProperties);
  btDelete = stateButton("btDelete", aDelete);
  btClear = stateButton("btClear", aClear);
  pnStateGap = new QWidget(tbState);
  pnStateGap->setObjectName(QStringLiteral("pnStateGap"));
  btState = stateButton("btState", aState);

  // The two lists of the State panel: one row selected at a time, read-only,
  // the State menu on the right button.
  auto listView = [this](const char* name, QAbstractItemModel* model) {
    auto* view = new QTreeView(pnState);
    view->setObjectName(QString::fromLatin1(name));
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSortingEnabled(false);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->header()->setStretchLastSection(true);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this,
            [this, view](const QPoint& at) { pmState->popup(view->viewport()->mapToGlobal(at)); });
    return view;
  };
  // The proxy wraps the engine's job list; the destructor detaches it before the engine goes.
  FStateModel = new StateListModel(ilMain, this);
  FStateModel->setSourceModel(&FEngine->JobList());
  tlState = listView("tlState", FStateModel);
  tlState->setAccessibleName(tr("Requests"));
  tlState->header()->setSectionsMovable(true);
  // Each column at least as wide as its title.
  const int widths[JobRowModel::ColumnCount] = {80, 80, 125, 52, 52, 50, 64, 60, 60, 60, 58, 58};
  for (int c = 0; c < JobRowModel::ColumnCount; ++c)
    tlState->setColumnWidth(c, std::max(widths[c], tlState->header()->sectionSizeHint(c)));
  // The status text last: what a request waits for, or where its files went.
  tlState->setColumnWidth(JobRowModel::colInfo, 320);
  // Kept in the model but not shown; colAction and colText still feed Refresh through the engine's
  // rows.
  for (int hidden : {JobRowModel::colNumber, JobRowModel::colAction, JobRowModel::colText,
                     JobRowModel::colSplit, JobRowModel::colSize})
    tlState->setColumnHidden(hidden, true);
  tlState->header()->setMinimumSectionSize(16);
  connect(tlState, &QTreeView::doubleClicked, this, [this] { RunAction(aProperties); });
  // The status bar tells the status of the request the person selects.
  connect(tlState->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
    // The bounds check guards against a current index the engine has no row for.
    if (current.isValid() && current.row() < FEngine->JobCount() && !FEngine->Job(current.row()).Info.isEmpty())
      ShowJobStatus(FEngine->Job(current.row()).State, QStringLiteral("      ") + FEngine->Job(current.row()).Info);
  });

  FServedModel = new ServedListModel(this);
  tlShared = listView("tlShared", FServedModel);
  tlShared->setAccessibleName(tr("Shared"));
  // Five widths, one per column of the Shared list.
  const int sharedWidths[ServedListModel::ColumnCount] = {125, 110, 52, 52, 80};
  for (int c = 0; c < ServedListModel::ColumnCount; ++c)
    tlShared->setColumnWidth(c, std::max(sharedWidths[c], tlShared->header()->sectionSizeHint(c)));
  // ShowLists shows one of the two lists at a time.
  tlShared->hide();
  tbLists = new QTabBar(tbState);
  tbLists->setObjectName(QStringLiteral("tbLists"));
  tbLists->setDocumentMode(true);
  tbLists->setDrawBase(false);
  tbLists->setExpanding(false);
  tbLists->addTab(tr("State"));
  tbLists->addTab(tr("Shared"));
  // Tab 1 is the Shared list; SharedShown tests exactly this index.
  tbLists->setTabToolTip(1, tr("What your friends asked of you, and how it went"));
  // Switching tabs also refreshes the actions, since Remove and Remove All act on the list shown.
  connect(tbLists, &QTabBar::currentChanged, this, [this] {
    // Choosing a list shows it.
    if (aState->data().toInt() != 1) aState->trigger();
    ShowLists();
    CheckState();
  });

  // The State bar: Refresh and Stop, Properties, Remove and Remove All, the
  // tabs, and the State toggle at the right end; the list shown below.
  auto* stateBar = new QHBoxLayout(tbState);
  stateBar->setContentsMargins(kStateIndent, kStateIndent, kStateIndent, kStateIndent);
  stateBar->setSpacing(0);
  stateBar->addWidget(btRefresh);
  stateBar->addWidget(btCancel);
  stateBar->addSpacing(8);
  stateBar->addWidget(btProperties);
  stateBar->addSpacing(8);
  stateBar->addWidget(btDelete);
  stateBar->addWidget(btClear);
  stateBar->addSpacing(4);
  stateBar->addWidget(tbLists);
  // The gap stretches, pushing the State toggle to the bar's right end.
  stateBar->addWidget(pnStateGap, 1);
  stateBar->addWidget(btState);
  auto* stateLayout = new QVBoxLayout(pnState);
  stateLayout->setContentsMargins(0, 0, 0, 0);
  stateLayout->setSpacing(0);
  stateLayout->addWidget(tbState);
  stateLayout->addWidget(tlState, 1);
  stateLayout->addWidget(tlShared, 1);

  spBottom->addWidget(pnFiles);
  spBottom->addWidget(pnState);
  // Extra height on resizing goes to the file list; the State panel keeps its size.
  spBottom->setStretchFactor(0, 1);
  spBottom->setStretchFactor(1, 0);

  // The status bar: the online state, the current job's picture and text.
  auto* status = new QStatusBar(this);
  status->setObjectName(QStringLiteral("sbStatus"));
  status->setFixedHeight(kStatusHeight);
  status->setSizeGripEnabled(true);
  setStatusBar(status);
  sbPanel0 = new QLabel(status);
  sbPanel0->setObjectName(QStringLiteral("sbPanel0"));
  // Wide enough for the longest of its texts.
  const int panel0Width =
      std::max(kPanel0Width, sbPanel0->fontMetrics().horizontalAdvance(u' ' + tr("Online (push)")) + 6);
  sbPanel0->setFixedWidth(panel0Width);
  sbPanel1 = new QLabel(status);
  sbPanel1->setObjectName(QStringLiteral("sbPanel1"));
  sbPanel1->setMinimumWidth(kPanel1Width);
  status->addWidget(sbPanel0);
  status->addWidget(sbPanel1, 1);
  // imState is no part of the status bar's layout: it is placed by hand over the start of
  // sbPanel1.
  imState = new QLabel(status);
  imState->setObjectName(QStringLiteral("imState"));
  imState->setFixedSize(16, 16);
  imState->setAttribute(Qt::WA_TranslucentBackground);
  imState->move(panel0Width + 4, 4);  // over the job text's leading blanks
  // Kept above sbPanel1, which is added earlier and would cover it.
  imState->raise();
  btOnline = new QToolButton(status);
  btOnline->setObjectName(QStringLiteral("btOnline"));
  btOnline->setAutoRaise(true);
  btOnline->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  btOnline->setFixedHeight(kStatusHeight - 2);
  status->addPermanentWidget(btOnline);
  // The button is refreshed by aCheckSessionExecute, which also decides whether it can be clicked.
  connect(btOnline, &QToolButton::clicked, this, &MainWindow::ToggleOnline);
}

void MainWindow::CreateMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("mmMain"));
  // The same submenu is built in the File menu and the tray menu; both hold the same two actions,
  // refreshed just before the menu opens.
  auto changeStatus = [this](QMenu* parent) {
    QMenu* m = parent->addMenu(tr("&Change Status"));
    m->menuAction()->setStatusTip(tr("Change Status"));
    m->addAction(aOnline);
    m->addAction(aOffline);
    connect(m, &QMenu::aboutToShow, this, &MainWindow::aCheckSessionExecute);
  };
  QMenu* file = bar->addMenu(tr("&File"));
  file->addAction(aDownload);
  file->addAction(aOpenFolder);
  file->addSeparator();
  changeStatus(file);
  file->addSeparator();
  file->addAction(aExit);
  QMenu* tools = bar->addMenu(tr("&Tools"));
  tools->addAction(aConfiguration);
  tools->addSeparator();
  tools->addAction(aUsers);
  tools->addAction(aKeys);
  tools->addSeparator();
  tools->addAction(aOptions);
  QMenu* help = bar->addMenu(tr("&Help"));
  help->addAction(aHelp);
  help->addSeparator();
  help->addAction(aHome);
  help->addSeparator();
  help->addAction(aAbout);

  // pmFile opens on the file list; pmState opens on both lists of the State panel.
  pmFile = new QMenu(this);
  pmFile->setObjectName(QStringLiteral("pmFile"));
  pmFile->addAction(aDownload);
  pmState = new QMenu(this);
  pmState->setObjectName(QStringLiteral("pmState"));
  pmState->addAction(aRefresh);
  pmState->addAction(aCancel);
  pmState->addAction(aOpenFolder);
  pmState->addSeparator();
  pmState->addAction(aProperties);
  pmState->addSeparator();
  pmState->addAction(aDelete);
  pmState->addAction(aClear);
  pmTray = new QMenu(this);
  pmTray->setObjectName(QStringLiteral("pmTray"));
  QAction* show = pmTray->addAction(tr("&Show Kestro"));
  // The tray entry only forwards to aShow, so hiding state and shortcuts follow aShowExecute.
  connect(show, &QAction::triggered, aShow, &QAction::trigger);
  QFont bold = show->font();
  bold.setBold(true);
  show->setFont(bold);
  // The default action is drawn bold; it is also why the entry's font is set by hand above.
  pmTray->setDefaultAction(show);
  pmTray->addSeparator();
  changeStatus(pmTray);
  pmTray->addSeparator();
  pmTray->addAction(aExit);
}

void MainWindow::CreateTray() {
  tiTray = new QSystemTrayIcon(FIconOffline, this);
  tiTray->setObjectName(QStringLiteral("tiTray"));
  tiTray->setToolTip(tr("Kestro"));
  tiTray->setContextMenu(pmTray);
  // A context click is not handled here: the tray opens pmTray for it.
  connect(tiTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    // One click or two bring the window; the menu has its own button.
    if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && aShow->isEnabled())
      aShow->trigger();
  });
}

// --- layout -----------------------------------------------------------------

void MainWindow::aStateExecute() {
  // The pane sizes are read before anything changes, so total is the height both panes share.
  QList<int> sizes = spBottom->sizes();
  const int total = sizes.value(0) + sizes.value(1);
  // data 1 means expanded: collapsing leaves only the bar, fixed in height, with the splitter
  // handle turned off so it cannot be dragged open.
  if (aState->data().toInt() == 1) {
    aState->setData(0);
    ShowLists();
    // setFixedHeight sets both minimum and maximum; the expand branch has to reset both.
    pnState->setFixedHeight(kStateBarHeight - 1);
    aState->setIcon(ilMain.value(imgExpand));
    spBottom->handle(1)->setEnabled(false);
  } else {
    aState->setData(1);
    ShowLists();
    pnState->setMinimumHeight(kStateBarHeight - 1);
    pnState->setMaximumHeight(QWIDGETSIZE_MAX);
    aState->setIcon(ilMain.value(imgCollapse));
    spBottom->handle(1)->setEnabled(true);
    // The State panel gets kStateExpanded and the files the rest, but never less than
    // kFilesMinHeight; with a total of 500 and kStateExpanded of 150 the sizes become 350 and 150.
    spBottom->setSizes({std::max(kFilesMinHeight, total - kStateExpanded), kStateExpanded});
    pnState->resize(pnState->width(), kStateExpanded);
  }
}

// Called after every change of the toggle or the tab; collapsed, neither list is visible.
void MainWindow::ShowLists() {
  // Collapsed, the State panel is its bar alone.
  const bool expanded = aState->data().toInt() == 1;
  tlState->setVisible(expanded && !SharedShown());
  tlShared->setVisible(expanded && SharedShown());
}

// --- the layout kept between runs ------------------------------------------------

QString MainWindow::LayoutFile() const { return FEngine->ConfigFolder() + QStringLiteral("/window.ini"); }

// Each key here is read back under the same name by RestoreLayout.
void MainWindow::SaveLayout() {
  // After the destructor has freed the engine there is no folder to write to.
  if (!FEngine) return;
  QSettings layout(LayoutFile(), QSettings::IniFormat);
  layout.setValue(QStringLiteral("geometry"), saveGeometry());
  layout.setValue(QStringLiteral("stateExpanded"), aState->data().toInt() == 1);
  layout.setValue(QStringLiteral("panes"), spBottom->saveState());
  layout.setValue(QStringLiteral("files"), tlFiles->header()->saveState());
  layout.setValue(QStringLiteral("requests"), tlState->header()->saveState());
  layout.setValue(QStringLiteral("shared"), tlShared->header()->saveState());
  // Written at once, not when the QSettings object is destroyed.
  layout.sync();
}

// Runs once, after the constructor has collapsed the panel.
void MainWindow::RestoreLayout() {
  // Without a file the constructed sizes and column widths stay.
  if (!QFileInfo::exists(LayoutFile())) return;  // the first run: the sizes above
  const QSettings layout(LayoutFile(), QSettings::IniFormat);
  restoreGeometry(layout.value(QStringLiteral("geometry")).toByteArray());
  // The panel is expanded before the splitter state is restored, since aStateExecute's own
  // setSizes would otherwise replace the restored sizes.
  if (layout.value(QStringLiteral("stateExpanded")).toBool()) aState->trigger();
  spBottom->restoreState(layout.value(QStringLiteral("panes")).toByteArray());
  tlFiles->header()->restoreState(layout.value(QStringLiteral("files")).toByteArray());
  tlState->header()->restoreState(layout.value(QStringLiteral("requests")).toByteArray());
  tlShared->header()->restoreState(layout.value(QStringLiteral("shared")).toByteArray());
}

// --- hidden and shown state --------------------------------------------------

void MainWindow::FormHide() {
  // Alt+F4, Shift+F1 and Enter stop working while hidden; Exit is turned back on because the tray
  // menu still offers it.
  FHidden = true;
  for (QAction* a : FShortcutActions) a->setEnabled(false);
  aExit->setEnabled(true);
}

void MainWindow::FormShow() {
  FHidden = false;
  // Return and Enter both go to aEnterListener, which decides by the focus what they do.
  aEnterListener->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  for (QAction* a : FShortcutActions) a->setEnabled(true);
}

// Each showing starts the idle timer and restores the shortcuts.
void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (FIdleTimer) FIdleTimer->start();
  FormShow();
}

// Hidden, nothing polls the actions: the program waits for signals.
void MainWindow::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  if (FIdleTimer) FIdleTimer->stop();
}

// Deferred so the state change is finished before aMinimize hides the window.
void MainWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized()) QTimer::singleShot(0, this, [this] { RunAction(aMinimize); });
}

// With the tray icon shown, minimizing hides the window into the tray. Without any tray, the
// window stays minimized on the task bar. With a tray whose icon is not shown yet, nothing more
// happens.
void MainWindow::aMinimizeExecute() {
  if (tiTray->isVisible()) {
    hide();
    FormHide();
  } else if (!QSystemTrayIcon::isSystemTrayAvailable() && !isMinimized()) {
    // Without a tray a hidden window could not be found again: the task bar keeps it.
    showMinimized();
  }
}

void MainWindow::aShowExecute() {
  // Clears only the minimized flag, keeping a maximized state.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  showNormal();
  raise();
  activateWindow();
  FormShow();
}

// A modal dialog open behind the window is raised too, otherwise it would stay hidden while
// blocking input.
void MainWindow::BringToFront() {
  aShowExecute();
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->raise();
    modal->activateWindow();
  }
}

// Closing hides the window unless the engine's setting says close exits; where the tray exists but
// its icon is not shown yet, closing exits.
void MainWindow::closeEvent(QCloseEvent* event) {
  event->ignore();  // the window is destroyed only at exit
  if (!FEngine->CloseExits() && (tiTray->isVisible() || !QSystemTrayIcon::isSystemTrayAvailable())) {
    RunAction(aMinimize);
    return;
  }
  aExitExecute();
}

void MainWindow::aExitExecute() {
  // A refused question leaves the program running and the window as it is.
  if (!ConfirmExit()) return;
  SetClosing(true);
  // Ends the event loop; the owner of the window destroys it afterwards.
  QApplication::exit(0);
}

int MainWindow::ActiveRequests() const {
  return FEngine->ActiveJobs();
}

bool MainWindow::ConfirmExit() {
  const int active = ActiveRequests();
  // Nothing running: no question.
  if (active == 0) return true;
  const QString text = active == 1 ? tr("1 request is still running. Exit anyway?")
                                   : tr("%1 requests are still running. Exit anyway?").arg(active);
  QMessageBox box(QMessageBox::Question, tr("Kestro"), text, QMessageBox::Yes | QMessageBox::No, this);
  // No is the default: Enter and Escape keep the program running.
  box.setDefaultButton(QMessageBox::No);  // Enter keeps the program running
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void MainWindow::Notify(const QString& title, const QString& text) {
  // The signal is emitted in every case; the balloon or the task-bar alert follows.
  emit Notified(title, text);
  if (tiTray->isVisible())
    tiTray->showMessage(title, text, Online() ? FIconOnline : FIconOffline);
  else
    QApplication::alert(this);
}

void MainWindow::NoteJobEnd(int row, qint32 state) {
  // Only done and failed requests notify; stopped rows and rows outside the list are ignored.
  if ((state != jsDone && state != jsError) || row < 0 || row >= FEngine->JobCount()) return;
  const JobRow& r = FEngine->Job(row);
  // FEndedJobs holds request numbers already handled, so a request that reports its end twice
  // notifies once.
  if (FEndedJobs.contains(r.Number)) return;
  // The set is pruned to the numbers still listed once it holds more than twice kMaxRows, so it
  // cannot grow without bound.
  if (FEndedJobs.size() > 2 * JobRowModel::kMaxRows) {
    // Only the rows still listed can end again.
    QSet<QString> listed;
    for (int i = 0; i < FEngine->JobCount(); ++i) listed.insert(FEngine->Job(i).Number);
    FEndedJobs.intersect(listed);
  }
  // Recorded before the visibility test, so a request that ended while the window was in front is
  // not announced later.
  FEndedJobs.insert(r.Number);
  if (isVisible() && !isMinimized() && isActiveWindow()) return;  // the State list shows it
  const bool download = r.Action == QLatin1String("download");
  QString text;
  if (state == jsDone) {
    text = download ? tr("The download from %1 is done.").arg(r.Address)
                    : tr("The listing from %1 has arrived.").arg(r.Address);
  } else {
    QString reason = r.Info;
    // "Error: disk full" becomes "disk full": 7 is the length of "Error: ", matched in any case.
    if (reason.startsWith(QLatin1String("Error: "), Qt::CaseInsensitive)) reason.remove(0, 7);
    if (reason.isEmpty())
      text = (download ? tr("The download from %1 failed.") : tr("The list request to %1 failed.")).arg(r.Address);
    else
      text = (download ? tr("The download from %1 failed: %2") : tr("The list request to %1 failed: %2"))
                 .arg(r.Address, reason);
  }
  Notify(tr("Kestro"), text);
}

void MainWindow::ShowAtStart() {
  // Without a tray there is no way back to a hidden window: show it then.
  if (FEngine->Options().StartupTray() && QSystemTrayIcon::isSystemTrayAvailable()) {
    FormHide();
    return;
  }
  show();
}

// --- actions ------------------------------------------------------------------

bool MainWindow::RunAction(QAction* action) {
  // The enabled states are refreshed before the test below, so a stale state neither blocks nor
  // allows the action.
  if (action == aOnline || action == aOffline) aCheckSessionExecute();
  if (action == aCancel || action == aList || action == aDownload || action == aRefresh ||
      action == aProperties || action == aDelete || action == aClear)
    CheckState();
  // Returns false when the refreshed state turns the action off, which lets callers know it did
  // not run.
  if (!action->isEnabled()) return false;
  action->trigger();
  return true;
}

// False once the destructor has released the engine.
bool MainWindow::Online() const { return FEngine && FEngine->Online(); }

void MainWindow::aCheckSessionExecute() {
  // Online is off while a connection is being made, so a second attempt cannot start.
  aOnline->setEnabled(!Online() && !FEngine->GoingOnline());
  aOffline->setEnabled(Online());
  // The button runs the opposite of the current state, and its icon shows the state it leads to.
  QAction* next = Online() ? aOffline : aOnline;
  btOnline->setText(Online() ? tr("Go offline") : tr("Go online"));
  btOnline->setIcon(Online() ? FIconOffline : FIconOnline);
  btOnline->setToolTip(next->toolTip());
  btOnline->setEnabled(next->isEnabled());
}

// SayOnlineState follows only when aOnline ran; SetOnline returns after the engine's attempt, so
// the state is known by then.
void MainWindow::ToggleOnline() {
  if (Online()) {
    RunAction(aOffline);
    return;
  }
  if (RunAction(aOnline)) SayOnlineState();
}

// Whole minutes from two minutes up: 120000 gives "2 min", 150000 gives "150 s", 90000 gives "90
// s", 60000 gives "60 s", and under 1000 gives "0 s".
QString MainWindow::PeriodText(int ms) {
  const int seconds = ms / 1000;
  if (seconds < 120 || seconds % 60 != 0) return tr("%1 s").arg(seconds);
  return tr("%1 min").arg(seconds / 60);
}

// Three texts: online with the last mailbox failure, online with or without push, or offline with
// the last failure to go online.
void MainWindow::SayOnlineState() {
  // The online text has no job picture in front of it.
  imState->clear();
  QString text;
  const QString period = PeriodText(FEngine->PollInterval());
  if (Online() && !FMailboxFailure.isEmpty()) {
    // simplified() joins a failure spread over several lines into one.
    text = tr("Online, but the mailbox could not be checked at %1: %2 Kestro tries again every %3.")
               .arg(FMailboxFailureAt.toString(QStringLiteral("HH:mm")), FMailboxFailure.simplified(), period);
  } else if (Online()) {
    text = FEngine->PushActive()
               ? tr("Online: the account works; new mail is pushed, and Kestro checks the mailbox "
                    "every %1 as well.")
                     .arg(period)
               : tr("Online: the account works; Kestro checks the mailbox every %1.").arg(period);
  } else {
    text = FLastOnlineFailure.isEmpty() ? tr("Offline.")
                                        : tr("Offline: %1").arg(FLastOnlineFailure.simplified());
  }
  ShowStatusText(text);
  // Other code compares the panel with this text to know whether the online text is still shown.
  FOnlineStateText = text;
}

void MainWindow::aEnterListenerExecute() {
  // The focus can sit in a child, such as the editable box's line edit, so the parents are
  // searched for one of the three controls.
  QWidget* focus = QApplication::focusWidget();
  while (focus && focus != cbAddress && focus != tlFiles && focus != tlState) focus = focus->parentWidget();
  // Enter lists in the box, opens the row in the files, shows the properties in the requests;
  // anywhere else it does nothing.
  if (focus == cbAddress)
    RunAction(aList);
  else if (focus == tlFiles)
    OpenFileRow(tlFiles->currentIndex().row());
  else if (focus == tlState)
    RunAction(aProperties);
}

// -1 when no request is current.
int MainWindow::CurrentJobRow() const {
  const QModelIndex current = tlState->currentIndex();
  return current.isValid() ? current.row() : -1;
}

// Runs ten times a second while the window is shown and before RunAction's request actions; it
// sets each action from the current rows, the tab shown and the online state.
void MainWindow::CheckState() {
  // Waiting for an answer locks nothing: each action looks at what it acts on.
  // Something to download: the ".." row (always the first) is nothing. Read
  // by ranges, so that a selection of many rows costs nothing here.
  const bool upFirst = FFiles->KindAt(0) == FileListModel::UpRow;
  const QItemSelection chosen = tlFiles->selectionModel()->selection();
  const bool selected = std::any_of(chosen.cbegin(), chosen.cend(),
                                    [upFirst](const QItemSelectionRange& range) { return !upFirst || range.bottom() > 0; });
  const int row = CurrentJobRow();
  const bool rowValid = row >= 0 && row < FEngine->JobCount();
  const bool rowActive = rowValid && FEngine->Job(row).State == jsActive;
  bool anyEnded = false;
  // Stops at the first row that is not active; Remove All needs only one.
  for (int i = 0; i < FEngine->JobCount() && !anyEnded; ++i) anyEnded = FEngine->Job(i).State != jsActive;
  const bool shared = SharedShown();
  aProperties->setEnabled(rowValid && !shared);
  // On the Shared tab Remove needs a current row there; on the State tab the current row must
  // exist and not be active.
  aDelete->setEnabled(shared ? tlShared->currentIndex().isValid() : rowValid && !rowActive);
  aClear->setEnabled(shared ? FServedModel->Count() > 0 : anyEnded);
  aCancel->setEnabled(!shared && rowActive);
  // Refresh needs an ended row and a connection to ask again.
  aRefresh->setEnabled(!shared && rowValid && !rowActive && Online());
  aOpenFolder->setEnabled(!shared && rowValid && !DownloadedFolder(row).isEmpty());
  aList->setEnabled(Online());
  aDownload->setEnabled(selected && Online());
  aCheckSessionExecute();
  // Called at the end of every refresh, online or not.
  FEngine->AdjustPollTimer();
}

void MainWindow::ShowJobStatus(int state, const QString& text) {
  // ilState is indexed by the state value; value() gives an empty pixmap for a state with no
  // picture.
  imState->setPixmap(ilState.value(state));
  ShowStatusText(text);
}

void MainWindow::ShowStatusText(const QString& text) {
  // A narrow window cuts the text; its tool tip holds all of it.
  sbPanel1->setText(text);
  sbPanel1->setToolTip(text);
}

void MainWindow::aCancelExecute() {
  const int row = CurrentJobRow();
  // The engine returns the stopped request's number, or empty when there was nothing to stop.
  const QString jobId = FEngine->Stop(row);
  if (jobId.isEmpty()) return;
  // Marked as ended, NoteJobEnd stays silent about any later done or failed report for it.
  FEndedJobs.insert(jobId);  // the user ended it: later reports tell nothing
  ShowJobStatus(jsStopped, QStringLiteral("      ") + tr("Stopped"));
}

bool MainWindow::SharedShown() const { return tbLists->currentIndex() == 1; }

// Acts on the list shown; the row comes from that list's current index, and CheckState enables
// this only when one is valid.
void MainWindow::aDeleteExecute() {
  if (SharedShown())
    FServedModel->Remove(tlShared->currentIndex().row());
  else
    FEngine->Remove(CurrentJobRow());
}

// Remove All clears the Shared list entirely, but of the requests only the ended ones.
void MainWindow::aClearExecute() {
  if (SharedShown())
    FServedModel->Clear();
  else
    FEngine->RemoveEnded();
}

void MainWindow::aPropertiesExecute() {
  const int row = CurrentJobRow();
  if (row < 0) return;
  const JobRow& r = FEngine->Job(row);
  // The dialog gets a copy of the row's fields, not the row itself.
  RunPropertiesDialog(this, {r.Number, r.Subject, r.Address, r.Started, r.Finished, r.State, r.Action, r.Text, r.Info});
}

void MainWindow::aAboutExecute() { RunAboutDialog(this, FEngine->HomePage(), FEngine->LocalizerExt(), 0); }

void MainWindow::SaveConfiguration() {
  // An empty text means the settings were written.
  const QString error = FEngine->SaveSettings();
  if (!error.isEmpty()) QMessageBox::critical(this, tr("Error"), error);
}

// The account dialog's sign-in is built from two callbacks: one finds the provider's OAuth2
// endpoints, the other starts a sign-in and returns a function that cancels it.
AccountSignIn MainWindow::SignInHooks() {
  AccountSignIn hooks;
  hooks.EndpointsFor = [this](const QString& account, const MailProvider* provider) {
    return FEngine->OAuth2For(account, provider);
  };
  hooks.Start = [this](const QString& account, const OAuth2Endpoints& endpoints,
                       AccountSignIn::Done done) -> std::function<void()> {
    // QPointer becomes null once the sign-in object is deleted, so the cancel function below does
    // nothing after it has finished.
    QPointer<OAuth2SignIn> signIn = FEngine->NewSignIn(account, endpoints, this);
    connect(signIn, &OAuth2SignIn::OpenBrowser, this, [](const QUrl& url) { QDesktopServices::openUrl(url); });
    // Finishing and failing both delete the sign-in later and call done exactly once: with the
    // sign-in text or empty text, and the error.
    connect(signIn, &OAuth2SignIn::Finished, this, [signIn, endpoints, done](const OAuth2Tokens& tokens) {
      signIn->deleteLater();
      QString error;
      // No text gives empty text to done, with the error SignInText wrote.
      const std::optional<QString> text = Engine::SignInText(endpoints, tokens, &error);
      done(text.value_or(QString()), error);
    });
    connect(signIn, &OAuth2SignIn::Failed, this, [signIn, done](const QString& message) {
      signIn->deleteLater();
      done(QString(), message);
    });
    signIn->Start();
    return [signIn] {
      if (signIn) signIn->Cancel();
    };
  };
  return hooks;
}

// Returns true only when the dialog was confirmed, and the settings are saved only then.
bool MainWindow::aConfigurationExecute(bool atPassword, const QString& problem) {
  AccountDialogExtras extras;
  extras.AtPassword = atPassword;
  extras.Problem = problem;
  extras.SignInEnded = FEngine->SignInNeeded();
  extras.SecretsNotice = FEngine->SecretsNotice();
  extras.SignIn = SignInHooks();
  // The dialog edits the engine's options object directly.
  if (!RunConfigurationDialog(this, FEngine->Options(), extras)) return false;
  SaveConfiguration();
  return true;
}

void MainWindow::aOptionsExecute() {
  if (!RunOptionsDialog(this, FEngine->Options())) return;
  SaveConfiguration();
  // The new period takes effect at once, online or not, and the status bar says it.
  FEngine->RestartPollTimer();
  // Only when the status bar still shows the online text, whose period may have changed.
  if (sbPanel1->text() == FOnlineStateText) SayOnlineState();
}

void MainWindow::aUsersExecute() {
  // A new friend's address starts with the person's own domain (friends
  // often share a provider), else the provider's.
  const QString own = FEngine->Options().SmtpAddress().trimmed();
  const int at = own.lastIndexOf(u'@');
  // The text after the last "@" when there is any; "name@" and "@host" both fall back to the
  // provider's domain.
  const QString domain = at > 0 && at + 1 < own.size() ? own.mid(at + 1) : FEngine->Options().Provider().Domain;
  if (!RunShareDialog(this, FEngine->Users(), FEngine->AnonymousShare(), domain, &FEngine->PeerKeys(),
                      FEngine->OwnKey()))
    return;
  // After a confirmed dialog the shares are published, announced and saved, in that order.
  FEngine->PublishShares();
  emit SharesChanged();
  SaveConfiguration();
}

void MainWindow::aKeysExecute(const QString& address) {
  QStringList friends;
  // Every friend's address is offered to the keys dialog.
  for (int i = 0; i < FEngine->Users().Count(); ++i) friends << FEngine->Users()[i]->Address();
  // Saved only when the dialog reports a change.
  if (RunKeysDialog(this, FEngine->PeerKeys(), FEngine->OwnKey(), friends, address)) SaveConfiguration();
}

void MainWindow::FillAddressBox(const QString& address) {
  // clear() also empties the edit text, so the address is set after the history.
  cbAddress->clear();
  cbAddress->addItems(FEngine->AddressHistory());
  cbAddress->setEditText(address);
}

// One name per line, ended by CR LF, with a tab and the size after it when asked; ".." is never
// listed.
QString MainWindow::SelectedFileList(bool withSizes) const {
  // Names inside a subfolder are asked for with its path.
  const QString path = FListFolder == QLatin1String("/") ? QString() : FListFolder.mid(1) + u'/';
  // By ranges, each row once however the ranges were made.
  std::vector<bool> taken(FFiles->Count());
  QString list;
  for (const QItemSelectionRange& range : tlFiles->selectionModel()->selection()) {
    // Ranges are clipped to the model's rows, and taken skips a row that two ranges both cover.
    for (int row = std::max(range.top(), 0); row <= range.bottom() && row < FFiles->Count(); ++row) {
      if (taken[row] || FFiles->KindAt(row) == FileListModel::UpRow) continue;
      taken[row] = true;
      list += path + FFiles->NameAt(row);
      if (withSizes) list += u'\t' + FFiles->SizeAt(row);
      list += QStringLiteral("\r\n");
    }
  }
  return list;
}

// Splits the box's text into address and folder: "friend@host/docs/x" gives "friend@host" and the
// engine's form of "/docs/x"; without an "@" or a slash after it, the whole text is the address
// and the folder is "/".
MainWindow::Place MainWindow::SplitPlace(const QString& text) {
  // A mail domain holds no "/": the first one after the "@" starts the folder.
  const QString trimmed = text.trimmed();
  const int at = trimmed.indexOf(u'@');
  // A slash before the "@" is part of the address.
  const int slash = at < 0 ? -1 : trimmed.indexOf(u'/', at);
  if (slash < 0) return {trimmed, QStringLiteral("/")};
  return {trimmed.left(slash).trimmed(), Engine::ListFolderText(trimmed.mid(slash))};
}

// The root folder adds nothing: the bare address stands for it.
QString MainWindow::PlaceText(const QString& address, const QString& folder) {
  const QString path = Engine::ListFolderText(folder);
  return path == QLatin1String("/") ? address : address + path;
}

// The place the engine reports for a listing becomes the place the window shows and later requests
// build on.
void MainWindow::SetListingPlace(const QString& address, const QString& folder) {
  FListAddress = address;
  FListFolder = Engine::ListFolderText(folder);
  cbAddress->setEditText(PlaceText(address, FListFolder));
}

// Where a row leads: ".." to the folder above, a folder row into that folder, a file row or a bad
// row nowhere (empty).
QString MainWindow::RowFolder(int row) const {
  if (row < 0 || row >= FFiles->Count()) return {};
  switch (FFiles->KindAt(row)) {
    case FileListModel::UpRow:
      return FolderAbove(FListFolder);
    case FileListModel::FolderRow:
      // At the root "/" + name, elsewhere the folder + "/" + name.
      return (FListFolder == QLatin1String("/") ? QString() : FListFolder) + u'/' + FFiles->NameAt(row);
    default:
      return {};
  }
}

// Rows that lead nowhere start a download of the selection; folder rows list their folder if
// listing is enabled. Returns whether an action ran.
bool MainWindow::OpenFileRow(int row) {
  const QString folder = RowFolder(row);
  if (folder.isEmpty()) return RunAction(aDownload);
  CheckState();
  if (!aList->isEnabled()) return false;
  // The listed friend's address is kept while browsing; the box is read only when no listing has
  // set one.
  const QString address = FListAddress.isEmpty() ? SplitPlace(cbAddress->currentText()).Address : FListAddress;
  cbAddress->setEditText(PlaceText(address, folder));
  return RunAction(aList);
}

// A listing follows the box; a download goes to the friend whose listing is shown, if any. Either
// way the box ends up naming the place the window now stands for.
void MainWindow::IssueRequest(const QString& command, const QString& fileList) {
  const QString typed = cbAddress->currentText();
  const Place place = SplitPlace(typed);
  // Files are asked of the friend whose listing shows them, whatever the box says now.
  const bool download = command == QLatin1String("download");
  const QString address = download && !FListAddress.isEmpty() ? FListAddress : place.Address;
  const Engine::Asked issued = FEngine->Ask(command, fileList, address);
  // A refused request is shown and changes nothing else.
  if (!issued.Error.isEmpty()) {
    QMessageBox::critical(this, tr("Error"), issued.Error);
    return;
  }
  // No number and no error: nothing was asked, and the window stays as it was.
  if (issued.JobId.isEmpty()) return;
  if (!download) {
    // The tree waits for the new listing: what it showed belongs to another place.
    FFiles->Clear();
    FListAddress = place.Address;
    FListFolder = place.Folder;
    cbAddress->setEditText(PlaceText(place.Address, place.Folder));
  } else {
    // A download puts the listed place back in the box, whatever was typed there since.
    cbAddress->setEditText(PlaceText(FListAddress, FListFolder));
  }
  // The new row is the current and selected one.
  tlState->setCurrentIndex(FStateModel->index(0, JobRowModel::colSubject));
  ShowJobStatus(jsActive, JobRowModel::ProgressText(FEngine->Job(0).Progress));
}

void MainWindow::aDownloadExecute() {
  // The person's download folder until they choose another, which is kept.
  QString folder = FEngine->Options().DownloadFolder();
  if (folder.trimmed().isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.trimmed().isEmpty()) folder = QDir::homePath();
  // The dialog may change the folder; a cancelled dialog asks nothing and saves nothing.
  if (!RunDownloadDialog(this, folder)) return;
  FEngine->Options().SetDownloadFolder(folder);
  SaveConfiguration();
  IssueRequest(QStringLiteral("download"), SelectedFileList(false));
}

// Only a finished download has a folder to open; SavedIn is empty text for every other row.
QString MainWindow::DownloadedFolder(int row) const {
  if (row < 0 || row >= FEngine->JobCount()) return {};
  const JobRow& r = FEngine->Job(row);
  return r.State == jsDone && r.Action == QLatin1String("download") ? r.SavedIn : QString();
}

void MainWindow::aOpenFolderExecute() {
  const QString folder = DownloadedFolder(CurrentJobRow());
  if (folder.isEmpty()) return;
  // The folder may have been moved or removed since the download.
  if (!QFileInfo(folder).isDir()) {
    QMessageBox::warning(this, tr("Kestro"),
                         tr("The folder %1 is not there any more.").arg(QDir::toNativeSeparators(folder)));
    return;
  }
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// One headline for everyone; the details box opens only when the report carries details.
void MainWindow::ShowJobError(const FailureReport& report) {
  // What happened first; codes, the server's words and the session log
  // behind Details. The account settings open only when they are at fault.
  if (report.Details.isEmpty())
    QMessageBox::critical(this, tr("Error"), report.Headline);
  else
    ShowErrorDialog(this, report.Headline, report.Details);
  // Opens the account dialog on the password when the login was refused.
  if (report.AccountAtFault() && aConfiguration->isEnabled())
    aConfigurationExecute(report.LoginRefused(), report.Headline);
}

// Fills the tree with one listing for the place already set by SetListingPlace or IssueRequest.
void MainWindow::FillFileTree(const QList<QPair<QString, QString>>& files) {
  // The whole listing at once, sorted once.
  const bool below = FListFolder != QLatin1String("/");
  // Below the root the ".." row gets a tip naming the place above, built from the same helpers as
  // the box's text.
  const QString upTip = below ? tr("Up to %1").arg(PlaceText(FListAddress, FolderAbove(FListFolder))) : QString();
  FFiles->SetListing(files, below, upTip);
  // The first entry of the folder, else the ".." row.
  const int first = FFiles->FirstEntryRow();
  // With no entry found nothing is selected and the view is not scrolled.
  if (first >= 0) {
    const QModelIndex at = FFiles->index(first, FileListModel::colName);
    // Current and selected at once, so Download and Enter act on it at once.
    tlFiles->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    tlFiles->scrollTo(at);
  }
}

// --- start-up -------------------------------------------------------------------

void MainWindow::Clean() { FEngine->CleanTempFolders(); }

// Runs at start: hides the shortcuts, handles the first run or the usual start, then shows the
// tray icon and turns Enter on; those last steps run even when a decision throws.
void MainWindow::StartupDecisions() {
  FormHide();
  try {
    if (FEngine->Options().StartupAbout()) RunAboutDialog(this, FEngine->HomePage(), FEngine->LocalizerExt(), 1);
    // The first run asks for the account, and it is marked done even when that dialog is
    // cancelled.
    if (!FEngine->SecondStart()) {
      const bool confirmed = aConfigurationExecute();
      FEngine->SetSecondStart(true);
      // A configuration made here goes online at every start from now on.
      if (confirmed) FEngine->Options().SetStartupRun(true);
      SaveConfiguration();
      // A confirmed account is put to use at once (and again after each
      // correction in the account dialog).
      if (confirmed) {
        // A failure opens the error dialog and, where the account is at fault, the account dialog
        // again.
        aOnline->trigger();
        SayOnlineState();
      }
    } else if (FEngine->Options().StartupRun()) {
      // An account that has worked before is tried without a word: a server
      // that is down at start is tried again a minute later.
      if (FEngine->AccountWorked())
        GoOnlineQuietly();
      else
        aOnline->trigger();
      SayOnlineState();
    }
  } catch (...) {
    // Nothing is rethrown: the tray icon and Enter below still get set up.
    LogDropped("start-up decisions");  // an error on the way must not keep the program out of reach
  }
  // Without a tray the icon stays hidden; the window is then reached through the task bar.
  if (QSystemTrayIcon::isSystemTrayAvailable()) tiTray->show();
  aEnterListener->setEnabled(true);
}

// --- online cycle ------------------------------------------------------------------

void MainWindow::GoOnlineQuietly() {
  // Nothing to do when online, going online, or kept offline by the person.
  if (Online() || FEngine->GoingOnline() || FStayOffline) return;
  sbPanel0->setText(u' ' + tr("Online..."));
  const Engine::OnlineFailure failure = FEngine->GoOnline();
  FLastOnlineFailure = failure.Message;
  const bool state = Online();
  // On failure the retry timer starts again; OnlineChanged is emitted only on success.
  ShowOnlineState(state);
  aCheckSessionExecute();
  SayOnlineState();
  if (!state) {
    FRetryOnline->start();
    return;
  }
  emit OnlineChanged(state);
}

// The loud path: the cursor shows the wait, a failure opens the error dialog and maybe the account
// dialog, and OnlineChanged is emitted either way.
void MainWindow::SetOnline(bool goOnline) {
  // Offline by the person's choice: no retry brings it back online.
  FStayOffline = !goOnline;
  FRetryOnline->stop();
  // Override cursors stack: set here, lifted before the dialogs, set again after them, lifted at
  // the end, so each set has its restore.
  QApplication::setOverrideCursor(Qt::BusyCursor);
  sbPanel0->setText(u' ' + (goOnline ? tr("Online...") : tr("Offline...")));
  aCheckSessionExecute();
  if (goOnline) {
    const Engine::OnlineFailure failure = FEngine->GoOnline();
    FLastOnlineFailure = failure.Message;
    // A code of 0 means no failure.
    if (failure.Code != 0) {
      QApplication::restoreOverrideCursor();
      ShowOnlineState(false);  // offline while the error and the account dialog are up
      // The code and the server's words, then the session log.
      QStringList log;
      ReadLogDetails(failure.LogFile, log);
      // An empty line separates the failure's details from the session log.
      ShowErrorDialog(this, failure.Message, failure.Details + QStringList{QString()} + log);
      // A corrected account is tried again at once.
      if (failure.AccountAtFault && aConfiguration->isEnabled() &&
          aConfigurationExecute(failure.LoginRefused, failure.Message))
        QTimer::singleShot(0, this, [this] { RunAction(aOnline); });
      QApplication::setOverrideCursor(Qt::BusyCursor);
    }
  } else {
    FEngine->GoOffline();
  }
  // A mailbox failure belongs to the old connection.
  FMailboxFailure.clear();
  QApplication::restoreOverrideCursor();
  const bool state = Online();
  ShowOnlineState(state);
  aCheckSessionExecute();
  emit OnlineChanged(state);
}

// The tray icon, the first status panel and the window icon all follow the state given, whatever
// the engine says.
void MainWindow::ShowOnlineState(bool online) {
  tiTray->setIcon(online ? FIconOnline : FIconOffline);
  sbPanel0->setText(u' ' + (!online                 ? tr("Offline")
                          : FEngine->PushActive() ? tr("Online (push)")
                                                  : tr("Online")));
  setWindowIcon(online ? FIconOnline : FIconOffline);
}
