#include "Quillbeam/engine/log/LogFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <unordered_map>

#include "Quillbeam/engine/buffer/Buffer.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/text/SecretMask.h"
#include "platform/core/Clock.h"
#include "platform/core/KnownFolders.h"

namespace {

// One lock per log path for the whole process, so that threads writing to the same file (through
// one CLogFile or several) take turns. The flock taken on the file itself does the same between
// processes. Entries are never removed: there is one per log the process has written.
std::mutex& PathLock(const std::string& path) {
    static std::mutex mapLock;
    static std::unordered_map<std::string, std::unique_ptr<std::mutex>> locks;
    std::lock_guard<std::mutex> guard(mapLock);
    std::unique_ptr<std::mutex>& slot = locks[path];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

// An open log file holding an exclusive flock. The lock goes with the descriptor.
class LockedFile {
public:
    explicit LockedFile(const std::string& path) { Open(path); }
    ~LockedFile() {
        if (m_fd >= 0) close(m_fd);
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    int fd() const { return m_fd; }

private:
    void Open(const std::string& path) {
        // A cut in another process renames a new file over the path while this one waits for
        // the lock; a line written then would go into the unlinked old file. So once the lock is
        // held, check that the descriptor is still the file at the path, else open again.
        for (int attempt = 0; attempt < 16; ++attempt) {
            // Without blocking: a named pipe or a device put in the log's place must not hang
            // the writer; only a regular file is written.
            int fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
            if (fd < 0) return;
            struct stat kind {};
            if (fstat(fd, &kind) != 0 || !S_ISREG(kind.st_mode)) {
                close(fd);
                return;
            }
            int rc;
            do {
                rc = flock(fd, LOCK_EX);
            } while (rc != 0 && errno == EINTR);
            // A file system without flock still gets the process-wide lock; go on without it.
            struct stat opened {
            }, named{};
            if (fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
                opened.st_ino == named.st_ino) {
                m_fd = fd;
                return;
            }
            close(fd);
        }
    }

    int m_fd = -1;
};

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads up to `size` bytes at `offset`; the count read, or -1.
ssize_t ReadAt(int fd, char* data, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

int64_t NowMs() { return platform::GetClock().Now().time_since_epoch().count(); }

// The local time of `ms` (wall clock, milliseconds since 1970) as "%d%b%y %H:%M:%S" with English
// month names; empty when it cannot be had.
std::string TimeStamp(int64_t ms) {
    static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    int64_t seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    time_t t = static_cast<time_t>(seconds);
    struct tm local {};
    if (!localtime_r(&t, &local) || local.tm_mon < 0 || local.tm_mon > 11) return {};
    int year = local.tm_year % 100;
    if (year < 0) year += 100;
    char text[32];
    int n = std::snprintf(text, sizeof text, "%02d%s%02d %02d:%02d:%02d", local.tm_mday, kMonths[local.tm_mon], year,
                          local.tm_hour, local.tm_min, local.tm_sec);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) return {};
    return std::string(text, static_cast<size_t>(n));
}

bool EchoWanted() {
    const char* value = std::getenv(CLogFile::kEchoVariable);
    return value && *value;
}

// Cuts the open, locked log at `path` to the newest whole lines of its last limit/2 bytes.
int TrimLocked(int fd, const std::string& path, int32_t limit) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return 0;
    int64_t half = limit / 2;
    int64_t skip = static_cast<int64_t>(st.st_size) - half;
    if (half < 0 || skip <= 0) return 0;

    std::string kept;
    try {
        kept.resize(static_cast<size_t>(half));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    ssize_t got = ReadAt(fd, kept.data(), kept.size(), static_cast<off_t>(skip));
    if (got < 0) return 0;
    kept.resize(static_cast<size_t>(got));
    size_t lineFeed = kept.find('\n');
    if (lineFeed == std::string::npos)
        kept.clear();
    else
        kept.erase(0, lineFeed);

    const std::string temp = CLogFile::TrimTempPath(path);
    unlink(temp.c_str());  // a leftover of an earlier cut that did not finish
    int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) return 0;
    bool ok = WriteAll(out, kept.data(), kept.size()) && fsync(out) == 0;
    ok = close(out) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return 0;
    }
    return 1;
}

}  // namespace

CLogFile::CLogFile() = default;

CLogFile::CLogFile(std::string_view name) {
    SetName(name);
    SetMarker(kDefaultMarker);
}

CLogFile::~CLogFile() = default;

std::string CLogFile::TrimTempPath(const std::string& logPath) { return logPath + ".trim"; }

void CLogFile::SetName(std::string_view name) {
    std::string startDir = theSettings.GetString(Setting::StartDir);
    std::string path;
    if (!startDir.empty() && !name.empty() && name.find('/') == std::string_view::npos &&
        name.find('\0') == std::string_view::npos)
        path = platform::PathJoin(startDir, "Logs", name);
    std::lock_guard<std::mutex> guard(m_lock);
    m_path = std::move(path);
    m_hasOpening = false;
    m_opening.clear();
}

void CLogFile::SetOpeningLine(std::string_view text) {
    std::string line(text);
    Mask(line);
    if (m_echo.load() && EchoWanted()) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
    }
    const int64_t ms = NowMs();
    std::lock_guard<std::mutex> guard(m_lock);
    m_opening = std::move(line);
    m_openingMs = ms;
    m_hasOpening = true;
}

bool CLogFile::HasOpeningLine() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_hasOpening;
}

void CLogFile::SetMarker(std::string_view text) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_marker = text;
}

std::string CLogFile::GetPath() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_path;
}

std::string CLogFile::GetMarker() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_marker;
}

void CLogFile::SetLimit(int32_t bytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_limit = bytes;
}

int32_t CLogFile::GetLimit() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_limit;
}

int CLogFile::Log(const char* format, ...) {
    if (!format) return 0;
    std::string text;
    try {
        va_list args;
        va_start(args, format);
        va_list measure;
        va_copy(measure, args);
        int length = std::vsnprintf(nullptr, 0, format, measure);
        va_end(measure);
        if (length >= 0) {
            text.resize(static_cast<size_t>(length) + 1);
            std::vsnprintf(text.data(), text.size(), format, args);
            text.resize(static_cast<size_t>(length));
        }
        va_end(args);
        if (length < 0) return 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
    try {
        Mask(text);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return WriteLine(text, m_echo.load());
}

int CLogFile::LogBuffer(const CBuffer& buffer) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string marker = GetMarker();
    std::string block;
    try {
        // A copy only when there is something to mask: a page may be hundreds of kilobytes.
        std::string_view bytes = buffer.View();
        std::string masked;
        if (HasSecrets()) {
            masked.assign(bytes);
            Mask(masked);
            bytes = masked;
        }
        block.reserve(bytes.size() * 2 + 2 * marker.size() + 32);
        block += "<--- ";
        block += marker;
        block += " START --->\r\n";
        for (unsigned char c : bytes) {
            block += kHex[c >> 4];
            block += kHex[c & 0x0F];
        }
        block += "\r\n<--- ";
        block += marker;
        block += " END --->";
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return WriteLine(block, false);
}

void CLogFile::SetSecrets(std::vector<std::string> secrets) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_secrets.swap(secrets);
    for (std::string& old : secrets) explicit_bzero(old.data(), old.size());
}

void CLogFile::ClearSecrets() { SetSecrets({}); }

bool CLogFile::HasSecrets() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return !m_secrets.empty();
}

void CLogFile::Mask(std::string& text) const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_secrets.empty()) qb::text::MaskSecrets(text, m_secrets);
}

int CLogFile::WriteLine(std::string_view text, bool echo) {
    std::string path;
    int32_t limit;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        path = m_path;
        limit = m_limit;
    }
    if (path.empty()) return 0;

    if (echo && EchoWanted()) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fputc('\n', stderr);
    }

    auto appendLine = [](std::string& out, int64_t ms, std::string_view lineText) {
        const std::string stamp = TimeStamp(ms);
        out.reserve(out.size() + stamp.size() + 3 + lineText.size() + 1);
        out += stamp;
        out += " | ";
        out += lineText;
        out += '\n';
    };
    std::string line;
    try {
        appendLine(line, NowMs(), text);
    } catch (const std::bad_alloc&) {
        return 0;
    }

    std::lock_guard<std::mutex> pathGuard(PathLock(path));
    // The opening line is taken under the path's lock, so that no other line of this log can
    // come before it.
    std::string opening;
    int64_t openingMs = 0;
    bool hasOpening = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_hasOpening && m_path == path) {
            opening.swap(m_opening);
            openingMs = m_openingMs;
            hasOpening = true;
            m_hasOpening = false;
        }
    }
    // Puts the opening line back for the next line when this one could not be written.
    auto keepOpening = [&] {
        if (!hasOpening) return;
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_hasOpening || m_path != path) return;  // replaced or renamed meanwhile
        m_opening.swap(opening);
        m_openingMs = openingMs;
        m_hasOpening = true;
    };
    std::string both;
    if (hasOpening) {
        try {
            appendLine(both, openingMs, opening);
            both += line;
        } catch (const std::bad_alloc&) {
            keepOpening();
            return 0;
        }
    }
    const std::string& bytes = hasOpening ? both : line;

    LockedFile file(path);
    if (file.fd() < 0) {
        keepOpening();
        return 0;
    }
    struct stat st {};
    const bool sized = fstat(file.fd(), &st) == 0;
    if (!WriteAll(file.fd(), bytes.data(), bytes.size())) {
        // Take back a partial line (a full disk), so that the next line starts clean.
        if (sized) {
            int rc = ftruncate(file.fd(), st.st_size);
            (void)rc;  // nothing more can be done for a file that cannot be written
        }
        keepOpening();
        return 0;
    }
    if (fstat(file.fd(), &st) == 0 && static_cast<int64_t>(st.st_size) > limit)
        return TrimLocked(file.fd(), path, limit);
    return 1;
}

int CLogFile::Trim() {
    std::string path;
    int32_t limit;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        path = m_path;
        limit = m_limit;
    }
    if (path.empty()) return 0;
    std::lock_guard<std::mutex> pathGuard(PathLock(path));
    LockedFile file(path);
    if (file.fd() < 0) return 0;
    return TrimLocked(file.fd(), path, limit);
}
