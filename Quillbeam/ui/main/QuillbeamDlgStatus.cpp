// CQuillbeamDlg: the timers, the tray icon and the status bar with its activities.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QToolButton>

#include <algorithm>
#include <cstdio>

#include "Quillbeam/engine/auction/NetworkBenchmark.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/signin/SigninThread.h"
#include "Quillbeam/engine/text/TextFormat.h"
#include "Quillbeam/ui/main/QuillbeamDlg.h"
#include "Quillbeam/ui/notify/QuillbeamBalloon.h"
#include "Quillbeam/ui/text/EngineText.h"
#include "platform/core/Clock.h"
#include "platform/widgets/SoundPlayer.h"

namespace {

// Whole seconds from the platform clock, used in RefreshStatusBar to space out the system log's
// reminders.
int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(platform::GetClock().Now().time_since_epoch()).count();
}

// The message button's pictures: 13 to 22 for 1 to 10 or more entries, 30 the blink.
QIcon MessagesIcon(int index) {
    // The same 12 by 12 that BuildStatusBar sets as the button's icon size, so the picture is
    // shown unscaled. Change both together.
    QPixmap pixmap(12, 12);
    // A new pixmap has undefined contents; without this the corners outside the circle or the
    // rounded square could show stray pixels.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    if (index == 30) {
        p.setBrush(QColor(255, 204, 0));
        p.setPen(Qt::NoPen);
        p.drawEllipse(0, 0, 12, 12);
    } else {
        p.setBrush(QColor(0, 102, 204));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(0, 0, 12, 12, 2, 2);
        p.setPen(Qt::white);
        QFont f = p.font();
        f.setPixelSize(9);
        f.setBold(true);
        p.setFont(f);
        // Turns the picture's index back into the number of entries: 13 gives 1 and 21 gives 9.
        // Index 22 gives 10, which is drawn as "+" because it stands for 10 or more and two digits
        // would be tight here.
        const int n = index - 12;
        p.drawText(QRect(0, 0, 12, 12), Qt::AlignCenter, n >= 10 ? QStringLiteral("+") : QString::number(n));
    }
    return QIcon(pixmap);
}

}  // namespace

// --- Timers ---------------------------------------------------------------------------------

void CQuillbeamDlg::StartTimer(int id, int ms) { m_timers[id].start(ms); }

// The id picks the entry in m_timers, the same for all four of these helpers, so one id always
// means one timer.
void CQuillbeamDlg::KillTimer(int id) { m_timers[id].stop(); }

bool CQuillbeamDlg::IsTimerActive(int id) const { return m_timers[id].isActive(); }

int CQuillbeamDlg::TimerInterval(int id) const { return m_timers[id].interval(); }

// Plays a sound if the general switch, the event's own switch and a file name all allow it. With
// exactlyOne the general switch UseSounds must be 1; without it, any value but 0 will do. So with
// UseSounds at 2 the won and lost sounds are silent, while the countdown still plays.
void CQuillbeamDlg::PlaySoundSetting(std::string_view useSetting, std::string_view fileSetting, bool exactlyOne) {
    const int32_t useSounds = theSettings.GetInt(Setting::UseSounds);
    if (exactlyOne ? useSounds != 1 : useSounds == 0) return;
    if (theSettings.GetInt(useSetting) == 0) return;
    const std::string file = theSettings.GetString(fileSetting);
    if (file.empty()) return;
    // A player given in the window's options takes precedence over the installed one, so the sound
    // output can be replaced without touching this code.
    platform::widgets::ISoundPlayer& player =
        m_options.soundPlayer ? *m_options.soundPlayer : platform::widgets::InstalledSoundPlayer();
    player.PlayFileAsync(qb::text::PathToQString(file));
}

// Receives the ticks of all the window's timers and sorts them by id; an unknown id is ignored.
void CQuillbeamDlg::OnTimer(int id) {
    switch (id) {
        // Plays once for each tick, from OnCountdownStart until OnCountdownStop stops the timer.
        case kTimerCountdown: PlaySoundSetting(Setting::UseSoundCountdown, Setting::SoundFileCountdown, false); break;
        case kTimerTips: {
            // Makes this a one-time notice: a timer left running would bring the tips back at each
            // interval.
            KillTimer(kTimerTips);
            const QPoint at = WidgetCentre(m_gridArea);
            m_balloon->Notify("QUICK-START TIPS",
                              "&bull; Click the <b>My eBay</b> button to import auctions from eBay<br><center><i>OR</i>"
                              "</center><br>"
                              "&bull; Right-click anywhere in the empty field, select <b>Add Group</b>,<br>"
                              "  then right-click the group name and choose <b>Add Item</b><br><center><i>OR</i>"
                              "</center><br>"
                              "&bull; Using IE, navigate to auction page and click <b>Snipe</b> button<br>"
                              "</td></tr></table>",
                              CBalloonLog::kTypeNotice, at.x(), at.y(), nullptr, false);
            break;
        }
        case kTimerUpdateCheck:
            // Restarted with the regular period, so whatever interval led to this tick, the next
            // check is a full period away. The restart doesn't depend on the sign-in thread:
            // without one this check is skipped and the timer goes on.
            KillTimer(kTimerUpdateCheck);
            StartTimer(kTimerUpdateCheck, kUpdateCheckPeriodMs);
            if (m_pSigninThread) m_pSigninThread->PostThreadCommand(SIGNIN_CMD_CHECK_UPDATE, 0);
            break;
        case kTimerStatusBar: RefreshStatusBar(); break;
        case kTimerAutosave:
            // A changed list is saved with the settings; a settings save that failed is tried
            // again whatever the list does.
            if (m_auctionList.IsModified()) {
                // Comes first because saving the list saves the settings too; the separate retry
                // below is needed only when the list has no changes.
                SaveDataFile();
            } else if (m_settingsSavePending) {
                RetrySettingsSave();
            }
            break;
        default: break;
    }
}

intptr_t CQuillbeamDlg::OnCountdownStart() {
    // Only starts the timer. The sound is first heard on its first tick, after kCountdownPeriodMs,
    // not at once.
    StartTimer(kTimerCountdown, kCountdownPeriodMs);
    return 0;
}

intptr_t CQuillbeamDlg::OnCountdownStop() {
    KillTimer(kTimerCountdown);
    return 0;
}

// The check asked for by the user. It does the same as the timer's tick, and restarting the timer
// puts off the next automatic check by a full period, so that the two don't follow each other
// closely.
void CQuillbeamDlg::OnCheckUpdates() {
    KillTimer(kTimerUpdateCheck);
    StartTimer(kTimerUpdateCheck, kUpdateCheckPeriodMs);
    if (m_pSigninThread) m_pSigninThread->PostThreadCommand(SIGNIN_CMD_CHECK_UPDATE, 0);
}

// --- Tray -----------------------------------------------------------------------------------

bool CQuillbeamDlg::IsTrayAvailable() const {
    // A value in the options overrides the desktop's answer in both directions; when it is not
    // set, the desktop is asked at each call.
    if (m_options.trayAvailable) return *m_options.trayAvailable;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// One setting gives the two title bar buttons their roles. With MinimizeOnClose at 0, minimise
// goes to the tray and close ends the program; otherwise minimise is the ordinary one and close
// goes to the tray. OnSysClose is the other half, and the two tests must stay opposite.
void CQuillbeamDlg::OnSysMinimize() {
    if (theSettings.GetInt(Setting::MinimizeOnClose) == 0) {
        MinimizeToTray();
    } else if (!isMinimized()) {
        showMinimized();
    }
}

void CQuillbeamDlg::OnSysClose() {
    if (theSettings.GetInt(Setting::MinimizeOnClose) != 0) {
        MinimizeToTray();
    } else {
        // Reached only with the setting at 0, the case in which OnSysMinimize is the way to the
        // tray.
        OnClose();
    }
}

void CQuillbeamDlg::MinimizeToTray() {
    // Without a tray the window would be lost: it stays where the user can reach it.
    if (!IsTrayAvailable() || m_shutDown) return;
    // Icon and menu are made on the way into the tray and given up in OnTrayMaximize, which sets
    // both pointers to null, so each new stay in the tray builds them again. A repeated call while
    // in the tray keeps the existing ones.
    if (!m_pTray) {
        m_pTray = new QSystemTrayIcon(windowIcon(), this);
        m_pTray->setToolTip(QStringLiteral("Double-click to open Quillbeam"));
        m_trayMenu = new QMenu(this);
        // Adds one menu entry, keeps its command id as the action's data and ties it to the
        // function to run. The action is returned because Minimize and Maximize are needed again
        // below.
        auto add = [this](const char* text, int id, std::function<void()> run) {
            QAction* a = m_trayMenu->addAction(QString::fromLatin1(text));
            a->setData(id);
            connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
            return a;
        };
        QAction* minimize = add("&Minimize", ID_TRAY_MINIMIZE, [this] { MinimizeToTray(); });
        QAction* maximize = add("Ma&ximize", ID_TRAY_MAXIMIZE, [this] { OnTrayMaximize(); });
        m_trayMenu->addSeparator();
        add("Settings", ID_TOOLS_SETTINGS, [this] { OnSettings(); });
        m_trayMenu->addSeparator();
        add("Add New Item", ID_ITEM_ADD, [this] { OnAddItem(); });
        m_trayMenu->addSeparator();
        add("E&xit", ID_APP_EXIT, [this] { OnClose(); });
        m_trayMenu->setDefaultAction(maximize);
        // The two entries are brought up to date just before the menu opens, since the window's
        // state can change while the menu exists. They are captured by value: both are local
        // pointers that are gone when this runs.
        connect(m_trayMenu, &QMenu::aboutToShow, this, [this, minimize, maximize] {
            minimize->setEnabled(OnUpdateTrayMinimize());
            maximize->setEnabled(OnUpdateTrayMaximize());
        });
        m_pTray->setContextMenu(m_trayMenu);
        connect(m_pTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // A single click is enough to bring the window back, not only the double click that
            // the tooltip names. Other reasons, such as the right click for the menu, are left
            // alone.
            if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) OnTrayMaximize();
        });
    }
    m_pTray->show();
    // The window leaves the screen whole. Its state is not touched once it is hidden: a window
    // that the title bar's minimise left minimised stays so while hidden (the window manager
    // would otherwise restore its frame around nothing); in the tray it counts as neither
    // minimised nor shown, and it comes back in its normal state (OnTrayMaximize).
    hide();
    // Must be set before the tips are asked for: ShowTrayTipsOncePlaced gives up at once when the
    // window is not in the tray.
    m_inTray = true;
    // TipTrayIcon counts how often the tips were shown. At 0 and 1 they are shown again, from 2 on
    // no longer.
    if (theSettings.GetInt(Setting::TipTrayIcon) < 2) ShowTrayTipsOncePlaced(kTrayPlaceChecks);
}

bool CQuillbeamDlg::IsTrayIconPlaced() const {
    // Until the tray has taken the icon in, it stands at the screen's origin; a tray that gives
    // no place at all has nothing to wait for.
    if (!m_pTray) return true;
    // A valid rectangle at (0, 0) means "not placed yet"; one at (1800, 1040) counts as placed. An
    // invalid rectangle also gives true, so a true result doesn't promise a usable position.
    const QRect r = m_pTray->geometry();
    return !r.isValid() || r.topLeft() != QPoint(0, 0);
}

// Checks again through a single-shot timer, with one check fewer each time, and so never blocks
// the event loop. At 0 checks the tips are shown even if the icon is still not placed, and
// GetTrayIconPoint then supplies a point near the screen's corner.
void CQuillbeamDlg::ShowTrayTipsOncePlaced(int checksLeft) {
    // The tips point at the icon: they wait (within a bound) for the tray to place it, and are
    // dropped when the window has come back meanwhile.
    if (!m_inTray || m_shutDown || !m_balloon) return;
    if (checksLeft > 0 && !IsTrayIconPlaced()) {
        QTimer::singleShot(kTrayPlaceCheckMs, this, [this, checksLeft] { ShowTrayTipsOncePlaced(checksLeft - 1); });
        return;
    }
    // Read again although MinimizeToTray has tested it: this may run later, after waiting, and the
    // count can have changed meanwhile.
    const int32_t tips = theSettings.GetInt(Setting::TipTrayIcon);
    if (tips >= 2) return;
    // Counts this showing: 0 becomes 1 and 1 becomes 2, after which both tests stop the tips for
    // good.
    theSettings.SetInt(Setting::TipTrayIcon, tips + 1);
    const QPoint at = GetTrayIconPoint();
    m_balloon->Notify("TRAY ICON TIPS",
                      "Quillbeam was minimized to tray. It is still running in the background.<br><br>"
                      "&bull; To bring it up (maximize), double-click the icon.<br>"
                      "&bull; To add items easily, navigate to auction page using IE<br>"
                      "  and click <i>Snipe</i> button on the Custom Toolbar.<br>"
                      "&bull; Right-click the icon to bring up the menu.",
                      CBalloonLog::kTypeNotice, at.x(), at.y(), nullptr, false);
}

QPoint CQuillbeamDlg::GetTrayIconPoint() const {
    if (m_pTray && IsTrayIconPlaced()) {
        const QRect r = m_pTray->geometry();
        // Needed in spite of the test above, because IsTrayIconPlaced also returns true for a tray
        // that gives no valid rectangle.
        if (r.isValid()) return r.center();
    }
    const QScreen* screen = QApplication::primaryScreen();
    // A guess at where trays usually stand: 24 left of and 8 above the lower right corner of the
    // free screen area. A corner at (1919, 1039) gives (1895, 1031). Without a screen the origin
    // is returned.
    return screen ? screen->availableGeometry().bottomRight() - QPoint(24, 8) : QPoint(0, 0);
}

// Minimize is offered only while the window can be seen. In the tray it is hidden, so the entry is
// greyed there.
bool CQuillbeamDlg::OnUpdateTrayMinimize() const { return isVisible() && !isMinimized(); }

// A window in the tray is hidden, and counts as not minimised whatever state it was hidden in.
bool CQuillbeamDlg::OnUpdateTrayMaximize() const { return !isVisible() && (m_inTray || !isMinimized()); }

// Every way back from the tray comes here (the icon, its menu, a second start through
// ComeForward): a balloon shown meanwhile points at the icon, which goes now, so it goes too.
void CQuillbeamDlg::OnTrayMaximize() {
    // Cleared first, so that a tips check still waiting in ShowTrayTipsOncePlaced finds the window
    // back and drops out.
    m_inTray = false;
    if (m_balloon) m_balloon->Hide();
    // A window that was minimised before it was hidden would come back minimised with show(), so
    // it is restored to normal. In the other case show() keeps the state it had, such as
    // maximised.
    if (isMinimized()) {
        showNormal();
    } else {
        show();
    }
    raise();
    activateWindow();
    // This often runs inside a signal of the icon or of a menu entry. Deleting the sender at once
    // would pull it away under its own call, so deletion waits for the event loop. The pointers
    // are set to null right away, which makes MinimizeToTray build new ones.
    if (m_pTray) {
        m_pTray->hide();
        m_pTray->deleteLater();
        m_pTray = nullptr;
    }
    if (m_trayMenu) {
        m_trayMenu->deleteLater();
        m_trayMenu = nullptr;
    }
}

void CQuillbeamDlg::ComeForward() {
    // From the tray the full way back is needed, since it also removes the icon, the menu and the
    // balloon. Merely showing the window here would leave the icon behind and m_inTray set.
    if (m_inTray) {
        OnTrayMaximize();
        return;
    }
    if (isMinimized()) {
        showNormal();
    } else if (!isVisible()) {
        show();
    }
    raise();
    activateWindow();
}

// --- Status bar -----------------------------------------------------------------------------

void CQuillbeamDlg::BuildStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(true);
    m_pMessagesButton = new QToolButton(bar);
    m_pMessagesButton->setObjectName(QStringLiteral("messagesButton"));
    m_pMessagesButton->setAutoRaise(true);
    m_pMessagesButton->setFixedSize(16, 16);
    m_pMessagesButton->setIconSize(QSize(12, 12));
    connect(m_pMessagesButton, &QToolButton::clicked, this, [this] { OnMessagesButton(); });
    bar->addWidget(m_pMessagesButton);
    // Hidden and disabled at first because the log may be empty; RefreshStatusBar shows and
    // enables the button once there are entries.
    m_pMessagesButton->hide();
    m_pMessagesButton->setEnabled(false);

    m_messagePane = new QLabel(bar);
    m_messagePane->setObjectName(QStringLiteral("messagePane"));
    // The stretch of 1 gives this pane the free width, and the permanent widgets stay at the
    // right.
    bar->addWidget(m_messagePane, 1);

    m_busyProgress = new QProgressBar(bar);
    m_busyProgress->setObjectName(QStringLiteral("busyProgress"));
    m_busyProgress->setFixedWidth(200);
    m_busyProgress->setMaximumHeight(14);
    m_busyProgress->setTextVisible(false);
    // The idle range. OnActivityBegin changes it to 0 to 0, which Qt draws as a busy animation,
    // and OnActivityEnd puts it back.
    m_busyProgress->setRange(0, 10);
    m_busyProgress->setValue(0);
    bar->addPermanentWidget(m_busyProgress);
    m_busyProgress->hide();

    m_bpLabel = new QLabel(bar);
    m_bpLabel->setObjectName(QStringLiteral("bpLabel"));
    m_bpLabel->setAutoFillBackground(true);
    // Measured from a long sample text in the label's own font, so that the status bar doesn't
    // shift as the number of digits changes.
    m_bpLabel->setMinimumWidth(m_bpLabel->fontMetrics().horizontalAdvance(QStringLiteral("1BP = 99.99s")) + 8);
    m_bpLabel->setAlignment(Qt::AlignCenter);
    // The limits 2.5, 5 and 8 seconds and the colours are written out here and again in
    // GetBpGaugeColor. A change to one needs the same change in the other.
    m_bpLabel->setToolTip(QStringLiteral(
        "<b>Bidding Period Measurement Gauge</b><br><br>This gauge approximates how fast is your connection to your "
        "eBay server.<br><br>The number shown here is <i>One Bidding Period</i> (or 1 BP), in seconds. This is the "
        "amount of time<br>that is needed (on average) to place a bid, or how much time before the auction ends is "
        "required<br>to place a <i>Snipe Bid</i> safely. Thus, the lower this number is- the better<br><br>Here is "
        "the explanation of the gauge colors:<br><br><table><tr><td bgcolor=red><font color=white>8 seconds or "
        "longer</font></td><td><font color=red>Switch to another eBay Server!</font> No useful snipe can be placed "
        "at this speed...</td></tr><tr><td bgcolor=#FFCC66><font color=black>5 to 8 seconds</font></td><td>Switching "
        "to another server is recommended, but not necessary</td></tr><tr><td bgcolor=#ABFF66><font color=black>2.5 "
        "to 5 seconds</font></td><td>Good sniping speed, though you may want to search for a faster eBay "
        "server</td></tr><tr><td bgcolor=#00FF66><font color=black>Less than 2.5 seconds</font></td><td>This eBay "
        "server is great for Sniping!</td></tr></table>"));
    bar->addPermanentWidget(m_bpLabel);
}

// Runs on each tick of the status bar timer and brings the message button, the system log's
// reminder and the speed gauge up to date. The m_shown members remember what is on screen, so
// pictures and texts are set only when they differ.
void CQuillbeamDlg::RefreshStatusBar() {
    // Counts 0 to 5 and starts over. The blink picture is used only at 5, so the button flashes
    // for one tick in six while entries are unread.
    m_frame = m_frame >= 5 ? 0 : m_frame + 1;
    const int entries = m_systemLog.GetCount();
    if (entries > 0) {
        if (!m_pMessagesButton->isVisible()) m_pMessagesButton->show();
        const int unread = m_systemLog.GetUnreadCount();
        // Picture 30 is the blink; the others count the entries from 13 up. With 3 entries it is
        // 15, and with 25 the count is capped at 10, which gives 22.
        const int image = (m_frame == 5 && unread > 0) ? 30 : 13 + std::min(entries, 10) - 1;
        if (image != m_shownImage) {
            m_pMessagesButton->setIcon(MessagesIcon(image));
            m_pMessagesButton->setEnabled(true);
            m_shownImage = image;
        }
        if (entries != m_nShownMessageCount) {
            m_pMessagesButton->setToolTip(
                QString::fromStdString(StringPrintf("%d Important Messages, %d New. Click to view.", entries, unread)));
            m_nShownMessageCount = entries;
        }
    } else if (m_pMessagesButton->isVisible() || m_pMessagesButton->isEnabled()) {
        // The log has become empty: the button goes until there are entries again.
        m_pMessagesButton->hide();
        m_pMessagesButton->setEnabled(false);
    }

    // The system log's reminder, every 600 seconds at most while entries are unread.
    if (m_systemLog.GetUnreadCount() > 0) {
        const int64_t now = NowSeconds();
        // The comparison is strict: the reminder goes out once more than the interval has passed
        // since the last one.
        if (now - m_systemLog.GetReminderTime() > CBalloonLogList::kReminderIntervalSeconds) {
            // Set before the message is sent, so that a refresh running while the message is
            // handled sees the new time and doesn't send a second reminder.
            m_systemLog.SetReminderTime(now);
            m_owner->SendMessage(UWM_NEW_MESSAGES, 1, 0);
        }
    }

    const float bp = CNetworkBenchmark::GetBiddingPeriod();
    const int samples = CNetworkBenchmark::GetSampleCount();
    // Comparing the floats exactly is right here: the value is held against a stored copy of
    // itself, not against a computed one. The sample count is tested too, because the text also
    // depends on it.
    if (bp != m_shownBp || samples != m_shownSamples) {
        m_shownBp = bp;
        m_shownSamples = samples;
        // Below two samples there is no average worth showing, so dots stand in for the number and
        // the colour is left as it is.
        if (samples < 2) {
            m_bpLabel->setText(QStringLiteral("1BP ~ ..."));
        } else {
            m_bpLabel->setText(QString::fromStdString(StringPrintf("1BP ~ %.2fs", double(bp))));
            const uint32_t colour = GetBpGaugeColor(bp);
            QPalette palette = m_bpLabel->palette();
            // Takes the colour apart in the order GetBpGaugeColor packs it, red in the lowest
            // byte. The value 0x66CCFF gives red 255, green 204 and blue 102. QRgb has red and
            // blue the other way round, so the number can't be handed to QColor as it is.
            palette.setColor(QPalette::Window, QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF));
            palette.setColor(QPalette::WindowText, Qt::black);
            m_bpLabel->setPalette(palette);
        }
        m_bpLabel->update();
    }
}

// Sorts the bidding period into four bands. Each upper limit belongs to the next, slower band:
// 2.49 is green, 2.5 already yellow-green, 5.0 orange and 8.0 red. The tests rely on their rising
// order.
uint32_t CQuillbeamDlg::GetBpGaugeColor(float seconds) {
    auto rgb = [](uint32_t r, uint32_t g, uint32_t b) {
        return r | (g << 8) | (b << 16);
    };
    if (seconds < 2.5f) return rgb(0, 255, 102);
    if (seconds < 5.0f) return rgb(171, 255, 102);
    if (seconds < 8.0f) return rgb(255, 204, 102);
    return rgb(255, 0, 0);
}

// Gives an empty text before BuildStatusBar has made the pane; the getters below guard their
// widgets in the same way.
QString CQuillbeamDlg::StatusText() const { return m_messagePane ? m_messagePane->text() : QString(); }

QString CQuillbeamDlg::BiddingPeriodText() const { return m_bpLabel ? m_bpLabel->text() : QString(); }

// Asks isHidden and not isVisible: the latter is also false while the whole window is hidden, as
// in the tray, although the bar itself is switched on.
bool CQuillbeamDlg::IsBusyShown() const { return m_busyProgress && !m_busyProgress->isHidden(); }

bool CQuillbeamDlg::IsMessagesButtonShown() const { return m_pMessagesButton && !m_pMessagesButton->isHidden(); }

QString CQuillbeamDlg::MessagesButtonTip() const {
    return m_pMessagesButton ? m_pMessagesButton->toolTip() : QString();
}

// Joins the texts of all running activities in the order they began, for example "Signing in |
// Updating". Needs the message pane; OnActivityBegin tests for it before calling.
void CQuillbeamDlg::UpdateStatusText() {
    std::string text;
    for (const CActivity& activity : m_activities) {
        if (!text.empty()) text += " | ";
        text += activity.text;
    }
    m_messagePane->setText(qb::text::ToQString(text));
}

// Starts an activity and returns its id, which the caller must keep and hand to OnActivityEnd;
// until then the activity stays in the list and the busy bar stays on.
intptr_t CQuillbeamDlg::OnActivityBegin(const std::string& text) {
    const int id = m_nextActivityId;
    // After kMaxActivityId the numbering starts again at 1, so the id can't grow without bound and
    // 0 is not given out on wrapping.
    m_nextActivityId = m_nextActivityId >= kMaxActivityId ? 1 : m_nextActivityId + 1;
    m_activities.push_back(CActivity{id, text});
    if (m_messagePane) UpdateStatusText();
    // Only the first of several overlapping activities switches the bar on; later ones find it
    // shown and leave the animation running.
    if (m_busyProgress && m_busyProgress->isHidden()) {
        m_busyProgress->setRange(0, 0);  // the busy animation
        m_busyProgress->show();
    }
    return id;
}

intptr_t CQuillbeamDlg::OnActivityEnd(int id, const std::string& result) {
    const auto it = std::find_if(m_activities.begin(), m_activities.end(),
                                 [id](const CActivity& activity) { return activity.id == id; });
    // An id that is not in the list, such as one ended twice, removes nothing.
    if (it != m_activities.end()) m_activities.erase(it);
    // The bar is switched off and the result shown only when no activity is left. A result that
    // arrives while others are still running is not displayed.
    if (m_activities.empty() && m_busyProgress) {
        m_busyProgress->setRange(0, 10);
        m_busyProgress->setValue(0);
        m_busyProgress->hide();
        m_messagePane->setText(qb::text::ToQString(result));
    }
    return 0;
}

// Opens the system log at the button, the same log whose entries RefreshStatusBar counts for the
// button's picture.
void CQuillbeamDlg::OnMessagesButton() {
    const QPoint at = WidgetCentre(m_pMessagesButton);
    m_balloon->ShowLogEntry(&m_systemLog, at.x(), at.y());
}
