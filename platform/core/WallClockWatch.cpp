#include "platform/core/WallClockWatch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/core/SignalStack.h"

namespace platform {

namespace {

struct Watch {
    std::mutex mutex;  // guards the members below; never held by the watcher's thread
    std::thread thread;
    pid_t process = 0;  // the process that started the thread (a forked child has no such thread)
    int timer = -1;     // the cancellable wall-clock timer
    int wake = -1;      // WakeWallClockWatch writes here
    int stop = -1;      // StopWallClockWatch writes here
    bool exitHandlerInstalled = false;
};

// Never destroyed: the exit handler and a late caller still find it.
Watch& TheWatch() {
    static Watch* const watch = new Watch;
    return *watch;
}

// Sets the timer to the farthest moment of the wall clock, cancelled when that clock changes.
// A cancelled timer stays cancelled (and readable) until it is set again.
bool Arm(int timer) {
    itimerspec spec{};
    spec.it_value.tv_sec = std::numeric_limits<time_t>::max();
    return timerfd_settime(timer, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

// The watcher's loop. It ends when told to stop, and (for good) on an error it cannot wait
// through, never turning without a wait.
void WatchLoop(int timer, int wake, int stop) {
    PrepareThreadSignalStack();  // crash capture runs its handler there
    pthread_setname_np(pthread_self(), "qb-clockwatch");
    for (;;) {
        pollfd fds[3] = {{timer, POLLIN, 0}, {wake, POLLIN, 0}, {stop, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[2].revents != 0) return;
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

void CloseDescriptors(Watch& watch) {
    for (int* fd : {&watch.timer, &watch.wake, &watch.stop}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

bool Runs(const Watch& watch) { return watch.thread.joinable() && watch.process == getpid(); }

// Makes an event descriptor readable.
bool Post(int event) {
    const uint64_t one = 1;
    return write(event, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

void StopAtExit() { StopWallClockWatch(); }

}  // namespace

bool StartWallClockWatch() {
    Watch& watch = TheWatch();
    std::lock_guard lock(watch.mutex);
    if (Runs(watch)) return true;
    if (watch.thread.joinable()) return false;  // a forked child: the parent's watcher is not here
    watch.timer = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    watch.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    watch.stop = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (watch.timer < 0 || watch.wake < 0 || watch.stop < 0 || !Arm(watch.timer)) {
        CloseDescriptors(watch);
        return false;
    }
    try {
        watch.thread = std::thread(WatchLoop, watch.timer, watch.wake, watch.stop);
    } catch (const std::system_error&) {
        CloseDescriptors(watch);
        return false;
    }
    watch.process = getpid();
    // Exit handlers and the destructors of statics run in the reverse order of their making: the
    // watcher ends before anything made before its first start goes.
    if (!watch.exitHandlerInstalled) watch.exitHandlerInstalled = std::atexit(&StopAtExit) == 0;
    return true;
}

bool StopWallClockWatch() {
    Watch& watch = TheWatch();
    std::lock_guard lock(watch.mutex);
    if (!Runs(watch) || !Post(watch.stop)) return false;
    if (watch.thread.get_id() == std::this_thread::get_id()) {
        // Stopped from its own change hook: it ends when the hook returns; its descriptors stay
        // open until then, so they are left to the process.
        watch.thread.detach();
        watch.timer = watch.wake = watch.stop = -1;
        return true;
    }
    watch.thread.join();
    CloseDescriptors(watch);
    return true;
}

bool WakeWallClockWatch() {
    Watch& watch = TheWatch();
    std::lock_guard lock(watch.mutex);
    return Runs(watch) && Post(watch.wake);
}

}  // namespace platform
