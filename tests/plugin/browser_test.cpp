// The plug-in in a real browser: headless Chromium with the extension loaded from the build, the
// native-messaging host registered for it, on item pages of the loopback site. The link appears on
// the site's item page; the user's click on it (the browser's own input events), or the toolbar
// command, hands the item to the running program, and the page stays. What a page's script does
// (its own link, clicks from script, a changed address) and a page of another host hand nothing
// over. Chromium is driven over its DevTools pipe (file descriptors 3 and 4). Skipped when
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
#include "tests/plugin/BrowserScene.h"
#include "tests/support/TimeScale.h"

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

        const std::vector<std::string> args = {program,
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
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, childIn, 3);
        posix_spawn_file_actions_adddup2(&actions, childOut, 4);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const bool spawned = qbtest::SpawnBrowser(args, &actions, &m_pid);
        posix_spawn_file_actions_destroy(&actions);
        close(childIn);
        close(childOut);
        return spawned;
    }

    ~Chromium() {
        if (m_pid > 0) {
            Call("Browser.close", {}, {}, 5s);
            qbtest::AwaitBrowserEnd(m_pid, 10s);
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

    // Opens a page in a new target and attaches to it; its session id, or "".
    std::string Open(const std::string& url) {
        auto created = Call("Target.createTarget", {{"url", url}});
        if (!created) return {};
        auto attached =
            Call("Target.attachToTarget", {{"targetId", (*created)["result"]["targetId"]}, {"flatten", true}});
        return attached ? (*attached)["result"].value("sessionId", "") : "";
    }

    // Attaches to the first target of this type (waiting for it, as long as a first start may
    // take); its session id, or "".
    std::string Attach(const std::string& type) {
        const auto deadline = Clock::now() + qbtest::Scaled(qbtest::kBrowserFirstStart);
        while (Clock::now() < deadline) {
            auto targets = Call("Target.getTargets", json::object(), {}, qbtest::kBrowserFirstStart);
            if (!targets) return {};
            for (const json& target : (*targets)["result"]["targetInfos"]) {
                if (target.value("type", "") != type) continue;
                auto attached = Call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}}, {},
                                     qbtest::kBrowserFirstStart);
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

// The page and the extension's service worker of one Chromium.
class ChromiumDriver : public qbtest::IBrowserDriver {
public:
    ChromiumDriver(Chromium& browser, std::string page, std::string worker)
        : m_browser(browser), m_page(std::move(page)), m_worker(std::move(worker)) {}

    bool Navigate(const std::string& url) override {
        m_url = url;
        return m_browser.Call("Page.navigate", {{"url", url}}, m_page).has_value();
    }
    json Evaluate(const std::string& expression) override { return m_browser.Evaluate(m_page, expression); }
    bool ClickAt(int x, int y) override {
        for (const char* type : {"mousePressed", "mouseReleased"}) {
            if (!m_browser.Call("Input.dispatchMouseEvent",
                                {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}}, m_page))
                return false;
        }
        return true;
    }
    // The worker's own handler of the button, on the page's tab.
    json ToolbarButtonEnabled() override {
        return m_browser.Evaluate(m_worker, Tab() + ".then((tab) => chrome.action.isEnabled(tab.id))");
    }
    bool PressToolbarButton() override {
        return m_browser.Evaluate(m_worker, Tab() + ".then((tab) => { snipe(tab); return true; })") == true;
    }

private:
    std::string Tab() const {
        return "chrome.tabs.query({}).then((tabs) => tabs.find((t) => t.url === '" + m_url + "'))";
    }

    Chromium& m_browser;
    std::string m_page, m_worker, m_url;
};

TEST(PluginInChromium, OnlyTheUsersActionsOnTheSitesItemPagesHandItemsOver) {
    const char* chromium = FindChromium();
    if (!chromium) GTEST_SKIP() << "Chromium is not installed";
    qbtest::BrowserScene scene;
    ASSERT_TRUE(scene.Start());
    Chromium browser;
    ASSERT_TRUE(browser.Start(chromium, scene.dir.file("home/.config/chromium"), scene.ExtensionFolder()));
    const std::string page = browser.Attach("page");
    ASSERT_FALSE(page.empty()) << "no page in Chromium";
    const std::string worker = browser.Attach("service_worker");
    ASSERT_FALSE(worker.empty()) << "the extension's background worker is not running";

    // The manifest loads without warnings or errors, as Chromium's own list of extensions tells.
    const std::string extensions = browser.Open("chrome://extensions");
    ASSERT_FALSE(extensions.empty());
    json problems;
    EXPECT_TRUE(qbtest::WaitFor([&] {
        problems = browser.Evaluate(extensions,
                                    "chrome.developerPrivate.getExtensionsInfo().then((list) => list"
                                    ".filter((e) => e.name === 'Quillbeam').map((e) => [e.installWarnings, "
                                    "e.manifestErrors]))");
        return problems.is_array() && !problems.empty();
    }));
    EXPECT_EQ(problems, json::parse("[[[], []]]"));

    ChromiumDriver driver(browser, page, worker);
    qbtest::ExpectOnlyTheUsersActionsOnTheSitesItemPagesHandItemsOver(scene, driver);
}

}  // namespace
