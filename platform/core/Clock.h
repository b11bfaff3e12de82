// The system's clocks, injectable so that tests can move time.
//
// Wall time is UTC in milliseconds since 1970 (the year 3000 fits); response times and waits use
// the monotonic clock. Everything that asks for the time goes through platform::GetClock().
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace platform {

using WallTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::milliseconds>;
using MonoTime = std::chrono::time_point<std::chrono::steady_clock, std::chrono::milliseconds>;

class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime Now() const;        // UTC wall time
    virtual MonoTime Monotonic() const;  // monotonic time
};

// The clock in force: the real one unless a test installed another.
Clock& GetClock();
// Installs a clock (null restores the real one). The caller keeps it alive while installed.
void SetClock(Clock* clock);

// A clock that stands still until moved; both of its times move together.
class ManualClock : public Clock {
public:
    explicit ManualClock(WallTime start = WallTime(std::chrono::milliseconds(1'700'000'000'000)))
        : m_wallMs(start.time_since_epoch().count()) {}
    WallTime Now() const override { return WallTime(std::chrono::milliseconds(m_wallMs.load())); }
    MonoTime Monotonic() const override { return MonoTime(std::chrono::milliseconds(m_monoMs.load())); }
    void Advance(std::chrono::milliseconds by) {
        m_wallMs += by.count();
        m_monoMs += by.count();
    }
    void SetNow(WallTime t) { m_wallMs = t.time_since_epoch().count(); }

private:
    std::atomic<int64_t> m_wallMs;
    std::atomic<int64_t> m_monoMs{1'000'000};
};

// Installs a clock for the life of the object (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) { SetClock(&clock); }
    ~ScopedClock() { SetClock(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace platform
