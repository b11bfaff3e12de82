// What a browser test of the plug-in stands on: a private home with the plug-in registered for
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

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "QuillbeamIEPlugin/QuillbeamIEPluginModule.h"
#include "platform/core/Registry.h"
#include "tests/fakesite/FakeSite.h"
#include "tests/plugin/RunningProgram.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestOwner.h"
#include "tests/support/TimeScale.h"

namespace qbtest {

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
               "const timer = setInterval(() => { a.click(); a.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true}));\n"
               "  if (++window.scriptedClicks === 5) clearInterval(timer); }, 100);\n"
               "</script></body></html>";
    }

    httplib::Server hostile;
    int hostilePort = -1;
    std::thread hostileThread;
};

}  // namespace qbtest
