// What the browser gives the plug-in: our own small interfaces in place of the browser's COM
// interfaces. The native-messaging host implements them over the extension's messages; the tests
// implement them with a fake browser.
//
// Texts are UTF-8. Every call comes from the host's one thread (the browser's thread); nothing is
// locked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plugin {

// Result codes of the plug-in's operations (the COM values).
using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = int32_t(0x80004005u);
inline constexpr HRESULT OLECMDERR_E_NOTSUPPORTED = int32_t(0x80040100u);
inline constexpr HRESULT OLECMDERR_E_NOHELP = int32_t(0x80040102u);
inline constexpr HRESULT OLECMDERR_E_UNKNOWNGROUP = int32_t(0x80040104u);

// Command flags of QueryStatus and the Exec option that asks for help.
inline constexpr uint32_t OLECMDF_SUPPORTED = 1;
inline constexpr uint32_t OLECMDF_ENABLED = 2;
inline constexpr uint32_t OLECMDEXECOPT_SHOWHELP = 3;

struct OLECMD {
    uint32_t cmdID = 0;
    uint32_t cmdf = 0;
};

// An element of a page.
class IHtmlElement {
public:
    virtual ~IHtmlElement() = default;
    // The whole class attribute ("" when none).
    virtual std::string GetClassName() = 0;
    // Adds markup at the end of the element's content.
    virtual void AppendHtml(const std::string& html) = 0;
};

// A page as loaded in a window.
class IHtmlDocument {
public:
    virtual ~IHtmlDocument() = default;
    // The document's address as the browser reports it.
    virtual std::string GetUrl() = 0;
    // The elements of this tag, in document order; they live as long as the document.
    virtual std::vector<IHtmlElement*> GetElementsByTagName(std::string_view tag) = 0;
};

class IWebBrowserEvents;

// A browser window or one of its frames.
class IWebBrowser {
public:
    virtual ~IWebBrowser() = default;
    // True for the window's top level, false for a frame.
    virtual bool IsTopLevelContainer() = 0;
    // The current HTML document, or null when the window shows none.
    virtual IHtmlDocument* GetDocument() = 0;
    // Stops the current navigation.
    virtual void Stop() = 0;
    // Connects (or, with null, disconnects) the receiver of the window's events; false when the
    // connection cannot be made.
    virtual bool Advise(IWebBrowserEvents* sink) = 0;
};

// The window's events that the helper object follows. `window` is the window or frame concerned.
class IWebBrowserEvents {
public:
    virtual ~IWebBrowserEvents() = default;
    virtual void OnBeforeNavigate2(IWebBrowser* window, const std::string& url, bool& cancel) = 0;
    virtual void OnDocumentComplete(IWebBrowser* window, const std::string& url) = 0;
    virtual void OnDownloadBegin() = 0;
    virtual void OnDownloadComplete() = 0;
    virtual void OnIgnoredEvent() = 0;
};

// Message boxes of the plug-in (notification markup), shown without an owner window.
inline constexpr uint32_t MB_ICONHAND = 0x10;
inline constexpr uint32_t MB_ICONEXCLAMATION = 0x30;

class IPluginUi {
public:
    virtual ~IPluginUi() = default;
    virtual void ShowMessageBox(const std::string& markup, const std::string& caption, uint32_t style) = 0;
};

}  // namespace plugin
