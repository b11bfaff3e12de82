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

// Writes `data` to `path` as above. True when the new file is in place and flushed; false with
// a text in `error` (when given) otherwise.
bool WriteFileAtomically(const std::string& path, std::string_view data, std::string* error = nullptr,
                         const FileWriteHook& hook = nullptr);

// Reads a whole file. False when it cannot be opened or read, or when it is larger than
// `maxBytes` (`tooLarge` is then set); `errorNumber` receives errno of a failure (0 otherwise).
bool ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string& data, int& errorNumber, bool& tooLarge);
