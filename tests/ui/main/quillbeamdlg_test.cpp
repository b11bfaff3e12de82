// The main window offscreen, without the auction site: start on an empty data folder, adding and
// removing auctions, cell edits with the autosave, the won notice with its sound, File > Load of
// a damaged file, the status bar and tray, and a shutdown while a worker waits in a sent message.
#include <fcntl.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/auction/NetworkBenchmark.h"
#include "Quillbeam/engine/auction/Picture.h"
#include "Quillbeam/engine/signin/SigninThread.h"
#include "Quillbeam/engine/site/MakerServer.h"
#include "Quillbeam/ui/dialogs/ImportWatchDlg.h"
#include "Quillbeam/ui/grid/EbayItemGrid.h"
#include "Quillbeam/ui/grid/GroupSettings.h"
#include "Quillbeam/ui/notify/QuillbeamBalloon.h"
#include "Quillbeam/ui/settings/SettingsBalloons.h"
#include "Quillbeam/ui/settings/SettingsSheet.h"
#include "platform/core/Registry.h"
#include "platform/widgets/ImageRegistry.h"
#include "platform/widgets/MarkupView.h"
#include "tests/support/ListFiles.h"
#include "tests/ui/main/MainWindowFixture.h"

namespace qbtest {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A window for review, into <build>/screenshots/.
void SaveScreenshotOf(QWidget* window, const char* name) {
    QDir().mkpath(QStringLiteral(QB_SCREENSHOT_DIR));
    window->grab().save(QStringLiteral(QB_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name)));
}

int CountItems(CAuctionList& list) { return list.GetRoot() ? list.GetRoot()->GetLeafCount(true) : 0; }

TEST_F(MainWindowTest, FirstStartOnAnEmptyDataFolderWritesTheDefaultsAndAsksForTheAccount) {
    CQuillbeamDlg& w = Open();
    EXPECT_EQ(CountItems(w.GetAuctionList()), 0);
    EXPECT_EQ(theSettings.GetString(Setting::DataFile), "auctions.qzb");
    EXPECT_EQ(CQuillbeamDlg::DataFilePath(), DataFile());
    EXPECT_EQ(w.windowTitle(), "Quillbeam - auctions.qzb");
    EXPECT_TRUE(prompts->boxes.empty()) << "a missing data file is a first start, not an error";
    // The timers of the window: update check after 15 s, the status bar, the autosave.
    EXPECT_EQ(w.TimerInterval(CQuillbeamDlg::kTimerUpdateCheck), 15000);
    EXPECT_TRUE(w.IsTimerActive(CQuillbeamDlg::kTimerStatusBar));
    EXPECT_EQ(w.TimerInterval(CQuillbeamDlg::kTimerAutosave), 10000);
    EXPECT_FALSE(w.IsTimerActive(CQuillbeamDlg::kTimerCountdown));
    // No account: the settings open once the window runs; the sign-in button waits for a click.
    EXPECT_TRUE(ProcessEventsUntil([&] { return w.GetSettingsSheetCount() == 1; }));
    EXPECT_TRUE(w.Button(1038)->isEnabled());
    EXPECT_FALSE(w.Button(1010)->isEnabled());
    EXPECT_FALSE(w.Button(1040)->isEnabled());
    // An unchanged list is never written, however often the autosave ticks.
    w.OnTimer(CQuillbeamDlg::kTimerAutosave);
    EXPECT_FALSE(std::ifstream(DataFile()).good());
}

TEST_F(MainWindowTest, AddItemFilesValidNumbersOnceAndSaysWhyItRefuses) {
    StoreSettings([] { theSettings.SetInt(Setting::AutoEnable, 1); });
    CQuillbeamDlg& w = Open();
    w.show();
    CAuctionList& list = w.GetAuctionList();

    EXPECT_TRUE(w.AddItem("110012345678", true, ""));
    CGroup* general = list.FindGroup("General Group");
    ASSERT_NE(general, nullptr) << "made under the root when missing";
    ASSERT_EQ(general->GetLeafCount(false), 1);
    EXPECT_TRUE(general->GetLeaf(0)->IsSnipeEnabled()) << "AutoEnable 1";
    EXPECT_TRUE(list.IsModified());

    struct Case {
        const char* number;
        const char* group;
        bool added;
    };
    const Case cases[] = {
        {"110012345678", "Other", false},     // already on the list, whatever the group
        {"", "", false},                      // nothing typed
        {"12ab", "", false},                  // not digits
        {"12345678901234567890", "", false},  // 20 digits
        {"../../etc/passwd", "", false},      // a path
        {"220012345678", "Bicycles", true},   // a new group under the root
        {"330012345678", "Items added from Browser", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(w.AddItem(c.number, false, c.group), c.added);
    }
    EXPECT_EQ(CountItems(list), 3);
    ASSERT_NE(list.FindGroup("Bicycles"), nullptr);
    EXPECT_EQ(list.FindGroup("Bicycles")->GetLeafCount(false), 1);

    // The add command trims what was typed.
    prompts->itemNumber = "  440012345678 \t";
    w.OnAddItem();
    EXPECT_NE(list.GetRoot()->FindItem("440012345678", true), nullptr);

    // A refusal with notification says why in the balloon.
    EXPECT_FALSE(w.AddItem("12ab", true, ""));
    EXPECT_TRUE(w.GetBalloon().Window()->IsTipShown());
}

TEST_F(MainWindowTest, TheGridShowsTheListAndItsFocusedGroupTakesNewAuctions) {
    CQuillbeamDlg& w = Open();
    w.show();
    CEbayItemGrid& grid = w.GetGrid();
    CAuctionList& list = w.GetAuctionList();
    ASSERT_TRUE(list.AddGroup("Root", "Lamps"));
    const int lampsRow = grid.FindGroupRow("Lamps");
    ASSERT_GT(lampsRow, 0) << "a new group gets its row";
    grid.SetFocusCell(lampsRow, CEbayItemGrid::COL_TREE);
    ASSERT_TRUE(w.AddItem("110012345678", false, ""));
    EXPECT_EQ(list.FindGroup("Lamps")->GetLeafCount(false), 1) << "the focused group row's group";
    const int itemRow = grid.FindItemRow("110012345678");
    ASSERT_GT(itemRow, lampsRow);
    // With an auction row focused, a new auction goes to "General Group".
    grid.SetFocusCell(itemRow, CEbayItemGrid::COL_ITEM);
    ASSERT_TRUE(w.AddItem("220012345678", false, ""));
    ASSERT_NE(list.FindGroup("General Group"), nullptr);
    EXPECT_EQ(list.FindGroup("General Group")->GetLeafCount(false), 1);

    // Removing the selected auction through the grid's request, after the question.
    const int removeRow = grid.FindItemRow("110012345678");
    grid.ClearGridSelection();
    grid.SelectRow(removeRow);
    grid.SetFocusCell(removeRow, CEbayItemGrid::COL_ITEM);
    prompts->answers = {IDYES};
    w.GetOwner().SendMessage(UWM_REMOVE_ITEM, 0, 0);
    EXPECT_TRUE(ProcessEventsUntil([&] { return grid.FindItemRow("110012345678") < 0; }));
    EXPECT_EQ(list.GetRoot()->FindItem("110012345678", true), nullptr);
    EXPECT_EQ(prompts->boxes.back().caption, "Delete Auction");
}

// The grid's pop-up menu as it shows at a point of the grid's viewport: each entry "+" (enabled)
// or "-" (grayed) with its text, "|" for a separator; empty when no menu shows. The menu is read
// and closed from the event loop it runs.
std::vector<std::string> PopupMenuAt(CQuillbeamDlg& w, QPoint viewportPoint) {
    std::vector<std::string> entries;
    bool shown = false;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        shown = true;
        for (const QAction* a : menu->actions())
            entries.push_back(a->isSeparator() ? "|" : (a->isEnabled() ? "+" : "-") + a->text().toStdString());
        menu->close();
    });
    w.OnContextMenu(viewportPoint);
    QApplication::processEvents();  // the timer, when no menu ran it
    return shown ? entries : std::vector<std::string>{};
}

TEST_F(MainWindowTest, ThePopUpMenuEnablesItsCommandsByTheRowItOpensOn) {
    CQuillbeamDlg& w = Open();
    w.resize(1000, 500);
    w.show();
    CEbayItemGrid& grid = w.GetGrid();
    CAuctionList& list = w.GetAuctionList();
    ASSERT_TRUE(list.AddGroup("Root", "Cameras"));
    // Auctions filed without their workers, in the states the menu looks at.
    auto file = [&](const char* number, int64_t bidCents, uint32_t flags) {
        auto item = std::make_shared<CEbayItemThread>();
        item->SetItemNumber(number);
        item->SetCurrentBidCents(bidCents);
        item->SetFlags(flags);
        list.FindGroup("Cameras")->AddLeaf(std::move(item));
    };
    file("1001", 4200, ITEM_FLAG_HAS_CURRENT_BID | ITEM_FLAG_BUY_IT_NOW);  // running, Buy It Now
    file("1002", 4200, ITEM_FLAG_HAS_CURRENT_BID);                         // running, bids only
    file("1003", 0, 0);                                                    // never refreshed
    file("1004", 4200, ITEM_FLAG_HAS_CURRENT_BID | ITEM_FLAG_BUY_IT_NOW | ITEM_FLAG_ENDED);
    QApplication::processEvents();
    auto centre = [&](int row) {
        return grid.GetCellRect(row, CEbayItemGrid::COL_ITEM).center();
    };
    const int group = grid.FindGroupRow("Cameras");
    const int buyNow = grid.FindItemRow("1001"), bids = grid.FindItemRow("1002"), fresh = grid.FindItemRow("1003"),
              ended = grid.FindItemRow("1004");
    const QPoint empty(10, grid.viewport()->height() - 3), header(10, -5);

    using Menu = std::vector<std::string>;
    const Menu groupMenu = {"+&Add Item",  "-&Remove Item",  "|", "+Re&fresh Item\tF5", "|",
                            "+Add &Group", "+Re&move Group", "|", "+Group &Properties", "+&Clear Notifications"};
    auto auctionMenu = [](bool refresh, bool bid, bool buy, bool upload) {
        auto on = [](bool enabled, const char* text) {
            return std::string(enabled ? "+" : "-") + text;
        };
        return Menu{"-&Add Item",
                    "+&Remove Item",
                    "|",
                    on(refresh, "Re&fresh Item\tF5"),
                    "|",
                    "-Add &Group",
                    "-Re&move Group",
                    "|",
                    on(bid, "&Bid Now!"),
                    on(buy, "Buy It Now!"),
                    "|",
                    on(upload, "&Upload Log to Developer"),
                    "+&Clear Notifications"};
    };
    Menu signedOutGroupMenu = groupMenu;
    signedOutGroupMenu[3] = "-Re&fresh Item\tF5";
    struct Case {
        const char* where;
        QPoint point;
        bool signedIn;
        std::vector<int> selectedBefore;
        Menu menu;
        std::vector<int> selectedAfter;
    };
    const Case cases[] = {
        {"a group row", centre(group), true, {}, groupMenu, {group}},
        {"a group row, signed out", centre(group), false, {}, signedOutGroupMenu, {group}},
        {"a running auction with Buy It Now", centre(buyNow), true, {}, auctionMenu(true, true, true, true), {buyNow}},
        {"the same, signed out", centre(buyNow), false, {}, auctionMenu(false, false, false, true), {buyNow}},
        {"a running auction without Buy It Now", centre(bids), true, {}, auctionMenu(true, true, false, true), {bids}},
        {"an auction never refreshed", centre(fresh), true, {}, auctionMenu(true, false, false, true), {fresh}},
        {"an ended auction", centre(ended), true, {}, auctionMenu(true, false, false, true), {ended}},
        {"inside a selection of two rows",
         centre(bids),
         true,
         {buyNow, bids},
         auctionMenu(true, true, false, false),
         {buyNow, bids}},
        {"outside that selection", centre(fresh), true, {buyNow, bids}, auctionMenu(true, false, false, true), {fresh}},
        {"empty space below the rows",
         empty,
         true,
         {},
         {"-&Add Item", "-&Remove Item", "|", "-Re&fresh Item\tF5", "|", "+Add &Group", "-Re&move Group", "|",
          "-&Bid Now!", "-Buy It Now!", "-Group &Properties", "|", "-&Upload Log to Developer",
          "+&Clear Notifications"},
         {}},
        {"the header", header, true, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        w.OnSigninState(c.signedIn);
        grid.ClearGridSelection();
        if (!c.selectedBefore.empty()) grid.SelectRows(c.selectedBefore);
        EXPECT_EQ(PopupMenuAt(w, c.point), c.menu);
        if (!c.menu.empty()) {
            std::vector<int> after = c.selectedAfter;  // in row order
            std::sort(after.begin(), after.end());
            EXPECT_EQ(grid.GetSelectedRows(), after);
        }
    }
}

TEST_F(MainWindowTest, GroupsAreNamedInTurnAndRemovedAfterTheQuestion) {
    CQuillbeamDlg& w = Open();
    CAuctionList& list = w.GetAuctionList();
    w.AddGroupUnder("");
    w.AddGroupUnder("");
    w.AddGroupUnder("New Group");
    EXPECT_NE(list.FindGroup("New Group"), nullptr);
    EXPECT_NE(list.FindGroup("New Group 2"), nullptr);
    EXPECT_NE(list.FindGroup("New Group 3"), nullptr);

    ASSERT_TRUE(w.AddItem("110012345678", false, "New Group 3"));
    // A group that holds something is removed only after Yes; an empty one without asking.
    prompts->answers = {IDNO};
    w.RemoveGroup("New Group", true);
    EXPECT_NE(list.FindGroup("New Group"), nullptr);
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].caption, "Delete Group");
    prompts->answers = {IDYES};
    w.RemoveGroup("New Group", true);
    EXPECT_EQ(list.FindGroup("New Group"), nullptr);
    EXPECT_EQ(CountItems(list), 0);
    w.RemoveGroup("New Group 2", true);
    EXPECT_EQ(list.FindGroup("New Group 2"), nullptr);
    EXPECT_EQ(prompts->boxes.size(), 2u);
}

TEST_F(MainWindowTest, RemovedAuctionsLeaveOnceTheirWorkersEnd) {
    CQuillbeamDlg& w = Open();
    CAuctionList& list = w.GetAuctionList();
    ASSERT_TRUE(w.AddItem("110012345678", false, ""));
    ASSERT_TRUE(w.AddItem("220012345678", false, ""));
    CGroup* general = list.FindGroup("General Group");
    std::vector<CEbayItemThread*> both = {general->GetLeaf(0), general->GetLeaf(1)};

    prompts->answers = {IDNO};
    w.RemoveItems(both, true);
    EXPECT_EQ(CountItems(list), 2) << "No keeps them";
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].caption, "Delete Auctions");
    EXPECT_NE(prompts->boxes[0].text.find("the following auctions from list:"), std::string::npos);
    EXPECT_NE(prompts->boxes[0].text.find("220012345678"), std::string::npos);

    prompts->answers = {IDYES};
    w.RemoveItems({general->GetLeaf(0)}, true);
    EXPECT_EQ(prompts->boxes.back().caption, "Delete Auction");
    // The status bar's tick drops it once its worker has ended.
    EXPECT_TRUE(ProcessEventsUntil([&] { return CountItems(list) == 1; }));
    EXPECT_NE(list.GetRoot()->FindItem("220012345678", true), nullptr);
}

TEST_F(MainWindowTest, CellEditsChangeTheAuctionAndTheAutosaveWritesThem) {
    CQuillbeamDlg& w = Open();
    CAuctionList& list = w.GetAuctionList();
    ASSERT_TRUE(w.AddItem("110012345678", false, ""));
    CEbayItemThread& item = *list.FindGroup("General Group")->GetLeaf(0);
    item.SetQuantity(3);
    w.OnTimer(CQuillbeamDlg::kTimerAutosave);  // the addition
    list.SetModified(false);

    w.OnCellEdited(item, 10, "12.50");
    EXPECT_EQ(item.GetMaxBidCents(), 1250);
    EXPECT_TRUE(list.IsModified());
    w.OnCellEdited(item, 11, "5");
    EXPECT_EQ(item.GetMaxQuantity(), 0) << "more than the 3 offered is refused";
    EXPECT_TRUE(w.GetBalloon().Window()->IsTipShown());
    w.OnCellEdited(item, 11, "2");
    EXPECT_EQ(item.GetMaxQuantity(), 2);
    w.OnCellEdited(item, 16, "for the shed");
    EXPECT_EQ(item.GetComments(), "for the shed");
    w.OnCellEdited(item, 12, "7.50");
    ASSERT_EQ(item.GetShippingOptionCount(), 1) << "a typed amount is a custom option";
    EXPECT_EQ(item.GetSelectedShipping(), 0);
    EXPECT_EQ(item.GetShippingOptions()[0].GetCostCents(), 750);
    w.OnCellEdited(item, 12, "nothing");
    EXPECT_EQ(item.GetShippingOptionCount(), 1) << "text that is no amount changes nothing";

    w.OnTimer(CQuillbeamDlg::kTimerAutosave);
    EXPECT_FALSE(list.IsModified());
    CAuctionList reread;
    ASSERT_TRUE(reread.LoadAuctionFile(DataFile(), false)) << reread.GetLastError();
    CEbayItemThread* saved = reread.GetRoot()->FindItem("110012345678", true);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->GetMaxBidCents(), 1250);
    EXPECT_EQ(saved->GetMaxQuantity(), 2);
    EXPECT_EQ(saved->GetComments(), "for the shed");
    // The show filters and the whole settings store go with every save.
    EXPECT_EQ(StoredSetting("DataFile"), std::optional<std::string>("auctions.qzb"));

    // Emptied cells set 0.
    w.OnCellEdited(item, 10, "");
    w.OnCellEdited(item, 11, "");
    EXPECT_EQ(item.GetMaxBidCents(), 0);
    EXPECT_EQ(item.GetMaxQuantity(), 0);
}

TEST_F(MainWindowTest, AWonAuctionPlaysItsSoundAndKeepsTheNoticeInItsLog) {
    const std::string wonSound = home.file("won.wav");
    WriteFile(wonSound, "RIFF");
    StoreSettings([&] {
        theSettings.SetInt(Setting::UseSounds, 1);
        theSettings.SetInt(Setting::UseSoundWon, 1);
        theSettings.SetString(Setting::SoundFileWin, wonSound);
        theSettings.SetInt(Setting::UseSoundLost, 0);
    });
    CQuillbeamDlg& w = Open();
    w.show();
    ASSERT_TRUE(w.AddItem("110012345678", false, ""));
    CEbayItemThread& item = *w.GetAuctionList().FindGroup("General Group")->GetLeaf(0);
    item.SetTitle("Brass 100%% lamp <b>");

    // As the worker sends it (here from the GUI thread itself, which runs the handler at once).
    w.GetOwner().SendMessage(UWM_ITEM_WON, 0, reinterpret_cast<intptr_t>(&item));
    EXPECT_EQ(sounds.played, std::vector<std::string>{wonSound});
    ASSERT_EQ(item.GetMessageLog().GetCount(), 1);
    const CBalloonLog entry = item.GetMessageLog().GetCurrent();
    EXPECT_EQ(entry.m_title, "Quillbeam - eBay Item Won");
    EXPECT_NE(entry.m_text.find("You have <i>WON</i> the following item:"), std::string::npos);
    EXPECT_NE(entry.m_text.find("Brass 100% lamp &lt;b&gt;"), std::string::npos) << "shown, escaped";
    EXPECT_TRUE(w.GetBalloon().Window()->IsTipShown());

    // Lost with its sound off: no sound, and no error sound on top.
    w.GetOwner().SendMessage(UWM_ITEM_LOST, 0, reinterpret_cast<intptr_t>(&item));
    EXPECT_EQ(sounds.played.size(), 1u);
    EXPECT_EQ(item.GetMessageLog().GetCount(), 2);
}

// File > Load of a file that does not load: it is refused with its message, and the running list,
// its workers and DataFile stay as they were; the refused file is never written.
TEST_F(MainWindowTest, AFileThatDoesNotLoadLeavesTheRunningListAsItWas) {
    const char* numbers[] = {"110012345678", "220012345678"};
    {
        std::filesystem::create_directories(std::filesystem::path(DataFile()).parent_path());
        CAuctionList saved;
        ASSERT_TRUE(saved.AddGroup("Root", "General Group"));
        for (const char* number : numbers) {
            auto item = std::make_shared<CEbayItemThread>();
            ASSERT_TRUE(item->SetItemNumber(number));
            ASSERT_TRUE(saved.FindGroup("General Group")->AddLeaf(item));
        }
        ASSERT_TRUE(saved.SaveAuctionFile(DataFile())) << saved.GetLastError();
    }
    CQuillbeamDlg& w = Open();
    CAuctionList& list = w.GetAuctionList();
    ASSERT_EQ(CountItems(list), 2);
    ASSERT_TRUE(w.AddItem("330012345678", false, ""));  // a change not saved yet
    std::vector<std::shared_ptr<CEbayItemThread>> workers;
    list.GetRoot()->ForEachItem(
        [&](CEbayItemThread& item) { workers.push_back(list.FindItemById(item.GetAuctionId())); });
    ASSERT_EQ(workers.size(), 3u);
    const std::string dataFile = theSettings.GetString(Setting::DataFile);

    const std::string chosen = home.file("x.qzb");
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;  // a piece of the message shown
    };
    const Case cases[] = {
        {"a text file", "not a list\n", CAuctionList::IncompatibleFileMessage(chosen)},
        {"a damaged list", std::string(CAuctionList::kVersionTag) + "\n\x07garbage",
         "is damaged and could not be loaded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(chosen, c.bytes);
        prompts->openName = chosen;
        prompts->boxes.clear();
        w.OnFileLoad();
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_NE(prompts->boxes[0].text.find(c.message), std::string::npos) << prompts->boxes[0].text;
        EXPECT_EQ(prompts->boxes[0].style & 0xF0, mainwnd::kBoxIconError);
        EXPECT_EQ(CountItems(list), 3);
        for (const auto& worker : workers) {
            EXPECT_TRUE(list.Contains(worker.get())) << worker->GetItemNumber();
            EXPECT_TRUE(worker->IsThreadRunning()) << worker->GetItemNumber();
            EXPECT_GT(w.GetGrid().FindItemRow(worker->GetItemNumber()), 0) << worker->GetItemNumber();
        }
        EXPECT_EQ(theSettings.GetString(Setting::DataFile), dataFile);
        EXPECT_TRUE(list.IsModified()) << "the change still waits for its save";
    }
    // The autosave writes the running list to its own file, never to the refused one.
    w.OnTimer(CQuillbeamDlg::kTimerAutosave);
    EXPECT_EQ(ReadFile(chosen), cases[1].bytes);
    CAuctionList reread;
    ASSERT_TRUE(reread.LoadAuctionFile(DataFile(), false)) << reread.GetLastError();
    EXPECT_EQ(CountItems(reread), 3);
}

// File > Load of the list's own file while the list has changed: the change is saved first, and
// what is loaded holds it.
TEST_F(MainWindowTest, LoadingTheListsOwnFileKeepsItsChanges) {
    CQuillbeamDlg& w = Open();
    ASSERT_TRUE(w.AddItem("110012345678", false, ""));
    w.OnTimer(CQuillbeamDlg::kTimerAutosave);
    ASSERT_TRUE(w.AddItem("220012345678", false, ""));  // changed since the file was written
    prompts->openName = DataFile();
    w.OnFileLoad();
    EXPECT_TRUE(prompts->boxes.empty());
    CAuctionList& list = w.GetAuctionList();
    EXPECT_EQ(CountItems(list), 2);
    EXPECT_NE(list.GetRoot()->FindItem("220012345678", true), nullptr);
    EXPECT_FALSE(list.IsModified());
}

TEST_F(MainWindowTest, SavingInPlaceOfTheDamagedFileIsTheUsersChoice) {
    const std::string damaged = DataFile();
    std::filesystem::create_directories(std::filesystem::path(damaged).parent_path());
    WriteFile(damaged, "not a data file\n");
    CQuillbeamDlg& w = Open();  // the list starts empty, and the file is not saved over
    ASSERT_TRUE(w.AddItem("110012345678", false, ""));
    w.OnTimer(CQuillbeamDlg::kTimerAutosave);
    EXPECT_EQ(ReadFile(damaged), "not a data file\n");
    prompts->saveName = damaged;
    w.OnFileSave();
    CAuctionList reread;
    ASSERT_TRUE(reread.LoadAuctionFile(damaged, false)) << reread.GetLastError();
    EXPECT_NE(reread.GetRoot()->FindItem("110012345678", true), nullptr);
}

// A worker that, on command, sends the window a message and waits in it.
// Files a worker of the test's own under "General Group".
bool FileWorker(CQuillbeamDlg& w, const std::shared_ptr<CEbayItemThread>& worker, const char* itemNumber) {
    if (!worker->SetItemNumber(itemNumber)) return false;
    w.GetAuctionList().AddGroup("Root", "General Group");
    return w.GetAuctionList().AddItem("General Group", worker);
}

class SendingWorker : public CEbayItemThread {
public:
    static constexpr uint32_t kSendWon = 200;
    std::atomic<bool> inSend{false};
    std::atomic<bool> answered{false};

protected:
    void OnThreadCommand(uint32_t command, Param parameter) override {
        if (command != kSendWon) return CEbayItemThread::OnThreadCommand(command, parameter);
        inSend = true;
        SendItemMessage(UWM_ITEM_WON);
        answered = true;
    }
};

TEST_F(MainWindowTest, ShutdownWhileAWorkerWaitsInASentMessageEndsAndSaves) {
    CQuillbeamDlg& w = Open();
    auto worker = std::make_shared<SendingWorker>();
    ASSERT_TRUE(FileWorker(w, worker, "110012345678"));
    worker->PostThreadCommand(SendingWorker::kSendWon, 0);
    // The GUI thread does not run its event loop: the worker stays inside its send.
    const auto deadline = std::chrono::steady_clock::now() + Scaled(std::chrono::seconds(5));
    while (!worker->inSend && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(worker->inSend);
    ASSERT_FALSE(worker->answered);

    const auto started = std::chrono::steady_clock::now();
    w.SaveStateAndShutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - started, Scaled(std::chrono::seconds(5)));
    EXPECT_TRUE(worker->answered);
    EXPECT_TRUE(worker->HasThreadEnded());
    EXPECT_EQ(w.GetThreadsLeftRunning(), 0);
    EXPECT_TRUE(w.IsShutDown());
    CAuctionList reread;
    ASSERT_TRUE(reread.LoadAuctionFile(DataFile(), false));
    EXPECT_NE(reread.GetRoot()->FindItem("110012345678", true), nullptr) << "saved after the stop";
}

// A worker that does not stop when asked while it holds (as one stuck past its bound would),
// then asks its owner what a worker asks.
class StubbornWorker : public CEbayItemThread {
public:
    static constexpr uint32_t kHold = 201;
    std::atomic<bool> holding{false};
    std::atomic<bool> done{false};
    std::atomic<intptr_t> sent{-1};
    std::atomic<int32_t> box{-1};
    std::atomic<int> signedIn{-1};

    void Release() {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

protected:
    void OnThreadCommand(uint32_t command, Param parameter) override {
        if (command != kHold) return CEbayItemThread::OnThreadCommand(command, parameter);
        holding = true;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait_for(lock, Scaled(std::chrono::seconds(60)), [this] { return m_released; });
        }
        sent = SendItemMessage(UWM_ITEM_WON);
        box = GetOwner()->ShowMessageBox("Bid 12.00?", "Warning", MB_YESNO);
        signedIn = GetOwner()->IsSignedIn() ? 1 : 0;
        done = true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
};

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + Scaled(bound);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A worker that outlives its stop bound is left running when the window goes: the owner it
// holds outlives the window, closed (every question answers 0), and goes once the worker ends.
// (The window waits out the worker's bound twice here, about 20 s.)
TEST_F(MainWindowTest, AWorkerLeftRunningAtExitFindsItsOwnerClosed) {
    CQuillbeamDlg& w = Open();
    auto worker = std::make_shared<StubbornWorker>();
    ASSERT_TRUE(FileWorker(w, worker, "110012345679"));
    worker->PostThreadCommand(StubbornWorker::kHold, 0);
    ASSERT_TRUE(WaitFor([&] { return worker->holding.load(); }, std::chrono::seconds(5)));
    const std::weak_ptr<CEngineOwnerBridge> owner = w.ShareOwner();

    dlg.reset();
    ASSERT_FALSE(worker->HasThreadEnded());
    EXPECT_FALSE(owner.expired()) << "the worker left running holds its owner";

    worker->Release();
    ASSERT_TRUE(WaitFor([&] { return worker->done.load(); }, std::chrono::seconds(10)));
    EXPECT_EQ(worker->sent, 0);
    EXPECT_EQ(worker->box, 0);
    EXPECT_EQ(worker->signedIn, 0);
    ASSERT_TRUE(WaitFor([&] { return worker->HasThreadEnded(); }, std::chrono::seconds(10)));
    worker.reset();
    EXPECT_TRUE(WaitFor([&] { return owner.expired(); }, std::chrono::seconds(10)))
        << "the owner goes with the last thread that held it";
}

// Prompts whose message boxes stay open (their own modal loop) until closed.
class BoxHoldingPrompts : public RecordingPrompts {
public:
    std::function<void()> whileOpen;  // runs once, from the open box's loop
    bool closedByShutdown = false;

    int32_t MessageBox(QWidget*, const std::string& text, const std::string& caption, uint32_t style, bool*) override {
        boxes.push_back({text, caption, style});
        m_closed = false;
        if (whileOpen) QTimer::singleShot(0, [this] { std::exchange(whileOpen, nullptr)(); });
        ProcessEventsUntil([this] { return m_closed; }, std::chrono::milliseconds(30000));
        closedByShutdown = m_closed;
        return m_closed ? IDNO : IDYES;
    }
    void CloseMessageBoxes() override { m_closed = true; }

private:
    bool m_closed = false;
};

class BoxWorker : public CEbayItemThread {
public:
    static constexpr uint32_t kAsk = 202;
    std::atomic<int32_t> box{-1};

protected:
    void OnThreadCommand(uint32_t command, Param parameter) override {
        if (command != kAsk) return CEbayItemThread::OnThreadCommand(command, parameter);
        box = GetOwner()->ShowMessageBox("Buy it now for 25.00?", "Warning", MB_YESNO | MB_ICONEXCLAMATION);
    }
};

// Exit chosen while a worker waits in its confirmation box: the box is closed as Cancel first (the
// worker is answered 0, never Yes), and then the shutdown stops every thread at once and saves.
TEST_F(MainWindowTest, ExitWhileAWorkersConfirmationIsOpenClosesItFirst) {
    auto holding = std::make_shared<BoxHoldingPrompts>();
    prompts = holding;
    CQuillbeamDlg& w = Open();
    auto worker = std::make_shared<BoxWorker>();
    ASSERT_TRUE(FileWorker(w, worker, "110012345680"));
    std::chrono::steady_clock::time_point exitChosen;
    holding->whileOpen = [&] {
        exitChosen = std::chrono::steady_clock::now();
        w.SaveStateAndShutdown();
    };
    worker->PostThreadCommand(BoxWorker::kAsk, 0);
    ASSERT_TRUE(ProcessEventsUntil([&] { return w.IsShutDown(); }, std::chrono::milliseconds(30000)));
    EXPECT_LT(std::chrono::steady_clock::now() - exitChosen, Scaled(std::chrono::seconds(5)));
    EXPECT_TRUE(holding->closedByShutdown);
    EXPECT_EQ(worker->box, 0);
    EXPECT_EQ(w.GetThreadsLeftRunning(), 0);
    EXPECT_TRUE(worker->HasThreadEnded());
}

TEST_F(MainWindowTest, PlacementIsRestoredAndAMinimisedWindowKeepsTheLastNormalOne) {
    StoreSettings([] {
        theSettings.SetInt(Setting::SizeX, 40);
        theSettings.SetInt(Setting::SizeY, 50);
        theSettings.SetInt(Setting::SizeWidth, 900);
        theSettings.SetInt(Setting::SizeHeight, 560);
    });
    CQuillbeamDlg& w = Open();
    w.show();
    // The stored rectangle is the frame's, as the shutdown stores it: once the window is framed,
    // its frame stands there (a restart leaves it in place).
    const QRect stored(40, 50, 900, 560);
    EXPECT_TRUE(ProcessEventsUntil([&] { return w.frameGeometry() == stored; }))
        << w.frameGeometry().x() << "," << w.frameGeometry().y() << " " << w.frameGeometry().width() << "x"
        << w.frameGeometry().height();
    EXPECT_NE(w.frameGeometry(), w.geometry()) << "the platform frames its windows";
    w.setGeometry(60, 70, 920, 600);
    ASSERT_TRUE(ProcessEventsUntil([&] { return w.geometry().size() == QSize(920, 600); }));
    const QRect normal = w.frameGeometry();
    w.showMinimized();
    w.resize(100, 100);  // what a minimised window may report
    QCoreApplication::processEvents();
    w.SaveStateAndShutdown();
    EXPECT_EQ(theSettings.GetInt(Setting::SizeWidth), normal.width());
    EXPECT_EQ(theSettings.GetInt(Setting::SizeHeight), normal.height());
    EXPECT_EQ(theSettings.GetInt(Setting::SizeX), normal.x());
    EXPECT_EQ(theSettings.GetInt(Setting::SizeY), normal.y());
}

TEST_F(MainWindowTest, TheGridsLastColumnFillsTheWindowAsItGrows) {
    CQuillbeamDlg& w = Open();
    w.show();
    CEbayItemGrid& grid = w.GetGrid();
    auto shownWidth = [&] {
        const std::vector<int32_t> widths = grid.GetColumnWidths();
        int total = 0;
        for (int c = 0; c < static_cast<int>(widths.size()); ++c)
            if (grid.IsColumnShown(c)) total += widths[c];
        return total;
    };
    for (const QSize size : {QSize(1400, 500), QSize(2200, 600)}) {
        w.resize(size);
        ASSERT_TRUE(ProcessEventsUntil([&] { return w.size() == size; }));
        EXPECT_EQ(shownWidth(), grid.viewport()->width()) << size.width();
    }
}

TEST_F(MainWindowTest, ActivitiesShowInTheStatusBarAndIdsAreNeverZero) {
    CQuillbeamDlg& w = Open();
    w.show();
    const intptr_t a = w.GetOwner().SendMessage(UWM_ACTIVITY_BEGIN, 0, reinterpret_cast<intptr_t>("Checking"));
    const intptr_t b = w.GetOwner().SendMessage(UWM_ACTIVITY_BEGIN, 0, reinterpret_cast<intptr_t>("Updating"));
    EXPECT_NE(a, 0);
    EXPECT_NE(b, a);
    EXPECT_EQ(w.StatusText(), "Checking | Updating");
    EXPECT_TRUE(w.IsBusyShown());
    w.OnActivityEnd(static_cast<int>(a), "Checked");
    EXPECT_EQ(w.StatusText(), "Checking | Updating") << "the pane keeps its text while one runs";
    w.OnActivityEnd(static_cast<int>(b), "Up to date");
    EXPECT_EQ(w.StatusText(), "Up to date");
    EXPECT_FALSE(w.IsBusyShown());
    // Ids wrap from the largest back to 1, never 0.
    for (int i = 0; i < CQuillbeamDlg::kMaxActivityId + 5; ++i) {
        const intptr_t id = w.OnActivityBegin("x");
        ASSERT_GE(id, 1);
        ASSERT_LE(id, CQuillbeamDlg::kMaxActivityId);
        w.OnActivityEnd(static_cast<int>(id), "");
    }
}

TEST_F(MainWindowTest, TheBiddingPeriodGaugeAndTheMessagesButton) {
    CQuillbeamDlg& w = Open();
    w.show();
    CNetworkBenchmark::AddReponseTime(617);
    w.OnTimer(CQuillbeamDlg::kTimerStatusBar);
    EXPECT_EQ(w.BiddingPeriodText(), "1BP ~ ...");
    CNetworkBenchmark::AddReponseTime(617);
    w.OnTimer(CQuillbeamDlg::kTimerStatusBar);
    EXPECT_EQ(w.BiddingPeriodText(), QString::asprintf("1BP ~ %.2fs", double(CNetworkBenchmark::GetBiddingPeriod())));

    struct Gauge {
        float seconds;
        uint32_t colour;
    };
    for (const Gauge& g :
         {Gauge{2.49f, 0x66FF00u}, Gauge{2.5f, 0x66FFABu}, Gauge{7.99f, 0x66CCFFu}, Gauge{8.0f, 0x0000FFu}}) {
        EXPECT_EQ(CQuillbeamDlg::GetBpGaugeColor(g.seconds) & 0xFFFFFF, g.colour & 0xFFFFFF) << g.seconds;
    }

    EXPECT_FALSE(w.IsMessagesButtonShown());
    for (int i = 0; i < 12; ++i) w.GetSystemLog().Add(CBalloonLog("t", "x", CBalloonLog::kTypeError));
    w.OnTimer(CQuillbeamDlg::kTimerStatusBar);
    EXPECT_TRUE(w.IsMessagesButtonShown());
    EXPECT_EQ(w.MessagesButtonTip(), "12 Important Messages, 12 New. Click to view.");
    // One tick in six shows the blink picture while entries are unread.
    std::vector<int> images;
    for (int i = 0; i < 6; ++i) {
        w.OnTimer(CQuillbeamDlg::kTimerStatusBar);
        images.push_back(w.MessagesButtonImage());
    }
    EXPECT_EQ(std::count(images.begin(), images.end(), 30), 1);
    EXPECT_EQ(std::count(images.begin(), images.end(), 22), 5);
    prompts->answers = {IDYES};
    w.OnClearNotifications();
    w.OnTimer(CQuillbeamDlg::kTimerStatusBar);
    EXPECT_FALSE(w.IsMessagesButtonShown());
}

TEST_F(MainWindowTest, TrayTipsShowTwiceAndAWindowWithoutATrayStaysReachable) {
    {
        CQuillbeamDlg& w = Open(false);
        w.show();
        w.MinimizeToTray();
        EXPECT_FALSE(w.IsInTray());
        EXPECT_TRUE(w.isVisible()) << "no tray: nothing is hidden";
        dlg.reset();
    }
    CQuillbeamDlg& w = Open(true);
    w.show();
    for (int i = 0; i < 3; ++i) {
        w.GetBalloon().Hide();
        w.MinimizeToTray();
        if (i == 0) {
            // The tips point at the icon, or where the tray must be when it cannot tell.
            ASSERT_TRUE(w.GetBalloon().Window()->IsTipShown());
            EXPECT_EQ(w.GetBalloon().Window()->Anchor(), w.GetTrayIconPoint());
            EXPECT_NE(w.GetTrayIconPoint(), QPoint(0, 0));
            // An import adds silently, but a hidden window still says where the auction went.
            const std::string group = "Items Watching", number = "110012345678";
            ImportedItemInfo info{&group, &number};
            EXPECT_EQ(w.GetOwner().SendMessage(UWM_IMPORT_ITEM, 0, reinterpret_cast<intptr_t>(&info)), 1);
            EXPECT_TRUE(w.GetBalloon().Window()->View()->Markup().contains("was successfully added to your list"));
        }
        EXPECT_TRUE(w.IsInTray());
        EXPECT_TRUE(w.HasTrayIcon());
        EXPECT_FALSE(w.isVisible());
        w.OnTrayMaximize();
        EXPECT_FALSE(w.HasTrayIcon());
        EXPECT_TRUE(w.isVisible());
    }
    EXPECT_EQ(theSettings.GetInt(Setting::TipTrayIcon), 2);

    // MinimizeOnClose 1: the close box sends it to the tray without the question.
    theSettings.SetInt(Setting::MinimizeOnClose, 1);
    w.close();
    EXPECT_TRUE(w.IsInTray());
    EXPECT_TRUE(prompts->boxes.empty());
    // A second instance brings it back.
    w.ComeForward();
    EXPECT_TRUE(w.isVisible());
    // MinimizeOnClose 0: the close box asks; No keeps everything running.
    theSettings.SetInt(Setting::MinimizeOnClose, 0);
    w.close();
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].caption, "Confirm");
    EXPECT_FALSE(w.IsShutDown());
}

TEST_F(MainWindowTest, SignInStateDrivesTheButtonsAndForcedSignInsAreOnePerRound) {
    CQuillbeamDlg& w = Open();
    w.OnSigninState(true);
    EXPECT_TRUE(w.IsSignedIn());
    EXPECT_EQ(w.Button(1038)->text(), "Sign Out");
    EXPECT_TRUE(w.Button(1010)->isEnabled());
    EXPECT_TRUE(w.Button(1040)->isEnabled());
    w.OnSigninButton();
    EXPECT_FALSE(w.Button(1038)->isEnabled()) << "until the thread reports";
    w.OnSigninFailed(SIGNIN_FAILED_SIGNIN, "no answer");
    EXPECT_TRUE(w.Button(1038)->isEnabled());
    EXPECT_EQ(w.Button(1038)->text(), "Sign In");
    ASSERT_EQ(w.GetSystemLog().GetCount(), 1);
    EXPECT_EQ(w.GetSystemLog().GetCurrent().m_title, "ERROR: Login Failed");
    w.OnSigninState(false);
    EXPECT_FALSE(w.Button(1010)->isEnabled());
}

TEST_F(MainWindowTest, NoticesFillTheirTemplatesOnce) {
    CQuillbeamDlg& w = Open();
    ASSERT_TRUE(w.AddItem("110012345678", false, ""));
    CEbayItemThread& item = *w.GetAuctionList().FindGroup("General Group")->GetLeaf(0);
    item.SetTitle("Lamp ### %%d");
    ItemErrorNotice notice{"refused ### %s", &item};
    w.GetOwner().SendMessage(UWM_BID_SUBMISSION_ERROR, 1, reinterpret_cast<intptr_t>(&notice));
    ASSERT_EQ(item.GetMessageLog().GetCount(), 1);
    const std::string text = item.GetMessageLog().GetCurrent().m_text;
    EXPECT_NE(text.find("Lamp ### %d"), std::string::npos) << "the title keeps its ###";
    EXPECT_NE(text.find("The following error was reported: <br><font color=red>refused ### %s</font>"),
              std::string::npos)
        << text;

    // Reminders: one balloon per 15 seconds for all auctions together.
    theSettings.SetInt(Setting::UseReminders, 1);
    theSettings.SetInt(Setting::UseReminderMaxBid, 1);
    w.GetBalloon().Hide();
    w.OnReminder(0, item);
    EXPECT_TRUE(w.GetBalloon().Window()->IsTipShown());
    w.GetBalloon().Hide();
    w.OnReminder(1, item);
    EXPECT_FALSE(w.GetBalloon().Window()->IsTipShown());
}

TEST_F(MainWindowTest, TheRegistryListAddsEachValidPieceOnce) {
    using namespace platform;
    struct Case {
        DWORD type;
        std::string value;
        int listed;  // in the group afterwards
    };
    const Case cases[] = {
        {REG_SZ, "110012345678,,220012345678,110012345678,bad,", 2},
        // Read as it is, without expansion, as the hand-over server reads it.
        {REG_EXPAND_SZ, "330012345678,%TEMP%,440012345678", 4},
        {REG_BINARY, "550012345678", 4},
    };
    CQuillbeamDlg& w = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kProgramKeyPath, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        const std::string bytes = c.value + '\0';
        ASSERT_EQ(RegSetValueEx(key, "AddAuctions", c.type, bytes.data(), DWORD(bytes.size())), ERROR_SUCCESS);
        RegCloseKey(key);
        w.AddRegistryAuctions();
        CGroup* group = w.GetAuctionList().FindGroup("Items added from Browser");
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->GetLeafCount(false), c.listed);
    }
}

TEST_F(MainWindowTest, MyEbayPostsTheTickedListsAndNothingTickedLeavesTheButtonEnabled) {
    CQuillbeamDlg& w = Open();
    w.show();
    QPushButton* myEbay = w.Button(1010);
    ASSERT_NE(myEbay, nullptr);
    struct Case {
        bool tickNone;
        bool enabledAfter;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        myEbay->setEnabled(true);
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CImportWatchDlg*>(QApplication::activeModalWidget());
            if (!dialog) return;
            seen = true;
            if (c.tickNone)
                for (int id : {1086, 1087, 1088, 1089}) dialog->CheckBox(id)->setChecked(false);
            dialog->Buttons()->button(QDialogButtonBox::Ok)->click();
        });
        w.OnMyEbay();
        EXPECT_TRUE(seen);
        EXPECT_EQ(myEbay->isEnabled(), c.enabledAfter) << c.tickNone;
    }
}

TEST_F(MainWindowTest, BuyItNowWithImmediatePaymentAsksBeforeTheBrowser) {
    CQuillbeamDlg& w = Open();
    ASSERT_TRUE(w.AddItem("550012345678", false, ""));
    CEbayItemThread* item = w.GetAuctionList().GetRoot()->FindItem("550012345678", true);
    ASSERT_NE(item, nullptr);
    item->SetTitle("Lamp <b>bright</b>");
    item->SetFlags(ITEM_FLAG_IMMEDIATE_PAYMENT);
    const size_t before = prompts->boxes.size();
    prompts->answers.push_back(IDNO);
    w.OnBuyItNow(*item);
    ASSERT_EQ(prompts->boxes.size(), before + 1);
    const auto& box = prompts->boxes.back();
    EXPECT_EQ(box.caption, "Immediate Payment Required");
    EXPECT_EQ(box.style, MB_YESNO | MB_ICONEXCLAMATION | MB_NOBEEP);
    EXPECT_NE(box.text.find("<b>550012345678</b>"), std::string::npos);
    EXPECT_NE(box.text.find("Lamp &lt;b&gt;bright&lt;/b&gt;"), std::string::npos) << box.text;
}

// A list that came from a refused data file (as a start on it leaves it), then a change to the
// list; the file's path.
std::string LoadRefusedFileAndChangeTheList(CQuillbeamDlg& w, RecordingPrompts&, const TempDir& home) {
    const std::string damaged = home.file("damaged.qzb");
    WriteFile(damaged, "not a data file\n");
    CAuctionList& list = w.GetAuctionList();
    for (int i = 0; i < 100 && list.GetRoot()->GetChildCount(false) > 0; ++i)
        list.RemoveGroup(list.GetRoot()->GetChild(0)->GetName());
    theSettings.SetString(Setting::DataFile, damaged);
    EXPECT_FALSE(list.LoadAuctionFile(damaged));
    EXPECT_TRUE(w.AddItem("110012345678", false, ""));
    return damaged;
}

// A list changed after its file was refused, then a shutdown: the save fails and the user
// chooses what happens to the changes.
TEST_F(MainWindowTest, AFailedSaveAtExitLetsTheUserChoose) {
    enum Choice { kTryAgain = 0, kSaveAs = 1, kQuit = 2 };
    struct Case {
        const char* name;
        std::deque<int> choices;
        bool saveElsewhere;  // a file is named in the save dialog
        size_t questions;
        bool savedElsewhere;
    };
    const Case cases[] = {
        {"quit without saving", {kQuit}, false, 1, false},
        {"try again, then quit", {kTryAgain, kQuit}, false, 2, false},
        {"save elsewhere", {kSaveAs}, true, 1, true},
        {"save dialog cancelled, then quit", {kSaveAs, kQuit}, false, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        CQuillbeamDlg& w = Open();
        const std::string damaged = LoadRefusedFileAndChangeTheList(w, *prompts, home);
        const std::string elsewhere = home.file(std::string("elsewhere-") + std::to_string(&c - cases) + ".qzb");
        if (c.saveElsewhere) prompts->saveName = elsewhere;
        prompts->boxes.clear();
        prompts->choices = c.choices;
        w.SaveStateAndShutdown();
        EXPECT_TRUE(w.IsShutDown());
        EXPECT_EQ(prompts->boxes.size(), c.questions);
        for (const auto& box : prompts->boxes) {
            EXPECT_EQ(box.caption, "Save Failed");
            // What is kept and what goes: no comfort that the next choice would undo.
            EXPECT_EQ(box.text.find("nothing was lost"), std::string::npos) << box.text;
            EXPECT_NE(box.text.find("the list is kept only in the running program"), std::string::npos) << box.text;
            EXPECT_NE(box.text.find("<b>lost</b> when Quillbeam quits without saving: the list's changes since its "
                                    "last save."),
                      std::string::npos)
                << box.text;
        }
        ASSERT_FALSE(prompts->choiceButtons.empty());
        EXPECT_EQ(prompts->choiceButtons[0],
                  (std::vector<std::string>{"Try Again", "Save As...", "Quit Without Saving"}));
        EXPECT_EQ(ReadFile(damaged), "not a data file\n") << "never saved over without the user's choice";
        CAuctionList reread;
        EXPECT_EQ(reread.LoadAuctionFile(elsewhere, false) && reread.GetRoot()->FindItem("110012345678", true),
                  c.savedElsewhere);
        if (c.savedElsewhere) {
            EXPECT_EQ(StoredSetting("DataFile"), std::optional<std::string>(elsewhere));
        }
        TearDown();
    }
}

TEST_F(MainWindowTest, AnUnattendedShutdownAsksNothingAndStillSavesWhatItCan) {
    CQuillbeamDlg& w = Open();
    const std::string damaged = LoadRefusedFileAndChangeTheList(w, *prompts, home);
    prompts->boxes.clear();
    w.ShutDownUnattended();
    EXPECT_TRUE(w.IsShutDown());
    EXPECT_TRUE(prompts->boxes.empty());
    EXPECT_EQ(StoredSetting("DataFile"), std::optional<std::string>(damaged)) << "the settings were saved";
}

// Types `text` into a widget as keys (each character a key press and release).
void TypeInto(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// A logout while a Max Bid is being typed: an unattended end moves no focus that would end the
// edit, so it ends the edit as leaving the cell does, with the same checks, before the list is
// saved.
TEST_F(MainWindowTest, AnUnattendedShutdownKeepsTheMaxBidBeingTyped) {
    struct Case {
        const char* typed;
        int64_t savedCents;
    };
    const Case cases[] = {
        {"17.50", 1750},
        {"1,234.50", 123450},
        {"17,5", 0},  // refused as at any end of the edit: the Max Bid stays unset
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        SetUp();
        std::filesystem::remove(DataFile());  // the list the case before saved
        CQuillbeamDlg& w = Open();
        w.show();
        ASSERT_TRUE(w.AddItem("110012345678", false, ""));
        CEbayItemGrid& grid = w.GetGrid();
        const int row = grid.FindItemRow("110012345678");
        ASSERT_GT(row, 0);
        static_cast<QAbstractItemView&>(grid).edit(grid.Model().IndexOf(row, CEbayItemGrid::COL_MAX_BID));
        auto* editor = grid.viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr) << "the cell's editor is open";
        editor->selectAll();
        TypeInto(editor, QString::fromLatin1(c.typed));
        ASSERT_EQ(editor->text(), QString::fromLatin1(c.typed));
        prompts->boxes.clear();

        w.ShutDownUnattended();

        EXPECT_TRUE(w.IsShutDown());
        EXPECT_TRUE(prompts->boxes.empty()) << "nobody is asked";
        CAuctionList saved;
        ASSERT_TRUE(saved.LoadAuctionFile(DataFile(), false)) << saved.GetLastError();
        const CEbayItemThread* item = saved.GetRoot()->FindItem("110012345678", true);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetMaxBidCents(), c.savedCents);
        TearDown();
    }
}

// A termination while the grid's pop-up menu is open: the menu closes as if dismissed, so its
// loop returns and the shutdown runs at once, not after waiting out its bound for it; a second
// termination meanwhile starts no second shutdown.
TEST_F(MainWindowTest, AnUnattendedShutdownClosesAnOpenMenuAndEndsAtOnce) {
    CQuillbeamDlg& w = Open();
    w.resize(1000, 500);
    w.show();
    ASSERT_TRUE(w.AddItem("110012345678", false, ""));
    CEbayItemGrid& grid = w.GetGrid();
    const QPoint at = grid.GetCellRect(grid.FindItemRow("110012345678"), CEbayItemGrid::COL_ITEM).center();
    int shutDowns = 0;
    QObject::connect(&w, &CQuillbeamDlg::shutDown, [&] { ++shutDowns; });
    bool menuShown = false;
    bool menuLeftOpen = false;
    QTimer::singleShot(0, [&] {
        menuShown = qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr;
        w.ShutDownUnattended();
        QTimer::singleShot(20, [&] { w.ShutDownUnattended(); });
    });
    // Should the menu stay, it is closed here, so that the test ends either way.
    QTimer::singleShot(static_cast<int>(Scaled(std::chrono::milliseconds(5000)).count()), [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            menuLeftOpen = true;
            popup->close();
        }
    });

    w.OnContextMenu(at);

    EXPECT_TRUE(menuShown);
    EXPECT_FALSE(menuLeftOpen) << "the menu was still open after the termination";
    EXPECT_TRUE(ProcessEventsUntil([&] { return w.IsShutDown(); }, std::chrono::milliseconds(1000)));
    ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(shutDowns, 1);
    CAuctionList saved;
    ASSERT_TRUE(saved.LoadAuctionFile(DataFile(), false)) << saved.GetLastError();
    EXPECT_NE(saved.GetRoot()->FindItem("110012345678", true), nullptr);
}

// An exit that nobody attends (a termination signal) while the data file cannot be written: the
// list goes to a rescue copy in the first folder that takes it, and the log says where, or that
// nothing could be saved. A path under a plain file stands for a folder that cannot be written.
TEST_F(MainWindowTest, AnUnattendedExitWhoseSaveFailsWritesARescueCopyAndSaysWhere) {
    enum Where { kBeside, kDataFolder, kRuntimeFolder, kNowhere };
    struct Case {
        const char* name;
        bool dataFileUnderAFile;    // beside the data file cannot be written
        bool dataFolderUnderAFile;  // nor the data folder
        bool runtimeUnderAFile;     // nor the runtime folder
        Where where;
        bool settingsUnwritable = false;  // the registry store cannot be written either
    };
    const Case cases[] = {
        {"the data file's place taken by a folder", false, false, false, kBeside},
        {"beside it cannot be written", true, false, false, kDataFolder},
        {"nor in the data folder", true, true, false, kRuntimeFolder},
        {"nowhere", true, true, true, kNowhere},
        {"nowhere, and the settings neither", true, true, true, kNowhere, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::string plainFile = home.file("plain");
        WriteFile(plainFile, "a file, not a folder\n");
        const std::string dataFolder =
            c.dataFolderUnderAFile ? plainFile + "/data" : home.path() + "/data/Kestrelwick/Quillbeam";
        const std::string dataFile = c.dataFileUnderAFile ? plainFile + "/auctions.qzb" : DataFile();
        std::filesystem::create_directories(home.file("run"));
        runtimeFolder = c.runtimeUnderAFile ? plainFile + "/run" : home.file("run");
        StoreSettings([&] { theSettings.SetString(Setting::DataFile, dataFile); });
        CQuillbeamDlg& w = Open();
        theSettings.SetString(Setting::StartDir, dataFolder);  // made at every start: set once it runs
        ASSERT_TRUE(w.AddItem("110012345678", false, ""));
        if (!c.dataFileUnderAFile) std::filesystem::create_directories(dataFile);
        if (c.settingsUnwritable) registry.emplace("QUILLBEAM_REGISTRY_DIR", plainFile + "/registry");
        prompts->boxes.clear();
        testing::internal::CaptureStderr();
        w.ShutDownUnattended();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(w.IsShutDown());
        EXPECT_TRUE(prompts->boxes.empty()) << "nobody is asked";

        const std::string folder = c.where == kBeside       ? home.path() + "/data/Kestrelwick/Quillbeam"
                                   : c.where == kDataFolder ? dataFolder
                                                            : runtimeFolder;
        std::vector<std::string> rescued;
        if (c.where != kNowhere) {
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                if (entry.path().filename().string().rfind("auctions-rescued-", 0) == 0)
                    rescued.push_back(entry.path().string());
        }
        if (c.where == kNowhere) {
            EXPECT_NE(log.find("the list could not be saved anywhere"), std::string::npos) << log;
            EXPECT_NE(log.find("its changes since the last save are lost"), std::string::npos) << log;
        } else {
            ASSERT_EQ(rescued.size(), 1u) << log;
            EXPECT_NE(log.find("was saved to the rescue copy '" + rescued[0] + "'"), std::string::npos) << log;
            // The runtime folder is emptied when the session ends, which the log says.
            EXPECT_EQ(log.find("this copy does not outlast the session") != std::string::npos,
                      c.where == kRuntimeFolder)
                << log;
            CAuctionList reread;
            ASSERT_TRUE(reread.LoadAuctionFile(rescued[0], false)) << reread.GetLastError();
            EXPECT_NE(reread.GetRoot()->FindItem("110012345678", true), nullptr);
        }
        EXPECT_NE(log.find(c.settingsUnwritable ? "the settings could not be saved: their changes since the last save "
                                                  "are lost"
                                                : "the settings were saved"),
                  std::string::npos)
            << log;
        for (const std::string& path : rescued) std::filesystem::remove(path);  // the next case counts its own
        TearDown();
    }
}

// At start, a rescue copy newer than the data file (beside it, in the data folder or, where no
// other folder could take it, in the runtime folder) is offered with where it is, when it was
// written and how many auctions it holds. Loaded, it replaces the list, which the autosave writes
// to the data file; declined, it is not offered at the next start; a box closed without an answer
// offers it again. A copy that does not read is told and changes nothing.
TEST_F(MainWindowTest, ARescueCopyNewerThanTheDataFileIsOfferedAtStart) {
    enum Answer { kLoad = 0, kKeep = 1, kClosed = -1 };
    enum Where { kBeside, kDataFolder, kRuntimeFolder };
    struct Case {
        const char* name;
        Where where;  // the data file elsewhere when the copy lies in the data folder
        bool copyReads;
        int answer;
        bool offeredAgain;  // at the next start
    };
    const Case cases[] = {
        {"loaded", kBeside, true, kLoad, false},
        {"kept, the data file elsewhere", kDataFolder, true, kKeep, false},
        {"kept", kBeside, true, kKeep, false},
        {"the box closed without an answer", kBeside, true, kClosed, true},
        {"a copy that does not read", kBeside, false, kLoad, false},
        {"loaded from the runtime folder", kRuntimeFolder, true, kLoad, false},
        {"in the runtime folder, the box closed without an answer", kRuntimeFolder, true, kClosed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        runtimeFolder = home.file("run");
        std::filesystem::create_directories(runtimeFolder);
        const bool dataFileElsewhere = c.where == kDataFolder;
        const std::string dataFolder = home.path() + "/data/Kestrelwick/Quillbeam";
        const std::string dataFile = dataFileElsewhere ? home.file("lists/mine.qzb") : DataFile();
        // Each case's copy has a name of its own: the settings store keeps the declined ones.
        const std::string copy = (c.where == kRuntimeFolder ? runtimeFolder : dataFolder) + "/" +
                                 (dataFileElsewhere ? "mine" : "auctions") + "-rescued-20261218-04000" +
                                 std::to_string(&c - cases) + ".qzb";
        const std::time_t now = std::time(nullptr);
        ASSERT_NO_FATAL_FAILURE(SaveList(dataFile, {"110012345678"}, now - 7200));
        if (c.copyReads) {
            ASSERT_NO_FATAL_FAILURE(SaveList(copy, {"220012345678", "330012345678"}, now - 3600));
        } else {
            WriteFile(copy, "not a list\n");
        }
        StoreSettings([&] { theSettings.SetString(Setting::DataFile, dataFileElsewhere ? dataFile : "auctions.qzb"); });
        prompts->choices = {c.answer};
        CQuillbeamDlg& w = Open();
        CAuctionList& list = w.GetAuctionList();

        ASSERT_EQ(prompts->boxes.size(), 1u);
        const RecordingPrompts::Box& box = prompts->boxes[0];
        if (!c.copyReads) {
            EXPECT_NE(box.text.find(CAuctionList::IncompatibleFileMessage(copy)), std::string::npos) << box.text;
            EXPECT_EQ(box.style & 0xF0, mainwnd::kBoxIconError);
        } else {
            EXPECT_EQ(box.caption, "Rescue Copy");
            EXPECT_EQ(prompts->choiceButtons[0], (std::vector<std::string>{"Load Rescue Copy", "Keep Current List"}));
            const std::string written =
                QDateTime::fromSecsSinceEpoch(now - 3600).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
            for (const std::string& piece : {copy, written, std::string("2 auctions"), dataFile})
                EXPECT_NE(box.text.find(piece), std::string::npos) << piece << " in " << box.text;
        }
        const bool loaded = c.copyReads && c.answer == kLoad;
        EXPECT_EQ(CountItems(list), loaded ? 2 : 1);
        EXPECT_EQ(list.GetRoot()->FindItem("110012345678", true) != nullptr, !loaded);
        EXPECT_EQ(list.IsModified(), loaded) << "a loaded copy waits for the autosave";
        EXPECT_EQ(w.windowTitle().toStdString(),
                  "Quillbeam - " + (dataFileElsewhere ? dataFile : std::string("auctions.qzb")));
        w.OnTimer(CQuillbeamDlg::kTimerAutosave);
        CAuctionList reread;
        ASSERT_TRUE(reread.LoadAuctionFile(dataFile, false)) << reread.GetLastError();
        EXPECT_EQ(reread.GetRoot()->FindItem("220012345678", true) != nullptr, loaded);
        EXPECT_TRUE(std::filesystem::exists(copy)) << "the copy stays";

        if (c.copyReads) {
            // The next start (the data file as it is now, the settings as stored).
            dlg.reset();
            ResetEngineState();
            prompts->boxes.clear();
            prompts->choices = {kKeep};
            Open();
            size_t asked = 0;
            for (const auto& b : prompts->boxes) asked += b.caption == "Rescue Copy";
            EXPECT_EQ(asked, c.offeredAgain ? 1u : 0u);
        }
        std::filesystem::remove(copy);
        TearDown();
    }
}

// The data file's modification time, to the nanosecond.
std::optional<timespec> ModifiedAt(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_mtim;
}

// While the rescue copy's question is open none of the data file's auctions runs, and no save
// writes the data file: a session's save inside the question (a logout's save request) leaves the
// data file as it was, older than the copy, so the next start asks again.
TEST_F(MainWindowTest, NothingRunsAndNoSaveWritesTheDataFileWhileTheRescueQuestionIsOpen) {
    const std::string copy = home.path() + "/data/Kestrelwick/Quillbeam/auctions-rescued-20261218-050000.qzb";
    const std::time_t now = std::time(nullptr);
    ASSERT_NO_FATAL_FAILURE(SaveList(DataFile(), {"110012345678", "110012345679"}, now - 7200));
    ASSERT_NO_FATAL_FAILURE(SaveList(copy, {"220012345678"}, now - 3600));
    const std::string bytes = ReadFile(DataFile());
    const std::optional<timespec> modified = ModifiedAt(DataFile());
    ASSERT_TRUE(modified);
    int running = -1;
    bool sessionSaved = false;
    prompts->duringChoice = [&] {
        running = 0;
        dlg->GetAuctionList().GetRoot()->ForEachItem(
            [&running](CEbayItemThread& item) { running += item.IsThreadRunning() ? 1 : 0; });
        dlg->SaveForSession();
        const std::optional<timespec> after = ModifiedAt(DataFile());
        sessionSaved = after && after->tv_sec == modified->tv_sec && after->tv_nsec == modified->tv_nsec &&
                       ReadFile(DataFile()) == bytes;
    };
    prompts->choices = {-1};  // the session's end closes the question
    CQuillbeamDlg& w = Open();
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].caption, "Rescue Copy");
    EXPECT_EQ(running, 0) << "an auction of the data file ran while the question was open";
    EXPECT_TRUE(sessionSaved) << "the session's save wrote the data file while the question was open";
    EXPECT_EQ(CountItems(w.GetAuctionList()), 2);

    // The next start.
    dlg.reset();
    ResetEngineState();
    prompts->boxes.clear();
    prompts->duringChoice = nullptr;
    prompts->choices = {1};
    Open();
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].caption, "Rescue Copy") << "the copy is offered until it is answered";
    EXPECT_NE(prompts->boxes[0].text.find(copy), std::string::npos);
}

// A newest rescue copy that does not read is told once and passed over from then on: the older
// copy, still newer than the data file, is offered in its place, at this start and the next until
// it is answered.
TEST_F(MainWindowTest, ARescueCopyThatDoesNotReadIsToldOnceAndTheOlderOneIsOffered) {
    struct Case {
        const char* name;
        int answer;  // to the older copy's question at the first start
        bool offeredAgain;
    };
    const Case cases[] = {
        {"kept", 1, false},
        {"the question closed without an answer", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::string folder = home.path() + "/data/Kestrelwick/Quillbeam";
        // Each case's copies have names of their own: the settings store keeps the remembered ones.
        const std::string index = std::to_string(&c - cases);
        const std::string older = folder + "/auctions-rescued-20261218-04000" + index + ".qzb";
        const std::string newest = folder + "/auctions-rescued-20261218-05000" + index + ".qzb";
        const std::time_t now = std::time(nullptr);
        ASSERT_NO_FATAL_FAILURE(SaveList(DataFile(), {"110012345678"}, now - 7200));
        ASSERT_NO_FATAL_FAILURE(SaveList(older, {"220012345678", "330012345678"}, now - 5400));
        WriteFile(newest, "not a list\n");
        ASSERT_NO_FATAL_FAILURE(SetModifiedTime(newest, now - 3600));
        prompts->choices = {c.answer};
        Open();
        ASSERT_EQ(prompts->boxes.size(), 2u);
        EXPECT_NE(prompts->boxes[0].text.find(CAuctionList::IncompatibleFileMessage(newest)), std::string::npos)
            << prompts->boxes[0].text;
        EXPECT_EQ(prompts->boxes[1].caption, "Rescue Copy");
        EXPECT_NE(prompts->boxes[1].text.find(older), std::string::npos) << prompts->boxes[1].text;
        EXPECT_NE(prompts->boxes[1].text.find("2 auctions"), std::string::npos);

        // The next start: the unreadable copy is not told again.
        dlg.reset();
        ResetEngineState();
        prompts->boxes.clear();
        prompts->choices = {1};
        Open();
        ASSERT_EQ(prompts->boxes.size(), c.offeredAgain ? 1u : 0u);
        if (c.offeredAgain) {
            EXPECT_NE(prompts->boxes[0].text.find(older), std::string::npos);
        }
        for (const std::string& copy : {older, newest}) std::filesystem::remove(copy);  // the next case has its own
        TearDown();
    }
}

// The question says what becomes of the data file: written with the copy at the next autosave, or,
// when the data file itself could not be loaded at this start, not written over (the autosave
// refuses it); and that is what happens.
TEST_F(MainWindowTest, TheRescueQuestionSaysWhatBecomesOfTheDataFile) {
    constexpr char kWritten[] = "The data file is then written with it at the next autosave.";
    constexpr char kNotWritten[] = "so Quillbeam does not write over it";
    for (const bool dataFileLoads : {true, false}) {
        SCOPED_TRACE(dataFileLoads ? "the data file loads" : "the data file does not load");
        SetUp();
        const std::string copy = home.path() + "/data/Kestrelwick/Quillbeam/auctions-rescued-20261218-050000.qzb";
        const std::time_t now = std::time(nullptr);
        if (dataFileLoads) {
            ASSERT_NO_FATAL_FAILURE(SaveList(DataFile(), {"110012345678"}, now - 7200));
        } else {
            std::filesystem::create_directories(std::filesystem::path(DataFile()).parent_path());
            WriteFile(DataFile(), "not a data file\n");
            ASSERT_NO_FATAL_FAILURE(SetModifiedTime(DataFile(), now - 7200));
        }
        ASSERT_NO_FATAL_FAILURE(SaveList(copy, {"220012345678"}, now - 3600));
        const std::string bytes = ReadFile(DataFile());
        prompts->choices = {0};
        CQuillbeamDlg& w = Open();
        ASSERT_EQ(prompts->boxes.size(), dataFileLoads ? 1u : 2u);
        const std::string& text = prompts->boxes.back().text;
        EXPECT_EQ(prompts->boxes.back().caption, "Rescue Copy");
        EXPECT_EQ(text.find(kWritten) != std::string::npos, dataFileLoads) << text;
        EXPECT_EQ(text.find(kNotWritten) != std::string::npos, !dataFileLoads) << text;
        EXPECT_NE(w.GetAuctionList().GetRoot()->FindItem("220012345678", true), nullptr);

        w.OnTimer(CQuillbeamDlg::kTimerAutosave);
        if (dataFileLoads) {
            CAuctionList reread;
            ASSERT_TRUE(reread.LoadAuctionFile(DataFile(), false)) << reread.GetLastError();
            EXPECT_NE(reread.GetRoot()->FindItem("220012345678", true), nullptr);
        } else {
            EXPECT_EQ(ReadFile(DataFile()), bytes) << "the data file that did not load is not written over";
            EXPECT_TRUE(w.GetAuctionList().IsModified()) << "the loaded copy is kept in the running program";
        }
        std::filesystem::remove(copy);
        TearDown();
    }
}

// File > Load while the list came from a refused file and has changed since.
TEST_F(MainWindowTest, LoadingOverAChangedListFromARefusedFileAsksFirst) {
    enum Choice { kSaveAs = 0, kDiscard = 1, kCancel = 2 };
    struct Case {
        const char* name;
        int choice;
        bool loaded;          // the chosen file replaced the list
        bool savedElsewhere;  // the changed list went to another file first
    };
    const Case cases[] = {
        {"save elsewhere, then load", kSaveAs, true, true},
        {"discard the changes", kDiscard, true, false},
        {"cancel", kCancel, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::string good = home.file("good.qzb");
        {
            CAuctionList other;
            other.AddGroup(CGroup::kRootName, "Other");
            ASSERT_TRUE(other.SaveAuctionFile(good)) << other.GetLastError();
        }
        CQuillbeamDlg& w = Open();
        const std::string damaged = LoadRefusedFileAndChangeTheList(w, *prompts, home);
        const std::string elsewhere = home.file(std::string("kept-") + std::to_string(&c - cases) + ".qzb");
        prompts->saveName = elsewhere;
        prompts->openName = good;
        prompts->boxes.clear();
        prompts->choices = {c.choice};
        w.OnFileLoad();
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes[0].caption, "Load");
        EXPECT_EQ(prompts->choiceButtons.back(), (std::vector<std::string>{"Save As...", "Discard Changes", "Cancel"}));
        CAuctionList& list = w.GetAuctionList();
        EXPECT_EQ(list.FindGroup("Other") != nullptr, c.loaded);
        EXPECT_EQ(list.GetRoot()->FindItem("110012345678", true) != nullptr, !c.loaded);
        CAuctionList reread;
        EXPECT_EQ(reread.LoadAuctionFile(elsewhere, false) && reread.GetRoot()->FindItem("110012345678", true),
                  c.savedElsewhere);
        EXPECT_EQ(ReadFile(damaged), "not a data file\n");
        TearDown();
    }
}

// The title names the file the autosave writes: the one loaded at start, then the one File > Save
// or a File > Load that succeeds went to; a refused load leaves it.
TEST_F(MainWindowTest, TheTitleFollowsTheDataFile) {
    CQuillbeamDlg& w = Open();
    EXPECT_EQ(w.windowTitle(), "Quillbeam - auctions.qzb");
    const std::string saved = home.file("saved as.qzb");
    const std::string refused = home.file("refused.qzb");
    const std::string loaded = home.file("loaded.qzb");
    WriteFile(refused, "not a list\n");
    ASSERT_NO_FATAL_FAILURE(SaveList(loaded, {"220012345678"}));
    struct Step {
        const char* name;
        std::function<void()> run;
        std::string dataFile;
    };
    const Step steps[] = {
        {"File > Save to another file",
         [&] {
             prompts->saveName = saved;
             w.OnFileSave();
         },
         saved},
        {"a File > Load that is refused",
         [&] {
             prompts->openName = refused;
             w.OnFileLoad();
         },
         saved},
        {"a File > Load that succeeds",
         [&] {
             prompts->openName = loaded;
             w.OnFileLoad();
         },
         loaded},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        EXPECT_EQ(theSettings.GetString(Setting::DataFile), step.dataFile);
        EXPECT_EQ(w.windowTitle().toStdString(), "Quillbeam - " + step.dataFile);
    }
    // The file the title names is the one the autosave writes.
    ASSERT_TRUE(w.AddItem("330012345678", false, ""));
    w.OnTimer(CQuillbeamDlg::kTimerAutosave);
    CAuctionList reread;
    ASSERT_TRUE(reread.LoadAuctionFile(loaded, false)) << reread.GetLastError();
    EXPECT_NE(reread.GetRoot()->FindItem("330012345678", true), nullptr);
}

TEST_F(MainWindowTest, GroupChangesMarkTheListForTheAutosave) {
    CQuillbeamDlg& w = Open();
    CAuctionList& list = w.GetAuctionList();
    list.AddGroup(CGroup::kRootName, "Lamps");
    w.OnTimer(CQuillbeamDlg::kTimerAutosave);
    ASSERT_FALSE(list.IsModified());

    // Renamed in place in the grid.
    CEbayItemGrid& grid = w.GetGrid();
    const int row = grid.FindGroupRow("Lamps");
    ASSERT_GT(row, 0);
    grid.EndCellEdit(row, CEbayItemGrid::COL_TREE, "Desk Lamps", true);
    EXPECT_TRUE(list.IsModified());
    w.OnTimer(CQuillbeamDlg::kTimerAutosave);
    CAuctionList reread;
    ASSERT_TRUE(reread.LoadAuctionFile(DataFile(), false));
    EXPECT_NE(reread.FindGroup("Desk Lamps"), nullptr);

    // Renamed and limited in the group dialog, with OK; Cancel marks nothing.
    for (const bool ok : {false, true}) {
        prompts->onModal = [ok](QDialog& dialog) {
            auto* settings = dynamic_cast<CGroupSettings*>(&dialog);
            if (!settings) return 0;
            settings->NameEdit()->setText(QStringLiteral("Lamps Won Twice"));
            if (!ok) return 0;
            settings->OnOK();
            return settings->result();
        };
        w.OnGroupProperties(ok ? "Desk Lamps" : "Desk Lamps");
        EXPECT_EQ(list.IsModified(), ok);
    }
    w.OnTimer(CQuillbeamDlg::kTimerAutosave);
    CAuctionList again;
    ASSERT_TRUE(again.LoadAuctionFile(DataFile(), false));
    EXPECT_NE(again.FindGroup("Lamps Won Twice"), nullptr);
}

// The window's prompts with the real file dialogs, which a test reads and cancels.
class RealFileDialogs : public RecordingPrompts {
public:
    std::optional<std::string> OpenDataFileName(QWidget* parent) override {
        return mainwnd::MainPrompts::OpenDataFileName(parent);
    }
    std::optional<std::string> SaveDataFileName(QWidget* parent) override {
        return mainwnd::MainPrompts::SaveDataFileName(parent);
    }
};

// The folder a file dialog that `open` shows starts in (its canonical path), the dialog then
// cancelled; empty when none showed within the bound.
std::string FileDialogFolder(const std::function<void()>& open) {
    std::string folder;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            folder = QFileInfo(dialog->directory().absolutePath()).canonicalFilePath().toStdString();
            dialog->reject();
        }
    });
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    poll.start();
    bound.start(static_cast<int>(Scaled(std::chrono::milliseconds(10000)).count()));
    open();
    return folder;
}

TEST_F(MainWindowTest, TheFileDialogsStartInTheDataFilesFolder) {
    prompts = std::make_shared<RealFileDialogs>();
    CQuillbeamDlg& w = Open();
    const std::string lists = home.path() + "/lists";
    std::filesystem::create_directories(lists);
    const std::string dataFolder = theSettings.GetString(Setting::StartDir);
    std::filesystem::create_directories(dataFolder);
    auto canonical = [](const std::string& path) {
        return QFileInfo(QString::fromStdString(path)).canonicalFilePath().toStdString();
    };
    struct Case {
        const char* name;
        std::string dataFile;
        std::string folder;
    };
    const Case cases[] = {
        {"the default name: the data folder", "auctions.qzb", dataFolder},
        {"a list elsewhere: its folder", lists + "/mine.qzb", lists},
        {"a list whose folder is gone: the data folder", home.path() + "/gone/mine.qzb", dataFolder},
    };
    ASSERT_NE(canonical(QDir::currentPath().toStdString()), canonical(lists));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        theSettings.SetString(Setting::DataFile, c.dataFile);
        EXPECT_EQ(FileDialogFolder([&] { w.OnFileLoad(); }), canonical(c.folder)) << "open";
        EXPECT_EQ(FileDialogFolder([&] { w.OnFileSave(); }), canonical(c.folder)) << "save";
        EXPECT_EQ(theSettings.GetString(Setting::DataFile), c.dataFile) << "cancelled: nothing changes";
    }
}

TEST_F(MainWindowTest, ClearNotificationsAsksAndClearsOnlyOnYes) {
    CQuillbeamDlg& w = Open();
    ASSERT_TRUE(w.AddItem("110012345678", false, ""));
    CEbayItemThread* item = w.GetAuctionList().GetRoot()->FindItem("110012345678", true);
    for (const int32_t answer : {IDNO, IDYES}) {
        item->GetMessageLog().Add(CBalloonLog("t", "x", CBalloonLog::kTypeError));
        w.GetSystemLog().Add(CBalloonLog("t", "x", CBalloonLog::kTypeError));
        prompts->boxes.clear();
        prompts->answers = {answer};
        w.OnClearNotifications();
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes[0].caption, "Clear Notifications");
        EXPECT_EQ(prompts->boxes[0].style, 0x34u);
        EXPECT_EQ(prompts->boxes[0].text,
                  "<b>NOTE:</b> This action will clear <i>all event notifications</i> from all auctions on the "
                  "list,<br>as well as <i>system event notifications</i> from Quillbeam's status bar.<br><br>Are you "
                  "sure you want to proceed?");
        const bool cleared = answer == IDYES;
        EXPECT_EQ(item->GetMessageLog().GetCount() == 0, cleared);
        EXPECT_EQ(w.GetSystemLog().GetCount() == 0, cleared);
    }
}

// The window's own message box; every other question is answered by the script.
struct RealBoxes : RecordingPrompts {
    int32_t MessageBox(QWidget* parent, const std::string& text, const std::string& caption, uint32_t style,
                       bool* checked) override {
        return mainwnd::MainPrompts::MessageBox(parent, text, caption, style, checked);
    }
};

// Runs `ask`, which shows one of the window's own message boxes: `look` sees the box once it is on
// the screen, then the box is answered No (a box never shown is closed after the bound).
void LookAtTheNextBox(const std::function<void()>& ask, const std::function<void(QMessageBox&)>& look) {
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (!box || !box->isVisible()) continue;
            poll.stop();
            look(*box);
            box->button(QMessageBox::No)->click();
        }
    });
    poll.start(50);
    QTimer::singleShot(Scaled(std::chrono::milliseconds(10000)).count(), [&] {
        // Never shown: the box is closed so that the test ends.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(top)) box->reject();
    });
    ask();
}

// The question as the user sees it, saved for review.
TEST_F(MainWindowTest, TheClearNotificationsQuestionOnTheScreen) {
    prompts = std::make_shared<RealBoxes>();
    CQuillbeamDlg& w = Open();
    w.show();
    w.GetSystemLog().Add(CBalloonLog("t", "x", CBalloonLog::kTypeError));
    bool seen = false;
    LookAtTheNextBox([&] { w.OnClearNotifications(); },
                     [&](QMessageBox& box) {
                         seen = box.windowTitle() == "Clear Notifications" && box.icon() == QMessageBox::Warning &&
                                box.button(QMessageBox::Yes) && box.button(QMessageBox::No) &&
                                box.text().contains("Are you sure you want to proceed?");
                         SaveScreenshotOf(&box, "clear-notifications-question");
                     });
    EXPECT_TRUE(seen);
    EXPECT_EQ(w.GetSystemLog().GetCount(), 1) << "No keeps the logs";
}

TEST_F(MainWindowTest, TheSignInButtonGoesByTheStateNotByItsText) {
    // Without a site every request of the sign-in thread fails, and its failure names what it
    // was asked to do.
    struct Case {
        bool signedIn;
        const char* shownText;  // what a desktop may make of the button's text
        const char* failureTitle;
    };
    for (const Case& c :
         {Case{false, "&Sign In", "ERROR: Login Status Check Failed"},
          Case{false, "Sign In", "ERROR: Login Status Check Failed"}, Case{true, "&Sign Out", "ERROR: Logout Failed"},
          Case{true, "Sign Out", "ERROR: Logout Failed"}}) {
        SCOPED_TRACE(c.shownText);
        SetUp();
        CQuillbeamDlg& w = Open();
        w.OnSigninState(c.signedIn);
        w.Button(1038)->setText(QString::fromLatin1(c.shownText));
        w.OnSigninButton();
        ASSERT_TRUE(ProcessEventsUntil([&] { return w.GetSystemLog().GetCount() > 0; }));
        EXPECT_EQ(w.GetSystemLog().GetCurrent().m_title, c.failureTitle);
        TearDown();
    }
}

TEST_F(MainWindowTest, AnAuctionDroppedWhileABoxIsOpenIsNotTouchedAfterIt) {
    CQuillbeamDlg& w = Open();
    CAuctionList& list = w.GetAuctionList();
    ASSERT_TRUE(w.AddItem("110012345678", false, ""));
    ASSERT_TRUE(w.AddItem("220012345678", false, ""));
    CGroup* general = list.FindGroup("General Group");
    // The grid's tick, during the box, drops the first auction whose worker has ended.
    auto dropFirst = [&list] {
        CEbayItemThread* first = list.GetRoot()->FindItem("110012345678", true);
        if (!first) return;
        first->StopThread(50);
        list.RemoveStoppedItems();
    };
    prompts->duringBox = dropFirst;
    prompts->answers = {IDYES};
    w.RemoveItems({general->GetLeaf(0), general->GetLeaf(1)}, true);
    EXPECT_EQ(list.GetRoot()->FindItem("110012345678", true), nullptr);
    EXPECT_TRUE(ProcessEventsUntil([&] { return CountItems(list) == 0; })) << "the other one still goes";

    ASSERT_TRUE(w.AddItem("110012345678", false, ""));
    CEbayItemThread* item = list.GetRoot()->FindItem("110012345678", true);
    item->SetFlags(ITEM_FLAG_IMMEDIATE_PAYMENT);
    prompts->answers = {IDYES};
    w.OnBuyItNow(*item);  // the auction is gone when the user answers: nothing more happens
    EXPECT_EQ(list.GetRoot()->FindItem("110012345678", true), nullptr);
}

TEST_F(MainWindowTest, HandlersOfTheTrayMenuAndTheSettingsSheetsStartPage) {
    CQuillbeamDlg& w = Open(true);
    w.show();
    // The title bar's minimise sends the window to the tray: there it is hidden, not minimised.
    w.showMinimized();
    ASSERT_TRUE(ProcessEventsUntil([&] { return w.IsInTray(); }));
    EXPECT_FALSE(w.OnUpdateTrayMinimize());
    EXPECT_TRUE(w.OnUpdateTrayMaximize());
    w.OnTrayMaximize();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
    EXPECT_TRUE(w.OnUpdateTrayMinimize());
    EXPECT_FALSE(w.OnUpdateTrayMaximize());

    w.ShowSettingsSheet(&CSettingsBalloons::staticMetaObject);
    EXPECT_EQ(prompts->startPage, &CSettingsBalloons::staticMetaObject);
    w.OnSettings();
    EXPECT_EQ(prompts->startPage, nullptr);
}

TEST_F(MainWindowTest, NoticesNameTheMakersPagesFromTheBuildValues) {
    EXPECT_EQ(CQuillbeamDlg::SupportPageAddress(), GetSupportPageUrl());
    EXPECT_EQ(CQuillbeamDlg::DownloadPageAddress(), GetDownloadPageUrl());
    CQuillbeamDlg& w = Open();
    w.OnNewVersion("1.2.3");
    EXPECT_TRUE(w.GetBalloon().Window()->View()->Markup().contains(QString::fromStdString(GetDownloadPageUrl())));
}

TEST_F(MainWindowTest, ASettingsSaveThatFailsAfterTheSheetIsShown) {
    CQuillbeamDlg& w = Open();
    w.show();
    // The registry store's folder is no longer a folder.
    const std::string store = home.path() + "/registry";
    std::filesystem::remove_all(store);
    WriteFile(store, "in the way");
    FinishSettingsSheet(w, true);
    ASSERT_GE(w.GetSystemLog().GetCount(), 1);
    EXPECT_EQ(w.GetSystemLog().GetCurrent().m_title, "ERROR: Save Failed");
    EXPECT_TRUE(w.GetBalloon().Window()->IsTipShown());
    std::filesystem::remove(store);
}

// A settings save that failed (with the list's autosave, or after the settings sheet) is tried
// again at the next autosave tick although the list has not changed since, as its message says;
// while it keeps failing it is told once.
TEST_F(MainWindowTest, AFailedSettingsSaveIsTriedAgainAtTheNextAutosaveWhateverTheList) {
    struct Case {
        const char* name;
        bool withTheList;  // failed at the autosave of a changed list; else after the settings sheet
        int countdown;     // the changed setting
    };
    const Case cases[] = {
        {"with the list's autosave", true, 17},
        {"after the settings sheet", false, 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        CQuillbeamDlg& w = Open();
        theSettings.SetInt(Setting::CountdownSeconds, c.countdown);
        // The registry store's folder is no longer a folder (moved aside, a file in its place).
        const std::string store = home.path() + "/registry";
        std::filesystem::rename(store, store + ".aside");
        WriteFile(store, "in the way");
        if (c.withTheList) {
            ASSERT_TRUE(w.AddItem("110012345678", false, ""));
            w.OnTimer(CQuillbeamDlg::kTimerAutosave);
        } else {
            FinishSettingsSheet(w, true);
        }
        ASSERT_EQ(w.GetSystemLog().GetCount(), 1);
        const CBalloonLog told = w.GetSystemLog().GetCurrent();
        EXPECT_EQ(told.m_title, "ERROR: Save Failed");
        EXPECT_NE(told.m_text.find("Quillbeam tries again with the next autosave and when it exits."),
                  std::string::npos)
            << told.m_text;
        EXPECT_FALSE(w.GetAuctionList().IsModified()) << "the list itself was saved";

        w.OnTimer(CQuillbeamDlg::kTimerAutosave);
        EXPECT_EQ(w.GetSystemLog().GetCount(), 1) << "the same failure is told once";
        std::filesystem::remove(store);
        std::filesystem::rename(store + ".aside", store);
        w.OnTimer(CQuillbeamDlg::kTimerAutosave);
        EXPECT_EQ(StoredSetting("CountdownSeconds"), std::optional<std::string>(std::to_string(c.countdown)));
        EXPECT_EQ(w.GetSystemLog().GetCount(), 1) << w.GetSystemLog().GetCurrent().m_text;
        TearDown();
    }
}

constexpr QRgb kThumbnailColour = 0xFF3366CCu;

// The pixels of the thumbnail's colour in a window's screenshot, read back from the saved file.
int ThumbnailPixelsIn(QWidget* window, const char* name) {
    QCoreApplication::processEvents();
    SaveScreenshotOf(window, name);
    const QImage shot(QStringLiteral(QB_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name)));
    int count = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) count += (shot.pixel(x, y) | 0xFF000000u) == kThumbnailColour;
    return count;
}

// The thumbnail pixels of the message box that `ask` shows (answered No).
int ThumbnailPixelsInTheNextBox(const std::function<void()>& ask, const char* name) {
    int pixels = -1;
    LookAtTheNextBox(ask, [&](QMessageBox& box) { pixels = ThumbnailPixelsIn(&box, name); });
    return pixels;
}

// An auction's thumbnail (60 x 38, one colour) in what names it by its handle: the REMINDER
// balloon, the Immediate Payment question and the Buy It Now confirmation.
TEST_F(MainWindowTest, TheAuctionsThumbnailShowsInItsNoticeAndQuestions) {
    RegisterNotificationPictures();  // as the program's start does
    prompts = std::make_shared<RealBoxes>();
    CQuillbeamDlg& w = Open();
    w.show();
    ASSERT_TRUE(w.AddItem("110012345678", false, ""));
    CEbayItemThread& item = *w.GetAuctionList().FindGroup("General Group")->GetLeaf(0);
    item.SetTitle("Lamp");
    SetPictureDecoder([](const std::string&, CPicture& out) {
        out.width = 60;
        out.height = 38;
        out.pixels.assign(60 * 38, kThumbnailColour);
        return true;
    });
    ASSERT_TRUE(item.LoadThumbnail("/thumb.jpg"));
    SetPictureDecoder({});
    const int whole = 60 * 38;

    theSettings.SetInt(Setting::UseReminders, 1);
    theSettings.SetInt(Setting::UseReminderMaxBid, 1);
    w.OnReminder(0, item);
    ASSERT_TRUE(ProcessEventsUntil([&] { return w.GetBalloon().Window()->isVisible(); }));  // after its delay
    EXPECT_EQ(ThumbnailPixelsIn(w.GetBalloon().Window(), "reminder-thumbnail"), whole);

    item.SetFlags(ITEM_FLAG_IMMEDIATE_PAYMENT);
    EXPECT_EQ(ThumbnailPixelsInTheNextBox([&] { w.OnBuyItNow(item); }, "immediate-payment-thumbnail"), whole);

    // The worker's confirmation goes through the owner to this same box.
    const std::string confirmation =
        item.GetSummaryHtml() + "<br><br>Are you sure you want to buy this item now at <b>US $25.00</b>?";
    EXPECT_EQ(ThumbnailPixelsInTheNextBox(
                  [&] { prompts->MessageBox(&w, confirmation, "Warning", MB_YESNO | MB_ICONEXCLAMATION, nullptr); },
                  "buy-it-now-thumbnail"),
              whole);
    platform::widgets::ImageRegistry::Instance().Clear();
}

}  // namespace
}  // namespace qbtest
