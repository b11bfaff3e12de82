/*
 * Hands out the clock in force and tells one registered hook when wall time moves. GetClock falls
 * back to g_realClock while g_clock is null, and SetClock stores the new clock before it notifies,
 * so the hook already reads the new time.
 */
#include "platform/core/Clock.h"

namespace platform {

namespace {
Clock g_realClock;
std::atomic<Clock*> g_clock{nullptr};
std::atomic<WallClockChangeHook> g_wallClockHook{nullptr};
}  // namespace

WallTime Clock::Now() const {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

MonoTime Clock::Monotonic() const {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now());
}

Clock& GetClock() {
    Clock* c = g_clock.load(std::memory_order_acquire);
    return c ? *c : g_realClock;
}

bool IsSystemClockInForce() { return g_clock.load(std::memory_order_acquire) == nullptr; }

void SetClock(Clock* clock) {
    // The release pairs with the acquire in GetClock, so a reader of the pointer sees the clock
    // fully built.
    g_clock.store(clock, std::memory_order_release);
    NotifyWallClockChanged();
}

void SetWallClockChangeHook(WallClockChangeHook hook) { g_wallClockHook.store(hook, std::memory_order_release); }

void NotifyWallClockChanged() {
    if (WallClockChangeHook hook = g_wallClockHook.load(std::memory_order_acquire)) hook();
}

}  // namespace platform
