// CAuctionList: the one container of the user's auctions. It holds the root of the group tree
// (Group.h), tracks whether the list has changed since it was last saved, and reads and writes
// the data file (.qzb).
//
// The data file: the line "QZB1.0.6.003" and a line feed, then the root's group record, written
// with CArchive (Archive.h) without header or end marker:
//   group record: name (text), allowed wins (int32, -1 no limit), font colour, background colour
//     (uint32 COLORREF), child count c, item count n (int32), c group records, n item records.
//   item record: CEbayItemThread::SerializeRecord, fields gated by the file's version tag.
//   shipping option record: CShippingOption::Serialize.
// The reader accepts the tags "QZB0.9.0.226", "QZB1.0.1.195", "QZB1.0.2.000", "QZB1.0.5.041",
// "QZB1.0.6.000", "QZB1.0.6.002" and "QZB1.0.6.003"; the writer writes the last.
//
// Loading and saving are whole or nothing:
//  - A file is read completely into a separate tree first. Only when the root record has been
//    read without fault (no count or length is trusted; see DataFileLimits) do its groups and
//    auctions join the list, reporting their events in file order, and only then do the loaded
//    auctions' workers start. A refused or damaged file leaves the list as it was and is
//    reported through the message handler. Bytes after the root record are not read: the load
//    notes how many it skipped (GetLastLoadReport, and a line on stderr).
//  - A loaded auction whose worker cannot be started stays on the list (so a save keeps it) but
//    never bids: the load still succeeds, names those auctions in GetLastError and the message
//    handler, and lists them in GetLastLoadReport.
//  - Saving writes a temporary file beside the data file and renames it over the old one
//    (AtomicFile.h), so the data file is always either the old one or the new one, whole. The
//    temporary files that a crash left beside it are removed at the next save or load.
//  - A file whose load was refused or failed is never saved over (by the autosave, the shutdown
//    or anything else) until the user chooses to save the list in its place
//    (AllowSaveOverFailedLoad), or a later load of it succeeds.
//
// Threads: every operation runs on the GUI thread; the list and its tree have no lock. Saving
// reads the auctions' fields under each auction's own lock while their workers run.
#pragma once

#include <sys/types.h>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quillbeam/engine/EngineOwner.h"
#include "Quillbeam/engine/list/AtomicFile.h"
#include "Quillbeam/engine/list/Group.h"

class CEbayItemThread;
class CThread;

class CAuctionList {
public:
    // The tag the writer puts on the first line, and the tags the reader accepts.
    static constexpr std::string_view kVersionTag = "QZB1.0.6.003";
    static constexpr std::array<std::string_view, 7> kAcceptedTags = {
        "QZB0.9.0.226", "QZB1.0.1.195", "QZB1.0.2.000", "QZB1.0.5.041", "QZB1.0.6.000", "QZB1.0.6.002", "QZB1.0.6.003"};
    // A data file larger than this is refused unread.
    static constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

    // An empty root named "Root", not modified.
    CAuctionList();
    // Deletes the tree: every group stops its workers within its bound (Group.h).
    ~CAuctionList();
    CAuctionList(const CAuctionList&) = delete;
    CAuctionList& operator=(const CAuctionList&) = delete;

    // --- Hooks ------------------------------------------------------------------------------

    // The main dialog: given to every auction just before its worker starts (when it is filed,
    // and at the end of a load). Set once, right after the list is made.
    void SetOwner(IEngineOwner* owner) { m_owner = owner; }
    IEngineOwner* GetOwner() const { return m_owner; }
    // Shows a message to the user (the refused or damaged data file): the interface shows it in
    // a message box with the error icon. Without a handler the message is only kept
    // (GetLastError).
    void SetMessageHandler(std::function<void(const std::string& text)> handler) {
        m_messageHandler = std::move(handler);
    }
    // Makes the auctions that a load creates (default: a plain CEbayItemThread).
    void SetItemFactory(std::function<std::shared_ptr<CEbayItemThread>()> factory) {
        m_itemFactory = std::move(factory);
    }
    // Interrupts saves at chosen steps (tests only).
    void SetFileWriteHook(FileWriteHook hook) { m_writeHook = std::move(hook); }
    // Asked before each worker is started (tests only): returning false makes that start fail
    // as if no thread could be created (CThreadException).
    void SetWorkerStartHook(std::function<bool(const CEbayItemThread&)> hook) { m_startHook = std::move(hook); }

    // --- The tree ---------------------------------------------------------------------------

    CGroup* GetRoot() const { return m_root.get(); }
    // Deletes the root group when there is one (stopping every worker, Group.h).
    void DeleteRoot();
    // DeleteRoot, then a new empty root named "Root" (no callback).
    void Reset();

    // The first group of that name below the root (depth first); the root itself is never found.
    CGroup* FindGroup(std::string_view name) const;
    // Adds a new group under the group `parentName` (the root when the name is "Root"); when
    // there is no such group, under the root. Modified when depth is 0. Callers pass depth 0;
    // depth 2 fails. There is no test for an existing group of the same name.
    bool AddGroup(std::string_view parentName, std::string_view groupName, int depth = 0);
    // Gives the auction the list's owner, files it in the group `groupName` (found below the
    // root, depth first), starts its worker and marks the list modified. False when there is no
    // such group: the auction is neither filed nor started. Throws CThreadException when the
    // worker cannot be started (the auction is then taken off the list again, event 3).
    bool AddItem(std::string_view groupName, std::shared_ptr<CEbayItemThread> auction);
    // Moves a group with its subtree to the end of another group's children; refused when the
    // target is the group itself or lies in its subtree. Modified on success.
    bool MoveGroup(std::string_view newParentName, std::string_view groupName);
    // Moves the first auction of that number (or the one with that id) into the group.
    // Modified on success.
    bool MoveItem(std::string_view groupName, std::string_view itemNumber);
    bool MoveItemById(std::string_view groupName, AuctionId id);
    // Removes the group (event 2); its destructor stops and deletes its auctions and subgroups.
    // Modified; false when there is no such group.
    bool RemoveGroup(std::string_view name);
    // Renames a group below the root. Refused (false) for a missing group and for the new names
    // "" and "Root". Modified on success.
    bool RenameGroup(std::string_view name, std::string_view newName);

    // Asks the worker of every auction whose flag word shares a bit with `mask` to stop (without
    // waiting), then removes the auctions whose workers have ended already; RemoveStoppedItems
    // removes the others later. Modified when the number of auctions changed. True.
    bool RemoveItemsByState(uint32_t mask);

    // The context record that MoveItemsByState hands to its move callback.
    struct MoveByStateContext {
        std::string groupName;
        void* grid = nullptr;
        uint32_t mask = 0;
        CAuctionList* list = nullptr;
        int moved = 0;  // the callback adds one for every auction it moves
    };
    // Moves every auction whose flag word shares a bit with `mask` into the group `groupName`:
    // walks the tree with `moveCallback` (the grid's, which moves the row too; by default the
    // list's own, which moves the auction by its id) and a MoveByStateContext, again and again
    // until a walk moves nothing. Restores the tree's callback; modified; true.
    bool MoveItemsByState(std::string_view groupName, uint32_t mask, TreeNodeCallback moveCallback = nullptr,
                          void* grid = nullptr);
    // Removes every auction whose worker has ended, in the whole tree; modified when anything
    // was removed. True.
    bool RemoveStoppedItems();

    void SetModified(bool modified) { m_modified = modified; }
    bool IsModified() const { return m_modified; }

    // Installs the callback and its context on the root and its whole subtree.
    void SetTreeCallback(TreeNodeCallback callback, void* context);
    // Walks the whole tree (events 5 and 4).
    void WalkItems();

    // --- Auctions by id ---------------------------------------------------------------------

    // The auction with this id, with its group and index; null when it is not on the list.
    std::shared_ptr<CEbayItemThread> FindItemById(AuctionId id, CGroup** group = nullptr, int* index = nullptr) const;
    // True when the auction is on the list.
    bool Contains(const CEbayItemThread* item) const;

    // --- The data file ----------------------------------------------------------------------

    // Writes the list to `path` (see above). False, with GetLastError, when the file cannot be
    // written (the old file stays whole and the list stays modified; the text names the data
    // file and says that its previous contents are unchanged) or when `path` is the file whose
    // load failed and the user has not chosen to save over it.
    bool SaveAuctionFile(const std::string& path);
    // Reads `path` into the list (the caller resets the list first: what the list holds stays).
    // False without a message when the file cannot be opened; false with a message (handler and
    // GetLastError) when it is not a regular file, its version line is not accepted or it is
    // damaged; the list is then unchanged. On success the loaded auctions' workers start
    // (unless `startWorkers` is false) and the list is not modified; GetLastError is empty
    // unless some workers could not be started (see above).
    bool LoadAuctionFile(const std::string& path, bool startWorkers = true);

    // A copy of the list for an exit at which its data file `dataPath` cannot be written and
    // nobody is there to choose another: "<name>-rescued-<YYYYMMDD-HHMMSS>.qzb" (<name> the data
    // file's name without ".qzb"; "-2", "-3"... added while that name is taken, so no file is
    // replaced) in the first of `folders` where it can be written. Returns the copy's path; null
    // when none could be written, with `failures` saying for each folder what went wrong. The
    // list itself (modified, the failed load) is left as it is.
    std::optional<std::string> SaveRescueCopy(const std::string& dataPath, const std::vector<std::string>& folders,
                                              std::string& failures) const;

    // The same on bytes in memory: the whole file's bytes, and the path named in messages.
    std::string SaveAuctionData() const;
    bool LoadAuctionData(std::string_view bytes, const std::string& path, bool startWorkers = true);

    // The text of the last failure of a save or load (empty after a success), or of the
    // auctions that a load could not start.
    const std::string& GetLastError() const { return m_lastError; }

    // What the last load noticed besides its result.
    struct LoadReport {
        std::size_t skippedBytes = 0;  // bytes after the root record, not read
        // The auctions whose workers could not be started: item number and the reason.
        std::vector<std::pair<std::string, std::string>> notStarted;
        int staleTempFilesRemoved = 0;  // temporary files of crashed saves removed beside the file
        std::string notice;             // the skipped bytes in words ("" when none)
    };
    const LoadReport& GetLastLoadReport() const { return m_loadReport; }

    // A data file read whole into a tree of its own, not on the list: its groups and auctions
    // (their workers not started) and what the read noticed.
    struct FileRead {
        std::string path;
        std::unique_ptr<CGroup> root;
        std::vector<CEbayItemThread*> itemsRead;  // in file order, owned by `root`
        LoadReport report;
    };
    // Replacing the list by another file in two steps, so that a file that does not load
    // changes nothing: ReadAuctionFile reads `path` and leaves the list, its workers and its
    // failed-load guard as they are; null when the file cannot be read, is refused or damaged
    // (every such failure is told through the message handler and GetLastError).
    std::unique_ptr<FileRead> ReadAuctionFile(const std::string& path);
    // Then the old tree is deleted (its workers stopped, Group.h) and the read one takes its
    // place under the same tree callback, reporting its events as a load does; the loaded
    // auctions' workers start as after LoadAuctionFile. False for a null read.
    bool ReplaceWith(std::unique_ptr<FileRead> read, bool startWorkers = true);
    // Starts the workers that a load or a replace with `startWorkers` false left waiting, as that
    // load would have (one that cannot start is named in GetLastError, the message handler and
    // GetLastLoadReport); auctions no longer on the list, or already running, are passed over.
    void StartWaitingWorkers();

    // The file whose last load was refused or failed ("" when none), which is not saved over.
    const std::string& GetFailedLoadPath() const { return m_failedPath; }
    // True when a save to `path` would be refused because its load failed.
    bool IsSaveBlocked(const std::string& path) const;
    // The user chooses to save the list in place of the file whose load failed.
    void AllowSaveOverFailedLoad() { m_saveOverFailedAllowed = true; }

    static bool IsAcceptedVersionTag(std::string_view tag);
    // The message for a first line that is not an accepted tag.
    static std::string IncompatibleFileMessage(const std::string& path);

private:
    static void StopByStateCallback(CTreeNode* node, const TreeNodeObject& object, void* context, TreeNodeEvent event);
    static void LoadStartCallback(CTreeNode* node, const TreeNodeObject& object, void* context, TreeNodeEvent event);
    static void DefaultMoveByStateCallback(CTreeNode* node, const TreeNodeObject& object, void* context,
                                           TreeNodeEvent event);

    // Moves what `source` holds into `target` as the reader would have added it: each child
    // joins (event 0) before its own children and auctions, then the auctions (event 1).
    static void Graft(CTreeNode& target, CTreeNode& source);
    void StartWorker(CEbayItemThread& item);
    // Reports `text`; with `remember`, `path` becomes the file that must not be saved over.
    void RefuseLoad(const std::string& path, const std::string& text, bool showMessage, bool remember);
    // The whole file into `data`; a failure is refused and reported. `replacing`: the file was
    // chosen to replace the list (every failure is told, none remembered).
    bool ReadFileBytes(const std::string& path, std::string& data, bool replacing);
    // The file (its stale temporary files removed first) into a tree of its own; null when it
    // cannot be read, is refused or damaged (reported). `replacing` as for ReadFileBytes.
    std::unique_ptr<FileRead> ReadFile(const std::string& path, bool replacing);
    // The file's bytes into a tree of its own; null when refused or damaged (reported).
    std::unique_ptr<FileRead> ReadAuctionData(std::string_view bytes, const std::string& path, bool replacing);
    // The read tree joins the list; its workers start when asked, else they wait for
    // StartWaitingWorkers. The list is then unmodified.
    void Join(FileRead& read, bool startWorkers);
    // Starts `items`, loaded from `path`, naming those that cannot start.
    void StartWorkers(const std::vector<CEbayItemThread*>& items, const std::string& path);
    // `path` names the file whose load failed (by name, or as the same file on disk).
    bool IsFailedFile(const std::string& path) const;
    void ClearFailedLoad();

    std::unique_ptr<CGroup> m_root;
    bool m_modified = false;

    IEngineOwner* m_owner = nullptr;
    std::function<void(const std::string&)> m_messageHandler;
    std::function<std::shared_ptr<CEbayItemThread>()> m_itemFactory;
    FileWriteHook m_writeHook;
    std::function<bool(const CEbayItemThread&)> m_startHook;
    LoadReport m_loadReport;
    // The auctions joined without their workers, and the file they came from.
    std::vector<std::weak_ptr<CThread>> m_waiting;
    std::string m_waitingPath;

    std::string m_lastError;
    std::string m_failedPath;
    bool m_failedFileKnown = false;  // m_failedDevice / m_failedInode name the file
    dev_t m_failedDevice = 0;
    ino_t m_failedInode = 0;
    bool m_saveOverFailedAllowed = false;
};
