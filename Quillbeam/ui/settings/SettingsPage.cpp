/*
 * Gives the settings pages their shared parts: captions, check boxes, the reset button, the
 * exchange of ticks with theSettings, and warnings in a balloon. A page makes its balloon at the
 * first warning and reuses it. The balloon is hidden by HideWarning, by the timer started with the
 * warning, or by the next key or click, which the page sees through an event filter on the whole
 * application.
 */
#include "Quillbeam/ui/settings/SettingsPage.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QPushButton>
#include <QTimer>

#include "Quillbeam/engine/settings/Settings.h"
#include "platform/widgets/BalloonWindow.h"
#include "platform/widgets/MarkupView.h"

namespace {
constexpr int kWarningMilliseconds = 15000;
constexpr int kWarningTextWidth = 720;
}  // namespace

CSettingsPage::CSettingsPage(const QString& caption, ISettingsSheetOwner& owner, QWidget* parent)
    : QWidget(parent), m_caption(caption), m_owner(owner) {}

CSettingsPage::~CSettingsPage() {
    // The balloon's parent is the window, not this page, so the page deletes it here; if the
    // window went first, the QPointer is null and the delete does nothing.
    if (m_balloon) qApp->removeEventFilter(this);
    delete m_balloon.data();
}

QString CSettingsPage::ShortCaption() const {
    const qsizetype at = m_caption.lastIndexOf(QStringLiteral("::"));
    // The 2 skips the colons: "Interface::General" gives "General", while "eBay Account" has none
    // and comes back whole.
    return at < 0 ? m_caption : m_caption.mid(at + 2);
}

QCheckBox* CSettingsPage::MakeCheckBox(const char* text, const char* objectName) {
    auto* box = new QCheckBox(QString::fromLatin1(text), this);
    box->setObjectName(QString::fromLatin1(objectName));
    return box;
}

QPushButton* CSettingsPage::AddResetButton(QBoxLayout* layout) {
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* reset = new QPushButton(QStringLiteral("Reset to Defaults"), this);
    reset->setObjectName(QStringLiteral("resetDefaults"));
    // Keeps Enter in a dialog from pressing this button.
    reset->setAutoDefault(false);
    buttons->addWidget(reset);
    layout->addLayout(buttons);
    return reset;
}

void CSettingsPage::LoadSwitches(std::span<const Switch> switches) {
    for (const Switch& s : switches) s.box->setChecked(theSettings.GetInt(s.setting) != 0);
}

void CSettingsPage::StoreSwitches(std::span<const Switch> switches) {
    for (const Switch& s : switches) theSettings.SetInt(s.setting, s.box->isChecked() ? 1 : 0);
}

void CSettingsPage::ShowWarning(QWidget* control, const QString& markup) {
    if (!m_balloon) {
        // A window of its own (a tool tip), owned by the page's window so that it goes with it.
        m_balloon = new platform::widgets::BalloonWindow(window());
        m_balloon->setObjectName(QStringLiteral("warningBalloon"));
        // The warnings break their own lines.
        m_balloon->View()->SetMaximumTextWidth(kWarningTextWidth);
        qApp->installEventFilter(this);
    }
    m_lastWarning = markup;
    const QPoint centre = control->mapToGlobal(control->rect().center());
    m_balloon->ShowTip(markup, centre, platform::widgets::BalloonWindow::kPointerMiddle);
    QPointer<platform::widgets::BalloonWindow> balloon = m_balloon;
    // Timers of earlier warnings keep running; the text comparison stops one from hiding a later,
    // different warning. With the balloon as context, the call is dropped once the balloon is
    // gone, and so does not reach a deleted page.
    QTimer::singleShot(kWarningMilliseconds, m_balloon, [balloon, markup, this] {
        if (balloon && m_lastWarning == markup) balloon->HideTip();
    });
}

void CSettingsPage::HideWarning() {
    if (m_balloon) m_balloon->HideTip();
}

bool CSettingsPage::eventFilter(QObject* watched, QEvent* event) {
    // The balloon goes with the next key or click, as a tool tip does.
    if (m_balloon && m_balloon->isVisible()) {
        const QEvent::Type type = event->type();
        if (type == QEvent::KeyPress || type == QEvent::MouseButtonPress) m_balloon->HideTip();
    }
    return QWidget::eventFilter(watched, event);
}

namespace settings_ui {

// The explanation goes in as markup, so it may hold line-break tags, and a caller with plain text
// must escape its special signs first.
QString InvalidInputMarkup(const QString& explanation) {
    return QStringLiteral("<font color=red>INVALID INPUT</font><br><hr><br>") + explanation;
}

}  // namespace settings_ui
