// Rescue copies of the auction list: what an exit leaves when it cannot write the data file and
// nobody is there to choose another place (CAuctionList::SaveRescueCopy). A copy of the data file
// "<name>.qzb" is named "<name>-rescued-<YYYYMMDD-HHMMSS>.qzb", with "-2", "-3"... before ".qzb"
// while that name is taken. The next start looks for them with FindNewestRescueCopy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The data file's name without its folder and ".qzb", which starts every rescue copy's name;
// "auctions" for a path without a name.
std::string RescueCopyStem(const std::string& dataPath);

// The name of a rescue copy written at `stamp` ("YYYYMMDD-HHMMSS"); `number` 1 for the first, 2
// and up for the names tried while the first is taken.
std::string RescueCopyName(std::string_view stem, std::string_view stamp, int number);

// True when `fileName` (without a folder) is a rescue copy's name for `stem`.
bool IsRescueCopyName(std::string_view fileName, std::string_view stem);

struct RescueCopy {
    std::string path;        // the folder as given, "/", the file's name
    int64_t modifiedNs = 0;  // the file's modification time, nanoseconds since 1970 (UTC)
};

// How many entries of each folder FindNewestRescueCopy looks at, at most.
inline constexpr std::size_t kMaxRescueFolderEntries = 100000;

// The newest rescue copy of the data file `dataPath` in `folders` that is newer than the data
// file (every copy counts when the data file is no regular file or is missing). A folder named
// twice, also by two different paths, is looked in once; only regular files of this user count,
// never a link. None when there is no such copy, or when the newest is one of `declined` (the
// same path, or another path of the same file): the user refused it, and the older copies are
// older than what was refused. The copies of `passedOver` (those that could not be read) count as
// absent, so that an older copy is found in their place.
std::optional<RescueCopy> FindNewestRescueCopy(const std::string& dataPath, const std::vector<std::string>& folders,
                                               const std::vector<std::string>& declined,
                                               const std::vector<std::string>& passedOver = {});
