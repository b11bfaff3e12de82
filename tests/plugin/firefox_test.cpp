// The plug-in in Firefox ESR: headless, a throw-away profile, the extension installed from the build
// for the session (WebDriver BiDi webExtension.install, a temporary install that needs no
// signature), the native-messaging host registered for the user, on item pages of the loopback
// site. The same cases as in Chromium: the link appears on the site's item page; the user's click
// on it (the browser's own input, input.performActions) and the toolbar button hand the item to the
// running program; a page's own link, its scripted clicks, a rewritten address and the item page
// under another host name hand nothing over.
//
// Firefox is driven over WebDriver BiDi (a WebSocket on a port of its choosing, found in the
// profile's WebDriverBiDiServer.json). Started with system access, so that the test can read the
// extension's manifest warnings and press its toolbar button from the browser window's own realm.
// Skipped when Firefox ESR is not installed, except under CI=true, where that is a failure.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "QuillbeamIEPlugin/ItemPage.h"
#include "QuillbeamIEPlugin/QuillbeamIEPluginModule.h"
#include "tests/plugin/BrowserScene.h"
#include "tests/support/TimeScale.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kFirefox[] = "/usr/bin/firefox-esr";

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

// A WebSocket client of one connection: text frames out (masked, as a client must), text frames
// in (fragments joined; pings and pongs skipped).
class WebSocket {
public:
    ~WebSocket() {
        if (m_fd >= 0) close(m_fd);
    }

    bool Connect(int port, const std::string& path, Clock::time_point deadline) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_fd < 0 || connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        if (!SendAll(request)) return false;
        std::size_t end;
        while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos) {
            if (m_buffer.size() > 65536 || !Fill(deadline)) return false;
        }
        const bool switched = m_buffer.rfind("HTTP/1.1 101", 0) == 0;
        m_buffer.erase(0, end + 4);
        return switched;
    }

    bool SendText(const std::string& text) {
        std::string frame(1, char(0x81));
        const std::size_t n = text.size();
        if (n < 126) {
            frame += char(0x80 | n);
        } else if (n < 65536) {
            frame += char(0x80 | 126);
            frame += char(n >> 8);
            frame += char(n & 0xFF);
        } else {
            frame += char(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8) frame += char((uint64_t(n) >> shift) & 0xFF);
        }
        const unsigned char mask[4] = {uint8_t(m_random()), uint8_t(m_random()), uint8_t(m_random()),
                                       uint8_t(m_random())};
        frame.append(reinterpret_cast<const char*>(mask), 4);
        for (std::size_t i = 0; i < n; ++i) frame += char(text[i] ^ mask[i % 4]);
        return SendAll(frame);
    }

    // The next whole text message; nullopt at the deadline or when the connection ends.
    std::optional<std::string> ReceiveText(Clock::time_point deadline) {
        std::string message;
        for (;;) {
            if (!Need(2, deadline)) return std::nullopt;
            const auto byte = [this](std::size_t i) {
                return uint8_t(m_buffer[i]);
            };
            const bool fin = byte(0) & 0x80;
            const int opcode = byte(0) & 0x0F;
            uint64_t length = byte(1) & 0x7F;
            std::size_t header = 2;
            if (length == 126 || length == 127) {
                const std::size_t bytes = length == 126 ? 2 : 8;
                if (!Need(2 + bytes, deadline)) return std::nullopt;
                length = 0;
                for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | byte(2 + i);
                header += bytes;
            }
            if (length > (64u << 20) || !Need(header + length, deadline)) return std::nullopt;
            const std::string payload = m_buffer.substr(header, length);
            m_buffer.erase(0, header + length);
            if (opcode == 0x8) return std::nullopt;  // closed
            if (opcode == 0x9 || opcode == 0xA) continue;
            message += payload;
            if (fin) return message;
        }
    }

private:
    bool SendAll(const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += std::size_t(n);
        }
        return true;
    }
    bool Fill(Clock::time_point deadline) {
        pollfd in{m_fd, POLLIN, 0};
        if (poll(&in, 1, MillisecondsLeft(deadline)) != 1) return false;
        char bytes[65536];
        const ssize_t n = recv(m_fd, bytes, sizeof bytes, 0);
        if (n <= 0) return false;
        m_buffer.append(bytes, std::size_t(n));
        return true;
    }
    bool Need(std::size_t bytes, Clock::time_point deadline) {
        while (m_buffer.size() < bytes)
            if (!Fill(deadline)) return false;
        return true;
    }

    int m_fd = -1;
    std::string m_buffer;
    std::minstd_rand m_random{std::random_device{}()};
};

// A headless Firefox ESR with its own profile, and a WebDriver BiDi session on it.
class Firefox {
public:
    bool Start(const std::string& profile, const std::string& log) {
        std::filesystem::create_directories(profile);
        const std::vector<std::string> args = {kFirefox,
                                               "--headless",
                                               "--no-remote",
                                               "--profile",
                                               profile,
                                               "--remote-debugging-port=0",
                                               "--remote-allow-system-access",
                                               "about:blank"};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const bool spawned = qbtest::SpawnBrowser(args, &actions, &m_pid);
        posix_spawn_file_actions_destroy(&actions);
        if (!spawned) return false;

        // The port of its choosing, once the server listens.
        const auto deadline = Clock::now() + qbtest::Scaled(qbtest::kBrowserFirstStart);
        int port = 0;
        while (port <= 0) {
            std::ifstream server(profile + "/WebDriverBiDiServer.json");
            const json details = json::parse(server, nullptr, false);
            if (details.is_object()) port = details.value("ws_port", 0);
            if (port > 0) break;
            if (Clock::now() > deadline || waitpid(m_pid, nullptr, WNOHANG) != 0) return false;
            std::this_thread::sleep_for(50ms);
        }
        if (!m_socket.Connect(port, "/session", deadline)) return false;
        return Call("session.new", {{"capabilities", json::object()}}, qbtest::kBrowserFirstStart).has_value();
    }

    ~Firefox() {
        if (m_pid <= 0) return;
        Call("browser.close", json::object(), 5s);
        qbtest::AwaitBrowserEnd(m_pid, 10s);
    }

    // Sends a command and waits for its result; events in between are dropped. nullopt on an
    // error answer or at the time-out.
    std::optional<json> Call(const std::string& method, const json& params = json::object(),
                             std::chrono::milliseconds timeout = 20s) {
        const int id = ++m_nextId;
        if (!m_socket.SendText(json({{"id", id}, {"method", method}, {"params", params}}).dump())) return std::nullopt;
        const auto deadline = Clock::now() + qbtest::Scaled(timeout);
        while (auto text = m_socket.ReceiveText(deadline)) {
            json answer = json::parse(*text, nullptr, false);
            if (!answer.is_object() || answer.value("id", -1) != id) continue;
            if (answer.value("type", "") != "success") {
                m_lastError = answer.dump();
                return std::nullopt;
            }
            return answer["result"];
        }
        return std::nullopt;
    }

    // The value of a script run in a browsing context (promises awaited), as plain JSON; null
    // when it failed.
    json Evaluate(const std::string& context, const std::string& expression) {
        auto result =
            Call("script.evaluate", {{"expression", "(async () => JSON.stringify(await (" + expression + ")))()"},
                                     {"target", {{"context", context}}},
                                     {"awaitPromise", true},
                                     {"resultOwnership", "none"}});
        if (!result || result->value("type", "") != "success") return nullptr;
        const json& value = (*result)["result"];
        if (value.value("type", "") != "string") return nullptr;
        return json::parse(value.value("value", "null"), nullptr, false);
    }

    // The first browsing context of a scope ("content" tabs, or "chrome" windows); "" when none.
    std::string FirstContext(const std::string& scope) {
        auto tree = Call("browsingContext.getTree", scope == "chrome" ? json{{"moz:scope", "chrome"}} : json::object());
        if (!tree || (*tree)["contexts"].empty()) return {};
        return (*tree)["contexts"][0].value("context", "");
    }

    // A click of the browser's input at a point of the context's viewport.
    bool ClickAt(const std::string& context, int x, int y) {
        const json actions = {{{"type", "pointer"},
                               {"id", "mouse"},
                               {"parameters", {{"pointerType", "mouse"}}},
                               {"actions",
                                {{{"type", "pointerMove"}, {"x", x}, {"y", y}},
                                 {{"type", "pointerDown"}, {"button", 0}},
                                 {{"type", "pointerUp"}, {"button", 0}}}}}};
        return Call("input.performActions", {{"context", context}, {"actions", actions}}).has_value();
    }

    const std::string& LastError() const { return m_lastError; }

private:
    pid_t m_pid = -1;
    WebSocket m_socket;
    int m_nextId = 0;
    std::string m_lastError;
};

// Script of the browser window's realm: the extension, and its toolbar button.
const std::string kExtension =
    "WebExtensionPolicy.getByID('" + std::string(plugin::kFirefoxExtensionId) + "').extension";
const std::string kToolbarButton =
    "ChromeUtils.importESModule('resource://gre/modules/ExtensionParent.sys.mjs').ExtensionParent.apiManager.global"
    ".browserActionFor(" +
    kExtension + ")";

// The page (the window's one tab) and the browser window of one Firefox.
class FirefoxDriver : public qbtest::IBrowserDriver {
public:
    FirefoxDriver(Firefox& browser, std::string page, std::string window)
        : m_browser(browser), m_page(std::move(page)), m_window(std::move(window)) {}

    bool Navigate(const std::string& url) override {
        return m_browser.Call("browsingContext.navigate", {{"context", m_page}, {"url", url}, {"wait", "complete"}})
            .has_value();
    }
    json Evaluate(const std::string& expression) override { return m_browser.Evaluate(m_page, expression); }
    bool ClickAt(int x, int y) override { return m_browser.ClickAt(m_page, x, y); }
    // The button as the window has it for its selected tab; pressed as a click on it would.
    json ToolbarButtonEnabled() override {
        return m_browser.Evaluate(m_window,
                                  kToolbarButton + ".action.getProperty(window.gBrowser.selectedTab, 'enabled')");
    }
    bool PressToolbarButton() override {
        return m_browser.Evaluate(m_window,
                                  "(() => { " + kToolbarButton + ".triggerAction(window); return true; })()") == true;
    }

private:
    Firefox& m_browser;
    std::string m_page, m_window;
};

TEST(PluginInFirefox, OnlyTheUsersActionsOnTheSitesItemPagesHandItemsOver) {
    if (access(kFirefox, X_OK) != 0) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << "Firefox ESR is not installed (scripts/setup.sh installs it)";
        GTEST_SKIP() << "Firefox ESR is not installed";
    }
    qbtest::BrowserScene scene;
    ASSERT_TRUE(scene.Start());
    EXPECT_TRUE(std::filesystem::exists(scene.dir.file("home/.mozilla/native-messaging-hosts/") +
                                        plugin::kNativeHostName + ".json"));
    Firefox browser;
    ASSERT_TRUE(browser.Start(scene.dir.file("firefox-profile"), scene.dir.file("firefox.log")))
        << "Firefox did not start";
    auto installed =
        browser.Call("webExtension.install", {{"extensionData", {{"type", "path"}, {"path", scene.ExtensionFolder()}}}},
                     qbtest::kBrowserFirstStart);
    ASSERT_TRUE(installed) << browser.LastError();
    EXPECT_EQ((*installed).value("extension", ""), plugin::kFirefoxExtensionId);
    const std::string window = browser.FirstContext("chrome");
    const std::string page = browser.FirstContext("content");
    ASSERT_FALSE(window.empty());
    ASSERT_FALSE(page.empty());

    // The manifest loads whole: its one warning is the key that fixes the extension's id in
    // Chromium, which Firefox does not know and leaves aside.
    const json warnings = browser.Evaluate(window, kExtension + ".warnings");
    ASSERT_TRUE(warnings.is_array());
    for (const json& warning : warnings)
        EXPECT_NE(warning.get<std::string>().find("Warning processing key:"), std::string::npos) << warning;
    EXPECT_EQ(browser.Evaluate(window, kExtension + ".errors"), json::array());

    FirefoxDriver driver(browser, page, window);
    qbtest::ExpectOnlyTheUsersActionsOnTheSitesItemPagesHandItemsOver(scene, driver);
}

}  // namespace
