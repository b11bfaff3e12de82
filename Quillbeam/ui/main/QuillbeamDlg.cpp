// CQuillbeamDlg: construction, initialisation, the handler table of the workers' messages, the
// window's events and the shutdown.
#include "Quillbeam/ui/main/QuillbeamDlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/handover/ServerThread.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/signin/SigninThread.h"
#include "Quillbeam/engine/text/Markup.h"
#include "Quillbeam/ui/dialogs/AboutDlg.h"
#include "Quillbeam/ui/dialogs/AntiBotDlg.h"
#include "Quillbeam/ui/dialogs/CleanupDlg.h"
#include "Quillbeam/ui/grid/EbayItemGrid.h"
#include "Quillbeam/ui/notify/QuillbeamBalloon.h"
#include "Quillbeam/ui/text/EngineText.h"
#include "platform/core/NamedObjects.h"
#include "platform/core/Registry.h"

namespace {

// Every auction of the subtree, held so that none goes while the shutdown waits for it.
void CollectWorkers(const CTreeNode& node, std::vector<std::shared_ptr<CEbayItemThread>>& out) {
    for (int i = 0; i < node.GetLeafCount(false); ++i)
        if (auto leaf = node.GetLeafHandle(i)) out.push_back(std::move(leaf));
    for (int i = 0; i < node.GetChildCount(false); ++i)
        if (const CTreeNode* child = node.GetChild(i)) CollectWorkers(*child, out);
}

const char* Text(intptr_t lParam) { return lParam ? reinterpret_cast<const char*>(lParam) : ""; }

}  // namespace

CQuillbeamDlg::CQuillbeamDlg(Options options)
    : QMainWindow(nullptr),
      m_owner(std::make_shared<CEngineOwnerBridge>()),
      m_options(std::move(options)),
      m_prompts(m_options.prompts ? m_options.prompts : std::make_shared<mainwnd::MainPrompts>()) {
    m_prompts->SetDataFileFolder(&CQuillbeamDlg::DataFileFolder);
    // Settings first: from here on theSettings holds every setting.
    try {
        const SettingsLoadResult loaded = LoadSettingsDefaults();
        if (!loaded.loaded) m_settingsLoadError = loaded.error;
    } catch (const std::exception& e) {
        m_settingsLoadError = e.what();
    }
    // The hand-over server and the sign-in thread (neither started yet); the auction list's owner.
    if (m_options.startHandoverServer) {
        m_pServerThread = std::make_shared<CServerThread>(m_owner.get());
        m_pServerThread->SetShowSettingsCall([this] { OnServerShowSettings(); });
        if (!m_hServerStopEvent.Open(kServerStopEventName))
            Report("the hand-over server's stop event cannot be opened: " + m_hServerStopEvent.Error());
    }
    m_pSigninThread = std::make_shared<CSigninThread>(m_owner.get());
    m_owner->SetSigninThread(m_pSigninThread);
    m_auctionList.SetOwner(m_owner.get());
    m_auctionList.SetMessageHandler([this](const std::string& text) {
        if (!m_shutDown) m_prompts->MessageBox(this, text, "Quillbeam", mainwnd::kBoxIconError);
    });
    m_bStartInTray = m_options.startInTray;
    m_bAddRegistryAuctions = m_options.addRegistryAuctions;
    setWindowTitle(QStringLiteral("Quillbeam"));
    for (int id = kTimerCountdown; id <= kTimerAutosave; ++id) {
        m_timers[id].setParent(nullptr);
        connect(&m_timers[id], &QTimer::timeout, this, [this, id] { OnTimer(id); });
    }
    m_timers[kTimerTips].setSingleShot(true);
    InstallHandlers();
}

void CQuillbeamDlg::Report(const std::string& text) { std::fprintf(stderr, "Quillbeam: %s\n", text.c_str()); }

CQuillbeamDlg::~CQuillbeamDlg() {
    for (QTimer& timer : m_timers) timer.stop();
    if (m_grid) m_grid->StopTimers();
    if (!m_shutDown) {
        // Never shut down through the window (a test, or start-up failed): stop the threads
        // without saving anything.
        m_owner->BeginClosing();
        StopThreadsForShutdown();
    }
    delete m_pTray;
    m_pTray = nullptr;
    // The tree with its workers (they were stopped; one that did not stop is left to end).
    m_auctionList.SetTreeCallback(nullptr, nullptr);
    m_auctionList.DeleteRoot();
    m_pServerThread.reset();
    m_pSigninThread.reset();
    m_balloon.reset();
    // A thread left running holds the owner: from here on it is closed (answers 0) and holds
    // nothing of this window.
    m_owner->Close();
}

// --- The workers' messages ----------------------------------------------------------------

void CQuillbeamDlg::InstallHandlers() {
    CEngineOwnerBridge& o = *m_owner;
    auto item = [](intptr_t lParam) -> CEbayItemThread* {
        return reinterpret_cast<CEbayItemThread*>(lParam);
    };
    o.SetDialogHandler(UWM_SIGNED_IN, [this](uintptr_t, intptr_t) { return OnSignedIn(); });
    o.SetDialogHandler(UWM_SIGNIN_FAILED,
                       [this](uintptr_t w, intptr_t l) { return OnSigninFailed(w, std::string(Text(l))); });
    o.SetDialogHandler(UWM_ACTIVITY_BEGIN, [this](uintptr_t, intptr_t l) { return OnActivityBegin(Text(l)); });
    o.SetDialogHandler(UWM_ACTIVITY_END,
                       [this](uintptr_t w, intptr_t l) { return OnActivityEnd(static_cast<int>(w), Text(l)); });
    o.SetDialogHandler(UWM_COUNTDOWN_START, [this](uintptr_t, intptr_t) { return OnCountdownStart(); });
    o.SetDialogHandler(UWM_COUNTDOWN_STOP, [this](uintptr_t, intptr_t) { return OnCountdownStop(); });
    o.SetDialogHandler(UWM_SHOW_SETTINGS, [this](uintptr_t, intptr_t) -> intptr_t {
        // The sheet runs from the event loop, not inside the delivery of this message, so that
        // the messages that arrive while it is open (a hand-over) are delivered meanwhile.
        QTimer::singleShot(0, this, [this] { OnSettings(); });
        return 0;
    });
    o.SetDialogHandler(UWM_SIGNIN_STATE, [this](uintptr_t w, intptr_t) { return OnSigninState(w != 0); });
    o.SetDialogHandler(UWM_ADULT_SIGNIN_STATE, [this](uintptr_t w, intptr_t) { return OnAdultSigninState(w != 0); });
    o.SetDialogHandler(UWM_SIGNIN_FORCE, [this](uintptr_t, intptr_t) { return OnSigninForce(); });
    o.SetDialogHandler(UWM_ADULT_SIGNIN_FORCE, [this](uintptr_t, intptr_t) { return OnAdultSigninForce(); });
    o.SetDialogHandler(UWM_CHECK_LOGIN, [this](uintptr_t, intptr_t) { return OnCheckLogin(); });
    o.SetDialogHandler(UWM_SIGN_OUT, [this](uintptr_t, intptr_t) { return OnSignOut(); });
    o.SetDialogHandler(UWM_ITEM_WON, [this, item](uintptr_t, intptr_t l) { return l ? OnItemWon(*item(l)) : 0; });
    o.SetDialogHandler(UWM_ITEM_LOST, [this, item](uintptr_t, intptr_t l) { return l ? OnItemLost(*item(l)) : 0; });
    o.SetDialogHandler(UWM_ADULT_ITEM, [this, item](uintptr_t, intptr_t l) { return l ? OnAdultItem(*item(l)) : 0; });
    o.SetDialogHandler(UWM_REMINDER, [this, item](uintptr_t w, intptr_t l) {
        return l ? OnReminder(static_cast<int>(w), *item(l)) : 0;
    });
    o.SetDialogHandler(UWM_NEW_MESSAGES,
                       [this, item](uintptr_t w, intptr_t l) { return OnNewMessages(static_cast<int>(w), item(l)); });
    o.SetDialogHandler(UWM_NEW_VERSION, [this](uintptr_t, intptr_t l) { return OnNewVersion(Text(l)); });
    o.SetDialogHandler(UWM_AUCTION_OVER,
                       [this, item](uintptr_t, intptr_t l) { return l ? OnAuctionOver(*item(l)) : 0; });
    o.SetDialogHandler(UWM_HIGH_BIDDER, [this, item](uintptr_t, intptr_t l) { return l ? OnHighBidder(*item(l)) : 0; });
    o.SetDialogHandler(UWM_BID_SUBMISSION_ERROR, [this](uintptr_t, intptr_t l) {
        return l ? OnBidSubmissionError(*reinterpret_cast<const ItemErrorNotice*>(l)) : 0;
    });
    o.SetDialogHandler(UWM_PARSE_ERROR, [this](uintptr_t, intptr_t l) {
        return l ? OnParseError(*reinterpret_cast<const ItemErrorNotice*>(l)) : 0;
    });
    o.SetDialogHandler(UWM_LOG_UPLOADED, [this](uintptr_t, intptr_t l) { return OnLogUploaded(Text(l)); });
    o.SetDialogHandler(UWM_NOT_LOGGED_IN, [this](uintptr_t, intptr_t) { return OnNotLoggedIn(); });
    o.SetDialogHandler(UWM_ADD_BROWSER_ITEM, [this](uintptr_t, intptr_t l) { return OnAddBrowserItem(Text(l)); });
    o.SetDialogHandler(UWM_IMPORT_ITEM, [this](uintptr_t, intptr_t l) -> intptr_t {
        return l ? OnImportItem(*reinterpret_cast<const ImportedItemInfo*>(l)) : 0;
    });
    o.SetDialogHandler(UWM_ADD_MYEBAY_GROUP, [this](uintptr_t, intptr_t l) { return OnAddMyEbayGroup(Text(l)); });
    o.SetMessageBoxHandler([this](const std::string& text, const std::string& caption, uint32_t style) {
        return OnWorkerMessageBox(text, caption, style);
    });
    o.SetAntiBotHandler([this](std::string_view image, const std::string& errorText, std::string& typed) {
        return OnAntiBotDialog(image, errorText, typed);
    });
}

// --- Initialisation -------------------------------------------------------------------------

bool CQuillbeamDlg::OnInitDialog() {
    BuildWindow();
    SetUpGrid();
    BuildMenu();
    RestorePlacement();

    // The show filters from the settings.
    m_chkWinning->setChecked(theSettings.GetInt(Setting::ShowWinning) != 0);
    m_chkLosing->setChecked(theSettings.GetInt(Setting::ShowLosing) != 0);
    m_chkNeutral->setChecked(theSettings.GetInt(Setting::ShowNeutral) != 0);
    m_chkCompleted->setChecked(theSettings.GetInt(Setting::ShowCompleted) != 0);
    m_chkInactive->setChecked(theSettings.GetInt(Setting::ShowInactive) != 0);

    // The sign-in thread, then the account check (or the settings, once the window runs).
    try {
        m_pSigninThread->StartThread();
    } catch (const std::exception& e) {
        Report(std::string("the sign-in thread could not be started: ") + e.what());
    }
    if (!theSettings.GetString(Setting::eBayID).empty() && !theSettings.GetString(Setting::eBayPass).empty() &&
        !theSettings.GetString(Setting::Location).empty()) {
        OnSigninButton();
    } else {
        m_owner->PostMessage(UWM_SHOW_SETTINGS, 0, 0);
    }

    ShowDataFileInTitle();

    m_balloon = std::make_unique<CQuillbeamBalloon>(this, [this](uint64_t id) { return FindLogById(id); });
    if (m_options.soundPlayer) m_balloon->SetSoundPlayer(m_options.soundPlayer);
    m_balloon->SetTrayIconPoint([this] { return GetTrayIconPoint(); });

    StartTimer(kTimerUpdateCheck, kUpdateCheckFirstMs);
    StartTimer(kTimerStatusBar, kStatusBarPeriodMs);
    BuildStatusBar();

    LoadDataFileAtStart();
    if (!m_shutdownPending) OfferRescueCopyAtStart();
    m_grid->SetTreeUserData(&m_auctionList);
    m_grid->ApplyColumnsShownSetting();
    OnShowWinning();
    OnShowLosing();
    OnShowNeutral();
    OnShowCompleted();
    OnShowInactive();

    // A termination asked for while a box of the load was shown: nothing more starts, and the
    // shutdown runs right here.
    if (m_shutdownPending) {
        m_initialised = true;
        ShutDownWhenUnwound();
        return true;
    }
    StartListAtStart();
    StartTimer(kTimerAutosave, kAutosavePeriodMs);

    // The hand-over server, last of the threads: hand-overs are served once the list stands.
    try {
        if (m_pServerThread) {
            m_pServerThread->StartThread();
            Report("serving hand-overs");
        }
    } catch (const CThreadException& e) {
        Report(std::string("the hand-over server cannot start: ") + e.what());
    }

    if (m_bAddRegistryAuctions) AddRegistryAuctions();
    m_initialised = true;

    if (!m_settingsLoadError.empty()) {
        const std::string text = m_settingsLoadError;
        QTimer::singleShot(0, this,
                           [this, text] { m_prompts->MessageBox(this, text, "Quillbeam", mainwnd::kBoxIconError); });
    }
    return true;
}

void CQuillbeamDlg::ShowAtStart() {
    if (m_bStartInTray) {
        // As the posted SC_MINIMIZE or SC_CLOSE would: the window goes to the tray.
        if (theSettings.GetInt(Setting::MinimizeOnClose) == 0) {
            OnSysMinimize();
        } else {
            OnSysClose();
        }
        if (!m_inTray) showMinimized();
        return;
    }
    show();
    if (!m_screenshotFolder.empty()) QTimer::singleShot(1000, this, [this] { SaveScreenshot("main-start.png"); });
}

void CQuillbeamDlg::SetConnectionText(const QString& text) {
    if (m_noteLabel) m_noteLabel->setText(text);
}

QString CQuillbeamDlg::ConnectionText() const { return m_noteLabel ? m_noteLabel->text() : QString(); }

bool CQuillbeamDlg::SaveScreenshot(const std::string& name) {
    if (m_screenshotFolder.empty()) return false;
    const QString path = QString::fromStdString(m_screenshotFolder + "/" + name);
    return grab().save(path, "PNG");
}

void CQuillbeamDlg::BuildWindow() {
    auto* central = new QWidget(this);
    m_rootLayout = new QVBoxLayout(central);
    m_rootLayout->setContentsMargins(5, 5, 5, 5);

    auto makeButton = [central](const char* text, QStyle::StandardPixmap icon, const char* tip, int id) {
        auto* b = new QPushButton(QApplication::style()->standardIcon(icon), QString::fromLatin1(text), central);
        b->setIconSize(QSize(32, 32));
        b->setToolTip(QString::fromLatin1(tip));
        b->setObjectName(QStringLiteral("button%1").arg(id));
        return b;
    };
    auto* buttons = new QHBoxLayout;
    m_btnMyEbay = makeButton("My eBay", QStyle::SP_DirHomeIcon, "Import the auctions from My eBay", 1010);
    m_btnCleanUp = makeButton("Clean Up", QStyle::SP_TrashIcon, "Remove all completed bids from the list", 1017);
    m_btnSettings = makeButton("Settings", QStyle::SP_FileDialogDetailedView, "Show the application's settings", 1039);
    m_btnSignIn = makeButton("Sign In", QStyle::SP_DialogYesButton,
                             "Log in to your eBay account. Bidding will only commence after you are logged in.", 1038);
    m_btnRefreshAll = makeButton(
        "Refresh All", QStyle::SP_BrowserReload,
        "Refresh all auctions on your list. NOTE: the list items are periodically refreshed automatically.", 1040);
    m_btnAddAuction = makeButton("Add Auction", QStyle::SP_FileDialogNewFolder, "Add a new auction to snipe", 1041);
    m_btnMyEbay->setEnabled(false);
    m_btnRefreshAll->setEnabled(false);
    for (QPushButton* b : {m_btnMyEbay, m_btnCleanUp, m_btnSettings, m_btnSignIn, m_btnRefreshAll, m_btnAddAuction})
        buttons->addWidget(b);
    buttons->addStretch(1);
    m_rootLayout->addLayout(buttons);

    connect(m_btnMyEbay, &QPushButton::clicked, this, [this] { OnMyEbay(); });
    connect(m_btnCleanUp, &QPushButton::clicked, this, [this] { OnCleanUp(); });
    connect(m_btnSettings, &QPushButton::clicked, this, [this] { OnSettings(); });
    connect(m_btnSignIn, &QPushButton::clicked, this, [this] { OnSigninButton(); });
    connect(m_btnRefreshAll, &QPushButton::clicked, this, [this] { OnRefreshAll(); });
    connect(m_btnAddAuction, &QPushButton::clicked, this, [this] { OnAddItem(); });

    // The auction grid.
    m_grid = new CEbayItemGrid(central);
    m_grid->setObjectName(QStringLiteral("grid"));
    m_grid->setMinimumHeight(120);
    m_gridArea = m_grid;
    m_rootLayout->addWidget(m_grid, 1);

    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("Show Items:"), central));
    auto makeCheck = [this, central](const char* text, int id, void (CQuillbeamDlg::*handler)()) {
        auto* c = new QCheckBox(QString::fromLatin1(text), central);
        c->setObjectName(QStringLiteral("check%1").arg(id));
        connect(c, &QCheckBox::clicked, this, handler);
        return c;
    };
    m_chkWinning = makeCheck("Winning", 1033, &CQuillbeamDlg::OnShowWinning);
    m_chkLosing = makeCheck("Losing", 1034, &CQuillbeamDlg::OnShowLosing);
    m_chkNeutral = makeCheck("Neutral", 1035, &CQuillbeamDlg::OnShowNeutral);
    filters->addWidget(m_chkWinning);
    filters->addWidget(m_chkLosing);
    filters->addWidget(m_chkNeutral);
    filters->addWidget(new QLabel(QStringLiteral("    Bidding:"), central));
    m_chkCompleted = makeCheck("Show Completed", 1030, &CQuillbeamDlg::OnShowCompleted);
    m_chkInactive = makeCheck("Show Inactive (Not Sniping)", 1100, &CQuillbeamDlg::OnShowInactive);
    filters->addWidget(m_chkCompleted);
    filters->addWidget(m_chkInactive);
    filters->addStretch(1);
    m_rootLayout->addLayout(filters);
    m_noteLabel = new QLabel(central);
    m_noteLabel->setObjectName(QStringLiteral("note"));
    m_noteLabel->setWordWrap(true);
    m_rootLayout->addWidget(m_noteLabel);

    setCentralWidget(central);
    setWindowIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
    resize(896, 570);
}

void CQuillbeamDlg::SetUpGrid() {
    m_grid->CreateThumbnailTip();
    m_grid->SetupColumns();
    m_grid->ApplyColumnsWidthsSetting();
    m_grid->SetAuctionList(&m_auctionList);
    m_grid->SetupTree();
    m_grid->ApplyShowSeparatorsSetting();
    // Before the data file is loaded, so that the load builds the rows.
    m_auctionList.SetTreeCallback(GridTreeCallback, m_grid);
    m_grid->StartTimers();
    m_grid->SetOwner(m_owner.get());
    m_grid->InstallBridgeHandlers(*m_owner);
    m_grid->SetMainWindowVisibleQuery([this] { return isVisible() && !isMinimized(); });
    m_grid->SetEndEditHandler([this](int row, int column) {
        if (CEbayItemThread* item = m_grid->GetRowItem(row)) {
            OnCellEdited(*item, column, m_grid->GetItemText(row, column));
        } else if (column == CEbayItemGrid::COL_TREE && m_grid->GetRowGroup(row)) {
            // A group renamed in place: the list has changed.
            m_auctionList.SetModified(true);
        }
    });
    // Through the prompts, which answer at once once the program is being ended.
    m_grid->SetMessageBoxHandler([this](const QString& text) {
        m_prompts->MessageBox(this, qb::text::FromQString(text), "Quillbeam", MB_ICONEXCLAMATION);
    });
    m_grid->SetShowMessageLogHandler([this](CEbayItemThread& item, QPoint at) {
        if (m_balloon) m_balloon->ShowLogEntry(&item.GetMessageLog(), at.x(), at.y());
    });
    m_grid->SetInvalidInputHandler([this](int row, int column, const std::string& markup) {
        if (!m_balloon) return;
        const QPoint at = m_grid->GetCellScreenCenter(row, column);
        m_balloon->Notify("INVALID INPUT", markup, CBalloonLog::kTypeError, at.x(), at.y(), nullptr, false);
    });
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](QPoint at) { OnContextMenu(at); });

    CEngineOwnerBridge& o = *m_owner;
    o.SetDialogHandler(UWM_REFRESH_ITEM, [this](uintptr_t, intptr_t) -> intptr_t {
        RefreshSelectedItems(false);
        return 0;
    });
    o.SetDialogHandler(UWM_RESET_REFRESH_ITEM, [this](uintptr_t, intptr_t) -> intptr_t {
        RefreshSelectedItems(true);
        return 0;
    });
    o.SetDialogHandler(UWM_REMOVE_ITEM, [this](uintptr_t, intptr_t) -> intptr_t {
        RemoveSelectedItems();
        return 0;
    });
    o.SetDialogHandler(UWM_BID_NOW, [this](uintptr_t w, intptr_t) -> intptr_t {
        BidNow(w != 0);
        return 0;
    });
    o.SetDialogHandler(UWM_BUY_IT_NOW, [this](uintptr_t, intptr_t) -> intptr_t {
        OnBuyItNow();
        return 0;
    });
}

void CQuillbeamDlg::BuildMenu() {
    QMenuBar* bar = menuBar();
    auto add = [this](QMenu* menu, const char* text, int id, std::function<void()> run) {
        QAction* a = menu->addAction(QString::fromLatin1(text));
        a->setData(id);
        connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
        m_actions.emplace_back(id, a);
        return a;
    };
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    add(file, "&Load", ID_FILE_LOAD, [this] { OnFileLoad(); });
    add(file, "&Save", ID_FILE_SAVE, [this] { OnFileSave(); });
    file->addSeparator();
    add(file, "E&xit", ID_APP_EXIT, [this] { OnClose(); });
    QMenu* itemMenu = bar->addMenu(QStringLiteral("&Item"));
    add(itemMenu, "&Add Item", ID_ITEM_ADD, [this] { OnAddItem(); });
    add(itemMenu, "&Remove Item", ID_ITEM_REMOVE, [this] { RemoveSelectedItems(); });
    QMenu* tools = bar->addMenu(QStringLiteral("&Tools"));
    add(tools, "&Settings", ID_TOOLS_SETTINGS, [this] { OnSettings(); });
    add(tools, "Check &Updates", ID_TOOLS_CHECKUPDATES, [this] { OnCheckUpdates(); });
    add(tools, "&Clear Notifications", ID_TOOLS_CLEARNOTIFICATIONS, [this] { OnClearNotifications(); });
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    add(help, "&Contents", ID_HELP_CONTENTS, [this] { OnHelpContents(); });
    add(help, "&Index", ID_HELP_INDEX, [this] { OnHelpIndex(); });
    add(help, "&Search", ID_HELP_SEARCH, [this] { OnHelpSearch(); });
    help->addSeparator();
    add(help, "&About Quillbeam...", ID_HELP_ABOUT, [this] { OnAbout(); });
    // F1 anywhere in the window: the window's help request.
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(f1, &QShortcut::activated, this, [this] { WinHelp(HID_BASE_RESOURCE + IDD, HELP_CONTEXT); });
}

QAction* CQuillbeamDlg::Action(int id) const {
    for (const auto& [actionId, action] : m_actions)
        if (actionId == id) return action;
    return nullptr;
}

QPushButton* CQuillbeamDlg::Button(int id) const {
    switch (id) {
        case 1010: return m_btnMyEbay;
        case 1017: return m_btnCleanUp;
        case 1038: return m_btnSignIn;
        case 1039: return m_btnSettings;
        case 1040: return m_btnRefreshAll;
        case 1041: return m_btnAddAuction;
        default: return nullptr;
    }
}

QCheckBox* CQuillbeamDlg::CheckBox(int id) const {
    switch (id) {
        case 1030: return m_chkCompleted;
        case 1033: return m_chkWinning;
        case 1034: return m_chkLosing;
        case 1035: return m_chkNeutral;
        case 1100: return m_chkInactive;
        default: return nullptr;
    }
}

void CQuillbeamDlg::RestorePlacement() {
    if (theSettings.GetString(Setting::SizeX).empty()) return;
    const int x = theSettings.GetInt(Setting::SizeX);
    const int y = theSettings.GetInt(Setting::SizeY);
    const int w = theSettings.GetInt(Setting::SizeWidth);
    const int h = theSettings.GetInt(Setting::SizeHeight);
    // The stored rectangle is the frame's, as SaveStateAtShutdown takes it. move() places the
    // frame; resize() sizes the inside, so the frame's size is reached once the window manager
    // has framed the window (FitFrameToPlacement). A stored size of nothing (a damaged or
    // half-written placement) keeps the window's own.
    if (w > 0 && h > 0) {
        resize(w, h);
        m_placedFrameSize = QSize(w, h);
    }
    move(x, y);
    m_normalGeometry = QRect(x, y, w > 0 ? w : width(), h > 0 ? h : height());
}

void CQuillbeamDlg::FitFrameToPlacement() {
    if (!m_placedFrameSize.isValid() || !isVisible() || windowState() != Qt::WindowNoState) return;
    const QSize frame = frameGeometry().size() - size();
    if (frame.isNull()) return;  // not framed yet
    const QSize inside = m_placedFrameSize - frame;
    m_placedFrameSize = QSize();
    if (inside.isValid() && !inside.isEmpty() && inside != size()) resize(inside);
}

void CQuillbeamDlg::LoadDataFileAtStart() {
    // A missing file is a first start; a refused or damaged one was shown by the list's message
    // handler and is not saved over. The auctions wait: a rescue copy may replace them.
    m_auctionList.LoadAuctionFile(DataFilePath(), false);
}

void CQuillbeamDlg::StartListAtStart() {
    if (m_shutdownPending || m_shutDown) return;
    m_auctionList.StartWaitingWorkers();
}

// --- Window events --------------------------------------------------------------------------

void CQuillbeamDlg::closeEvent(QCloseEvent* event) {
    if (m_shutDown) {
        event->accept();
        return;
    }
    event->ignore();
    // The close box: to the tray, or the exit question.
    OnSysClose();
}

void CQuillbeamDlg::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    if (isMinimized() && !m_inTray && !m_shutDown) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        if (!(change->oldState() & Qt::WindowMinimized)) {
            // The minimise button: to the tray when MinimizeOnClose is 0.
            QTimer::singleShot(0, this, [this] {
                if (isMinimized()) OnSysMinimize();
            });
        }
    }
}

void CQuillbeamDlg::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Where the platform frames a window as it shows it, its frame is known now; otherwise the
    // first move or resize once the window manager has framed it.
    FitFrameToPlacement();
}

void CQuillbeamDlg::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    FitFrameToPlacement();
    if (isVisible() && windowState() == Qt::WindowNoState) m_normalGeometry = frameGeometry();
}

void CQuillbeamDlg::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FitFrameToPlacement();
    if (isVisible() && windowState() == Qt::WindowNoState) m_normalGeometry = frameGeometry();
    // The layout has sized the grid by now; its last visible column fills what is left.
    if (m_grid) m_grid->ExpandLastColumn();
}

void CQuillbeamDlg::keyPressEvent(QKeyEvent* event) {
    // Enter and Esc never close the main window.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

// --- Shutdown -------------------------------------------------------------------------------

void CQuillbeamDlg::OnClose() {
    if (m_shutDown) return;
    const int32_t answer = m_prompts->MessageBox(
        this, "Exit Quillbeam?<br><br><b>NOTE:</b> Quillbeam can only snipe auctions <i>while running</i>.", "Confirm",
        MB_YESNO | MB_ICONEXCLAMATION);
    if (answer == IDYES) SaveStateAndShutdown();
}

void CQuillbeamDlg::SaveStateAtShutdown() {
    // The placement of the window (its frame's rectangle, as RestorePlacement takes it) while it
    // was last shown normally: a minimised or hidden window's own rectangle is not stored over it.
    QRect placement = m_normalGeometry;
    if (!placement.isValid() && isVisible() && windowState() == Qt::WindowNoState) placement = frameGeometry();
    if (placement.isValid()) {
        theSettings.SetInt(Setting::SizeX, placement.x());
        theSettings.SetInt(Setting::SizeY, placement.y());
        theSettings.SetInt(Setting::SizeWidth, placement.width());
        theSettings.SetInt(Setting::SizeHeight, placement.height());
    }
    if (m_grid) m_grid->SaveColumnsWidthsSetting();
}

void CQuillbeamDlg::SaveStateAndShutdown() {
    if (m_shutDown) return;
    if (m_antiBotDialog) {
        // The sign-in thread waits for the dialog, whose call is below on this stack: the
        // dialog closes first, and the shutdown runs once that call has returned.
        m_shutdownAfterAntiBot = true;
        m_antiBotDialog->reject();
        return;
    }
    if (m_workerBoxes > 0) {
        // A worker waits for its confirmation box, whose call is below on this stack: the box
        // closes as Cancel first, and the shutdown runs once that call has returned.
        m_shutdownAfterWorkerBox = true;
        m_prompts->CloseMessageBoxes();
        return;
    }
    // A cell being edited keeps what was typed, as leaving the cell does, before the list is
    // saved (an exit by a signal moves no focus that would end the edit).
    if (m_grid) m_grid->EndOpenEdit();
    m_shutDown = true;
    for (QTimer& timer : m_timers) timer.stop();
    if (m_grid) m_grid->StopTimers();
    SaveStateAtShutdown();
    if (m_balloon) m_balloon->Hide();
    if (m_helpViewer) m_helpViewer->hide();

    // From here on every sent message is answered at once: no thread waits for this window.
    m_owner->BeginClosing();
    StopThreadsForShutdown();

    // The workers have stopped: the list is saved as they left it.
    SaveAtShutdown();

    if (m_pTray) m_pTray->hide();
    hide();
    Report("shut down");
    emit shutDown();
}

void CQuillbeamDlg::ShutDownUnattended() {
    m_unattended = true;
    // Nobody answers from here on: every box closes as cancelled (a question of the shutdown
    // under way too, whose caller then saves what it can without asking), and none opens again;
    // a menu or a drag closes too.
    CloseEverythingOpen();
    if (m_shutDown) return;
    // Asked again (a second signal, the end of the event loop): the shutdown runs now when no
    // box's call is below any more; a wait already under way goes on within its own bound.
    m_shutdownPending = true;
    ShutDownWhenUnwound();
}

void CQuillbeamDlg::CloseEverythingOpen() {
    m_prompts->CloseAll();
    // A popup's loop (QMenu::exec) ends when it hides; each round takes the innermost one, and
    // the bound is far above any nesting of menus.
    for (int round = 0; round < 16; ++round) {
        QWidget* popup = QApplication::activePopupWidget();
        if (!popup) break;
        popup->close();
        if (popup->isVisible()) popup->hide();
    }
    if (m_grid) m_grid->CancelDrag();
}

void CQuillbeamDlg::ShutDownWhenUnwound() {
    // The boxes were closed, but their calls may still be below on this stack (this runs inside
    // their event loops): the shutdown waits until they have returned, so that no caller goes on
    // over a shut-down window. During OnInitDialog it runs at its end.
    if (m_shutDown || !m_initialised) return;
    constexpr int kRetryMs = 50;
    constexpr int kChecks = 200;  // about 10 seconds, then the shutdown runs where it stands
    const bool insideABox = QThread::currentThread()->loopLevel() > 1 || QApplication::activeModalWidget() != nullptr;
    if (insideABox && m_unwindChecks < kChecks) {
        CloseEverythingOpen();
        // One check queued at a time, however often the shutdown is asked for.
        if (!m_unwindCheckQueued) {
            m_unwindCheckQueued = true;
            QTimer::singleShot(kRetryMs, this, [this] {
                m_unwindCheckQueued = false;
                ++m_unwindChecks;
                ShutDownWhenUnwound();
            });
        }
        return;
    }
    SaveStateAndShutdown();
}

void CQuillbeamDlg::SaveForSession() {
    if (m_shutDown || m_shutdownPending) return;
    SaveStateAtShutdown();  // the window's place and the columns, as an exit would store them
    std::string failure;
    if (SaveDataFile(&failure)) {
        Report(m_listSaveSkipped ? "session save: the settings were saved; " + ListSaveSkippedReason()
                                 : "session save: the list and the settings were saved");
    } else {
        Report("session save: " + failure);
    }
}

void CQuillbeamDlg::RescueAtUnattendedExit() {
    const std::string dataPath = DataFilePath();
    if (m_listSaveFailed) {
        // The runtime folder comes last: it is emptied when the session ends.
        const std::vector<std::string> folders = RescueFolders();
        std::string failures;
        const int count = m_auctionList.GetRoot() ? m_auctionList.GetRoot()->GetLeafCount(true) : 0;
        if (const std::optional<std::string> rescued = m_auctionList.SaveRescueCopy(dataPath, folders, failures)) {
            const bool inRuntimeFolder =
                !m_options.runtimeFolder.empty() && rescued->rfind(m_options.runtimeFolder + "/", 0) == 0;
            Report("the list (" + std::to_string(count) + (count == 1 ? " auction" : " auctions") +
                   ", with its changes) was saved to the rescue copy '" + *rescued + "'; the data file '" + dataPath +
                   "' does not hold these changes" +
                   (inRuntimeFolder ? "; no other folder could be written, and the runtime folder is emptied when "
                                      "the session ends: this copy does not outlast the session unless it is copied "
                                      "elsewhere before"
                                    : ""));
        } else {
            Report("the list could not be saved anywhere (" + failures + "): its changes since the last save are lost");
        }
    } else if (m_listSaveSkipped) {
        Report(ListSaveSkippedReason());
    } else {
        Report("the list was saved to '" + dataPath + "'");
    }
    if (m_settingsSaveFailed) {
        Report("the settings could not be saved: their changes since the last save are lost");
    } else {
        Report("the settings were saved");
    }
}

void CQuillbeamDlg::SaveAtShutdown() {
    // Nothing the user did goes without a word: a failed save is shown with the choice of trying
    // again, saving the list elsewhere or quitting without saving. Unattended (a signal, the end
    // of the session) nobody answers: the list goes to a rescue copy and the log says so.
    std::string failure;
    while (!SaveListAndSettings(failure)) {
        Report("the list or the settings could not be saved: " + failure);
        if (m_unattended) return RescueAtUnattendedExit();
        std::string lost;
        if (m_listSaveFailed) lost = "the list's changes since its last save";
        if (m_settingsSaveFailed) lost += std::string(lost.empty() ? "" : " and ") + "the changed settings";
        const std::string text = "Quillbeam could not save your changes:<br><br><font color=red><i>" +
                                 EscapeMarkup(failure) +
                                 "</i></font><br><br>What is kept only in the running program is <b>lost</b> when "
                                 "Quillbeam quits without saving: " +
                                 lost + ".";
        const int choice =
            m_prompts->Choose(this, text, "Save Failed", {"Try Again", "Save As...", "Quit Without Saving"});
        // Closed by a termination: nobody is there to choose.
        if (m_unattended) return RescueAtUnattendedExit();
        if (choice == 2) {
            Report("quit without saving: " + lost + " are lost");
            return;
        }
        if (choice == 1) {
            const std::optional<std::string> chosen = m_prompts->SaveDataFileName(this);
            if (!chosen) continue;
            SetDataFile(*chosen);
            // The user chose this file: it may replace a file whose load failed.
            if (m_auctionList.IsSaveBlocked(*chosen)) m_auctionList.AllowSaveOverFailedLoad();
        }
        // Try Again (or a box closed without a choice): the same save once more.
    }
}

void CQuillbeamDlg::StopThreadsForShutdown() {
    // Everybody is asked first, so that they all wind down together; the hand-over server first
    // of all, through its stop event.
    if (m_pServerThread && m_pServerThread->IsThreadRunning()) m_hServerStopEvent.Set();
    if (m_pServerThread) m_pServerThread->StopThread(0);
    if (m_pSigninThread) m_pSigninThread->StopThread(0);
    std::vector<std::shared_ptr<CEbayItemThread>> workers;
    if (CGroup* root = m_auctionList.GetRoot()) CollectWorkers(*root, workers);
    for (const auto& worker : workers) worker->StopThread(0);

    int left = 0;
    // A thread that did not stop in time is left running with its own reference to the owner,
    // which it may still call after this window is gone.
    auto leave = [this, &left](CThread& thread) {
        thread.KillThread(0);
        thread.KeepAliveWithThread(m_owner);
        ++left;
    };
    if (m_pServerThread && !m_pServerThread->StopThread(kThreadStopChecks)) leave(*m_pServerThread);
    if (m_pSigninThread && !m_pSigninThread->StopThread(kThreadStopChecks)) leave(*m_pSigninThread);
    // The workers share one bound: they were all asked at once.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t{kWorkerStopChecks} * 100);
    for (const auto& worker : workers) {
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        const int32_t checks = remaining > 0 ? static_cast<int32_t>((remaining + 99) / 100) : 0;
        if (!worker->StopThread(checks)) leave(*worker);
    }
    m_threadsLeftRunning = left;
    if (left > 0) Report(std::to_string(left) + " thread(s) did not stop in time and were left to end on their own");
}

std::shared_ptr<CEbayItemThread> CQuillbeamDlg::LookUpItem(const CEbayItemThread* item) const {
    if (!item) return nullptr;
    return m_auctionList.FindItemById(item->GetAuctionId());
}

CBalloonLogList* CQuillbeamDlg::FindLogById(uint64_t id) {
    if (id == m_systemLog.GetId()) return &m_systemLog;
    CBalloonLogList* found = nullptr;
    if (CGroup* root = m_auctionList.GetRoot()) {
        root->ForEachItem([&found, id](CEbayItemThread& item) {
            if (!found && item.GetMessageLog().GetId() == id) found = &item.GetMessageLog();
        });
    }
    return found;
}

// --- Settings -------------------------------------------------------------------------------

void CQuillbeamDlg::OnSettings() { ShowSettingsSheet(nullptr); }

void CQuillbeamDlg::ShowSettingsSheet(const QMetaObject* startPage) {
    // At most one sheet: a second request while it is open leaves it as it is.
    if (m_settingsOpen || m_shutDown) return;
    m_settingsOpen = true;
    ++m_settingsSheets;
    m_prompts->RunSettingsSheet(this, *this, startPage);
    m_settingsOpen = false;
}

void CQuillbeamDlg::OnCleanUp() {
    CCleanupDlg dialog(this, m_auctionList, MoveByStateCallback, m_grid);
    m_prompts->RunModal(dialog);
}

void CQuillbeamDlg::OnAbout() {
    CAboutDlg dialog(this);
    m_prompts->RunModal(dialog);
}

// --- The settings sheet's view of the window --------------------------------------------------

bool CQuillbeamDlg::IsGridColumnShown(int column) { return m_grid->IsColumnShown(column); }

void CQuillbeamDlg::ShowGridColumn(int column, bool shown) { m_grid->SetColumnShown(column, shown); }

void CQuillbeamDlg::SetGridBorderSides(uint32_t sides) {
    m_grid->SetDefaultBorderSides(static_cast<int>(sides));
    m_grid->viewport()->update();
}

bool CQuillbeamDlg::IsGridEmpty() { return m_grid->GetRowCount() <= 1; }

void CQuillbeamDlg::ArmQuickStartTips() { StartTimer(kTimerTips, 500); }

void CQuillbeamDlg::PostToMainWindow(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    m_owner->PostMessage(message, wParam, lParam);
}

void CQuillbeamDlg::PostToGrid(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    m_owner->PostGridMessage(message, wParam, lParam);
}

bool CQuillbeamDlg::OnServerShowSettings() {
    // The hand-over server's thread waits while the GUI thread shows the sheet.
    m_owner->Bridge().SendCall([this]() -> intptr_t {
        OnSettings();
        return 0;
    });
    return true;
}
