// The native-messaging host: the browser's side of the plug-in. The extension forwards the
// browser's events as messages; the host turns them into calls of the plug-in's objects over our
// browser interfaces (PluginBrowser.h) and answers with what the objects did.
//
// Framing (the browsers' native messaging): each message is a 4-byte length in the machine's
// order followed by that many bytes of UTF-8 JSON, both ways. A message longer than
// kMaxMessageBytes ends the host (its bytes are not read); one that is not a JSON object with a
// known "event" gets an answer with "error".
//
// Messages from the extension (every one carries "id", echoed in the answer, and "tab"):
//   {"event":"queryStatus","url":U}            -> {"enabled":bool}   (the toolbar command's state)
//   {"event":"exec","url":U}                   -> {"result":n}       (toolbar, menu, context menu)
//   {"event":"beforeNavigate","url":U,"topLevel":b} -> {"cancel":bool}
//   {"event":"documentComplete","url":U,"topLevel":b,"divs":[class names in document order]}
//                                              -> {"append":[{"index":k,"html":H}]}
//   {"event":"tabClosed"}                      -> {}
// Every answer may carry "messages": [{"caption","text","link"}], the plug-in's message boxes as
// plain text (the extension shows them as notifications).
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

#include "QuillbeamIEPlugin/PluginBrowser.h"

namespace plugin {

inline constexpr uint32_t kMaxMessageBytes = 256 * 1024;

// True when the arguments name our extension: Chromium's origin argument, or Firefox's extension
// id after the manifest's path.
bool IsAllowedCaller(int argc, char** argv);

// The text of a message box in notification markup, as plain text: line breaks for <br>, tags
// dropped, entities decoded; `link` gets the first link's address.
std::string MarkupToPlainText(const std::string& markup, std::string* link = nullptr);

class CNativeHost : public IPluginUi {
public:
    CNativeHost();
    ~CNativeHost() override;
    CNativeHost(const CNativeHost&) = delete;
    CNativeHost& operator=(const CNativeHost&) = delete;

    // One message in, its answer out (both JSON texts).
    std::string HandleMessage(const std::string& json);
    // Reads messages from `in` and writes the answers to `out` until the input ends or a
    // message is refused; the exit code.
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
