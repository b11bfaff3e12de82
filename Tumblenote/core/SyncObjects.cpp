#include "Tumblenote/core/SyncObjects.h"

#include "platform/core/KnownFolders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

bool CSyncObject::Unlock(long /*count*/, long* previous) {
    if (previous) *previous = 0;
    return Unlock();
}

bool CCriticalSection::Lock(uint32_t timeout) {
    if (timeout == INFINITE) {
        m_mutex.lock();
        return true;
    }
    return m_mutex.try_lock_for(std::chrono::milliseconds(timeout));
}

bool CCriticalSection::Unlock() {
    m_mutex.unlock();
    return true;
}

CMutex::CMutex(bool initialOwner, const char* name) {
    if (name && *name) {
        const std::string folder = tumblenote::SharedObjectFolder();
        if (folder.empty()) throw 1;
        m_file = open(platform::PathJoin(folder, name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_file < 0) throw 1;
    }
    if (initialOwner) Lock();
}

CMutex::~CMutex() {
    if (m_file >= 0) close(m_file);
}

bool CMutex::Lock(uint32_t timeout) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout == INFINITE ? 0 : timeout);
    if (timeout == INFINITE) {
        m_local.lock();
    } else if (!m_local.try_lock_until(end)) {
        return false;
    }
    if (m_file >= 0 && m_depth == 0) {
        for (;;) {
            if (flock(m_file, LOCK_EX | (timeout == INFINITE ? 0 : LOCK_NB)) == 0) break;
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= end) {
                m_local.unlock();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ++m_depth;
    return true;
}

bool CMutex::Unlock() {
    if (m_depth <= 0) return false;
    if (--m_depth == 0 && m_file >= 0) flock(m_file, LOCK_UN);
    m_local.unlock();
    return true;
}

CSingleLock::CSingleLock(CSyncObject* object, bool initialLock) : m_object(object) {
    if (!m_object) throw 2;
    if (initialLock) Lock();
}

CSingleLock::~CSingleLock() { Unlock(); }

bool CSingleLock::Lock(uint32_t timeout) {
    if (m_locked) return true;
    m_locked = m_object->Lock(timeout);
    return m_locked;
}

bool CSingleLock::Unlock() {
    if (!m_locked) return true;
    m_locked = !m_object->Unlock();
    return !m_locked;
}

namespace tumblenote {

std::string SharedObjectFolder() {
    std::string folder;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') {
        folder = platform::PathJoin(run, "Kestrelwick");
    } else {
        const char* tmp = std::getenv("TMPDIR");
        if (!tmp || tmp[0] != '/') tmp = "/tmp";
        folder = platform::PathJoin(tmp, "Kestrelwick-run-" + std::to_string(geteuid()));
    }
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
        return {};
    return folder;
}

}  // namespace tumblenote
