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
// Whether the real clock is in force (no test clock installed).
bool IsSystemClockInForce();
// Installs a clock (null restores the real one). The caller keeps it alive while installed.
// Counts as a change of the wall time (NotifyWallClockChanged).
void SetClock(Clock* clock);

// Code that sleeps until a moment of wall time computes its sleep again when told that the wall
// time moved. The system's clock tells through the wall-clock watch (WallClockWatch.h: the wall
// clock set, the machine resumed) once somebody started it; a test clock tells whenever it is set
// or moved, and so does SetClock.
// One hook for the process (null: none); it runs on the thread that moved the clock and must not
// wait for anything that thread holds.
using WallClockChangeHook = void (*)();
void SetWallClockChangeHook(WallClockChangeHook hook);
void NotifyWallClockChanged();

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
        NotifyWallClockChanged();
    }
    void SetNow(WallTime t) {
        m_wallMs = t.time_since_epoch().count();
        NotifyWallClockChanged();
    }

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
