/*
 * Decides whether an address is an item page of the site, reads the item number from it and builds
 * the link added to such a page. Recognition has two stages: the form of the address, then its
 * host name compared with those the source gives. Both the address and the site's servers pass
 * through the same host reader, so they are compared in the same lower-case form. The source
 * pointer is the only state that changes.
 */
#include "QuillbeamIEPlugin/ItemPage.h"

#include <regex>

#include "platform/core/AsciiCase.h"
#include "platform/core/MarkupEscape.h"

namespace plugin {

namespace {

// Goes into double-quoted attributes without escaping, so it must not contain a double quote.
constexpr char kLinkTitle[] = "Add this auction to Quillbeam's list of auctions on the local computer";

SiteHostsSource g_siteHosts = nullptr;

// Knows lower-case letters only, so the text must be lowered before the check.
bool IsHostNameCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

}  // namespace

bool IsItemPageUrl(std::string_view url) {
    const std::string lower = platform::AsciiLowerText(url);
    auto contains = [&lower](std::string_view part) {
        return lower.find(part) != std::string::npos;
    };
    return contains("/ws/ebayisapi.dll?viewitem") || contains("/ws/ebayisapi.dll?mfcisapicommand=viewitem") ||
           (contains(kItemHostPrefix) && contains("qqitemz"));
}

std::string UrlHostName(std::string_view url) {
    std::size_t start = 0;
    if (platform::StartsWithNoCase(url, "http://")) {
        start = 7;
    } else if (platform::StartsWithNoCase(url, "https://")) {
        start = 8;
    } else {
        return {};
    }
    std::string_view authority = url.substr(start);
    authority = authority.substr(0, authority.find_first_of("/\\?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string host;
    // Handled before the port is cut off, because the address itself contains colons: "[::1]:8080"
    // gives "[::1]".
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return {};
        host = platform::AsciiLowerText(authority.substr(0, close + 1));
        for (char c : host.substr(1, host.size() - 2))
            if (!IsHostNameCharacter(c) && c != ':') return {};
        return host;
    }
    host = platform::AsciiLowerText(authority.substr(0, authority.find(':')));
    for (char c : host)
        if (!IsHostNameCharacter(c)) return {};
    return host;
}

void SetSiteHostsSource(SiteHostsSource source) { g_siteHosts = source; }

std::vector<std::string> SiteHostNames() {
    std::vector<std::string> hosts;
    if (!g_siteHosts) return hosts;
    for (const std::string& server : g_siteHosts()) {
        const bool hasScheme = server.find("://") != std::string::npos;
        // UrlHostName gives "" without a scheme, so a bare "cgi.ebay.com" would be lost if none
        // were put in front.
        std::string host = UrlHostName(hasScheme ? server : "http://" + server);
        if (!host.empty()) hosts.push_back(std::move(host));
    }
    return hosts;
}

bool IsSiteItemPage(std::string_view url) {
    if (!IsItemPageUrl(url)) return false;
    const std::string host = UrlHostName(url);
    if (host.empty()) return false;
    for (const std::string& siteHost : SiteHostNames())
        if (host == siteHost) return true;
    return false;
}

std::string GetItemNumberFromUrl(std::string_view url) {
    // Built once, on the first call. In "ViewItem&Item=123&x" the first "item" has no "=" after
    // it, so the match starts at the second and group 2 holds "123".
    static const std::regex pattern("(item=|qqitemz)([0-9]+)(?:[^0-9]|$)", std::regex::ECMAScript | std::regex::icase);
    const std::string lower = platform::AsciiLowerText(url);
    std::smatch match;
    if (!std::regex_search(lower, match, pattern)) return {};
    return match[2].str();
}

std::string SnipeLinkAddress(std::string_view documentUrl) { return std::string(documentUrl) + kAddLinkMarker; }

std::string SnipeLinkTail(std::string_view documentUrl) {
    std::string link = "<a href = \"";
    // The marker is joined on before escaping, so the browser's unescaped address ends in exactly
    // the text that the navigation check searches for.
    link += platform::EscapeMarkup(SnipeLinkAddress(documentUrl));
    link += "\" title = \"";
    link += kLinkTitle;
    link += "\"id=\"quillbeamlink\"><img src = \"data:image/gif;base64,";
    link += kLinkIconGifBase64;
    link += "\" width=20 height=20 border=0 align=middle alt=\"";
    link += kLinkTitle;
    link += "\">Snipe this auction</a>";
    return link;
}

}  // namespace plugin
