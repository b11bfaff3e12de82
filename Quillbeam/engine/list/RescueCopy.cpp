/*
 * Builds and recognises the file names of rescue copies and picks the newest usable copy from a
 * list of folders. The name builder and the name check share one set of constants, so what one
 * writes the other accepts. The search derives the stem from the data file's path, filters each
 * folder's entries by name, then by file type, owner and time, and keeps a single best candidate
 * while it scans. Files and folders are compared by device and inode as well as by path. No state
 * outlives a call.
 */
#include "Quillbeam/engine/list/RescueCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/core/KnownFolders.h"

namespace {

// Both RescueCopyName and IsRescueCopyName use this text; after a change, copies already on disk
// under the old infix are no longer found.
constexpr std::string_view kInfix = "-rescued-";
constexpr std::string_view kExtension = ".qzb";
// "YYYYMMDD-HHMMSS"
constexpr std::size_t kDateDigits = 8;
constexpr std::size_t kTimeDigits = 6;
// The numbers SaveRescueCopy adds while a name is taken go up to 100.
constexpr std::size_t kMaxNumberDigits = 3;

bool IsDigits(std::string_view text, std::size_t minimum, std::size_t maximum) {
    if (text.size() < minimum || text.size() > maximum) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int64_t ModifiedNs(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + static_cast<int64_t>(st.st_mtim.tv_nsec);
}

// Device and inode together identify a file; an inode number alone can repeat on another file
// system.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId& other) const { return device == other.device && inode == other.inode; }
};

// One of `paths`, by path or as the same file reached by another path.
bool IsOneOf(const std::string& path, const FileId& file, const std::vector<std::string>& paths) {
    for (const std::string& refused : paths) {
        if (refused.empty()) continue;
        if (refused == path) return true;
        struct stat st {};
        // stat follows links, so a listed path that is a link to the file matches too. A listed
        // path that no longer exists can match only by its text, above.
        if (::stat(refused.c_str(), &st) == 0 && FileId{st.st_dev, st.st_ino} == file) return true;
    }
    return false;
}

}  // namespace

std::string RescueCopyStem(const std::string& dataPath) {
    const std::size_t slash = dataPath.rfind('/');
    std::string name = dataPath.substr(slash == std::string::npos ? 0 : slash + 1);
    // The strict comparison keeps a file named just ".qzb" whole instead of cutting it to nothing.
    if (name.size() > kExtension.size() &&
        name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) == 0)
        name.resize(name.size() - kExtension.size());
    if (name.empty()) name = "auctions";
    return name;
}

std::string RescueCopyName(std::string_view stem, std::string_view stamp, int number) {
    std::string name(stem);
    name += kInfix;
    name += stamp;
    if (number > 1) name += "-" + std::to_string(number);
    name += kExtension;
    return name;
}

bool IsRescueCopyName(std::string_view fileName, std::string_view stem) {
    const std::size_t fixed = stem.size() + kInfix.size() + kExtension.size();
    // Guarantees at least one character between infix and extension, so the subtraction for the
    // stamp below cannot wrap. For the stem "data", fixed is 4 + 9 + 4 = 17;
    // "data-rescued-20240131-101500-2.qzb" has 34 characters, which leaves the 17 of
    // "20240131-101500-2".
    if (fileName.size() <= fixed) return false;
    if (fileName.substr(0, stem.size()) != stem || fileName.substr(stem.size(), kInfix.size()) != kInfix) return false;
    if (fileName.substr(fileName.size() - kExtension.size()) != kExtension) return false;
    std::string_view stamp = fileName.substr(stem.size() + kInfix.size(), fileName.size() - fixed);
    // substr shortens its result when the stamp is too short, and the minimum length then refuses
    // it. Only digits are checked, not whether they form a real date.
    if (!IsDigits(stamp.substr(0, kDateDigits), kDateDigits, kDateDigits)) return false;
    stamp.remove_prefix(std::min(stamp.size(), kDateDigits));
    if (stamp.empty() || stamp.front() != '-') return false;
    stamp.remove_prefix(1);
    if (!IsDigits(stamp.substr(0, kTimeDigits), kTimeDigits, kTimeDigits)) return false;
    stamp.remove_prefix(std::min(stamp.size(), kTimeDigits));
    if (stamp.empty()) return true;
    return stamp.front() == '-' && IsDigits(stamp.substr(1), 1, kMaxNumberDigits);
}

std::optional<RescueCopy> FindNewestRescueCopy(const std::string& dataPath, const std::vector<std::string>& folders,
                                               const std::vector<std::string>& declined,
                                               const std::vector<std::string>& passedOver) {
    const std::string stem = RescueCopyStem(dataPath);
    // A data file that is no regular file (missing, a folder in its place) holds no list: every
    // copy is newer.
    int64_t dataModified = std::numeric_limits<int64_t>::min();
    struct stat dataStat {};
    if (::stat(dataPath.c_str(), &dataStat) == 0 && S_ISREG(dataStat.st_mode)) dataModified = ModifiedNs(dataStat);

    std::optional<RescueCopy> newest;
    std::string newestName;
    FileId newestFile;
    std::vector<FileId> looked;
    for (const std::string& folder : folders) {
        if (folder.empty()) continue;
        const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) continue;
        struct stat folderStat {};
        // Identity is taken from the open descriptor, so it belongs to the very folder that is
        // listed below.
        if (::fstat(dirFd, &folderStat) != 0 ||
            std::find(looked.begin(), looked.end(), FileId{folderStat.st_dev, folderStat.st_ino}) != looked.end()) {
            ::close(dirFd);
            continue;
        }
        looked.push_back({folderStat.st_dev, folderStat.st_ino});
        DIR* dir = ::fdopendir(dirFd);
        // On success the stream owns dirFd; only after a failure must it be closed here.
        if (!dir) {
            ::close(dirFd);
            continue;
        }
        for (std::size_t seen = 0; seen < kMaxRescueFolderEntries; ++seen) {
            const dirent* entry = ::readdir(dir);
            if (!entry) break;
            const std::string name = entry->d_name;
            if (!IsRescueCopyName(name, stem)) continue;
            struct stat st {};
            // Looks the name up in the opened folder and does not follow a link, which therefore
            // fails the regular-file test below.
            if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
            const int64_t modified = ModifiedNs(st);
            if (modified <= dataModified) continue;
            // With equal times the greater name wins, so the order in which readdir returns
            // entries does not matter.
            if (newest && (modified < newest->modifiedNs || (modified == newest->modifiedNs && name <= newestName)))
                continue;
            std::string path = platform::PathJoin(folder, name);
            // Tested before the candidate replaces the current best, so a passed-over copy never
            // displaces an older one.
            if (IsOneOf(path, {st.st_dev, st.st_ino}, passedOver)) continue;
            newest = RescueCopy{std::move(path), modified};
            newestName = name;
            newestFile = {st.st_dev, st.st_ino};
        }
        ::closedir(dir);  // closes dirFd
    }
    // Tested only after the scan: a declined newest copy must end the search with nothing, not
    // make way for an older one.
    if (newest && IsOneOf(newest->path, newestFile, declined)) return std::nullopt;
    return newest;
}
