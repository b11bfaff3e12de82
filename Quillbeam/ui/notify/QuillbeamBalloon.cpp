/*
 * Builds balloon markup, shows it in one BalloonWindow and acts on the links pressed in it. A
 * notice and a log entry take separate paths, Notify and ShowLogEntry, that meet in ShowAt, which
 * picks the place and the pointer's side. Both record which log the links belong to and whether
 * the content is a notification; OnBalloonLink reads the first when a link is pressed, eventFilter
 * the second when the mouse is. Paging moves the log's own index and draws it again through
 * ShowLogEntry at the log's stored anchor. The pictures that the markup names by id must be
 * registered under the same constants.
 */
#include "Quillbeam/ui/notify/QuillbeamBalloon.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWidget>
#include <ctime>

#include "Quillbeam/engine/auction/BalloonLog.h"
#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/list/Group.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/text/TextFormat.h"
#include "Quillbeam/ui/text/EnginePicture.h"
#include "Quillbeam/ui/text/EngineText.h"
#include "platform/widgets/ImageRegistry.h"
#include "platform/widgets/SoundPlayer.h"

using platform::widgets::BalloonWindow;

namespace {

// The C library's ctime form without its line feed: "Thu Dec 17 09:45:41 2026", local time.
std::string TimeText(int64_t time) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    // A time whose year does not fit a tm makes localtime_r return null; the log line then shows
    // an empty time.
    if (localtime_r(&t, &local) == nullptr) return {};
    char text[64];
    // On 0 the contents of the buffer are unspecified, so it must not be returned. The usual form
    // takes 24 characters and the terminator.
    if (std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local) == 0) return {};
    return text;
}

// The markup in Notify and ShowLogEntry spells these words out as literals, so both places must
// change together; a link that matches none of them goes out through otherLink.
constexpr const char* kPrevious = "log_balloon_prev";
constexpr const char* kNext = "log_balloon_next";
constexpr const char* kClose = "log_balloon_close";

}  // namespace

CQuillbeamBalloon::CQuillbeamBalloon(QWidget* mainWindow, LogLookup lookup, QObject* parent)
    : QObject(parent), m_mainWindow(mainWindow), m_lookup(std::move(lookup)), m_window(new BalloonWindow) {
    m_window->SetInitialDelay(kInitialDelayMs);
    connect(m_window, &BalloonWindow::messageLink, this, &CQuillbeamBalloon::OnBalloonLink);
    // Installed on the application rather than one widget, because a press in any of its windows
    // may have to hide the balloon.
    qApp->installEventFilter(this);
}

CQuillbeamBalloon::~CQuillbeamBalloon() {
    // Must come before the delete: eventFilter reads m_window. The window was created without a
    // parent, so it is freed here.
    qApp->removeEventFilter(this);
    delete m_window;
}

const char* CQuillbeamBalloon::TitleColour(int type) {
    // The type is tested as bits and the gravest wins: 3 (error and notice) gives red, 6 (notice
    // and success) gives orange.
    if (type & CBalloonLog::kTypeError) return "red";
    if (type & CBalloonLog::kTypeNotice) return "orange";
    if (type & CBalloonLog::kTypeSuccess) return "green";
    return "";
}

void CQuillbeamBalloon::PlayErrorSound() {
    // The master switch must be exactly 1, while any nonzero value turns on the error sound
    // itself.
    if (theSettings.GetInt(Setting::UseSounds) != 1 || theSettings.GetInt(Setting::UseSoundError) == 0) return;
    platform::widgets::ISoundPlayer& player =
        m_soundPlayer ? *m_soundPlayer : platform::widgets::InstalledSoundPlayer();
    player.PlayFileAsync(qb::text::PathToQString(theSettings.GetString(Setting::SoundFileError)));
}

int CQuillbeamBalloon::Notify(const std::string& title, const std::string& text, int type, int x, int y,
                              CBalloonLogList* log, bool quiet) {
    const char* colour = TitleColour(type);
    // Sound and log come before the settings checks below, so a notice that is not shown is still
    // heard and logged.
    if ((type & CBalloonLog::kTypeError) && !quiet) PlayErrorSound();
    if (log) log->Add(CBalloonLog(title, text, type));

    // Title and text go in as arguments, so a percent sign in them is harmless, but their tags
    // take effect as markup.
    std::string markup = StringPrintf(
        "<table><tr><td><vcenter><icon idres=%d width=16 height=16> <font color=%s><b>%s</b></font></td><td><right>"
        "<a msg = \"log_balloon_close\"><icon idres=%d width=16 height=16 style=g hotstyle></a></right><vcenter>"
        "</td></tr><tr><td colspan = 2><hr><br>%s</td></tr></table>",
        kProgramIcon, colour, title.c_str(), kCloseIcon, text.c_str());
    // Tested apart from the title's colour: type 3 has a red title and still gets this hint.
    if (type & CBalloonLog::kTypeNotice)
        markup +=
            "<br><hr><br><font size=3>You can disable these notifications from 'Settings'-&gt;'Balloon "
            "Notifications'</font>";

    if (theSettings.GetInt(Setting::UseReminders) == 0) return 0;
    // An error needs both settings on, other types only the first. Returning before the members
    // below change keeps the shown balloon's state intact.
    if ((type & CBalloonLog::kTypeError) && theSettings.GetInt(Setting::UseErrorNotifications) == 0) return 0;
    // The links follow the balloon's content: a suppressed notice leaves those of the shown one.
    m_logId = log ? std::optional<uint64_t>(log->GetId()) : std::nullopt;
    m_isNotification = true;
    return ShowAt(markup, x, y);
}

void CQuillbeamBalloon::SetLinkLog(CBalloonLogList* log) {
    // Notify and ShowLogEntry overwrite this id when they show something, so call this after them.
    m_logId = log ? std::optional<uint64_t>(log->GetId()) : std::nullopt;
}

int CQuillbeamBalloon::NotifyAtCell(const std::string& title, const std::string& text, int type, int row, int column,
                                    CBalloonLogList* log, bool quiet) {
    // The point is looked up before Notify checks the settings, so any scrolling the lookup does
    // happens for a suppressed notice too.
    const QPoint point = m_cellPoint ? m_cellPoint(row, column) : QPoint(0, 0);
    return Notify(title, text, type, point.x(), point.y(), log, quiet);
}

int CQuillbeamBalloon::ShowLogEntry(CBalloonLogList* log, int x, int y) {
    const int n = log->GetCount();
    if (n == 0) {
        log->SetCurrentIndex(0);
        Hide();
        return 0;
    }
    // With 3 entries an index of 5 becomes 2 and -1 becomes 0. The empty case has returned above,
    // so n - 1 is never negative.
    if (log->GetCurrentIndex() < 0 || log->GetCurrentIndex() >= n)
        log->SetCurrentIndex(std::clamp(log->GetCurrentIndex(), 0, n - 1));
    const int i = log->GetCurrentIndex();
    const CBalloonLog entry = log->GetCurrent();

    // The links exist only where there is an entry to go to: of 3 entries, index 0 reads "1 of 3"
    // and has only the next link.
    const std::string previous =
        i > 0 ? StringPrintf("<a msg=\"log_balloon_prev\"><bmp idres=%d mask=#FFFFFF style=g hotstyle></a>",
                             kPreviousBitmap)
              : std::string();
    const std::string next =
        i < n - 1
            ? StringPrintf("<a msg=\"log_balloon_next\"><bmp idres=%d mask=#FFFFFF style=g hotstyle></a>", kNextBitmap)
            : std::string();
    std::string markup = StringPrintf(
        "<table><tr><td colspan = 2>Log (<b>%d</b> of <b>%d</b>) <i>%s</i><br><hr></td><td><right><a msg = "
        "\"log_balloon_close\"><icon idres=%d width=16 height=16 style=g hotstyle></a></right></td></tr>",
        i + 1, n, TimeText(entry.m_time).c_str(), kCloseIcon);
    markup += StringPrintf(
        "<tr><td><font color=white>.</font></td><td><font color=%s><b>%s</b></font></td><td><font "
        "color=white>.</font></td></tr>",
        TitleColour(entry.m_type), entry.m_title.c_str());
    markup += StringPrintf(
        "<tr><td>%s<font color=white>..</font></td><td><hr><br>%s </td><td><font color=white>..</font>%s</td></tr>"
        "</table>",
        previous.c_str(), entry.m_text.c_str(), next.c_str());

    // OnBalloonLink reads this anchor back when paging, so the next entry appears at the same
    // point.
    log->SetAnchor(x, y);
    m_logId = log->GetId();
    // Keeps eventFilter from hiding the entry on a press elsewhere.
    m_isNotification = false;
    return ShowAt(markup, x, y);
}

int CQuillbeamBalloon::ShowAt(const std::string& markup, int x, int y) {
    QPoint point(x, y);
    BalloonWindow::Direction direction = BalloonWindow::kPointerRight;
    // With the main window hidden the tray point wins, then the bottom right corner of the primary
    // screen's available area; with neither, the caller's point stands.
    if (!m_mainWindow || !m_mainWindow->isVisible()) {
        if (m_trayIconPoint) {
            point = m_trayIconPoint();
        } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            point = screen->availableGeometry().bottomRight();
        }
    } else {
        const QRect frame = m_mainWindow->frameGeometry();
        const int centre = frame.left() + frame.width() / 2;
        // Only x counts. For a frame with left 100 and width 800 the centre is 500: x = 700 gives
        // kPointerRight, x = 300 kPointerLeft.
        direction = x > centre    ? BalloonWindow::kPointerRight
                    : x == centre ? BalloonWindow::kPointerMiddle
                                  : BalloonWindow::kPointerLeft;
    }
    m_window->ShowTip(qb::text::ToQString(markup), point, direction);
    return 1;
}

int CQuillbeamBalloon::OnBalloonLink(const QString& text) {
    // Calling an empty std::function throws, hence the test of m_lookup. A null log is dealt with
    // separately by each branch below.
    CBalloonLogList* log = m_logId && m_lookup ? m_lookup(*m_logId) : nullptr;
    if (text == QLatin1String(kPrevious) || text == QLatin1String(kNext)) {
        if (!log) {
            Hide();  // the log is gone with its auction
            return 1;
        }
        const int count = log->GetCount();
        const int index = log->GetCurrentIndex();
        // At either end the index stays put and the same entry is drawn again. The count is read
        // at the press, so entries added since the balloon appeared can be reached.
        if (text == QLatin1String(kPrevious) && index >= 1) log->SetCurrentIndex(index - 1);
        if (text == QLatin1String(kNext) && index < count - 1) log->SetCurrentIndex(index + 1);
        const BalloonAnchor anchor = log->GetAnchor();
        ShowLogEntry(log, anchor.x, anchor.y);
    } else if (text == QLatin1String(kClose)) {
        if (log) log->MarkRead();
        Hide();
    } else {
        emit otherLink(text);
    }
    return 1;
}

void CQuillbeamBalloon::Hide() { m_window->HideTip(); }

void CQuillbeamBalloon::ClearNotificationLogs(CGroup* root, CBalloonLogList& systemLog) {
    if (root) {
        root->ForEachItem([](CEbayItemThread& item) {
            // The position is reset as well because ShowLogEntry clamps a leftover index to the
            // last entry, not the first.
            item.GetMessageLog().Clear();
            item.GetMessageLog().SetCurrentIndex(0);
        });
    }
    systemLog.Clear();
    systemLog.SetCurrentIndex(0);
}

bool CQuillbeamBalloon::eventFilter(QObject* watched, QEvent* event) {
    // m_isNotification stays true after the balloon hides, so IsTipShown is needed too.
    if (event->type() == QEvent::MouseButtonPress && m_isNotification && m_window->IsTipShown()) {
        const auto* press = static_cast<QMouseEvent*>(event);
        const auto* widget = qobject_cast<QWidget*>(watched);
        // Comparing window() makes a press on a child of the balloon count as inside, so its links
        // still work. Objects that are not widgets fail the cast and are ignored.
        if (press->button() == Qt::LeftButton && widget && widget->window() != m_window) Hide();
    }
    // The press is not consumed: the base returns false, and the click still reaches its target.
    return QObject::eventFilter(watched, event);
}

namespace {

QImage Picture(const std::function<void(QPainter&)>& draw, QColor background) {
    QImage image(16, 16, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so it must be filled before drawing.
    image.fill(background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    return image;
}

QImage Arrow(bool pointsLeft) {
    return Picture(
        [pointsLeft](QPainter& p) {
            QPainterPath path;
            // The two arrows mirror each other in the 16 pixel width: tip 3 becomes 13, back 12
            // becomes 4. The white behind them is the colour that the bmp tags name as their mask.
            const qreal tip = pointsLeft ? 3 : 13;
            const qreal back = pointsLeft ? 12 : 4;
            path.moveTo(tip, 8);
            path.lineTo(back, 2);
            path.lineTo(back, 14);
            path.closeSubpath();
            p.fillPath(path, QColor(0x2A, 0x5D, 0xB0));
        },
        Qt::white);
}

}  // namespace

void RegisterNotificationPictures() {
    auto& registry = platform::widgets::ImageRegistry::Instance();
    // "<bmp handle=0x...>" names a picture of the engine's table (an auction's thumbnail).
    registry.SetHandleLookup(qb::text::PictureOfHandle);
    registry.SetResource(CQuillbeamBalloon::kProgramIcon, Picture(
                                                              [](QPainter& p) {
                                                                  p.setBrush(QColor(0x2A, 0x5D, 0xB0));
                                                                  p.setPen(Qt::NoPen);
                                                                  p.drawRoundedRect(QRectF(1, 1, 14, 14), 3, 3);
                                                                  // The brush stays blue, so the ellipse shows as a
                                                                  // white ring on the square. The line starts at (10,
                                                                  // 10), on the ring's lower right edge, and forms a
                                                                  // magnifier's handle.
                                                                  p.setPen(QPen(Qt::white, 2));
                                                                  p.drawEllipse(QRectF(4, 4, 7, 7));
                                                                  p.drawLine(QPointF(10, 10), QPointF(13, 13));
                                                              },
                                                              Qt::transparent));
    registry.SetResource(CQuillbeamBalloon::kCloseIcon, Picture(
                                                            [](QPainter& p) {
                                                                p.setBrush(QColor(0x9A, 0x9A, 0x9A));
                                                                p.setPen(Qt::NoPen);
                                                                p.drawEllipse(QRectF(1, 1, 14, 14));
                                                                p.setPen(QPen(Qt::white, 2));
                                                                p.drawLine(QPointF(5, 5), QPointF(11, 11));
                                                                p.drawLine(QPointF(11, 5), QPointF(5, 11));
                                                            },
                                                            Qt::transparent));
    registry.SetResource(CQuillbeamBalloon::kPreviousBitmap, Arrow(true));
    registry.SetResource(CQuillbeamBalloon::kNextBitmap, Arrow(false));
}
