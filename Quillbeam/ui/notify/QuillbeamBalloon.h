// CQuillbeamBalloon: the one balloon of the main window. It shows a notification (Notify), or
// one entry of a message log with "previous", "next" and "close" links (ShowLogEntry), pointing
// at the place the notice is about, or at the tray icon while the main window is hidden.
//
// GUI thread only. The balloon never keeps a pointer to a message log: it keeps the log's id and
// finds the log through the lookup that its owner gives it, at the moment a link is pressed. A
// log whose auction is gone is then not found and not touched (its links only hide the balloon).
//
// Texts (titles and bodies) are notification markup in the engine's text (Windows-1252). Text
// from a page or a server must be escaped (EscapeMarkup) before it is put into them.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/widgets/BalloonWindow.h"

class CBalloonLogList;
class CGroup;
class QWidget;

namespace platform::widgets {
class ISoundPlayer;
}

class CQuillbeamBalloon : public QObject {
    Q_OBJECT
public:
    // The log with this id, or null when its owner is gone. The pointer is used only during the
    // call that asked for it.
    using LogLookup = std::function<CBalloonLogList*(uint64_t id)>;
    // The tray icon's position on the screen.
    using TrayIconPoint = std::function<QPoint()>;
    // The screen point of a grid cell: the centre of its rectangle, the cell scrolled into view
    // first; (0, 0) while the main window is not visible.
    using CellPoint = std::function<QPoint(int row, int column)>;

    // Resource ids of the pictures in the balloon's markup (registered by
    // RegisterNotificationPictures).
    static constexpr int kProgramIcon = 128;
    static constexpr int kCloseIcon = 181;
    static constexpr int kPreviousBitmap = 188;
    static constexpr int kNextBitmap = 187;
    // The balloon waits this long before it appears.
    static constexpr int kInitialDelayMs = 200;

    // `mainWindow` decides where the balloon points (see ShowAt); it may be null (then the
    // balloon always points at the tray icon).
    CQuillbeamBalloon(QWidget* mainWindow, LogLookup lookup, QObject* parent = nullptr);
    ~CQuillbeamBalloon() override;

    // The error sound's player; null (the default) for the one the program installed.
    void SetSoundPlayer(platform::widgets::ISoundPlayer* player) { m_soundPlayer = player; }
    void SetTrayIconPoint(TrayIconPoint trayIconPoint) { m_trayIconPoint = std::move(trayIconPoint); }
    // The grid's cell lookup (CEbayItemGrid::GetCellScreenCenter); without one, cells are at (0, 0).
    void SetCellPoint(CellPoint cellPoint) { m_cellPoint = std::move(cellPoint); }

    // Shows a notification with a title coloured by its type (1 error red, 2 notice orange,
    // 4 success green) at the screen point (x, y). An error plays the error sound unless
    // `quiet`; with a log, the notice is appended to it first. Returns 1 when shown, 0 when the
    // settings suppress it ("UseReminders" 0, or an error with "UseErrorNotifications" 0), in
    // which case the balloon keeps what it showed.
    int Notify(const std::string& title, const std::string& text, int type, int x, int y, CBalloonLogList* log,
               bool quiet);
    // Notify at the screen point of a grid cell (see SetCellPoint).
    int NotifyAtCell(const std::string& title, const std::string& text, int type, int row, int column,
                     CBalloonLogList* log, bool quiet);
    // Shows the log's current entry with its navigation links, and remembers (x, y) as the log's
    // anchor. An index outside the entries is put back inside first; an empty log hides the
    // balloon and returns 0. Else 1. The unread count does not change.
    int ShowLogEntry(CBalloonLogList* log, int x, int y);
    // Places and shows markup (the engine's text): while the main window is hidden at the tray
    // icon, else at (x, y), the pointer to the side that faces the main window's centre.
    int ShowAt(const std::string& markup, int x, int y);
    // The balloon's link handler: "log_balloon_prev" and "log_balloon_next" page through the
    // shown log, "log_balloon_close" marks it read and hides the balloon. Any other text is
    // passed on by the otherLink signal. Returns 1.
    int OnBalloonLink(const QString& text);
    void Hide();
    // The log whose read mark the close link sets (null: none), for a notice shown without a log.
    void SetLinkLog(CBalloonLogList* log);

    // Clear Notifications: empties the log of every auction under `root` (may be null) and the
    // system log, each with its position put back to the first entry. A balloon on the screen
    // stays as it is.
    static void ClearNotificationLogs(CGroup* root, CBalloonLogList& systemLog);

    // The colour name of a notice type's title ("red", "orange", "green" or empty).
    static const char* TitleColour(int type);

    bool IsNotification() const { return m_isNotification; }
    platform::widgets::BalloonWindow* Window() const { return m_window; }

signals:
    // A `msg` link other than the log's own was pressed.
    void otherLink(const QString& text);

protected:
    // While a notification is shown, a left press outside the balloon hides it; a shown log
    // entry stays until closed.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PlayErrorSound();

    QWidget* m_mainWindow;
    LogLookup m_lookup;
    TrayIconPoint m_trayIconPoint;
    CellPoint m_cellPoint;
    platform::widgets::ISoundPlayer* m_soundPlayer = nullptr;
    platform::widgets::BalloonWindow* m_window;
    bool m_isNotification = false;
    std::optional<uint64_t> m_logId;  // the log whose links the balloon shows
};

// Draws the balloon's pictures (program icon, close icon, previous and next) into the image
// registry and connects its handles to the engine's picture table, so that markup shows an
// auction's thumbnail by its handle. The program's start-up may register its own over them.
void RegisterNotificationPictures();
