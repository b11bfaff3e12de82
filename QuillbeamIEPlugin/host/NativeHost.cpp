#include "QuillbeamIEPlugin/host/NativeHost.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/engine/site/EbayInfo.h"
#include "QuillbeamIEPlugin/HandoverClient.h"
#include "QuillbeamIEPlugin/ItemPage.h"
#include "QuillbeamIEPlugin/QuillbeamIEPluginBHO.h"
#include "QuillbeamIEPlugin/QuillbeamIEPluginCOM.h"
#include "QuillbeamIEPlugin/QuillbeamIEPluginModule.h"
#include "platform/core/AsciiCase.h"
#include "platform/core/Registry.h"

namespace plugin {

namespace {

using json = nlohmann::json;

// The tab of a message that names none.
constexpr int64_t kNoTab = -1;

// A div of the page as the content script reported it; what the plug-in appends is sent back.
class WireElement : public IHtmlElement {
public:
    WireElement(std::size_t index, std::string className) : m_index(index), m_className(std::move(className)) {}
    std::string GetClassName() override { return m_className; }
    // Pieces add up in order of the calls. They stay here until the documentComplete branch sends
    // them back with the index of the div.
    void AppendHtml(const std::string& html) override { m_appended += html; }
    std::size_t Index() const { return m_index; }
    const std::string& Appended() const { return m_appended; }

private:
    std::size_t m_index;
    std::string m_className;
    std::string m_appended;
};

class WireDocument : public IHtmlDocument {
public:
    std::string GetUrl() override { return url; }
    std::vector<IHtmlElement*> GetElementsByTagName(std::string_view tag) override {
        std::vector<IHtmlElement*> out;
        if (tag == "div")
            for (auto& div : divs) out.push_back(&div);
        return out;
    }
    std::string url;
    std::vector<WireElement> divs;
};

// A tab's top level or one of its frames.
class WireBrowser : public IWebBrowser {
public:
    explicit WireBrowser(bool topLevel) : m_topLevel(topLevel) {}
    bool IsTopLevelContainer() override { return m_topLevel; }
    // Null until a message has brought this window an address, so the plug-in sees a window
    // without a document.
    IHtmlDocument* GetDocument() override { return hasDocument ? &document : nullptr; }
    void Stop() override { stopped = true; }
    bool Advise(IWebBrowserEvents* sink) override {
        // The sink is kept but not owned.
        events = sink;
        return true;
    }
    WireDocument document;
    bool hasDocument = false;
    bool stopped = false;
    IWebBrowserEvents* events = nullptr;

private:
    bool m_topLevel;
};

std::string DecodeEntities(const std::string& text) {
    static const std::pair<const char*, const char*> kEntities[] = {{"&amp;", "&"},   {"&lt;", "<"},  {"&gt;", ">"},
                                                                    {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
    std::string out;
    // One pass from left to right, and decoded text isn't looked at again: "&amp;lt;" becomes
    // "&lt;" and not "<".
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, plain] : kEntities) {
                if (text.compare(i, std::strlen(entity), entity) == 0) {
                    out += plain;
                    i += std::strlen(entity);
                    replaced = true;
                    break;
                }
            }
        }
        // An ampersand that starts none of the listed entities is copied as it stands.
        if (!replaced) out += text[i++];
    }
    return out;
}

// Reads and drops `length` bytes of a refused message; false when the input ends first.
bool SkipBytes(std::FILE* in, uint32_t length) {
    char bytes[4096];
    while (length > 0) {
        // A message of 300000 bytes is read as 73 full chunks of 4096 and a last one of 992.
        const std::size_t chunk = std::min<std::size_t>(length, sizeof bytes);
        if (std::fread(bytes, 1, chunk, in) != chunk) return false;
        length -= uint32_t(chunk);
    }
    return true;
}

bool WriteMessage(std::FILE* out, const std::string& text) {
    const uint32_t length = uint32_t(text.size());
    // The flush is needed because the host next waits for input: an answer left in the buffer
    // would keep the extension waiting.
    return std::fwrite(&length, sizeof length, 1, out) == 1 &&
           std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
}

// The fields of a message, each checked for its type and range before it is used: a field of
// another type or out of range throws, and the message gets the error answer. A missing field
// takes the given default; a field present with null is of the wrong type.
const json* FieldOf(const json& message, const char* name) {
    const auto found = message.find(name);
    // Points into the message, so it is valid only as long as the message lives.
    return found == message.end() ? nullptr : &*found;
}

// "id" and "tab": whole numbers from 0 to the largest signed 64-bit one (no fraction, no
// exponent, no sign; the browsers' ids fit).
int64_t CountField(const json& message, const char* name, int64_t absent) {
    const json* field = FieldOf(message, name);
    if (!field) return absent;
    // The parser stores a number without sign, fraction or exponent as unsigned, so the upper
    // bound is checked before the conversion: 9223372036854775807 passes and 9223372036854775808
    // throws. 1.0 is stored as a floating-point number and throws as well.
    if (field->is_number_unsigned()) {
        const uint64_t value = field->get<uint64_t>();
        if (value <= uint64_t(std::numeric_limits<int64_t>::max())) return int64_t(value);
    } else if (field->is_number_integer() && field->get<int64_t>() >= 0) {
        return field->get<int64_t>();
    }
    throw std::invalid_argument(std::string("\"") + name + "\" is not a whole number from 0 to 2^63-1");
}

std::string TextField(const json& message, const char* name) {
    const json* field = FieldOf(message, name);
    if (!field) return {};
    if (!field->is_string()) throw std::invalid_argument(std::string("\"") + name + "\" is not a text");
    return field->get<std::string>();
}

bool FlagField(const json& message, const char* name, bool absent) {
    const json* field = FieldOf(message, name);
    if (!field) return absent;
    // There is no conversion: 1 or "true" is refused.
    if (!field->is_boolean()) throw std::invalid_argument(std::string("\"") + name + "\" is not true or false");
    return field->get<bool>();
}

// The address of a message, refused when longer than the bound.
std::string UrlOf(const json& message) {
    std::string url = TextField(message, "url");
    // Counts bytes, not characters. The exception ends in HandleMessage's catch and becomes an
    // error answer.
    if (url.size() > kMaxUrlBytes) throw std::length_error("an address longer than " + std::to_string(kMaxUrlBytes));
    return url;
}

}  // namespace

std::vector<std::string> SiteProfileHosts() {
    using namespace platform;
    // The main program's Location and data folder as it stored them; read anew at each check, so
    // that a change of Location counts at once. One not stored (before the program's first save)
    // or stored empty is what the program runs on then: its default.
    HKEY key = nullptr;
    const bool open = RegOpenKeyEx(HKEY_CURRENT_USER, kSettingsKeyPath, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS;
    for (std::string_view name : {Setting::Location, Setting::StartDir}) {
        // With the key missing, or the value missing or empty, the text is empty and the next line
        // puts in the default.
        std::string value = open ? RegGetString(key, name).value_or("") : "";
        theSettings.SetString(name, value.empty() ? SettingDefaultText(name) : value);
    }
    if (open) RegCloseKey(key);
    // These lookups must follow the loop, which has just put the Location and data folder they
    // depend on into the shared settings.
    return {EbayInfoGetValue("URL", ""), EbayInfoGetValue("SignInURL", "")};
}

struct CNativeHost::Tab {
    WireBrowser top{true};
    WireBrowser frame{false};
    // Declared after the two windows so that it is destroyed before them, as it is given a pointer
    // to the top one.
    CQuillbeamIEPluginBHO helper;
    Tab() { helper.SetSite(&top); }
    // Takes the helper off its window while both still exist.
    ~Tab() { helper.SetSite(nullptr); }
};

bool IsAllowedCaller(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kChromiumExtensionOrigin) == 0) return true;
        // Firefox passes the manifest's path first and the id second, so the id counts in the
        // second place alone; Chromium's origin is accepted at any position.
        if (i == 2 && std::strcmp(argv[i], kFirefoxExtensionId) == 0) return true;
    }
    return false;
}

std::string MarkupToPlainText(const std::string& markup, std::string* link) {
    std::string out;
    for (std::size_t i = 0; i < markup.size();) {
        if (markup[i] != '<') {
            const std::size_t next = markup.find('<', i);
            // Entities are decoded in the text between tags, after the tags have been found, so a
            // "&lt;" in the text can't be mistaken for the start of one.
            out += DecodeEntities(markup.substr(i, next == std::string::npos ? std::string::npos : next - i));
            i = next == std::string::npos ? markup.size() : next;
            continue;
        }
        const std::size_t end = markup.find('>', i);
        // A "<" that is never closed ends the text; what follows it is dropped.
        if (end == std::string::npos) break;
        const std::string tag = platform::AsciiLowerText(markup.substr(i + 1, end - i - 1));
        // The end of a heading breaks the line too, so "<h3>Title</h3>Text" gives "Title" and
        // "Text" on two lines.
        if (tag == "br" || tag.rfind("/h3", 0) == 0) out += '\n';
        // The tag is compared in lower case, but the address is cut from the original markup,
        // which keeps its letter case. Once a link has been found, later ones are passed over.
        if (link && link->empty() && tag.rfind("a href=\"", 0) == 0) {
            const std::size_t start = markup.find('"', i) + 1;
            *link = DecodeEntities(markup.substr(start, markup.find('"', start) - start));
        }
        i = end + 1;
    }
    return out;
}

CNativeHost::CNativeHost(SiteHostsSource siteHosts) {
    // The plug-in keeps this object's address for its message boxes, which is why the class can't
    // be copied.
    SetPluginUi(this);
    SetSiteHostsSource(siteHosts);
}

CNativeHost::~CNativeHost() {
    // The tabs go first: closing them calls the helpers, which should still find the message-box
    // target and the hosts source in place.
    m_tabs.clear();
    SetSiteHostsSource(nullptr);
    SetPluginUi(nullptr);
}

void CNativeHost::ShowMessageBox(const std::string& markup, const std::string& caption, uint32_t) {
    Shown shown;
    shown.caption = caption;
    shown.text = MarkupToPlainText(markup, &shown.link);
    // Nothing is displayed here; the box waits in the list until HandleMessage puts it into the
    // answer.
    m_shown.push_back(std::move(shown));
}

CNativeHost::Tab& CNativeHost::TabOf(int64_t id) {
    // The first message that names a tab creates it. Tabs are held by pointer because a helper
    // keeps the address of its window, which therefore must not move.
    auto& tab = m_tabs[id];
    if (!tab) tab = std::make_unique<Tab>();
    return *tab;
}

std::string CNativeHost::HandleMessage(const std::string& text) {
    json answer = json::object();
    // Boxes belong to the message that raised them, so those of the previous one are dropped.
    m_shown.clear();
    try {
        const json message = json::parse(text);
        if (!message.is_object()) throw std::runtime_error("not an object");
        // Only a checked number is echoed: the answer never copies a structure of the sender's making.
        if (FieldOf(message, "id")) answer["id"] = CountField(message, "id", 0);
        // The id is already in the answer at this point, so an error in one of the fields below
        // can still be matched to its message.
        const std::string event = TextField(message, "event");
        // Checked for each event, even one that doesn't use it. Messages that name no tab share
        // the entry under kNoTab.
        const int64_t tabId = CountField(message, "tab", kNoTab);
        const std::string url = UrlOf(message);
        const bool topLevel = FlagField(message, "topLevel", true);
        if (event == "isItemPage") {
            answer["itemPage"] = IsSiteItemPage(url);
        } else if (event == "queryStatus" || event == "exec") {
            Tab& tab = TabOf(tabId);
            // The address goes in first because the command takes it from the browser's document.
            tab.top.document.url = url;
            tab.top.hasDocument = true;
            // Lives for this one message; what outlasts it is kept in the tab.
            CQuillbeamIEPluginCOM command;
            command.SetSite(&tab.top);
            if (event == "queryStatus") {
                OLECMD status;
                command.QueryStatus(nullptr, 1, &status);
                answer["enabled"] = (status.cmdf & OLECMDF_ENABLED) != 0;
            } else {
                answer["result"] = command.Exec(nullptr, 0, 0);
            }
        } else if (event == "beforeNavigate") {
            Tab& tab = TabOf(tabId);
            WireBrowser& window = topLevel ? tab.top : tab.frame;
            window.stopped = false;
            // The navigation goes ahead unless the helper sets this.
            bool cancel = false;
            tab.helper.OnBeforeNavigate2(&window, url, cancel);
            answer["cancel"] = cancel;
        } else if (event == "documentComplete") {
            Tab& tab = TabOf(tabId);
            WireBrowser& window = topLevel ? tab.top : tab.frame;
            // Starts from an empty document, so divs and added HTML of the previous page can't get
            // into this answer.
            window.document = WireDocument();
            window.document.url = url;
            window.hasDocument = true;
            const json& divs = message.at("divs");
            if (!divs.is_array()) throw std::invalid_argument("divs is not a list");
            for (std::size_t i = 0; i < divs.size(); ++i) {
                if (!divs[i].is_string()) throw std::invalid_argument("a class name in divs is not a text");
                // The list is completed before the helper is called, since adding a div could move
                // the ones it holds pointers to. A bad entry throws first, so the helper isn't
                // told of a page read only in part.
                window.document.divs.emplace_back(i, divs[i].get<std::string>());
            }
            tab.helper.OnDocumentComplete(&window, url);
            json appended = json::array();
            for (const WireElement& div : window.document.divs) {
                // Divs the helper left alone are skipped; the index tells the extension where in
                // its own list the HTML belongs.
                if (!div.Appended().empty())
                    appended.push_back(
                        {{"index", div.Index()}, {"html", div.Appended()}, {"link", SnipeLinkAddress(url)}});
            }
            answer["append"] = appended;
        } else if (event == "tabClosed") {
            // Destroys the tab's objects; an unknown tab is no error.
            m_tabs.erase(tabId);
        } else {
            answer["error"] = "unknown event";
        }
    } catch (const std::exception& error) {
        // Catches parse errors, refused fields and a missing "divs" alike. Fields already in the
        // answer stay, and the host goes on with the next message.
        answer["error"] = std::string("not a well-formed message: ") + error.what();
    }
    if (!m_shown.empty()) {
        json shown = json::array();
        for (const Shown& box : m_shown)
            shown.push_back({{"caption", box.caption}, {"text", box.text}, {"link", box.link}});
        answer["messages"] = shown;
    }
    // Runs outside the try block, where the strict setting would throw on bytes that aren't valid
    // UTF-8 and end the host; here they are replaced.
    return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

int CNativeHost::Run(std::FILE* in, std::FILE* out) {
    for (;;) {
        uint32_t length = 0;
        // Input that ends between messages is the normal way to finish, so the exit code is 0.
        if (std::fread(&length, sizeof length, 1, in) != 1) return 0;  // the browser closed the port
        std::string answer;
        if (length > kMaxMessageBytes) {
            std::fprintf(stderr, "quillbeam-native-host: refused a message of %u bytes\n", length);
            // The body has to be read past, or its bytes would be taken for the length of the next
            // message.
            if (!SkipBytes(in, length)) return 1;
            answer = json({{"error", "a message longer than " + std::to_string(kMaxMessageBytes) + " bytes"}}).dump();
        } else {
            std::string message(length, '\0');
            // A message of length 0 reaches HandleMessage as empty text and gets an error answer.
            // Input that ends inside a message ends the host with code 1.
            if (length && std::fread(message.data(), 1, length, in) != length) return 1;
            answer = HandleMessage(message);
        }
        if (!WriteMessage(out, answer)) return 1;
    }
}

}  // namespace plugin
