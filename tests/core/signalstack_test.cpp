// Alternate signal stacks for the threads that crash capture must reach.
#include "platform/core/SignalStack.h"
#include "platform/core/Thread.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <memory>
#include <thread>

namespace {

// Asks about the calling thread: with a null first argument sigaltstack changes nothing and only
// reports the present setting. It therefore has to run on the thread under test.
stack_t currentSignalStack() {
    stack_t s{};
    sigaltstack(nullptr, &s);
    return s;
}

// Tells the stack it runs with, then stays until released (so two of them run at once).
class ProbeThread : public CThread {
public:
    explicit ProbeThread(std::shared_future<void> release) : m_release(std::move(release)) {}
    std::promise<stack_t> seen;

protected:
    int ThreadProcedure() override {
        seen.set_value(currentSignalStack());
        // Both threads must be alive together. If one ended first, its stack memory could be
        // handed to the other, and the two addresses compared by the test might be equal.
        m_release.wait();
        return 0;
    }

private:
    std::shared_future<void> m_release;
};

TEST(SignalStackTest, EveryThreadOfTheThreadKitHasItsOwn) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    auto a = std::make_shared<ProbeThread>(released);
    auto b = std::make_shared<ProbeThread>(released);
    auto seenA = a->seen.get_future();
    auto seenB = b->seen.get_future();
    a->StartThread();
    b->StartThread();
    const stack_t sa = seenA.get();
    const stack_t sb = seenB.get();
    EXPECT_FALSE(sa.ss_flags & SS_DISABLE);
    EXPECT_FALSE(sb.ss_flags & SS_DISABLE);
    EXPECT_GE(sa.ss_size, platform::kMinimumSignalStackSize);
    EXPECT_NE(sa.ss_sp, sb.ss_sp);
    // Comes before the stops: the procedure waits on this future and never looks at its command
    // queue, so an unbounded StopThread(-1) would not return.
    release.set_value();
    a->StopThread(-1);
    b->StopThread(-1);
}

TEST(SignalStackTest, AThreadKeepsAStackItWasGivenBySomeoneElse) {
    // Runs on a thread of its own, so the test runner's signal stack stays untouched.
    std::thread([] {
        static char theirs[128 * 1024];
        stack_t s{};
        s.ss_sp = theirs;
        s.ss_size = sizeof theirs;
        ASSERT_EQ(sigaltstack(&s, nullptr), 0);
        EXPECT_TRUE(platform::PrepareThreadSignalStack());
        EXPECT_EQ(currentSignalStack().ss_sp, static_cast<void*>(theirs));
        // Takes the buffer out of use again before the thread ends.
        s.ss_flags = SS_DISABLE;
        sigaltstack(&s, nullptr);
    }).join();
}

}  // namespace
