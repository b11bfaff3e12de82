#include "platform/core/ProcessMemory.h"
#include "platform/core/SanitizedBuild.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace {

constexpr bool kSanitized = platform::kSanitizedBuild;

constexpr size_t kDeep = 192 * 1024;  // bytes of stack one deep call touches

// Resident pages of the calling thread's stack.
size_t ResidentStackPages() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* base = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attributes, &base, &size);
    pthread_attr_destroy(&attributes);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const auto low = (reinterpret_cast<uintptr_t>(base) + page - 1) / page * page;
    const auto high = reinterpret_cast<uintptr_t>(base) + size;
    std::vector<unsigned char> flags((high - low) / page);
    if (mincore(reinterpret_cast<void*>(low), high - low, flags.data()) != 0) return 0;
    size_t resident = 0;
    for (unsigned char f : flags) resident += f & 1;
    return resident;
}

// Touches kDeep bytes of stack and returns a sum over them, so that nothing is left out.
[[gnu::noinline]] unsigned DeepCall(unsigned seed) {
    volatile unsigned char block[kDeep];
    for (size_t i = 0; i < kDeep; i += 64) block[i] = static_cast<unsigned char>(seed + i);
    unsigned sum = 0;
    for (size_t i = 0; i < kDeep; i += 64) sum += block[i];
    return sum;
}

struct StackRun {
    size_t afterDeepCall = 0;
    size_t afterRelease = 0;
    unsigned sumBefore = 0;
    unsigned sumAfter = 0;
};

void* RunOnStack(void* out) {
    auto& run = *static_cast<StackRun*>(out);
    run.sumBefore = DeepCall(7);
    run.afterDeepCall = ResidentStackPages();
    platform::ReleaseFreeMemory();
    run.afterRelease = ResidentStackPages();
    run.sumAfter = DeepCall(7);  // the stack is used again as before
    return nullptr;
}

// A worker's stack keeps every page its deepest call ever touched; an idle worker that hands its
// free memory back gives those pages back too, and its stack works as before.
TEST(ProcessMemoryTest, ReleaseGivesBackTheThreadsStackBelowItsFrame) {
    if (kSanitized) GTEST_SKIP() << "sanitized builds leave thread stacks alone";
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 1024 * 1024), 0);
    StackRun run;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, &RunOnStack, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);

    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    EXPECT_GE(run.afterDeepCall, kDeep / page);
    EXPECT_LE(run.afterRelease + (kDeep - 16 * 1024) / page, run.afterDeepCall);
    EXPECT_EQ(run.sumAfter, run.sumBefore);
}

}  // namespace
