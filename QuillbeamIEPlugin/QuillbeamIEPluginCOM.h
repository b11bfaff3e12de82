// CQuillbeamIEPluginCOM: the toolbar command ("Snipe this auction", the menu entry "Snipe with
// Quillbeam" and the page's context-menu entry). Enabled only on an item page; pressing it hands
// the page's item number to the main program.
#pragma once

#include <cstdint>

#include "QuillbeamIEPlugin/PluginBrowser.h"

namespace plugin {

class CQuillbeamIEPluginCOM {
public:
    // Opens the hand-over objects (FinalConstruct); the destructor closes them (FinalRelease).
    CQuillbeamIEPluginCOM();
    ~CQuillbeamIEPluginCOM();
    CQuillbeamIEPluginCOM(const CQuillbeamIEPluginCOM&) = delete;
    CQuillbeamIEPluginCOM& operator=(const CQuillbeamIEPluginCOM&) = delete;

    // Keeps the top-level browser (null forgets it). Always S_OK.
    HRESULT SetSite(IWebBrowser* topLevelBrowser);
    // The first command's flags: OLECMDF_SUPPORTED | OLECMDF_ENABLED on an item page of the
    // site's hosts (IsSiteItemPage), else OLECMDF_SUPPORTED. S_OK.
    HRESULT QueryStatus(const void* group, uint32_t count, OLECMD* commands);
    // A group given: OLECMDERR_E_UNKNOWNGROUP; a command other than 0: OLECMDERR_E_NOTSUPPORTED;
    // the help option: OLECMDERR_E_NOHELP; else SendItemToMainProgram with the document's address.
    HRESULT Exec(const void* group, uint32_t command, uint32_t option);

private:
    IWebBrowser* m_browser = nullptr;
};

// `GetDocumentUrl`: the address of the browser's current document; "" without a browser or a
// document.
std::string GetDocumentUrl(IWebBrowser* browser);

}  // namespace plugin
