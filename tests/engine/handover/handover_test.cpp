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
#include <cstring>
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

    // Writes the block as a sender would, without the sender's rules, and waits for the reply.
    bool ServeRaw(uint32_t command, const void* payload, std::size_t size) {
        HandoverBlock* block = objects.Block();
        block->command = command;
        block->result = 77;
        std::memcpy(block->payload, payload, std::min(size, kHandoverPayloadSize));
        objects.RequestEvent().Set();
        return objects.ReplyEvent().Wait(ScaledMs(5s));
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
    EXPECT_EQ(objects.Block()->command, 0u);  // cleared after serving
    EXPECT_EQ(objects.Block()->senderProcessId != uint32_t(getpid()), true);

    EXPECT_EQ(ExitCodeOf(SpawnSender({"add", "1234567890123"})), 0);  // replied, though refused
    EXPECT_EQ(objects.Block()->result, uint32_t(HandoverFailed));
}

TEST_F(HandoverTest, GarbageBlocksAreRefusedUnseenByTheOwner) {
    const std::string unterminated(kHandoverPayloadSize, '7');
    struct Case {
        const char* what;
        uint32_t command;
        std::string payload;  // written with its zero unless it fills the field
        uint32_t result;      // 77: not written
    };
    const Case cases[] = {
        {"no zero in the field", AddItem, unterminated, HandoverFailed},
        {"empty", AddItem, std::string(1, '\0'), HandoverFailed},
        {"letters", AddItem, std::string("12a", 4), HandoverFailed},
        {"blank", AddItem, std::string(" 123", 5), HandoverFailed},
        {"20 digits", AddItem, std::string("12345678901234567890", 21), HandoverFailed},
        {"unknown command 2", 2, std::string("123", 4), 77},
        {"unknown command", 0xFFFFFFFFu, std::string("123", 4), 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ServeRaw(c.command, c.payload.data(), c.payload.size()));
        EXPECT_EQ(objects.Block()->result, c.result);
        EXPECT_EQ(objects.Block()->command, 0u);
    }
    EXPECT_TRUE(Added().empty());
    // The server still serves a good one.
    ASSERT_EQ(SendHandover(objects, AddItem, "9"), HandoverSendResult::Replied);
    EXPECT_EQ(Added(), std::vector<std::string>{"9"});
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

TEST_F(HandoverTest, SenderWritesAtMost511BytesAndAZero) {
    // No server reads the block: it stays as the sender wrote it.
    EXPECT_TRUE(server->StopThread(qbtest::ScaledCount(50)));
    std::memset(objects.Block()->payload, 'x', kHandoverPayloadSize);
    EXPECT_EQ(SendHandover(objects, AddItem, std::string(600, '8'), 1000, 0), HandoverSendResult::NoReply);
    EXPECT_EQ(std::string(objects.Block()->payload), std::string(511, '8'));
    EXPECT_EQ(objects.Block()->command, uint32_t(AddItem));
    EXPECT_EQ(objects.Block()->senderProcessId, uint32_t(getpid()));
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
