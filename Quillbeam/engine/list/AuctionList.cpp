/*
 * Keeps the tree of groups and auctions in memory and carries it to and from the data file. A load
 * parses the bytes into a separate FileRead tree, and Join then grafts that tree into m_root and
 * starts the workers or queues them for StartWaitingWorkers. A save turns the tree into one string
 * and hands it to WriteFileAtomically. The two directions share the failed-load guard: RefuseLoad
 * sets it, IsSaveBlocked asks it, and a later good load or a permitted save of the same file
 * clears it. Edits to the tree set m_modified, which a successful save or a Join clears.
 */
#include "Quillbeam/engine/list/AuctionList.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/list/Archive.h"
#include "Quillbeam/engine/list/RescueCopy.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "platform/core/KnownFolders.h"
#include "platform/core/Thread.h"

namespace {

// Travels through the tree as the untyped callback context and lives on the stack of
// RemoveItemsByState for one walk.
struct StopByStateContext {
    CAuctionList* list;
    // One shared bit is enough: flags 0x6 match mask 0x4, flags 0x2 do not, and a mask of 0
    // matches nothing.
    uint32_t mask;
};

// Restores a tree's callback and context when it goes out of scope.
class CallbackSwap {
public:
    // The initialisers save the present pair before the body overwrites it. The root is held by
    // reference, so it must outlive this object and must not be replaced by Reset meanwhile.
    CallbackSwap(CGroup& root, TreeNodeCallback callback, void* context)
        : m_root(root), m_callback(root.GetCallback()), m_context(root.GetCallbackContext()) {
        m_root.SetCallback(callback);
        m_root.SetCallbackContext(context);
    }
    // Runs when the scope is left by an exception too. The contexts used here are locals, so
    // leaving one installed would give the tree a pointer into a dead stack frame.
    ~CallbackSwap() {
        m_root.SetCallback(m_callback);
        m_root.SetCallbackContext(m_context);
    }
    // A copy would restore the same pair a second time, perhaps over a callback installed since.
    CallbackSwap(const CallbackSwap&) = delete;
    CallbackSwap& operator=(const CallbackSwap&) = delete;

private:
    CGroup& m_root;
    TreeNodeCallback m_callback;
    void* m_context;
};

}  // namespace

// The methods below use m_root without a null test, so the list needs a root from the start.
CAuctionList::CAuctionList() { Reset(); }

CAuctionList::~CAuctionList() { DeleteRoot(); }

// Leaves m_root null. Call Reset before using the tree again.
void CAuctionList::DeleteRoot() { m_root.reset(); }

// The old tree is destroyed before the new root is made, so the two never exist side by side. The
// modified mark, the failed-load guard and the queue of waiting auctions are not touched.
void CAuctionList::Reset() {
    DeleteRoot();
    m_root = std::make_unique<CGroup>(CGroup::kRootName);
}

// --- The tree ----------------------------------------------------------------------------------

CGroup* CAuctionList::FindGroup(std::string_view name) const {
    CTreeNode* node = m_root->FindChild(name, true);
    return node ? node->AsGroup() : nullptr;
}

// An unknown parent is handled by one call to itself. With no group "Cars", AddGroup("Cars",
// "Old") calls AddGroup("Root", "Old", 1), which files the group under the root, and the outer
// call then sets the modified mark.
bool CAuctionList::AddGroup(std::string_view parentName, std::string_view groupName, int depth) {
    // Ends the recursion if even the root's name finds no parent.
    if (depth >= 2) return false;
    // The root is compared by hand because FindChild looks only below it.
    CTreeNode* parent = m_root->GetName() == parentName ? m_root.get() : m_root->FindChild(parentName, true);
    if (parent) {
        parent->AddChild(std::make_unique<CGroup>(groupName));
        if (depth == 0) m_modified = true;
        return true;
    }
    const bool added = AddGroup(CGroup::kRootName, groupName, depth + 1);
    if (added && depth == 0) m_modified = true;
    return added;
}

// The owner is set before the thread runs, so the worker finds it from its first instruction.
// Failure leaves as an exception: AddItem answers it by taking the auction off again, StartWorkers
// by noting it and going on.
void CAuctionList::StartWorker(CEbayItemThread& item) {
    item.SetOwner(m_owner);
    if (m_startHook && !m_startHook(item))
        throw CThreadException(CThreadException::kCreateFailed, "no thread could be created");
    item.StartThread();
}

bool CAuctionList::AddItem(std::string_view groupName, std::shared_ptr<CEbayItemThread> auction) {
    if (!auction) return false;
    auction->SetOwner(m_owner);
    CTreeNode* group = m_root->FindChild(groupName, true);
    // The handle passed in is dropped here, so the auction is destroyed unless the caller kept
    // another one.
    if (!group) return false;
    // Taken before the move below empties `auction`; from then on the tree's handle keeps the
    // object alive.
    CEbayItemThread& item = *auction;
    group->AddLeaf(std::move(auction));
    try {
        StartWorker(item);
    } catch (...) {
        // The index is looked up again by id instead of assuming the last place. `item` must not
        // be used after RemoveLeaf, which may have dropped the last handle. The rethrow skips the
        // modified mark, so a failed add does not count as a change.
        const int index = group->FindLeafIndex(item.GetAuctionId());
        if (index >= 0) group->RemoveLeaf(index);
        throw;
    }
    m_modified = true;
    return true;
}

bool CAuctionList::MoveGroup(std::string_view newParentName, std::string_view groupName) {
    if (!m_root->MoveChild(newParentName, groupName)) return false;
    m_modified = true;
    return true;
}

bool CAuctionList::MoveItem(std::string_view groupName, std::string_view itemNumber) {
    if (!m_root->MoveItem(groupName, itemNumber)) return false;
    m_modified = true;
    return true;
}

bool CAuctionList::MoveItemById(std::string_view groupName, AuctionId id) {
    if (!m_root->MoveItemById(groupName, id)) return false;
    m_modified = true;
    return true;
}

// FindChild also gives the parent and the index in it, because a node is removed through its
// parent. Where several groups share a name, the first one found goes; the root cannot be removed
// this way.
bool CAuctionList::RemoveGroup(std::string_view name) {
    CTreeNode* parent = nullptr;
    int index = -1;
    if (!m_root->FindChild(name, true, &parent, &index)) return false;
    parent->RemoveChild(index);
    m_modified = true;
    return true;
}

// SetName decides which names are refused; a refused name leaves the modified mark alone.
bool CAuctionList::RenameGroup(std::string_view name, std::string_view newName) {
    CGroup* group = FindGroup(name);
    if (!group || !group->SetName(newName)) return false;
    m_modified = true;
    return true;
}

// Only asks the worker to stop. Removal waits until the walk is over, so that leaves do not vanish
// from the tree while it is being visited.
void CAuctionList::StopByStateCallback(CTreeNode*, const TreeNodeObject& object, void* context, TreeNodeEvent event) {
    const auto* ctx = static_cast<const StopByStateContext*>(context);
    if (event == TreeNodeEvent::LeafVisited && object.leaf && (object.leaf->GetStatusFlags() & ctx->mask) != 0) {
        object.leaf->StopThread(0);
    }
}

// With 5 auctions, 3 of them matching and 1 of those ended by the time of the removal, the count
// goes from 5 to 4 and the list is modified; the other 2 go at a later RemoveStoppedItems. An
// auction outside the mask whose worker has ended is removed here as well.
bool CAuctionList::RemoveItemsByState(uint32_t mask) {
    const int count = m_root->GetLeafCount(true);
    {
        StopByStateContext context{this, mask};
        // The inner scope puts the tree's own callback back before RemoveStoppedItems runs, so
        // that removals are not reported to StopByStateCallback. `context` is declared first and
        // so outlives the swap.
        CallbackSwap swap(*m_root, StopByStateCallback, &context);
        WalkItems();
    }
    m_root->RemoveStoppedItems(true);
    if (m_root->GetLeafCount(true) != count) m_modified = true;
    return true;
}

void CAuctionList::DefaultMoveByStateCallback(CTreeNode* node, const TreeNodeObject& object, void* context,
                                              TreeNodeEvent event) {
    auto* ctx = static_cast<MoveByStateContext*>(context);
    if (event != TreeNodeEvent::LeafVisited || !object.leaf) return;
    if ((object.leaf->GetStatusFlags() & ctx->mask) == 0) return;
    // An auction already in the target must not be moved again: it would be counted on each pass,
    // and the loop in MoveItemsByState would run to its bound. The target is recognised by name.
    if (node->GetName() == ctx->groupName && node->FindLeafIndex(object.leafId) >= 0) return;
    // A refused move adds nothing, so a pass in which each move is refused ends the loop.
    if (ctx->list->m_root->MoveItemById(ctx->groupName, object.leafId)) ++ctx->moved;
}

// A custom callback receives a MoveByStateContext, not the context set by SetTreeCallback, and has
// to add to `moved` itself. If it does not, the loop stops after the first pass.
bool CAuctionList::MoveItemsByState(std::string_view groupName, uint32_t mask, TreeNodeCallback moveCallback,
                                    void* grid) {
    MoveByStateContext context;
    context.groupName = std::string(groupName);
    context.grid = grid;
    context.mask = mask;
    context.list = this;
    {
        CallbackSwap swap(*m_root, moveCallback ? moveCallback : DefaultMoveByStateCallback, &context);
        // Each pass that moves anything moves at least one more auction into the group, so
        // this many passes always suffice; the bound only guards against a callback that
        // counts what it did not move.
        const int maxPasses = m_root->GetLeafCount(true) + 1;
        // With 4 auctions the bound is 5: at worst four passes that move one each and a fifth that
        // finds nothing left.
        for (int pass = 0; pass < maxPasses; ++pass) {
            // The count belongs to one pass; carried over, it would never return to 0.
            context.moved = 0;
            WalkItems();
            if (context.moved == 0) break;
        }
    }
    m_modified = true;
    return true;
}

bool CAuctionList::RemoveStoppedItems() {
    if (m_root->RemoveStoppedItems(true)) m_modified = true;
    return true;
}

void CAuctionList::SetTreeCallback(TreeNodeCallback callback, void* context) {
    m_root->SetCallback(callback);
    m_root->SetCallbackContext(context);
}

void CAuctionList::WalkItems() { m_root->Walk(true); }

// On a miss *index becomes -1 but *group keeps its old value, so test the returned pointer first.
// The handle returned keeps the auction alive even if it leaves the list afterwards.
std::shared_ptr<CEbayItemThread> CAuctionList::FindItemById(AuctionId id, CGroup** group, int* index) const {
    CGroup* holder = nullptr;
    int at = -1;
    if (!m_root->FindItemById(id, &holder, &at)) {
        if (index) *index = -1;
        return nullptr;
    }
    if (group) *group = holder;
    if (index) *index = at;
    return holder->GetLeafHandle(at);
}

// Compares addresses and never reads through `item`.
bool CAuctionList::Contains(const CEbayItemThread* item) const {
    return item &&
           m_root->FindLeafIf([item](const CEbayItemThread& leaf) { return &leaf == item; }, true, nullptr, nullptr);
}

// --- The data file -------------------------------------------------------------------------------

bool CAuctionList::IsAcceptedVersionTag(std::string_view tag) {
    // The whole tag must match exactly; a trailing space or a newer number is refused.
    for (std::string_view accepted : kAcceptedTags) {
        if (tag == accepted) return true;
    }
    return false;
}

std::string CAuctionList::IncompatibleFileMessage(const std::string& path) {
    return "The file '" + path +
           "' was created with an older version of Quillbeam and is incompatible with the current version.";
}

bool CAuctionList::IsSaveBlocked(const std::string& path) const {
    return !m_saveOverFailedAllowed && IsFailedFile(path);
}

// The name is compared first, which works even when the file could not be examined. Device and
// inode then catch the same file under another name, such as a symbolic link, a hard link or
// "./list.qzb" for "list.qzb".
bool CAuctionList::IsFailedFile(const std::string& path) const {
    if (m_failedPath.empty()) return false;
    if (path == m_failedPath) return true;
    struct stat st {};
    return m_failedFileKnown && ::stat(path.c_str(), &st) == 0 && st.st_dev == m_failedDevice &&
           st.st_ino == m_failedInode;
}

std::string CAuctionList::SaveAuctionData() const {
    CArchive ar;
    // A size estimate that saves regrowing, not a limit: 100 auctions reserve 64 + 100 * 160 =
    // 16064 bytes. The cast comes before the multiplication so that it is done in size_t.
    ar.Reserve(64 + static_cast<std::size_t>(m_root->GetLeafCount(true)) * 160);
    ar.WriteRaw(kVersionTag);
    ar.WriteRaw("\n");
    // Given the same tag as the first line, because the tag decides which fields a record holds.
    m_root->Serialize(ar, kVersionTag);
    return ar.TakeData();
}

// Each failure returns before the guard and the modified mark are cleared, so a save the user
// permitted over a failed file can be tried again without a new permission.
bool CAuctionList::SaveAuctionFile(const std::string& path) {
    if (IsSaveBlocked(path)) {
        m_lastError = "The list was not saved to '" + path +
                      "': that file could not be loaded, and it is not saved over unless you choose to save the list "
                      "in its place. The file is unchanged; the list is kept only in the running program.";
        return false;
    }
    const bool overFailedFile = IsFailedFile(path);  // asked before the rename gives it a new inode
    struct stat before {};
    // Looked at before the write, so that a failure text can tell a previous file, a folder or
    // other object, and an empty place apart.
    const bool placeTaken = ::stat(path.c_str(), &before) == 0;
    const bool hadFile = placeTaken && S_ISREG(before.st_mode);
    const AtomicWriteResult written = WriteFileAtomically(path, SaveAuctionData(), m_writeHook);
    if (!written.ok) {
        if (written.replaced) {
            m_lastError = "The list was written to '" + path + "', but " + written.cause +
                          ": after a power cut the file may go back to the list of the save before. The list stays "
                          "marked as changed, so that it is saved again.";
        } else if (hadFile) {
            m_lastError = "The list could not be saved to '" + path + "': " + written.cause + ". The previous file '" +
                          path +
                          "' is unchanged and holds the list as last saved; the changes since then are kept only in "
                          "the running program.";
        } else if (placeTaken) {
            m_lastError = "The list could not be saved to '" + path + "': " + written.cause + ". '" + path +
                          "' is no file (a folder or another kind) and was left as it is; the list is kept only in "
                          "the running program.";
        } else {
            m_lastError = "The list could not be saved to '" + path + "': " + written.cause +
                          ". No file was made there; the list is kept only in the running program.";
        }
        return false;
    }
    // Also withdraws the permission, so it does not carry over to a file that fails later. A save
    // to some other path leaves the guard standing.
    if (overFailedFile) ClearFailedLoad();  // the user chose to save in its place
    m_lastError.clear();
    m_modified = false;
    return true;
}

std::optional<std::string> CAuctionList::SaveRescueCopy(const std::string& dataPath,
                                                        const std::vector<std::string>& folders,
                                                        std::string& failures) const {
    failures.clear();
    const std::string stem = RescueCopyStem(dataPath);
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // If the local time cannot be had, the stamp stays empty and the copy is still attempted.
    if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // Made once, so each folder tried is offered the same bytes although the workers go on
    // changing their auctions.
    const std::string data = SaveAuctionData();
    for (const std::string& folder : folders) {
        if (folder.empty()) continue;
        std::string path = platform::PathJoin(folder, RescueCopyName(stem, stamp, 1));
        struct stat st {};
        // lstat does not follow links, so a dangling link counts as a taken name; writing to it
        // would land in the file it points to. If names 1 and 2 exist, the loop builds 2, then 3,
        // and stops there. Another lstat error, such as a missing folder, stops it too, and the
        // write then reports the cause.
        for (int n = 2; n <= 100 && ::lstat(path.c_str(), &st) == 0; ++n)
            path = platform::PathJoin(folder, RescueCopyName(stem, stamp, n));
        // The loop also ends with name 100 still taken, which this second look tells apart from a
        // free name.
        if (::lstat(path.c_str(), &st) == 0) {
            failures += (failures.empty() ? "" : "; ") + folder + ": every rescue name is taken";
            continue;
        }
        const AtomicWriteResult written = WriteFileAtomically(path, data, m_writeHook);
        // A copy that was renamed into place but whose folder was not flushed still counts as
        // made. `failures` may then hold text from folders tried earlier.
        if (written.ok || written.replaced) return path;
        failures += (failures.empty() ? "" : "; ") + folder + ": " + written.cause;
    }
    if (failures.empty()) failures = "no folder to write in";
    return std::nullopt;
}

// Device and inode keep their old values; the empty path makes IsFailedFile return before it reads
// them.
void CAuctionList::ClearFailedLoad() {
    m_failedPath.clear();
    m_failedFileKnown = false;
    m_saveOverFailedAllowed = false;
}

void CAuctionList::RefuseLoad(const std::string& path, const std::string& text, bool showMessage, bool remember) {
    if (remember) {
        m_failedPath = path;
        // Permission given for an earlier failure does not cover this one.
        m_saveOverFailedAllowed = false;
        struct stat st {};
        // stat follows links, so the guard covers the file behind a link. If it fails, the guard
        // rests on the path alone.
        m_failedFileKnown = ::stat(path.c_str(), &st) == 0;
        m_failedDevice = m_failedFileKnown ? st.st_dev : 0;
        m_failedInode = m_failedFileKnown ? st.st_ino : 0;
    }
    m_lastError = text;
    // Called last, so a handler that asks GetLastError or IsSaveBlocked finds the state already
    // set.
    if (showMessage && m_messageHandler) m_messageHandler(text);
}

// On an ordinary load, an open failure other than a missing file sets the guard and GetLastError
// but does not call the message handler; the other refusals do both.
bool CAuctionList::ReadFileBytes(const std::string& path, std::string& data, bool replacing) {
    const ReadFileResult read = ReadWholeFile(path, kMaxFileBytes, data);
    if (read.ok) return true;
    // A file chosen to replace the list is always told about; the list does not come from it,
    // so it is not remembered as a file that must not be saved over.
    const bool remember = !replacing;
    if (read.tooLarge) {
        // The shift turns the byte limit into the number shown: (64 << 20) >> 20 = 64.
        RefuseLoad(path,
                   "The file '" + path + "' could not be loaded: it is larger than " +
                       std::to_string(kMaxFileBytes >> 20) +
                       " MB, which no auction list reaches. The file was left as it is and will not be saved over "
                       "unless you choose to save the list in its place.",
                   true, remember);
    } else if (read.notRegular) {
        RefuseLoad(path,
                   "The file '" + path +
                       "' could not be loaded: it is not a regular file (a folder, a named pipe or a device). It "
                       "was left as it is.",
                   true, remember);
    } else if (read.errorNumber == ENOENT && !replacing) {
        // Nothing to protect: a first start has no data file yet.
        m_lastError = "The file '" + path + "' does not exist.";
    } else {
        // A file that exists but cannot be read must not be replaced by an empty list.
        RefuseLoad(path, "The file '" + path + "' could not be opened: " + std::strerror(read.errorNumber) + ".",
                   replacing, remember);
    }
    return false;
}

bool CAuctionList::LoadAuctionFile(const std::string& path, bool startWorkers) {
    std::unique_ptr<FileRead> read = ReadFile(path, false);
    if (!read) return false;
    Join(*read, startWorkers);
    return true;
}

bool CAuctionList::LoadAuctionData(std::string_view bytes, const std::string& path, bool startWorkers) {
    std::unique_ptr<FileRead> read = ReadAuctionData(bytes, path, false);
    if (!read) return false;
    Join(*read, startWorkers);
    return true;
}

std::unique_ptr<CAuctionList::FileRead> CAuctionList::ReadAuctionFile(const std::string& path) {
    return ReadFile(path, true);
}

std::unique_ptr<CAuctionList::FileRead> CAuctionList::ReadFile(const std::string& path, bool replacing) {
    // Cleared here as well as in ReadAuctionData, which is not reached when the bytes cannot be
    // read.
    m_loadReport = LoadReport{};
    const int staleRemoved = RemoveStaleTempFiles(path);
    std::string data;
    std::unique_ptr<FileRead> read;
    if (ReadFileBytes(path, data, replacing)) read = ReadAuctionData(data, path, replacing);
    // Stored twice: Join overwrites m_loadReport with the read's own report, while a failed or not
    // yet joined read is seen through m_loadReport alone.
    if (read) read->report.staleTempFilesRemoved = staleRemoved;
    m_loadReport.staleTempFilesRemoved = staleRemoved;
    return read;
}

bool CAuctionList::ReplaceWith(std::unique_ptr<FileRead> read, bool startWorkers) {
    if (!read) return false;
    // The tree's callback (the grid's) sees the old tree go and the new one come.
    const TreeNodeCallback callback = m_root->GetCallback();
    // Callback and context are kept by the root that Reset deletes, so they are copied out first
    // and installed again before Join, whose events they must receive.
    void* const context = m_root->GetCallbackContext();
    Reset();
    SetTreeCallback(callback, context);
    Join(*read, startWorkers);
    return true;
}

std::unique_ptr<CAuctionList::FileRead> CAuctionList::ReadAuctionData(std::string_view bytes, const std::string& path,
                                                                      bool replacing) {
    // Direct callers such as LoadAuctionData do not pass through ReadFile, so the old report is
    // dropped here.
    m_loadReport = LoadReport{};
    const bool remember = !replacing;
    CArchive ar(bytes);
    const std::string tag = ar.ReadLine();
    // Tested before any record is read, since the tag tells Serialize how the records are laid
    // out.
    if (!IsAcceptedVersionTag(tag)) {
        RefuseLoad(path, IncompatibleFileMessage(path), true, remember);
        return nullptr;
    }

    // Read into a tree of its own: nothing joins the list unless the whole file is sound.
    auto read = std::make_unique<FileRead>();
    read->path = path;
    read->root = std::make_unique<CGroup>(CGroup::kRootName);
    GroupReadState state;
    state.makeItem = m_itemFactory;
    std::string fault;
    // Each auction read looks for its thumbnail: list the folder once instead.
    std::optional<ThumbnailFolderListing> thumbnails;
    // Not made when no start folder is set. The optional lives to the end of the function and so
    // covers the whole Serialize call.
    if (!theSettings.GetString(Setting::StartDir).empty()) thumbnails.emplace(ThumbsFolder());
    try {
        read->root->Serialize(ar, tag, state);
    } catch (const CArchiveException& e) {
        fault = e.what();
    } catch (const std::bad_alloc&) {
        fault = "not enough memory to read it";
    } catch (const std::exception& e) {
        fault = e.what();
    }
    // Each caught exception ends here as text. Returning destroys `read` with the half-built tree,
    // and the list has not been touched.
    if (!fault.empty()) {
        RefuseLoad(path,
                   "The file '" + path + "' is damaged and could not be loaded: " + fault +
                       ". The file was left as it is and will not be saved over unless you choose to save the list "
                       "in its place.",
                   true, remember);
        return nullptr;
    }
    // Raw pointers into read->root: they hold only while that tree, or the list it is grafted
    // into, keeps the auctions.
    read->itemsRead = std::move(state.itemsRead);

    // What follows the root record is not read (an editor's line feed, a tool's padding).
    if (!ar.AtEnd()) {
        read->report.skippedBytes = ar.GetRemaining();
        read->report.notice = "The file '" + path + "' holds " + std::to_string(ar.GetRemaining()) +
                              " bytes after its last record (from byte " + std::to_string(ar.GetPosition()) +
                              "); they were skipped.";
    }
    return read;
}

void CAuctionList::Join(FileRead& read, bool startWorkers) {
    // Must come before StartWorkers, which adds the auctions that did not start to this report.
    m_loadReport = read.report;
    const std::string& path = read.path;
    CGroup& loaded = *read.root;
    // Graft moves what the root holds, not the root itself, so the root's own settings are copied
    // one by one.
    m_root->SetAllowedWins(loaded.GetAllowedWins());
    m_root->SetFontColor(loaded.GetFontColor());
    m_root->SetBackgroundColor(loaded.GetBackgroundColor());
    Graft(*m_root, loaded);

    if (IsFailedFile(path)) ClearFailedLoad();
    // Cleared before the workers start, because StartWorkers may set a new text although the load
    // succeeds.
    m_lastError.clear();
    if (!m_loadReport.notice.empty()) std::fprintf(stderr, "%s\n", m_loadReport.notice.c_str());

    if (startWorkers) {
        StartWorkers(read.itemsRead, path);
    } else {
        // Weak handles, so that an auction removed before StartWaitingWorkers is not kept alive.
        // They are added to those still waiting from an earlier load, while m_waitingPath names
        // the latest file.
        for (CEbayItemThread* item : read.itemsRead) m_waiting.push_back(item->weak_from_this());
        m_waitingPath = path;
    }
    read.itemsRead.clear();
    // Comes last, so a mark set by a tree callback during the graft does not make a freshly loaded
    // list look changed.
    m_modified = false;
}

void CAuctionList::StartWorkers(const std::vector<CEbayItemThread*>& items, const std::string& path) {
    // Only now, with the whole file read, do the workers start: the loaded ones only (the list
    // may hold auctions that run already). One that cannot start stays on the list, so that it is
    // saved, and is named to the user: it will not bid.
    for (CEbayItemThread* item : items) {
        // Caught per auction, so one that fails does not keep those after it from starting.
        try {
            StartWorker(*item);
        } catch (const std::exception& e) {
            m_loadReport.notStarted.emplace_back(item->GetItemNumber(), e.what());
        }
    }
    if (m_loadReport.notStarted.empty()) return;
    const std::size_t count = m_loadReport.notStarted.size();
    std::string text = "The file '" + path + "' was loaded, but " +
                       (count == 1 ? std::string("1 auction") : std::to_string(count) + " auctions") +
                       " could not be started and will not bid until Quillbeam is started again: ";
    constexpr std::size_t kNamed = 20;  // the message box stays readable
    for (std::size_t i = 0; i < count && i < kNamed; ++i) {
        const auto& [number, reason] = m_loadReport.notStarted[i];
        if (i > 0) text += ", ";
        text += number + " (" + reason + ")";
    }
    // With 23 failures, 20 are named and the text ends in " and 3 more".
    if (count > kNamed) text += " and " + std::to_string(count - kNamed) + " more";
    text += ".";
    m_lastError = text;
    if (m_messageHandler) m_messageHandler(text);
}

void CAuctionList::StartWaitingWorkers() {
    // Held while they are looked for, so that no address is taken by another auction meanwhile.
    std::vector<std::shared_ptr<CThread>> held;
    std::unordered_set<const CThread*> waiting;
    for (const std::weak_ptr<CThread>& weak : m_waiting) {
        // An expired handle means the auction is gone, and it is skipped.
        if (std::shared_ptr<CThread> item = weak.lock()) {
            waiting.insert(item.get());
            held.push_back(std::move(item));
        }
    }
    // Emptied before the starts, so a second call does not try the same auctions again.
    m_waiting.clear();
    // In list order, as a load starts them; only those still on the list and not running.
    std::vector<CEbayItemThread*> items;
    // The tree is asked which of them are still listed, and they are collected first, so no worker
    // starts during the traversal.
    m_root->ForEachItem([&waiting, &items](CEbayItemThread& item) {
        if (waiting.count(&item) != 0 && !item.IsThreadRunning()) items.push_back(&item);
    });
    // StartWorkers appends to this list and writes the error text only on failure, so results of
    // an earlier start would otherwise remain.
    m_loadReport.notStarted.clear();
    m_lastError.clear();
    StartWorkers(items, m_waitingPath);
}

// Calls itself once per child, so the recursion goes as deep as the groups are nested. For group A
// holding auction x and subgroup B with auction y, the order of joining is A, B, y, x.
void CAuctionList::Graft(CTreeNode& target, CTreeNode& source) {
    std::vector<std::unique_ptr<CTreeNode>> children;
    // Swapped out, so this function owns the children while it hands them over and the source is
    // left empty.
    children.swap(source.m_children);
    for (auto& child : children) {
        // Holds the child's contents while the child joins the target empty; the recursive call
        // then adds them one at a time, so each is reported after its parent.
        CTreeNode holder;
        holder.m_children.swap(child->m_children);
        holder.m_leaves.swap(child->m_leaves);
        // Taken before the move; the node keeps its address under its new owner.
        CTreeNode* raw = child.get();
        target.AddChild(std::move(child));
        Graft(*raw, holder);
    }
    std::vector<CTreeNode::Leaf> leaves;
    leaves.swap(source.m_leaves);
    // Leaves are moved, not copied, so the auction pointers in itemsRead stay valid for the start
    // of the workers in Join.
    for (CTreeNode::Leaf& leaf : leaves) target.AddLeaf(std::move(leaf));
}
