// Named objects: private to the user, checked when opened; mutexes freed with their holder's
// process; auto-reset events; a block shared between handles and processes.
#include "platform/core/NamedObjects.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/core/RuntimeFolder.h"
#include "tests/support/TempDir.h"
#include "tests/support/TimeScale.h"

namespace {

using platform::NamedEvent;
using platform::NamedMutex;
using platform::NamedSharedBlock;

// Exercises mutexes, events and shared blocks that are found by name in a private folder below the
// runtime directory. The fixture points XDG_RUNTIME_DIR at a temporary directory; the tests then
// open handles by name and check file modes, refusals, exclusion, signalling and shared bytes. A
// second handle, a thread or a forked child plays the other user of an object. Waits that should
// succeed get a scaled five-second limit, while waits that should fail are kept to a few
// milliseconds.
class NamedObjectsTest : public ::testing::Test {
protected:
    qbtest::TempDir dir;
    // Members are built in the order they are declared, and this one reads dir.path(), so dir has
    // to stay above it.
    qbtest::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path()};
    std::string Folder() const { return dir.file("Kestrelwick"); }
};

TEST_F(NamedObjectsTest, ObjectsAreMadePrivateInThePrivateFolder) {
    NamedMutex mutex;
    NamedEvent event;
    NamedSharedBlock block;
    ASSERT_TRUE(mutex.Open("m")) << mutex.Error();
    ASSERT_TRUE(event.Open("e")) << event.Error();
    ASSERT_TRUE(block.Open("b", 524)) << block.Error();
    EXPECT_TRUE(platform::IsPrivateFolder(Folder()));
    for (const char* name : {"m", "e", "b"}) {
        struct stat info {};
        // lstat looks at the entry itself, so a symbolic link in the object's place would be
        // judged by its own mode and not by its target's.
        ASSERT_EQ(lstat((Folder() + "/" + name).c_str(), &info), 0) << name;
        // The mask keeps the group and other bits: 0600 leaves 0, while 0644 would leave 044 and
        // fail.
        EXPECT_EQ(info.st_mode & 077, 0u) << name;
        EXPECT_EQ(info.st_uid, getuid()) << name;
    }
    struct stat info {};
    ASSERT_EQ(stat((Folder() + "/b").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 524);
}

TEST_F(NamedObjectsTest, ObjectsThatAreNotPrivateOrOfAnotherKindAreRefused) {
    // The folder has to exist before the unfit objects below can be planted in it.
    ASSERT_TRUE(platform::PrivateRuntimeFolder());
    const std::string open = Folder() + "/open";
    std::ofstream(open) << "x";
    // The umask takes part in the mode a new file gets, so the mode is set explicitly afterwards.
    chmod(open.c_str(), 0644);
    symlink(open.c_str(), (Folder() + "/link").c_str());
    // With mode 0600 the pipe passes as private, so its kind is the ground left for refusing it as
    // a mutex or a block.
    mkfifo((Folder() + "/fifo").c_str(), 0600);
    std::ofstream(Folder() + "/file") << "";
    chmod((Folder() + "/file").c_str(), 0600);

    NamedMutex mutex;
    NamedEvent event;
    NamedSharedBlock block;
    EXPECT_FALSE(mutex.Open("open"));
    EXPECT_FALSE(block.Open("open", 16));
    EXPECT_FALSE(mutex.Open("link"));
    EXPECT_FALSE(event.Open("link"));
    EXPECT_FALSE(mutex.Open("fifo"));
    EXPECT_FALSE(block.Open("fifo", 16));
    EXPECT_FALSE(event.Open("file"));
    EXPECT_FALSE(event.Error().empty());
    // The names . and .. would reach the folder itself and its parent, and a/b would reach below
    // it; an object name has to be one plain entry.
    for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(mutex.Open(bad)) << bad;

    if (getuid() == 0) {  // only root can give a file to another user
        ASSERT_EQ(chown((Folder() + "/file").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(block.Open("file", 16));
    }
}

TEST_F(NamedObjectsTest, AFolderOpenToOthersIsNotUsed) {
    ASSERT_TRUE(platform::PrivateRuntimeFolder());
    chmod(Folder().c_str(), 0755);
    EXPECT_FALSE(platform::PrivateRuntimeFolder());
    NamedEvent event;
    EXPECT_FALSE(event.Open("e"));
}

TEST_F(NamedObjectsTest, MutexExcludesOtherHandlesUntilReleased) {
    NamedMutex first, second;
    ASSERT_TRUE(first.Open("m"));
    ASSERT_TRUE(second.Open("m"));
    EXPECT_EQ(first.Wait(0), NamedMutex::WaitResult::Acquired);
    EXPECT_EQ(second.Wait(30), NamedMutex::WaitResult::TimedOut);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        first.Release();
    });
    // This wait begins while the first handle still holds the mutex and must end through the
    // release made about 50 ms later by the other thread.
    EXPECT_EQ(second.Wait(int(qbtest::Scaled(std::chrono::seconds(5)).count())), NamedMutex::WaitResult::Acquired);
    releaser.join();
    EXPECT_TRUE(second.IsHeld());
}

TEST_F(NamedObjectsTest, MutexOfAKilledHolderIsFree) {
    NamedMutex mutex;
    ASSERT_TRUE(mutex.Open("m"));
    // The child writes one byte once it holds the mutex. Without that signal the parent could try
    // the mutex first and take it itself.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        NamedMutex held;
        if (held.Open("m") && held.Wait(0) == NamedMutex::WaitResult::Acquired) (void)!write(ready[1], "1", 1);
        // The child stays here holding the mutex until SIGKILL ends it. No destructor runs then,
        // so only the end of the process can free the mutex.
        pause();
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(mutex.Wait(20), NamedMutex::WaitResult::TimedOut);
    kill(child, SIGKILL);
    // Reaping the child makes sure that it has ended before the mutex is tried again.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(mutex.Wait(int(qbtest::Scaled(std::chrono::seconds(5)).count())), NamedMutex::WaitResult::Acquired);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(NamedObjectsTest, EventIsAutoResetAndStaysSetUntilTaken) {
    NamedEvent setter, waiter, other;
    ASSERT_TRUE(setter.Open("e"));
    ASSERT_TRUE(waiter.Open("e"));
    ASSERT_TRUE(other.Open("f"));
    EXPECT_FALSE(waiter.Wait(0));
    // Set twice before anyone waits: one waiter takes it, then it is not set.
    EXPECT_TRUE(setter.Set());
    EXPECT_TRUE(setter.Set());
    EXPECT_TRUE(waiter.Wait(0));
    EXPECT_FALSE(waiter.Wait(20));

    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        other.Set();
    });
    NamedEvent* const both[] = {&waiter, &other};
    // WaitAny gives the index of the event it took. The waiter event was used up above and the
    // thread sets the other one, so the answer is 1.
    EXPECT_EQ(NamedEvent::WaitAny(both, 2, int(qbtest::Scaled(std::chrono::seconds(5)).count())), 1);
    later.join();
    EXPECT_EQ(NamedEvent::WaitAny(both, 2, 0), -1);
}

TEST_F(NamedObjectsTest, EventSetByAProcessThatEndedAloneIsNotSetAnyMore) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        NamedEvent event;
        // _exit ends the child without running the destructor of event or the test program's exit
        // handlers. The exit code tells the parent whether the set worked, so a failed set cannot
        // pass for an event that was reset.
        _exit(event.Open("e") && event.Set() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    NamedEvent event;
    ASSERT_TRUE(event.Open("e"));
    EXPECT_FALSE(event.Wait(0));
}

TEST_F(NamedObjectsTest, BlockIsSharedBetweenHandles) {
    NamedSharedBlock first, second;
    ASSERT_TRUE(first.Open("b", 64));
    ASSERT_TRUE(second.Open("b", 64));
    EXPECT_EQ(static_cast<char*>(second.Data())[10], 0);  // a new block is zeros
    // Four bytes are copied so that the closing zero of "abc" goes along.
    std::memcpy(static_cast<char*>(first.Data()) + 10, "abc", 4);
    EXPECT_STREQ(static_cast<char*>(second.Data()) + 10, "abc");
}

}  // namespace
