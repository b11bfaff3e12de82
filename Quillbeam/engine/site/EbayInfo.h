// Site values: every server name, request path, request template, page pattern and marker text
// of the auction site, looked up by (Location, section, name) at the moment of use.
//
// EbayInfoGetValue adds the Location setting to the caller's section and name and asks the
// site-profile provider. EbayInfoGetServers lists the Locations that the provider knows. The
// provider (EbayInfoProvider) answers from a site-profile file. Lookups run side by side on the
// table of the file's last reading, which is never changed once made; a lookup that finds the file
// changed reads it again, one reading at a time, and the lookups after it use the new table.
//
// Which file: the file named by the environment variable QUILLBEAM_SITE_PROFILE when it is set
// and not empty; else "sites.profile" in the program's folder when it exists; else
// "sites.profile" in the data folder (the setting StartDir, or the application-data folder plus
// "/Kestrelwick/Quillbeam" while StartDir is empty). The file is read at the first lookup and read
// again whenever its name, size, modification time or inode changes. A missing file answers
// every key with the empty text.
//
// Format of a site-profile file (plain text, bytes as they stand, Windows-1252 like the pages):
//
//     # A comment: a line whose first non-blank character is '#' or ';'.
//     [US/URL]
//     = www.example.test
//     [US/item_view]
//     HTTPObject = /item
//     HTTPData = id=%[ITEM]
//     title = <h1 class="title">([^<]*)</h1>
//
// - "[Location/section]" starts a section of one Location. The Location is the text before the
//   last "/", the section the text after it, each with blanks (spaces, tabs) removed at both ends.
// - "name = value": the name is the text before the first "=", the value everything after it up
//   to the end of the line, each with blanks removed at both ends (a line's "\r" too). Nothing in
//   a value is an escape: a regular expression is written exactly as the library reads it, quotes
//   and backslashes included. A value that must begin or end with a blank cannot be written; in a
//   pattern write "[ ]" or "\x20" instead.
// - A line "= value" (nothing before "=") gives the section's empty name: the server keys (URL,
//   OfferURL, SignInURL, MyEbayURL) are written this way.
// - Locations, sections and names are matched exactly, letter case included. A key given twice
//   keeps its last value. Lines that fit none of these forms are reported on stderr and skipped.
// - The Locations are listed by EbayInfoGetServers in the order in which they first appear.
// - A value is answered with at most 10239 characters; a longer one is cut (and reported on
//   stderr when the file is read).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "Quillbeam/engine/site/RegEx.h"

inline constexpr std::size_t kEbayInfoFieldSize = 255;     // one request field, NUL included
inline constexpr std::size_t kEbayInfoAnswerSize = 10240;  // the answer buffer, NUL included

// The block handed to the provider for one value. Each field holds a NUL-terminated text of at
// most 254 characters; a longer text is cut.
struct EbayInfoRequest {
    char location[kEbayInfoFieldSize];
    char section[kEbayInfoFieldSize];
    char name[kEbayInfoFieldSize];
};
static_assert(sizeof(EbayInfoRequest) == 3 * kEbayInfoFieldSize, "the request block has no gaps");

// The site-profile provider's one entry point. `operation` is "EbayInfoGetValue" (with a request)
// or "EbayInfoGetServers" (request nullptr). Writes one NUL-terminated text into `answer`: the
// value (empty for a key or Location it does not know), the comma-separated list of Locations,
// or the empty text for an unknown operation. Safe to call from any thread.
void EbayInfoProvider(const char* operation, const EbayInfoRequest* request, char (&answer)[kEbayInfoAnswerSize]);

// The value of (Location setting, section, name). Any thread, side by side with other lookups.
// Section and name are cut to 254 characters; the answer holds at most 10239.
std::string EbayInfoGetValue(std::string_view section, std::string_view name);
// The comma-separated list of the Locations that the provider knows. Takes no lock.
std::string EbayInfoGetServers();

// Start-up hooks, called once after the settings are loaded (EbayInfoInit first). The provider
// needs no setting up: both do nothing.
void EbayInfoInit();
void EbayInfoSetLocation(std::string_view location);

// --- Templates -------------------------------------------------------------------------------

// One placeholder: `name` without its "%[" and "]", e.g. {"ITEM", "123456789"}.
struct TemplateValue {
    std::string_view name;
    std::string_view value;
};

// Every byte but A-Z, a-z, 0-9, '-', '.', '_' and '~' as "%XX" (upper-case hex).
std::string PercentEncode(std::string_view text);

// Replaces every "%[NAME]" of the text whose NAME (letter case counts) is one of the values by
// that value, percent-encoded; placeholders without a value stay as they are. The text is read
// once from left to right, so a value is never searched for placeholders itself. For request
// templates.
std::string FillTemplate(std::string_view text, std::initializer_list<TemplateValue> values);
std::string FillTemplate(std::string_view text, std::span<const TemplateValue> values);
// The same with the values put in as they stand: for the patterns filled with %[SHIPPING_COST]
// and %[COLUMNS], whose values are pattern text.
std::string FillTemplateRaw(std::string_view text, std::initializer_list<TemplateValue> values);
std::string FillTemplateRaw(std::string_view text, std::span<const TemplateValue> values);

// --- Patterns --------------------------------------------------------------------------------

// The site value (section, name) compiled as a pattern (case-insensitive unless told). The value
// is looked up at every call; compiled patterns are shared from a cache keyed by the pattern
// text, so a change of Location or of the profile file takes effect at the next call. A value
// that does not compile is reported once through RegEx::Log and matches nothing; so does an
// empty value (an unknown key).
RegEx GetSitePattern(std::string_view section, std::string_view name, bool caseInsensitive = true);
// A pattern text compiled through the same cache, for patterns built from site values (the
// shipping table and row patterns).
RegEx CompileCachedPattern(std::string_view pattern, bool caseInsensitive = true);

// The name of variant n: 1 gives name, 2 gives name2, 3 name3 and so on.
std::string SiteVariantName(std::string_view name, int variant);
// Searches `text` with the site patterns name, name2, ... up to variant `variants`, in that order.
// Returns the number of the first variant found (1 for name itself), with its match in `found`;
// 0 when none is found.
int SearchSiteVariants(RegEx& found, std::string_view section, std::string_view name, int variants,
                       std::string_view text, bool caseInsensitive = true);
// The same over a list of names (e.g. is_ended, is_ended2, is_buyer, is_buyer2): returns the
// 1-based position of the first name whose pattern is found, 0 when none is.
int SearchSitePatterns(RegEx& found, std::string_view section, std::initializer_list<std::string_view> names,
                       std::string_view text, bool caseInsensitive = true);
