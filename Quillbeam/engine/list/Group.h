// The group tree: CTreeNode, a named node with an ordered list of auctions (its leaves) and an
// ordered list of subgroups (its children), and CGroup, the node actually used, which adds the
// group settings (allowed wins, row colours), the group's data-file record and the operations
// that act on every auction of a group and its subgroups.
//
// Ownership: a node owns its children (unique_ptr) and its auctions (shared_ptr; the running
// worker thread holds a reference of its own, so an auction whose thread outlives its stop bound
// stays alive until that thread ends). Everything outside the tree refers to an auction by its id
// (CEbayItemThread::GetAuctionId, unique in the process and never reused) or by a weak handle,
// never by a pointer kept across calls; the tree and the auction list look auctions up by id.
//
// Threads: the tree has no lock. It is built, changed and walked on the GUI thread only; the
// auction workers never touch it. From other threads the auctions are reached only through their
// command queues and their own locked or atomic fields.
//
// Every structural change and every step of a walk is reported to one callback that the whole
// tree shares (TreeNodeCallback, with a context pointer): AddChild and the data-file reader hand
// a parent's callback and context down to each new subtree, SetCallback and SetCallbackContext
// set a whole subtree. Moves and detaching report nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CArchive;
class CEbayItemThread;
class CGroup;
class CTreeNode;

// An auction's id (CEbayItemThread::GetAuctionId).
using AuctionId = uint64_t;

enum class TreeNodeEvent : int {
    ChildAdded = 0,    // AddChild, after the child is in the list
    LeafAdded = 1,     // AddLeaf, after the leaf is in the list
    ChildRemoved = 2,  // RemoveChild, before the child is deleted
    LeafRemoved = 3,   // RemoveLeaf, before the auction is let go
    ChildVisited = 4,  // Walk, before the child's own walk
    LeafVisited = 5,   // Walk
};

// What an event concerns: a child (events 0, 2, 4) or a leaf with its id (events 1, 3, 5). The
// pointers are valid during the call only.
struct TreeNodeObject {
    CTreeNode* child = nullptr;
    CEbayItemThread* leaf = nullptr;
    AuctionId leafId = 0;
};

// (the node that changes or is walked, what the event concerns, the tree's context, the event)
using TreeNodeCallback = void (*)(CTreeNode* node, const TreeNodeObject& object, void* context, TreeNodeEvent event);

class CTreeNode {
public:
    using Leaf = std::shared_ptr<CEbayItemThread>;

    // No leaves, no children, no callback, null context, empty name.
    CTreeNode();
    // RemoveLeaf for every leaf, first to last (event 3 each), then RemoveChild for every child
    // (event 2 each).
    virtual ~CTreeNode();
    CTreeNode(const CTreeNode&) = delete;
    CTreeNode& operator=(const CTreeNode&) = delete;

    // The node's run-time class: this node as a CGroup, or null for a plain node.
    virtual CGroup* AsGroup() { return nullptr; }
    const CGroup* AsGroup() const { return const_cast<CTreeNode*>(this)->AsGroup(); }

    const std::string& GetName() const { return m_name; }
    // Renames the node; an empty name and "Root" (the root's own name) are refused (false).
    bool SetName(std::string_view name);

    // The first child named `name` (exact, case-sensitive): this node's own list first, then,
    // when `recursive`, each child with its whole subtree before the next (depth first). A node
    // never matches itself. On success `parent` and `index` (each may be null) receive the node
    // whose list holds the child and its index there.
    CTreeNode* FindChild(std::string_view name, bool recursive, CTreeNode** parent = nullptr, int* index = nullptr);

    // Appends the child, gives its whole subtree this node's callback and context, then reports
    // event 0. Always true (a null child is refused: false).
    bool AddChild(std::unique_ptr<CTreeNode> child);
    // Appends the auction, then reports event 1. Always true (null: false).
    bool AddLeaf(Leaf leaf);
    // Reports event 2, then deletes the child (its destructor) and removes the entry. False for
    // an index outside the list.
    bool RemoveChild(int index);
    // Reports event 3, raises the auction's stop flag (a worker let go of must not run on), lets
    // it go and removes the entry. False for an index outside the list.
    bool RemoveLeaf(int index);
    // Finds the child as FindChild does and takes it out of its parent's list, without an event.
    std::unique_ptr<CTreeNode> DetachChild(std::string_view name, bool recursive);
    // Moves the child `name` (found as FindChild does, recursively) to the end of the children of
    // the target: this node when its name is `targetName`, else FindChild(targetName, recursive).
    // False, and nothing moves, when there is no target or no such child, or when the target is
    // the child itself or lies in the child's subtree. No event.
    bool MoveChild(std::string_view targetName, std::string_view name);

    // Event 5 for each leaf of this node in order; then, when recursive, for each child: event 4
    // and the child's walk. A callback may move auctions between nodes during a walk (an auction
    // moved away may then be skipped in this walk); it must not delete nodes.
    void Walk(bool recursive);

    // This node's list sizes, plus those of every descendant when recursive.
    int GetLeafCount(bool recursive) const;
    int GetChildCount(bool recursive) const;

    // The entries of this node's own lists (null for an index outside the list).
    CEbayItemThread* GetLeaf(int index) const;
    Leaf GetLeafHandle(int index) const;
    CTreeNode* GetChild(int index) const;
    // The index of the leaf with this id in this node's own list, or -1.
    int FindLeafIndex(AuctionId id) const;
    // True when `node` is this node or lies in its subtree.
    bool Contains(const CTreeNode* node) const;

    // Set the value in this node and its whole subtree.
    void SetCallback(TreeNodeCallback callback);
    void SetCallbackContext(void* context);
    TreeNodeCallback GetCallback() const { return m_callback; }
    void* GetCallbackContext() const { return m_context; }

protected:
    void Report(TreeNodeEvent event, const TreeNodeObject& object);
    // Lets go of every leaf (event 3 each) and then every child (event 2 each), first to last.
    void RemoveAll();
    // Takes an auction out of this node's list / appends one, without an event (moves).
    Leaf TakeLeaf(int index);
    void PutLeaf(Leaf leaf);
    // The first leaf that `match` accepts: this node's list first, then, when recursive, each
    // child's subtree in turn (depth first). `holder` and `index` as in FindChild.
    CEbayItemThread* FindLeafIf(const std::function<bool(const CEbayItemThread&)>& match, bool recursive,
                                CTreeNode** holder, int* index);
    // Calls `f` for every leaf of the subtree: the children first (each recursively, in list
    // order), then this node's own leaves in list order. The auction is kept alive for the call.
    void VisitLeaves(const std::function<void(CEbayItemThread&)>& f) const;

    std::vector<Leaf> m_leaves;
    std::vector<std::unique_ptr<CTreeNode>> m_children;
    TreeNodeCallback m_callback = nullptr;
    void* m_context = nullptr;
    std::string m_name;

    friend class CGroup;
    friend class CAuctionList;
};

// Limits of the data-file reader. A file beyond them is refused as damaged: no real list comes
// near them, and they keep a hostile file from making the program build an unbounded tree.
struct DataFileLimits {
    static constexpr int kMaxDepth = 64;          // group records nested inside the root's
    static constexpr int32_t kMaxGroups = 10000;  // group records in a file, the root's included
    static constexpr int32_t kMaxAuctions = 100000;
};

// What the data-file reader needs besides the archive: the limits' counters and where new
// auctions come from (a test or benchmark may make its own kind; by default a plain
// CEbayItemThread with no owner).
struct GroupReadState {
    std::function<std::shared_ptr<CEbayItemThread>()> makeItem;
    int32_t groups = 0;
    int32_t auctions = 0;
    // Every auction read, in file order.
    std::vector<CEbayItemThread*> itemsRead;
};

class CGroup : public CTreeNode {
public:
    static constexpr std::string_view kRootName = "Root";
    static constexpr int32_t kNoWinLimit = -1;
    static constexpr uint32_t kDefaultFontColor = 0xFFFFFF;        // white
    static constexpr uint32_t kDefaultBackgroundColor = 0xBD814F;  // red 0x4F, green 0x81, blue 0xBD
    // The bounds in 100-millisecond checks that a group waits for an auction's worker: when the
    // group goes (each auction), and when one auction is deleted.
    static constexpr int32_t kStopChecksOnDestroy = 100;
    static constexpr int32_t kStopChecksOnDelete = 500;

    // Allowed wins -1, white text on 0xBD814F, empty name.
    CGroup();
    // The same with a name ("Root" too: this is how the root is made). Not checked.
    explicit CGroup(std::string_view name);
    // Asks every auction of its own list to stop, waits for each up to 100 checks of 100
    // milliseconds, ends (KillThread) those still running, then removes and lets go of its
    // auctions (event 3 each) and deletes its subgroups (event 2 each, each doing the same).
    ~CGroup() override;

    CGroup* AsGroup() override { return this; }

    int32_t GetAllowedWins() const { return m_allowedWins; }
    void SetAllowedWins(int32_t wins) { m_allowedWins = wins; }
    // COLORREF values, 0x00BBGGRR.
    uint32_t GetFontColor() const { return m_fontColor; }
    void SetFontColor(uint32_t color) { m_fontColor = color; }
    uint32_t GetBackgroundColor() const { return m_backgroundColor; }
    void SetBackgroundColor(uint32_t color) { m_backgroundColor = color; }

    // The first auction whose item number equals `itemNumber`, searched as FindChild searches.
    // On success `group` and `index` receive the group whose list holds it and its index; on
    // failure `index` (when given) is -1.
    CEbayItemThread* FindItem(std::string_view itemNumber, bool recursive, CGroup** group = nullptr,
                              int* index = nullptr);
    // The auction with this id anywhere in the subtree, with its group and index (as FindItem).
    CEbayItemThread* FindItemById(AuctionId id, CGroup** group = nullptr, int* index = nullptr);
    // Finds the auction as FindItem does and takes it out of its group's list, without an event
    // (use MoveItem to keep it in the tree).
    Leaf DetachItem(std::string_view itemNumber, bool recursive);
    // Moves the auction to the end of the target's list (this group when its name is
    // `groupName`, else FindChild(groupName, recursive)), keeping its worker. False
    // when there is no target, when the target's own list holds the auction already, or when no
    // such auction is found. No event.
    bool MoveItem(std::string_view groupName, std::string_view itemNumber);
    // The same for the auction with this id.
    bool MoveItemById(std::string_view groupName, AuctionId id);
    // When this group's own list holds the auction: asks its worker to stop, waits up to 500
    // checks of 100 milliseconds, ends it when it still runs, removes it (event 3): true. Else
    // each child in turn; false when none holds it.
    bool DeleteItem(std::string_view itemNumber);
    // Removes (event 3) every auction whose worker has ended (THREAD_STATUS_ENDED), then, when
    // recursive, in every subgroup. True when anything was removed.
    bool RemoveStoppedItems(bool recursive);

    // Auctions of the group and all its subgroups that are won: winning and ended.
    int GetWonItemCount() const;
    // Switches sniping off in every auction of the group and all its subgroups and posts
    // UWM_GRID_ITEM_CHANGED with the auction's id to the grid of the auction's owner. Returns the
    // number of auctions.
    int DisableSniping();
    // Posts ITEM_CMD_RESET_AND_REFRESH (reset) or ITEM_CMD_REFRESH_LOCKED, parameter 0, to every
    // auction of the group and all its subgroups. True.
    bool RefreshAllItems(bool reset);
    // Posts ITEM_CMD_RESET_BID_PARAMS to every auction of the group and its subgroups. True.
    bool ResetAllBidParams();
    // Marks the next refresh of every auction of the group and its subgroups a first refresh.
    bool MarkFirstRefresh();
    // Empties the message log of every auction of the group and its subgroups. True.
    bool ClearAllMessageLogs();

    // Calls `f` for every auction of the group and all its subgroups: the subgroups first (each
    // recursively, in list order), then the group's own auctions in list order.
    void ForEachItem(const std::function<void(CEbayItemThread& item)>& f) const;

    // The group's data-file record. Storing writes the six fields, then each child's record, then each
    // auction's. Loading reads the record into this group in place: the allowed wins and colours
    // (the name is read but this group keeps its own, so the root stays "Root"), then each child
    // record into a new CGroup, which takes its name and joins this group (AddChild, event 0)
    // right after its six fields, before its own children and auctions are read; then each
    // auction, made by state.makeItem (or a plain CEbayItemThread), read, and added (AddLeaf,
    // event 1). Throws CArchiveException on damaged data: the groups and auctions read until then
    // stay where they were added, and none of them has been started.
    void Serialize(CArchive& ar, std::string_view versionTag);
    void Serialize(CArchive& ar, std::string_view versionTag, GroupReadState& state);

    // The smallest record an auction takes in a file of `versionTag` (the data-file reader
    // checks counts against the bytes left with it).
    static std::size_t MinItemRecordBytes(std::string_view versionTag);
    // The smallest group record: an empty name and five numbers.
    static constexpr std::size_t kMinGroupRecordBytes = 21;

private:
    struct RecordHead {
        std::string name;
        int32_t allowedWins = kNoWinLimit;
        uint32_t fontColor = 0;
        uint32_t backgroundColor = 0;
        int32_t childCount = 0;
        int32_t itemCount = 0;
    };
    // Reads and checks the six fields of a group record.
    static RecordHead ReadHead(CArchive& ar, std::string_view versionTag, GroupReadState& state);
    // Reads the children and auctions a head announced.
    void ReadContents(CArchive& ar, std::string_view versionTag, const RecordHead& head, GroupReadState& state,
                      int depth);
    static void Store(const CTreeNode& node, CArchive& ar, std::string_view versionTag);
    // Stops the workers of this group's own list: asks them all, then waits for each.
    void StopOwnWorkers(int32_t checks);

    int32_t m_allowedWins = kNoWinLimit;
    uint32_t m_fontColor = kDefaultFontColor;
    uint32_t m_backgroundColor = kDefaultBackgroundColor;
};
