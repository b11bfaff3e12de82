#include "platform/core/TempFile.h"

#include "platform/core/BufferedWrite.h"
#include "platform/core/KnownFolders.h"
#include "platform/core/RuntimeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace {

// The folder found by the last PrepareTempFolder; read without a lock by
// CreateTempFileInPreparedFolder, which a signal handler runs (the folder is found at start-up,
// before any crash can need it).
char g_folder[4096];

// Makes the folder when missing and checks it: a real folder, the user's own, mode 0700.
// System calls only.
bool CheckFolder(const char* folder) {
    if (mkdir(folder, 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    if ((st.st_mode & 07777) != 0700 && chmod(folder, 0700) != 0) return false;
    return true;
}

// The folder under $TMPDIR (else /tmp): "<root>/Kestrelwick-<uid>".
void TempRootFolder(char* folder, size_t size) {
    const char* root = std::getenv("TMPDIR");
    if (root == nullptr || root[0] != '/') root = "/tmp";
    size_t length = SafeFormat(folder, size, "%s", root);
    while (length > 1 && folder[length - 1] == '/') folder[--length] = 0;
    SafeFormat(folder + length, size - length, "%sKestrelwick-%u", length > 1 ? "/" : "",
               static_cast<unsigned>(geteuid()));
}

}  // namespace

namespace platform {

std::string PrepareTempFolder() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    char folder[sizeof g_folder];
    TempRootFolder(folder, sizeof folder);
    if (!CheckFolder(folder)) {
        // Refused (someone else's, a link, not a folder) or not to be made: the private runtime
        // folder's "temp" takes its place.
        folder[0] = 0;
        if (const std::optional<std::string> runtime = PrivateRuntimeFolder()) {
            const std::string fallback = PathJoin(*runtime, "temp");
            if (fallback.size() < sizeof folder && CheckFolder(fallback.c_str()))
                SafeFormat(folder, sizeof folder, "%s", fallback.c_str());
        }
    }
    SafeFormat(g_folder, sizeof g_folder, "%s", folder);
    return g_folder;
}

}  // namespace platform

int CreateTempFileInPreparedFolder(const char* baseName, const char* extension, char* outPath, size_t outSize) {
    if (outPath == nullptr || outSize == 0) return INVALID_HANDLE_VALUE;
    outPath[0] = 0;
    // The folder may have gone since (a cleaner of old files in /tmp): make it again.
    if (g_folder[0] == 0 || !CheckFolder(g_folder)) return INVALID_HANDLE_VALUE;
    for (unsigned n = 0; n < 100000; ++n) {
        const size_t length = SafeFormat(outPath, outSize, "%s/%s_%u.%s", g_folder, baseName, n, extension);
        if (length + 1 >= outSize) break;  // cut: the path does not fit
        const int fd = open(outPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    outPath[0] = 0;
    return INVALID_HANDLE_VALUE;
}

int CreateTempFile(const char* baseName, const char* extension, char* outPath, size_t outSize) {
    if (g_folder[0] == 0) platform::PrepareTempFolder();
    return CreateTempFileInPreparedFolder(baseName, extension, outPath, outSize);
}
