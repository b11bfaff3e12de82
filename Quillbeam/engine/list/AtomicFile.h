// Writing a file so that it is always whole: the bytes go to a new temporary file beside the
// target (same folder, mode 0600), which is flushed to disk and then renamed over the target, and
// the folder is flushed too. A crash, a full disk or any failure on the way leaves the old file
// exactly as it was (or, once the rename has happened, the new one whole); a failed write removes
// its temporary file. When the target is a symbolic link, the file it points to is replaced and
// the link stays.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The steps of WriteFileAtomically, in order. Write comes once for every chunk of up to
// kAtomicWriteChunk bytes (once for empty data).
enum class FileWriteStep { CreateTemp, Write, Sync, Close, Rename, SyncFolder };

inline constexpr std::size_t kAtomicWriteChunk = 4096;

// Called before each step; returning false makes that step fail as if the system had refused
// it. For tests that interrupt a save at every point; null in normal use.
using FileWriteHook = std::function<bool(FileWriteStep step)>;

// What became of a write.
struct AtomicWriteResult {
    bool ok = false;
    // The new file is in place: only flushing the folder failed, so after a power cut the old
    // file may come back. False for every other failure, which leaves the target untouched.
    bool replaced = false;
    int errorNumber = 0;
    // What failed, in words that name no temporary file (it is gone by then), e.g. "writing it
    // failed: No space left on device".
    std::string cause;
};

// Writes `data` to `path` as above. Removes this target's stale temporary files first
// (RemoveStaleTempFiles).
AtomicWriteResult WriteFileAtomically(const std::string& path, std::string_view data,
                                      const FileWriteHook& hook = nullptr);

// The temporary files of WriteFileAtomically are named "<target's name>.tmp.XXXXXX" (six
// letters or digits) in the target's folder; a symbolic link's target is the file it points
// to. A write that dies before its rename leaves its file behind: this removes every regular
// file of that exact pattern for `path` that belongs to this user. Returns how many it removed.
int RemoveStaleTempFiles(const std::string& path);

// What became of a read.
struct ReadFileResult {
    bool ok = false;
    int errorNumber = 0;      // errno of a failure to open or read (0 otherwise)
    bool tooLarge = false;    // larger than the limit: not read
    bool notRegular = false;  // a folder, a named pipe, a device...: not read
};

// Reads a whole regular file of at most `maxBytes`. Opens without blocking, so a named pipe or
// a device never hangs the caller: anything but a regular file is refused unread.
ReadFileResult ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string& data);
