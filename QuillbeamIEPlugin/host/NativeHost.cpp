#include "QuillbeamIEPlugin/host/NativeHost.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "QuillbeamIEPlugin/HandoverClient.h"
#include "QuillbeamIEPlugin/ItemPage.h"
#include "QuillbeamIEPlugin/QuillbeamIEPluginBHO.h"
#include "QuillbeamIEPlugin/QuillbeamIEPluginCOM.h"
#include "QuillbeamIEPlugin/QuillbeamIEPluginModule.h"
#include "platform/core/AsciiCase.h"

namespace plugin {

namespace {

using json = nlohmann::json;

// A div of the page as the content script reported it; what the plug-in appends is sent back.
class WireElement : public IHtmlElement {
public:
    WireElement(std::size_t index, std::string className) : m_index(index), m_className(std::move(className)) {}
    std::string GetClassName() override { return m_className; }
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
    IHtmlDocument* GetDocument() override { return hasDocument ? &document : nullptr; }
    void Stop() override { stopped = true; }
    bool Advise(IWebBrowserEvents* sink) override {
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
        if (!replaced) out += text[i++];
    }
    return out;
}

}  // namespace

struct CNativeHost::Tab {
    WireBrowser top{true};
    WireBrowser frame{false};
    CQuillbeamIEPluginBHO helper;
    Tab() { helper.SetSite(&top); }
    ~Tab() { helper.SetSite(nullptr); }
};

bool IsAllowedCaller(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], kChromiumExtensionOrigin) == 0) return true;
        if (i == 2 && std::strcmp(argv[i], kFirefoxExtensionId) == 0) return true;
    }
    return false;
}

std::string MarkupToPlainText(const std::string& markup, std::string* link) {
    std::string out;
    for (std::size_t i = 0; i < markup.size();) {
        if (markup[i] != '<') {
            const std::size_t next = markup.find('<', i);
            out += DecodeEntities(markup.substr(i, next == std::string::npos ? std::string::npos : next - i));
            i = next == std::string::npos ? markup.size() : next;
            continue;
        }
        const std::size_t end = markup.find('>', i);
        if (end == std::string::npos) break;
        const std::string tag = platform::AsciiLowerText(markup.substr(i + 1, end - i - 1));
        if (tag == "br" || tag.rfind("/h3", 0) == 0) out += '\n';
        if (link && link->empty() && tag.rfind("a href=\"", 0) == 0) {
            const std::size_t start = markup.find('"', i) + 1;
            *link = DecodeEntities(markup.substr(start, markup.find('"', start) - start));
        }
        i = end + 1;
    }
    return out;
}

CNativeHost::CNativeHost() { SetPluginUi(this); }

CNativeHost::~CNativeHost() {
    m_tabs.clear();
    SetPluginUi(nullptr);
}

void CNativeHost::ShowMessageBox(const std::string& markup, const std::string& caption, uint32_t) {
    Shown shown;
    shown.caption = caption;
    shown.text = MarkupToPlainText(markup, &shown.link);
    m_shown.push_back(std::move(shown));
}

CNativeHost::Tab& CNativeHost::TabOf(int64_t id) {
    auto& tab = m_tabs[id];
    if (!tab) tab = std::make_unique<Tab>();
    return *tab;
}

std::string CNativeHost::HandleMessage(const std::string& text) {
    json answer = json::object();
    m_shown.clear();
    try {
        const json message = json::parse(text);
        if (!message.is_object()) throw std::runtime_error("not an object");
        if (message.contains("id")) answer["id"] = message["id"];
        const std::string event = message.value("event", "");
        const int64_t tabId = message.value("tab", int64_t(-1));
        const std::string url = message.value("url", "");
        const bool topLevel = message.value("topLevel", true);
        if (event == "queryStatus" || event == "exec") {
            Tab& tab = TabOf(tabId);
            tab.top.document.url = url;
            tab.top.hasDocument = true;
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
            bool cancel = false;
            tab.helper.OnBeforeNavigate2(&window, url, cancel);
            answer["cancel"] = cancel;
        } else if (event == "documentComplete") {
            Tab& tab = TabOf(tabId);
            WireBrowser& window = topLevel ? tab.top : tab.frame;
            window.document = WireDocument();
            window.document.url = url;
            window.hasDocument = true;
            const json& divs = message.at("divs");
            for (std::size_t i = 0; i < divs.size(); ++i)
                window.document.divs.emplace_back(i, divs.at(i).get<std::string>());
            tab.helper.OnDocumentComplete(&window, url);
            json appended = json::array();
            for (const WireElement& div : window.document.divs) {
                if (!div.Appended().empty()) appended.push_back({{"index", div.Index()}, {"html", div.Appended()}});
            }
            answer["append"] = appended;
        } else if (event == "tabClosed") {
            m_tabs.erase(tabId);
        } else {
            answer["error"] = "unknown event";
        }
    } catch (const std::exception& error) {
        answer["error"] = std::string("not a well-formed message: ") + error.what();
    }
    if (!m_shown.empty()) {
        json shown = json::array();
        for (const Shown& box : m_shown)
            shown.push_back({{"caption", box.caption}, {"text", box.text}, {"link", box.link}});
        answer["messages"] = shown;
    }
    return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

int CNativeHost::Run(std::FILE* in, std::FILE* out) {
    for (;;) {
        uint32_t length = 0;
        if (std::fread(&length, sizeof length, 1, in) != 1) return 0;  // the browser closed the port
        if (length > kMaxMessageBytes) {
            std::fprintf(stderr, "quillbeam-native-host: refused a message of %u bytes\n", length);
            return 1;
        }
        std::string message(length, '\0');
        if (length && std::fread(message.data(), 1, length, in) != length) return 1;
        const std::string answer = HandleMessage(message);
        const uint32_t answerLength = uint32_t(answer.size());
        if (std::fwrite(&answerLength, sizeof answerLength, 1, out) != 1 ||
            std::fwrite(answer.data(), 1, answer.size(), out) != answer.size() || std::fflush(out) != 0)
            return 1;
    }
}

}  // namespace plugin
