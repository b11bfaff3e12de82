// The auction grid: rows from the group tree, row rewrites from an auction's snapshot (colours,
// buttons, texts), the timers' duties, sorting within groups, show filters, input and edits,
// drag and drop, and a screenshot of auctions in each state (<build>/screenshots/grid-states.png).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/auction/Picture.h"
#include "Quillbeam/engine/list/AuctionList.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/ui/app/UxThemeLoader.h"
#include "Quillbeam/ui/grid/EbayItemGrid.h"
#include "Quillbeam/ui/grid/GridCells.h"
#include "Quillbeam/ui/grid/GroupSettings.h"
#include "Quillbeam/ui/text/EnginePicture.h"
#include "platform/core/Clock.h"
#include "platform/core/Registry.h"
#include "platform/widgets/ImageRegistry.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestOwner.h"
#include "tests/support/TimeScale.h"

using namespace std::chrono_literals;
using qbgrid::DFCS_CHECKED;
using qbgrid::DFCS_INACTIVE;
using Msg = qbtest::TestOwner::Message;
using C = CEbayItemGrid;

namespace {

// The grid with its drag-move handler in reach: a test cannot start the system's drag loop, so it
// hands the grid the drag's moves itself.
class TestGrid : public CEbayItemGrid {
public:
    using CEbayItemGrid::dragMoveEvent;
};

// The fixture joins a grid, an auction list and a recording owner under a clock that moves only
// when a test moves it. Tests change the list or an auction, tell the grid through the entry
// points the program uses (tree callback, change messages, timer ticks, Qt events), then read back
// cells, posted messages and list entries.
class GridTest : public ::testing::Test {
protected:
    // The steps build on one another: engine state is reset before the default settings are
    // loaded, the clock is replaced before the grid is built, and the tree callback is set last,
    // when the grid already knows its list, owner and handlers. Groups and auctions have to be
    // added after this, because the callback is what gives them rows.
    void SetUp() override {
        qbtest::ResetEngineState();
        LoadSettingsDefaults();
        clockGuard = std::make_unique<platform::ScopedClock>(clock);
        // The object is a TestGrid although the member is a pointer to the base class. The drag
        // scrolling test casts it back with a static_cast, which is valid only as long as this
        // line creates a TestGrid.
        grid = std::make_unique<TestGrid>();
        grid->resize(1100, 300);
        grid->SetAuctionList(&list);
        grid->SetOwner(&owner);
        grid->SetTreeUserData(&list);
        // Both handlers only collect what they are given, so a refused edit or name can be counted
        // and compared. For invalid input the row and column are dropped and just the markup is
        // kept.
        grid->SetMessageBoxHandler([this](const QString& text) { messageBoxes.push_back(text.toStdString()); });
        grid->SetInvalidInputHandler([this](int, int, const std::string& markup) { refusals.push_back(markup); });
        list.SetTreeCallback(GridTreeCallback, grid.get());
    }
    // Undoes SetUp in reverse. The grid goes first because it was handed pointers to the list and
    // the owner; the clock guard stays until the list has been emptied, and the engine state is
    // reset last.
    void TearDown() override {
        grid.reset();
        list.Reset();
        clockGuard.reset();
        qbtest::ResetEngineState();
    }

    // Adds the group and looks it up again by name, so names have to be unique within a test for
    // the returned pointer to be the new group. The parent must be there already, or be "Root".
    // The list owns the group; the pointer is good only until the group is removed.
    CGroup* Group(std::string_view parent, std::string_view name) {
        list.AddGroup(parent, name);
        return list.FindGroup(name);
    }
    // An auction filed in `group` without starting its worker.
    CEbayItemThread* Item(std::string_view group, std::string_view number,
                          const std::function<void(CEbayItemThread&)>& setup = {}) {
        // The number and an end time two hours ahead are set before `setup` runs, so a test can
        // replace either. `setup` runs before AddLeaf: what it sets is already there when the tree
        // callback builds the row, while a change made after Item returns needs a rewrite or a
        // tick to show.
        auto item = std::make_shared<CEbayItemThread>();
        item->SetItemNumber(number);
        item->SetEndTime(clock.Now() + 2h);
        if (setup) setup(*item);
        // The shared pointer is moved into the tree two lines below, so the raw pointer is taken
        // first. It does not keep the auction alive: once the auction has left the list, a test
        // must not use it.
        CEbayItemThread* raw = item.get();
        // The cast brings both arms of the conditional to one type, CTreeNode*. The group's name
        // is looked up and used at once, so a test has to create the group before it files an
        // auction there.
        CTreeNode* node = group == "Root" ? static_cast<CTreeNode*>(list.GetRoot()) : list.FindGroup(group);
        node->AddLeaf(std::move(item));
        return raw;
    }
    // An auction whose thumbnail reads as 60 x 38 pixels of 0xFF3366CC. The tip names it by its
    // handle, which the program connects to the engine's table (a test that takes one clears the
    // registry at its end).
    CEbayItemThread* ItemWithThumbnail(std::string_view group, std::string_view number) {
        platform::widgets::ImageRegistry::Instance().SetHandleLookup(qb::text::PictureOfHandle);
        // The decoder is one setting for the whole process, so it is installed only around the one
        // load below and cleared again afterwards. It ignores the path it gets, which is why
        // "/thumb.jpg" need not exist, and fills 60 * 38 = 2280 pixels with one colour that a test
        // can count.
        SetPictureDecoder([](const std::string&, CPicture& out) {
            out.width = 60;
            out.height = 38;
            out.pixels.assign(60 * 38, 0xFF3366CCu);
            return true;
        });
        CEbayItemThread* item = Item(group, number, [](CEbayItemThread& i) { i.LoadThumbnail("/thumb.jpg"); });
        SetPictureDecoder({});
        return item;
    }
    // Grid rows are counted with the header as row 0, so the first group or auction stands in row
    // 1. A number without a row gives -1, which the tests use to check that an auction is gone.
    int Row(std::string_view number) const { return grid->FindItemRow(number); }
    std::string Text(int row, int column) const { return grid->GetItemText(row, column); }
    const qbgrid::GridCell& Cell(int row, int column) const { return grid->Cell(row, column); }
    // Settings hold signed integers while cells hold unsigned colours; the cast lets the two be
    // compared directly.
    uint32_t Setting(std::string_view name) { return static_cast<uint32_t>(theSettings.GetInt(name)); }
    // Calls the timer's handler itself, so no real time passes. Ticks and clock are independent: a
    // tick alone never brings an auction closer to its end, and a test that wants that advances
    // `clock` first.
    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) grid->OnTickTimer();
    }

    platform::ManualClock clock;
    std::unique_ptr<platform::ScopedClock> clockGuard;
    qbtest::TestOwner owner;
    CAuctionList list;
    // Declared after the clock, the owner and the list, so that even without TearDown it would be
    // destroyed before them, since members are destroyed in reverse order of declaration.
    std::unique_ptr<CEbayItemGrid> grid;
    std::vector<std::string> messageBoxes;
    std::vector<std::string> refusals;
};

// --- rows from the tree ---------------------------------------------------------------------

TEST_F(GridTest, RowsFollowTheTreeWithNewChildrenDirectlyBelowTheirGroup) {
    // A new child is put directly under its parent's row, so siblings stand newest first. B, added
    // last to the root, ends in row 1 and pushes A to 2; below A come 101, then 100, then Sub in 5
    // with its auction 200 in 6.
    Group("Root", "A");
    Group("A", "Sub");
    Item("A", "100");
    Item("A", "101");  // added last: directly below the group's row
    Item("Sub", "200");
    Group("Root", "B");

    ASSERT_EQ(grid->GetRowCount(), 7);  // header + 6
    EXPECT_EQ(grid->FindGroupRow("B"), 1);
    EXPECT_EQ(grid->FindGroupRow("A"), 2);
    EXPECT_EQ(Row("101"), 3);
    EXPECT_EQ(Row("100"), 4);
    EXPECT_EQ(grid->FindGroupRow("Sub"), 5);
    EXPECT_EQ(Row("200"), 6);
    // The level is the depth in the tree: children of the root have 1, so A has 1, its auction 101
    // has 2, and 200, inside Sub inside A, has 3.
    EXPECT_EQ(grid->GetRowLevel(2), 1);
    EXPECT_EQ(grid->GetRowLevel(3), 2);
    EXPECT_EQ(grid->GetRowLevel(6), 3);
    EXPECT_NE(grid->GetRowGroup(2), nullptr);
    EXPECT_NE(grid->GetRowItem(3), nullptr);
    // The header never matches a lookup, not even by its own texts.
    EXPECT_EQ(grid->FindItemRow("Item #"), -1);
    EXPECT_EQ(grid->FindGroupRow("Item #"), -1);
    // Removing a group removes its rows with their subtree.
    list.RemoveGroup("A");
    // Five rows go with A: the group itself, 101, 100, Sub and 200. Of the seven rows the header
    // and B are left.
    EXPECT_EQ(grid->GetRowCount(), 2);
    EXPECT_EQ(grid->FindGroupRow("B"), 1);
}

TEST_F(GridTest, NewItemRowShowsNumberMaxBidSellerAndComments) {
    Group("Root", "G");
    // The values are set before the auction is filed, so the first checks see what the row gets on
    // insertion, without any rewrite. The doubled percent sign in the seller's name is stored as
    // an escape and shown as a single one.
    Item("G", "555", [](CEbayItemThread& i) {
        i.SetMaxBidCents(123456);
        i.SetSeller("sel%%ler");
        i.SetComments("note");
    });
    const int r = Row("555");
    // On insertion the 123456 cents are written plainly, without a thousands separator. The
    // separator appears only after the rewrite further down, so the two texts tell which path
    // filled the cell.
    EXPECT_EQ(Text(r, C::COL_MAX_BID), "1234.56");
    EXPECT_EQ(Text(r, C::COL_SELLER), "sel%ler");
    EXPECT_EQ(Text(r, C::COL_COMMENTS), "note");
    EXPECT_EQ(Text(r, C::COL_NAME), "");
    // After a rewrite the maximum bid is in the Location's price format.
    grid->OnGridItemChanged(0, 0);
    EXPECT_EQ(Text(r, C::COL_MAX_BID), "1,234.56");
}

// --- rewriting a row ------------------------------------------------------------------------------

TEST_F(GridTest, RowColoursFollowTheStateTable) {
    struct Case {
        uint32_t flags;
        const char* background;
        const char* font;
    };
    // The table fixes which flag wins. Losing beats winning when both are set, and the sniping
    // flag separates the two kinds of result: with it a losing or winning auction gets the Losing
    // or Winning colours, without it the Lost or Won ones. With neither result, the ended flag
    // picks between the two neutral pairs.
    const Case cases[] = {
        {ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_LOSING, "ColorLosingBackground", "ColorLosingFont"},
        {ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_LOSING | ITEM_FLAG_WINNING, "ColorLosingBackground", "ColorLosingFont"},
        {ITEM_FLAG_LOSING | ITEM_FLAG_ENDED, "ColorLostBackground", "ColorLostFont"},
        {ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_WINNING, "ColorWinningBackground", "ColorWinningFont"},
        {ITEM_FLAG_WINNING, "ColorWonBackground", "ColorWonFont"},
        {ITEM_FLAG_SNIPE_ENABLED, "ColorNeutralBackground", "ColorNeutralFont"},
        {ITEM_FLAG_ENDED, "ColorNeutralOverBackground", "ColorNeutralOverFont"},
    };
    // Distinct colours, so that a wrong choice shows.
    uint32_t colour = 0x010101;
    // Each step adds 1, 2 and 3 to the three bytes, so the twelve colours run from 0x020304 to
    // 0x0D1925. No byte overflows into the next, no two colours are equal, and none is the white
    // that the tree column keeps.
    for (std::string_view name :
         {"ColorLosingBackground", "ColorLosingFont", "ColorLostBackground", "ColorLostFont", "ColorWinningBackground",
          "ColorWinningFont", "ColorWonBackground", "ColorWonFont", "ColorNeutralBackground", "ColorNeutralFont",
          "ColorNeutralOverBackground", "ColorNeutralOverFont"})
        theSettings.SetInt(name, static_cast<int32_t>(colour += 0x010203));
    Group("Root", "G");
    CEbayItemThread* item = Item("G", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.background);
        // The cases share one auction, so the flags have to be replaced here and not added to: a
        // losing flag left over from an earlier case would beat the winning flag of a later one.
        item->SetStatusFlags(c.flags);
        grid->RewriteItemRow(item);
        const int r = Row("1");
        EXPECT_EQ(Cell(r, C::COL_TREE).bg, 0xFFFFFFu);
        // Starts at column 1 because the tree column stays white whatever the state of the
        // auction; the state's background has to reach all the other columns.
        for (int col = 1; col < C::kColumnCount; ++col) EXPECT_EQ(Cell(r, col).bg, Setting(c.background));
        EXPECT_EQ(Cell(r, C::COL_NAME).fg, Setting(c.font));
        EXPECT_NE(Cell(r, C::COL_ITEM).fg, Setting(c.font));  // the link draws its own colour
    }
}

TEST_F(GridTest, RewriteShowsTextsAndButtonsOfTheAuction) {
    Group("Root", "G");
    // The flags are chosen to override plain values: the reserve flag adds "(R!)" to the bid, and
    // the private flag puts a bold "PRIVATE" where the high bidder's name would stand. The maximum
    // bid is left unset and has to show as an empty text, not as a zero amount.
    CEbayItemThread* item = Item("G", "42", [](CEbayItemThread& i) {
        i.SetTitle("Tom & Jerry 100%% <b>");
        i.SetCurrency("$");
        i.SetCurrentBidCents(1050);
        i.SetBidCount("3");
        i.SetQuantity(2);
        i.SetMaxQuantity(1);
        i.SetHighBidder("bidder");
        i.SetFlags(ITEM_FLAG_HAS_CURRENT_BID | ITEM_FLAG_RESERVE_NOT_MET | ITEM_FLAG_PRIVATE);
    });
    grid->RewriteItemRow(item);
    const int r = Row("42");
    EXPECT_EQ(Text(r, C::COL_NAME), "Tom & Jerry 100% <b>");  // unescaped, "%" doubling undone
    EXPECT_EQ(Text(r, C::COL_CURRENT_BID), "$10.50 (R!)");
    EXPECT_EQ(Text(r, C::COL_BIDS), "3");
    EXPECT_EQ(Text(r, C::COL_QTY), "2");
    EXPECT_EQ(Text(r, C::COL_MAX_QTY), "1");
    EXPECT_EQ(Text(r, C::COL_MAX_BID), "");
    EXPECT_EQ(Text(r, C::COL_HIGH_BIDDER), "PRIVATE");
    EXPECT_TRUE(Cell(r, C::COL_HIGH_BIDDER).bold);
    EXPECT_EQ(Text(r, C::COL_TOTAL), "?");  // no shipping option chosen
    // The action cell holds three buttons in a fixed order: bid at 0, refresh at 1, Buy Now at 2.
    // The other button tests use the same indexes. With a running bid and no Buy Now flag, the bid
    // button is active and the last one is greyed with the reason in its tooltip.
    const auto& b = Cell(r, C::COL_ACTION).buttons;
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].state & DFCS_INACTIVE, 0u);
    EXPECT_NE(b[2].state & DFCS_INACTIVE, 0u);
    EXPECT_EQ(b[2].tooltip, "Buy Now option is not available");
    EXPECT_EQ(b[1].tooltip, "Refresh Item");
}

TEST_F(GridTest, BuyNowOnlyItemAndEndedItemButtons) {
    Group("Root", "G");
    // The currency is put in front of the amount as it stands, so the space that separates them in
    // "EUR 25.00" comes from the currency string. Without a current bid the Buy Now flag makes
    // this an auction that cannot be bid on, so the bid button is greyed while Buy Now is active.
    CEbayItemThread* item = Item("G", "7", [](CEbayItemThread& i) {
        i.SetBuyNowCurrency("EUR ");
        i.SetBuyNowPriceCents(2500);
        i.SetFlags(ITEM_FLAG_BUY_IT_NOW | ITEM_FLAG_SNIPE_ENABLED);
    });
    grid->RewriteItemRow(item);
    int r = Row("7");
    // A copy of the buttons, not a reference into the cell. It has to be fetched again after each
    // rewrite, or the checks would look at the state from before.
    auto b = Cell(r, C::COL_ACTION).buttons;
    EXPECT_NE(b[0].state & DFCS_INACTIVE, 0u);
    EXPECT_EQ(b[0].tooltip, "This is a Buy Now item only- bidding is not allowed");
    EXPECT_EQ(b[2].state & DFCS_INACTIVE, 0u);
    EXPECT_EQ(b[2].tooltip, "Buy Now for EUR 25.00");
    EXPECT_NE(Cell(r, C::COL_SNIPE).buttons[0].state & DFCS_CHECKED, 0u);

    // Ended: unchecked, everything inactive; running again: the refresh button stays inactive, the
    // check box follows the auction's state.
    item->SetFlags(ITEM_FLAG_ENDED);
    grid->RewriteItemRow(item);
    b = Cell(r, C::COL_ACTION).buttons;
    for (const auto& button : b) EXPECT_NE(button.state & DFCS_INACTIVE, 0u);
    // The sniping flag was set when the auction was made and is not cleared by the end, yet the
    // box shows no check mark. The mark depends on the auction still running as well as on the
    // switch.
    EXPECT_EQ(Cell(r, C::COL_SNIPE).buttons[0].state & DFCS_CHECKED, 0u);
    EXPECT_NE(Cell(r, C::COL_SNIPE).buttons[0].state & DFCS_INACTIVE, 0u);
    // Only the ended and Buy Now flags are taken away; the sniping switch is left as it was. With
    // a current bid now present, bidding becomes active again, while Buy Now stays greyed because
    // its flag is gone.
    item->ClearFlags(ITEM_FLAG_ENDED | ITEM_FLAG_BUY_IT_NOW);
    item->SetFlags(ITEM_FLAG_HAS_CURRENT_BID);
    grid->RewriteItemRow(item);
    b = Cell(r, C::COL_ACTION).buttons;
    EXPECT_EQ(b[0].state & DFCS_INACTIVE, 0u);
    EXPECT_NE(b[1].state & DFCS_INACTIVE, 0u);
    EXPECT_NE(b[2].state & DFCS_INACTIVE, 0u);
    EXPECT_EQ(Cell(r, C::COL_SNIPE).buttons[0].state & DFCS_INACTIVE, 0u);
}

TEST_F(GridTest, TotalFollowsTheChosenShippingOptionAndItsCurrency) {
    Group("Root", "G");
    // The two options differ in currency on purpose. The bid of 10.00 and the first option's 2.50
    // are both in "$" and add up to "$12.50"; the second option's 4.00 is in GBP, so no sum can be
    // given and the total falls back to "?".
    CEbayItemThread* item = Item("G", "9", [](CEbayItemThread& i) {
        i.SetCurrency("$");
        i.SetCurrentBidCents(1000);
        i.SetFlags(ITEM_FLAG_HAS_CURRENT_BID);
        CShippingOption a;
        a.SetCost(2.5f);
        a.SetCurrency("$");
        CShippingOption b;
        b.SetCost(4.0f);
        b.SetCurrency("GBP");
        i.SetShippingOptions({a, b});
        i.SetSelectedShipping(0);
    });
    // The shipping message is what fills the cell's list of options; the row rewrite after it
    // produces the total. The later changes of the selected option leave the list as it is, so
    // they need the rewrite only.
    grid->OnGridShippingChanged(0, 0);
    grid->RewriteItemRow(item);
    const int r = Row("9");
    EXPECT_EQ(Cell(r, C::COL_SHIPPING).options.size(), 2u);
    EXPECT_EQ(Cell(r, C::COL_SHIPPING).state, 0u);  // editable once filled
    EXPECT_EQ(Text(r, C::COL_TOTAL), "$12.50");
    item->SetSelectedShipping(1);  // another currency: no total, never the stale one
    grid->RewriteItemRow(item);
    EXPECT_EQ(Text(r, C::COL_TOTAL), "?");
    // An index of -1 means that no option is chosen: the shipping text becomes empty and the total
    // is unknown again.
    item->SetSelectedShipping(-1);
    grid->RewriteItemRow(item);
    EXPECT_EQ(Text(r, C::COL_SHIPPING), "");
    EXPECT_EQ(Text(r, C::COL_TOTAL), "?");
}

TEST_F(GridTest, ItemChangedByIdRewritesThatRowOnlyAndGroupRowsTakeTheirColours) {
    CGroup* g = Group("Root", "G");
    CEbayItemThread* a = Item("G", "1");
    CEbayItemThread* b = Item("G", "2");
    // Both titles are set after the rows exist, so neither row shows its title yet. The message
    // that follows carries only the first auction's id, and the second row, still empty, proves
    // that no other row was touched.
    a->SetTitle("first");
    b->SetTitle("second");
    grid->OnGridItemChanged(0, static_cast<intptr_t>(a->GetAuctionId()));
    EXPECT_EQ(Text(Row("1"), C::COL_NAME), "first");
    EXPECT_EQ(Text(Row("2"), C::COL_NAME), "");
    // Setting the colour changes only the group object; the row takes it when it is rewritten.
    g->SetBackgroundColor(0x123456);
    grid->RewriteGroupRow(g);
    EXPECT_EQ(Cell(grid->FindGroupRow("G"), C::COL_TREE).bg, 0x123456u);
}

TEST_F(GridTest, WorkerMessagesFindTheirRowAfterRowsMoved) {
    // Each step moves rows; afterwards a message of every auction rewrites its own row, and a
    // group's recolouring its own row.
    Group("Root", "A");
    Group("Root", "B");
    std::vector<CEbayItemThread*> items;
    // Even indexes go to A and odd ones to B, so A holds 10 and 12 and B holds 11 and 13. Both
    // groups have auctions whose rows shift when something is inserted above them.
    for (int i = 0; i < 4; ++i) items.push_back(Item(i % 2 ? "B" : "A", std::to_string(10 + i)));
    auto bid = [](CEbayItemThread& i) {
        i.SetCurrency("");
        i.SetCurrentBidCents(100);
        i.SetFlags(ITEM_FLAG_HAS_CURRENT_BID);
    };
    // The steps run in this order on one grid and build on each other: group C comes with the
    // third step, takes auction 10 in the fifth and is removed in the last. A row number
    // remembered from before a step is wrong after it, so the rows have to be found anew.
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"nothing moved",
         [] {
         }},
        {"a row inserted above",
         [&] {
             // The new auction joins `items`, so from this round on it is messaged and checked
             // like the first four. It stands directly below A's row and moves down what follows.
             items.push_back(Item("A", "20", bid));
         }},
        {"a group inserted above",
         [&] {
             Group("Root", "C");
         }},
        {"sorted",
         [&] {
             grid->OnFixedRowClick(C::COL_ITEM);
         }},
        {"an auction moved to another group",
         [&] {
             grid->MoveRowBlock(Row("10"), grid->FindGroupRow("C"));
         }},
        {"a group removed",
         [&] {
             const int before = grid->GetRowCount();
             list.RemoveGroup("C");
             ASSERT_LT(grid->GetRowCount(), before);
             items.erase(std::remove_if(items.begin(), items.end(),
                                        [&](CEbayItemThread* i) { return Row(i->GetItemNumber()) < 0; }),
                         items.end());
         }},
    };
    int round = 0;
    for (const auto& [what, step] : steps) {
        SCOPED_TRACE(what);
        step();
        ++round;
        for (CEbayItemThread* item : items) {
            // The round number makes the title differ from the one set in the round before, so a
            // row that was not rewritten still shows an old title and fails the check.
            item->SetTitle("round " + std::to_string(round) + " " + item->GetItemNumber());
            grid->OnGridItemChanged(0, static_cast<intptr_t>(item->GetAuctionId()));
            EXPECT_EQ(Text(Row(item->GetItemNumber()), C::COL_NAME), item->GetTitle());
        }
        for (const char* name : {"A", "B"}) {
            CGroup* g = list.FindGroup(name);
            // The colour encodes the round and the group: in round 3, A gets 0x030001 and B gets
            // 0x030002. A stale colour and a colour written to the other group's row both fail.
            g->SetBackgroundColor(0x010000u * static_cast<uint32_t>(round) + (name[0] == 'A' ? 1 : 2));
            grid->RewriteGroupRow(g);
            EXPECT_EQ(Cell(grid->FindGroupRow(name), C::COL_TREE).bg, g->GetBackgroundColor());
        }
    }
    // An auction without a row (taken off the list) is no one's message.
    const int rows = grid->GetRowCount();
    EXPECT_EQ(grid->OnGridItemChanged(0, 999999), 0);
    EXPECT_EQ(grid->GetRowCount(), rows);
}

TEST_F(GridTest, TreeColumnWidensToTheDeepestLevelLeft) {
    Group("Root", "A");
    Group("A", "A1");
    Group("A1", "A2");
    // A2 lies at level 3, so the tree column must have grown to at least three indents. The bound
    // is a minimum only, because the column may have been wider from the start.
    EXPECT_GE(grid->GetColumnWidth(C::COL_TREE), 3 * C::kTreeIndent);
    list.RemoveGroup("A2");
    // Setting the width to 0 first makes sure that the next width comes from the insertion below
    // and is not left over from the deeper tree. With A2 gone the deepest row is A1 at level 2,
    // hence two indents, although the inserted auction itself is at level 1.
    grid->SetColumnWidth(C::COL_TREE, 0);
    Item("Root", "1");
    EXPECT_EQ(grid->GetColumnWidth(C::COL_TREE), 2 * C::kTreeIndent);
    list.RemoveGroup("A");
    grid->SetColumnWidth(C::COL_TREE, 0);
    Item("Root", "2");
    // After A and its subtree are gone, only the two auctions directly under the root are left,
    // both at level 1, so a single indent is enough.
    EXPECT_EQ(grid->GetColumnWidth(C::COL_TREE), C::kTreeIndent);
}

// --- timers ----------------------------------------------------------------------------------------

TEST_F(GridTest, TickCountsDownAndPostsTheCountdownOnceEachWay) {
    // The threshold is 10 seconds and the auction ends in 12, so the first tick lies outside the
    // countdown and must post nothing. After 3 seconds, 9 are left, which is inside.
    theSettings.SetInt("CountdownSeconds", 10);
    Group("Root", "G");
    CEbayItemThread* item = Item("G", "1", [&](CEbayItemThread& i) {
        i.SetEndTime(clock.Now() + 12s);
        i.SetFlags(ITEM_FLAG_SNIPE_ENABLED);
    });
    const int r = Row("1");
    Tick();
    EXPECT_EQ(Text(r, C::COL_TIME_LEFT), "12s");
    // Besides the text the cell keeps the seconds as a number. The auction itself also remembers
    // the text shown.
    EXPECT_EQ(Cell(r, C::COL_TIME_LEFT).data, 12);
    EXPECT_EQ(item->GetShownTimeLeft(), "12s");
    EXPECT_EQ(owner.Count(UWM_COUNTDOWN_START), 0u);
    clock.Advance(3s);
    // Three ticks at the same moment, all of them inside the countdown: the start message must
    // still be posted just once, on the first.
    Tick(3);
    EXPECT_EQ(Text(r, C::COL_TIME_LEFT), "09s");
    EXPECT_EQ(owner.Count(UWM_COUNTDOWN_START), 1u);
    // 13 seconds have now passed for an auction that had 12, so it is over by one second. This
    // tick posts the stop message, and the number of start messages stays at one.
    clock.Advance(10s);
    Tick();
    EXPECT_EQ(owner.Count(UWM_COUNTDOWN_STOP), 1u);
    EXPECT_EQ(owner.Count(UWM_COUNTDOWN_START), 1u);
}

TEST_F(GridTest, TimeLeftOfAnAuctionWithoutEndTimeSortsFirst) {
    Group("Root", "G");
    Item("G", "1", [&](CEbayItemThread& i) { i.SetEndTime(clock.Now() + 50s); });
    Item("G", "2", [&](CEbayItemThread& i) { i.SetEndTime(CEbayItemThread::GetNoEndTime()); });
    Item("G", "3", [&](CEbayItemThread& i) { i.SetEndTime(clock.Now() + 5s); });
    // The tick fills the numeric time of each row, and the sort below relies on it. An auction
    // without an end time gets INT32_MIN, the lowest value there is, so it comes before any
    // auction with a real end.
    Tick();
    EXPECT_EQ(Cell(Row("2"), C::COL_TIME_LEFT).data, INT32_MIN);
    grid->OnFixedRowClick(C::COL_TIME_LEFT);
    // Row 1 is the group, so the auctions fill rows 2 to 4: first the one without an end time,
    // then 5 seconds, then 50. A second click on the same header reverses the order within the
    // group.
    EXPECT_EQ(Row("2"), 2);
    EXPECT_EQ(Row("3"), 3);
    EXPECT_EQ(Row("1"), 4);
    grid->OnFixedRowClick(C::COL_TIME_LEFT);  // again: reversed
    EXPECT_EQ(Row("1"), 2);
    EXPECT_EQ(Row("2"), 4);
}

TEST_F(GridTest, MaxBidFrameBlinksFourTicksOnTwoOffUntilTheMaxBidIsEnough) {
    Group("Root", "G");
    // Sniping is on, the bid stands at 10.00 and no maximum bid is set. That is the state the
    // frame warns about. The quantity of 1 keeps the maximum quantity cell out of it.
    CEbayItemThread* item = Item("G", "1", [](CEbayItemThread& i) {
        i.SetCurrency("$");
        i.SetCurrentBidCents(1000);
        i.SetBidCount("1");
        i.SetQuantity(1);
        i.SetFlags(ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_HAS_CURRENT_BID);
    });
    grid->RewriteItemRow(item);
    const int r = Row("1");
    std::string pattern;
    for (int i = 0; i < 12; ++i) {
        Tick();
        // The tests read the frame from one number: 15 while the frame is drawn, -1 while there is
        // none. Twelve ticks cover two turns of the six-tick cycle, so the pattern shows the frame
        // come, go and come again.
        pattern += Cell(r, C::COL_MAX_BID).borderSides == 15 ? '#' : '.';
        EXPECT_EQ(Cell(r, C::COL_MAX_QTY).borderSides, -1);  // quantity 1: never a frame
    }
    // Tick counts 1..12: on at 6 and 12 (phase 0), off at 4 and 10 (phase 4).
    EXPECT_EQ(pattern, ".....####..#");
    EXPECT_EQ(Cell(r, C::COL_MAX_BID).borderColor, 0x0000FFu);
    item->SetMaxBidCents(5000);
    grid->RewriteItemRow(item);
    // Six more ticks bring the count from 12 to 18, again a tick on which the frame would come on.
    // Checking at any other phase could pass merely because the frame was in its pause. The
    // maximum of 50.00 now exceeds the bid of 10.00.
    Tick(6);
    EXPECT_EQ(Cell(r, C::COL_MAX_BID).borderSides, -1);
}

TEST_F(GridTest, GroupAtItsAllowedWinsSwitchesSnipingOffEveryTick) {
    CGroup* g = Group("Root", "G");
    // One win is allowed and the first auction, ended and winning, already counts as that win. The
    // other auction's sniping therefore has to be off after the first tick.
    g->SetAllowedWins(1);
    CEbayItemThread* won = Item("G", "1", [](CEbayItemThread& i) { i.SetFlags(ITEM_FLAG_WINNING | ITEM_FLAG_ENDED); });
    CEbayItemThread* other = Item("G", "2", [](CEbayItemThread& i) { i.SetFlags(ITEM_FLAG_SNIPE_ENABLED); });
    (void)won;
    Tick();
    EXPECT_FALSE(other->IsSnipeEnabled());
    // Switching sniping on again by hand lasts only until the next tick, because the limit is
    // applied on each tick and not just at the moment it is reached.
    other->SetSnipeEnabled(true);
    Tick();
    EXPECT_FALSE(other->IsSnipeEnabled());
}

TEST_F(GridTest, StatusIconsFollowTheWorkerAndTheMessageLog) {
    Group("Root", "G");
    CEbayItemThread* item = Item("G", "1");
    const int r = Row("1");
    // While the worker is refreshing, the icon is image 7 plus the current animation frame. The
    // frame is read from the grid and not assumed, since the call above has already moved it.
    item->SetActivityStatus(ITEM_STATUS_REFRESHING);
    grid->AnimateStatusIcons();
    const int frame = grid->GetAnimationFrame();
    EXPECT_EQ(Cell(r, C::COL_ITEM).image, 7 + frame);
    item->SetActivityStatus(0);
    for (int i = 0; i < 11; ++i) item->GetMessageLog().Add(CBalloonLog{});
    grid->AnimateStatusIcons();
    // The badge is looked at on any frame but 5: when the call above lands on that frame, one more
    // step is taken. The same line stands before the other badge checks.
    if (grid->GetAnimationFrame() == 5) grid->AnimateStatusIcons();
    EXPECT_EQ(Cell(r, C::COL_ITEM).image, 22);  // the badge for ten or more
}

TEST_F(GridTest, BadgeClickShowsTheLogButNotOnAnAnimationNorAnEmptyLogAndTheNumberOpensItsPage) {
    Group("Root", "G");
    CEbayItemThread* item = Item("G", "1");
    grid->show();
    const int r = Row("1");
    int shown = 0;
    std::vector<std::string> opened;
    // The two handlers stand in for the log window and the browser, so a click can be told apart
    // by which of them it reached, and a click that should do nothing by neither.
    grid->SetShowMessageLogHandler([&](CEbayItemThread&, QPoint) { ++shown; });
    grid->SetLinkOpener([&](const std::string& url) { opened.push_back(url); });
    grid->RewriteItemRow(item);
    // The badge's rectangle depends on the image the cell holds at that moment, so it is worked
    // out anew for each click and not stored once.
    auto badgeCentre = [&] {
        return CGridMessageURLCell::BadgeRect(grid->GetCellRect(r, C::COL_ITEM), Cell(r, C::COL_ITEM).image).center();
    };
    // An animation icon: nothing.
    item->SetActivityStatus(ITEM_STATUS_REFRESHING);
    grid->AnimateStatusIcons();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, badgeCentre());
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(opened.empty());
    // A badge of three messages, one unread: its tooltip, and a click shows the log and reads it.
    item->SetActivityStatus(0);
    // Three messages are added and marked read, then a fourth is added, so the log holds four with
    // one unread. These are the numbers given to the tooltip below.
    for (int i = 0; i < 3; ++i) item->GetMessageLog().Add(CBalloonLog("t", "x", CBalloonLog::kTypeNotice));
    item->GetMessageLog().MarkRead();
    item->GetMessageLog().Add(CBalloonLog("t", "y", CBalloonLog::kTypeNotice));
    EXPECT_EQ(item->GetMessageLog().GetUnreadCount(), 1);
    EXPECT_EQ(CGridMessageURLCell::BadgeTooltip(4, 1).toStdString(), "4 Important Messages, 1 New. Click to view.");
    grid->AnimateStatusIcons();
    if (grid->GetAnimationFrame() == 5) grid->AnimateStatusIcons();
    EXPECT_EQ(Cell(r, C::COL_ITEM).image, 16);
    // The click has three effects to check: the log is shown once, its messages count as read, and
    // no page is opened, although the badge lies in the same cell as the link.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, badgeCentre());
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(item->GetMessageLog().GetUnreadCount(), 0);
    EXPECT_TRUE(opened.empty());
    // The number itself opens the item page.
    const QRect rect = grid->GetCellRect(r, C::COL_ITEM);
    const QRect badge = CGridMessageURLCell::BadgeRect(rect, Cell(r, C::COL_ITEM).image);
    // The number is drawn to the right of the badge, so a point five pixels past the badge hits
    // the text. Further right, beyond the text, the cell does not act as a link, as the cursor
    // test shows.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(badge.right() + 5, rect.center().y()));
    ASSERT_EQ(opened.size(), 1u);
    // rfind with position 0 can match only at the very start, so this checks the prefix of the
    // address and leaves the rest open.
    EXPECT_EQ(opened[0].rfind("http://", 0), 0u);
}

// Draws a pointing hand with its finger tip at `tip`: the offscreen platform draws no cursor, so
// the screenshot shows the one the grid chose this way.
void DrawHandCursor(QImage& image, QPoint tip) {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The origin is moved to the tip before scaling, so the shapes below are given relative to the
    // finger tip and grow away from it. Scaling first would shift the tip as well.
    p.translate(tip);
    p.scale(1.4, 1.4);
    QPainterPath hand;
    hand.addRoundedRect(QRectF(-2.5, 0, 5, 11), 2.5, 2.5);  // the index finger
    hand.addRoundedRect(QRectF(-2.5, 7, 14, 12), 3, 3);     // the palm with the folded fingers
    hand.addRoundedRect(QRectF(-7, 10, 6, 4), 2, 2);        // the thumb
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(Qt::white);
    // The three rounded rectangles overlap. Simplifying joins them into one outline; otherwise the
    // pen would also draw the edges that lie inside the hand.
    p.drawPath(hand.simplified());
}

TEST_F(GridTest, HandCursorOverTheItemNumberAndItsMessageBadge) {
    Group("Root", "G");
    CEbayItemThread* linked =
        Item("G", "110000000001", [](CEbayItemThread& i) { i.SetTitle("Linked, with messages"); });
    CEbayItemThread* plain =
        Item("G", "110000000002", [](CEbayItemThread& i) { i.SetTitle("No link, with messages"); });
    // Both auctions get one message, so both rows carry the same badge. This is why the horizontal
    // offsets measured in the first row can be used for the second one below.
    for (CEbayItemThread* item : {linked, plain})
        item->GetMessageLog().Add(CBalloonLog("t", "x", CBalloonLog::kTypeNotice));
    grid->OnGridItemChanged(0, 0);
    grid->AnimateStatusIcons();
    if (grid->GetAnimationFrame() == 5) grid->AnimateStatusIcons();
    // The target is changed in the model after the rows have been written, because a rewrite would
    // set the cell's target from the auction again. The badge of this row must stay clickable
    // although its number is not.
    grid->Model().Cell(Row("110000000002"), C::COL_ITEM).url = "110000000002";  // a target that is no link
    CUxThemeLoader binding;  // the program's themed buttons in the screenshot
    grid->resize(900, 200);
    grid->show();
    QApplication::processEvents();

    // Gives the point `dx` pixels from the left edge of a cell at half its height, in viewport
    // coordinates. The mouse events below use the same coordinates.
    auto at = [&](const char* number, int column, int dx) {
        const QRect rect = grid->GetCellRect(Row(number), column);
        return QPoint(rect.left() + dx, rect.center().y());
    };
    const QRect numberCell = grid->GetCellRect(Row("110000000001"), C::COL_ITEM);
    const QRect badge = CGridMessageURLCell::BadgeRect(numberCell, Cell(Row("110000000001"), C::COL_ITEM).image);
    const int badgeX = badge.center().x() - numberCell.left();
    const int textX = badge.right() + 8 - numberCell.left();  // the number is drawn after the badge
    struct Case {
        const char* where;
        QPoint point;
        Qt::CursorShape shape;
    };
    // The hand belongs to what reacts to a click, not to the whole cell: the badge and the text of
    // a linked number have it, while the empty space right of the number, the title and the area
    // under the rows do not. The second row separates the two conditions, since its badge opens a
    // log but its number leads nowhere.
    const Case cases[] = {
        {"the number of a linked auction", at("110000000001", C::COL_ITEM, textX), Qt::PointingHandCursor},
        {"its message badge", at("110000000001", C::COL_ITEM, badgeX), Qt::PointingHandCursor},
        {"the cell right of the number", at("110000000001", C::COL_ITEM, grid->GetColumnWidth(C::COL_ITEM) - 2),
         Qt::ArrowCursor},
        {"the title", at("110000000001", C::COL_NAME, 10), Qt::ArrowCursor},
        {"the number whose target is no link", at("110000000002", C::COL_ITEM, textX), Qt::ArrowCursor},
        {"the badge of that auction, which opens its log", at("110000000002", C::COL_ITEM, badgeX),
         Qt::PointingHandCursor},
        {"below the rows", QPoint(20, grid->viewport()->height() - 3), Qt::ArrowCursor},
    };
    // The move is sent straight to the viewport with no button pressed. It is handled before
    // sendEvent returns, so the cursor can be read at once, and the real pointer plays no part.
    auto moveTo = [&](QPoint p) {
        QMouseEvent move(QEvent::MouseMove, p, grid->viewport()->mapToGlobal(p), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(grid->viewport(), &move);
    };
    for (const Case& c : cases) {
        moveTo(c.point);
        EXPECT_EQ(grid->viewport()->cursor().shape(), c.shape) << c.where;
    }

    // The last case left the pointer below the rows, so it is brought back over the number before
    // the picture is taken.
    moveTo(cases[0].point);
    ASSERT_EQ(grid->viewport()->cursor().shape(), Qt::PointingHandCursor);
    QImage shot = grid->grab().toImage();
    // The picture shows the whole grid including its header, while the point is relative to the
    // viewport. Without mapTo the hand would be drawn too far up.
    DrawHandCursor(shot, grid->viewport()->mapTo(grid.get(), cases[0].point));
    QDir().mkpath(QStringLiteral(QB_SCREENSHOT_DIR));
    ASSERT_TRUE(shot.save(QStringLiteral(QB_SCREENSHOT_DIR "/grid-hand-cursor.png")));
}

TEST_F(GridTest, DefaultBrowserFromItsCommandLine) {
    struct Case {
        const char* command;
        const char* browser;
    };
    // When the quotes enclose text, the result is everything between the first and the last quote
    // in capitals, so the first case keeps its inner quotes and arguments. With one quote, or two
    // that enclose nothing, the text is cut after ".EXE" and capitalised. A command without any
    // quote comes back unchanged, argument and case included.
    const Case cases[] = {
        {R"("C:\Program Files\Web\web.exe" -url "%1")", R"(C:\PROGRAM FILES\WEB\WEB.EXE" -URL "%1)"},
        {R"("C:\b.exe" %1)", R"(C:\B.EXE)"},
        {R"(""b.exe -x)", R"(""B.EXE)"},
        {R"(C:\plain.exe %1)", R"(C:\plain.exe %1)"},
        {R"(C:\\one"quote.exe %1)", R"(C:\\ONE"QUOTE.EXE)"},
    };
    for (const Case& c : cases) EXPECT_EQ(CGridURLCell2::BrowserFromCommand(c.command), c.browser) << c.command;
    // A web address counts wherever it stands in the text, even after other words; a bare number
    // does not count.
    EXPECT_TRUE(CGridURLCell2::IsLink("see www.example.com"));
    EXPECT_FALSE(CGridURLCell2::IsLink("12345"));
}

TEST_F(GridTest, TickRemovesAuctionsWhoseWorkerEndedWithTheirRows) {
    Group("Root", "G");
    CEbayItemThread* item = Item("G", "1");
    Item("G", "2");
    // An ended worker is reported through the activity status. The next tick takes the auction out
    // of the list and its row out of the grid, so `item` is not used after that tick.
    item->SetActivityStatus(THREAD_STATUS_ENDED);
    Tick();
    EXPECT_EQ(Row("1"), -1);
    EXPECT_NE(Row("2"), -1);
    // Checks the list as well as the rows: one of the two auctions must be left in the group, so
    // the removal reached both sides.
    EXPECT_EQ(list.FindGroup("G")->GetLeafCount(false), 1);
}

TEST_F(GridTest, ATickRepaintsOnlyTheCellsWhoseTextChanged) {
    Group("Root", "G");
    Item("G", "1", [&](CEbayItemThread& i) { i.SetEndTime(clock.Now() + 30s); });
    // The extra 30 seconds keep the shown minutes from changing when the clock moves on by one
    // second: 3h 0m 30s and 3h 0m 29s both read "03h 00m". With exactly 3 hours the text would
    // change and the test would count two cells.
    Item("G", "2", [&](CEbayItemThread& i) { i.SetEndTime(clock.Now() + 3h + 30s); });  // "03h 00m" for a while
    Tick(6);  // first texts shown, the frame phases passed
    std::vector<std::pair<int, int>> changed;
    // Collects each cell that the model reports as changed, one entry per cell of a reported
    // range. The model does not count the header while the grid's rows do, hence r + 1.
    QObject::connect(&grid->Model(), &QAbstractItemModel::dataChanged, [&](const QModelIndex& a, const QModelIndex& b) {
        for (int r = a.row(); r <= b.row(); ++r)
            for (int c = a.column(); c <= b.column(); ++c) changed.push_back({r + 1, c});
    });
    clock.Advance(1s);
    Tick();
    // One second takes the first auction from 30 to 29 seconds left, so its time cell is the only
    // one whose text differs. A tick that wrote unchanged texts again would report more cells
    // here.
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0], std::make_pair(Row("1"), static_cast<int>(C::COL_TIME_LEFT)));
    changed.clear();
    grid->AnimateStatusIcons();  // no worker busy, no messages: nothing to redraw
    EXPECT_TRUE(changed.empty());
}

TEST_F(GridTest, ThumbnailWidensItsColumnAndShowsInTheTip) {
    Group("Root", "G");
    CEbayItemThread* item = ItemWithThumbnail("G", "1");
    // The tip exists only once it has been created; GetThumbnailTip is used below without a check
    // for null.
    grid->CreateThumbnailTip();
    grid->RewriteItemRow(item);
    const int r = Row("1");
    ASSERT_NE(Cell(r, C::COL_THUMB).bitmap, nullptr);
    EXPECT_EQ(grid->GetColumnWidth(C::COL_THUMB), 30 + 2);  // 19 high: 30 wide, plus 2
    grid->show();
    // Resting the pointer on the thumbnail is what shows the tip, so the grid has to be visible
    // first and the cell's rectangle has to be in place.
    QTest::mouseMove(grid->viewport(), grid->GetCellRect(r, C::COL_THUMB).center());
    ASSERT_TRUE(grid->GetThumbnailTip()->isVisible());
    // The whole picture is in the tip as saved for review.
    QDir().mkpath(QStringLiteral(QB_SCREENSHOT_DIR));
    const QString path = QStringLiteral(QB_SCREENSHOT_DIR "/grid-thumbnail-tip.png");
    ASSERT_TRUE(grid->GetThumbnailTip()->grab().save(path));
    // The saved file is read back and its pixels compared exactly; PNG loses nothing, so each
    // pixel of the picture keeps its value. A count of 2280 means that the tip shows the picture
    // at full size, neither scaled nor cut, unlike the cell.
    const QImage shot(path);
    int pixels = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) pixels += shot.pixel(x, y) == 0xFF3366CCu;
    EXPECT_EQ(pixels, 60 * 38);
    QTest::mouseMove(grid->viewport(), grid->GetCellRect(r, C::COL_BIDS).center());
    EXPECT_FALSE(grid->GetThumbnailTip()->isVisible());
    platform::widgets::ImageRegistry::Instance().Clear();
}

// The thumbnail tip stands beside its cell while the pointer rests there: it goes when the cells
// move under the pointer (a scroll either way), when the grid's context menu opens (by the mouse
// or the keyboard) and when the pointer leaves the cells (for the header, or out of the grid).
TEST_F(GridTest, TheThumbnailTipGoesOnAScrollAContextMenuAndWhenThePointerLeaves) {
    Group("Root", "G");
    for (int i = 1; i <= 20; ++i) ItemWithThumbnail("G", std::to_string(i));  // more rows than the grid shows
    grid->CreateThumbnailTip();
    grid->OnGridItemChanged(0, 0);
    // The main window's context menu, as it opens it. The tip is looked at as the menu opens: a
    // menu that grabs the pointer tells the grid nothing (a platform that reports a window shown
    // under the pointer as the pointer leaving the grid would hide it anyway).
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    QMenu menu;
    menu.addAction(QStringLiteral("Refresh Item"));
    const QWidget* tip = grid->GetThumbnailTip();
    bool tipWithTheMenu = false;
    // Stands in for the main window: it notes whether the tip is still visible at the moment the
    // menu is requested, then opens the menu. By the time the menu is up, the tip might have gone
    // for another reason.
    QObject::connect(grid.get(), &QWidget::customContextMenuRequested, [&](QPoint at) {
        tipWithTheMenu = tip->isVisible();
        menu.popup(grid->viewport()->mapToGlobal(at));
    });
    grid->resize(500, 200);
    grid->show();
    QApplication::processEvents();
    QScrollBar* across = grid->horizontalScrollBar();
    QScrollBar* down = grid->verticalScrollBar();
    // The two scrolling cases need something to scroll, so both bars have to be there at this
    // size. Without this check a larger layout would make them meaningless.
    ASSERT_TRUE(across->isVisible() && down->isVisible());
    int top = Row("1");  // the auction at the top
    for (int i = 2; i <= 20; ++i) top = std::min(top, Row(std::to_string(i)));
    // Worked out while both bars stand at 0. Each case scrolls back to 0 before it uses the point,
    // so it keeps meaning the thumbnail of the topmost auction.
    const QPoint cell = grid->GetCellRect(top, C::COL_THUMB).center();

    struct Case {
        const char* way;
        std::function<void()> act;
        std::function<bool()> happened;
    };
    // Each case pairs an action with a check that the action really took place. The tip might
    // otherwise be seen to go although the click missed the scroll bar or no menu opened. The two
    // pointer moves leave nothing behind to check, so they simply report true.
    const Case cases[] = {
        {"the horizontal scroll bar's arrow",
         [&] { QTest::mouseClick(across, Qt::LeftButton, {}, QPoint(across->width() - 4, across->height() / 2)); },
         [&] {
             return across->value() > 0;
         }},
        {"the wheel",
         [&] {
             // A delta of -120 is one notch of a common wheel turned towards the user, which
             // scrolls down and moves other cells under the resting pointer.
             QWheelEvent wheel(cell, grid->viewport()->mapToGlobal(cell), QPoint(), QPoint(0, -120), Qt::NoButton,
                               Qt::NoModifier, Qt::NoScrollPhase, false);
             QApplication::sendEvent(grid->viewport(), &wheel);
         },
         [&] {
             return down->value() > 0;
         }},
        {"a right click's context menu",
         [&] {
             QContextMenuEvent open(QContextMenuEvent::Mouse, cell, grid->viewport()->mapToGlobal(cell));
             QApplication::sendEvent(grid->viewport(), &open);
         },
         [&] {
             return menu.isVisible();
         }},
        {"the menu key's context menu",
         [&] {
             // The menu key's event goes to the grid itself and not to the viewport, so the point
             // is converted to the grid's coordinates first. The mouse case above sends its event
             // to the viewport and needs no such step.
             const QPoint at = grid->viewport()->mapTo(grid.get(), cell);
             QContextMenuEvent open(QContextMenuEvent::Keyboard, at, grid->mapToGlobal(at));
             QApplication::sendEvent(grid.get(), &open);
         },
         [&] {
             return menu.isVisible();
         }},
        {"the pointer onto the header", [&] { QTest::mouseMove(grid->horizontalHeader(), QPoint(40, 5)); },
         [&] {
             return true;
         }},
        {"the pointer out of the grid", [&] { QTest::mouseMove(grid.get(), QPoint(-40, -40)); },
         [&] {
             return true;
         }},
    };
    for (const Case& c : cases) {
        // Puts back what the case before may have changed: an open menu and moved bars. The
        // pointer then goes to another cell and back to the thumbnail, so that it enters the cell
        // anew and the tip shows again.
        menu.hide();
        across->setValue(0);
        down->setValue(0);
        QTest::mouseMove(grid->viewport(), grid->GetCellRect(top, C::COL_BIDS).center());
        QTest::mouseMove(grid->viewport(), cell);
        ASSERT_TRUE(tip->isVisible()) << c.way;
        tipWithTheMenu = false;
        c.act();
        QApplication::processEvents();
        ASSERT_TRUE(c.happened()) << c.way;
        // Two ways to fail: the tip is still there after the action, or it was there when the menu
        // was asked for and went only later.
        EXPECT_FALSE(tip->isVisible() || tipWithTheMenu) << c.way;
        // Compares the pointers, not the texts. That works because `c` refers to an element of the
        // same array, so only the third case matches.
        if (c.way == cases[2].way) {  // the screen for review: the grid and its menu, no tip
            QDir().mkpath(QStringLiteral(QB_SCREENSHOT_DIR));
            // The menu is a window of its own, so a grab of the grid would not contain it; the
            // whole screen is taken.
            const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
            EXPECT_TRUE(screen.save(QStringLiteral(QB_SCREENSHOT_DIR "/grid-context-menu-without-tip.png")));
        }
    }
    menu.hide();
    platform::widgets::ImageRegistry::Instance().Clear();
}

// Each amount of a row in a cell too narrow for it: the currency goes from its start, never a
// digit, and the reserve mark stays; a shipping option loses its destination first.
TEST_F(GridTest, AmountsTooWideForTheirCellsLoseTheirCurrencyNeverADigit) {
    Group("Root", "G");
    // Returns a setup function with the price and extra flags stored inside. The maximum bid and
    // shipping are the same for both auctions: 1250000 cents give 12,500.00, and with 5.50
    // shipping the first total is 12,505.50.
    auto priced = [](int64_t cents, uint32_t flags) {
        return [cents, flags](CEbayItemThread& i) {
            i.SetCurrency("US $");
            i.SetCurrentBidCents(cents);
            i.SetMaxBidCents(1250000);
            i.SetFlags(ITEM_FLAG_HAS_CURRENT_BID | flags);
            CShippingOption ship;
            ship.SetCost(5.5f);
            ship.SetCurrency("US $");
            ship.SetAvailableTo("United States");
            i.SetShippingOptions({ship});
            i.SetSelectedShipping(0);
        };
    };
    CEbayItemThread* big = Item("G", "1", priced(1250000, 0));
    CEbayItemThread* reserve = Item("G", "2", priced(1250, ITEM_FLAG_RESERVE_NOT_MET));
    // Fills the shipping options first; the two rewrites after it write the totals, which need the
    // chosen option.
    grid->OnGridShippingChanged(0, 0);
    grid->RewriteItemRow(big);
    grid->RewriteItemRow(reserve);
    const int r1 = Row("1"), r2 = Row("2");
    ASSERT_EQ(Text(r1, C::COL_CURRENT_BID), "US $12,500.00");
    ASSERT_EQ(Text(r2, C::COL_CURRENT_BID), "US $12.50 (R!)");
    ASSERT_EQ(Text(r1, C::COL_MAX_BID), "12,500.00");
    ASSERT_EQ(Text(r1, C::COL_TOTAL), "US $12,505.50");
    ASSERT_EQ(Text(r1, C::COL_SHIPPING), "US $5.50 (United States)");

    const QFontMetrics metrics(grid->font());
    // Cell widths are given as the width of the text that should just fit, measured in the grid's
    // own font. The cases therefore hold for whatever font the machine has, and one pixel less is
    // exactly one pixel too few.
    const auto width = [&](const char* text) {
        return metrics.horizontalAdvance(QString::fromUtf8(text));
    };
    // The cases narrow a cell step by step. "US $12,500.00" first loses "US ", then the "$" too;
    // one pixel below "…12,500.00" only "…" is left, since a number cut short would read as
    // another amount. Below the width of "…" nothing is shown. The maximum bid has no currency to
    // give up, so it goes straight to "…".
    const struct {
        int row;
        int column;
        int width;
        const char* shown;  // "…" and the end of the shown text when it ends "…"
    } cases[] = {
        {r1, C::COL_CURRENT_BID, width("US $12,500.00"), "US $12,500.00"},
        {r1, C::COL_CURRENT_BID, width("…$12,500.00"), "…$12,500.00"},
        {r1, C::COL_CURRENT_BID, width("…12,500.00"), "…12,500.00"},
        {r1, C::COL_CURRENT_BID, width("…12,500.00") - 1, "…"},
        {r1, C::COL_CURRENT_BID, width("…") - 1, ""},
        {r2, C::COL_CURRENT_BID, width("…$12.50 (R!)"), "…$12.50 (R!)"},
        {r2, C::COL_CURRENT_BID, width("…12.50 (R!)"), "…12.50 (R!)"},
        {r2, C::COL_CURRENT_BID, width("…12.50 (R!)") - 1, "…"},
        {r1, C::COL_MAX_BID, width("12,500.00") - 1, "…"},
        {r1, C::COL_TOTAL, width("…$12,505.50"), "…$12,505.50"},
        {r1, C::COL_SHIPPING, width("…$5.50…"), "…$5.50…"},
        {r1, C::COL_SHIPPING, width("…5.50…") - 1, "…"},
    };
    for (const auto& c : cases) {
        const QString shown = qbgrid::GridCellDelegate::ShownText(Cell(c.row, c.column), metrics, c.width);
        EXPECT_EQ(shown.toStdString(), c.shown) << c.column << " in " << c.width << " pixels";
        // Whatever text was chosen, it has to fit into the width it was chosen for.
        EXPECT_LE(metrics.horizontalAdvance(shown), c.width);
    }
    // The drop-down of a narrow shipping cell opens as wide as its option, and so does its list.
    grid->SetColumnWidth(C::COL_SHIPPING, 40);
    grid->show();
    // The editor is opened by a key press, so the grid has to be the active window and hold the
    // focus, and the shipping cell has to be the current one.
    QApplication::setActiveWindow(grid.get());
    grid->setFocus();
    grid->SetFocusCell(r1, C::COL_SHIPPING);
    QTest::keyClick(grid.get(), Qt::Key_F2);
    auto* combo = grid->viewport()->findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    // Measured in the drop-down's own font, which need not be the grid's. The column is only 40
    // pixels wide, so a drop-down as narrow as its cell would cut the option.
    const int optionWidth = combo->fontMetrics().horizontalAdvance(QStringLiteral("US $5.50 (United States)"));
    EXPECT_GE(combo->width(), optionWidth);
    EXPECT_GE(combo->view()->minimumWidth(), optionWidth);
    combo->showPopup();
    QDir().mkpath(QStringLiteral(QB_SCREENSHOT_DIR));
    combo->view()->window()->grab().save(QStringLiteral(QB_SCREENSHOT_DIR "/grid-shipping-drop-down.png"));
    combo->hidePopup();
    QTest::keyClick(combo, Qt::Key_Escape);

    // A shipping option with room for part of its destination or none of it keeps its amount whole.
    for (const char* room : {"US $5.50 (United…", "US $5.50…"}) {
        const QString partly = qbgrid::GridCellDelegate::ShownText(Cell(r1, C::COL_SHIPPING), metrics, width(room));
        EXPECT_TRUE(partly.startsWith(QStringLiteral("US $5.50")) && partly.endsWith(QChar(0x2026)))
            << partly.toStdString();
    }
}

// --- sorting and filters -------------------------------------------------------------------------

TEST_F(GridTest, SortingComparesTextsWithinEachGroupOnly) {
    Group("Root", "A");
    Group("Root", "B");
    // Returns a setup function for a given bid. The empty currency makes the cell hold the bare
    // number, so the sort below compares nothing but the digits.
    auto bid = [](int64_t cents) {
        return [cents](CEbayItemThread& i) {
            i.SetCurrency("");
            i.SetCurrentBidCents(cents);
            i.SetFlags(ITEM_FLAG_HAS_CURRENT_BID);
        };
    };
    Item("A", "1", bid(900));
    Item("A", "2", bid(1000));
    Item("B", "3", bid(500));
    Item("B", "4", bid(100));
    // The bids get into the cells only with a rewrite, and sorting compares the cells' texts. The
    // id 0 stands for all auctions, so rows of both groups are filled at once.
    grid->OnGridItemChanged(0, 0);
    grid->OnFixedRowClick(C::COL_CURRENT_BID);
    // "10.00" sorts before "9.00" as text; no auction leaves its group.
    EXPECT_EQ(grid->FindGroupRow("B"), 1);
    // In B, "1.00" goes before "5.00", so auction 4 is above 3. In A, "10.00" goes before "9.00"
    // because the character 1 comes before 9, so auction 2 is above 1. B stays above A, as it was
    // before the sort.
    EXPECT_EQ(Row("4"), 2);
    EXPECT_EQ(Row("3"), 3);
    EXPECT_EQ(grid->FindGroupRow("A"), 4);
    EXPECT_EQ(Row("2"), 5);
    EXPECT_EQ(Row("1"), 6);
    // Columns 0, 1 and 6 never sort.
    for (int column : {0, 1, 6}) {
        // The click has to be ignored entirely: the sort column stays the one chosen before.
        grid->OnFixedRowClick(column);
        EXPECT_EQ(grid->GetSortColumn(), C::COL_CURRENT_BID);
    }
}

TEST_F(GridTest, ShowFiltersHideAuctionRowsAndKeepGroups) {
    Group("Root", "G");
    // Each auction matches just one of the two filters: the first is winning and still running,
    // the second has ended without a win. Switching off one filter therefore hides one row and
    // must leave the other alone.
    Item("G", "1", [](CEbayItemThread& i) { i.SetFlags(ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_WINNING); });
    Item("G", "2", [](CEbayItemThread& i) { i.SetFlags(ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_ENDED); });
    grid->SetShowWinning(false);
    // Setting a filter only records the choice; the rows are hidden or shown when the filters are
    // applied.
    grid->ApplyShowFilters();
    EXPECT_TRUE(grid->IsRowHidden(Row("1")));
    EXPECT_FALSE(grid->IsRowHidden(Row("2")));
    EXPECT_FALSE(grid->IsRowHidden(grid->FindGroupRow("G")));
    grid->SetShowWinning(true);
    grid->SetShowCompleted(false);
    grid->ApplyShowFilters();
    EXPECT_FALSE(grid->IsRowHidden(Row("1")));
    EXPECT_TRUE(grid->IsRowHidden(Row("2")));
    // A collapsed group keeps its rows hidden even when the filters show them.
    grid->SetShowCompleted(true);
    // Collapsing hides the rows under the group. Applying the filters afterwards, with both
    // switched on, must not bring them back.
    grid->SetGroupCollapsed(grid->FindGroupRow("G"), true);
    grid->ApplyShowFilters();
    EXPECT_TRUE(grid->IsRowHidden(Row("1")));
}

// --- columns ---------------------------------------------------------------------------------------

TEST_F(GridTest, StoredColumnSettingsLongerThanTheColumnsAreCut) {
    // Forty entries are more than the grid has columns; the surplus has to be ignored without
    // harm. All are 0 except the entry for column 4, yet columns 0 and 1 stay visible, since the
    // setting cannot hide those two.
    std::vector<int32_t> shown(40, 0);
    shown[4] = 1;
    CBuffer value;
    value.Append(shown.data(), static_cast<int32_t>(shown.size() * 4));
    theSettings.SetValue("ColumnsShown", value, platform::REG_BINARY);
    grid->ApplyColumnsShownSetting();
    EXPECT_TRUE(grid->IsColumnShown(0));
    EXPECT_TRUE(grid->IsColumnShown(1));
    EXPECT_FALSE(grid->IsColumnShown(2));
    EXPECT_TRUE(grid->IsColumnShown(4));
    // Widths: only exactly 17 are taken; hidden columns keep their width.
    std::vector<int32_t> widths(18, 50);
    CBuffer w;
    w.Append(widths.data(), static_cast<int32_t>(widths.size() * 4));
    theSettings.SetValue("ColumnsWidths", w, platform::REG_BINARY);
    grid->ApplyColumnsWidthsSetting();
    // The value held 18 integers, one too many, so it is refused as a whole: column 4 keeps its
    // 160 and does not get the 50 at its place in the value.
    EXPECT_EQ(grid->GetColumnWidth(4), 160);
    widths.resize(17);
    CBuffer w17;
    w17.Append(widths.data(), 17 * 4);
    theSettings.SetValue("ColumnsWidths", w17, platform::REG_BINARY);
    grid->ApplyColumnsWidthsSetting();
    // Column 2 is hidden at this point, so its width is read from the grid's own list of widths.
    // It took the 50 although nothing of it can be seen.
    EXPECT_EQ(grid->GetColumnWidths()[2], 50);
    // 17 integers and a stray remainder of up to three bytes: the remainder is ignored.
    std::vector<int32_t> sixties(17, 60);
    // 17 * 4 = 68 bytes plus 3 make 71, which still holds 17 whole integers. New widths of 60 show
    // that this value was really taken and that the 50 from before is gone.
    CBuffer w17AndThree;
    w17AndThree.Append(sixties.data(), 17 * 4);
    w17AndThree.Append("xyz", 3);
    theSettings.SetValue("ColumnsWidths", w17AndThree, platform::REG_BINARY);
    grid->ApplyColumnsWidthsSetting();
    EXPECT_EQ(grid->GetColumnWidths()[2], 60);
}

// --- input ------------------------------------------------------------------------------------------

TEST_F(GridTest, SnipeCheckBoxSwitchesSnipingMarksTheListModified) {
    Group("Root", "G");
    CEbayItemThread* item = Item("G", "1");
    grid->show();
    const int r = Row("1");
    // Building the list may itself have marked it as modified, so the mark is cleared to show that
    // it comes from the click.
    list.SetModified(false);
    const QRect rect = grid->GetCellRect(r, C::COL_SNIPE);
    // One click does it all: it switches sniping, redraws the check mark, marks the list and
    // selects the row. The second click, on a row that is now selected, must switch it off again.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_TRUE(item->IsSnipeEnabled());
    EXPECT_TRUE(list.IsModified());
    EXPECT_NE(Cell(r, C::COL_SNIPE).buttons[0].state & DFCS_CHECKED, 0u);
    EXPECT_TRUE(grid->IsRowSelected(r));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_FALSE(item->IsSnipeEnabled());
}

TEST_F(GridTest, AGreyedSnipeBoxIgnoresClicksUntilTheRecordIsResetToLive) {
    // A frozen or ended auction keeps its sniping switch whatever the greyed box is clicked; once
    // its record is reset (the auction runs again) the box takes clicks again.
    for (const uint32_t flags : {ITEM_FLAG_FROZEN, ITEM_FLAG_ENDED}) {
        SCOPED_TRACE(flags);
        // Each pass starts from an empty list. The callback is registered again after the reset
        // and before the group is added, so that the new group and auction get their rows in the
        // same grid.
        list.Reset();
        list.SetTreeCallback(GridTreeCallback, grid.get());
        Group("Root", "G");
        CEbayItemThread* item =
            Item("G", "1", [flags](CEbayItemThread& i) { i.SetFlags(ITEM_FLAG_SNIPE_ENABLED | flags); });
        grid->RewriteItemRow(item);
        grid->show();
        const int r = Row("1");
        ASSERT_NE(Cell(r, C::COL_SNIPE).buttons[0].state & DFCS_INACTIVE, 0u);
        list.SetModified(false);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->GetCellRect(r, C::COL_SNIPE).center());
        EXPECT_TRUE(item->IsSnipeEnabled());
        EXPECT_FALSE(list.IsModified());
        // Masking both bits and comparing with one of them checks two things at once: the box is
        // greyed, and it has no check mark although sniping is still on.
        EXPECT_EQ(Cell(r, C::COL_SNIPE).buttons[0].state & (DFCS_INACTIVE | DFCS_CHECKED), DFCS_INACTIVE);

        // Takes away the frozen or ended state and leaves the sniping switch on. The row shows
        // this only after the message below, when the box is active and checked.
        item->ResetParsedState();
        grid->OnGridItemChanged(0, static_cast<intptr_t>(item->GetAuctionId()));
        EXPECT_EQ(Cell(r, C::COL_SNIPE).buttons[0].state & (DFCS_INACTIVE | DFCS_CHECKED), DFCS_CHECKED);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->GetCellRect(r, C::COL_SNIPE).center());
        EXPECT_FALSE(item->IsSnipeEnabled());
        EXPECT_TRUE(list.IsModified());
        // The first click after the reset switches sniping off and the second one on again, so the
        // box reacts to each click and not just to one.
        EXPECT_EQ(Cell(r, C::COL_SNIPE).buttons[0].state & (DFCS_INACTIVE | DFCS_CHECKED), 0u);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->GetCellRect(r, C::COL_SNIPE).center());
        EXPECT_TRUE(item->IsSnipeEnabled());
    }
}

TEST_F(GridTest, ActionButtonsPostToTheMainWindowAndShiftSwapsTheBidButton) {
    Group("Root", "G");
    CEbayItemThread* item =
        Item("G", "1", [](CEbayItemThread& i) { i.SetFlags(ITEM_FLAG_HAS_CURRENT_BID | ITEM_FLAG_BUY_IT_NOW); });
    grid->RewriteItemRow(item);
    grid->show();
    const int r = Row("1");
    // The buttons have no widgets of their own; their rectangles are worked out from the cell and
    // its list of buttons, and a click is sent to the middle of one of them.
    const std::vector<QRect> rects =
        CGridBtnCell::ButtonRects(grid->GetCellRect(r, C::COL_ACTION), Cell(r, C::COL_ACTION).buttons);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rects[1].center());
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rects[2].center());
    EXPECT_EQ(owner.Count(UWM_REFRESH_ITEM), 1u);
    EXPECT_EQ(owner.Count(UWM_BUY_IT_NOW), 1u);

    // Pressing Shift alone, before any click, already changes the bid button's picture and
    // tooltip, so that the user sees what a click would do.
    QKeyEvent shiftDown(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
    QApplication::sendEvent(grid.get(), &shiftDown);
    EXPECT_EQ(Cell(r, C::COL_ACTION).buttons[0].image, 23);
    EXPECT_EQ(Cell(r, C::COL_ACTION).buttons[0].tooltip, "Place Maximum Bid!");
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier, rects[0].center());
    const auto bids = owner.Messages(UWM_BID_NOW);
    ASSERT_EQ(bids.size(), 1u);
    // The same message serves both kinds of bid. Its wParam tells them apart: 0x8000 for the click
    // with Shift, 0 for the plain click at the end.
    EXPECT_EQ(bids[0].wParam, 0x8000u);
    EXPECT_EQ(Cell(r, C::COL_ACTION).buttons[0].image, 1);  // restored before the post
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rects[0].center());
    EXPECT_EQ(owner.Messages(UWM_BID_NOW).back().wParam, 0u);
}

TEST_F(GridTest, KeysPostRemoveAndRefreshByWhichHandsKeysAreDown) {
    grid->show();
    QTest::keyClick(grid.get(), Qt::Key_Delete);
    EXPECT_EQ(owner.Count(UWM_REMOVE_ITEM), 1u);
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers mods, quint32 keysym) {
        // Qt reports the same key for the left and the right Shift, so the X11 keysym is passed as
        // the native virtual key. It is the only part of these events in which the two hands
        // differ.
        QKeyEvent e(QEvent::KeyPress, key, mods, 0, keysym, 0);
        QApplication::sendEvent(grid.get(), &e);
    };
    auto release = [&](Qt::Key key, Qt::KeyboardModifiers mods, quint32 keysym) {
        QKeyEvent e(QEvent::KeyRelease, key, mods, 0, keysym, 0);
        QApplication::sendEvent(grid.get(), &e);
    };
    const auto both = Qt::ShiftModifier | Qt::ControlModifier;
    // The right-hand Shift and Control: a plain refresh.
    press(Qt::Key_Shift, Qt::ShiftModifier, 0xffe2);
    press(Qt::Key_Control, both, 0xffe4);
    press(Qt::Key_F5, both, 0);
    EXPECT_EQ(owner.Count(UWM_REFRESH_ITEM), 1u);
    EXPECT_EQ(owner.Count(UWM_RESET_REFRESH_ITEM), 0u);
    // The right-hand keys have to be released before the left-hand ones are pressed, or they would
    // still count as held. Each release carries the modifiers that remain: Shift after Control
    // goes up, nothing after Shift.
    release(Qt::Key_Control, Qt::ShiftModifier, 0xffe4);
    release(Qt::Key_Shift, {}, 0xffe2);
    // The left-hand ones: reset and refresh.
    press(Qt::Key_Shift, Qt::ShiftModifier, 0xffe1);
    press(Qt::Key_Control, both, 0xffe3);
    press(Qt::Key_F5, both, 0);
    // The same F5 with the same modifiers now posts the other message, once. Only the side of the
    // keys has changed.
    EXPECT_EQ(owner.Count(UWM_RESET_REFRESH_ITEM), 1u);
}

// --- edits ------------------------------------------------------------------------------------------

TEST_F(GridTest, FilterEditorAcceptsOnlyMatchingText) {
    QWidget parent;
    CInPlaceEditFilter edit(&parent, 1, C::COL_MAX_BID, QStringLiteral("5.00"), "^[0-9\\.,]*$", false);
    // Empties the editor so that the typed characters stand alone. The text given to the
    // constructor is still remembered: Escape brings back "5.00" and not the empty text.
    edit.setText(QString());
    // The keys are checked one by one: "1" is taken, "a" does not fit the pattern and is dropped,
    // and "2", "," and "5" follow, which gives "12,5".
    QTest::keyClicks(&edit, QStringLiteral("1a2,5"));
    EXPECT_EQ(edit.text(), QStringLiteral("12,5"));
    QTest::keyClick(&edit, Qt::Key_Escape);
    EXPECT_EQ(edit.text(), QStringLiteral("5.00"));
    EXPECT_EQ(edit.GetLastKey(), Qt::Key_Escape);

    CInPlaceEditFilter qty(&parent, 1, C::COL_MAX_QTY, QString(), "^[0-9]*$", true);
    QTest::keyClicks(&qty, QStringLiteral("3x."));
    EXPECT_EQ(qty.text(), QStringLiteral("3"));
}

TEST_F(GridTest, ArrowKeysEndAnEditStartedByAKeyButMoveTheCaretAfterAClick) {
    QWidget parent;
    // The last argument tells how the edit began: false for a key, true for a click. After a key
    // the arrows move between cells, so a single Left asks for the edit to end.
    CInPlaceEditFilter byKey(&parent, 1, C::COL_COMMENTS, QStringLiteral("abc"), "", false);
    int ended = 0;
    QObject::connect(&byKey, &CInPlaceEditFilter::EndRequested, [&] { ++ended; });
    QTest::keyClick(&byKey, Qt::Key_Left);
    EXPECT_EQ(ended, 1);

    CInPlaceEditFilter byClick(&parent, 1, C::COL_COMMENTS, QStringLiteral("abc"), "", true);
    int endedClick = 0;
    QObject::connect(&byClick, &CInPlaceEditFilter::EndRequested, [&] { ++endedClick; });
    byClick.setText(QStringLiteral("abc"));
    // The caret starts behind the last character, so Left has room to move: it goes from 3 to 2
    // and the edit stays open. With Control held the same key ends the edit even after a click.
    byClick.setCursorPosition(3);
    QTest::keyClick(&byClick, Qt::Key_Left);
    EXPECT_EQ(endedClick, 0);
    EXPECT_EQ(byClick.cursorPosition(), 2);
    QTest::keyClick(&byClick, Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(endedClick, 1);
}

TEST_F(GridTest, EditorKeysEndTheEditOnTheEditedCellUnlessArrowsMoveTheCaretOfAClickedEdit) {
    Group("Root", "G");
    CEbayItemThread* item = Item("G", "1", [](CEbayItemThread& i) {
        i.SetMaxBidCents(500);
        CShippingOption option;
        option.SetCost(2.5f);
        i.SetShippingOptions({option});
        i.SetSelectedShipping(0);
    });
    grid->OnGridShippingChanged(0, 0);
    grid->RewriteItemRow(item);
    grid->show();
    QApplication::setActiveWindow(grid.get());
    const int r = Row("1");
    // Records each finished edit with its cell, so a case can check that the edit ended exactly
    // once and on the cell where it began.
    std::vector<std::pair<int, int>> ended;
    grid->SetEndEditHandler([&](int row, int column) { ended.push_back({row, column}); });
    // The filtered editor, or the shipping cell's drop-down.
    auto openEditor = [&]() -> QWidget* {
        // A closed editor may stay a child of the viewport until Qt deletes it, so only visible
        // ones count. The search is limited to direct children, which leaves out the widgets
        // inside a drop-down.
        for (auto* e : grid->viewport()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (e->isVisible() && (qobject_cast<CInPlaceEditFilter*>(e) || qobject_cast<QComboBox*>(e))) return e;
        return nullptr;
    };
    enum class Start { Typing, F2, DoubleClick };
    struct Case {
        Start start;
        Qt::Key key;
        bool ends;
        int column = C::COL_MAX_BID;
    };
    // Tab, Backtab, Return and Enter end an edit however it began. The arrows end it after typing
    // or F2, but after a double click they belong to the caret and the editor stays open. The last
    // two cases run Tab and Backtab on the shipping cell's drop-down, whose keys have to work the
    // same way.
    const Case cases[] = {
        {Start::Typing, Qt::Key_Tab, true},
        {Start::Typing, Qt::Key_Backtab, true},
        {Start::Typing, Qt::Key_Return, true},
        {Start::Typing, Qt::Key_Enter, true},
        {Start::DoubleClick, Qt::Key_Tab, true},
        {Start::DoubleClick, Qt::Key_Return, true},
        {Start::Typing, Qt::Key_Down, true},
        {Start::F2, Qt::Key_Left, true},
        {Start::F2, Qt::Key_Right, true},
        {Start::F2, Qt::Key_Tab, true},
        {Start::DoubleClick, Qt::Key_Left, false},
        {Start::DoubleClick, Qt::Key_Down, false},
        {Start::F2, Qt::Key_Tab, true, C::COL_SHIPPING},
        {Start::DoubleClick, Qt::Key_Backtab, true, C::COL_SHIPPING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << static_cast<int>(c.start) << ", key " << std::hex << c.key
                                        << std::dec << ", column " << c.column);
        ended.clear();
        grid->setFocus();
        // Set anew for each case, because typing and F2 act on the current cell and the column
        // changes between the cases.
        grid->SetFocusCell(r, c.column);
        switch (c.start) {
            case Start::Typing: QTest::keyClick(grid.get(), Qt::Key_7); break;
            case Start::F2: QTest::keyClick(grid.get(), Qt::Key_F2); break;
            case Start::DoubleClick: {
                grid->ClearGridSelection();  // a click on a selected cell would wait for a second click
                const QPoint at = grid->GetCellRect(r, c.column).center();
                QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
                QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, at);
                break;
            }
        }
        QWidget* editor = openEditor();
        ASSERT_NE(editor, nullptr);
        editor->setFocus();
        QTest::keyClick(editor, c.key);
        // The edit is ended through a queued call, so pending events have to run before the result
        // is looked at. The same holds after the Escape below.
        QApplication::processEvents();
        if (c.ends) {
            EXPECT_EQ(openEditor(), nullptr);
            // Exactly one entry is expected, for the edited cell. The row, the column and the
            // keyboard focus are checked as well, since Tab and Return must end the edit without
            // opening an editor in a neighbouring cell.
            EXPECT_EQ(ended, (std::vector<std::pair<int, int>>{{r, c.column}}));
            EXPECT_EQ(grid->GetFocusRow(), r);
            EXPECT_EQ(grid->currentIndex().column(), c.column) << "no other cell was opened";
            EXPECT_EQ(QApplication::focusWidget(), grid.get());
        } else {
            EXPECT_EQ(openEditor(), editor);
            EXPECT_TRUE(ended.empty());
            // Closes the editor that rightly stayed open, so that the next case does not find it
            // instead of its own.
            QTest::keyClick(editor, Qt::Key_Escape);
            QApplication::processEvents();
        }
    }
}

TEST_F(GridTest, TypingOnAMaxBidCellReplacesItsTextAndEnterEndsTheEdit) {
    Group("Root", "G");
    Item("G", "1", [](CEbayItemThread& i) { i.SetMaxBidCents(500); });
    grid->show();
    grid->activateWindow();
    grid->setFocus();
    const int r = Row("1");
    std::vector<std::pair<int, int>> ended;
    grid->SetEndEditHandler([&](int row, int column) { ended.push_back({row, column}); });
    grid->SetFocusCell(r, C::COL_MAX_BID);
    QTest::keyClick(grid.get(), Qt::Key_7);
    auto openEditor = [&]() -> CInPlaceEditFilter* {
        for (auto* e : grid->viewport()->findChildren<CInPlaceEditFilter*>())
            if (e->isVisible()) return e;
        return nullptr;
    };
    auto* editor = openEditor();
    ASSERT_NE(editor, nullptr);
    // The cell showed a maximum bid before. The key that opens the editor replaces this text and
    // is not added to it, so the editor starts with "7" alone; the accepted "5" then makes it
    // "75".
    EXPECT_EQ(editor->text(), QStringLiteral("7"));
    QTest::keyClicks(editor, QStringLiteral("x5"));  // the letter is refused
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();  // the delegate ends the edit through a queued call
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0], std::make_pair(r, static_cast<int>(C::COL_MAX_BID)));
    EXPECT_EQ(Text(r, C::COL_MAX_BID), "75");

    // Escape restores the text from before the edit and notifies nobody.
    grid->SetFocusCell(r, C::COL_COMMENTS);
    QTest::keyClick(grid.get(), Qt::Key_A);
    editor = openEditor();
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Escape);
    QApplication::processEvents();
    // The count is still the one from the first edit, so Escape ended this one without calling the
    // handler.
    EXPECT_EQ(ended.size(), 1u);
    EXPECT_EQ(Text(r, C::COL_COMMENTS), "");

    // Typing on an auction row's tree cell opens nothing.
    grid->SetFocusCell(r, C::COL_TREE);
    QTest::keyClick(grid.get(), Qt::Key_B);
    EXPECT_EQ(openEditor(), nullptr);
}

TEST_F(GridTest, MaxBidInTheOtherNumberConventionAndOverflowingQuantityAreRefused) {
    Group("Root", "G");
    Item("G", "1", [](CEbayItemThread& i) { i.SetQuantity(5); });
    const int r = Row("1");
    std::vector<std::pair<int, int>> ended;
    grid->SetEndEditHandler([&](int row, int column) { ended.push_back({row, column}); });
    struct Case {
        int column;
        const char* text;
        bool accepted;
    };
    // A separator for thousands must be followed by three digits, so "1,23.00" is refused, and
    // there can be one decimal point only, which rules out "1.2.3". "12,5" and "1.234,50" follow
    // the other convention. An empty maximum bid is allowed. The last quantity has eleven digits
    // and exceeds a 32-bit integer.
    const Case cases[] = {
        {C::COL_MAX_BID, "1,234.50", true},  {C::COL_MAX_BID, "12.5", true},     {C::COL_MAX_BID, "", true},
        {C::COL_MAX_BID, "1.234,50", false}, {C::COL_MAX_BID, "1,23.00", false}, {C::COL_MAX_BID, "1.2.3", false},
        {C::COL_MAX_BID, "12,5", false},     {C::COL_MAX_QTY, "4", true},        {C::COL_MAX_QTY, "99999999999", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        refusals.clear();
        ended.clear();
        // A known text is put in the cell before each case. After a refusal it must still be
        // there, so a refused input leaves no trace in the cell.
        grid->SetItemText(r, c.column, "old");
        // The edit is ended directly with the text given, without an editor. The filter that
        // checks single keys is left out, so this tests the check made at the end of an edit.
        grid->EndCellEdit(r, c.column, c.text, true);
        EXPECT_EQ(ended.size(), c.accepted ? 1u : 0u);
        EXPECT_EQ(refusals.size(), c.accepted ? 0u : 1u);
        EXPECT_EQ(Text(r, c.column), c.accepted ? std::string(c.text) : std::string("old"));
        if (!c.accepted) {
            EXPECT_NE(refusals[0].find("INVALID INPUT"), std::string::npos);
        }
    }
    // A German site writes the other way round.
    theSettings.SetString("Location", "Germany");
    refusals.clear();
    grid->EndCellEdit(r, C::COL_MAX_BID, "1.234,50", true);
    EXPECT_TRUE(refusals.empty());
    grid->EndCellEdit(r, C::COL_MAX_BID, "1,234.50", true);
    EXPECT_EQ(refusals.size(), 1u);
}

TEST_F(GridTest, GroupRenamedInPlaceRefusesAnotherGroupsName) {
    CGroup* a = Group("Root", "A");
    Group("Root", "B");
    const int r = grid->FindGroupRow("A");
    grid->EndCellEdit(r, C::COL_TREE, "B", true);
    // A refused name shows one message, and both the cell and the group keep "A". The group's name
    // and the row's text are checked separately, because the edit has to leave both alone.
    EXPECT_EQ(messageBoxes.size(), 1u);
    EXPECT_EQ(messageBoxes[0], "Group with this name already exists!");
    EXPECT_EQ(Text(r, C::COL_TREE), "A");
    EXPECT_EQ(a->GetName(), "A");
    // The group's own name is already taken, but by the group itself, so ending the edit unchanged
    // must not count as a conflict. The number of messages stays at one.
    grid->EndCellEdit(r, C::COL_TREE, "A", true);  // its own name
    EXPECT_EQ(messageBoxes.size(), 1u);
    grid->EndCellEdit(r, C::COL_TREE, "C", true);
    EXPECT_EQ(a->GetName(), "C");
    EXPECT_EQ(grid->FindGroupRow("C"), r);
    // Auction rows never open an editor in column 0.
    Item("C", "5");
    // Column 0 can be edited only in a group's row, where it holds the name.
    EXPECT_FALSE(CGroupTreeCell::CanEdit(*grid, Row("5")));
    EXPECT_TRUE(CGroupTreeCell::CanEdit(*grid, r));
}

TEST_F(GridTest, GroupTreeCellShowsWonOfAllowedWins) {
    CGroup* g = Group("Root", "G");
    g->SetAllowedWins(3);
    // The auction is ended and winning, so it counts as one win of the three allowed. With -1
    // there is no limit, and the cell shows the name alone.
    Item("G", "1", [](CEbayItemThread& i) { i.SetFlags(ITEM_FLAG_WINNING | ITEM_FLAG_ENDED); });
    EXPECT_EQ(CGroupTreeCell::DrawText(g, "G").toStdString(), "G  (1 / 3 allowed wins)");
    g->SetAllowedWins(-1);
    EXPECT_EQ(CGroupTreeCell::DrawText(g, "G").toStdString(), "G");
}

TEST_F(GridTest, GroupSettingsDialogEditsNameWinsAndColours) {
    CGroup* g = Group("Root", "G");
    Group("Root", "Other");
    // The list offers 22 entries and 25 is none of them, so the dialog opens with nothing selected
    // (-1). Confirming with nothing selected must leave the group's value as it is and not replace
    // it with some default.
    g->SetAllowedWins(25);  // not in the list
    CGroupSettings dlg;
    dlg.SetGroup(g);
    dlg.SetGrid(grid.get());
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Group Properties: G");
    EXPECT_EQ(dlg.AllowWinsList()->count(), 22);
    EXPECT_EQ(dlg.AllowWinsList()->currentIndex(), -1);
    dlg.OnOK();
    EXPECT_EQ(g->GetAllowedWins(), 25);  // kept

    dlg.NameEdit()->setText(QStringLiteral("Other"));
    dlg.OnOK();
    EXPECT_NE(dlg.GetLastRefusal().indexOf(QStringLiteral("Group with this name already exists.")), -1);
    // The name is refused, so the group keeps its old one. The dialog stays usable, and the next
    // attempt with a free name goes through.
    EXPECT_EQ(g->GetName(), "G");

    dlg.NameEdit()->setText(QStringLiteral("Renamed"));
    // The index is not the number of wins: entry 0 stands for no limit, stored as -1, and entry 1
    // for zero wins. The check after the next confirmation covers entry 0.
    dlg.AllowWinsList()->setCurrentIndex(1);  // "0"
    dlg.BackgroundPicker()->SetColour(0x00FF00);
    dlg.OnOK();
    EXPECT_EQ(g->GetName(), "Renamed");
    // The row's place depends on where "Other" stands: if that is row 1, the renamed group is in
    // row 2, otherwise in row 1. Renaming must not move it.
    EXPECT_EQ(grid->FindGroupRow("Renamed"), 1 + (grid->FindGroupRow("Other") == 1 ? 1 : 0));
    EXPECT_EQ(g->GetAllowedWins(), 0);
    EXPECT_EQ(g->GetBackgroundColor(), 0x00FF00u);
    dlg.AllowWinsList()->setCurrentIndex(0);
    dlg.OnOK();
    EXPECT_EQ(g->GetAllowedWins(), -1);

    // The main window then has the row recoloured; the change shows once that is handled.
    const int row = grid->FindGroupRow("Renamed");
    // The dialog has changed the group but not its row. The colour reaches the cell only through
    // the message posted next, and only once the event loop has handled it.
    EXPECT_NE(Cell(row, C::COL_TREE).bg, 0x00FF00u);
    grid->PostGroupChanged(g);
    QApplication::processEvents();
    EXPECT_EQ(Cell(row, C::COL_TREE).bg, 0x00FF00u);
}

// --- drag and drop -----------------------------------------------------------------------------------

TEST_F(GridTest, GroupNeverDropsIntoItsOwnSubtreeOrASelectedGroupsDescendant) {
    Group("Root", "A");
    Group("A", "A1");
    Group("A1", "A2");
    Group("Root", "B");
    Group("B", "B1");
    Group("Root", "C");
    grid->show();
    // The middle of a group's row in column 2, looked up when called, so it stays right after rows
    // have moved.
    auto centre = [&](std::string_view name) {
        return grid->GetCellRect(grid->FindGroupRow(name), 2).center();
    };

    // The drag starts from the focus row, while the selection decides what else goes along; both
    // are therefore set to A.
    grid->SetFocusCell(grid->FindGroupRow("A"), 2);
    grid->SelectRow(grid->FindGroupRow("A"));
    ASSERT_TRUE(grid->BeginDragOfFocusRow());
    // A group cannot become its own child or a child of something below it, as the tree would then
    // contain a loop. So A refuses itself, A1 and A2, at any depth, while C, outside its subtree,
    // is accepted.
    EXPECT_FALSE(grid->OnDragOver(centre("A")));
    EXPECT_FALSE(grid->OnDragOver(centre("A1")));
    EXPECT_FALSE(grid->OnDragOver(centre("A2")));
    EXPECT_TRUE(grid->OnDragOver(centre("C")));
    // With B selected too, B's subgroup is refused as well.
    grid->SelectRows({grid->FindGroupRow("A"), grid->FindGroupRow("B")});
    EXPECT_FALSE(grid->OnDragOver(centre("B1")));
    EXPECT_TRUE(grid->OnDragOver(centre("C")));
    ASSERT_TRUE(grid->OnDrop(centre("C")));
    // Both selected groups arrive as children of C, and their own subgroups stay inside them: A
    // goes from level 1 to 2 and A2 with it from 3 to 4.
    EXPECT_EQ(list.FindGroup("C")->GetChildCount(false), 2);
    const int c = grid->FindGroupRow("C");
    EXPECT_EQ(grid->GetRowLevel(grid->FindGroupRow("A")), 2);
    EXPECT_EQ(grid->GetRowLevel(grid->FindGroupRow("A2")), 4);
    EXPECT_GT(grid->FindGroupRow("A"), c);
    // The row of a subgroup that moved along must still lead to the same group in the list.
    EXPECT_EQ(grid->GetRowGroup(grid->FindGroupRow("A1")), list.FindGroup("A1"));
}

TEST_F(GridTest, AuctionsDroppedOnEmptySpaceGoToTheRootAtTheEnd) {
    Group("Root", "G");
    Group("Root", "H");
    CEbayItemThread* item = Item("G", "1");
    grid->show();
    const int r = Row("1");
    grid->SetFocusCell(r, 2);
    grid->SelectRow(r);
    ASSERT_TRUE(grid->BeginDragOfFocusRow());
    // Onto an auction row: refused.
    EXPECT_FALSE(grid->OnDragOver(grid->GetCellRect(r, 2).center()));
    // Two pixels above the lower edge of the viewport, with four short rows above it, is empty
    // space. A drop there means the root of the tree.
    const QPoint below(10, grid->viewport()->height() - 2);
    EXPECT_TRUE(grid->OnDragOver(below));
    ASSERT_TRUE(grid->OnDrop(below));
    // A drop on empty space goes to the end, unlike a newly added auction, which stands directly
    // below its parent. In the list it is the root's only auction, hence index 0.
    EXPECT_EQ(Row("1"), grid->GetRowCount() - 1);
    EXPECT_EQ(grid->GetRowLevel(Row("1")), 1);
    EXPECT_EQ(list.GetRoot()->FindLeafIndex(item->GetAuctionId()), 0);
    EXPECT_TRUE(list.IsModified());
    // The drop ends the drag, so the grid no longer names a dragged auction.
    EXPECT_EQ(grid->GetDraggedItem(), nullptr);
}

TEST_F(GridTest, DraggingTowardsAGroupOutOfViewScrollsTheGrid) {
    for (int i = 0; i < 30; ++i) Group("Root", "Group " + std::to_string(i));
    CEbayItemThread* item = Item("Group 29", "1");
    (void)item;
    grid->resize(600, 200);
    grid->show();
    QApplication::processEvents();
    // New groups go to the top, so "Group 29" stands in row 1 and its auction in row 2. The
    // dragged row is therefore in view while the view is at the top, with the older groups out of
    // sight below.
    const int r = Row("1");
    ASSERT_EQ(r, 2) << "the last group added stands first";
    grid->SetFocusCell(r, 2);
    grid->SelectRow(r);
    ASSERT_TRUE(grid->BeginDragOfFocusRow());
    QScrollBar* bar = grid->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_EQ(bar->value(), 0);
    QMimeData mime;
    mime.setText(QStringLiteral("1"));
    const QPoint nearBottom(40, grid->viewport()->height() - 4);
    QCursor::setPos(grid->viewport()->mapToGlobal(nearBottom));  // where the view looks while it scrolls
    QDragMoveEvent move(nearBottom, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The handler is called directly through TestGrid, which makes it public; no system drag runs.
    static_cast<TestGrid&>(*grid).dragMoveEvent(&move);
    EXPECT_TRUE(move.isAccepted()) << "the root takes the drop below the rows";
    // Measures real time, since Qt's own timers do the scrolling and know nothing of the test's
    // clock. The loop below lets events run until the bar moves or the scaled limit of two seconds
    // is reached.
    QElapsedTimer waited;
    waited.start();
    while (bar->value() == 0 && waited.elapsed() < qbtest::Scaled(2000ms).count()) QTest::qWait(20);
    EXPECT_GT(bar->value(), 0) << "the grid scrolls while the pointer rests near its bottom edge";
    grid->OnDragLeave();
}

TEST_F(GridTest, MoveByStateMovesRowsAndListEntries) {
    Group("Root", "G");
    Group("Root", "Archive");
    Item("G", "1", [](CEbayItemThread& i) { i.SetFlags(ITEM_FLAG_ENDED); });
    Item("G", "2");
    // The list moves the auctions that carry the flag and tells the grid through its callback, so
    // rows and tree change together. Auction 2 has not ended and is not asked for.
    list.MoveItemsByState("Archive", ITEM_FLAG_ENDED, MoveByStateCallback, grid.get());
    EXPECT_EQ(list.FindGroup("Archive")->GetLeafCount(false), 1);
    // The moved auction stands directly below the row of its new group, one level deeper than the
    // group.
    EXPECT_EQ(Row("1"), grid->FindGroupRow("Archive") + 1);
    EXPECT_EQ(grid->GetRowLevel(Row("1")), 2);
}

// --- drawing ---------------------------------------------------------------------------------------

TEST_F(GridTest, ButtonCellsDrawWithTheVisualStyleBindingAndPlainWithoutIt) {
    Group("Root", "G");
    CEbayItemThread* item = Item("G", "1", [](CEbayItemThread& i) { i.SetFlags(ITEM_FLAG_HAS_CURRENT_BID); });
    grid->RewriteItemRow(item);
    const int r = Row("1");
    const QRect cell(0, 0, grid->GetColumnWidth(C::COL_ACTION), 21);
    const QRect bid = CGridBtnCell::ButtonRects(cell, Cell(r, C::COL_ACTION).buttons)[0];
    // Draws the one cell into an image of its own through the grid's delegate. The grid need not
    // be shown, and the two results can be compared pixel by pixel.
    auto paint = [&] {
        QImage image(cell.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        auto* delegate = static_cast<qbgrid::GridCellDelegate*>(grid->itemDelegate());
        delegate->PaintCell(&p, cell, r, C::COL_ACTION, false);
        return image;
    };

    // Without the binding: the plain raised button, light above and to the left, dark below and
    // to the right.
    ASSERT_EQ(CUxThemeLoader::Instance(), nullptr);
    // Two points tell the raised look: the top edge, two pixels in from the corner, has the
    // palette's light colour, and the right edge, two pixels up from the corner, its shadow
    // colour.
    const QImage plain = paint();
    const QPalette pal = grid->palette();
    EXPECT_EQ(plain.pixel(bid.topLeft() + QPoint(2, 0)), pal.color(QPalette::Light).rgba());
    EXPECT_EQ(plain.pixel(bid.bottomRight() - QPoint(0, 2)), pal.color(QPalette::Shadow).rgba());

    // With it: the style's own button, as the binding draws it.
    CUxThemeLoader binding;
    const QImage themed = paint();
    QImage expected(cell.size(), QImage::Format_ARGB32);
    // The expected picture starts from the background the grid painted, taken from a corner
    // outside the button, so that only the button itself can make a difference.
    expected.fill(themed.pixel(0, 0));  // the cell's background
    {
        // The inner block ends the painter before the image is read. The binding is asked for the
        // same button in the same rectangle and with the same state that the grid should use.
        QPainter p(&expected);
        ASSERT_EQ(binding.DrawThemeBackground(binding.OpenThemeData(grid.get(), QStringLiteral("BUTTON")), &p,
                                              QStyle::PE_PanelButtonCommand,
                                              QStyle::State_Enabled | QStyle::State_Raised, bid, &cell),
                  CUxThemeLoader::kThemeOk);
    }
    // Makes sure that the binding changes anything at all: if both ways drew the same, the
    // comparison of the frame below would prove nothing.
    EXPECT_NE(themed.copy(bid), plain.copy(bid));
    // The button's frame (its picture in the middle aside) is the style's.
    for (const QPoint p :
         {bid.topLeft() + QPoint(3, 0), bid.topLeft() + QPoint(0, 3), QPoint(bid.right(), bid.center().y())})
        EXPECT_EQ(themed.pixel(p), expected.pixel(p)) << p.x() << "," << p.y();
}

// --- screenshot ---------------------------------------------------------------------------------------

TEST_F(GridTest, ScreenshotOfAuctionsInEachState) {
    CUxThemeLoader binding;  // the program's themed buttons
    CGroup* g = Group("Root", "Cameras");
    g->SetAllowedWins(2);
    Group("Root", "Books");
    // Builds the setup for one auction in the picture. A negative `left` puts the end in the past,
    // as the ended and the won auction need. `this` is captured for the clock; the values are
    // copied, since the returned function outlives this call.
    auto setup = [&](const char* title, int64_t bid, uint32_t flags, std::chrono::seconds left, int64_t maxBid) {
        return [=, this](CEbayItemThread& i) {
            i.SetTitle(title);
            i.SetCurrency("$");
            i.SetCurrentBidCents(bid);
            i.SetBidCount("4");
            i.SetQuantity(1);
            i.SetMaxQuantity(1);
            i.SetMaxBidCents(maxBid);
            i.SetSeller("seller_one");
            i.SetHighBidder((flags & ITEM_FLAG_WINNING) ? "me" : "someone");
            i.SetEndTime(clock.Now() + left);
            i.SetFlags(flags | ITEM_FLAG_HAS_CURRENT_BID);
        };
    };
    Item("Cameras", "110000000001", setup("Armed: vintage rangefinder", 4200, ITEM_FLAG_SNIPE_ENABLED, 3h, 9000));
    Item("Cameras", "110000000002",
         setup("Winning: 50mm lens", 7600, ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_WINNING, 9s, 12000));
    // The maximum of 25.00 lies below the bid of 31.00, so this auction also shows the red frame
    // around the maximum bid.
    Item("Cameras", "110000000003",
         setup("Losing: flash unit", 3100, ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_LOSING, 40min, 2500));
    Item("Books", "110000000004", setup("Ended: old atlas", 1500, ITEM_FLAG_ENDED | ITEM_FLAG_LOSING, -1h, 1200));
    Item("Books", "110000000005",
         setup("Won: first edition 100%%", 9900, ITEM_FLAG_ENDED | ITEM_FLAG_WINNING, -2h, 15000));
    grid->OnGridItemChanged(0, 0);
    // Stops on the sixth tick because the warning frame is on then, as in the blink test above.
    // The ticks also fill the time column, which the rewrite before them leaves to the timer.
    for (int i = 0; i < 6; ++i) Tick();
    grid->AnimateStatusIcons();
    grid->ApplyShowSeparatorsSetting();
    grid->resize(1250, 220);
    grid->show();
    QApplication::processEvents();
    QDir().mkpath(QStringLiteral(QB_SCREENSHOT_DIR));
    const QString path = QStringLiteral(QB_SCREENSHOT_DIR "/grid-states.png");
    ASSERT_TRUE(grid->grab().save(path));
}

}  // namespace
