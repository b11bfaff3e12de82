// The hand-over server and its senders: items from another process, garbage blocks, the registry
// list, settings, a sender that dies holding the mutex, a reply that comes too late.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Quillbeam/engine/handover/HandoverSender.h"
#include "Quillbeam/engine/handover/ServerThread.h"
#include "platform/core/Registry.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestOwner.h"
#include "tests/support/TimeScale.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using qbtest::TestOwner;

int ScaledMs(std::chrono::milliseconds ms) { return int(qbtest::Scaled(ms).count()); }

// Runs the sender program; its standard output goes to `out` when given.
pid_t SpawnSender(const std::vector<std::string>& args, int* out = nullptr) {
    std::vector<char*> argv;
    std::string program = QB_HANDOVER_SENDER;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (out) {
        if (pipe(pipeFds) != 0) return -1;
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    }
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
        close(pipeFds[1]);
        *out = pipeFds[0];
    }
    return spawned == 0 ? pid : -1;
}

int ExitCodeOf(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class HandoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The owner refuses a number already on its list, as the main dialog does.
        owner.SetHandler(UWM_ADD_BROWSER_ITEM, [this](const TestOwner::Message& m) -> intptr_t {
            std::lock_guard lock(listMutex);
            return listed.insert(m.text).second ? 1 : 0;
        });
        server = std::make_shared<CServerThread>(&owner);
        ASSERT_TRUE(server->IsReady()) << server->GetOpenError();
        server->StartThread();
        ASSERT_TRUE(objects.Open(error)) << error;
    }
    void TearDown() override {
        platform::NamedEvent stop;
        if (stop.Open(kServerStopEventName)) stop.Set();
        EXPECT_TRUE(server->StopThread(qbtest::ScaledCount(50)));
    }

    std::vector<std::string> Added() const {
        std::vector<std::string> items;
        for (const auto& m : owner.Messages(UWM_ADD_BROWSER_ITEM)) items.push_back(m.text);
        return items;
    }

    // Writes the block as a sender would, without the sender's rules (`text` goes into the
    // payload's whole 512 bytes when it is that long), and waits up to `wait` for the reply.
    bool ServeRaw(uint32_t command, const std::string& text, uint64_t number = 41,
                  std::chrono::milliseconds wait = 5s) {
        HandoverBlock* block = objects.Block();
        block->command = command;
        block->result = 77;
        RequestNumberOf(*block).store(number);
        std::memcpy(reinterpret_cast<char*>(block) + offsetof(HandoverBlock, payload), text.data(),
                    std::min(text.size(), kHandoverPayloadSize));
        objects.RequestEvent().Set();
        return objects.ReplyEvent().Wait(ScaledMs(wait));
    }

    qbtest::TempDir dir;
    qbtest::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path()};
    qbtest::ScopedEnv registry{"QUILLBEAM_REGISTRY_DIR", dir.file("registry")};
    TestOwner owner;
    std::mutex listMutex;
    std::set<std::string> listed;
    std::shared_ptr<CServerThread> server;
    CHandoverObjects objects;
    std::string error;
};

TEST_F(HandoverTest, ItemFromAnotherProcessIsAddedOnceThenRefused) {
    EXPECT_EQ(ExitCodeOf(SpawnSender({"add", "1234567890123"})), 0);
    EXPECT_EQ(Added(), std::vector<std::string>{"1234567890123"});
    EXPECT_EQ(objects.Block()->result, uint32_t(HandoverDone));
    EXPECT_TRUE(RequestNumberOf(*objects.Block()).load() & kHandoverNumberTaken);  // taken
    EXPECT_EQ(objects.Block()->senderProcessId != uint32_t(getpid()), true);

    EXPECT_EQ(ExitCodeOf(SpawnSender({"add", "1234567890123"})), 0);  // replied, though refused
    EXPECT_EQ(objects.Block()->result, uint32_t(HandoverFailed));
}

TEST_F(HandoverTest, GarbageBlocksAreRefusedUnseenByTheOwner) {
    struct Case {
        const char* what;
        uint32_t command;
        std::string payload;  // written with its zero unless it fills the text
        uint32_t result;      // 77: not written
    };
    const Case cases[] = {
        {"no zero in the text", AddItem, std::string(kHandoverTextSize, '7'), HandoverFailed},
        {"no zero in the whole payload", AddItem, std::string(kHandoverPayloadSize, '7'), HandoverFailed},
        {"empty", AddItem, std::string(1, '\0'), HandoverFailed},
        {"letters", AddItem, std::string("12a", 4), HandoverFailed},
        {"blank", AddItem, std::string(" 123", 5), HandoverFailed},
        {"20 digits", AddItem, std::string("12345678901234567890", 21), HandoverFailed},
        {"unknown command 2", 2, std::string("123", 4), 77},
        {"unknown command", 0xFFFFFFFFu, std::string("123", 4), 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ServeRaw(c.command, c.payload));
        EXPECT_EQ(objects.Block()->result, c.result);
        EXPECT_TRUE(RequestNumberOf(*objects.Block()).load() & kHandoverNumberTaken);
    }
    EXPECT_TRUE(Added().empty());
    // The server still serves a good one.
    ASSERT_EQ(SendHandover(objects, AddItem, "9"), HandoverSendResult::Replied);
    EXPECT_EQ(Added(), std::vector<std::string>{"9"});
}

TEST_F(HandoverTest, RequestNumbersDecideWhatIsTakenAndEchoed) {
    struct Case {
        const char* what;
        uint32_t command;
        uint64_t number;
        bool replied;  // and echoed
        std::vector<std::string> added;
        uint64_t wordAfter;  // the request word
    };
    const uint64_t numbered = (uint64_t(4242) << 32) | 7;
    const Case cases[] = {
        {"numbered", AddItem, numbered, true, {"61"}, numbered | kHandoverNumberTaken},
        // A sender that does not number its requests zeroes the payload's tail.
        {"unnumbered", AddItem, 0, true, {"62"}, kHandoverNumberTaken},
        // The block is being written: the sender's own request event follows; nothing is taken.
        {"being written", AddItem, kHandoverNumberWriting, false, {}, kHandoverNumberWriting},
        // Taken already (the command stays as the sender wrote it): no second answer.
        {"taken", AddItem, numbered | kHandoverNumberTaken, false, {}, numbered | kHandoverNumberTaken},
        // Never a request.
        {"no command", 0, 8, false, {}, 8},
    };
    uint32_t item = 61;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        owner.Clear();
        ReplyNumberOf(*objects.Block()).store(12345);
        const std::string text = std::to_string(item++);
        EXPECT_EQ(ServeRaw(c.command, text + '\0', c.number, c.replied ? 5s : 300ms), c.replied);
        EXPECT_EQ(Added(), c.added);
        EXPECT_EQ(ReplyNumberOf(*objects.Block()).load(), c.replied ? c.number : 12345u);
        EXPECT_EQ(RequestNumberOf(*objects.Block()).load(), c.wordAfter);
        EXPECT_EQ(objects.Block()->command, c.command);
    }
}

TEST_F(HandoverTest, RegistryListIsAddedUpToTheFirstRefusal) {
    using namespace platform;
    struct Case {
        const char* what;
        bool key;
        DWORD type;  // REG_NONE: no value
        std::string value;
        std::vector<std::string> offered;  // handed to the owner, the last one refused when the list stopped
        uint32_t result;
    };
    const Case cases[] = {
        {"stops at the refused repeat", true, REG_SZ, "111,,222,111,333", {"111", "222", "111"}, HandoverDone},
        {"runs of commas", true, REG_EXPAND_SZ, ",,444,,555,", {"444", "555"}, HandoverDone},
        {"stops at a piece that is no number", true, REG_SZ, "666,12a,777", {"666"}, HandoverDone},
        {"missing value", true, REG_NONE, "", {}, HandoverDone},
        {"empty value", true, REG_SZ, "", {}, HandoverDone},
        {"value of another type", true, REG_BINARY, "888", {}, HandoverDone},
        {"value too long", true, REG_SZ, std::string(4800, '1'), {}, HandoverDone},
        {"no key", false, REG_NONE, "", {}, HandoverFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegDeleteTree(HKEY_CURRENT_USER, kProgramRegistryKey);
        if (c.key) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kProgramRegistryKey, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
            if (c.type == REG_SZ || c.type == REG_EXPAND_SZ) {
                const std::string data = c.value + '\0';
                RegSetValueEx(key, kAddAuctionsValue, c.type, data.data(), DWORD(data.size()));
            } else if (c.type != REG_NONE) {
                RegSetValueEx(key, kAddAuctionsValue, c.type, c.value.data(), DWORD(c.value.size()));
            }
            RegCloseKey(key);
        }
        owner.Clear();
        listed.clear();
        ASSERT_EQ(SendHandover(objects, AddRegistryAuctions, ""), HandoverSendResult::Replied);
        EXPECT_EQ(Added(), c.offered);
        EXPECT_EQ(objects.Block()->result, c.result);
    }
}

TEST_F(HandoverTest, SecondInstanceHandsOverTheRegistryListFromItsOwnProcess) {
    using namespace platform;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kProgramRegistryKey, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegSetString(key, kAddAuctionsValue, "31,32");
    RegCloseKey(key);
    EXPECT_EQ(ExitCodeOf(SpawnSender({"registry"})), 0);
    EXPECT_EQ(Added(), (std::vector<std::string>{"31", "32"}));
}

TEST_F(HandoverTest, ShowSettingsRepliesWhenTheSheetHasClosed) {
    std::atomic<bool> closed{false};
    owner.SetHandler(UWM_SHOW_SETTINGS, [&](const TestOwner::Message&) -> intptr_t {
        std::this_thread::sleep_for(100ms);
        closed = true;
        return 0;
    });
    objects.Block()->result = 77;
    ASSERT_EQ(SendHandover(objects, ShowSettings, ""), HandoverSendResult::Replied);
    EXPECT_TRUE(closed);
    EXPECT_EQ(objects.Block()->result, 77u);
}

TEST_F(HandoverTest, SenderKilledWhileHoldingTheMutexDoesNotBlockTheNext) {
    int out = -1;
    const pid_t holder = SpawnSender({"hold"}, &out);
    ASSERT_GT(holder, 0);
    char held[8] = {};
    ASSERT_GT(read(out, held, sizeof held - 1), 0);
    close(out);
    EXPECT_EQ(SendHandover(objects, AddItem, "5", 50, 50), HandoverSendResult::MutexNotObtained);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(SendHandover(objects, AddItem, "5", ScaledMs(2s)), HandoverSendResult::Replied);
    EXPECT_EQ(Added(), std::vector<std::string>{"5"});
}

TEST_F(HandoverTest, ALateReplyIsNotTakenAsTheNextSendersAnswer) {
    std::atomic<bool> firstDone{false}, secondDone{false};
    owner.SetHandler(UWM_ADD_BROWSER_ITEM, [&](const TestOwner::Message& m) -> intptr_t {
        std::this_thread::sleep_for(m.text == "1" ? 300ms : 200ms);
        (m.text == "1" ? firstDone : secondDone) = true;
        return 1;
    });
    // The first sender gives up before the server has answered, and lets go of the mutex.
    EXPECT_EQ(SendHandover(objects, AddItem, "1", 1000, 20), HandoverSendResult::NoReply);
    EXPECT_FALSE(objects.SenderMutex().IsHeld());
    const auto deadline = std::chrono::steady_clock::now() + qbtest::Scaled(5s);
    while (!firstDone && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(firstDone);
    std::this_thread::sleep_for(50ms);  // the server sets its late reply
    // The next sender's reply is the answer to its own request.
    EXPECT_EQ(SendHandover(objects, AddItem, "2", 1000, ScaledMs(5s)), HandoverSendResult::Replied);
    EXPECT_TRUE(secondDone);
}

// An exception of any type while a request is served is logged, the sender is answered and the
// server serves the next request; it never ends the program.
TEST_F(HandoverTest, ARequestWhoseServiceThrowsIsAnsweredAndTheServerGoesOn) {
    owner.SetHandler(UWM_ADD_BROWSER_ITEM, [this](const TestOwner::Message& m) -> intptr_t {
        if (m.text == "111") throw std::bad_alloc();
        if (m.text == "222") throw "Insufficient Memory in CBuffer::Grow()";
        std::lock_guard lock(listMutex);
        return listed.insert(m.text).second ? 1 : 0;
    });
    for (const char* item : {"111", "222", "333"})
        EXPECT_EQ(SendHandover(objects, AddItem, item), HandoverSendResult::Replied) << item;
    EXPECT_EQ(listed, std::set<std::string>{"333"});
    EXPECT_TRUE(server->IsThreadRunning());
}

// The owner is still busy with the first sender's item when that sender gives up and a second
// sender writes the block: the first one's late reply must not be taken as the second's answer,
// and the second item is listed or reported as not delivered, never "delivered" while unlisted.
TEST_F(HandoverTest, TheNextSenderIsNotAnsweredByTheReplyOfOneThatGaveUp) {
    std::atomic<bool> servingFirst{false};
    owner.SetHandler(UWM_ADD_BROWSER_ITEM, [&](const TestOwner::Message& m) -> intptr_t {
        if (m.text == "70000001") {
            servingFirst = true;
            std::this_thread::sleep_for(qbtest::Scaled(1500ms));
        }
        std::lock_guard lock(listMutex);
        return listed.insert(m.text).second ? 1 : 0;
    });
    struct Case {
        const char* what;
        std::chrono::milliseconds secondTimeout;
        int secondExit;  // 0 replied, 1 no reply
    };
    const Case cases[] = {
        {"the second waits long enough", 8s, 0},
        {"the second gives up before the owner is free", 100ms, 1},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        servingFirst = false;
        const std::string first = "70000001", second = "8000000" + std::to_string(++round);
        {
            std::lock_guard lock(listMutex);
            listed.erase(first);
        }
        EXPECT_EQ(ExitCodeOf(SpawnSender({"add", first, std::to_string(ScaledMs(200ms))})), 1);
        ASSERT_TRUE(servingFirst);
        EXPECT_EQ(ExitCodeOf(SpawnSender({"add", second, std::to_string(ScaledMs(c.secondTimeout))})), c.secondExit);
        bool secondListed = false;
        {
            std::lock_guard lock(listMutex);
            secondListed = listed.count(second) != 0;
        }
        if (c.secondExit == 0) {
            EXPECT_TRUE(secondListed) << "reported delivered while not listed";
        }
        // Whatever the second sender saw, the server serves its request once the owner is free.
        const auto deadline = std::chrono::steady_clock::now() + qbtest::Scaled(5s);
        while (!secondListed && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            std::lock_guard lock(listMutex);
            secondListed = listed.count(second) != 0;
        }
        EXPECT_TRUE(secondListed);
        // Let the server finish before the next round writes the block.
        ASSERT_EQ(SendHandover(objects, AddItem, "1", ScaledMs(5s), ScaledMs(5s)), HandoverSendResult::Replied);
    }
}

// A server woken as soon as a request is in the block (by the request event of a sender that gave
// up before it was served) serves it before its sender sets its own event: that reply is the
// sender's answer, not a leftover to clear.
TEST_F(HandoverTest, AReplySetBeforeTheRequestEventIsTheSendersAnswer) {
    struct WrittenHook {
        explicit WrittenHook(HandoverWrittenHook hook) { SetHandoverWrittenHookForTest(hook); }
        ~WrittenHook() { SetHandoverWrittenHookForTest(nullptr); }
    };
    const WrittenHook serveAtOnce([](HandoverBlock& block) {
        platform::NamedEvent leftOver;
        if (!leftOver.Open(kHandoverRequestEventName) || !leftOver.Set()) return;
        const uint64_t mine = RequestNumberOf(block).load();
        const auto deadline = std::chrono::steady_clock::now() + qbtest::Scaled(5s);
        while (ReplyNumberOf(block).load() != mine && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    });
    EXPECT_EQ(SendHandover(objects, AddItem, "5", ScaledMs(2s), ScaledMs(1s)), HandoverSendResult::Replied);
    EXPECT_EQ(Added(), std::vector<std::string>{"5"});
}

TEST_F(HandoverTest, SenderWritesAtMost495BytesAZeroAndANumberOfItsOwn) {
    // No server reads the block: it stays as the sender wrote it.
    EXPECT_TRUE(server->StopThread(qbtest::ScaledCount(50)));
    // Whatever an earlier sender left (a request, a reply, the marker of one that died while it
    // wrote), the number is this process's own and new.
    struct Case {
        uint64_t lastRequest, lastReply;
    };
    const Case cases[] = {{41, 3}, {kHandoverNumberWriting, 90}, {kHandoverNumberTaken | 90, 90}};
    std::set<uint64_t> numbers;
    for (const Case& c : cases) {
        std::memset(objects.Block()->payload, 'x', kHandoverTextSize);
        RequestNumberOf(*objects.Block()).store(c.lastRequest);
        ReplyNumberOf(*objects.Block()).store(c.lastReply);
        EXPECT_EQ(SendHandover(objects, AddItem, std::string(600, '8'), 1000, 0), HandoverSendResult::NoReply);
        EXPECT_EQ(std::string(objects.Block()->payload), std::string(kHandoverTextSize - 1, '8'));
        const uint64_t number = RequestNumberOf(*objects.Block()).load();
        EXPECT_EQ(number >> 32, uint64_t(getpid()));
        EXPECT_TRUE(numbers.insert(number).second);
        EXPECT_EQ(ReplyNumberOf(*objects.Block()).load(), c.lastReply);
        EXPECT_EQ(objects.Block()->command, uint32_t(AddItem));
        EXPECT_EQ(objects.Block()->senderProcessId, uint32_t(getpid()));
    }
}

// A sender died while it wrote the block, leaving the writing marker, while the server still
// served the request of one that gave up: the next sender's number is not that request's, so the
// late reply is not taken as its answer.
TEST_F(HandoverTest, ASenderAfterOneThatDiedWritingIsNotAnsweredByAnotherRequestsReply) {
    std::mutex gate;
    std::condition_variable changed;
    bool servingFirst = false, releaseFirst = false, secondReturned = false;
    owner.SetHandler(UWM_ADD_BROWSER_ITEM, [&](const TestOwner::Message& m) -> intptr_t {
        {
            std::unique_lock lock(gate);
            if (m.text == "601") {
                servingFirst = true;
                changed.notify_all();
                changed.wait_for(lock, qbtest::Scaled(10s), [&] { return releaseFirst; });
            } else {
                // Long enough for a sender answered by another request's reply to have returned.
                changed.wait_for(lock, qbtest::Scaled(300ms), [&] { return secondReturned; });
            }
        }
        std::lock_guard lock(listMutex);
        return listed.insert(m.text).second ? 1 : 0;
    });
    HandoverBlock& block = *objects.Block();
    EXPECT_EQ(SendHandover(objects, AddItem, "601", 1000, 20), HandoverSendResult::NoReply);
    const uint64_t first = RequestNumberOf(block).load() & ~kHandoverNumberTaken;
    {
        std::unique_lock lock(gate);
        ASSERT_TRUE(changed.wait_for(lock, qbtest::Scaled(5s), [&] { return servingFirst; }));
    }
    RequestNumberOf(block).store(kHandoverNumberWriting);  // the sender that died
    // The first request's service ends once the next request is in the block.
    uint64_t second = kHandoverNumberWriting;
    std::thread release([&] {
        const auto deadline = std::chrono::steady_clock::now() + qbtest::Scaled(5s);
        while ((std::atomic_ref<char>(block.payload[2]).load() != '2' ||
                RequestNumberOf(block).load() == kHandoverNumberWriting) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        std::lock_guard lock(gate);
        second = RequestNumberOf(block).load() & ~kHandoverNumberTaken;
        releaseFirst = true;
        changed.notify_all();
    });
    const HandoverSendResult result = SendHandover(objects, AddItem, "602", 1000, ScaledMs(5s));
    bool secondListed = false;
    {
        std::lock_guard lock(listMutex);
        secondListed = listed.count("602") != 0;
    }
    {
        std::lock_guard lock(gate);
        secondReturned = true;
        changed.notify_all();
    }
    release.join();
    EXPECT_NE(second, first);
    EXPECT_EQ(result, HandoverSendResult::Replied);
    EXPECT_TRUE(secondListed) << "answered before its item was served";
}

// One server thread taking requests while one sender writes them as SendHandover does, with
// nothing between the two: a request the server marks taken is one it took, read whole; a newer
// request written while the server takes is left for the next wake, so no request is marked
// taken unread. Bounded by a count and a few seconds.
TEST(HandoverTake, ARequestWrittenWhileTheServerTakesIsLeftForTheNextWake) {
    alignas(8) HandoverBlock block{};
    std::atomic<uint64_t> taken{0};
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread server([&] {
        HandoverRequest request;
        while (!stop.load()) {
            if (TakeHandoverRequest(block, request)) {
                if (!request.itemText || *request.itemText != std::to_string(request.number) ||
                    request.number <= taken.load())
                    ++wrong;
                taken.store(request.number);
            } else {
                std::this_thread::yield();
            }
        }
    });
    const auto end = std::chrono::steady_clock::now() + 3s;
    uint64_t written = 0, lost = 0;
    for (uint64_t number = 1; number <= 2000000 && std::chrono::steady_clock::now() < end; ++number) {
        // The last request was either taken (then the server has it) or is still waiting.
        if (number > 1 && (RequestNumberOf(block).load() & kHandoverNumberTaken)) {
            const auto deadline = std::chrono::steady_clock::now() + qbtest::Scaled(2s);
            while (taken.load() != number - 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            if (taken.load() != number - 1) {
                lost = number - 1;
                break;
            }
        }
        WriteHandoverRequest(block, AddItem, std::to_string(number), number);
        ++written;
    }
    stop = true;
    server.join();
    EXPECT_EQ(lost, 0u) << "marked taken but never taken, after " << written << " requests";
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(taken.load(), 0u);
}

TEST(HandoverServer, EndsWhenItsObjectsAreNotPrivate) {
    qbtest::TempDir dir;
    qbtest::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
    ASSERT_EQ(mkdir(dir.file("Kestrelwick").c_str(), 0755), 0);
    TestOwner owner;
    auto server = std::make_shared<CServerThread>(&owner);
    EXPECT_FALSE(server->IsReady());
    EXPECT_FALSE(server->GetOpenError().empty());
    server->StartThread();
    int32_t exitCode = 0;
    EXPECT_TRUE(server->StopThread(exitCode, qbtest::ScaledCount(50)));
    EXPECT_EQ(exitCode, 1);
}

TEST(HandoverServer, StopsThroughTheKitWithoutItsStopEvent) {
    qbtest::TempDir dir;
    qbtest::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
    TestOwner owner;
    auto server = std::make_shared<CServerThread>(&owner);
    server->StartThread();
    int32_t exitCode = -1;
    EXPECT_TRUE(server->StopThread(exitCode, qbtest::ScaledCount(30)));
    EXPECT_EQ(exitCode, 0);
}

}  // namespace
