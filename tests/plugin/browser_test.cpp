// The plug-in in a real browser: headless Chromium with the extension loaded from the build, the
// native-messaging host registered for it, on item pages of the loopback site. The link appears on
// the page; pressing it, or the toolbar command, hands the item to the running program, and the
// page stays. Chromium is driven over its DevTools pipe (file descriptors 3 and 4). Skipped when
// Chromium is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QuillbeamIEPlugin/ItemPage.h"
#include "QuillbeamIEPlugin/QuillbeamIEPluginModule.h"
#include "tests/fakesite/FakeSite.h"
#include "tests/plugin/RunningProgram.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestOwner.h"
#include "tests/support/TimeScale.h"

extern char** environ;

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* FindChromium() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (access(path, X_OK) == 0) return path;
    }
    return nullptr;
}

// A headless Chromium and its DevTools pipe: requests are JSON texts ending in a zero byte.
class Chromium {
public:
    bool Start(const char* program, const std::string& profile, const std::string& extension) {
        int toBrowser[2], fromBrowser[2];
        if (pipe2(toBrowser, O_CLOEXEC) != 0 || pipe2(fromBrowser, O_CLOEXEC) != 0) return false;
        // Above 4, so that the child's dup2 onto 3 and 4 never meets its own source.
        m_in = fcntl(toBrowser[1], F_DUPFD_CLOEXEC, 10);
        m_out = fcntl(fromBrowser[0], F_DUPFD_CLOEXEC, 10);
        const int childIn = fcntl(toBrowser[0], F_DUPFD_CLOEXEC, 10);
        const int childOut = fcntl(fromBrowser[1], F_DUPFD_CLOEXEC, 10);
        for (int fd : {toBrowser[0], toBrowser[1], fromBrowser[0], fromBrowser[1]}) close(fd);

        std::vector<std::string> args = {program,
                                         "--headless=new",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--no-default-browser-check",
                                         "--user-data-dir=" + profile,
                                         "--load-extension=" + extension,
                                         "--disable-extensions-except=" + extension,
                                         "--remote-debugging-pipe",
                                         "about:blank"};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, childIn, 3);
        posix_spawn_file_actions_adddup2(&actions, childOut, 4);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const bool spawned = posix_spawn(&m_pid, program, &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(childIn);
        close(childOut);
        return spawned;
    }

    ~Chromium() {
        if (m_pid > 0) {
            Call("Browser.close", {}, {}, 5s);
            const auto deadline = Clock::now() + 10s;
            while (waitpid(m_pid, nullptr, WNOHANG) == 0) {
                if (Clock::now() > deadline) {
                    kill(m_pid, SIGKILL);
                    waitpid(m_pid, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(50ms);
            }
        }
        if (m_in >= 0) close(m_in);
        if (m_out >= 0) close(m_out);
    }

    // Sends a request and waits for its answer; events in between are dropped.
    std::optional<json> Call(const std::string& method, const json& params = json::object(),
                             const std::string& session = {}, std::chrono::milliseconds timeout = 20s) {
        json request = {{"id", ++m_nextId}, {"method", method}, {"params", params}};
        if (!session.empty()) request["sessionId"] = session;
        const std::string text = request.dump() + '\0';
        if (write(m_in, text.data(), text.size()) != ssize_t(text.size())) return std::nullopt;
        const auto deadline = Clock::now() + qbtest::Scaled(timeout);
        for (;;) {
            std::size_t end;
            while ((end = m_buffer.find('\0')) == std::string::npos) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                pollfd in{m_out, POLLIN, 0};
                if (left <= 0 || poll(&in, 1, int(left)) != 1) return std::nullopt;
                char bytes[65536];
                const ssize_t n = read(m_out, bytes, sizeof bytes);
                if (n <= 0) return std::nullopt;
                m_buffer.append(bytes, std::size_t(n));
            }
            json answer = json::parse(m_buffer.substr(0, end), nullptr, false);
            m_buffer.erase(0, end + 1);
            if (answer.is_object() && answer.value("id", -1) == m_nextId) return answer;
        }
    }

    // The value of a script run in a session (promises awaited); null when it failed.
    json Evaluate(const std::string& session, const std::string& expression) {
        auto answer = Call("Runtime.evaluate",
                           {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, session);
        if (!answer || !(*answer).contains("result") || (*answer)["result"].contains("exceptionDetails"))
            return nullptr;
        return (*answer)["result"]["result"].value("value", json());
    }

    // Attaches to the first target of this type (waiting for it); its session id, or "".
    std::string Attach(const std::string& type) {
        const auto deadline = Clock::now() + qbtest::Scaled(20s);
        while (Clock::now() < deadline) {
            auto targets = Call("Target.getTargets");
            if (!targets) return {};
            for (const json& target : (*targets)["result"]["targetInfos"]) {
                if (target.value("type", "") != type) continue;
                auto attached = Call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
                if (attached) return (*attached)["result"].value("sessionId", "");
            }
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_nextId = 0;
    std::string m_buffer;
};

// Waits until `done` holds; false after `bound` (scaled).
template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds bound = 20s) {
    const auto deadline = Clock::now() + qbtest::Scaled(bound);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

TEST(PluginInChromium, LinkAndToolbarCommandHandTheItemToTheRunningProgram) {
    const char* chromium = FindChromium();
    if (!chromium) GTEST_SKIP() << "Chromium is not installed";
    qbtest::TempDir dir;
    qbtest::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path());
    qbtest::ScopedEnv registry("QUILLBEAM_REGISTRY_DIR", dir.file("registry"));
    qbtest::ScopedEnv home("HOME", dir.file("home"));
    qbtest::ScopedEnv config("XDG_CONFIG_HOME", dir.file("home/.config"));
    ASSERT_EQ(DllInstall(1, "user"), plugin::S_OK);

    fakesite::FakeSite site;
    ASSERT_TRUE(site.Start());
    const std::string first = "110000000042", second = "110000000043";
    for (const std::string& item : {first, second})
        site.PutAuction(fakesite::MakeAuction(item, platform::GetClock().Now(), 2h));
    auto itemUrl = [&site](const std::string& item) {
        return site.HttpBase() + "/ws/eBayISAPI.dll?ViewItem&item=" + item;
    };

    qbtest::TestOwner owner;
    owner.SetHandler(UWM_ADD_BROWSER_ITEM, [](const qbtest::TestOwner::Message&) -> intptr_t { return 1; });
    qbtest::RunningProgram program(&owner);
    ASSERT_TRUE(program.Locked());
    auto handed = [&owner] {
        std::vector<std::string> items;
        for (const auto& m : owner.Messages(UWM_ADD_BROWSER_ITEM)) items.push_back(m.text);
        return items;
    };

    const std::string extension =
        std::filesystem::path(plugin::CQuillbeamIEPluginModule::ModulePath()).parent_path() / "extension";
    Chromium browser;
    ASSERT_TRUE(browser.Start(chromium, dir.file("home/.config/chromium"), extension));
    const std::string page = browser.Attach("page");
    ASSERT_FALSE(page.empty()) << "no page in Chromium";

    // The item page gets the link in its "vi-pla" block.
    ASSERT_TRUE(browser.Call("Page.navigate", {{"url", itemUrl(first)}}, page));
    json link;
    ASSERT_TRUE(WaitFor([&] {
        link = browser.Evaluate(page,
                                "(() => { const a = document.querySelector('div.vi-pla > a#quillbeamlink');"
                                " return a ? [a.getAttribute('href'), a.textContent, a.querySelector('img').complete &&"
                                " a.querySelector('img').naturalWidth] : null; })()");
        return link.is_array();
    })) << "no link on the item page (is the extension loaded and the host registered?)";
    EXPECT_EQ(link[0], itemUrl(first) + plugin::kAddLinkMarker);
    EXPECT_EQ(link[1], "Snipe this auction");
    EXPECT_EQ(link[2], 32);  // the link icon is a picture the browser can read

    // Pressing it hands the item over; the browser stays on the page.
    browser.Evaluate(page, "document.getElementById('quillbeamlink').click()");
    EXPECT_TRUE(WaitFor([&] { return handed().size() == 1; })) << "the item did not reach the program";
    EXPECT_EQ(handed(), std::vector<std::string>{first});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(browser.Evaluate(page, "document.URL"), itemUrl(first));

    // The toolbar command: enabled on the item page; pressing it hands the page's item over.
    ASSERT_TRUE(browser.Call("Page.navigate", {{"url", itemUrl(second)}}, page));
    ASSERT_TRUE(WaitFor([&] { return browser.Evaluate(page, "!!document.getElementById('quillbeamlink')") == true; }));
    const std::string worker = browser.Attach("service_worker");
    ASSERT_FALSE(worker.empty()) << "the extension's background worker is not running";
    const std::string activeTab =
        "chrome.tabs.query({}).then((tabs) => tabs.find((t) => t.url.includes('" + second + "')))";
    EXPECT_TRUE(WaitFor([&] {
        return browser.Evaluate(worker, activeTab + ".then((tab) => chrome.action.isEnabled(tab.id))") == true;
    }));
    browser.Evaluate(worker, activeTab + ".then((tab) => { snipe(tab); return tab.id; })");
    EXPECT_TRUE(WaitFor([&] { return handed().size() == 2; }));
    EXPECT_EQ(handed(), (std::vector<std::string>{first, second}));
}

}  // namespace
