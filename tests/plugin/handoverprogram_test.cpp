// The real main program and its hand-over server: items sent from other processes are listed in
// "Items added from Browser" (a number already listed is refused), and the plug-in starts the
// program in the tray when none runs and hands the item over. The program ends by itself
// (QUILLBEAM_QUIT_AFTER_START) and saves its list, which the tests read back.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/handover/HandoverProtocol.h"
#include "Quillbeam/engine/list/AuctionList.h"
#include "Quillbeam/engine/list/Group.h"
#include "QuillbeamIEPlugin/HandoverClient.h"
#include "QuillbeamIEPlugin/ItemPage.h"
#include "platform/core/Registry.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TimeScale.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// The exit code, or -1 when it did not end within `bound` (it is then killed).
int WaitForExit(pid_t pid, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + qbtest::Scaled(bound);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(20ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class HandoverProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        qbtest::ResetEngineState();
        std::filesystem::create_directories(dataFolder);
    }
    void TearDown() override { qbtest::ResetEngineState(); }

    // The item numbers of "Items added from Browser" in the saved list.
    std::vector<std::string> Listed() {
        CAuctionList list;
        if (!list.LoadAuctionFile(dataFolder + "/auctions.qzb", false))
            return {"(no list: " + list.GetLastError() + ")"};
        std::vector<std::string> items;
        if (CGroup* group = list.FindGroup("Items added from Browser"))
            group->ForEachItem([&items](CEbayItemThread& item) { items.push_back(item.GetItemNumber()); });
        return items;
    }

    std::string LockPath() const { return dir.file("run/Kestrelwick/") + kSingleInstanceLockName; }

    qbtest::TempDir dir;
    qbtest::ScopedEnv home{"HOME", dir.path()};
    qbtest::ScopedEnv data{"XDG_DATA_HOME", dir.file("data")};
    qbtest::ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
    qbtest::ScopedEnv runtime{"XDG_RUNTIME_DIR",
                              (std::filesystem::create_directories(dir.file("run")), dir.file("run"))};
    qbtest::ScopedEnv registry{"QUILLBEAM_REGISTRY_DIR", dir.file("registry")};
    qbtest::ScopedEnv offscreen{"QT_QPA_PLATFORM", "offscreen"};
    std::string dataFolder = dir.file("data/Kestrelwick/Quillbeam");
};

TEST_F(HandoverProgramTest, ItemsFromOtherProcessesAreListedByTheRunningProgram) {
    qbtest::ScopedEnv quit("QUILLBEAM_QUIT_AFTER_START", std::to_string(qbtest::Scaled(12s).count()));
    const pid_t program = Spawn({QB_QUILLBEAM_PROGRAM});
    ASSERT_GT(program, 0);
    // Once the program answers, its server runs (it starts before the instance socket opens).
    const auto deadline = Clock::now() + qbtest::Scaled(20s);
    while (!plugin::FindMainProgramWindow() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(plugin::FindMainProgramWindow()) << "the program never answered";
    for (const char* item : {"110000000101", "110000000102", "110000000101", "12a"})
        EXPECT_EQ(WaitForExit(Spawn({QB_HANDOVER_SENDER, "add", item}), 25s), 0) << item;
    EXPECT_EQ(WaitForExit(program, 60s), 0);
    EXPECT_EQ(Listed(), (std::vector<std::string>{"110000000101", "110000000102"}));
}

TEST_F(HandoverProgramTest, PluginStartsTheProgramInTheTrayWhenNoneRuns) {
    qbtest::ScopedEnv quit("QUILLBEAM_QUIT_AFTER_START", std::to_string(qbtest::Scaled(6s).count()));
    using namespace platform;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, plugin::kMainProgramUninstallKey, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegSetString(key, plugin::kInstallLocationValue,
                 std::filesystem::path(QB_QUILLBEAM_PROGRAM).parent_path().string());
    RegCloseKey(key);
    ASSERT_FALSE(plugin::FindMainProgramWindow());

    // The host program would read the site's hosts from the site profile.
    plugin::SetSiteHostsSource(+[] { return std::vector<std::string>{"127.0.0.1"}; });
    EXPECT_EQ(plugin::SendItemToMainProgram("http://127.0.0.1/ws/eBayISAPI.dll?ViewItem&item=110000000201"),
              plugin::S_OK);
    plugin::SetSiteHostsSource(nullptr);
    EXPECT_TRUE(plugin::IsFileLockHeld(LockPath())) << "no program runs";
    // The program ends by itself and saves its list.
    const auto deadline = Clock::now() + qbtest::Scaled(60s);
    while (plugin::IsFileLockHeld(LockPath()) && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Listed(), std::vector<std::string>{"110000000201"});
    plugin::CloseHandoverObjects();
}

}  // namespace
