// A program that sets up crash capture as the main program does, then crashes on purpose in a
// worker thread of the thread kit:
//   crash_victim <how> <collector> <report sender>
// <how>: segv, bus, ill, fpe, abort, heapcorruption, overflow, terminate, terminateafterheapcorruption,
// faultinwalk and faultafterwalk (a segv, and the handler faults once more in its stack walk or
// after it), faultinandafterwalk (both: a fault inside the handler's handling of a fault),
// overflowonclockwatch (a stack overflow on the wall-clock watch's thread, which is not one of the
// thread kit's), or twothreads (two workers crash at the same moment). It ends with exit code 3 when no crash came.
#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/core/WallClockWatch.h"
#include "platform/crash/CrashCapture.h"
#include "platform/crash/CrashHandler.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

volatile int g_sink = 0;

__attribute__((noinline)) void CrashWithSegv() {
    volatile int* volatile target = nullptr;
    *target = 1;
}

__attribute__((noinline)) void CrashWithBusError() {
    // A mapped page past the end of its (empty) file.
    char path[] = "/tmp/qb-victim-XXXXXX";
    const int fd = mkstemp(path);
    unlink(path);
    auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    page[0] = 1;
}

__attribute__((noinline)) void CrashWithIllegalInstruction() { __builtin_trap(); }

__attribute__((noinline)) void CrashWithDivisionByZero() {
    volatile int zero = 0;
    volatile int numerator = 1;
    g_sink = numerator / zero;
}

__attribute__((noinline)) void CrashWithAbort() { std::abort(); }

volatile bool g_deeper = true;

__attribute__((noinline)) int CrashWithStackOverflow(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    return (g_deeper ? CrashWithStackOverflow(depth + 1) : 0) + frame[0];
}

void OverflowTheStack() { g_sink = CrashWithStackOverflow(0); }

// A freed chunk too big for the small-chunk lists goes to the unsorted list; a stray write spoils
// its link, and the next allocation faults while the C library holds its heap lock.
__attribute__((noinline)) void SpoilHeap() {
    char* volatile chunk = static_cast<char*>(std::malloc(4000));
    char* volatile guard = static_cast<char*>(std::malloc(4000));  // keeps the chunk off the top
    std::free(chunk);
    reinterpret_cast<void* volatile*>(chunk)[1] = reinterpret_cast<void*>(0x10);
    (void)guard;
}

__attribute__((noinline)) void CrashWithHeapCorruption() {
    SpoilHeap();
    g_sink = static_cast<char*>(std::malloc(100)) != nullptr;
}

__attribute__((noinline)) void ThrowUncaught() { throw std::runtime_error("nobody catches this"); }

// std::terminate with an exception at hand and a heap that faults at the next allocation.
__attribute__((noinline)) void TerminateAfterHeapCorruption() {
    try {
        throw std::runtime_error("nobody catches this");
    } catch (...) {
        SpoilHeap();
        std::terminate();
    }
}

std::atomic<int> g_ready{0};

class CrashingThread : public CThread {
public:
    CrashingThread(std::string how, int together) : m_how(std::move(how)), m_together(together) {}

protected:
    int ThreadProcedure() override {
        // Threads that crash together wait for each other first.
        g_ready.fetch_add(1);
        while (g_ready.load() < m_together) {
        }
        if (m_how == "segv" || m_how == "twothreads") CrashWithSegv();
        if (m_how == "bus") CrashWithBusError();
        if (m_how == "ill") CrashWithIllegalInstruction();
        if (m_how == "fpe") CrashWithDivisionByZero();
        if (m_how == "abort") CrashWithAbort();
        if (m_how == "heapcorruption") CrashWithHeapCorruption();
        if (m_how == "overflow") g_sink = CrashWithStackOverflow(0);
        if (m_how == "terminate") ThrowUncaught();
        if (m_how == "terminateafterheapcorruption") TerminateAfterHeapCorruption();
        if (m_how == "faultinwalk" || m_how == "faultafterwalk" || m_how == "faultinandafterwalk") CrashWithSegv();
        return 0;
    }

private:
    std::string m_how;
    int m_together;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <how> <collector> <report sender>\n", argv[0]);
        return 2;
    }
    // No core files from deliberate crashes.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);

    auto handler = platform::SetUpCrashCapture(argv[3], argv[2]);
    const std::string how = argv[1];
    if (how == "faultinwalk") platform::SetCrashHandlerFaultForTest(platform::CrashHandlerFault::InStackWalk);
    if (how == "faultafterwalk") platform::SetCrashHandlerFaultForTest(platform::CrashHandlerFault::AfterStackWalk);
    if (how == "faultinandafterwalk")
        platform::SetCrashHandlerFaultForTest(platform::CrashHandlerFault::InAndAfterStackWalk);
    if (how == "overflowonclockwatch") {
        platform::SetWallClockChangeHook(&OverflowTheStack);
        if (!platform::StartWallClockWatch() || !platform::WakeWallClockWatch()) return 4;
        sleep(50);
        return 3;
    }
    const int count = how == "twothreads" ? 2 : 1;
    std::vector<std::shared_ptr<CrashingThread>> threads;
    for (int i = 0; i < count; ++i) {
        threads.push_back(std::make_shared<CrashingThread>(how, count));
        threads.back()->StartThread();
    }
    // The crash ends the program long before this.
    sleep(50);
    return 3;
}
