#include "QuillbeamIEPlugin/ItemPage.h"

#include <regex>

#include "platform/core/AsciiCase.h"
#include "platform/core/MarkupEscape.h"

namespace plugin {

namespace {

constexpr char kLinkTitle[] = "Add this auction to Quillbeam's list of auctions on the local computer";

}  // namespace

bool IsItemPageUrl(std::string_view url) {
    const std::string lower = platform::AsciiLowerText(url);
    auto contains = [&lower](std::string_view part) {
        return lower.find(part) != std::string::npos;
    };
    return contains("/ws/ebayisapi.dll?viewitem") || contains("/ws/ebayisapi.dll?mfcisapicommand=viewitem") ||
           (contains(kItemHostPrefix) && contains("qqitemz"));
}

std::string GetItemNumberFromUrl(std::string_view url) {
    static const std::regex pattern("(item=|qqitemz)([0-9]+)(?:[^0-9]|$)", std::regex::ECMAScript | std::regex::icase);
    const std::string lower = platform::AsciiLowerText(url);
    std::smatch match;
    if (!std::regex_search(lower, match, pattern)) return {};
    return match[2].str();
}

std::string SnipeLinkTail(std::string_view documentUrl) {
    std::string link = "<a href = \"";
    link += platform::EscapeMarkup(documentUrl);
    link += platform::EscapeMarkup(kAddLinkMarker);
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
