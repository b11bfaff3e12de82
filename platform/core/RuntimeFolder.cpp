/*
 * Picks a per-user folder path from the environment, creates it if absent and hands it out only
 * once the ownership and mode check has passed.
 */
#include "platform/core/RuntimeFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/core/KnownFolders.h"

namespace platform {

namespace {

std::string FolderPath() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return PathJoin(runtime, "Kestrelwick");
    const char* temp = std::getenv("TMPDIR");
    const std::string root = (temp && *temp == '/') ? temp : "/tmp";
    return PathJoin(root, "Kestrelwick-run-" + std::to_string(getuid()));
}

}  // namespace

bool IsPrivateFolder(const std::string& path) {
    struct stat info {};
    // lstat examines a link itself, so a link to a folder fails S_ISDIR.
    if (lstat(path.c_str(), &info) != 0) return false;
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

std::optional<std::string> PrivateRuntimeFolder() {
    const std::string path = FolderPath();
    // EEXIST goes on to the same check as a fresh folder.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!IsPrivateFolder(path)) return std::nullopt;
    return path;
}

}  // namespace platform
