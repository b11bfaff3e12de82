#include "platform/core/ProcessMemory.h"
#include "platform/core/SanitizedBuild.h"

#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

namespace {

// Sanitized builds leave the stacks alone.
constexpr bool kSanitized = platform::kSanitizedBuild;

// Bytes kept below the frame of the release: the call to the system and the red zone.
constexpr std::uintptr_t kKeptBelowFrame = 1024;

// Gives back the pages of the calling thread's stack below its current frame. Pages that a deep
// call once touched (a page parse, a transfer's set-up) stay resident for the thread's whole life
// otherwise; they are free again, zero-filled, when the stack grows into them next. Not for the
// main thread (its stack is the system's, growing on demand).
[[gnu::noinline]] void ReleaseUnusedStack() {
#if defined(__GLIBC__)
    if (kSanitized) return;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    void* base = nullptr;
    std::size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &base, &size) == 0;
    pthread_attr_destroy(&attributes);
    if (!known || !base || size == 0) return;
    const long pageSize = sysconf(_SC_PAGESIZE);
    const auto page = static_cast<std::uintptr_t>(pageSize > 0 ? pageSize : 4096);
    volatile char here = 0;
    const auto frame = reinterpret_cast<std::uintptr_t>(&here);
    const auto low = (reinterpret_cast<std::uintptr_t>(base) + page - 1) / page * page;
    const auto high = reinterpret_cast<std::uintptr_t>(base) + size;
    if (frame <= low || frame > high || frame - low <= kKeptBelowFrame) return;  // not this thread's stack
    const std::uintptr_t end = (frame - kKeptBelowFrame) / page * page;
    if (end > low) ::madvise(reinterpret_cast<void*>(low), end - low, MADV_DONTNEED);
#endif
}

}  // namespace

void ConfigureProcessMemory() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, kAllocatorArenas);
#endif
}

void RaiseDescriptorLimit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
}

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
    if (getpid() != gettid()) ReleaseUnusedStack();
    static std::atomic<int64_t> last{INT64_MIN / 2};
    const int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    int64_t before = last.load();
    if (now - before < 1000 || !last.compare_exchange_strong(before, now)) return;
    malloc_trim(0);
#endif
}

}  // namespace platform
