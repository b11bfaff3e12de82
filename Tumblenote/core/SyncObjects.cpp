/*
 * Takes and releases locks, some local to the process, some shared between processes. A CMutex
 * locks its local mutex before the named one and releases them in reverse, so this process's
 * threads queue locally and only the outermost level touches the named mutex. CSingleLock holds
 * one such object for a scope and releases it in its destructor.
 */
#include "Tumblenote/core/SyncObjects.h"

#include <chrono>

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
    if (name && *name && !m_named.Open(name)) throw 1;
    if (initialOwner) Lock();
}

CMutex::~CMutex() = default;

bool CMutex::Lock(uint32_t timeout) {
    if (timeout == INFINITE) {
        m_local.lock();
    } else if (!m_local.try_lock_for(std::chrono::milliseconds(timeout))) {
        return false;
    }
    // Three nested Locks bring m_depth to 3 but wait for the named mutex once. A failed wait gives
    // the local mutex back, so the caller then holds neither.
    if (m_named.IsOpen() && m_depth == 0 &&
        m_named.Wait(timeout == INFINITE ? -1 : static_cast<int>(timeout)) !=
            platform::NamedMutex::WaitResult::Acquired) {
        m_local.unlock();
        return false;
    }
    ++m_depth;
    return true;
}

bool CMutex::Unlock() {
    if (m_depth <= 0) return false;
    if (--m_depth == 0 && m_named.IsOpen()) m_named.Release();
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
