// The option store's synchronisation classes, in the manner of the usual Windows wrappers.
//
// CCriticalSection is a process-local re-entrant lock. CMutex is an unnamed process-local mutex, or
// a named one shared by every process of the user (platform::NamedMutex: a lock file in the private
// runtime folder, which the kernel lets go of when its holder dies), re-entrant for the thread
// that holds it. Failures to create throw integers: 1 a mutex, 3 a critical section;
// CSingleLock without an object throws 2.
#pragma once

#include "platform/core/NamedObjects.h"

#include <cstdint>
#include <mutex>
#include <string>

inline constexpr uint32_t INFINITE = 0xFFFFFFFF;

class CSyncObject {
public:
    virtual ~CSyncObject() = default;
    // True when the object was taken within `timeout` milliseconds (INFINITE: no bound).
    virtual bool Lock(uint32_t timeout = INFINITE) = 0;
    virtual bool Unlock() = 0;
    virtual bool Unlock(long count, long* previous);
};

class CCriticalSection : public CSyncObject {
public:
    CCriticalSection() = default;
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;
    using CSyncObject::Unlock;
    bool Lock(uint32_t timeout = INFINITE) override;
    bool Unlock() override;

private:
    std::recursive_timed_mutex m_mutex;
};

class CMutex : public CSyncObject {
public:
    // `name` null or empty: a process-local mutex. Throws 1 when the named mutex cannot be made.
    explicit CMutex(bool initialOwner = false, const char* name = nullptr);
    ~CMutex() override;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;
    using CSyncObject::Unlock;
    bool Lock(uint32_t timeout = INFINITE) override;
    bool Unlock() override;

private:
    std::recursive_timed_mutex m_local;
    platform::NamedMutex m_named;  // open for a named mutex
    int m_depth = 0;               // re-entry count of the owning thread (guarded by m_local)
};

class CSingleLock {
public:
    // Throws 2 when `object` is null.
    explicit CSingleLock(CSyncObject* object, bool initialLock = false);
    ~CSingleLock();
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;
    bool Lock(uint32_t timeout = INFINITE);
    bool Unlock();
    bool IsLocked() const { return m_locked; }

private:
    CSyncObject* m_object;
    bool m_locked = false;
};
