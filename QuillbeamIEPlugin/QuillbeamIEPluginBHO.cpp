/*
 * Follows one window's events to put the link into loaded item pages and to turn a click on it
 * into a hand-over. Two counters, of navigations and of downloads, decide when a frame's
 * completion is treated like that of the whole page. They start again at each top-level
 * navigation.
 */
#include "QuillbeamIEPlugin/QuillbeamIEPluginBHO.h"

#include "QuillbeamIEPlugin/HandoverClient.h"
#include "QuillbeamIEPlugin/ItemPage.h"

namespace plugin {

namespace {

// The block of the item page that gets the link: a div whose class attribute is exactly this.
constexpr char kLinkBlockClass[] = "vi-pla";
// Advise reports only success or failure, so the connection's number is made here.
uint32_t g_nextCookie = 1;

}  // namespace

CQuillbeamIEPluginBHO::~CQuillbeamIEPluginBHO() {
    if (AreHandoverObjectsOpen()) CloseHandoverObjects();
    if (m_advised && m_advisedBrowser) m_advisedBrowser->Advise(nullptr);
}

HRESULT CQuillbeamIEPluginBHO::SetSite(IWebBrowser* browser) {
    if (!browser) {
        if (m_advised) {
            if (m_advisedBrowser) m_advisedBrowser->Advise(nullptr);
            m_cookie = kNoCookie;
            m_advised = false;
            m_advisedBrowser = nullptr;
        }
        m_browser = nullptr;
        return S_OK;
    }
    // Replaced even when E_FAIL follows. The connection stays with m_advisedBrowser, which is why
    // disconnecting goes through that pointer.
    m_browser = browser;
    if (m_advised) return E_FAIL;
    if (browser->Advise(this)) {
        m_advised = true;
        m_advisedBrowser = browser;
        m_cookie = g_nextCookie++;
    }
    return S_OK;
}

void CQuillbeamIEPluginBHO::OnBeforeNavigate2(IWebBrowser* window, const std::string& url, bool& cancel) {
    if (window && window->IsTopLevelContainer()) {
        m_pendingNavigations = 0;
        m_pendingDownloads = 0;
        m_downloadWithoutNavigation = false;
        if (IsItemPageUrl(url) && url.find(kAddLinkMarker) != std::string::npos) {
            cancel = true;
            window->Stop();
            // Balances the increment at the end: the count goes 0, -1, 0, so the cancelled
            // navigation leaves nothing pending.
            --m_pendingNavigations;
            SendItemToMainProgram(url);
        }
    }
    ++m_pendingNavigations;
}

void CQuillbeamIEPluginBHO::OnDocumentComplete(IWebBrowser* window, const std::string&) {
    const bool topLevel = window && window->IsTopLevelContainer();
    --m_pendingNavigations;
    if (!topLevel) {
        // A frame's completion goes on only if a download began while no navigation was pending
        // and both counts are back at 0. The flag is then cleared, so the next frame does not add
        // a second link.
        if (!(m_downloadWithoutNavigation && m_pendingDownloads == 0 && m_pendingNavigations == 0)) return;
        m_downloadWithoutNavigation = false;
    }
    IHtmlDocument* document = window ? window->GetDocument() : nullptr;
    if (!document || !IsSiteItemPage(document->GetUrl())) return;
    AddSnipeLink(document);
}

void CQuillbeamIEPluginBHO::AddSnipeLink(IHtmlDocument* document) {
    for (IHtmlElement* div : document->GetElementsByTagName("div")) {
        if (div->GetClassName() == kLinkBlockClass) {
            div->AppendHtml(SnipeLinkTail(document->GetUrl()));
            // Stops at the first matching block, so one call adds at most one link.
            return;
        }
    }
}

void CQuillbeamIEPluginBHO::OnDownloadBegin() {
    ++m_pendingDownloads;
    if (m_pendingNavigations == 0) m_downloadWithoutNavigation = true;
}

void CQuillbeamIEPluginBHO::OnDownloadComplete() {
    --m_pendingDownloads;
    // Once everything is finished the flag is dropped, so a later frame is not taken for a page
    // load.
    if (m_downloadWithoutNavigation && m_pendingDownloads == 0 && m_pendingNavigations == 0)
        m_downloadWithoutNavigation = false;
}

}  // namespace plugin
