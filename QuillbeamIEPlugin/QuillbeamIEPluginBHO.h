// CQuillbeamIEPluginBHO: the helper object of one browser window. When an item page of the site's
// hosts has loaded it adds the "Snipe this auction" link to the page's "vi-pla" block; when the
// user follows that link it cancels the navigation and hands the item over instead, so the
// browser stays on the page.
#pragma once

#include <cstdint>

#include "QuillbeamIEPlugin/PluginBrowser.h"

namespace plugin {

class CQuillbeamIEPluginBHO : public IWebBrowserEvents {
public:
    // The event connection's cookie while not connected.
    static constexpr uint32_t kNoCookie = 0xFEFEFEFE;

    CQuillbeamIEPluginBHO() = default;
    // FinalRelease: closes the hand-over objects when they are open, disconnects.
    ~CQuillbeamIEPluginBHO() override;
    CQuillbeamIEPluginBHO(const CQuillbeamIEPluginBHO&) = delete;
    CQuillbeamIEPluginBHO& operator=(const CQuillbeamIEPluginBHO&) = delete;

    // Null: disconnects the events and forgets the browser. A browser: keeps it and connects the
    // events; E_FAIL when they are connected already (the first connection stays). Else S_OK.
    HRESULT SetSite(IWebBrowser* browser);

    void OnBeforeNavigate2(IWebBrowser* window, const std::string& url, bool& cancel) override;
    void OnDocumentComplete(IWebBrowser* window, const std::string& url) override;
    void OnDownloadBegin() override;
    void OnDownloadComplete() override;
    void OnIgnoredEvent() override {}

    bool IsAdvised() const { return m_advised; }
    uint32_t GetCookie() const { return m_cookie; }
    int32_t GetPendingNavigations() const { return m_pendingNavigations; }
    int32_t GetPendingDownloads() const { return m_pendingDownloads; }

private:
    void AddSnipeLink(IHtmlDocument* document);

    IWebBrowser* m_browser = nullptr;
    IWebBrowser* m_advisedBrowser = nullptr;
    bool m_advised = false;
    uint32_t m_cookie = kNoCookie;
    int32_t m_pendingNavigations = 0;
    int32_t m_pendingDownloads = 0;
    bool m_downloadWithoutNavigation = false;
};

}  // namespace plugin
