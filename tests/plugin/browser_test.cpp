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

// A trusted click: the mouse pressed and released by the browser's input at the middle of the
// element that `selector` finds (scrolled into view first). False when there is no such element.
bool TrustedClick(Chromium& browser, const std::string& page, const std::string& selector) {
    const json at = browser.Evaluate(page, "(() => { const e = document.querySelector('" + selector +
                                               "'); if (!e) return null; e.scrollIntoView({block: 'center'});"
                                               " const r = e.getBoundingClientRect();"
                                               " return [r.x + r.width / 2, r.y + r.height / 2]; })()");
    if (!at.is_array()) return false;
    for (const char* type : {"mousePressed", "mouseReleased"}) {
        if (!browser.Call("Input.dispatchMouseEvent",
                          {{"type", type}, {"x", at[0]}, {"y", at[1]}, {"button", "left"}, {"clickCount", 1}}, page))
            return false;
    }
    return true;
}

const char kOurLink[] = "div.vi-pla > a#quillbeamlink";

TEST(PluginInChromium, OnlyTheUsersClickOnTheLinkOfTheSitesItemPageHandsTheItemOver) {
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
    auto tabOf = [](const std::string& item) {
        return "chrome.tabs.query({}).then((tabs) => tabs.find((t) => t.url.includes('" + item + "')))";
    };
    auto linkOnPage = [&] {
        return browser.Evaluate(page, std::string("!!document.querySelector('") + kOurLink + "')") == true;
    };

    // A page of another origin makes the link and clicks it from its script; the user clicks it
    // too. Neither hands anything over.
    ASSERT_TRUE(browser.Call("Page.navigate", {{"url", scene.HostileUrl()}}, page));
    ASSERT_TRUE(qbtest::WaitFor([&] { return browser.Evaluate(page, "window.scriptedClicks") == 5; }));
    EXPECT_TRUE(TrustedClick(browser, page, "a#quillbeamlink"));

    // The site's item page under another host name gets no link, and the toolbar command hands
    // nothing over there.
    ASSERT_TRUE(browser.Call("Page.navigate", {{"url", scene.ItemUrlOnOtherHost(scene.second)}}, page));
    EXPECT_FALSE(qbtest::WaitFor(linkOnPage, 1500ms));
    EXPECT_EQ(browser.Evaluate(worker, tabOf(scene.second) + ".then((tab) => chrome.action.isEnabled(tab.id))"), false);
    browser.Evaluate(worker, tabOf(scene.second) + ".then((tab) => { snipe(tab); return tab.id; })");

    // The site's item page gets the link in its "vi-pla" block.
    ASSERT_TRUE(browser.Call("Page.navigate", {{"url", scene.ItemUrl(scene.first)}}, page));
    json link;
    ASSERT_TRUE(qbtest::WaitFor([&] {
        link = browser.Evaluate(page, std::string("(() => { const a = document.querySelector('") + kOurLink +
                                          "'); return a ? [a.getAttribute('href'), a.textContent,"
                                          " a.querySelector('img').complete && a.querySelector('img').naturalWidth]"
                                          " : null; })()");
        return link.is_array();
    })) << "no link on the item page (is the extension loaded and the host registered?)";
    EXPECT_EQ(link[0], scene.ItemUrl(scene.first) + plugin::kAddLinkMarker);
    EXPECT_EQ(link[1], "Snipe this auction");
    EXPECT_EQ(link[2], 32);  // the link icon is a picture the browser can read

    // The page's own script clicks the link, then points it at another item; the user's click
    // hands over the page's item, and the browser stays on the page.
    browser.Evaluate(page, "document.getElementById('quillbeamlink').click()");
    browser.Evaluate(page, "document.getElementById('quillbeamlink').href = '" + scene.ItemUrl(scene.hostileItem) +
                               "&addtoquillbeam'");
    ASSERT_TRUE(TrustedClick(browser, page, kOurLink));
    EXPECT_TRUE(qbtest::WaitFor([&] { return !scene.Handed().empty(); })) << "the item did not reach the program";
    EXPECT_EQ(scene.Handed(), std::vector<std::string>{scene.first});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(browser.Evaluate(page, "document.URL"), scene.ItemUrl(scene.first));

    // The toolbar command: enabled on the item page; pressing it hands the page's item over.
    ASSERT_TRUE(browser.Call("Page.navigate", {{"url", scene.ItemUrl(scene.second)}}, page));
    ASSERT_TRUE(qbtest::WaitFor(linkOnPage));
    EXPECT_TRUE(qbtest::WaitFor([&] {
        return browser.Evaluate(worker, tabOf(scene.second) + ".then((tab) => chrome.action.isEnabled(tab.id))") ==
               true;
    }));
    browser.Evaluate(worker, tabOf(scene.second) + ".then((tab) => { snipe(tab); return tab.id; })");
    EXPECT_TRUE(qbtest::WaitFor([&] { return scene.Handed().size() == 2; }));
    EXPECT_EQ(scene.Handed(), (std::vector<std::string>{scene.first, scene.second}));
}

}  // namespace
