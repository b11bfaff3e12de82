#include "platform/core/WallClockWatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/core/Clock.h"

namespace platform {

namespace {

struct Watch {
    int timer = -1;  // the cancellable wall-clock timer
    int wake = -1;   // WakeWallClockWatch writes here
    bool running = false;
};

Watch& TheWatch() {
    static Watch watch;
    return watch;
}

std::once_flag& StartOnce() {
    static std::once_flag once;
    return once;
}

// Sets the timer to the farthest moment of the wall clock, cancelled when that clock changes.
// A cancelled timer stays cancelled (and readable) until it is set again.
bool Arm(int timer) {
    itimerspec spec{};
    spec.it_value.tv_sec = std::numeric_limits<time_t>::max();
    return timerfd_settime(timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

// The watcher's loop. It ends (for good) on an error it cannot wait through, never turning
// without a wait.
void WatchLoop(int timer, int wake) {
    for (;;) {
        pollfd fds[2] = {{timer, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bool changed = false;
        if (fds[0].revents != 0) {
            uint64_t expirations = 0;
            if (read(timer, &expirations, sizeof expirations) < 0) {
                if (errno != ECANCELED && errno != EAGAIN && errno != EINTR) return;
                // A step of the system's clock matters only while the process runs on it: a
                // test clock in force is told of its own moves.
                changed = errno == ECANCELED && IsSystemClockInForce();
            }
            // Set again before anybody is told, so that a change while they look is not lost.
            if (!Arm(timer)) return;
        }
        if (fds[1].revents != 0) {
            uint64_t count = 0;
            if (read(wake, &count, sizeof count) < 0 && errno != EAGAIN && errno != EINTR) return;
            changed = true;
        }
        if (changed) NotifyWallClockChanged();
    }
}

void Start() {
    Watch& watch = TheWatch();
    const int timer = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (timer < 0) return;
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0 || !Arm(timer)) {
        close(timer);
        if (wake >= 0) close(wake);
        return;
    }
    try {
        // The watcher lives as long as the process.
        std::thread(WatchLoop, timer, wake).detach();
    } catch (const std::system_error&) {
        close(timer);
        close(wake);
        return;
    }
    watch.timer = timer;
    watch.wake = wake;
    watch.running = true;
}

}  // namespace

bool StartWallClockWatch() {
    std::call_once(StartOnce(), Start);
    return TheWatch().running;
}

bool WakeWallClockWatch() {
    if (!StartWallClockWatch()) return false;
    const uint64_t one = 1;
    return write(TheWatch().wake, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

}  // namespace platform
