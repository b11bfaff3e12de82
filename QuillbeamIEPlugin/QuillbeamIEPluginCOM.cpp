/*
 * Serves the browser's command for the current page: reports whether it is available and, when
 * run, hands over the page's item. The address is read anew on each call, so the answer follows
 * the page now shown.
 */
#include "QuillbeamIEPlugin/QuillbeamIEPluginCOM.h"

#include "QuillbeamIEPlugin/HandoverClient.h"
#include "QuillbeamIEPlugin/ItemPage.h"

namespace plugin {

std::string GetDocumentUrl(IWebBrowser* browser) {
    if (!browser) return {};
    IHtmlDocument* document = browser->GetDocument();
    return document ? document->GetUrl() : std::string();
}

CQuillbeamIEPluginCOM::CQuillbeamIEPluginCOM() { OpenHandoverObjects(); }

// Closes the set shared by the process; the next hand-over opens it again.
CQuillbeamIEPluginCOM::~CQuillbeamIEPluginCOM() { CloseHandoverObjects(); }

HRESULT CQuillbeamIEPluginCOM::SetSite(IWebBrowser* topLevelBrowser) {
    m_browser = topLevelBrowser;
    return S_OK;
}

HRESULT CQuillbeamIEPluginCOM::QueryStatus(const void*, uint32_t count, OLECMD* commands) {
    if (count == 0 || !commands) return S_OK;
    // Only the first command is answered; it stays supported on other pages but is enabled on item
    // pages alone.
    commands[0].cmdf =
        IsSiteItemPage(GetDocumentUrl(m_browser)) ? OLECMDF_SUPPORTED | OLECMDF_ENABLED : OLECMDF_SUPPORTED;
    return S_OK;
}

HRESULT CQuillbeamIEPluginCOM::Exec(const void* group, uint32_t command, uint32_t option) {
    // The checks go from group to command to option, so the first mismatch decides the code
    // returned.
    if (group) return OLECMDERR_E_UNKNOWNGROUP;
    if (command != 0) return OLECMDERR_E_NOTSUPPORTED;
    if (option == OLECMDEXECOPT_SHOWHELP) return OLECMDERR_E_NOHELP;
    return SendItemToMainProgram(GetDocumentUrl(m_browser));
}

}  // namespace plugin
