// The native-messaging host: the browser's side of the plug-in. The extension forwards the
// browser's events as messages; the host turns them into calls of the plug-in's objects over our
// browser interfaces (PluginBrowser.h) and answers with what the objects did.
//
// Framing (the browsers' native messaging): each message is a 4-byte length in the machine's
// order followed by that many bytes of UTF-8 JSON, both ways. A message longer than
// kMaxMessageBytes is read and dropped and answered with "error" alone (its id is not known); one
// that is not a JSON object with a known "event" gets an answer with "error", and so does one with
// a field of another type or range: "id" and "tab" whole numbers from 0 to 2^63-1 (no fraction,
// exponent or sign), "event" and "url" texts (the address at most kMaxUrlBytes), "topLevel" true
// or false, "divs" a list of texts. The host goes on serving after either.
//
// Messages from the extension (every one carries "id", echoed in the answer, and "tab"):
//   {"event":"isItemPage","url":U}             -> {"itemPage":bool}  (an item page of the site's hosts)
//   {"event":"queryStatus","url":U}            -> {"enabled":bool}   (the toolbar command's state)
//   {"event":"exec","url":U}                   -> {"result":n}       (toolbar, menu, context menu)
//   {"event":"beforeNavigate","url":U,"topLevel":b} -> {"cancel":bool}
//   {"event":"documentComplete","url":U,"topLevel":b,"divs":[class names in document order]}
//                                              -> {"append":[{"index":k,"html":H,"link":A}]}
//   {"event":"tabClosed"}                      -> {}
// "link" is the address of the added link: the extension sends it back with "beforeNavigate" when
// the user presses that link. The extension sends a page's class names only after "isItemPage"
// said yes. Every answer may carry "messages": [{"caption","text","link"}], the plug-in's message
// boxes as plain text (the extension shows them as notifications).
//
// Item pages count only on the hosts of the site profile in use (SiteProfileHosts): the item
// page and sign-in servers of the Location that the main program stored (its default, as in the
// program, while none is stored).
//
// Only our extension may start the host: Chromium names the caller's origin, Firefox the
// extension's id, in the arguments (IsAllowedCaller).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QuillbeamIEPlugin/ItemPage.h"
#include "QuillbeamIEPlugin/PluginBrowser.h"

namespace plugin {

inline constexpr uint32_t kMaxMessageBytes = 256 * 1024;
inline constexpr std::size_t kMaxUrlBytes = 8 * 1024;

// The servers of the site profile in use: the item page server (URL) and the sign-in server
// (SignInURL) of the Location stored in the main program's settings, with the profile of the
// stored data folder. Either one not stored, or stored empty, is the program's default
// (SettingDefaultText), as the program runs on it until it first saves its settings.
std::vector<std::string> SiteProfileHosts();

// True when the arguments name our extension: Chromium's origin argument, or Firefox's extension
// id after the manifest's path.
bool IsAllowedCaller(int argc, char** argv);

// The text of a message box in notification markup, as plain text: line breaks for <br>, tags
// dropped, entities decoded; `link` gets the first link's address.
std::string MarkupToPlainText(const std::string& markup, std::string* link = nullptr);

class CNativeHost : public IPluginUi {
public:
    // `siteHosts`: where the site's hosts come from (SiteProfileHosts in the host program).
    explicit CNativeHost(SiteHostsSource siteHosts = SiteProfileHosts);
    ~CNativeHost() override;
    CNativeHost(const CNativeHost&) = delete;
    CNativeHost& operator=(const CNativeHost&) = delete;

    // One message in, its answer out (both JSON texts).
    std::string HandleMessage(const std::string& json);
    // Reads messages from `in` and writes the answers to `out` until the input ends or an answer
    // cannot be written; the exit code.
    int Run(std::FILE* in, std::FILE* out);

    void ShowMessageBox(const std::string& markup, const std::string& caption, uint32_t style) override;

    struct Tab;

private:
    Tab& TabOf(int64_t id);

    std::map<int64_t, std::unique_ptr<Tab>> m_tabs;
    struct Shown {
        std::string caption, text, link;
    };
    std::vector<Shown> m_shown;
};

}  // namespace plugin
