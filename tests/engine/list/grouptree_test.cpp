// The group tree: events and their order, searches, moves, the group settings, the group-wide
// operations, and the workers that a group stops when it goes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Quillbeam/engine/auction/BalloonLog.h"
#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/list/Group.h"
#include "tests/engine/TestAuctions.h"

namespace {

using qbtest::EventRecorder;
using qbtest::RecordedEvent;
using qbtest::TestItem;
using E = TreeNodeEvent;

// Root
//   A            (items 1, 2)
//     A1         (item 3)
//       Twin     (item 4)
//   B            (item 5)
//     Twin       (item 6)
// root's own item 7
class GroupTreeTest : public ::testing::Test {
protected:
    // The order of the Add calls fixes the indexes that the tests use: items[n] holds the auction
    // numbered n + 1. items[0] to items[3] lie below A, items[4] and items[5] below B, and
    // items[6] is the root's own.
    void SetUp() override {
        a = AddGroup(root, "A");
        a1 = AddGroup(*a, "A1");
        twinDeep = AddGroup(*a1, "Twin");
        b = AddGroup(root, "B");
        twinB = AddGroup(*b, "Twin");
        Add(*a, "1");
        Add(*a, "2");
        Add(*a1, "3");
        Add(*twinDeep, "4");
        Add(*b, "5");
        Add(*twinB, "6");
        Add(root, "7");
    }

    // The raw pointer is taken before the move, because the unique_ptr is empty afterwards. The
    // parent then owns the group, so the returned pointer is good only until that group is
    // removed.
    static CGroup* AddGroup(CTreeNode& parent, const std::string& name) {
        auto group = std::make_unique<CGroup>(name);
        CGroup* raw = group.get();
        parent.AddChild(std::move(group));
        return raw;
    }
    // The extra reference in items lets a test still question an auction after the tree has
    // dropped it. Auctions that a test adds itself start at items[7].
    std::shared_ptr<TestItem> Add(CTreeNode& group, const std::string& number, uint32_t flags = 0) {
        auto item = TestItem::Make(number, flags);
        group.AddLeaf(item);
        items.push_back(item);
        return item;
    }
    // Called after the tree is built, so the events of building it are not recorded. Setting the
    // callback on the root is enough to hear from the groups already below it.
    void Record() {
        root.SetCallback(EventRecorder::Callback);
        root.SetCallbackContext(&recorder);
    }

    // The recorder outlives the tree, whose destructor still reports to it.
    EventRecorder recorder;
    // Declared before root as well: members are destroyed in reverse order, so the auctions are
    // still referenced while the root's destructor stops their workers.
    std::vector<std::shared_ptr<TestItem>> items;
    CGroup root{CGroup::kRootName};
    // Plain pointers into the tree. Once a test removes A, a, a1 and twinDeep all dangle.
    CGroup *a = nullptr, *a1 = nullptr, *twinDeep = nullptr, *b = nullptr, *twinB = nullptr;
};

TEST_F(GroupTreeTest, NewGroupHasItsStartValues) {
    CGroup group;
    EXPECT_EQ(group.GetAllowedWins(), -1);
    EXPECT_EQ(group.GetFontColor(), 0xFFFFFFu);
    EXPECT_EQ(group.GetBackgroundColor(), 0xBD814Fu);
    // An empty name can come from construction, although SetName refuses to set one later.
    EXPECT_EQ(group.GetName(), "");
    EXPECT_EQ(group.GetCallback(), nullptr);
    EXPECT_EQ(group.AsGroup(), &group);
}

TEST_F(GroupTreeTest, FindChildSearchesDepthFirstAndNeverFindsItself) {
    CTreeNode* parent = nullptr;
    int index = -1;
    EXPECT_EQ(root.FindChild("Twin", true, &parent, &index), twinDeep);  // under A, before B's
    EXPECT_EQ(parent, a1);
    EXPECT_EQ(index, 0);
    // Without recursion only A and B are looked at, and both Twins lie deeper.
    EXPECT_EQ(root.FindChild("Twin", false), nullptr);
    EXPECT_EQ(root.FindChild("B", false, &parent, &index), b);
    EXPECT_EQ(parent, &root);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(root.FindChild("Root", true), nullptr);
    EXPECT_EQ(root.FindChild("twin", true), nullptr);  // case counts
    // A descendant called "Root" is found, so the miss above is due to the search leaving out its
    // start node, not to the name itself.
    AddGroup(*twinB, "Root");
    EXPECT_NE(root.FindChild("Root", true), nullptr);
}

TEST_F(GroupTreeTest, FindItemSearchesOwnListFirstThenDepthFirst) {
    // This one becomes items[7]. The search must still return items[2], since A's subtree is
    // walked before B's.
    Add(*twinB, "3");  // a second auction with number 3, met after A1's
    CGroup* group = nullptr;
    int index = -1;
    EXPECT_EQ(root.FindItem("3", true, &group, &index), items[2].get());
    EXPECT_EQ(group, a1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(root.FindItem("7", false, &group, &index), items[6].get());
    EXPECT_EQ(root.FindItem("1", false, &group, &index), nullptr);
    // The hit before left index at 0, so -1 shows that a miss writes to it too.
    EXPECT_EQ(index, -1);
    // The group pointer may be null when the caller does not want the holder.
    EXPECT_EQ(root.FindItem("99", true, nullptr, &index), nullptr);
    EXPECT_EQ(index, -1);
}

TEST_F(GroupTreeTest, CountsAreOwnOrRecursive) {
    EXPECT_EQ(root.GetLeafCount(false), 1);
    // One auction of the root's own, four below A and two below B.
    EXPECT_EQ(root.GetLeafCount(true), 7);
    EXPECT_EQ(root.GetChildCount(false), 2);
    // A, A1, B and the two Twins; the root does not count itself.
    EXPECT_EQ(root.GetChildCount(true), 5);
}

TEST_F(GroupTreeTest, AddChildHandsTheCallbackToTheWholeSubtreeThenReports) {
    Record();
    auto sub = std::make_unique<CGroup>("New");
    // Inner joins while its parent has no callback yet, so it can get one only when the whole
    // subtree is added to B below.
    CGroup* inner = AddGroup(*sub, "Inner");
    recorder.onEvent = [&](CTreeNode* node, const TreeNodeObject& object, TreeNodeEvent event) {
        if (event == E::ChildAdded) {
            EXPECT_EQ(node->GetChild(node->GetChildCount(false) - 1), object.child);  // in the list already
        }
    };
    ASSERT_TRUE(b->AddChild(std::move(sub)));
    // One event for the group that was added; Inner, which came along inside it, is not reported.
    // A group event carries the id 0.
    EXPECT_EQ(recorder.events, (std::vector<RecordedEvent>{{E::ChildAdded, "B", "New", 0}}));
    EXPECT_EQ(inner->GetCallback(), &EventRecorder::Callback);
    EXPECT_EQ(inner->GetCallbackContext(), &recorder);

    recorder.events.clear();
    auto item = TestItem::Make("42");
    ASSERT_TRUE(inner->AddLeaf(item));
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].event, E::LeafAdded);
    EXPECT_EQ(recorder.events[0].node, "Inner");
    EXPECT_EQ(recorder.events[0].object, "42");
    EXPECT_EQ(recorder.events[0].id, item->GetAuctionId());
    EXPECT_FALSE(inner->AddLeaf(nullptr));
}

TEST_F(GroupTreeTest, WalkVisitsLeavesThenEachChildWithItsWalk) {
    Record();
    root.Walk(true);
    // Item 7 was added last but comes first, because a group's own leaves go before its children.
    // Each child is reported just before its own contents.
    const std::vector<std::pair<E, std::string>> expected = {
        {E::LeafVisited, "7"},   {E::ChildVisited, "A"}, {E::LeafVisited, "1"},     {E::LeafVisited, "2"},
        {E::ChildVisited, "A1"}, {E::LeafVisited, "3"},  {E::ChildVisited, "Twin"}, {E::LeafVisited, "4"},
        {E::ChildVisited, "B"},  {E::LeafVisited, "5"},  {E::ChildVisited, "Twin"}, {E::LeafVisited, "6"},
    };
    ASSERT_EQ(recorder.events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(recorder.events[i].event, expected[i].first) << i;
        EXPECT_EQ(recorder.events[i].object, expected[i].second) << i;
    }
    recorder.events.clear();
    // Without recursion the subgroups are not even reported, which leaves just item 7.
    root.Walk(false);
    EXPECT_EQ(recorder.events.size(), 1u);
}

TEST_F(GroupTreeTest, RemovingAGroupReportsItThenItsAuctionsAndSubgroups) {
    Record();
    recorder.onEvent = [](CTreeNode*, const TreeNodeObject& object, TreeNodeEvent event) {
        // Still alive when reported.
        if (event == E::ChildRemoved) {
            EXPECT_FALSE(object.child->GetName().empty());
        }
        if (event == E::LeafRemoved) {
            EXPECT_FALSE(object.leaf->GetItemNumber().empty());
        }
    };
    ASSERT_TRUE(root.RemoveChild(0));  // A
    // Top down, like the walk: a group, then its auctions, then its subgroups. That makes three
    // groups and four auctions.
    const std::vector<std::pair<E, std::string>> expected = {
        {E::ChildRemoved, "A"}, {E::LeafRemoved, "1"},     {E::LeafRemoved, "2"}, {E::ChildRemoved, "A1"},
        {E::LeafRemoved, "3"},  {E::ChildRemoved, "Twin"}, {E::LeafRemoved, "4"},
    };
    ASSERT_EQ(recorder.events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(recorder.events[i].event, expected[i].first) << i;
        EXPECT_EQ(recorder.events[i].object, expected[i].second) << i;
    }
    EXPECT_EQ(root.GetChildCount(false), 1);
    // One child is left, so 5 is past the end. An index out of range is refused with false, as is
    // the negative one below.
    EXPECT_FALSE(root.RemoveChild(5));
    EXPECT_FALSE(root.RemoveLeaf(-1));
}

// MoveChild takes the target's name first and then the name of the group to move. A move into the
// group's own subtree would cut that part off from the root.
TEST_F(GroupTreeTest, MoveChildRefusesItsOwnSubtree) {
    EXPECT_FALSE(root.MoveChild("A1", "A"));    // into its own child
    // The name lookup meets the Twin below A1 first. Had it picked the one below B, this move
    // would be legal.
    EXPECT_FALSE(root.MoveChild("Twin", "A"));  // into a grandchild
    EXPECT_FALSE(root.MoveChild("A", "A"));     // into itself
    EXPECT_FALSE(root.MoveChild("Nowhere", "B"));
    EXPECT_FALSE(root.MoveChild("B", "Nothing"));
    // A1 and its Twin are still there, so the refused moves changed nothing.
    EXPECT_EQ(a->GetChildCount(true), 2);

    Record();
    EXPECT_TRUE(root.MoveChild("B", "A1"));  // with its subtree, no event
    EXPECT_TRUE(recorder.events.empty());
    // A moved group goes to the end of the list, here behind B's own Twin.
    EXPECT_EQ(b->GetChild(1), a1);
    EXPECT_EQ(a->GetChildCount(false), 0);
    // The root's name is accepted as a target, although FindChild on the root does not find the
    // root itself.
    EXPECT_TRUE(root.MoveChild("Root", "A1"));  // back up to the root
    EXPECT_EQ(root.GetChild(2), a1);
}

TEST_F(GroupTreeTest, MoveItemKeepsTheAuction) {
    const AuctionId id = items[0]->GetAuctionId();

    EXPECT_FALSE(root.MoveItem("A", "1"));        // A holds it already
    EXPECT_FALSE(root.MoveItem("Missing", "1"));  // no such group
    EXPECT_FALSE(root.MoveItem("B", "99"));       // no such auction
    Record();
    EXPECT_TRUE(root.MoveItem("B", "1"));
    EXPECT_TRUE(recorder.events.empty());
    // Appended behind item 5, and it is the same object, not a copy.
    EXPECT_EQ(b->GetLeaf(1), items[0].get());
    EXPECT_EQ(root.FindItemById(id), items[0].get());
    EXPECT_TRUE(root.MoveItemById("Root", id));
    EXPECT_EQ(root.GetLeaf(1), items[0].get());
    // The auction is already in the root's list, so there is nothing to move.
    EXPECT_FALSE(root.MoveItemById("Root", id));
}

TEST_F(GroupTreeTest, RenamingRefusesRootAndEmpty) {
    EXPECT_FALSE(a->SetName("Root"));
    EXPECT_FALSE(a->SetName(""));
    EXPECT_EQ(a->GetName(), "A");
    // Only the exact root name is reserved; a longer name that starts with it is fine.
    EXPECT_TRUE(a->SetName("Root2"));
    EXPECT_TRUE(a->SetName("B"));  // two groups may share a name
}

TEST_F(GroupTreeTest, GroupWideOperationsVisitSubgroupsFirst) {
    std::vector<std::string> order;
    a->ForEachItem([&](CEbayItemThread& item) { order.push_back(item.GetItemNumber()); });
    // The reverse of the walk's order: the deepest group comes first (Twin's 4, then A1's 3), and
    // A's own auctions come last in list order.
    EXPECT_EQ(order, (std::vector<std::string>{"4", "3", "1", "2"}));
}

TEST_F(GroupTreeTest, WonItemsAreWinningAndEnded) {
    items[0]->SetStatusFlags(ITEM_FLAG_WINNING | ITEM_FLAG_ENDED);
    // A further flag does not matter, as long as winning and ended are both set.
    items[2]->SetStatusFlags(ITEM_FLAG_WINNING | ITEM_FLAG_ENDED | ITEM_FLAG_SNIPE_ENABLED);
    items[3]->SetStatusFlags(ITEM_FLAG_WINNING);  // not ended yet
    items[1]->SetStatusFlags(ITEM_FLAG_ENDED | ITEM_FLAG_LOSING);
    items[4]->SetStatusFlags(ITEM_FLAG_WINNING | ITEM_FLAG_ENDED);  // in B
    // items[0] and items[2] have both flags. A1 sees just items[2], and the root adds items[4]
    // from B.
    EXPECT_EQ(a->GetWonItemCount(), 2);
    EXPECT_EQ(a1->GetWonItemCount(), 1);
    EXPECT_EQ(root.GetWonItemCount(), 3);
}

TEST_F(GroupTreeTest, DisableSnipingSwitchesEveryAuctionOffAndTellsTheGrid) {
    qbtest::GridRecordingOwner owner;
    for (auto& item : items) {
        // The winning flag is set as well, to show below that only the snipe flag is cleared.
        item->SetStatusFlags(ITEM_FLAG_SNIPE_ENABLED | ITEM_FLAG_WINNING);
        item->SetOwner(&owner);
    }
    EXPECT_EQ(a->DisableSniping(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(items[i]->GetStatusFlags(), ITEM_FLAG_WINNING) << i;
    EXPECT_TRUE(items[4]->IsSnipeEnabled());  // B untouched
    // The grid is told by the auctions' ids, subgroups first.
    const std::vector<std::pair<uint32_t, intptr_t>> expected = {
        {UWM_GRID_ITEM_CHANGED, static_cast<intptr_t>(items[3]->GetAuctionId())},
        {UWM_GRID_ITEM_CHANGED, static_cast<intptr_t>(items[2]->GetAuctionId())},
        {UWM_GRID_ITEM_CHANGED, static_cast<intptr_t>(items[0]->GetAuctionId())},
        {UWM_GRID_ITEM_CHANGED, static_cast<intptr_t>(items[1]->GetAuctionId())}};
    EXPECT_EQ(owner.GridMessages(), expected);
    EXPECT_EQ(root.FindItemById(items[3]->GetAuctionId()), items[3].get());
    // The owner is a local that dies with this test body, while the auctions live on in the
    // fixture, so they must let go of it first.
    for (auto& item : items) item->SetOwner(nullptr);
}

TEST_F(GroupTreeTest, RefreshAndResetArePostedToEveryAuction) {
    for (auto& item : items) item->StartThread();
    ASSERT_TRUE(b->RefreshAllItems(false));
    ASSERT_TRUE(a->RefreshAllItems(true));
    ASSERT_TRUE(root.ResetAllBidParams());
    using Cmds = std::vector<std::pair<uint32_t, CThread::Param>>;
    for (int i = 0; i < 7; ++i) {
        Cmds expected;
        // The commands follow the order of the calls above. The four auctions below A got the
        // refresh with true (23), the two below B the one with false (9), and item 7 just the
        // reset (22), which comes last for each.
        if (i < 4) expected.push_back({23, 0});
        if (i == 4 || i == 5) expected.push_back({9, 0});
        expected.push_back({22, 0});
        // The workers take the commands on their own threads, so the count is awaited before the
        // contents are compared.
        EXPECT_TRUE(qbtest::WaitFor([&] { return items[i]->Commands().size() == expected.size(); })) << i;
        EXPECT_EQ(items[i]->Commands(), expected) << i;
    }
    root.ForEachItem([](CEbayItemThread& item) { item.StopThread(-1); });
}

TEST_F(GroupTreeTest, ClearAllMessageLogsEmptiesEveryLog) {
    for (auto& item : items) item->GetMessageLog().Add(CBalloonLog("Won", "text", CBalloonLog::kTypeSuccess));
    EXPECT_TRUE(b->ClearAllMessageLogs());
    EXPECT_EQ(items[4]->GetMessageLog().GetCount(), 0);
    EXPECT_EQ(items[5]->GetMessageLog().GetCount(), 0);
    // Item 1 is in A, outside the group that was cleared, and keeps its one entry.
    EXPECT_EQ(items[0]->GetMessageLog().GetCount(), 1);
}

TEST_F(GroupTreeTest, RemoveStoppedItemsRemovesEndedWorkersOnly) {
    // Three ended auctions in a row, one that runs, one never started.
    auto g = AddGroup(root, "Mixed");
    // Being neighbours matters: each removal shifts the following leaves down by one, so a loop
    // that stepped on regardless would skip the second of them.
    std::vector<std::shared_ptr<TestItem>> ended;
    for (int i = 0; i < 3; ++i) {
        auto item = Add(*g, "8" + std::to_string(i));
        // Set before the start, so that the worker cannot miss it.
        item->endAtOnce = true;
        item->StartThread();
        ended.push_back(item);
    }
    auto running = Add(*g, "90");
    running->StartThread();
    Add(*g, "91");
    // The workers end in their own time, and a removal before that would miss some of them.
    for (auto& item : ended)
        ASSERT_TRUE(qbtest::WaitFor([&] { return item->GetActivityStatus() == THREAD_STATUS_ENDED; }));

    Record();
    EXPECT_TRUE(root.RemoveStoppedItems(true));
    // Three removals in the whole tree: the fixture's seven auctions, which were not started, stay
    // as well.
    EXPECT_EQ(recorder.events.size(), 3u);
    EXPECT_EQ(g->GetLeafCount(false), 2);
    EXPECT_EQ(g->GetLeaf(0), running.get());
    // Nothing has stopped since, and false reports that no auction was removed.
    EXPECT_FALSE(root.RemoveStoppedItems(true));
    running->StopThread(-1);
}

// --- Workers stop when their group goes -------------------------------------------------------

TEST_F(GroupTreeTest, RemovingAGroupStopsItsWorkersAndWaitsForThem) {
    for (auto& item : items) item->StartThread();
    // The delays must be in place before the group is removed, as that is when the workers are
    // told to stop.
    items[0]->stopDelayMs = 300;  // a worker that takes its time to end
    items[3]->stopDelayMs = 200;  // two levels down
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(root.RemoveChild(0));  // A with A1 and Twin
    const auto took = std::chrono::steady_clock::now() - start;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(items[i]->HasThreadEnded()) << i;
    // At least the longest single delay, so RemoveChild did block until the slowest worker was
    // done.
    EXPECT_GE(took, std::chrono::milliseconds(300));
    // The bound is the number of checks times their interval. Staying below it shows that the wait
    // ends with the workers instead of running its full length.
    EXPECT_LT(took, std::chrono::milliseconds(CGroup::kStopChecksOnDestroy * CThread::kCheckIntervalMs));
    // These three are outside A and keep running until the fixture's root is destroyed.
    for (int i = 4; i < 7; ++i) EXPECT_TRUE(items[i]->IsThreadRunning()) << i;
}

TEST_F(GroupTreeTest, DestroyingTheRootStopsEveryWorker) {
    auto tree = std::make_unique<CGroup>(CGroup::kRootName);
    auto sub = AddGroup(*tree, "Sub");
    std::vector<std::shared_ptr<TestItem>> started;
    // Odd values of i go to Sub and even ones to the root, ten each, so both levels have workers
    // to stop.
    for (int i = 0; i < 20; ++i) {
        auto item = TestItem::Make(std::to_string(i + 1));
        (i % 2 ? static_cast<CTreeNode*>(sub) : tree.get())->AddLeaf(item);
        item->StartThread();
        started.push_back(item);
    }
    tree.reset();
    // Asked at once, without WaitFor: the destructor must not return before the workers have
    // ended. The references in started keep the objects alive for this.
    for (auto& item : started) EXPECT_TRUE(item->HasThreadEnded());
}

TEST_F(GroupTreeTest, DeleteItemFindsItTwoLevelsDownAndStopsItsWorker) {
    for (auto& item : items) item->StartThread();
    Record();
    EXPECT_TRUE(a->DeleteItem("4"));  // A > A1 > Twin
    EXPECT_TRUE(items[3]->HasThreadEnded());
    ASSERT_EQ(recorder.events.size(), 1u);
    // The event names the group that held the auction, not A, on which DeleteItem was called.
    EXPECT_EQ(recorder.events[0], (RecordedEvent{E::LeafRemoved, "Twin", "4", items[3]->GetAuctionId()}));
    EXPECT_EQ(twinDeep->GetLeafCount(false), 0);
    EXPECT_FALSE(a->DeleteItem("5"));  // in B, not below A
    EXPECT_FALSE(root.DeleteItem("404"));
    // The failed delete from A must not have stopped the auction of that number in B.
    EXPECT_TRUE(items[4]->IsThreadRunning());
}

TEST_F(GroupTreeTest, RemovedAuctionIsAskedToStop) {
    items[6]->StartThread();
    ASSERT_TRUE(root.RemoveLeaf(0));
    // Unlike after DeleteItem, the end is awaited here, since RemoveLeaf is only expected to ask
    // the worker to stop. Index 0 of the root's own list is item 7.
    EXPECT_TRUE(qbtest::WaitFor([&] { return items[6]->HasThreadEnded(); }));
}

}  // namespace
