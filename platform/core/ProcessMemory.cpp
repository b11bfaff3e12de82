#include "platform/core/ProcessMemory.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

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
