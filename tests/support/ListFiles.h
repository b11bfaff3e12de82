// Data files written by the tests that start the window or the program with a list: a list of
// auctions by item number, and a file's modification time set (a rescue copy newer or older than
// the data file).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/list/AuctionList.h"

namespace qbtest {

// Sets the modification (and access) time of `path` to `seconds` since 1970.
inline void SetModifiedTime(const std::string& path, std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A data file of these auctions under "General Group" (its folder made), modified at `modified`
// when given.
inline void SaveList(const std::string& path, const std::vector<std::string>& numbers,
                     std::optional<std::time_t> modified = std::nullopt) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    CAuctionList saved;
    ASSERT_TRUE(saved.AddGroup("Root", "General Group"));
    for (const std::string& number : numbers) {
        auto item = std::make_shared<CEbayItemThread>();
        ASSERT_TRUE(item->SetItemNumber(number));
        ASSERT_TRUE(saved.FindGroup("General Group")->AddLeaf(item));
    }
    ASSERT_TRUE(saved.SaveAuctionFile(path)) << saved.GetLastError();
    if (modified) SetModifiedTime(path, *modified);
}

}  // namespace qbtest
