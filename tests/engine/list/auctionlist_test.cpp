// The auction list: its operations on groups and auctions, the modified mark, loading (events in
// file order, workers started only afterwards) and the removals by state; the rescue copies of the
// list and the finding of the newest one at start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/list/AuctionList.h"
#include "Quillbeam/engine/list/Group.h"
#include "Quillbeam/engine/list/RescueCopy.h"
#include "tests/engine/TestAuctions.h"
#include "tests/support/TempDir.h"

namespace {

using qbtest::EventRecorder;
using qbtest::FileBytes;
using qbtest::RecordedEvent;
using qbtest::TestItem;
using E = TreeNodeEvent;

// Fixture that gives each test a fresh list with a recording owner and a factory of TestItems.
// Members are destroyed in reverse order, so the list goes first, while the owner, the auctions in
// made and the recorder it may still report to exist.
class AuctionListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loads take their auctions from this factory. The second reference kept in made lets a
        // test ask an auction about its worker after the list has dropped it. Auctions filed
        // through File() are built directly and do not get into made.
        list.SetItemFactory([this] {
            auto item = std::make_shared<TestItem>();
            made.push_back(item);
            return item;
        });
        list.SetOwner(&owner);
    }

    // The auctions that run and have the list's owner.
    int RunningWithOwner() const {
        // Looks at made alone, so an auction filed by File() is left out even when it runs. Each
        // comparison adds 0 or 1.
        int count = 0;
        for (const auto& item : made) count += item->IsThreadRunning() && item->GetOwner() == &owner;
        return count;
    }

    // Files through AddItem, which also starts the worker, so a test that uses this has live
    // threads. The check is an EXPECT because an ASSERT returns without a value and does not
    // compile in a function that returns something.
    std::shared_ptr<TestItem> File(const std::string& group, const std::string& number, uint32_t flags = 0) {
        auto item = TestItem::Make(number, flags);
        EXPECT_TRUE(list.AddItem(group, item));
        return item;
    }

    // Declared first: the list's tree reports to it until the list is gone.
    EventRecorder recorder;
    qbtest::GridRecordingOwner owner;
    std::vector<std::shared_ptr<TestItem>> made;
    CAuctionList list;
};

// The root exists from the start but FindGroup does not find it, although AddGroup accepts its
// name as a parent. Code that needs the root has to use GetRoot.
TEST_F(AuctionListTest, StartsWithAnEmptyRootNamedRoot) {
    EXPECT_EQ(list.GetRoot()->GetName(), "Root");
    EXPECT_EQ(list.GetRoot()->GetChildCount(true), 0);
    EXPECT_FALSE(list.IsModified());
    EXPECT_EQ(list.FindGroup("Root"), nullptr);
}

TEST_F(AuctionListTest, AddGroupUnderAParentOrUnderTheRoot) {
    EXPECT_TRUE(list.AddGroup("Root", "General Group"));
    EXPECT_TRUE(list.IsModified());
    EXPECT_TRUE(list.AddGroup("General Group", "Sub"));
    EXPECT_EQ(list.FindGroup("Sub"), list.FindGroup("General Group")->GetChild(0));
    // An unknown parent is no failure: the group lands under the root, here as child 1 after
    // General Group.
    EXPECT_TRUE(list.AddGroup("No such parent", "Orphan"));
    EXPECT_EQ(list.GetRoot()->GetChild(1), list.FindGroup("Orphan"));
    EXPECT_TRUE(list.AddGroup("Root", "General Group"));  // no test for an existing name
    // Direct children only: General Group, Orphan and the second General Group make 3. Sub lies
    // one level down and is not counted.
    EXPECT_EQ(list.GetRoot()->GetChildCount(false), 3);

    // Cleared because the adds above set the mark, which would hide whether the calls with a depth
    // of 2 and 1 touch it.
    list.SetModified(false);
    EXPECT_FALSE(list.AddGroup("Root", "Deep", 2));
    EXPECT_TRUE(list.AddGroup("Root", "Inner", 1));
    EXPECT_FALSE(list.IsModified());  // only depth 0 marks the list
}

TEST_F(AuctionListTest, AddItemFilesStartsAndMarks) {
    ASSERT_TRUE(list.AddGroup("Root", "G"));
    list.SetModified(false);
    auto item = TestItem::Make("123");
    // The refused calls come first and use the same auction, so that its worker and the modified
    // mark are seen untouched before the call that succeeds changes both.
    EXPECT_FALSE(list.AddItem("Missing", item));
    EXPECT_FALSE(item->IsThreadRunning());
    EXPECT_FALSE(list.IsModified());
    EXPECT_FALSE(list.AddItem("Root", item));  // the root itself is never found

    ASSERT_TRUE(list.AddItem("G", item));
    EXPECT_TRUE(list.IsModified());
    EXPECT_EQ(item->GetOwner(), &owner);
    // The worker reaches this state on its own thread some time after AddItem has returned, so the
    // status is polled and not read once.
    EXPECT_TRUE(qbtest::WaitFor([&] { return item->GetActivityStatus() == THREAD_STATUS_RUNNING; }));
    const AuctionId id = item->GetAuctionId();
    EXPECT_EQ(list.FindItemById(id), item);
    EXPECT_TRUE(list.Contains(item.get()));
    CGroup* group = nullptr;
    int index = -1;
    EXPECT_EQ(list.FindItemById(id + 1000, &group, &index), nullptr);
    EXPECT_EQ(index, -1);
}

TEST_F(AuctionListTest, MovesMarkTheListOnlyWhenSomethingMoved) {
    list.AddGroup("Root", "A");
    list.AddGroup("A", "A1");
    list.AddGroup("Root", "B");
    File("A", "1");
    list.SetModified(false);

    // The destination is the first argument, the thing moved the second. A holds A1, so putting A
    // under A1 would cut both off from the root.
    EXPECT_FALSE(list.MoveGroup("A1", "A"));  // into its own subtree
    EXPECT_FALSE(list.MoveItem("A", "1"));    // where it is already
    EXPECT_FALSE(list.IsModified());
    EXPECT_TRUE(list.MoveGroup("B", "A1"));
    EXPECT_TRUE(list.IsModified());
    // Cleared between the two moves, or the mark left by MoveGroup would pass for that of
    // MoveItem.
    list.SetModified(false);
    EXPECT_TRUE(list.MoveItem("A1", "1"));
    EXPECT_TRUE(list.IsModified());
    EXPECT_EQ(list.FindGroup("A1")->GetLeaf(0)->GetItemNumber(), "1");
    // A move accepts the root as its destination, where AddItem refuses it.
    EXPECT_TRUE(list.MoveItemById("Root", list.FindGroup("A1")->GetLeaf(0)->GetAuctionId()));
    EXPECT_EQ(list.GetRoot()->GetLeafCount(false), 1);
}

// Root is refused both as the new name and as the group to rename, since other calls use that name
// for the top of the tree. The mark is checked after the three refusals, before the rename that
// works.
TEST_F(AuctionListTest, RenameGroupRefusesRootAndEmpty) {
    list.AddGroup("Root", "A");
    list.SetModified(false);
    EXPECT_FALSE(list.RenameGroup("A", "Root"));
    EXPECT_FALSE(list.RenameGroup("A", ""));
    EXPECT_FALSE(list.RenameGroup("Root", "Top"));
    EXPECT_FALSE(list.IsModified());
    EXPECT_TRUE(list.RenameGroup("A", "Cameras"));
    EXPECT_TRUE(list.IsModified());
    EXPECT_NE(list.FindGroup("Cameras"), nullptr);
}

TEST_F(AuctionListTest, RemoveGroupStopsItsWorkers) {
    list.AddGroup("Root", "A");
    list.AddGroup("A", "A1");
    // The test's own references keep both auctions readable after the group is gone. One lies in A
    // and one in its subgroup, as the removal has to reach the whole subtree.
    auto first = File("A", "1");
    auto second = File("A1", "2");
    list.SetTreeCallback(EventRecorder::Callback, &recorder);
    list.SetModified(false);
    EXPECT_FALSE(list.RemoveGroup("Missing"));
    EXPECT_FALSE(list.IsModified());
    ASSERT_TRUE(list.RemoveGroup("A"));
    EXPECT_TRUE(list.IsModified());
    // Read without waiting: RemoveGroup has to see the workers end before it returns.
    EXPECT_TRUE(first->HasThreadEnded());
    EXPECT_TRUE(second->HasThreadEnded());
    // The subtree holds two groups and two auctions, and four events are expected. Of their order
    // only the first is fixed here: the removal of a group.
    ASSERT_EQ(recorder.events.size(), 4u);
    EXPECT_EQ(recorder.events[0].event, E::ChildRemoved);
    EXPECT_EQ(list.GetRoot()->GetChildCount(true), 0);
}

TEST_F(AuctionListTest, ResetStopsEveryWorkerAndLeavesAnEmptyRoot) {
    list.AddGroup("Root", "A");
    auto item = File("A", "1");
    list.Reset();
    EXPECT_TRUE(item->HasThreadEnded());
    EXPECT_EQ(list.GetRoot()->GetName(), "Root");
    EXPECT_EQ(list.GetRoot()->GetChildCount(true), 0);
    EXPECT_EQ(list.GetRoot()->GetCallback(), nullptr);
}

TEST_F(AuctionListTest, RemoveItemsByStateStopsTheMatchingAuctions) {
    list.AddGroup("Root", "A");
    list.AddGroup("A", "A1");
    auto ended1 = File("A", "1", ITEM_FLAG_ENDED);
    auto running = File("A", "2", ITEM_FLAG_SNIPE_ENABLED);
    // Two flags are set and the mask below names one of them: a shared bit is enough to match. The
    // auction also lies in a subgroup, so the walk has to go down.
    auto ended2 = File("A1", "3", ITEM_FLAG_ENDED | ITEM_FLAG_WINNING);
    ended2->stopDelayMs = 150;  // ends only after a while
    list.SetTreeCallback(EventRecorder::Callback, &recorder);
    list.SetModified(false);

    EXPECT_TRUE(list.RemoveItemsByState(ITEM_FLAG_ENDED));
    EXPECT_EQ(list.GetRoot()->GetCallback(), &EventRecorder::Callback);  // put back
    // The rest go on the following timer ticks, once their workers have ended.
    EXPECT_TRUE(qbtest::WaitFor([&] {
        // The condition does the work itself: each poll stands for a timer tick and takes off the
        // auctions whose workers have ended by then. With the delay of 150 ms a single call could
        // come too early and leave two leaves.
        list.RemoveStoppedItems();
        return list.GetRoot()->GetLeafCount(true) == 1;
    }));
    EXPECT_TRUE(list.IsModified());
    EXPECT_EQ(list.FindGroup("A")->GetLeaf(0), running.get());
    EXPECT_TRUE(running->IsThreadRunning());
    EXPECT_TRUE(ended1->HasThreadEnded());
    EXPECT_TRUE(ended2->HasThreadEnded());
    // Visits during the stop walk, then two removals.
    int removed = 0;
    // The recorder also holds the visits of the walk, so only the LeafRemoved events are counted,
    // one for each auction taken off.
    for (const RecordedEvent& e : recorder.events) removed += e.event == E::LeafRemoved;
    EXPECT_EQ(removed, 2);
}

TEST_F(AuctionListTest, MoveItemsByStateGathersTheMatchingAuctions) {
    list.AddGroup("Root", "A");
    list.AddGroup("A", "A1");
    list.AddGroup("Root", "Archive");
    File("A", "1", ITEM_FLAG_ENDED);
    File("A", "2", ITEM_FLAG_ENDED);
    File("A", "3");
    File("A1", "4", ITEM_FLAG_ENDED);
    // This one matches but is in the destination already. It must be there once at the end,
    // neither lost nor filed twice.
    File("Archive", "5", ITEM_FLAG_ENDED);
    File("A1", "6");
    list.SetTreeCallback(EventRecorder::Callback, &recorder);
    list.SetModified(false);

    EXPECT_TRUE(list.MoveItemsByState("Archive", ITEM_FLAG_ENDED));
    EXPECT_TRUE(list.IsModified());
    std::vector<std::string> archived;
    list.FindGroup("Archive")->ForEachItem([&](CEbayItemThread& item) { archived.push_back(item.GetItemNumber()); });
    std::sort(archived.begin(), archived.end());
    EXPECT_EQ(archived, (std::vector<std::string>{"1", "2", "4", "5"}));
    EXPECT_EQ(list.FindGroup("A")->GetLeafCount(true), 2);  // 3 and 6 stay
    EXPECT_EQ(list.GetRoot()->GetCallback(), &EventRecorder::Callback);
    EXPECT_TRUE(recorder.events.empty());  // moves report nothing
}

// A grid's move callback: moves the visited auction (the grid would move its row too).
void GridMove(CTreeNode* node, const TreeNodeObject& object, void* context, TreeNodeEvent event) {
    auto* ctx = static_cast<CAuctionList::MoveByStateContext*>(context);
    // The event is tested first: other events need not carry an auction, and the order keeps
    // object.leaf from being read for them.
    if (event != TreeNodeEvent::LeafVisited || (object.leaf->GetStatusFlags() & ctx->mask) == 0) return;
    // Skips auctions already in the destination. Without this the walk, on coming to that group,
    // could count those it has just moved there a second time.
    if (node->GetName() == ctx->groupName) return;
    ++*static_cast<int*>(ctx->grid);
    if (ctx->list->MoveItemById(ctx->groupName, object.leafId)) ++ctx->moved;
}

TEST_F(AuctionListTest, MoveItemsByStateUsesTheGridsCallback) {
    list.AddGroup("Root", "A");
    list.AddGroup("Root", "Won");
    // Five neighbours are moved while they are being walked. A walk by plain index would step over
    // the auction that slides into the gap and move just 1, 3 and 5; all five have to arrive.
    for (int i = 0; i < 5; ++i) File("A", std::to_string(i + 1), ITEM_FLAG_WINNING | ITEM_FLAG_ENDED);
    int gridMoves = 0;
    EXPECT_TRUE(list.MoveItemsByState("Won", ITEM_FLAG_WINNING, GridMove, &gridMoves));
    EXPECT_EQ(list.FindGroup("Won")->GetLeafCount(false), 5);
    EXPECT_EQ(gridMoves, 5);
}

// --- Loading -----------------------------------------------------------------------------------

std::string Record(const std::string& number) {
    // One whole auction record in file order. After number and title come flags, maximum bid, high
    // bidder, currency, current bid, bid count, comments, seller, Buy It Now, quantity and maximum
    // quantity; then 0 shipping options and -1 for none chosen.
    return FileBytes()
        .Str(number)
        .Str("title " + number)
        .U32(0)
        .F32(1)
        .Str("")
        .Str("$")
        .F32(0)
        .Str("")
        .Str("")
        .Str("")
        .F32(0)
        .I32(0)
        .I32(0)
        .I32(0)
        .I32(-1)
        .str();
}

// Root > G1 (auction 11), G2 (auctions 21, 22)
std::string TwoGroupsThreeAuctions() {
    // Group takes the name, the number of subgroups and the number of auctions. What is counted
    // follows the header, so the counts must agree with the records below or the reader takes one
    // record for another.
    return FileBytes()
        .Raw("QZB1.0.6.003\n")
        .Group("Root", 2, 0)
        .Group("G1", 0, 1)
        .Raw(Record("11"))
        .Group("G2", 0, 2)
        .Raw(Record("21"))
        .Raw(Record("22"))
        .str();
}

TEST_F(AuctionListTest, LoadReportsEventsInFileOrderThenStartsTheWorkers) {
    qbtest::TempDir dir;
    const std::string path = dir.file("list.qzb");
    {
        std::ofstream out(path, std::ios::binary);
        out << TwoGroupsThreeAuctions();
    }
    list.SetTreeCallback(EventRecorder::Callback, &recorder);
    // This runs inside each event, so it catches a worker started too early, which a look at the
    // list after the load could not show.
    recorder.onEvent = [this](CTreeNode*, const TreeNodeObject& object, TreeNodeEvent) {
        EXPECT_EQ(RunningWithOwner(), 0);  // nothing is started while the file is read
        if (object.leaf) {
            EXPECT_EQ(object.leaf->GetOwner(), nullptr);
        }
    };
    list.SetModified(true);
    ASSERT_TRUE(list.LoadAuctionFile(path)) << list.GetLastError();
    // Taken off because the workers run from here on, and a later event would fail the check for
    // 0.
    recorder.onEvent = nullptr;

    const std::vector<std::pair<E, std::string>> expected = {
        {E::ChildAdded, "G1"}, {E::LeafAdded, "11"}, {E::ChildAdded, "G2"}, {E::LeafAdded, "21"}, {E::LeafAdded, "22"}};
    ASSERT_EQ(recorder.events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(recorder.events[i].event, expected[i].first) << i;
        EXPECT_EQ(recorder.events[i].object, expected[i].second) << i;
    }
    EXPECT_EQ(recorder.events[1].node, "G1");
    EXPECT_EQ(list.FindGroup("G1")->GetCallback(), &EventRecorder::Callback);
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(RunningWithOwner(), 3);
    EXPECT_FALSE(list.IsModified());
    EXPECT_EQ(list.FindItemById(recorder.events[4].id).get(), made[2].get());
}

TEST_F(AuctionListTest, LoadWithoutStartingWorkers) {
    ASSERT_TRUE(list.LoadAuctionData(TwoGroupsThreeAuctions(), "list.qzb", false));
    ASSERT_EQ(made.size(), 3u);
    for (auto& item : made) EXPECT_FALSE(item->IsThreadRunning());
}

// Auctions loaded without their workers start when asked, in list order: only those still on the
// list, once; one that cannot start is named as a load names it.
TEST_F(AuctionListTest, WorkersLeftWaitingByALoadStartWhenAsked) {
    std::vector<std::string> messages;
    list.SetMessageHandler([&messages](const std::string& text) { messages.push_back(text); });
    ASSERT_TRUE(list.LoadAuctionData(TwoGroupsThreeAuctions(), "list.qzb", false));
    ASSERT_EQ(made.size(), 3u);
    ASSERT_TRUE(list.RemoveGroup("G1"));  // "11" leaves the list before the start
    std::vector<std::string> started;
    // The hook decides for each auction whether its worker can start; false for 22 stands for a
    // thread that could not be made. It also notes the order of the attempts.
    list.SetWorkerStartHook([&started](const CEbayItemThread& item) {
        started.push_back(item.GetItemNumber());
        return item.GetItemNumber() != "22";
    });

    list.StartWaitingWorkers();

    EXPECT_EQ(started, (std::vector<std::string>{"21", "22"}));
    EXPECT_FALSE(made[0]->IsThreadRunning());
    EXPECT_TRUE(made[1]->IsThreadRunning());
    EXPECT_FALSE(made[2]->IsThreadRunning());
    ASSERT_EQ(list.GetLastLoadReport().notStarted.size(), 1u);
    EXPECT_EQ(list.GetLastLoadReport().notStarted[0].first, "22");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("The file 'list.qzb' was loaded, but 1 auction could not be started"), std::string::npos)
        << messages[0];
    EXPECT_EQ(list.GetLastError(), messages[0]);

    // The failed 22 is not tried again either: the first call leaves nothing waiting, whatever
    // came of each start.
    list.StartWaitingWorkers();
    EXPECT_EQ(started.size(), 2u) << "none waits any more";
}

TEST_F(AuctionListTest, LoadAddsToWhatTheListHoldsAndStartsOnlyTheLoadedAuctions) {
    list.AddGroup("Root", "Existing");
    // Built by File and so absent from made, which is why the count below is 3 while four auctions
    // run.
    auto running = File("Existing", "1");
    ASSERT_TRUE(list.LoadAuctionData(TwoGroupsThreeAuctions(), "list.qzb"));
    EXPECT_EQ(list.GetRoot()->GetChildCount(false), 3);
    EXPECT_EQ(list.GetRoot()->GetChild(0)->GetName(), "Existing");
    EXPECT_EQ(RunningWithOwner(), 3);  // the three loaded, started without a fault
    EXPECT_TRUE(running->IsThreadRunning());
}

TEST_F(AuctionListTest, DamagedLoadLeavesTheListAsItWas) {
    list.AddGroup("Root", "Existing");
    list.SetTreeCallback(EventRecorder::Callback, &recorder);
    // Cuts the last byte, part of the final number of auction 22. Both groups and the first two
    // auctions are readable by then, and still no event may be reported and nothing filed.
    const std::string damaged = TwoGroupsThreeAuctions().substr(0, TwoGroupsThreeAuctions().size() - 1);
    EXPECT_FALSE(list.LoadAuctionData(damaged, "list.qzb"));
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(list.GetRoot()->GetChildCount(true), 1);
    for (auto& item : made) EXPECT_FALSE(item->IsThreadRunning());
}

// A file (or a folder, or a link to `linkTo`) whose modification time is `age` seconds after
// `base`.
enum class Kind { File, Folder, Link };
// The time is set as the last step, because creating or writing the file sets it to now. The
// function returns void so that a failed ASSERT can leave it; callers wrap it in
// ASSERT_NO_FATAL_FAILURE to stop as well.
void MakeAt(const std::string& path, Kind kind, std::time_t base, int age, const std::string& linkTo = "") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (kind == Kind::Folder) {
        std::filesystem::create_directory(path);
    } else if (kind == Kind::Link) {
        std::filesystem::create_symlink(linkTo, path);
    } else {
        std::ofstream(path) << "a copy\n";
    }
    const timespec times[2] = {{base + age, 0}, {base + age, 0}};
    // With AT_SYMLINK_NOFOLLOW the link's own time is changed; otherwise the time would go to the
    // file it points to.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(RescueCopyNames, OnlyTheDataFilesStemWithAStampAndANumber) {
    // After the stem and -rescued- come eight digits, a hyphen and six digits, then optionally a
    // hyphen and a number of up to three digits: -100 passes, -1000 does not. The whole name has
    // to match, so a leading my- or a trailing .tmp part is refused.
    const std::pair<const char*, bool> cases[] = {
        {"auctions-rescued-20261218-040000.qzb", true},
        {"auctions-rescued-20261218-040000-2.qzb", true},
        {"auctions-rescued-20261218-040000-100.qzb", true},
        {"auctions-rescued-20261218-040000-1000.qzb", false},
        {"auctions-rescued-20261218-040000-.qzb", false},
        {"auctions-rescued-20261218-040000-x.qzb", false},
        {"auctions-rescued-2026121-040000.qzb", false},
        {"auctions-rescued-20261218040000.qzb", false},
        {"auctions-rescued-20261218-040000.qzb.tmp.a1b2c3", false},
        {"auctions-rescued-.qzb", false},
        {"other-rescued-20261218-040000.qzb", false},
        {"my-auctions-rescued-20261218-040000.qzb", false},
        {"auctions.qzb", false},
    };
    for (const auto& [name, matches] : cases) EXPECT_EQ(IsRescueCopyName(name, "auctions"), matches) << name;
    EXPECT_EQ(RescueCopyStem("/home/me/My List.qzb"), "My List");
    EXPECT_EQ(RescueCopyStem("list"), "list");
    EXPECT_EQ(RescueCopyStem("/home/me/"), "auctions");
    EXPECT_EQ(RescueCopyName("My List", "20261218-040000", 3), "My List-rescued-20261218-040000-3.qzb");
}

// The copy the next start offers: the newest of both folders that is newer than the data file,
// none when that one was declined; files of other names, links and folders never count.
TEST(RescueCopyFinding, TheNewestCopyNewerThanTheDataFileUnlessItWasDeclined) {
    struct Entry {
        const char* path;  // under the case's folder: "beside/..." or "data/..."
        int age;           // seconds after the data file's time
        Kind kind = Kind::File;
    };
    enum class DataFile { Regular, Missing, Folder };
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::vector<std::string> declined;  // under the case's folder
        const char* expected;               // under the case's folder; "" for none
        DataFile dataFile = DataFile::Regular;
        std::vector<std::string> passedOver = {};  // under the case's folder: copies that did not read
    };
    const char* a = "beside/auctions-rescued-20261218-040000.qzb";
    const char* b = "data/auctions-rescued-20261218-050000.qzb";
    const char* c = "beside/auctions-rescued-20261218-050000-2.qzb";
    // By age the order is b (120), c (90), a (60). Declining b gives no copy at all, because the
    // search does not fall back to an older one; passing over b gives c, and passing over b and c
    // gives a.
    const std::vector<Entry> three = {{a, 60}, {b, 120}, {c, 90}};
    const Case cases[] = {
        {"no copy", {}, {}, ""},
        {"one newer than the data file", {{a, 60}}, {}, a},
        {"one older", {{a, -60}}, {}, ""},
        {"one as old as the data file", {{a, 0}}, {}, ""},
        {"the newest of several, in either folder", three, {}, b},
        {"the newest declined", three, {b}, ""},
        {"an older one declined", three, {a}, b},
        {"the newest declined under another path", three, {"data/./auctions-rescued-20261218-050000.qzb"}, ""},
        {"the newest passed over: the next older", three, {}, c, DataFile::Regular, {b}},
        {"passed over under another path",
         three,
         {},
         c,
         DataFile::Regular,
         {"data/./auctions-rescued-20261218-050000.qzb"}},
        {"two passed over", three, {}, a, DataFile::Regular, {b, c}},
        {"every one passed over", three, {}, "", DataFile::Regular, {a, b, c}},
        {"the one after those passed over declined", three, {c}, "", DataFile::Regular, {b}},
        {"no data file: any copy", {{a, -3600}}, {}, a, DataFile::Missing},
        {"a folder in the data file's place: any copy", {{a, -3600}}, {}, a, DataFile::Folder},
        {"other names",
         {{"beside/other-rescued-20261218-040000.qzb", 60},
          {"beside/auctions-rescued-20261218-040000.qzb.tmp.a1b2c3", 60},
          {"beside/auctions-rescued-20261218-040000-x.qzb", 60}},
         {},
         ""},
        {"a folder and a link named as copies",
         {{"data/real.qzb", 60},
          {a, 60, Kind::Link},
          {"beside/auctions-rescued-20261218-060000.qzb", 60, Kind::Folder}},
         {},
         ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        qbtest::TempDir temp;
        const std::string dataPath = temp.file("beside/auctions.qzb");
        const std::time_t base = std::time(nullptr) - 86400;
        std::filesystem::create_directories(temp.file("data"));
        if (k.dataFile != DataFile::Missing) {
            const Kind kind = k.dataFile == DataFile::Folder ? Kind::Folder : Kind::File;
            ASSERT_NO_FATAL_FAILURE(MakeAt(dataPath, kind, base, 0));
        }
        // Made in the order listed, so data/real.qzb exists before the link to it.
        for (const Entry& e : k.entries)
            ASSERT_NO_FATAL_FAILURE(MakeAt(temp.file(e.path), e.kind, base, e.age, temp.file("data/real.qzb")));
        std::vector<std::string> declined;
        // Some cases spell a path with data/./, which names the same file by other text, so the
        // search cannot compare plain strings.
        for (const std::string& path : k.declined) declined.push_back(temp.file(path));
        std::vector<std::string> passedOver;
        for (const std::string& path : k.passedOver) passedOver.push_back(temp.file(path));

        const auto found =
            FindNewestRescueCopy(dataPath, {temp.file("beside"), temp.file("data")}, declined, passedOver);
        if (*k.expected == '\0') {
            EXPECT_FALSE(found.has_value()) << found->path;
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->path, temp.file(k.expected));
        struct stat st {};
        ASSERT_EQ(::stat(found->path.c_str(), &st), 0);
        // The seconds are widened before they are multiplied: about 1.8e9 seconds times 1e9 is
        // 1.8e18, which fits 64 bits but not 32.
        EXPECT_EQ(found->modifiedNs, int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec);
    }
}

// What SaveRescueCopy writes is what the next start finds.
TEST_F(AuctionListTest, ARescueCopyIsFoundByTheNextStart) {
    qbtest::TempDir temp;
    const std::string dataPath = temp.file("My List.qzb");
    list.AddGroup("Root", "G");
    File("G", "110012345678");
    ASSERT_TRUE(list.SaveAuctionFile(dataPath)) << list.GetLastError();
    // Put a minute back, because a copy with the same time as the data file does not count as
    // newer and both are written within moments.
    const timespec past[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dataPath.c_str(), past, 0), 0);
    std::string failures;
    const std::optional<std::string> saved = list.SaveRescueCopy(dataPath, {temp.path()}, failures);
    ASSERT_TRUE(saved.has_value()) << failures;
    const auto found = FindNewestRescueCopy(dataPath, {temp.path()}, {});
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->path, *saved);
}

}  // namespace
