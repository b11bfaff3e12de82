/*
 * Replaces a file as a whole, so that a failure before the rename leaves the old one in place, and
 * reads a whole file under a size limit. WriteFileAtomically clears leftover temporary files,
 * fills a new one beside the target, flushes and closes it, renames it over the target and flushes
 * the folder; the old content stays until the new is on disk only because of that order. A hook
 * can refuse a step, which then fails with EIO.
 */
#include "Quillbeam/engine/list/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <vector>

namespace {

// WriteFileAtomically builds names of this form and IsTempNameOf recognises them, so both depend
// on these two constants. For "list.dat" a temporary file is called something like
// "list.dat.tmp.a1B2c3".
constexpr std::string_view kTempInfix = ".tmp.";
constexpr std::size_t kTempRandomLength = 6;  // the XXXXXX of mkostemp

bool Allowed(const FileWriteHook& hook, FileWriteStep step) { return !hook || hook(step); }

// The folder part of a path ("." for a bare file name).
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For "/a.dat" the part before the slash is empty, so the root is named outright.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A symbolic link stays a link: the file it names is the one replaced, and its temporary files
// lie beside that file.
std::string ResolveTarget(const std::string& givenPath) {
    struct stat linkStat {};
    // lstat looks at the link itself, where stat would follow it. If realpath fails, the path is
    // used as given.
    if (::lstat(givenPath.c_str(), &linkStat) == 0 && S_ISLNK(linkStat.st_mode)) {
        if (char* resolved = ::realpath(givenPath.c_str(), nullptr)) {
            std::string path = resolved;
            std::free(resolved);
            return path;
        }
    }
    return givenPath;
}

bool IsTempNameOf(std::string_view name, std::string_view target) {
    // The exact length is tested first, which keeps the substr calls below in range.
    if (name.size() != target.size() + kTempInfix.size() + kTempRandomLength) return false;
    if (name.substr(0, target.size()) != target) return false;
    if (name.substr(target.size(), kTempInfix.size()) != kTempInfix) return false;
    for (char c : name.substr(target.size() + kTempInfix.size())) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

int RemoveStaleTempFilesOf(const std::string& path) {
    const std::string target = NameOf(path);
    if (target.empty()) return 0;
    const int dirFd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    // Names are gathered first and removed after the walk, so that the folder does not change
    // under readdir.
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTempNameOf(entry->d_name, target)) continue;
        struct stat st {};
        // A link with a matching name is examined itself, not followed, so it fails the
        // regular-file test and stays. Files of other users stay too.
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        stale.emplace_back(entry->d_name);
    }
    int removed = 0;
    for (const std::string& name : stale)
        if (::unlinkat(dirFd, name.c_str(), 0) == 0) ++removed;
    ::closedir(dir);  // closes dirFd
    return removed;
}

}  // namespace

int RemoveStaleTempFiles(const std::string& path) {
    if (path.empty()) return 0;
    return RemoveStaleTempFilesOf(ResolveTarget(path));
}

AtomicWriteResult WriteFileAtomically(const std::string& givenPath, std::string_view data, const FileWriteHook& hook) {
    AtomicWriteResult result;
    auto fail = [&](const std::string& what, int errorNumber) {
        result.errorNumber = errorNumber;
        result.cause = what + ": " + std::strerror(errorNumber);
        return result;
    };
    if (givenPath.empty()) {
        result.errorNumber = EINVAL;
        result.cause = "no file name was given";
        return result;
    }
    const std::string path = ResolveTarget(givenPath);
    RemoveStaleTempFilesOf(path);

    // mkostemp writes its chosen characters over the X's, so it needs a writable, terminated copy
    // of the name. Lying in the target's folder keeps both names on one file system, which rename
    // requires.
    std::vector<char> temp(path.begin(), path.end());
    temp.insert(temp.end(), kTempInfix.begin(), kTempInfix.end());
    temp.insert(temp.end(), kTempRandomLength, 'X');
    temp.push_back('\0');
    const std::string folder = FolderOf(path);
    if (!Allowed(hook, FileWriteStep::CreateTemp))
        return fail("no temporary file could be made in the folder '" + folder + "'", EIO);
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail("no temporary file could be made in the folder '" + folder + "'", errno);
    const std::string tempPath(temp.data());

    // Any failure from here on removes the temporary file; the target is untouched.
    bool open = true;
    // `open` tells whether fd still has to be closed. The error number is passed by value, before
    // close and unlink can change errno.
    auto abandon = [&](const std::string& what, int errorNumber) {
        if (open) ::close(fd);
        ::unlink(tempPath.c_str());
        return fail(what, errorNumber);
    };

    std::size_t done = 0;
    // Empty data still makes one round, so the hook is asked about Write at least once.
    do {
        const std::size_t chunk = std::min(kAtomicWriteChunk, data.size() - done);
        if (!Allowed(hook, FileWriteStep::Write)) return abandon("writing it failed", EIO);
        std::size_t written = 0;
        while (written < chunk) {
            // write may take fewer bytes than asked, so the rest is offered again; a call
            // interrupted by a signal is simply repeated.
            const ssize_t n = ::write(fd, data.data() + done + written, chunk - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                return abandon("writing it failed", errno);
            }
            written += static_cast<std::size_t>(n);
        }
        done += chunk;
    } while (done < data.size());

    if (!Allowed(hook, FileWriteStep::Sync)) return abandon("flushing it to disk failed", EIO);
    // Must come before the rename: otherwise a crash could leave the target's name on a file whose
    // content never reached the disk.
    if (::fsync(fd) != 0) return abandon("flushing it to disk failed", errno);

    if (!Allowed(hook, FileWriteStep::Close)) return abandon("closing it failed", EIO);
    // Cleared before the call, so that abandon does not close the descriptor a second time when
    // close reports an error.
    open = false;
    if (::close(fd) != 0) return abandon("closing it failed", errno);

    if (!Allowed(hook, FileWriteStep::Rename)) return abandon("it could not take the old file's place", EIO);
    if (::rename(tempPath.c_str(), path.c_str()) != 0) return abandon("it could not take the old file's place", errno);

    // The new file is in place; flush the folder so that the rename itself survives a crash.
    result.replaced = true;
    if (!Allowed(hook, FileWriteStep::SyncFolder)) return fail("flushing its folder to disk failed", EIO);
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return fail("flushing its folder to disk failed", errno);
    const bool synced = ::fsync(dirFd) == 0;
    const int syncError = errno;
    ::close(dirFd);
    if (!synced) return fail("flushing its folder to disk failed", syncError);
    result.ok = true;
    return result;
}

ReadFileResult ReadWholeFile(const std::string& path, std::size_t maxBytes, std::string& data) {
    ReadFileResult result;
    data.clear();
    // O_NONBLOCK: opening a named pipe would otherwise wait for a writer for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        result.errorNumber = errno;
        return result;
    }
    // Empties `data`, so a failed read hands back no partial content. An error number of 0 goes
    // with a refusal told by notRegular or tooLarge.
    auto finish = [&](int errorNumber) {
        result.errorNumber = errorNumber;
        ::close(fd);
        data.clear();
        return result;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return finish(errno);
    if (!S_ISREG(st.st_mode)) {
        result.notRegular = true;
        return finish(0);
    }
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        result.tooLarge = true;
        return finish(0);
    }
    // A regular file: read it the ordinary way.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    for (;;) {
        // The buffer may grow to one byte past the limit, and that byte reveals a file that is too
        // large. With maxBytes 100 and a file of 100 bytes, the buffer becomes 101 and the next
        // read gives 0, the end; if a byte arrives instead, got is 101 and the file is refused.
        if (got == data.size()) {
            // The file may have grown since fstat: read on, within the limit.
            if (data.size() >= maxBytes + 1) break;
            data.resize(std::min(maxBytes + 1, data.size() + 65536));
        }
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return finish(errno);
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Cuts off the unused tail; a file that shrank after fstat comes back at the length actually
    // read.
    data.resize(got);
    if (got > maxBytes) {
        result.tooLarge = true;
        data.clear();
        return result;
    }
    result.ok = true;
    return result;
}
