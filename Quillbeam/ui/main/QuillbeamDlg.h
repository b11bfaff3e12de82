// CQuillbeamDlg: the program's main window and the owner of everything that lives while the
// program runs: the auction list with its workers, the sign-in thread, the hand-over server, the
// auction grid, the balloon, the tray icon and the status bar. Start-up builds it, calls OnInitDialog and runs the
// event loop until it closes (SaveStateAndShutdown ends the loop).
//
// The engine reaches it only through its owner, a CEngineOwnerBridge (GetOwner): the workers'
// sent and posted messages run the handlers below on the GUI thread, in the order sent.
//
// Threads: every member function runs on the GUI thread, except OnServerShowSettings (the
// hand-over server's thread, which waits while the GUI thread shows the sheet).
//
// Shutdown (SaveStateAndShutdown): the placement and columns are stored, the bridge begins
// closing (every sent message from then on is answered 0 at once), the sign-in thread and every
// worker are asked to stop together and waited for within their bounds while the GUI thread
// serves what they send; a thread that does not stop is logged and left, holding its own
// reference to the owner. A worker's confirmation box open at that moment is closed as Cancel
// first, and the shutdown runs once its call has returned. Then the data file and the settings
// are saved and the event loop ends. The destructor frees the tree and closes the owner; workers
// that outlived their bound keep their own objects and the closed owner alive until they end.
//
// Files: the data file (setting DataFile; the bare default "auctions.qzb" names the data folder's
// file) is loaded by OnInitDialog and saved by SaveDataFile (autosave of a changed list every
// 10 seconds, shutdown); the window's title names it, whenever it changes. A file that failed to
// load is never saved over until the user saves the list in its place with File > Save; the
// settings store is guarded the same way. A settings save that failed is tried again at every
// autosave tick until one succeeds, whether the list changed or not. A rescue copy of the list
// newer than the data file (left by an unattended exit whose save failed) is offered at start.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillbeam/engine/EngineOwner.h"
#include "Quillbeam/engine/auction/BalloonLog.h"
#include "Quillbeam/engine/list/AuctionList.h"
#include "Quillbeam/ui/bridge/EngineOwnerBridge.h"
#include "Quillbeam/ui/main/MainPrompts.h"
#include "Quillbeam/ui/settings/SettingsSheetOwner.h"
#include "platform/core/NamedObjects.h"
#include "platform/widgets/HelpViewer.h"

class CAntiBotDlg;
class CEbayItemGrid;
class CServerThread;
class CEbayItemThread;
class CQuillbeamBalloon;
class CServerThread;
class CSigninThread;
class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;
class QToolButton;
class QVBoxLayout;

namespace platform::widgets {
class ISoundPlayer;
}

class CQuillbeamDlg : public QMainWindow, public ISettingsSheetOwner {
    Q_OBJECT
public:
    // Command ids of the menus and controls.
    static constexpr int IDM_ABOUTBOX = 16;
    static constexpr int ID_HELP_ABOUT = 32778;
    static constexpr int ID_ITEM_ADD = 32779;
    static constexpr int ID_ITEM_REMOVE = 32780;
    static constexpr int ID_TRAY_MAXIMIZE = 32782;
    static constexpr int ID_TRAY_MINIMIZE = 32784;
    static constexpr int ID_ITEM_REFRESH = 32790;
    static constexpr int ID_TOOLS_SETTINGS = 32802;
    static constexpr int ID_FILE_LOAD = 32809;
    static constexpr int ID_TOOLS_CHECKUPDATES = 32850;
    static constexpr int ID_TOOLS_CLEARNOTIFICATIONS = 32871;
    static constexpr int ID_FILE_SAVE = 57603;
    static constexpr int ID_APP_EXIT = 57665;
    static constexpr int ID_HELP_INDEX = 57666;
    static constexpr int ID_HELP_SEARCH = 57671;
    static constexpr int ID_HELP_CONTENTS = 57672;

    // The dialog's template id, and what F1 asks of WinHelp: the window's context topic.
    static constexpr int IDD = 102;
    static constexpr uintptr_t HID_BASE_RESOURCE = 0x20000;
    static constexpr unsigned HELP_CONTEXT = 1;
    // Help commands of WinHelp (1 is also HELP_CONTEXT: F1 opens the contents).
    static constexpr unsigned HH_DISPLAY_TOC = 1;
    static constexpr unsigned HH_DISPLAY_INDEX = 2;
    static constexpr unsigned HH_DISPLAY_SEARCH = 3;

    // Timers of the window.
    static constexpr int kTimerCountdown = 2;
    static constexpr int kTimerTips = 3;
    static constexpr int kTimerUpdateCheck = 4;
    static constexpr int kTimerStatusBar = 5;
    static constexpr int kTimerAutosave = 6;
    static constexpr int kUpdateCheckFirstMs = 15000;
    static constexpr int kUpdateCheckPeriodMs = 86400000;
    static constexpr int kStatusBarPeriodMs = 200;
    static constexpr int kAutosavePeriodMs = 10000;
    static constexpr int kCountdownPeriodMs = 1000;
    // How long the tray tips wait for the tray to place its icon: checks, and their spacing.
    static constexpr int kTrayPlaceChecks = 40;
    static constexpr int kTrayPlaceCheckMs = 50;

    // Stop bounds in 100-millisecond checks: the hand-over server, the sign-in thread and each
    // auction worker.
    static constexpr int32_t kThreadStopChecks = 200;
    static constexpr int32_t kWorkerStopChecks = 100;

    // Activity ids run 1 to kMaxActivityId; 0 is never one (it means "refused").
    static constexpr int kMaxActivityId = 1000;

    // What a test (or start-up) gives the window besides the settings.
    struct Options {
        bool startInTray = false;          // "-tray"
        bool addRegistryAuctions = false;  // "-add_auctions_from_registry"
        // Null: the window's own (real dialogs).
        std::shared_ptr<mainwnd::MainPrompts> prompts;
        // Null: the player the program installed.
        platform::widgets::ISoundPlayer* soundPlayer = nullptr;
        // Whether a tray exists; unset: the system is asked. Without a tray, minimising hides
        // nothing (the window stays reachable).
        std::optional<bool> trayAvailable;
        // The hand-over server (off in tests that run several windows on one runtime folder).
        bool startHandoverServer = true;
        // The help collection (Quillbeam.qhc beside the program); empty: none, and the help
        // commands say so.
        std::string helpFile;
        // The program's private runtime folder: the last place for a rescue copy of the list
        // when its data file cannot be written at an unattended exit (empty: none).
        std::string runtimeFolder;
    };

    // Loads the settings (writing the defaults of empty ones) and makes the sign-in thread; no
    // thread runs yet.
    explicit CQuillbeamDlg(Options options);
    ~CQuillbeamDlg() override;
    CQuillbeamDlg(const CQuillbeamDlg&) = delete;
    CQuillbeamDlg& operator=(const CQuillbeamDlg&) = delete;

    // Builds the window's contents, starts the sign-in thread, loads the data file (its workers
    // start), offers a rescue copy newer than it (OfferRescueCopyAtStart), starts the timers.
    // Shows nothing: the caller shows the window (or, with startInTray, it goes to the tray).
    bool OnInitDialog();
    // Shows the window as start-up asks (normal, or into the tray).
    void ShowAtStart();
    // The line under the filters (static 1036): what the program is connected to.
    void SetConnectionText(const QString& text);
    QString ConnectionText() const;
    // Pictures of the window for review: at start ("main-start.png") and a second after each won
    // notice ("main-won.png"), into this folder (empty: none).
    void SetScreenshotFolder(const std::string& folder) { m_screenshotFolder = folder; }
    bool SaveScreenshot(const std::string& name);

    // --- The engine's owner -----------------------------------------------------------------
    CEngineOwnerBridge& GetOwner() { return *m_owner; }
    // The owner shared: a thread left running at shutdown keeps it, closed, until it ends.
    std::shared_ptr<CEngineOwnerBridge> ShareOwner() const { return m_owner; }
    CAuctionList& GetAuctionList() { return m_auctionList; }
    std::shared_ptr<CSigninThread> GetSigninThread() const { return m_pSigninThread; }
    bool IsSignedIn() const { return m_bSignedIn; }
    bool IsAdultSignedIn() const { return m_bAdultSignedIn; }
    CBalloonLogList& GetSystemLog() { return m_systemLog; }
    CEbayItemGrid& GetGrid() { return *m_grid; }
    CQuillbeamBalloon& GetBalloon() { return *m_balloon; }

    // --- Shutdown ---------------------------------------------------------------------------
    // The exit question, then SaveStateAndShutdown on Yes.
    void OnClose();
    void SaveStateAndShutdown();
    // The same shutdown when nobody is there to answer (a termination signal, the end of the
    // session): every box the program shows closes as cancelled and no new one opens; the
    // shutdown runs once those boxes' calls have returned (during OnInitDialog: at its end, and
    // nothing more starts). A list that cannot be saved to its data file goes to a rescue copy
    // (beside the data file, else in the data folder, else in the runtime folder); the log says
    // what was saved where, or that nothing could be.
    void ShutDownUnattended();
    bool IsShutDown() const { return m_shutDown; }
    // The session manager's save request (also sent for a session save that is no logout): the
    // list and the settings are saved without a question, and the program goes on running.
    void SaveForSession();
    // The threads that did not stop within their bounds at the shutdown.
    int GetThreadsLeftRunning() const { return m_threadsLeftRunning; }

    // --- Item commands ----------------------------------------------------------------------
    // The one way to add an auction (typed, handed over, imported, from the registry list).
    bool AddItem(const std::string& itemNumber, bool notify, const std::string& groupName);
    void OnAddItem();
    intptr_t OnAddBrowserItem(const std::string& itemNumber);
    // UWM_IMPORT_ITEM: the My eBay import's auction, added silently to its group; 1 when added.
    intptr_t OnImportItem(const ImportedItemInfo& info);
    // UWM_ADD_MYEBAY_GROUP: "My eBay Auctions" under the root, and the named group under it.
    intptr_t OnAddMyEbayGroup(const std::string& name);
    void AddRegistryAuctions();
    void AddGroupUnder(const std::string& parentName);
    // Removes auctions (their workers are asked to stop; the list drops them once they ended).
    void RemoveItems(const std::vector<CEbayItemThread*>& items, bool ask);
    void RemoveGroup(const std::string& name, bool ask);
    void OnMyEbay();
    // Buy It Now for an auction: when the seller asks for immediate payment, offers to open its
    // Buy It Now page in the browser; otherwise the worker asks its own confirmation and buys.
    void OnBuyItNow(CEbayItemThread& item);
    // "Upload Log to Developer" for an auction (the details dialog, then the upload).
    void UploadSelectedLog(CEbayItemThread& item);
    // The grid's commands on its focused row or its selection.
    void RemoveSelectedItems();
    void RefreshSelectedItems(bool reset);
    void BidNow(bool maximum);
    void OnBuyItNow();
    void ClearSelectedNotifications();
    void UploadSelectedLog();
    // The grid's pop-up menu at a point of its viewport.
    void OnContextMenu(QPoint viewportPoint);
    // "Group Properties": the group dialog for the group of that name.
    void OnGroupProperties(const std::string& groupName);

    // Edits of the grid's cells by column (10 Max Bid, 11 Max QTY, 12 Shipping Options,
    // 16 Comments): applies `text` to the auction as the cell's end of edit does.
    void OnCellEdited(CEbayItemThread& item, int column, const std::string& text);

    // --- Timers, tray, status bar -----------------------------------------------------------
    // The work of one timer tick (also for tests).
    void OnTimer(int id);
    bool IsTimerActive(int id) const;
    int TimerInterval(int id) const;
    void MinimizeToTray();
    // Where balloons about the tray point: the icon's centre, or near the screen's bottom-right
    // corner where the tray cannot tell its place.
    QPoint GetTrayIconPoint() const;
    // Back from the tray in the normal state, the icon and the balloon gone (every way back).
    void OnTrayMaximize();
    // Whether the tray menu's Minimize and Maximize are enabled.
    bool OnUpdateTrayMinimize() const;
    bool OnUpdateTrayMaximize() const;
    bool IsInTray() const { return m_inTray; }
    bool IsTrayAvailable() const;
    bool HasTrayIcon() const { return m_pTray != nullptr; }
    void OnSysMinimize();
    void OnSysClose();
    // Brings the window forward as a second instance asks.
    void ComeForward();
    static uint32_t GetBpGaugeColor(float seconds);
    // The status bar's message pane (112) text, the bidding-period label's text and whether the
    // busy pane (111) and the messages button (pane 113) are shown.
    QString StatusText() const;
    QString BiddingPeriodText() const;
    bool IsBusyShown() const;
    bool IsMessagesButtonShown() const;
    QString MessagesButtonTip() const;
    int MessagesButtonImage() const { return m_shownImage; }

    // --- List and file commands -------------------------------------------------------------
    // The data file's path: DataFile, or the data folder's file for the bare default name.
    static std::string DataFilePath();
    // The folder the file dialogs start in: the data file's (the data folder when it is gone).
    static std::string DataFileFolder();
    // Saves the data file, the show filters and the settings. False when either save failed
    // (the failure is reported in the system log and a balloon, once per distinct text).
    // `failure`, when given, receives the failure's text.
    bool SaveDataFile(std::string* failure = nullptr);
    void OnFileLoad();
    void OnFileSave();
    void OnRefreshAll();
    void OnCheckUpdates();
    void OnClearNotifications();
    // The show-filter check boxes (1033, 1034, 1035, 1030, 1100).
    void OnShowWinning();
    void OnShowLosing();
    void OnShowNeutral();
    void OnShowCompleted();
    void OnShowInactive();
    void OnSettings();
    // The hand-over server's ShowSettings: the sheet opens on the GUI thread while the calling
    // thread waits. Returns true.
    bool OnServerShowSettings();
    void OnSigninButton();
    void OnMessagesButton();

    // --- Handlers of the workers' messages (each returns the message's result) ---------------
    intptr_t OnActivityBegin(const std::string& text);
    intptr_t OnActivityEnd(int id, const std::string& result);
    intptr_t OnSignedIn();
    intptr_t OnSigninFailed(uintptr_t kind, const std::string& reason);
    intptr_t OnSigninState(bool signedIn);
    intptr_t OnAdultSigninState(bool signedIn);
    intptr_t OnSigninForce();
    intptr_t OnAdultSigninForce();
    intptr_t OnCheckLogin();
    intptr_t OnSignOut();
    intptr_t OnItemWon(CEbayItemThread& item);
    intptr_t OnItemLost(CEbayItemThread& item);
    intptr_t OnAdultItem(CEbayItemThread& item);
    intptr_t OnReminder(int kind, CEbayItemThread& item);
    intptr_t OnNewMessages(int which, CEbayItemThread* item);
    intptr_t OnNewVersion(const std::string& version);
    intptr_t OnAuctionOver(CEbayItemThread& item);
    intptr_t OnHighBidder(CEbayItemThread& item);
    intptr_t OnBidSubmissionError(const ItemErrorNotice& notice);
    intptr_t OnParseError(const ItemErrorNotice& notice);
    intptr_t OnLogUploaded(const std::string& itemNumber);
    intptr_t OnNotLoggedIn();
    intptr_t OnCountdownStart();
    intptr_t OnCountdownStop();

    // --- ISettingsSheetOwner (the settings sheet, while it runs) -------------------------------
    bool IsGridColumnShown(int column) override;
    void ShowGridColumn(int column, bool shown) override;
    void SetGridBorderSides(uint32_t sides) override;
    bool IsGridEmpty() override;
    void ArmQuickStartTips() override;
    void PostToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    void PostToGrid(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
    // Shown as the data file's save errors are (balloon and system log).
    void ReportSettingsSaveFailure(const std::string& error) override;

    void OnCleanUp();
    void OnAbout();

    // --- Help and the anti-bot dialog -------------------------------------------------------
    // Help > Contents, Index, Search: the help viewer (one window, kept) at that tab. A help file
    // that cannot be opened is told in a message box.
    void OnHelpContents();
    void OnHelpIndex();
    void OnHelpSearch();
    // Every help request of the window (F1 too): HH_DISPLAY_INDEX and HH_DISPLAY_SEARCH open
    // those tabs; any other command the contents (the collection has no context topics).
    void WinHelp(uintptr_t helpData, unsigned command);
    // The help viewer once a help command opened it; null before, or when the file failed.
    platform::widgets::HelpViewer* GetHelpViewer() const { return m_helpViewer.get(); }
    // The sign-in thread's anti-bot dialog (the owner's ShowAntiBotDialog, run on the GUI thread
    // while the sign-in thread waits): IDOK with the typed characters in `typed`, or IDCANCEL.
    // A shutdown asked for while it is open closes it (Cancel) and runs once it has returned.
    int32_t OnAntiBotDialog(std::string_view image, const std::string& errorText, std::string& typed);
    // A worker's confirmation box (ShowMessageBox) while the worker waits; 0 when a shutdown
    // closed it (the worker takes that as No).
    int32_t OnWorkerMessageBox(const std::string& text, const std::string& caption, uint32_t style);

    // The support and download pages named in notices (the build values, MakerServer.h).
    static std::string SupportPageAddress();
    static std::string DownloadPageAddress();

    // Buttons and check boxes by their control ids (1010, 1017, 1038, 1039, 1040, 1041; 1030,
    // 1033, 1034, 1035, 1100), for tests and hook-ups.
    QPushButton* Button(int id) const;
    QCheckBox* CheckBox(int id) const;
    QAction* Action(int id) const;

    // The settings sheet at a start page (the page class's staticMetaObject; null: the first
    // page). Counts the sheets opened (tests).
    void ShowSettingsSheet(const QMetaObject* startPage);
    int GetSettingsSheetCount() const { return m_settingsSheets; }

signals:
    // The window has shut down (state saved, threads stopped): start-up ends the event loop.
    void shutDown();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A line for the program's log (standard error), "Quillbeam: " before it.
    static void Report(const std::string& text);
    void InstallHandlers();
    void SetUpGrid();
    void BuildWindow();
    void BuildMenu();
    void BuildStatusBar();
    void RestorePlacement();
    // Once the window manager has framed the restored window: the inside sized so that the frame
    // has the stored size.
    void FitFrameToPlacement();
    // The tray tips, once the tray has placed its icon (or after `checksLeft` more checks).
    void ShowTrayTipsOncePlaced(int checksLeft);
    bool IsTrayIconPlaced() const;
    // Reads the data file into the list without starting its auctions: they start once a rescue
    // copy's question, if any, is answered (StartListAtStart).
    void LoadDataFileAtStart();
    // The newest rescue copy beside the data file, in the data folder or in the runtime folder that
    // is newer than the data file and neither declined nor unreadable before: read first (one that
    // does not read is told once, joins UnreadableRescueCopies and the next older one is tried),
    // then the question says where it is, when it was written and how many auctions it holds, and
    // what becomes of the data file. Loaded, it replaces the list, which stays tied to the data file
    // and is marked changed (the autosave writes it there); declined, its path joins
    // DeclinedRescueCopies and the settings are saved. Until the question is answered no save
    // writes the data file; a box closed without an answer (a termination) changes nothing and the
    // data file stays older than the copy, so that the next start offers it again.
    void OfferRescueCopyAtStart();
    // The auctions of the list that stands after the question start (none while a shutdown waits).
    void StartListAtStart();
    // `path` joins the list of copies kept in `setting` (at most 32; copies that are gone are
    // dropped), and the settings are saved at once.
    void RememberRescueCopy(std::string_view setting, const std::string& path);
    // Where a rescue copy goes or is looked for: beside the data file, the data folder, and the
    // runtime folder last (wiped when the session ends).
    std::vector<std::string> RescueFolders() const;
    // Why a save left the data file as it is (m_listSaveSkipped).
    std::string ListSaveSkippedReason();
    // DataFile changes only here: the title follows it.
    void SetDataFile(const std::string& path);
    void ShowDataFileInTitle();
    // The show filters' check boxes into the settings store.
    void StoreShowFilters();
    // The autosave tick's retry of a settings save that failed while the list is unchanged.
    void RetrySettingsSave();
    void RefreshStatusBar();
    void UpdateStatusText();
    void StopThreadsForShutdown();
    void ReportSaveFailure(const std::string& text);
    // The data file, the show filters and the settings; `failure` says what failed.
    bool SaveListAndSettings(std::string& failure);
    // The save of the shutdown: asks what to do while it fails (unless unattended).
    void SaveAtShutdown();
    // Runs the pending unattended shutdown once no box's call is below on the stack.
    void ShutDownWhenUnwound();
    // Nobody answers any more: every box and dialog closes as cancelled (MainPrompts::CloseAll),
    // every popup (a context menu, the tray's menu, a drop-down) closes, and the grid's drag is
    // cancelled, so that each of their loops returns.
    void CloseEverythingOpen();
    // An unattended exit whose save failed: the list to a rescue copy, and the log says what was
    // kept where and what is lost.
    void RescueAtUnattendedExit();
    void StartTimer(int id, int ms);
    void KillTimer(int id);
    void PlaySoundSetting(std::string_view useSetting, std::string_view fileSetting, bool exactlyOne);
    // Where a notice about the auction points: its "Item #" cell (or column), else the window.
    QPoint ItemPoint(const CEbayItemThread& item, int column) const;
    QPoint WidgetCentre(const QWidget* widget) const;
    int NotifyAtItem(const std::string& title, const std::string& text, int type, const CEbayItemThread& item,
                     int column, CBalloonLogList* log, bool quiet);
    CBalloonLogList* FindLogById(uint64_t id);
    std::shared_ptr<CEbayItemThread> LookUpItem(const CEbayItemThread* item) const;
    void SetSigninButton(bool signedIn);
    std::string FocusedGroupName() const;
    void AskShowSettingsLater();
    void SaveStateAtShutdown();
    std::string SignInFailureText(uintptr_t kind, const std::string& reason, std::string& title) const;
    void ShowHelp(platform::widgets::HelpViewer::Tab tab);

    // The owner goes last: every thread that may call it has ended by then, or was left running
    // holding its own reference to it (closed by the destructor).
    std::shared_ptr<CEngineOwnerBridge> m_owner;
    Options m_options;
    std::shared_ptr<mainwnd::MainPrompts> m_prompts;

    CAuctionList m_auctionList;
    std::shared_ptr<CSigninThread> m_pSigninThread;
    // The hand-over server (the plug-in's and second instances' requests) and its stop event.
    std::shared_ptr<CServerThread> m_pServerThread;
    platform::NamedEvent m_hServerStopEvent;
    bool m_bSignedIn = false;
    bool m_bAdultSignedIn = false;
    bool m_bStartInTray = false;
    bool m_bAddRegistryAuctions = false;
    std::string m_settingsLoadError;  // the settings could not be read at start

    CBalloonLogList m_systemLog;
    int m_nShownMessageCount = 0;
    std::vector<CActivity> m_activities;
    int m_nextActivityId = 1;

    // Widgets (owned by the window).
    QPushButton* m_btnMyEbay = nullptr;
    QPushButton* m_btnCleanUp = nullptr;
    QPushButton* m_btnSettings = nullptr;
    QPushButton* m_btnSignIn = nullptr;
    QPushButton* m_btnRefreshAll = nullptr;
    QPushButton* m_btnAddAuction = nullptr;
    QCheckBox* m_chkWinning = nullptr;
    QCheckBox* m_chkLosing = nullptr;
    QCheckBox* m_chkNeutral = nullptr;
    QCheckBox* m_chkCompleted = nullptr;
    QCheckBox* m_chkInactive = nullptr;
    QWidget* m_gridArea = nullptr;  // the grid
    CEbayItemGrid* m_grid = nullptr;
    QVBoxLayout* m_rootLayout = nullptr;
    QLabel* m_noteLabel = nullptr;
    std::string m_screenshotFolder;
    QToolButton* m_pMessagesButton = nullptr;
    QLabel* m_messagePane = nullptr;
    QProgressBar* m_busyProgress = nullptr;
    QLabel* m_bpLabel = nullptr;
    std::unique_ptr<CQuillbeamBalloon> m_balloon;
    // A window of its own (no parent), kept once opened.
    std::unique_ptr<platform::widgets::HelpViewer> m_helpViewer;
    // The anti-bot dialog while it runs, and a shutdown asked for meanwhile.
    QPointer<CAntiBotDlg> m_antiBotDialog;
    bool m_shutdownAfterAntiBot = false;
    int m_workerBoxes = 0;  // workers' confirmation boxes open (nested)
    bool m_shutdownAfterWorkerBox = false;
    QSystemTrayIcon* m_pTray = nullptr;
    QMenu* m_trayMenu = nullptr;
    std::vector<std::pair<int, QAction*>> m_actions;

    QTimer m_timers[7];

    // Status bar refresh state.
    int m_frame = 0;
    int m_shownImage = -1;
    float m_shownBp = 0;
    int m_shownSamples = 0;

    // Placement: the frame's last rectangle while the window was shown normally, and the stored
    // frame size still to be reached once the window is framed (invalid: none).
    QRect m_normalGeometry;
    QSize m_placedFrameSize;
    bool m_inTray = false;
    bool m_initialised = false;
    bool m_shutDown = false;
    bool m_unattended = false;         // the shutdown asks nothing
    bool m_shutdownPending = false;    // an unattended shutdown waits for the boxes' calls to return
    bool m_unwindCheckQueued = false;  // ShutDownWhenUnwound's next check is queued
    int m_unwindChecks = 0;            // the checks it has made so far
    bool m_listSaveFailed = false;     // the last SaveListAndSettings could not write the list
    bool m_settingsSaveFailed = false;
    // A settings save failed (at a save of the list, after the settings sheet, after a decline)
    // and none has succeeded since: the next autosave tick tries again.
    bool m_settingsSavePending = false;
    // Unchanged, over a file that could not be loaded, or while the rescue copy's question is
    // open or went unanswered: not written.
    bool m_listSaveSkipped = false;
    // While the rescue copy's question is open no save writes the data file; once it went
    // unanswered (closed by a termination) an unchanged list is not written.
    bool m_rescueQuestionOpen = false;
    bool m_rescueCopyUnanswered = false;
    bool m_settingsOpen = false;
    int m_settingsSheets = 0;
    int m_threadsLeftRunning = 0;
    int64_t m_lastReminderTime = 0;
    std::string m_lastSaveFailure;
};
