#include "Quillbeam/engine/list/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <vector>

namespace {

std::string ErrorText(const std::string& what, int errorNumber) { return what + ": " + std::strerror(errorNumber); }

bool Allowed(const FileWriteHook& hook, FileWriteStep step) { return !hook || hook(step); }

// The folder part of a path ("." for a bare file name).
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool WriteFileAtomically(const std::string& givenPath, std::string_view data, std::string* error,
                         const FileWriteHook& hook) {
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    if (givenPath.empty()) return fail("no file name");
    // A symbolic link stays a link: the file it names is the one replaced.
    std::string path = givenPath;
    struct stat linkStat {};
    if (::lstat(givenPath.c_str(), &linkStat) == 0 && S_ISLNK(linkStat.st_mode)) {
        if (char* resolved = ::realpath(givenPath.c_str(), nullptr)) {
            path = resolved;
            std::free(resolved);
        }
    }

    std::vector<char> temp(path.begin(), path.end());
    const char suffix[] = ".tmp.XXXXXX";
    temp.insert(temp.end(), suffix, suffix + sizeof(suffix));  // with the terminating 0
    if (!Allowed(hook, FileWriteStep::CreateTemp)) return fail(ErrorText("cannot create a temporary file", EIO));
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(ErrorText("cannot create a temporary file beside '" + path + "'", errno));
    const std::string tempPath(temp.data());

    // Any failure from here on removes the temporary file; the target is untouched.
    bool open = true;
    auto abandon = [&](const std::string& text, int errorNumber) {
        if (open) ::close(fd);
        ::unlink(tempPath.c_str());
        return fail(ErrorText(text, errorNumber));
    };

    std::size_t done = 0;
    do {
        const std::size_t chunk = std::min(kAtomicWriteChunk, data.size() - done);
        if (!Allowed(hook, FileWriteStep::Write)) return abandon("cannot write '" + tempPath + "'", EIO);
        std::size_t written = 0;
        while (written < chunk) {
            const ssize_t n = ::write(fd, data.data() + done + written, chunk - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                return abandon("cannot write '" + tempPath + "'", errno);
            }
            written += static_cast<std::size_t>(n);
        }
        done += chunk;
    } while (done < data.size());

    if (!Allowed(hook, FileWriteStep::Sync)) return abandon("cannot flush '" + tempPath + "'", EIO);
    if (::fsync(fd) != 0) return abandon("cannot flush '" + tempPath + "'", errno);

    if (!Allowed(hook, FileWriteStep::Close)) return abandon("cannot close '" + tempPath + "'", EIO);
    open = false;
    if (::close(fd) != 0) return abandon("cannot close '" + tempPath + "'", errno);

    if (!Allowed(hook, FileWriteStep::Rename)) return abandon("cannot replace '" + path + "'", EIO);
    if (::rename(tempPath.c_str(), path.c_str()) != 0) return abandon("cannot replace '" + path + "'", errno);

    // The new file is in place; flush the folder so that the rename itself survives a crash.
    if (!Allowed(hook, FileWriteStep::SyncFolder))
        return fail(ErrorText("cannot flush the folder of '" + path + "'", EIO));
    const int dirFd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return fail(ErrorText("cannot flush the folder of '" + path + "'", errno));
    const bool synced = ::fsync(dirFd) == 0;
    const int syncError = errno;
    ::close(dirFd);
    if (!synced) return fail(ErrorText("cannot flush the folder of '" + path + "'", syncError));
    return true;
}

bool ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string& data, int& errorNumber, bool& tooLarge) {
    data.clear();
    errorNumber = 0;
    tooLarge = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        errorNumber = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        errorNumber = errno;
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        errorNumber = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        tooLarge = true;
        ::close(fd);
        return false;
    }
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (;;) {
        if (got == data.size()) {
            // The file may have grown since fstat: read on, within the limit.
            if (data.size() >= maxBytes + 1) break;
            data.resize(std::min(maxBytes + 1, data.size() + 65536));
        }
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            errorNumber = errno;
            ::close(fd);
            data.clear();
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    data.resize(got);
    if (got > maxBytes) {
        tooLarge = true;
        data.clear();
        return false;
    }
    return true;
}
