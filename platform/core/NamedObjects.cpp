#include "platform/core/NamedObjects.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/core/KnownFolders.h"
#include "platform/core/RuntimeFolder.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

std::string ErrnoText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

// The object's path in the private runtime folder; nothing (with `error`) when the name or the
// folder is not fit.
std::optional<std::string> ObjectPath(std::string_view name, std::string& error) {
    if (!IsValidObjectName(name)) {
        error = "not a valid object name: " + std::string(name);
        return std::nullopt;
    }
    const auto folder = PrivateRuntimeFolder();
    if (!folder) {
        error = "no private runtime folder";
        return std::nullopt;
    }
    return PathJoin(*folder, name);
}

enum class ObjectKind { File, Pipe };

// An object is this user's, of the expected kind, with no access for group and others.
bool CheckObject(int fd, ObjectKind kind, const std::string& path, std::string& error) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        error = ErrnoText("cannot read the status of " + path, errno);
        return false;
    }
    if (kind == ObjectKind::File ? !S_ISREG(info.st_mode) : !S_ISFIFO(info.st_mode)) {
        error = path + " is not the kind of object expected";
        return false;
    }
    if (info.st_uid != getuid() || (info.st_mode & 077) != 0) {
        error = path + " is not private to this user";
        return false;
    }
    return true;
}

// An object opened for reading and writing: its descriptor and its path.
struct OpenObject {
    int fd;
    std::string path;
};

// Makes the object `name` when it is missing (mode 0600) and opens it without following a link
// and without waiting (a pipe opened for reading and writing never waits for the other side);
// nothing (with `error`) when the name or the folder is not fit, it cannot be made or opened, or
// it is not private to this user or of another kind.
std::optional<OpenObject> OpenPrivateObject(std::string_view name, ObjectKind kind, std::string& error) {
    auto path = ObjectPath(name, error);
    if (!path) return std::nullopt;
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    if (kind == ObjectKind::File) {
        flags |= O_CREAT;
    } else if (mkfifo(path->c_str(), 0600) != 0 && errno != EEXIST) {
        error = ErrnoText("cannot make " + *path, errno);
        return std::nullopt;
    }
    const int fd = open(path->c_str(), flags, 0600);
    if (fd < 0) {
        error = ErrnoText("cannot open " + *path, errno);
        return std::nullopt;
    }
    if (!CheckObject(fd, kind, *path, error)) {
        close(fd);
        return std::nullopt;
    }
    return OpenObject{fd, std::move(*path)};
}

// Milliseconds left until `deadline`; a negative bound stays without bound (-1).
int Remaining(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return int(std::max<long long>(0, left));
}

std::optional<Clock::time_point> DeadlineAfter(int timeoutMs) {
    if (timeoutMs < 0) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

bool IsValidObjectName(std::string_view name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// --- NamedMutex ---

NamedMutex::~NamedMutex() { Close(); }

bool NamedMutex::Open(std::string_view name) {
    Close();
    const auto object = OpenPrivateObject(name, ObjectKind::File, m_error);
    if (!object) return false;
    m_fd = object->fd;
    return true;
}

NamedMutex::WaitResult NamedMutex::Wait(int timeoutMs) {
    if (m_fd < 0) return WaitResult::Failed;
    if (m_held) return WaitResult::Acquired;
    const auto deadline = DeadlineAfter(timeoutMs);
    // flock has no time-out: try, then sleep a little longer each round (at most 10 ms).
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_held = true;
            return WaitResult::Acquired;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            m_error = ErrnoText("cannot lock", errno);
            return WaitResult::Failed;
        }
        const int left = Remaining(deadline);
        if (left == 0) return WaitResult::TimedOut;
        std::this_thread::sleep_for(left < 0 ? pause : std::min(pause, std::chrono::milliseconds(left)));
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
}

void NamedMutex::Release() {
    if (m_fd >= 0 && m_held) flock(m_fd, LOCK_UN);
    m_held = false;
}

void NamedMutex::Close() {
    Release();
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

// --- NamedEvent ---

NamedEvent::~NamedEvent() { Close(); }

bool NamedEvent::Open(std::string_view name) {
    Close();
    // Held open for reading and writing, so that the pipe's content lives as long as this handle.
    const auto object = OpenPrivateObject(name, ObjectKind::Pipe, m_error);
    if (!object) return false;
    m_fd = object->fd;
    return true;
}

void NamedEvent::Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

bool NamedEvent::Set() {
    if (m_fd < 0) return false;
    const char byte = 1;
    for (;;) {
        if (write(m_fd, &byte, 1) == 1) return true;
        if (errno == EINTR) continue;
        // A full pipe holds sets nobody took yet: the event is set.
        if (errno == EAGAIN) return true;
        m_error = ErrnoText("cannot set the event", errno);
        return false;
    }
}

bool NamedEvent::TryTake() {
    char bytes[256];
    bool took = false;
    for (;;) {
        const ssize_t n = read(m_fd, bytes, sizeof bytes);
        if (n > 0) {
            took = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return took;  // empty (EAGAIN) or failed: what was taken so far
    }
}

bool NamedEvent::Wait(int timeoutMs) {
    NamedEvent* self = this;
    return WaitAny(&self, 1, timeoutMs) == 0;
}

int NamedEvent::WaitAny(NamedEvent* const* events, std::size_t count, int timeoutMs) {
    std::vector<pollfd> fds(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (!events[i] || events[i]->m_fd < 0) return -2;
        fds[i] = pollfd{events[i]->m_fd, POLLIN, 0};
    }
    const auto deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        // Another waiter may take a set event first; then wait on for the rest of the time.
        for (std::size_t i = 0; i < count; ++i) {
            if (events[i]->TryTake()) return int(i);
        }
        const int left = Remaining(deadline);
        if (left == 0) return -1;
        if (poll(fds.data(), fds.size(), left) < 0 && errno != EINTR) {
            events[0]->m_error = ErrnoText("cannot wait for the event", errno);
            return -2;
        }
    }
}

// --- NamedSharedBlock ---

NamedSharedBlock::~NamedSharedBlock() { Close(); }

bool NamedSharedBlock::Open(std::string_view name, std::size_t size) {
    Close();
    if (size == 0) {
        m_error = "a block needs a size";
        return false;
    }
    const auto object = OpenPrivateObject(name, ObjectKind::File, m_error);
    if (!object) return false;
    const int fd = object->fd;
    const std::string& path = object->path;
    struct stat info {};
    if (fstat(fd, &info) != 0 || (std::size_t(info.st_size) < size && ftruncate(fd, off_t(size)) != 0)) {
        m_error = ErrnoText("cannot size " + path, errno);
        close(fd);
        return false;
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);  // the mapping keeps the file
    if (data == MAP_FAILED) {
        m_error = ErrnoText("cannot map " + path, errno);
        return false;
    }
    m_data = data;
    m_size = size;
    return true;
}

void NamedSharedBlock::Close() {
    if (m_data) munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

}  // namespace platform
