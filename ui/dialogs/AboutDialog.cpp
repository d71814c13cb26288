/*
 * Builds the about box: a white band with the logo, centred text lines below it and an OK button.
 * The constructor only creates and lays out the widgets. SetStartupForm must then fill in the
 * texts, show the translation credit when the language is "ES", resize the box and arm or stop the
 * timer. The box installs itself as event filter on the two link lines, and eventFilter opens the
 * address a link shows when it is clicked. RunAboutDialog runs these steps in that order and then
 * shows the box modally.
 */
#include "ui/dialogs/AboutDialog.h"

#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QUrl>

#include "platform/Version.h"
#include "ui/dialogs/DialogImages.h"

namespace {
// Client width, base height, and the height added while the translation credit shows.
constexpr int kWidth = 332, kHeight = 274, kCreditHeight = 26;

// A centred line of text; links are blue, underlined, with a hand cursor, and
// a click asks the desktop to open the address they show.
QLabel* AddLine(QWidget* parent, const char* name, bool link) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  // Link lines are drawn like web links: underlined, with blue text in the WindowText role.
  if (link) {
    QFont f = label->font();
    f.setUnderline(true);
    label->setFont(f);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::blue);
    label->setPalette(palette);
    label->setCursor(Qt::PointingHandCursor);
    // Clicks reach the label's own mouse handling through an event filter.
    label->installEventFilter(parent);
  }
  return label;
}
}  // namespace

// Turns the version macro from platform/Version.h into a QString.
QString KestroVersion() { return QStringLiteral(KESTRO_VERSION); }

AboutDialog::AboutDialog(QWidget* parent, const QString& homePage, const QString& localizerExt)
    : DialogBase(parent, tr("About Kestro"), QStringLiteral("Tahoma"), DialogPlacement::ScreenCenter),
      FHomePage(homePage),
      FLocalizerExt(localizerExt) {
  setObjectName("AboutDialog");
  // Only the title and close hints are kept, so the box has no minimize or maximize button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* band = new QLabel(this);
  band->setObjectName("imLogo");
  band->setFixedHeight(76);
  band->setAutoFillBackground(true);
  QPalette white = band->palette();
  white.setColor(QPalette::Window, Qt::white);
  band->setPalette(white);
  band->setAlignment(Qt::AlignCenter);
  // The band is 76 pixels high, filled white behind the centred logo pixmap.
  band->setPixmap(AboutLogo());

  // The lines start empty; SetStartupForm sets their texts, so they are translated when it runs.
  lbVersion = AddLine(this, "lbVersion", false);
  QFont bold = lbVersion->font();
  bold.setBold(true);
  lbVersion->setFont(bold);
  lbWelcome = AddLine(this, "lbWelcome", false);
  lbWelcome->setWordWrap(true);
  lbHomePage = AddLine(this, "lbHomePage", true);
  lbLocalization = AddLine(this, "lbLocalization", false);
  lbLocalization->setWordWrap(true);
  lbLocalizationHomePage = AddLine(this, "lbLocalizationHomePage", true);
  // The credit lines stay hidden unless SetStartupForm finds the "ES" translation.
  lbLocalization->hide();
  lbLocalizationHomePage->hide();
  FOk = AddOkButton();

  // The logo band across the top; the lines centred below it, the button at the bottom.
  auto* text = new QVBoxLayout;
  text->setContentsMargins(15, 20, 15, 13);
  text->setSpacing(0);
  text->addWidget(lbVersion);
  text->addSpacing(16);
  text->addWidget(lbWelcome);
  text->addSpacing(4);
  text->addWidget(lbHomePage);
  text->addSpacing(16);
  text->addWidget(lbLocalization);
  text->addSpacing(2);
  text->addWidget(lbLocalizationHomePage);
  // The stretch takes the spare height, keeping the OK button at the bottom.
  text->addStretch(1);
  text->addWidget(FOk, 0, Qt::AlignHCenter);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(band);
  layout->addLayout(text, 1);
  // The starting size; SetStartupForm sets it again once it knows whether the credit shows.
  SetClientSize(kWidth, kHeight);

  // The timer is a child of the dialog, so it is deleted with it; on timeout it accepts the box,
  // so exec returns Accepted.
  aTimer = new QTimer(this);
  aTimer->setObjectName("aTimer");
  aTimer->setInterval(2000);
  aTimer->setSingleShot(true);
  connect(aTimer, &QTimer::timeout, this, &QDialog::accept);
}

void AboutDialog::SetStartupForm(int flag) {
  lbVersion->setText(tr("Version %1").arg(KestroVersion()));
  lbWelcome->setText(tr("Please visit Kestro Homepage on the web:"));
  lbHomePage->setText(FHomePage);
  // Only the exact value "ES" shows the credit; any other value leaves both credit lines hidden.
  if (FLocalizerExt == QLatin1String("ES")) {
    lbLocalization->setText(tr(kSpanishCredit));
    lbLocalizationHomePage->setText(QString::fromLatin1(kSpanishTranslatorPage));
    lbLocalization->show();
    lbLocalizationHomePage->show();
  }
  // The credit makes the box higher; a longer text (another language), too.
  SetClientSize(kWidth, kHeight + (lbLocalization->isHidden() ? 0 : kCreditHeight));
  // A nonzero flag starts the 2000 ms single shot; zero stops it, in case it was started before.
  if (flag != 0)
    aTimer->start();
  else
    aTimer->stop();
}

bool AboutDialog::eventFilter(QObject* watched, QEvent* event) {
  // Only a button release on one of the two link labels counts; returning true consumes the event,
  // so the label never gets it.
  if (event->type() == QEvent::MouseButtonRelease && (watched == lbHomePage || watched == lbLocalizationHomePage)) {
    const QString address = static_cast<QLabel*>(watched)->text();
    // An empty text opens nothing; QUrl::fromUserInput adds a scheme when the text has none.
    if (!address.isEmpty()) QDesktopServices::openUrl(QUrl::fromUserInput(address));
    return true;
  }
  // All other events go on to the base class's handling.
  return DialogBase::eventFilter(watched, event);
}

int RunAboutDialog(QWidget* parent, const QString& homePage, const QString& localizerExt, int startupFlag) {
  // The dialog is on the stack and is destroyed when exec returns its result.
  AboutDialog form(parent, homePage, localizerExt);
  form.SetStartupForm(startupFlag);
  return form.exec();
}
