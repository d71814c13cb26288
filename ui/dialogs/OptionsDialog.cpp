/*
 * Builds a two-page options dialog: a fixed-width page list on the left drives a QStackedWidget.
 * Each page comes from AddPage with a framed bold header and then receives group boxes. Fill
 * copies ProgramOptions into the controls, and Apply writes them back. RunOptionsDialog hands both
 * to RunFillApply around the modal run. Compression names come from kPackLevels, translated for
 * display. PackLevelName and PackLevelOf map between level and name in both directions, so the
 * editable combo works with either the shown or the untranslated spelling.
 */
#include "ui/dialogs/OptionsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTreeWidget>
#include <cmath>

#include "core/Options.h"
#include "ui/dialogs/NumberEdit.h"

namespace {
QString ShownPackName(const PackLevel& p) { return QCoreApplication::translate("OptionsDialog", p.Name); }
}  // namespace

QString PackLevelName(int level) {
  // Linear search; the first entry with this level gives the name.
  for (const PackLevel& p : kPackLevels)
    if (p.Level == level) return ShownPackName(p);
  return {};
}

int PackLevelOf(const QString& name) {
  // The name as shown in the list, or as the program's own list spells it.
  for (const PackLevel& p : kPackLevels)
    if (name.compare(ShownPackName(p), Qt::CaseInsensitive) == 0 ||
        name.compare(QLatin1String(p.Name), Qt::CaseInsensitive) == 0)
      return p.Level;
  return -1;
}

OptionsDialog::OptionsDialog(QWidget* parent)
    : DialogBase(parent, tr("Options"), QStringLiteral("Tahoma"), DialogPlacement::ScreenCenter) {
  setObjectName("OptionsDialog");

  tlOptions = new QTreeWidget(this);
  tlOptions->setObjectName("tlOptions");
  tlOptions->setAccessibleName(tr("Pages"));
  tlOptions->setHeaderHidden(true);
  tlOptions->setRootIsDecorated(false);
  tlOptions->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tlOptions->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tlOptions->setColumnCount(1);
  tlOptions->clear();
  // The list is at least 75 px wide, otherwise the widest caption plus 16 px; a caption 90 px wide
  // gives 106. Scroll bars are off so they take none of that fixed width.
  int pagesWidth = 75;
  // The caption order must follow the order of the AddPage calls below, because the
  // currentItemChanged handler maps item index to stack index.
  for (const QString& page : {tr("General"), tr("Messages")}) {
    new QTreeWidgetItem(tlOptions, {page});
    pagesWidth = std::max(pagesWidth, tlOptions->fontMetrics().horizontalAdvance(page) + 16);
  }
  tlOptions->setFixedWidth(pagesWidth);
  tlOptions->setMinimumHeight(120);

  nbOptions = new QStackedWidget(this);
  nbOptions->setObjectName("nbOptions");

  // Page "General".
  auto addCheck = [](QWidget* parent, const char* name, const QString& text) {
    auto* check = new QCheckBox(text, parent);
    check->setObjectName(name);
    return check;
  };
  // AddPage returns the page with a QVBoxLayout already holding the header, which the casts at the
  // ends of both page blocks rely on.
  QWidget* general = AddPage(tr("General Options"));
  auto* startup = new QGroupBox(tr("Startup settings"), general);
  cbRunAtStart = addCheck(startup, "cbRunAtStart", tr("&Run Kestro at System start-up"));
  cbRunInTray = addCheck(startup, "cbRunInTray", tr("Run Kestro &minimized as a System Tray Icon"));
  cbActivateAtRun = addCheck(startup, "cbActivateAtRun", tr("&Go online when Kestro starts"));
  auto* startupLayout = new QVBoxLayout(startup);
  startupLayout->setContentsMargins(10, 0, 6, 2);
  startupLayout->setSpacing(0);
  for (QCheckBox* check : {cbRunAtStart, cbRunInTray, cbActivateAtRun}) startupLayout->addWidget(check);

  auto* download = new QGroupBox(tr("Download settings"), general);
  edDownloadFolder = AddEdit(download, "edDownloadFolder", 150);
  QLabel* folderLabel = AddLabel(download, tr("Download &folder:"), edDownloadFolder);
  QPushButton* browse = AddFolderButton(download, edDownloadFolder, "btSelect");
  // The limits kMinTimeoutClient and kMaxTimeoutClient bound what the field accepts.
  edDownloadTimeout = new TNumberEdit(download, "edDownloadTimeout", kMinTimeoutClient, kMaxTimeoutClient, 6, false);
  edDownloadTimeout->setFixedWidth(70);
  QLabel* timeoutLabel = AddLabel(download, tr("Download &timeout:"), edDownloadTimeout);
  auto* timeout = new QHBoxLayout;
  timeout->addWidget(timeoutLabel);
  timeout->addWidget(edDownloadTimeout);
  timeout->addWidget(AddLabel(download, tr("seconds")));
  timeout->addStretch(1);
  auto* downloadLayout = new QVBoxLayout(download);
  downloadLayout->setContentsMargins(10, 0, 6, 2);
  downloadLayout->setSpacing(2);
  downloadLayout->addWidget(folderLabel);
  downloadLayout->addLayout(FolderRow(edDownloadFolder, browse));
  downloadLayout->addLayout(timeout);
  // Group boxes go below the header; the final stretch keeps them at the top of the page.
  auto* generalLayout = static_cast<QVBoxLayout*>(general->layout());
  generalLayout->addWidget(startup);
  generalLayout->addWidget(download);
  generalLayout->addStretch(1);

  // Page "Messages".
  QWidget* messages = AddPage(tr("Message Options"));
  auto* sendReceive = new QGroupBox(tr("Send / Receive"), messages);
  edPOP3AcceleratorTime =
      new TNumberEdit(sendReceive, "edPOP3AcceleratorTime", kMinAccelTime, kMaxAccelTime, 6, false);
  edPOP3AcceleratorTime->setFixedWidth(56);
  auto* every = new QHBoxLayout(sendReceive);
  every->setContentsMargins(10, 4, 4, 6);
  every->setSpacing(3);
  every->addWidget(AddLabel(sendReceive, tr("&Check for new messages every"), edPOP3AcceleratorTime));
  every->addWidget(edPOP3AcceleratorTime);
  every->addWidget(AddLabel(sendReceive, tr("seconds")));
  every->addStretch(1);

  auto* attachments = new QGroupBox(tr("Attachments"), messages);
  edCompressionMethod = new QComboBox(attachments);
  edCompressionMethod->setObjectName("edCompressionMethod");
  // Editable with NoInsert: typed text never becomes a new list item. Apply reads currentText
  // through PackLevelOf, so text matching no name leaves the level unchanged.
  edCompressionMethod->setEditable(true);
  edCompressionMethod->setInsertPolicy(QComboBox::NoInsert);
  edCompressionMethod->setMinimumWidth(150);
  for (const PackLevel& p : kPackLevels) edCompressionMethod->addItem(ShownPackName(p));
  // Preset selection before Fill; Fill keeps it when the stored level has no name.
  edCompressionMethod->setCurrentText(PackLevelName(6));
  edVolumeSize = new TNumberEdit(attachments, "edVolumeSize", kMinAttachVolume, kMaxAttachVolume, 8, true);
  edVolumeSize->setMinimumWidth(150);
  QLabel* note = AddLabel(attachments, tr("NOTE: The volume size can range from 1 MB to 25 MB."));
  note->setWordWrap(true);
  note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* attachmentsLayout = new QGridLayout(attachments);
  attachmentsLayout->setContentsMargins(10, 2, 6, 2);
  attachmentsLayout->setVerticalSpacing(4);
  attachmentsLayout->addWidget(AddLabel(attachments, tr("Compression &method:"), edCompressionMethod), 0, 0);
  attachmentsLayout->addWidget(edCompressionMethod, 0, 1);
  attachmentsLayout->addWidget(AddLabel(attachments, tr("&Volume size, bytes:"), edVolumeSize), 1, 0);
  attachmentsLayout->addWidget(edVolumeSize, 1, 1);
  attachmentsLayout->addWidget(note, 2, 0, 1, 2);
  // The empty stretching row keeps the three rows at the top of the group box.
  attachmentsLayout->setRowStretch(3, 1);
  auto* messagesLayout = static_cast<QVBoxLayout*>(messages->layout());
  messagesLayout->addWidget(sendReceive);
  // The attachments group takes any extra height.
  messagesLayout->addWidget(attachments, 1);

  // Switches pages by row index; a null item or an index without a page leaves the stack
  // unchanged.
  connect(tlOptions, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    const int index = item ? tlOptions->indexOfTopLevelItem(item) : -1;
    if (index >= 0 && index < nbOptions->count()) nbOptions->setCurrentIndex(index);
  });
  // Done after connecting, so the handler runs and page 0 is the one shown.
  tlOptions->setCurrentItem(tlOptions->topLevelItem(0));

  auto* pages = new QHBoxLayout;
  pages->setSpacing(5);
  pages->addWidget(tlOptions);
  pages->addWidget(nbOptions, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 6, 8);
  layout->setSpacing(12);
  layout->addLayout(pages, 1);
  AddOkCancelRow(layout);
  // Sized last, once every page and the button row are in the layout.
  SetClientSize(398, 265);
}

QWidget* OptionsDialog::AddPage(const QString& header) {
  // Parented to the stack and added to it at the end, so each page's index is its call order.
  auto* page = new QWidget(nbOptions);
  // Header bar: raised inner and lowered outer bevel, bold title on the window colour.
  auto* outer = new QFrame(page);
  outer->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  outer->setAutoFillBackground(true);
  outer->setBackgroundRole(QPalette::Base);
  auto* title = new QLabel(header, outer);
  title->setObjectName("lbHeader");
  title->setMinimumHeight(25);
  title->setFrameStyle(QFrame::Panel | QFrame::Raised);
  title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  title->setIndent(4);
  QFont bold(QStringLiteral("Tahoma"));
  bold.setPointSize(10);
  bold.setBold(true);
  title->setFont(bold);
  auto* bar = new QVBoxLayout(outer);
  bar->setContentsMargins(1, 1, 1, 1);
  bar->addWidget(title);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  layout->addWidget(outer);
  nbOptions->addWidget(page);
  return page;
}

void OptionsDialog::Fill(const ProgramOptions& options) {
  cbRunAtStart->setChecked(options.StartupSystem());
  cbActivateAtRun->setChecked(options.StartupRun());
  cbRunInTray->setChecked(options.StartupTray());
  edDownloadFolder->setText(options.DownloadFolder());
  // The Effective getters give the preset for a stored 0 or an out-of-limit value, so the fields
  // never start outside their limits.
  edPOP3AcceleratorTime->SetValue(options.EffectivePollSeconds());
  const QString name = PackLevelName(options.AttachCompress());
  // A stored level with no name leaves the preset selection.
  if (!name.isEmpty()) edCompressionMethod->setCurrentText(name);
  edVolumeSize->SetValue(options.EffectiveVolumeSize());
  edDownloadTimeout->SetValue(options.EffectiveTimeoutSeconds());
}

void OptionsDialog::Apply(ProgramOptions& options) const {
  options.SetStartupSystem(cbRunAtStart->isChecked());
  options.SetStartupRun(cbActivateAtRun->isChecked());
  options.SetStartupTray(cbRunInTray->isChecked());
  options.SetDownloadFolder(edDownloadFolder->text());
  // The field value is cast to the qint32 the setter takes.
  options.SetPollPeriod(static_cast<qint32>(edPOP3AcceleratorTime->Value()));
  const int level = PackLevelOf(edCompressionMethod->currentText());
  // Text that names no level leaves the stored compression level as it was.
  if (level >= 0) options.SetAttachCompress(level);
  options.SetAttachVolume(static_cast<qint32>(edVolumeSize->Value()));
  options.SetTimeoutClient(static_cast<qint32>(edDownloadTimeout->Value()));
}

bool RunOptionsDialog(QWidget* parent, ProgramOptions& options) {
  return RunFillApply<OptionsDialog>(parent, options);
}
