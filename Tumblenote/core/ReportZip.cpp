/*
 * Packs report files into one ZIP archive and starts over without a file that turns out to be
 * unreadable. PackReportFiles makes the temp file, filters the paths and repeats WriteArchive,
 * which opens the inputs in order and passes them to AddEntry for copying in blocks. The Outcome
 * value travels back up this chain and decides between success, another round and giving up. The
 * archive is complete once its writer has been closed successfully, because closing writes the ZIP
 * directory.
 */
#include "Tumblenote/core/ReportZip.h"

#include "platform/core/TempFile.h"

#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>
#include <vector>

namespace tumblenote {

std::string ZipEntryName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tumblenote

namespace {

constexpr size_t kBlockBytes = 65536;
constexpr uint64_t kZip64FromBytes = 0xC0000000ull;

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// `name`, or the first of "<stem>_1<extension>", "<stem>_2<extension>", ... not taken yet.
std::string UniqueEntryName(const std::string& name, std::set<std::string>& taken) {
    std::string chosen = name;
    const size_t dot = name.find_last_of('.');
    // A dot in first place starts no extension: ".profile" becomes ".profile_1", while "a.tar.gz"
    // becomes "a.tar_1.gz".
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    // With k names taken, k + 1 different candidates cannot all be taken, so the bound does not
    // cut the search short. With report.txt and report_1.txt taken, another report.txt becomes
    // report_2.txt.
    for (size_t n = 1; taken.count(chosen) != 0 && n <= taken.size() + 1; ++n)
        chosen = stem + "_" + std::to_string(n) + extension;
    taken.insert(chosen);
    return chosen;
}

// EntryFailed is the one value that leads to another round without the item. NoFile means that
// there was nothing to put into an archive.
enum class Outcome { Written, NoFile, EntryFailed, ArchiveFailed, Stopped };

// Owns the minizip handle, so that an early return in WriteArchive closes the archive before
// PackReportFiles removes it or writes it again. The path is kept as a pointer and must outlive
// the writer.
class ArchiveWriter {
public:
    explicit ArchiveWriter(const char* path) : m_path(path) {}
    ~ArchiveWriter() { Close(); }
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    bool IsOpen() const { return m_zip != nullptr; }
    bool Open() {
        m_zip = zipOpen64(m_path, APPEND_STATUS_CREATE);
        return m_zip != nullptr;
    }
    bool Close() {
        if (!m_zip) return true;
        // zipClose writes the central directory, without which the file is not a usable archive,
        // so its result decides whether the archive counts as written.
        const bool ok = zipClose(m_zip, nullptr) == ZIP_OK;
        m_zip = nullptr;
        return ok;
    }
    zipFile Zip() const { return m_zip; }

private:
    const char* m_path;
    zipFile m_zip = nullptr;
};

// Adds the open file `fd` under `name`: Written, EntryFailed (a read error) or
// ArchiveFailed (the archive cannot be written), or Stopped.
Outcome AddEntry(zipFile zip, int fd, const struct stat& st, const std::string& name,
                 const std::function<bool()>& stopRequested) {
    zip_fileinfo info{};
    std::tm local{};
    localtime_r(&st.st_mtime, &local);
    // ZIP entries carry local time. The year in std::tm counts from 1900, so 124 becomes 2024; the
    // month counts from 0 on both sides and is passed unchanged.
    info.tmz_date = {static_cast<uInt>(local.tm_sec),  static_cast<uInt>(local.tm_min),
                     static_cast<uInt>(local.tm_hour), static_cast<uInt>(local.tm_mday),
                     static_cast<uInt>(local.tm_mon),  static_cast<uInt>(local.tm_year + 1900)};
    // ZIP64 well before the 4 GiB that a plain entry can hold: the file may still grow.
    const int zip64 = static_cast<uint64_t>(st.st_size) >= kZip64FromBytes ? 1 : 0;
    if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, zip64) != ZIP_OK)
        return Outcome::ArchiveFailed;
    std::vector<char> block(kBlockBytes);
    Outcome outcome = Outcome::Written;
    for (;;) {
        // Asked before every read, so an empty file brings one question too. An empty function is
        // not called.
        if (stopRequested && stopRequested()) {
            outcome = Outcome::Stopped;
            break;
        }
        const ssize_t n = read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        // Part of the file may already be in the archive, and an entry cannot be taken back out;
        // that is why the caller makes the whole archive again.
        if (n < 0) {
            outcome = Outcome::EntryFailed;
            break;
        }
        if (n == 0) break;
        if (zipWriteInFileInZip(zip, block.data(), static_cast<unsigned>(n)) != ZIP_OK) {
            outcome = Outcome::ArchiveFailed;
            break;
        }
    }
    // The entry is closed after an error too, but an earlier outcome is kept, so that a read error
    // does not turn into an archive error and end the packing.
    if (zipCloseFileInZip(zip) != ZIP_OK && outcome == Outcome::Written) outcome = Outcome::ArchiveFailed;
    return outcome;
}

// Writes the archive of `paths`; on EntryFailed, `failed` is the index of the item at fault.
Outcome WriteArchive(const char* archive, const std::vector<std::string>& paths,
                     const std::function<bool()>& stopRequested, size_t& failed) {
    ArchiveWriter writer(archive);
    // Starts empty in every round, so an item left out earlier no longer holds its name.
    std::set<std::string> taken;
    for (size_t i = 0; i < paths.size(); ++i) {
        // The type is checked on the open descriptor, so the file checked is the file read, even
        // if the path was replaced since the first filter. O_NONBLOCK keeps the open from waiting
        // if a pipe has taken its place.
        const int fd = open(paths[i].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (fd >= 0) close(fd);
            failed = i;
            return Outcome::EntryFailed;
        }
        // The archive is opened at the first usable item, so an empty list leaves the writer
        // closed and ends as NoFile.
        if (!writer.IsOpen() && !writer.Open()) {
            close(fd);
            return Outcome::ArchiveFailed;
        }
        const Outcome outcome =
            AddEntry(writer.Zip(), fd, st, UniqueEntryName(tumblenote::ZipEntryName(paths[i]), taken), stopRequested);
        close(fd);
        if (outcome != Outcome::Written) {
            failed = i;
            return outcome;
        }
    }
    if (!writer.IsOpen()) return Outcome::NoFile;
    return writer.Close() ? Outcome::Written : Outcome::ArchiveFailed;
}

}  // namespace

namespace tumblenote {

PackResult PackReportFiles(const std::vector<std::string>& paths, const std::string& baseName,
                           const std::function<bool()>& stopRequested) {
    PackResult result;
    char archive[4096];
    const int fd = CreateTempFile(baseName.c_str(), "zip", archive, sizeof archive);
    if (fd == INVALID_HANDLE_VALUE) return result;
    // The file made by CreateTempFile (the user's alone) is kept and written over by the archive.
    close(fd);
    // Paths that are missing or name a folder drop out here and do not appear in leftOut.
    std::vector<std::string> pending;
    for (const std::string& path : paths)
        if (IsRegularFile(path)) pending.push_back(path);
    // Each failed entry is left out and the archive made again: at most one round per item.
    for (size_t round = 0; round <= paths.size(); ++round) {
        size_t failed = 0;
        const Outcome outcome = WriteArchive(archive, pending, stopRequested, failed);
        if (outcome == Outcome::Written) {
            result.archive = archive;
            return result;
        }
        if (outcome != Outcome::EntryFailed) {
            result.stopped = outcome == Outcome::Stopped;
            break;
        }
        // The index counts within pending, so the path is noted before the erase shifts the later
        // items. If the second of three items fails, the next round packs the first and the third.
        result.leftOut.push_back(pending[failed]);
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(failed));
    }
    // Reached after a stop, an archive error or with nothing left to pack; the temp file must not
    // stay behind, since result.archive is empty and the caller has no path to it.
    std::remove(archive);
    return result;
}

}  // namespace tumblenote

std::string PackReportZip(const std::vector<std::string>& paths, const std::string& baseName) {
    return tumblenote::PackReportFiles(paths, baseName).archive;
}
