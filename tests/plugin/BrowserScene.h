// What a browser test of the plug-in stands on, and the cases that every browser passes.
//
// The scene: a private home with the plug-in registered for
// the user (the browsers' host manifests), the loopback site with two auctions and its profile as
// the site profile in use (Location "US" stored as the main program stores it), a running program
// that records the items handed to it, and a hostile page served on another loopback origin.
//
// The hostile page claims the address of an item page (so only the click rules stand between it
// and a hand-over), makes its own "quillbeamlink" link to an item of the site and clicks it from
// its script, again and again.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "QuillbeamIEPlugin/ItemPage.h"
#include "QuillbeamIEPlugin/QuillbeamIEPluginModule.h"
#include "platform/core/Registry.h"
#include "tests/fakesite/FakeSite.h"
#include "tests/plugin/RunningProgram.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestOwner.h"
#include "tests/support/TimeScale.h"

extern "C" char** environ;

namespace qbtest {

// The bound (scaled) on a browser's first start on a fresh profile, until it answers with its page
// and the extension loaded. On a quiet machine that takes a few seconds; on a loaded one (builds
// beside the tests) it has taken more than half a minute. The wait ends as soon as the browser
// answers, so only a browser that never comes up waits it out.
inline constexpr std::chrono::seconds kBrowserFirstStart{120};

// Starts the browser `args[0]` with its arguments and the file actions, in this process's
// environment; false when it could not be started.
inline bool SpawnBrowser(std::vector<std::string> args, const posix_spawn_file_actions_t* actions, pid_t* pid) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return posix_spawn(pid, argv[0], actions, nullptr, argv.data(), environ) == 0;
}

// Waits up to `bound` (scaled) for a browser asked to close to end, then kills it.
inline void AwaitBrowserEnd(pid_t pid, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + Scaled(bound);
    while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Waits until `done` holds; false after `bound` (scaled).
template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + Scaled(bound);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

class BrowserScene {
public:
    const std::string first = "110000000042", second = "110000000043", hostileItem = "110000000666";

    // False (with a failure) when a part could not be set up.
    bool Start() {
        if (DllInstall(1, "user") != plugin::S_OK) return Fail("the plug-in could not be registered");
        platform::HKEY key = nullptr;
        if (platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, kSettingsKeyPath, platform::KEY_ALL_ACCESS, &key) !=
            platform::ERROR_SUCCESS)
            return Fail("no settings key");
        platform::RegSetString(key, Setting::Location, "US");
        platform::RegCloseKey(key);

        if (!site.Start()) return Fail("the loopback site did not start");
        profile.emplace("QUILLBEAM_SITE_PROFILE", site.ProfilePath());
        for (const std::string& item : {first, second, hostileItem})
            site.PutAuction(fakesite::MakeAuction(item, platform::GetClock().Now(), std::chrono::hours(2)));

        owner.SetHandler(UWM_ADD_BROWSER_ITEM, [](const TestOwner::Message&) -> intptr_t { return 1; });
        program.emplace(&owner);
        if (!program->Locked()) return Fail("the running program's lock is taken");

        hostile.Get("/ws/eBayISAPI.dll", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(HostilePage(), "text/html");
        });
        hostilePort = hostile.bind_to_any_port("127.0.0.1");
        if (hostilePort <= 0) return Fail("the hostile page's server did not start");
        hostileThread = std::thread([this] { hostile.listen_after_bind(); });
        return true;
    }

    ~BrowserScene() {
        hostile.stop();
        if (hostileThread.joinable()) hostileThread.join();
    }

    std::string ItemUrl(const std::string& item) const {
        return site.HttpBase() + "/ws/eBayISAPI.dll?ViewItem&item=" + item;
    }
    // The same page under another name of the same machine: not one of the site's hosts.
    std::string ItemUrlOnOtherHost(const std::string& item) const {
        std::string url = ItemUrl(item);
        url.replace(url.find("127.0.0.1"), 9, "localhost");
        return url;
    }
    std::string HostileUrl() const {
        return "http://127.0.0.1:" + std::to_string(hostilePort) + "/ws/eBayISAPI.dll?ViewItem&item=" + hostileItem;
    }
    std::string ExtensionFolder() const {
        return std::filesystem::path(plugin::CQuillbeamIEPluginModule::ModulePath()).parent_path() / "extension";
    }

    std::vector<std::string> Handed() const {
        std::vector<std::string> items;
        for (const auto& m : owner.Messages(UWM_ADD_BROWSER_ITEM)) items.push_back(m.text);
        return items;
    }

    TempDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path()};
    ScopedEnv registry{"QUILLBEAM_REGISTRY_DIR", dir.file("registry")};
    ScopedEnv home{"HOME", dir.file("home")};
    ScopedEnv config{"XDG_CONFIG_HOME", dir.file("home/.config")};
    std::optional<ScopedEnv> profile;
    fakesite::FakeSite site;
    TestOwner owner;
    std::optional<RunningProgram> program;

private:
    static bool Fail(const std::string& what) {
        ADD_FAILURE() << what;
        return false;
    }

    std::string HostilePage() const {
        return "<html><body><h1>Not the site</h1><script>\n"
               "const a = document.createElement('a');\n"
               "a.id = 'quillbeamlink';\n"
               "a.href = '" +
               ItemUrl(hostileItem) +
               "&addtoquillbeam';\n"
               "a.textContent = 'Snipe this auction';\n"
               "a.addEventListener('click', (event) => event.preventDefault());\n"
               "document.body.append(a);\n"
               "window.scriptedClicks = 0;\n"
               "const timer = setInterval(() => { a.click(); a.dispatchEvent(new MouseEvent('click', {bubbles: true, "
               "cancelable: true}));\n"
               "  if (++window.scriptedClicks === 5) clearInterval(timer); }, 100);\n"
               "</script></body></html>";
    }

    httplib::Server hostile;
    int hostilePort = -1;
    std::thread hostileThread;
};

// What the cases drive in a browser: its one page (tab) and the extension's toolbar button.
class IBrowserDriver {
public:
    virtual ~IBrowserDriver() = default;
    // Loads `url` in the page.
    virtual bool Navigate(const std::string& url) = 0;
    // The value of a script run in the page as the page's own script would run (promises
    // awaited), as plain JSON; null when it failed.
    virtual nlohmann::json Evaluate(const std::string& expression) = 0;
    // A click of the browser's own input (a trusted one) at a point of the page's viewport.
    virtual bool ClickAt(int x, int y) = 0;
    // The toolbar button on the page's tab: whether it is enabled (a JSON bool, null when it
    // cannot be told), and pressing it.
    virtual nlohmann::json ToolbarButtonEnabled() = 0;
    virtual bool PressToolbarButton() = 0;
};

// The user's click on the element that `selector` finds in the page (scrolled into view first).
inline bool TrustedClick(IBrowserDriver& browser, const std::string& selector) {
    const nlohmann::json at = browser.Evaluate(
        "(() => { const e = document.querySelector('" + selector +
        "'); if (!e) return null; e.scrollIntoView({block: 'center'}); const r = e.getBoundingClientRect();"
        " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()");
    return at.is_array() && browser.ClickAt(at[0].get<int>(), at[1].get<int>());
}

// The cases: a page of another origin makes the link and clicks it from its script, and the user
// clicks it too; the site's item page under another host name; the site's item page, whose link
// the page's script clicks and points elsewhere before the user clicks it; the toolbar button on
// an item page. Only the user's click and the toolbar button on the site's item pages hand items
// over, each the page's own.
inline void ExpectOnlyTheUsersActionsOnTheSitesItemPagesHandItemsOver(BrowserScene& scene, IBrowserDriver& browser) {
    using namespace std::chrono_literals;
    using json = nlohmann::json;
    const std::string ourLink = "div.vi-pla > a#quillbeamlink";
    auto linkOnPage = [&] {
        return browser.Evaluate("!!document.querySelector('" + ourLink + "')") == true;
    };

    ASSERT_TRUE(browser.Navigate(scene.HostileUrl()));
    ASSERT_TRUE(WaitFor([&] { return browser.Evaluate("window.scriptedClicks") == 5; }));
    EXPECT_TRUE(TrustedClick(browser, "a#quillbeamlink"));

    // No link, and the toolbar button is off and hands nothing over.
    ASSERT_TRUE(browser.Navigate(scene.ItemUrlOnOtherHost(scene.second)));
    EXPECT_FALSE(WaitFor(linkOnPage, 1500ms));
    EXPECT_EQ(browser.ToolbarButtonEnabled(), false);
    EXPECT_TRUE(browser.PressToolbarButton());

    // The link in the page's "vi-pla" block.
    ASSERT_TRUE(browser.Navigate(scene.ItemUrl(scene.first)));
    json link;
    ASSERT_TRUE(WaitFor([&] {
        link = browser.Evaluate("(() => { const a = document.querySelector('" + ourLink +
                                "'); const img = a && a.querySelector('img');"
                                " return img && img.complete ? [a.getAttribute('href'), a.textContent,"
                                " img.naturalWidth] : null; })()");
        return link.is_array();  // the link is there and its picture has loaded (or failed to)
    })) << "no link with a loaded picture on the item page (is the extension installed and the host registered?)";
    EXPECT_EQ(link[0], scene.ItemUrl(scene.first) + plugin::kAddLinkMarker);
    EXPECT_EQ(link[1], "Snipe this auction");
    EXPECT_EQ(link[2], 32);  // the link icon is a picture the browser can read

    // The user's click hands over the page's item, and the browser stays on the page.
    browser.Evaluate("document.getElementById('quillbeamlink').click()");
    browser.Evaluate("document.getElementById('quillbeamlink').href = '" + scene.ItemUrl(scene.hostileItem) +
                     "&addtoquillbeam'");
    ASSERT_TRUE(TrustedClick(browser, ourLink));
    EXPECT_TRUE(WaitFor([&] { return !scene.Handed().empty(); })) << "the item did not reach the program";
    EXPECT_EQ(scene.Handed(), std::vector<std::string>{scene.first});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(browser.Evaluate("document.URL"), scene.ItemUrl(scene.first));

    // The toolbar button: enabled on the item page; pressing it hands the page's item over.
    ASSERT_TRUE(browser.Navigate(scene.ItemUrl(scene.second)));
    ASSERT_TRUE(WaitFor(linkOnPage));
    EXPECT_TRUE(WaitFor([&] { return browser.ToolbarButtonEnabled() == true; }));
    EXPECT_TRUE(browser.PressToolbarButton());
    EXPECT_TRUE(WaitFor([&] { return scene.Handed().size() == 2; }));
    EXPECT_EQ(scene.Handed(), (std::vector<std::string>{scene.first, scene.second}));
}

}  // namespace qbtest
