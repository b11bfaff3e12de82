// Item pages of the auction site: recognition by address, the item number in the address, and
// the "Snipe this auction" link that the helper object adds to the page.
#pragma once

#include <string>
#include <string_view>

namespace plugin {

// What the added link appends to the page's address (`AddLinkMarker`); the helper object
// recognises a navigation to it (case-sensitive).
inline constexpr char kAddLinkMarker[] = "&addtoquillbeam";

// The host prefix of the auction site's item servers (nine characters ending in a dot), a value
// of the build.
#ifndef QB_ITEM_HOST_PREFIX
#define QB_ITEM_HOST_PREFIX "cgi.ebay."
#endif
inline constexpr char kItemHostPrefix[] = QB_ITEM_HOST_PREFIX;

// The page of the maker's support, a value of the build.
#ifndef QB_SUPPORT_URL
#define QB_SUPPORT_URL "https://www.kestrelwick.example/support"
#endif
inline constexpr char kSupportUrl[] = QB_SUPPORT_URL;

// `IsItemPageUrl`: the address, in lower case, contains "/ws/ebayisapi.dll?viewitem" or
// "/ws/ebayisapi.dll?mfcisapicommand=viewitem", or both the item-server host prefix and "qqitemz".
bool IsItemPageUrl(std::string_view url);

// The item number of an address: the digits after the first "item=" or "qqitemz" (any letter
// case) that are followed by a non-digit or the end (`ItemNumberPattern`); "" when there is none.
std::string GetItemNumberFromUrl(std::string_view url);

// `SnipeLinkTail`: the link added at the end of the "vi-pla" block for the page at
// `documentUrl` (escaped in its href), its title, the link icon and "Snipe this auction".
std::string SnipeLinkTail(std::string_view documentUrl);

// The link icon: a 32 x 32 GIF89a picture in Base64.
extern const char kLinkIconGifBase64[];

}  // namespace plugin
