/*
 * Keeps a tree in which a node solely owns its child nodes and shares ownership of its auctions,
 * the leaves, each of which has a worker to stop. CTreeNode does the searching, moving and
 * removing and reports changes to one callback and context, which are passed down the tree. CGroup
 * adds what concerns auctions: bounded waits for workers, lookups by item number or id, commands
 * sent to a whole subtree, and the data file. Loading goes from Serialize through ReadHead, which
 * checks a group's counts, to ReadContents, which recurses into subgroups. A single GroupReadState
 * travels through that recursion, so its totals cover the whole file.
 */
#include "Quillbeam/engine/list/Group.h"

#include <cstddef>
#include <utility>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/list/Archive.h"

namespace {

bool ValidIndex(int index, std::size_t size) { return index >= 0 && static_cast<std::size_t>(index) < size; }

// The auction id is copied into the event object beside the pointer; for a child node the leaf
// pointer is null and the id is 0, so a handler can tell the two kinds apart.
TreeNodeObject LeafObject(CEbayItemThread* leaf) { return {nullptr, leaf, leaf->GetAuctionId()}; }

TreeNodeObject ChildObject(CTreeNode* child) { return {child, nullptr, 0}; }

}  // namespace

// --- CTreeNode ---------------------------------------------------------------------------------

CTreeNode::CTreeNode() = default;

// A child being destroyed empties itself here in turn, so a whole subtree is taken apart from the
// top down, and a parent reports ChildRemoved before that child reports the loss of its own
// contents.
CTreeNode::~CTreeNode() { RemoveAll(); }

void CTreeNode::RemoveAll() {
    // Taken out of the lists first, so that the callbacks see the node as it will be, and each
    // auction or child stays alive until its event has been reported.
    std::vector<Leaf> leaves;
    leaves.swap(m_leaves);
    for (Leaf& leaf : leaves) {
        Report(TreeNodeEvent::LeafRemoved, LeafObject(leaf.get()));
        leaf->StopThread(0);
        // Drops only this list's share; an auction that has another owner lives on.
        leaf.reset();
    }
    std::vector<std::unique_ptr<CTreeNode>> children;
    children.swap(m_children);
    for (auto& child : children) {
        Report(TreeNodeEvent::ChildRemoved, ChildObject(child.get()));
        child.reset();
    }
}

// The root name is reserved and an empty name is refused; in both cases the old name stays in
// place.
bool CTreeNode::SetName(std::string_view name) {
    if (name.empty() || name == CGroup::kRootName) return false;
    m_name = name;
    return true;
}

// The first argument is the node that holds the object, not the object itself. Without a callback,
// events are dropped silently.
void CTreeNode::Report(TreeNodeEvent event, const TreeNodeObject& object) {
    if (m_callback) m_callback(this, object, m_context, event);
}

// Checks all direct children before descending, so a direct child wins over a deeper node of the
// same name. The index counts within the returned parent, not within this node. On a miss neither
// output is written, and this node's own name is not considered.
CTreeNode* CTreeNode::FindChild(std::string_view name, bool recursive, CTreeNode** parent, int* index) {
    for (std::size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i]->m_name == name) {
            if (parent) *parent = this;
            if (index) *index = static_cast<int>(i);
            return m_children[i].get();
        }
    }
    if (recursive) {
        for (auto& child : m_children) {
            if (CTreeNode* found = child->FindChild(name, true, parent, index)) return found;
        }
    }
    return nullptr;
}

bool CTreeNode::AddChild(std::unique_ptr<CTreeNode> child) {
    if (!child) return false;
    // Taken before the move, which leaves the unique_ptr empty.
    CTreeNode* raw = child.get();
    m_children.push_back(std::move(child));
    // The child's whole subtree gets this tree's callback and context before ChildAdded goes out,
    // so a handler already sees it connected. Auctions that came along inside the child are not
    // reported one by one.
    raw->SetCallback(m_callback);
    raw->SetCallbackContext(m_context);
    Report(TreeNodeEvent::ChildAdded, ChildObject(raw));
    return true;
}

bool CTreeNode::AddLeaf(Leaf leaf) {
    if (!leaf) return false;
    CEbayItemThread* raw = leaf.get();
    m_leaves.push_back(std::move(leaf));
    Report(TreeNodeEvent::LeafAdded, LeafObject(raw));
    return true;
}

// Unlike RemoveAll, this reports while the child is still in the list, so a handler can see it in
// place. A handler may also shift the list, hence the search by pointer afterwards.
bool CTreeNode::RemoveChild(int index) {
    if (!ValidIndex(index, m_children.size())) return false;
    CTreeNode* child = m_children[static_cast<std::size_t>(index)].get();
    Report(TreeNodeEvent::ChildRemoved, ChildObject(child));
    // Removes the child it reported, wherever the callback has left it in the list.
    for (std::size_t i = 0; i < m_children.size(); ++i) {
        if (m_children[i].get() == child) {
            // The child is moved out and its slot erased before it is destroyed, so that events
            // raised by its destructor meet a list without an empty entry.
            std::unique_ptr<CTreeNode> owned = std::move(m_children[i]);
            m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(i));
            owned.reset();
            break;
        }
    }
    return true;
}

bool CTreeNode::RemoveLeaf(int index) {
    if (!ValidIndex(index, m_leaves.size())) return false;
    const Leaf leaf = m_leaves[static_cast<std::size_t>(index)];  // alive until the end of the call
    Report(TreeNodeEvent::LeafRemoved, LeafObject(leaf.get()));
    // The callback may have reordered or shortened the list, so the position is looked up again by
    // id; -1 means the callback has already taken the auction out, and only the stop request
    // remains to be done.
    const int at = FindLeafIndex(leaf->GetAuctionId());
    if (at >= 0) m_leaves.erase(m_leaves.begin() + at);
    leaf->StopThread(0);
    return true;
}

// Does no range check: the index must come from a search just made on this same node. Nothing is
// reported and the worker is not stopped, which lets an auction change groups while it runs.
CTreeNode::Leaf CTreeNode::TakeLeaf(int index) {
    Leaf leaf = std::move(m_leaves[static_cast<std::size_t>(index)]);
    m_leaves.erase(m_leaves.begin() + index);
    return leaf;
}

void CTreeNode::PutLeaf(Leaf leaf) { m_leaves.push_back(std::move(leaf)); }

// The detached child keeps its callback and context, and no event is reported. The caller becomes
// the sole owner, so dropping the result destroys the subtree.
std::unique_ptr<CTreeNode> CTreeNode::DetachChild(std::string_view name, bool recursive) {
    CTreeNode* parent = nullptr;
    int index = -1;
    if (!FindChild(name, recursive, &parent, &index)) return nullptr;
    std::unique_ptr<CTreeNode> child = std::move(parent->m_children[static_cast<std::size_t>(index)]);
    parent->m_children.erase(parent->m_children.begin() + index);
    return child;
}

bool CTreeNode::MoveChild(std::string_view targetName, std::string_view name) {
    CTreeNode* target = m_name == targetName ? this : FindChild(targetName, true);
    if (!target) return false;
    CTreeNode* child = FindChild(name, true);
    // Contains is also true for the node itself, so this refuses to move a child into itself or
    // below itself. Otherwise the subtree would be cut off from the tree and end up owning itself.
    if (!child || child->Contains(target)) return false;
    // Repeats the search that found child, with the same name and the same order, so it detaches
    // the node that was just checked. Moving to the present parent is allowed and puts the child
    // last.
    std::unique_ptr<CTreeNode> moved = DetachChild(name, true);
    target->m_children.push_back(std::move(moved));
    return true;
}

// Reports a node's own auctions before its children. Both loops use an index and read the size
// afresh at each turn, because the callback may change the lists.
void CTreeNode::Walk(bool recursive) {
    for (std::size_t i = 0; i < m_leaves.size(); ++i) {
        const Leaf leaf = m_leaves[i];  // keeps the auction alive should the callback move it
        Report(TreeNodeEvent::LeafVisited, LeafObject(leaf.get()));
    }
    if (!recursive) return;
    for (std::size_t i = 0; i < m_children.size(); ++i) {
        CTreeNode* child = m_children[i].get();
        Report(TreeNodeEvent::ChildVisited, ChildObject(child));
        // The child is entered only if it still sits in the same slot; after a callback that
        // removed it, the pointer could be dangling. It is compared, not dereferenced, until that
        // is settled.
        if (i < m_children.size() && m_children[i].get() == child) child->Walk(true);
    }
}

int CTreeNode::GetLeafCount(bool recursive) const {
    int count = static_cast<int>(m_leaves.size());
    if (recursive) {
        for (const auto& child : m_children) count += child->GetLeafCount(true);
    }
    return count;
}

int CTreeNode::GetChildCount(bool recursive) const {
    int count = static_cast<int>(m_children.size());
    if (recursive) {
        for (const auto& child : m_children) count += child->GetChildCount(true);
    }
    return count;
}

CEbayItemThread* CTreeNode::GetLeaf(int index) const {
    return ValidIndex(index, m_leaves.size()) ? m_leaves[static_cast<std::size_t>(index)].get() : nullptr;
}

// Hands out a share of the ownership, so the auction outlives its removal from the list; the plain
// pointer from GetLeaf gives no such hold. An index out of range yields an empty handle.
CTreeNode::Leaf CTreeNode::GetLeafHandle(int index) const {
    return ValidIndex(index, m_leaves.size()) ? m_leaves[static_cast<std::size_t>(index)] : nullptr;
}

CTreeNode* CTreeNode::GetChild(int index) const {
    return ValidIndex(index, m_children.size()) ? m_children[static_cast<std::size_t>(index)].get() : nullptr;
}

// Looks only at this node's own auctions, not at those of its children.
int CTreeNode::FindLeafIndex(AuctionId id) const {
    for (std::size_t i = 0; i < m_leaves.size(); ++i) {
        if (m_leaves[i]->GetAuctionId() == id) return static_cast<int>(i);
    }
    return -1;
}

bool CTreeNode::Contains(const CTreeNode* node) const {
    if (node == this) return true;
    for (const auto& child : m_children) {
        if (child->Contains(node)) return true;
    }
    return false;
}

// Passing the callback down keeps it the same across the tree, which is why MoveChild need not set
// it again on a subtree that changes parent.
void CTreeNode::SetCallback(TreeNodeCallback callback) {
    m_callback = callback;
    for (auto& child : m_children) child->SetCallback(callback);
}

void CTreeNode::SetCallbackContext(void* context) {
    m_context = context;
    for (auto& child : m_children) child->SetCallbackContext(context);
}

// Own auctions come first, then each child's subtree in order. The index belongs to the node
// returned in holder, which may lie far below this one. On a miss the index becomes -1 while
// holder is left as it was.
CEbayItemThread* CTreeNode::FindLeafIf(const std::function<bool(const CEbayItemThread&)>& match, bool recursive,
                                       CTreeNode** holder, int* index) {
    for (std::size_t i = 0; i < m_leaves.size(); ++i) {
        if (match(*m_leaves[i])) {
            if (holder) *holder = this;
            if (index) *index = static_cast<int>(i);
            return m_leaves[i].get();
        }
    }
    if (recursive) {
        for (auto& child : m_children) {
            if (CEbayItemThread* found = child->FindLeafIf(match, true, holder, index)) return found;
        }
    }
    if (index) *index = -1;
    return nullptr;
}

// Goes through the children before this node's own auctions, the reverse of Walk. The function
// must not add or remove child nodes, since that loop runs on iterators; the indexed loop over
// auctions tolerates changes.
void CTreeNode::VisitLeaves(const std::function<void(CEbayItemThread&)>& f) const {
    for (const auto& child : m_children) child->VisitLeaves(f);
    for (std::size_t i = 0; i < m_leaves.size(); ++i) {
        const Leaf leaf = m_leaves[i];
        f(*leaf);
    }
}

// --- CGroup ------------------------------------------------------------------------------------

CGroup::CGroup() = default;

// Sets the name directly, without the test in SetName, so the root name is accepted here.
CGroup::CGroup(std::string_view name) { m_name = name; }

CGroup::~CGroup() {
    // Must come before RemoveAll, which only asks the workers to stop and does not wait. Clearing
    // the lists here also means the base destructor finds nothing left to report.
    StopOwnWorkers(kStopChecksOnDestroy);
    RemoveAll();
}

void CGroup::StopOwnWorkers(int32_t checks) {
    // Every worker is asked first, so that they all wind down together; then each is waited for
    // within the bound, and one that is still running is given up on (it ends on its own and is
    // freed by its own thread).
    for (const Leaf& leaf : m_leaves) leaf->StopThread(0);
    // The bound applies to each auction, not to the group: with three slow workers the total wait
    // can reach three times the given number of checks.
    for (const Leaf& leaf : m_leaves) {
        if (!leaf->StopThread(checks)) leaf->KillThread(0);
    }
}

CEbayItemThread* CGroup::FindItem(std::string_view itemNumber, bool recursive, CGroup** group, int* index) {
    CTreeNode* holder = nullptr;
    CEbayItemThread* found =
        FindLeafIf([itemNumber](const CEbayItemThread& item) { return item.GetItemNumber() == itemNumber; }, recursive,
                   &holder, index);
    // Written only on success. AsGroup can give null for a holder that is a plain node, so a
    // caller should test the group as well as the result.
    if (found && group) *group = holder->AsGroup();
    return found;
}

CEbayItemThread* CGroup::FindItemById(AuctionId id, CGroup** group, int* index) {
    CTreeNode* holder = nullptr;
    CEbayItemThread* found =
        FindLeafIf([id](const CEbayItemThread& item) { return item.GetAuctionId() == id; }, true, &holder, index);
    if (found && group) *group = holder->AsGroup();
    return found;
}

// The auction leaves the tree without an event and without a stop request; the returned handle
// carries the tree's share of it.
CTreeNode::Leaf CGroup::DetachItem(std::string_view itemNumber, bool recursive) {
    CTreeNode* holder = nullptr;
    int index = -1;
    if (!FindLeafIf([itemNumber](const CEbayItemThread& item) { return item.GetItemNumber() == itemNumber; }, recursive,
                    &holder, &index)) {
        return nullptr;
    }
    return holder->TakeLeaf(index);
}

bool CGroup::MoveItem(std::string_view groupName, std::string_view itemNumber) {
    CTreeNode* target = m_name == groupName ? this : FindChild(groupName, true);
    if (!target) return false;
    auto sameNumber = [itemNumber](const CEbayItemThread& item) {
        return item.GetItemNumber() == itemNumber;
    };
    // Only the target's own list is checked, which also makes a move to the group that already
    // holds the auction return false. An auction in a subgroup of the target passes the check and
    // is moved up. The test comes before anything is taken out, so a refusal changes nothing.
    if (target->FindLeafIf(sameNumber, false, nullptr, nullptr)) return false;
    CTreeNode* holder = nullptr;
    int index = -1;
    if (!FindLeafIf(sameNumber, true, &holder, &index)) return false;
    target->PutLeaf(holder->TakeLeaf(index));
    return true;
}

bool CGroup::MoveItemById(std::string_view groupName, AuctionId id) {
    CTreeNode* target = m_name == groupName ? this : FindChild(groupName, true);
    // The same refusal as in MoveItem, but by id, so another auction with an equal item number
    // does not block the move.
    if (!target || target->FindLeafIndex(id) >= 0) return false;
    CTreeNode* holder = nullptr;
    int index = -1;
    if (!FindLeafIf([id](const CEbayItemThread& item) { return item.GetAuctionId() == id; }, true, &holder, &index)) {
        return false;
    }
    target->PutLeaf(holder->TakeLeaf(index));
    return true;
}

// Deletes one match at most: this group's own auctions are tried first, then the subgroups in
// order. The wait for the worker is bounded, and the handle keeps the auction alive while it is
// removed and reported.
bool CGroup::DeleteItem(std::string_view itemNumber) {
    for (std::size_t i = 0; i < m_leaves.size(); ++i) {
        if (m_leaves[i]->GetItemNumber() != itemNumber) continue;
        const Leaf leaf = m_leaves[i];
        if (!leaf->StopThread(kStopChecksOnDelete)) leaf->KillThread(0);
        const int at = FindLeafIndex(leaf->GetAuctionId());  // the wait may have served requests
        if (at >= 0) RemoveLeaf(at);
        return true;
    }
    for (std::size_t i = 0; i < m_children.size(); ++i) {
        CGroup* child = m_children[i]->AsGroup();
        if (child && child->DeleteItem(itemNumber)) return true;
    }
    return false;
}

bool CGroup::RemoveStoppedItems(bool recursive) {
    bool removed = false;
    for (int i = 0; i < static_cast<int>(m_leaves.size()); ++i) {
        if (m_leaves[static_cast<std::size_t>(i)]->GetActivityStatus() == THREAD_STATUS_ENDED) {
            RemoveLeaf(i);
            --i;  // the next auction has moved into this index
            removed = true;
        }
    }
    if (recursive) {
        for (std::size_t i = 0; i < m_children.size(); ++i) {
            CGroup* child = m_children[i]->AsGroup();
            // The recursive call stands on its own rather than behind a test of the flag, so every
            // subgroup is swept even after something has been removed.
            if (child && child->RemoveStoppedItems(true)) removed = true;
        }
    }
    return removed;
}

void CGroup::ForEachItem(const std::function<void(CEbayItemThread& item)>& f) const { VisitLeaves(f); }

int CGroup::GetWonItemCount() const {
    int won = 0;
    ForEachItem([&won](CEbayItemThread& item) {
        const uint32_t flags = item.GetStatusFlags();
        // Both flags are needed: an auction that is being won but still runs does not count, nor
        // does one that ended without a win.
        if ((flags & ITEM_FLAG_WINNING) && (flags & ITEM_FLAG_ENDED)) ++won;
    });
    return won;
}

// Returns the number of auctions visited, including those whose sniping was already off.
int CGroup::DisableSniping() {
    int count = 0;
    ForEachItem([&count](CEbayItemThread& item) {
        item.SetSnipeEnabled(false);
        item.PostGridMessage(UWM_GRID_ITEM_CHANGED);
        ++count;
    });
    return count;
}

// Posts the chosen command to every auction in the subtree; the true result says that the commands
// were posted, not that any refresh has succeeded.
bool CGroup::RefreshAllItems(bool reset) {
    const uint32_t command = reset ? ITEM_CMD_RESET_AND_REFRESH : ITEM_CMD_REFRESH_LOCKED;
    ForEachItem([command](CEbayItemThread& item) { item.PostThreadCommand(command, 0); });
    return true;
}

bool CGroup::ResetAllBidParams() {
    ForEachItem([](CEbayItemThread& item) { item.PostThreadCommand(ITEM_CMD_RESET_BID_PARAMS, 0); });
    return true;
}

bool CGroup::MarkFirstRefresh() {
    ForEachItem([](CEbayItemThread& item) { item.SetFirstRefresh(true); });
    return true;
}

bool CGroup::ClearAllMessageLogs() {
    ForEachItem([](CEbayItemThread& item) { item.GetMessageLog().Clear(); });
    return true;
}

// --- Data file -----------------------------------------------------------------------------------

std::size_t CGroup::MinItemRecordBytes(std::string_view tag) {
    // Gives a lower bound, so it must never exceed the size of a real record, or ReadHead would
    // reject good files. Tags are compared as text, which follows version order only while their
    // number fields keep a fixed width.
    auto atLeast = [tag](std::string_view gate) {
        return tag.compare(gate) >= 0;
    };
    // Item number (1 to 19 digits), title, flags, maximum bid, high bidder, currency.
    std::size_t bytes = 2 + 1 + 4 + 4 + 1 + 1;
    if (atLeast("QZB1.0.2.000")) bytes += 4 + 1;  // current bid, bid count
    if (atLeast("QZB1.0.5.041")) bytes += 1;      // comments
    if (atLeast("QZB1.0.6.000")) bytes += 1;      // seller
    if (atLeast("QZB1.0.6.002")) bytes += 4;      // Buy It Now price
    if (atLeast("QZB1.0.6.003")) bytes += 4 + 4;  // quantity, maximum quantity
    if (atLeast("QZB1.0.1.195")) bytes += 4 + 4;  // option count, chosen option
    return bytes;
}

// Starts with fresh totals and discards the list of auctions read; a caller that needs that list
// passes its own state.
void CGroup::Serialize(CArchive& ar, std::string_view versionTag) {
    GroupReadState state;
    Serialize(ar, versionTag, state);
}

void CGroup::Serialize(CArchive& ar, std::string_view versionTag, GroupReadState& state) {
    if (ar.IsStoring()) {
        Store(*this, ar, versionTag);
        return;
    }
    // The stored name of the top group is read but not applied, so this group keeps its own. What
    // is read is added to the present contents, which are not cleared first.
    const RecordHead head = ReadHead(ar, versionTag, state);
    m_allowedWins = head.allowedWins;
    m_fontColor = head.fontColor;
    m_backgroundColor = head.backgroundColor;
    ReadContents(ar, versionTag, head, state, 0);
}

// The order of fields must match ReadHead, and subgroups must precede auctions as in ReadContents.
// A plain node is written with default values so that its record has the same shape; it comes back
// as a CGroup.
void CGroup::Store(const CTreeNode& node, CArchive& ar, std::string_view versionTag) {
    const CGroup* group = node.AsGroup();
    ar << node.m_name;
    ar << (group ? group->m_allowedWins : kNoWinLimit);
    ar << (group ? group->m_fontColor : kDefaultFontColor);
    ar << (group ? group->m_backgroundColor : kDefaultBackgroundColor);
    ar << static_cast<int32_t>(node.m_children.size());
    ar << static_cast<int32_t>(node.m_leaves.size());
    for (const auto& child : node.m_children) Store(*child, ar, versionTag);
    for (const Leaf& leaf : node.m_leaves) leaf->SerializeRecord(ar, versionTag);
}

CGroup::RecordHead CGroup::ReadHead(CArchive& ar, std::string_view versionTag, GroupReadState& state) {
    RecordHead head;
    ar >> head.name;
    ar >> head.allowedWins;
    ar >> head.fontColor;
    ar >> head.backgroundColor;
    ar >> head.childCount;
    ar >> head.itemCount;
    const std::size_t minItem = MinItemRecordBytes(versionTag);
    ar.CheckCount(head.childCount, kMinGroupRecordBytes, DataFileLimits::kMaxGroups, "subgroups");
    ar.CheckCount(head.itemCount, minItem, DataFileLimits::kMaxAuctions, "auctions");
    // Each count may fit alone while the two together do not. With 100 bytes left and a minimum of
    // 40 per auction, two auctions take 80, and the subgroups must then fit in 20. The products
    // are formed in 64 bits to keep them from wrapping.
    const uint64_t needed = uint64_t(head.childCount) * kMinGroupRecordBytes + uint64_t(head.itemCount) * minItem;
    if (needed > ar.GetRemaining()) {
        ar.Fail(CArchiveException::Cause::BadCount, "a group announces " + std::to_string(head.childCount) +
                                                        " subgroups and " + std::to_string(head.itemCount) +
                                                        " auctions that cannot fit in the " +
                                                        std::to_string(ar.GetRemaining()) + " bytes left (at byte " +
                                                        std::to_string(ar.GetPosition()) + ")");
    }
    // The totals run over the whole file, since many groups could each stay within the limits and
    // still exceed them together.
    state.groups += head.childCount;
    state.auctions += head.itemCount;
    // Only subgroups are added to the total, so the top group accounts for the one subtracted
    // here.
    if (state.groups > DataFileLimits::kMaxGroups - 1) {
        ar.Fail(CArchiveException::Cause::BadCount,
                "more than " + std::to_string(DataFileLimits::kMaxGroups) + " groups in the file");
    }
    if (state.auctions > DataFileLimits::kMaxAuctions) {
        ar.Fail(CArchiveException::Cause::BadCount,
                "more than " + std::to_string(DataFileLimits::kMaxAuctions) + " auctions in the file");
    }
    return head;
}

void CGroup::ReadContents(CArchive& ar, std::string_view versionTag, const RecordHead& head, GroupReadState& state,
                          int depth) {
    for (int32_t i = 0; i < head.childCount; ++i) {
        // The top group is at depth 0 and its subgroups at 1. The check precedes reading the
        // subgroup's head and bounds the recursion, and with it the use of the stack.
        if (depth + 1 > DataFileLimits::kMaxDepth) {
            ar.Fail(CArchiveException::Cause::TooDeep, "groups are nested more than " +
                                                           std::to_string(DataFileLimits::kMaxDepth) +
                                                           " deep (at byte " + std::to_string(ar.GetPosition()) + ")");
        }
        const RecordHead childHead = ReadHead(ar, versionTag, state);
        auto owned = std::make_unique<CGroup>(childHead.name);
        CGroup* child = owned.get();
        child->m_allowedWins = childHead.allowedWins;
        child->m_fontColor = childHead.fontColor;
        child->m_backgroundColor = childHead.backgroundColor;
        // Joining before its contents are read gives the subgroup the callback, so its auctions
        // are reported as they arrive. The tree then owns it, and the plain pointer is used from
        // here on.
        AddChild(std::move(owned));  // joins right after its six fields
        child->ReadContents(ar, versionTag, childHead, state, depth + 1);
    }
    for (int32_t i = 0; i < head.itemCount; ++i) {
        std::shared_ptr<CEbayItemThread> item = state.makeItem ? state.makeItem() : std::make_shared<CEbayItemThread>();
        // Kept so that the message names where the record begins, not where reading stopped.
        const std::size_t start = ar.GetPosition();
        std::string fault;
        if (!item->SerializeRecord(ar, versionTag, &fault)) {
            ar.Fail(CArchiveException::Cause::BadValue,
                    "the auction record at byte " + std::to_string(start) + " is damaged: " + fault);
        }
        // Must precede the move below, which empties the handle. The list holds plain pointers
        // that own nothing, in file order, so a subgroup's auctions come before those of the group
        // around it.
        state.itemsRead.push_back(item.get());
        AddLeaf(std::move(item));
    }
}
