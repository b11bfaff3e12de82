// Item pages of the auction site: recognition by address, the item number in the address, and
// the "Snipe this auction" link that the helper object adds to the page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// The host name of an http or https address, in lower case, without user information and port;
// "" for any other address and for a host that is not a plain name or address (letters, digits,
// '.', '-', or an address in brackets). The authority ends at '/', '\\', '?' or '#', as browsers
// end it.
std::string UrlHostName(std::string_view url);

// Where the host names of the auction site in use come from: the host program gives the hosts of
// its site profile's item page and sign-in servers. Asked at every check; none given: no host is
// the site's.
using SiteHostsSource = std::vector<std::string> (*)();
void SetSiteHostsSource(SiteHostsSource source);
// The site's host names as the source gives them, each as UrlHostName reads it (a server value
// without a scheme is read as an http address); empty ones left out.
std::vector<std::string> SiteHostNames();
// An item page (IsItemPageUrl) whose host name is one of the site's, compared whole.
bool IsSiteItemPage(std::string_view url);

// The item number of an address: the digits after the first "item=" or "qqitemz" (any letter
// case) that are followed by a non-digit or the end (`ItemNumberPattern`); "" when there is none.
std::string GetItemNumberFromUrl(std::string_view url);

// The address of the added link: the page's address followed by the marker.
std::string SnipeLinkAddress(std::string_view documentUrl);

// `SnipeLinkTail`: the link added at the end of the "vi-pla" block for the page at
// `documentUrl` (escaped in its href), its title, the link icon and "Snipe this auction".
std::string SnipeLinkTail(std::string_view documentUrl);

// The link icon: a 32 x 32 GIF89a picture in Base64.
extern const char kLinkIconGifBase64[];

}  // namespace plugin
