/*
 * Builds the HTML of the site's pages as strings, and holds the price, bid and text rules that
 * those pages follow. A page function writes its own body into an Html buffer and passes it to
 * Shell(), which adds the head, site header, footer and filler around it. Text stays in
 * Windows-1252 bytes throughout; Finish() converts a whole page at the end for Locations sent in
 * UTF-8. Filler comes from generators seeded by the item number or a fixed value, so it can be
 * repeated, but it depends on the order of the draws. Apart from constant tables nothing is shared
 * between calls: the auction, viewer and time all arrive as arguments.
 */
#include "tests/fakesite/Pages.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace fakesite::detail {

namespace {

// Windows-1252 words are written with hex escapes; a hex escape followed by a letter that is
// also a hex digit is closed by splitting the literal.
const std::vector<LocationInfo> kLocations = {
    {
        "US",
        "us",
        "US $",
        false,
        '.',
        ',',
        false,
        "en",
        "Current bid:",
        "Starting bid:",
        "Winning bid:",
        "Time left:",
        "Ended:",
        "Bidding has ended on this item.",
        "bid",
        "bids",
        "History:",
        "High bidder:",
        "Winning bidder:",
        "Buyer:",
        "User ID kept private",
        "Quantity:",
        "available",
        "Reserve not met",
        "Buy It Now price:",
        "Buy It Now",
        "Sold for:",
        "You are the current high bidder.",
        "Congratulations! You won this item.",
        "You bought this item.",
        "Shipping and handling",
        "Ships to",
        "Service",
        "Estimated delivery",
        "Shipping, payment details and return policy",
        "d",
        "h",
        "m",
        "s",
        "Place bid",
        "Seller information",
        "Description",
        "Item number:",
    },
    {
        "Germany",
        "de",
        "EUR",
        true,
        ',',
        '.',
        true,
        "de",
        "Aktuelles Gebot:",
        "Startpreis:",
        "H\xF6"
        "chstgebot:",
        "Restzeit:",
        "Beendet:",
        "Dieses Angebot wurde beendet.",
        "Gebot",
        "Gebote",
        "Gebote:",
        "H\xF6"
        "chstbietender:",
        "H\xF6"
        "chstbietender:",
        "K\xE4ufer:",
        "Mitgliedsname nicht sichtbar",
        "St\xFC"
        "ckzahl:",
        "verf\xFCgbar",
        "Mindestpreis noch nicht erreicht",
        "Sofort-Kaufen-Preis:",
        "Sofort-Kaufen",
        "Verkauft f\xFCr:",
        "Sie sind derzeit H\xF6"
        "chstbietender.",
        "Herzlichen Gl\xFC"
        "ckwunsch! Sie haben diesen Artikel ersteigert.",
        "Sie haben diesen Artikel gekauft.",
        "Versandkosten",
        "Versand nach",
        "Versandservice",
        "Lieferung ca.",
        "Versand, Zahlungsmethoden und R\xFC"
        "cknahmebedingungen",
        "T",
        "Std.",
        "Min.",
        "Sek.",
        "Bieten",
        "Angaben zum Verk\xE4ufer",
        "Artikelbeschreibung",
        "Artikelnummer:",
    },
};

// splitmix64: a small deterministic generator for the filler.
struct Rng {
    // Any seed will do, zero included, because Next() adds a constant before it mixes.
    // Neighbouring seeds give unrelated streams, which lets the page functions use SeedOf(item)
    // plus a small number for each kind of page.
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must be above zero: zero would divide by zero, and a negative n would
    // turn into a huge unsigned divisor.
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
};

// Hashes byte by byte with exclusive-or and multiply, wrapping at 64 bits, so the order of the
// characters counts. Changing it changes the filler of every page that is seeded by an item
// number.
uint64_t SeedOf(std::string_view text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

constexpr const char* kWords[] = {
    "vintage",  "brass",    "polished", "original",  "collector", "condition", "excellent", "genuine",
    "handmade", "restored", "antique",  "leather",   "mahogany",  "nautical",  "optics",    "lens",
    "focus",    "smooth",   "signs",    "wear",      "minor",     "scratches", "shipping",  "insured",
    "package",  "careful",  "please",   "questions", "before",    "bidding",   "payment",   "within",
    "days",     "returns",  "accepted", "photos",    "details",   "measures",  "inches",    "weight",
    "maker",    "marked",   "circa",    "estate",    "found",     "attic",     "rare",      "piece",
    "display",  "working",  "tested",   "clean",     "glass",     "tripod",    "included",  "case",
};
// Taken from the table, so words can be added without touching the callers. A new count shifts the
// choice of every word, though, since it is the divisor in Below().
constexpr int kWordCount = static_cast<int>(sizeof(kWords) / sizeof(kWords[0]));

// Uses one draw per word and puts spaces only between words, so the caller supplies any space
// around them. A count of zero adds nothing and draws nothing.
void AppendWords(std::string& out, Rng& rng, int count) {
    for (int i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += kWords[rng.Below(kWordCount)];
    }
}

// Script text as pages carry it inline: configuration objects and small functions, no markup.
void AppendScript(std::string& out, Rng& rng, std::size_t bytes) {
    // bytes counts from the present end of out and is a minimum: the loop checks only between
    // rounds, so the text runs past it by up to one object and one function. Zero adds nothing.
    const std::size_t stop = out.size() + bytes;
    int n = 0;
    while (out.size() < stop) {
        const std::string id = std::to_string(++n) + "_" + std::to_string(rng.Below(1000));
        out += "var qbm_" + id + " = {id: " + std::to_string(n) + ", name: \"module" + id +
               "\", enabled: true, timeout: " + std::to_string(rng.Below(9000) + 1000) + "};\n";
        // The loop in this text compares with !== and not with a less-than sign, which keeps the
        // script free of angle brackets that a simple tag scanner could take for markup.
        out += "function qbf_" + id +
               "(a, b) { if (!a) { return b; } var c = String(a).split(\",\"); "
               "for (var i = 0; i !== c.length; i++) { b += c[i].length * " +
               std::to_string(rng.Below(97) + 1) + "; } return b; }\n";
    }
}

void AppendStyle(std::string& out, Rng& rng, std::size_t bytes) {
    // As in AppendScript(), the size is a minimum and whole rules are written. The colour is a
    // three-digit one with a random middle digit: a draw of 7 gives #373.
    const std::size_t stop = out.size() + bytes;
    int n = 0;
    while (out.size() < stop) {
        out += ".qbc" + std::to_string(++n) + " { margin: 0 " + std::to_string(rng.Below(20)) +
               "px; padding: 2px 4px; color: #3" + std::to_string(rng.Below(10)) +
               "3; font: 12px Verdana, Arial, sans-serif; }\n";
    }
}

// A seller's description: paragraphs, a list and a small table of facts.
void AppendDescription(std::string& out, Rng& rng, std::size_t bytes) {
    const std::size_t stop = out.size() + bytes;
    while (out.size() < stop) {
        // Values 2 and 3 both fall to the default, so about half of the blocks are paragraphs, of
        // 40 to 99 words each. Blocks are never cut, so the description ends with closed tags and
        // may be somewhat longer than bytes.
        switch (rng.Below(4)) {
            case 0:
                out += "<ul class=\"d-list\">";
                for (int i = 0; i < 4; ++i) {
                    out += "<li>";
                    AppendWords(out, rng, 6 + rng.Below(6));
                    out += "</li>";
                }
                out += "</ul>\n";
                break;
            case 1:
                out += "<table class=\"d-facts\" border=\"0\"><tr><td><b>";
                AppendWords(out, rng, 1);
                out += "</b></td><td>";
                AppendWords(out, rng, 3);
                out += "</td></tr><tr><td><b>";
                AppendWords(out, rng, 1);
                out += "</b></td><td>" + std::to_string(rng.Below(90) + 10) + " ";
                AppendWords(out, rng, 1);
                out += "</td></tr></table>\n";
                break;
            default:
                out += "<p><font face=\"Georgia\" size=\"3\">";
                AppendWords(out, rng, 40 + rng.Below(60));
                out += ".</font></p>\n";
                break;
        }
    }
}

// The time is written in UTC whatever the Location; only the order of the parts changes, chosen by
// the page language. Fractions of a second are dropped.
std::string DateText(platform::WallTime when, const LocationInfo& loc) {
    const std::time_t seconds =
        static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count());
    std::tm tm{};
    // gmtime_r fills the tm given here and not a static one shared by the process, which matters
    // because pages can be made on several server threads at once.
    gmtime_r(&seconds, &tm);
    char buffer[64];
    if (loc.lang == "de")
        std::strftime(buffer, sizeof buffer, "%d.%m.%Y %H:%M:%S UTC", &tm);
    else
        std::strftime(buffer, sizeof buffer, "%b %d, %Y %H:%M:%S UTC", &tm);
    return buffer;
}

std::string TwoDigits(int64_t n) {
    std::string s = std::to_string(n);
    return s.size() < 2 ? "0" + s : s;
}

// "2d 03h", "3h 05m 10s", "5m 10s", "10s" in the Location's units: two leading units while
// days are left, as item pages show it.
std::string TimeLeftText(platform::WallTime end, platform::WallTime now, const LocationInfo& loc) {
    // Part seconds are cut, so 900 ms left already reads as 0 seconds. An end in the past would be
    // negative and is shown as zero.
    int64_t left = std::chrono::duration_cast<std::chrono::seconds>(end - now).count();
    if (left < 0) left = 0;
    // Each unit is what remains after the larger ones. 97,512 seconds give d = 1, h = 27 % 24 = 3,
    // m = 1625 % 60 = 5 and s = 12, and are shown as "1d 03h": minutes and seconds are left out
    // while days remain.
    const int64_t d = left / 86400, h = left / 3600 % 24, m = left / 60 % 60, s = left % 60;
    const std::string D(loc.unitDays), H(loc.unitHours), M(loc.unitMinutes), S(loc.unitSeconds);
    if (d > 0) return std::to_string(d) + D + " " + TwoDigits(h) + H;
    if (h > 0) return std::to_string(h) + H + " " + TwoDigits(m) + M + " " + TwoDigits(s) + S;
    if (m > 0) return std::to_string(m) + M + " " + TwoDigits(s) + S;
    return std::to_string(s) + S;
}

// The Motors form of the same: "2 days 03 hours", "3 hours 05 mins 10 secs".
std::string MotorsTimeLeftText(platform::WallTime end, platform::WallTime now) {
    int64_t left = std::chrono::duration_cast<std::chrono::seconds>(end - now).count();
    if (left < 0) left = 0;
    const int64_t d = left / 86400, h = left / 3600 % 24, m = left / 60 % 60, s = left % 60;
    // The leading unit is not padded, the ones after it are. Only exactly 1 takes the singular, so
    // 3,661 seconds read "1 hour 01 min 01 sec" and 3,600 seconds "1 hour 00 mins 00 secs".
    auto unit = [](int64_t n, const char* one, const char* many, bool pad) {
        return (pad ? TwoDigits(n) : std::to_string(n)) + " " + (n == 1 ? one : many);
    };
    if (d > 0) return unit(d, "day", "days", false) + " " + unit(h, "hour", "hours", true);
    if (h > 0)
        return unit(h, "hour", "hours", false) + " " + unit(m, "min", "mins", true) + " " +
               unit(s, "sec", "secs", true);
    if (m > 0) return unit(m, "min", "mins", false) + " " + unit(s, "sec", "secs", true);
    return unit(s, "sec", "secs", false);
}

// Appends to one string without escaping anything: text from an auction or a request has to go
// through HtmlEscape() first. Choose operand types with care: a single char is promoted to int and
// printed as its number, and an unsigned 64-bit value or a size_t does not compile, because the
// int and int64_t overloads fit it equally well.
struct Html {
    std::string s;
    Html& operator<<(std::string_view text) {
        s.append(text);
        return *this;
    }
    Html& operator<<(const std::string& text) {
        s.append(text);
        return *this;
    }
    Html& operator<<(const char* text) {
        s.append(text);
        return *this;
    }
    Html& operator<<(int64_t n) {
        s.append(std::to_string(n));
        return *this;
    }
    Html& operator<<(int n) {
        s.append(std::to_string(n));
        return *this;
    }
};

// Relies on the US entry standing first in kLocations; reordering the table would change the
// language of the Motors pages.
const LocationInfo& English() { return kLocations[0]; }

// The frame every page shares: head with styles and scripts, the site header with the greeting,
// search form and category menu, then the body, the footer and more scripts.
std::string Shell(const PageContext& ctx, std::string_view title, uint64_t seed, std::size_t scriptBytes,
                  const std::string& body) {
    // ctx.loc must be set, as it is used without a check. title is escaped below, but body goes in
    // as it is, so its author must have escaped it already.
    const LocationInfo& loc = *ctx.loc;
    const std::string base = ctx.LocBase(false);
    // A generator of its own, apart from the one that the body may have used. The menus and
    // scripts around a page therefore stay the same when the body draws more or fewer numbers.
    Rng rng{seed};
    Html h;
    h << "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
         "\"http://www.w3.org/TR/html4/loose.dtd\">\n<html lang=\""
      << loc.lang << "\">\n<head>\n<meta http-equiv=\"Content-Type\" content=\"" << ContentType(loc) << "\">\n"
      << "<title>" << HtmlEscape(title) << " | Loopback Auctions</title>\n"
      << "<link rel=\"stylesheet\" type=\"text/css\" href=\"" << ctx.httpBase << "/static/site.css\">\n"
      << "<link rel=\"stylesheet\" type=\"text/css\" href=\"" << ctx.httpBase << "/static/item.css\">\n"
      << "<link rel=\"shortcut icon\" href=\"" << ctx.httpBase << "/favicon.ico\">\n<style type=\"text/css\">\n";
    // scriptBytes is split over the page: a quarter for styles, half for the scripts in the head
    // and the last quarter for scripts after the footer. 24,000 gives about 6,000, 12,000 and
    // 6,000 bytes.
    AppendStyle(h.s, rng, scriptBytes / 4);
    h << "</style>\n<script type=\"text/javascript\">\n";
    AppendScript(h.s, rng, scriptBytes / 2);
    h << "</script>\n</head>\n<body class=\"qb-page\">\n<div id=\"gh\" class=\"gh\">\n"
      << "<a id=\"gh-logo\" href=\"" << base << "/\"><img src=\"" << ctx.httpBase
      << "/static/logo.gif\" width=\"150\" height=\"60\" alt=\"Loopback Auctions\"></a>\n<div id=\"gh-greet\">";
    // Both forms link to the same https /signin address; only the wording depends on the viewer. A
    // client can tell a signed-in page by the greeting, not by the link.
    if (ctx.viewer.empty())
        h << "Welcome! <a href=\"" << ctx.LocBase(true) << "/signin\">Sign in</a> or <a href=\"" << base
          << "/register\">register</a>.";
    else
        h << "Hi, <b>" << HtmlEscape(ctx.viewer) << "</b>! (<a href=\"" << ctx.LocBase(true)
          << "/signin\">Sign out</a>)";
    h << "</div>\n<form name=\"gh-search\" id=\"gh-search\" method=\"get\" action=\"" << base << "/search\">"
      << "<input type=\"text\" name=\"q\" size=\"40\" maxlength=\"300\" value=\"\"><select name=\"cat\">";
    for (int i = 0; i < 30; ++i) {
        h << "<option value=\"" << (1000 + i * 37) << "\">";
        AppendWords(h.s, rng, 2);
        h << "</option>";
    }
    h << "</select><input type=\"submit\" value=\"Search\"></form>\n<ul id=\"gh-nav\">";
    for (int i = 0; i < 40; ++i) {
        h << "<li><a href=\"" << base << "/b/" << (2000 + i * 13) << "\">";
        AppendWords(h.s, rng, 1 + rng.Below(2));
        h << "</a></li>";
    }
    h << "</ul>\n</div>\n<div id=\"content\">\n" << body << "\n</div>\n<div id=\"glbfooter\"><ul>";
    for (int i = 0; i < 36; ++i) {
        h << "<li><a href=\"" << base << "/help/" << i << "\">";
        AppendWords(h.s, rng, 1 + rng.Below(3));
        h << "</a></li>";
    }
    h << "</ul><p class=\"copy\">Copyright &copy; 1995-2024 Loopback Auctions. All rights reserved.</p></div>\n"
      << "<script type=\"text/javascript\">\n";
    AppendScript(h.s, rng, scriptBytes / 4);
    h << "</script>\n</body>\n</html>\n";
    // A member of a local object is not moved by a plain return, so without std::move the whole
    // page would be copied here. The other builders that return h.s do the same.
    return std::move(h.s);
}

// Only exactly one bid takes the singular: 0 gives "0 bids" or "0 Gebote".
std::string BidsText(int bids, const LocationInfo& loc) {
    return std::to_string(bids) + " " + std::string(bids == 1 ? loc.bidOne : loc.bidMany);
}

// english changes only how the numbers are written; the headings and the place of the currency
// follow loc. Without rows the result is empty, not an empty table.
std::string ShippingTable(const Auction& a, const LocationInfo& loc, bool english) {
    if (a.shipping.empty()) return std::string();
    Html h;
    h << "<table class=\"vi-ship\" id=\"vi-ship\" cellspacing=\"0\">\n<tr class=\"vi-ship-hd\"><th>" << loc.shippingCost
      << "</th><th>" << loc.availableTo << "</th><th>" << loc.service << "</th><th>" << loc.delivery << "</th></tr>\n";
    for (const ShippingRow& row : a.shipping) {
        h << "<tr class=\"vi-ship-row\"><td>" << FormatPrice(row.costCents, a, loc, english)
          << "</td><td><span class=\"vi-ship-to\">" << HtmlEscape(row.availableTo) << "</span></td><td>"
          << HtmlEscape(row.service) << "</td><td>" << HtmlEscape(row.delivery) << "</td></tr>\n";
    }
    h << "</table>\n";
    return std::move(h.s);
}

// Takes two draws from the caller's generator, for the feedback count (100 to 9099) and the last
// digit of the percentage. The description is drawn after this box, so another draw here would
// change it.
std::string SellerBox(const Auction& a, const PageContext& ctx, Rng& rng) {
    const std::string base = ctx.LocBase(false);
    Html h;
    h << "<div class=\"vi-seller\" id=\"vi-seller\"><h3>" << ctx.loc->sellerInfo << "</h3>\n<a href=\"" << base
      << "/member?id=" << HtmlEscape(a.seller) << "\"><span class=\"vi-seller-name\">" << HtmlEscape(a.seller)
      << "</span></a> (<a href=\"" << base << "/feedback?id=" << HtmlEscape(a.seller) << "\">"
      << (100 + rng.Below(9000)) << "</a>)\n<div class=\"vi-fb\">99." << rng.Below(10)
      << "% positive feedback</div>\n<ul class=\"vi-seller-links\"><li><a href=\"" << base
      << "/contact\">Ask a question</a></li><li><a href=\"" << base << "/store\">Visit store</a></li>"
      << "<li><a href=\"" << base << "/other\">See other items</a></li></ul></div>\n";
    return std::move(h.s);
}

std::string SimilarItems(const Auction& a, const PageContext& ctx, Rng& rng, int count) {
    const std::string base = ctx.LocBase(false);
    Html h;
    h << "<div class=\"sim\" id=\"sim\">\n";
    for (int i = 0; i < count; ++i) {
        // The numbers are made up, 12 digits from 200000000000 upwards, and are not looked up
        // among the site's auctions. They give the page many item links besides its own, so a
        // client has to pick out the right one.
        const std::string other = std::to_string(200000000000ull + static_cast<uint64_t>(rng.Below(900000000)));
        h << "<div class=\"sim-item\"><a href=\"" << base << "/itm?item=" << other << "\"><img src=\"" << ctx.httpBase
          << "/pict/" << other
          << "8080_0.jpg\" width=\"96\" height=\"72\" alt=\"\"></a><div class=\"sim-ttl\"><a href=\"" << base
          << "/itm?item=" << other << "\">";
        AppendWords(h.s, rng, 5);
        // Prices run from 1.00 to 500.99 in the currency of the auction shown. They use the
        // Location's number style even on a Motors page, because english is false.
        h << "</a></div><div class=\"sim-prc\">" << FormatPrice(100 + rng.Below(50000), a, *ctx.loc, false)
          << "</div></div>\n";
    }
    h << "</div>\n";
    return std::move(h.s);
}

std::string TimeLeftSpan(const Auction& a, const PageContext& ctx) {
    // An empty result means that no time may be shown: the item has no clock or is over. Callers
    // either test for this or print it and leave the cell blank.
    if (!a.hasClock || IsEnded(a, ctx.now)) return std::string();
    return "<span class=\"vi-tl\" id=\"vi-time-left\">" + TimeLeftText(a.endTime, ctx.now, *ctx.loc) + "</span>";
}

std::string OfferTitle(const Auction& a, const LocationInfo& loc) {
    // The title is escaped but the item number is not, here and on the other pages: the number
    // must consist of digits, as Auction demands.
    return "<div class=\"of-item\"><b>" + HtmlEscape(a.title) + "</b> (" + std::string(loc.itemNumber) + " " + a.item +
           ")</div>\n";
}

}  // namespace

const std::vector<LocationInfo>& AllLocations() { return kLocations; }

// The name must match exactly, letter case included. The pointer leads into the constant table and
// stays valid while the program runs; null means no such Location.
const LocationInfo* FindLocationByName(std::string_view name) {
    for (const auto& loc : kLocations)
        if (loc.name == name) return &loc;
    return nullptr;
}

// Expects the bare path segment, "us" and not "/us/". The caller has to handle null for a path
// that starts with something else.
const LocationInfo* FindLocationByPrefix(std::string_view prefix) {
    for (const auto& loc : kLocations)
        if (loc.prefix == prefix) return &loc;
    return nullptr;
}

// The result has no slash at the end, so callers add paths that start with one: "/itm" gives
// ".../us/itm". loc must not be null.
std::string PageContext::LocBase(bool tls) const {
    return (tls ? httpsBase : httpBase) + "/" + std::string(loc->prefix);
}

std::string FormatNumber(int64_t cents, char decimal, char thousands) {
    const bool negative = cents < 0;
    // Negating the lowest int64_t would overflow, so 1 is added before the sign is turned and
    // again afterwards in unsigned arithmetic: -5 becomes -(-4) = 4, then 5.
    const uint64_t value = negative ? static_cast<uint64_t>(-(cents + 1)) + 1 : static_cast<uint64_t>(cents);
    const std::string digits = std::to_string(value / 100);
    std::string out = negative ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator goes in front of a digit when the number of digits still to come, this one
        // included, is a multiple of three. For 1234567 cents the digits are "12345": at i = 2
        // three remain, which gives "12,345.67".
        if (i != 0 && (digits.size() - i) % 3 == 0) out += thousands;
        out += digits[i];
    }
    out += decimal;
    // Both cent digits are always written, so 5 cents become "0.05".
    out += static_cast<char>('0' + value % 100 / 10);
    out += static_cast<char>('0' + value % 10);
    return out;
}

// The auction's own text wins over the Location's. It also selects the table of bid steps, so a
// changed currency changes the minimum bid and not just the display.
std::string CurrencyOf(const Auction& auction, const LocationInfo& loc) {
    return auction.currency.empty() ? std::string(loc.currency) : auction.currency;
}

std::string FormatPrice(int64_t cents, const Auction& auction, const LocationInfo& loc, bool english) {
    const std::string number =
        english ? FormatNumber(cents, '.', ',') : FormatNumber(cents, loc.decimal, loc.thousands);
    const std::string currency = CurrencyOf(auction, loc);
    // This depends on the Location alone: english switches the separators but leaves the currency
    // behind the number, as in "1,234.56 EUR".
    if (loc.currencyAfter) return number + " " + currency;
    // A space is added only after a letter or digit: "US $" gives "US $5.00", while "EUR" gives
    // "EUR 5.00". The cast keeps Windows-1252 bytes above 0x7F from reaching isalnum() as negative
    // numbers.
    const bool word = !currency.empty() && std::isalnum(static_cast<unsigned char>(currency.back()));
    return currency + (word ? " " : "") + number;
}

// Reads what a buyer typed into cents, or returns nothing when the text is no plain amount. Signs,
// letters and currency symbols are refused, so "-5" and "US $5" both fail. Zero is a valid result,
// which the caller must tell apart from nothing.
std::optional<int64_t> ParseAmount(std::string_view text, const LocationInfo& loc) {
    std::string plain;
    for (char c : text) {
        // Thousands separators are dropped wherever they stand, without checking the groups. The
        // Location therefore decides the value: "12.50" is 1250 cents for US, but for Germany the
        // point disappears and the result is 125000 cents.
        if (c == loc.thousands || c == ' ') continue;
        plain += (c == loc.decimal) ? '.' : c;
    }
    if (plain.empty()) return std::nullopt;
    int64_t units = 0, fraction = 0;
    int fractionDigits = 0;
    bool point = false, digits = false;
    for (char c : plain) {
        if (c == '.') {
            if (point) return std::nullopt;
            point = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (!point) {
                // Checked before the multiplication: units can reach at most
                // 1,000,000,000,000,009, and a further digit is refused. Times 100 this still fits
                // into int64_t, so the return value cannot overflow.
                if (units > 100'000'000'000'000LL) return std::nullopt;
                units = units * 10 + (c - '0');
            } else if (fractionDigits < 2) {
                // Digits after the second are accepted but not counted, and nothing is rounded:
                // "1.999" gives 199 cents.
                fraction = fraction * 10 + (c - '0');
                ++fractionDigits;
            }
        } else {
            return std::nullopt;
        }
    }
    // Refuses a lone decimal sign, while ".5" and "5." are accepted as 50 and 500 cents.
    if (!digits) return std::nullopt;
    // One digit after the point means tens of cents: "12.5" has fraction 5, which becomes 50, for
    // 1250 cents in all.
    if (fractionDigits == 1) fraction *= 10;
    return units * 100 + fraction;
}

// Finds the bid step for a price: the first row whose bound is not below it. A price of 999 in EUR
// gives 50 and 1000 gives 75, while 1000 in US $ still gives 50. Prices above the last bound take
// 10000.
int64_t IncrementCents(int64_t price, std::string_view currency) {
    // Spaces and letter case are ignored, so "eur " also selects the euro table. Every other text,
    // an unknown currency included, falls back to the default table.
    std::string code;
    for (char c : currency)
        if (c != ' ') code += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Step {
        int64_t upTo;  // inclusive bound in cents
        int64_t increment;
    };
    static constexpr Step kEuro[] = {{999, 50},    {1999, 75},    {3999, 100},    {9999, 150},   {24999, 250},
                                     {49999, 500}, {99999, 1000}, {249999, 2000}, {499999, 5000}};
    static constexpr Step kDefault[] = {{99, 5},      {499, 25},     {2499, 50},     {9999, 100},   {24999, 250},
                                        {49999, 500}, {99999, 1000}, {249999, 2500}, {499999, 5000}};
    const bool euro = code == "EUR";
    const Step* begin = euro ? std::begin(kEuro) : std::begin(kDefault);
    const Step* end = euro ? std::end(kEuro) : std::end(kDefault);
    // The search stops at the first match, so the rows must stay in rising order of upTo.
    for (const Step* step = begin; step != end; ++step)
        if (price <= step->upTo) return step->increment;
    return 10000;
}

// The first bid may equal the starting price; later ones must add a step to the current price.
// With bids at 1000 cents the minimum is 1050 in US $ and 1075 in EUR.
int64_t MinimumBidCents(const Auction& a, std::string_view currency) {
    return a.bidCount == 0 ? a.currentCents : a.currentCents + IncrementCents(a.currentCents, currency);
}

// Any one of three things ends an auction: the flag, a buyer, or the clock. The end time itself
// already counts as ended. Without a clock endTime is ignored, so such an item runs until it is
// ended or bought.
bool IsEnded(const Auction& a, platform::WallTime now) {
    return a.ended || !a.boughtBy.empty() || (a.hasClock && now >= a.endTime);
}

// A price equal to the reserve meets it. The high bidder's hidden maximum plays no part here.
bool ReserveNotMet(const Auction& a) { return a.reserveCents > 0 && a.currentCents < a.reserveCents; }

// Single quotes are left alone, so a value is protected only inside double-quoted attributes.
// Escape exactly once: a second pass turns "&amp;" into "&amp;amp;". Bytes above 0x7F pass
// unchanged.
std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c; break;
        }
    }
    return out;
}

// Makes a text match itself inside a regular expression: "US $" becomes "US \$" and "Std." becomes
// "Std\.". The hyphen is not escaped, so the result must not be placed inside a character class.
std::string RegexEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Builds the item page from the auction as it stands at ctx.now, for the viewer in ctx. Both
// layouts go through the same steps but write different class names and ids, which clients search
// for, so a renamed one breaks their patterns. Nothing in the auction is changed.
std::string ItemPage(const Auction& a, const PageContext& ctx) {
    const bool motors = a.layout == PageLayout::Motors;
    // Motors pages are written in English, numbers included, whatever the Location.
    const LocationInfo& words = motors ? English() : *ctx.loc;
    // words and loc differ only for Motors outside the US. loc still gives the currency's place,
    // the dates, and the headings of the description and shipping sections.
    const LocationInfo& loc = *ctx.loc;
    const bool ended = IsEnded(a, ctx.now);
    const bool bought = !a.boughtBy.empty();
    // The viewer is compared with highBidder even after a purchase, so the "bought" banner needs
    // the buyer's name there as well as in boughtBy. The check for an empty viewer stops a visitor
    // without a session from matching an auction with no high bidder.
    const bool viewerIsHigh = !ctx.viewer.empty() && ctx.viewer == a.highBidder && (a.bidCount > 0 || bought);
    const std::string base = ctx.LocBase(false);
    auto price = [&](int64_t cents) {
        return FormatPrice(cents, a, loc, motors);
    };
    // One generator serves the whole body, in order: the high bidder's feedback count, the seller
    // box, the description and the similar items. Moving or adding a draw changes everything that
    // is drawn after it.
    Rng rng{SeedOf(a.item)};

    Html h;
    h << "<div id=\"vi-bc\" class=\"vi-bc\"><a href=\"" << base << "/\">Home</a> &gt; <a href=\"" << base
      << "/b/1\">Collectibles</a> &gt; <a href=\"" << base << "/b/2\">Nautical</a> &gt; <a href=\"" << base
      << "/b/3\">Optics</a></div>\n<div class=\"vi-pla\"></div>\n<table class=\"vi-layout\" width=\"100%\"><tr>\n<td "
         "class=\"vi-pic\" valign=\"top\">"
      << "<img id=\"vi-img\" src=\"" << ctx.httpBase << "/pict/" << a.item
      << "8080_0.jpg\" width=\"300\" height=\"225\" alt=\"\"></td>\n<td class=\"vi-main\" valign=\"top\">\n";

    // Banners for the viewer and for the end of the auction.
    const char* prefix = motors ? "mtr" : "vi";
    // Both endings share the "congrats" class and differ in the id, for example "vi-won" for a won
    // auction and "vi-bought" for a purchase. A viewer who was outbid gets no banner at all.
    if (ended && viewerIsHigh) {
        h << "<div class=\"" << prefix << "-congrats\" id=\"" << prefix << (bought ? "-bought" : "-won") << "\">"
          << (bought ? words.youBought : words.youWon) << "</div>\n";
    } else if (!ended && viewerIsHigh) {
        h << "<div class=\"" << prefix << "-hb-you\" id=\"" << prefix << "-hb-you\">" << words.youAreHigh << "</div>\n";
    }
    // The Motors layout shows the end here because its table has no row for it; the standard
    // layout writes it into the bid box.
    if (ended && motors) h << "<div class=\"mtr-ended\">" << words.endedText << "</div>\n";

    if (motors)
        h << "<div id=\"mtr-top\"><h1 class=\"mtr-title\">" << HtmlEscape(a.title) << "</h1></div>\n";
    else
        h << "<h1 class=\"vi-title\" id=\"vi-title\">" << HtmlEscape(a.title) << "</h1>\n";
    h << "<div class=\"vi-itemno\">" << words.itemNumber << " " << a.item << "</div>\n";

    // An auction that ended without bids keeps the "Starting bid" label, so a price on an ended
    // page does not prove that there was a winner.
    const std::string priceLabel(ended ? (a.bidCount > 0 ? words.winningBid : words.startingBid)
                                       : (a.bidCount > 0 ? words.currentBid : words.startingBid));
    std::string highRow;
    // Left out for the high bidder, who has the banner instead. A purchase comes before the end of
    // the auction in choosing the label, because a bought item also counts as ended.
    if ((a.bidCount > 0 || bought) && !viewerIsHigh) {
        const std::string label(bought ? words.buyer : ended ? words.winningBidder : words.highBidder);
        const std::string who = bought ? a.boughtBy : a.highBidder;
        // A missing name is treated like a hidden one. Only the open form draws a feedback count
        // from rng, so the description after it changes when this row first shows a name; the
        // filler from Shell() does not.
        if (a.privateBidders || who.empty())
            highRow = "<span class=\"vi-hb\">" + label + " <span class=\"vi-private\">" +
                      std::string(words.privateBidder) + "</span></span>";
        else
            highRow = "<span class=\"vi-hb\">" + label + " <a href=\"" + base + "/member?id=" + HtmlEscape(who) +
                      "\">" + HtmlEscape(who) + "</a></span> (<a href=\"" + base + "/feedback?id=" + HtmlEscape(who) +
                      "\">" + std::to_string(rng.Below(500)) + "</a>)";
    }

    if (motors) {
        h << "<table class=\"mtr-box\" cellspacing=\"0\">\n";
        // A fixed-price item has neither a current price nor bids, so both rows are left out and
        // the price appears only in the Buy It Now part.
        if (!a.fixedPrice)
            h << "<tr><td class=\"mtr-price-lbl\">" << priceLabel << "</td><td class=\"mtr-price\">"
              << price(a.currentCents) << "</td></tr>\n";
        // Without this row a client cannot tell from the time alone whether the item has ended or
        // has no clock.
        if (!ended && a.hasClock)
            h << "<tr><td class=\"mtr-lbl\">" << words.timeLeft << "</td><td class=\"mtr-time\">"
              << MotorsTimeLeftText(a.endTime, ctx.now) << "</td></tr>\n";
        if (!a.fixedPrice)
            h << "<tr><td class=\"mtr-lbl\">Bids:</td><td class=\"mtr-bids\"><a href=\"" << base
              << "/bids?item=" << a.item << "\">" << a.bidCount << "</a></td></tr>\n";
        if (!highRow.empty()) h << "<tr><td class=\"mtr-lbl\">&nbsp;</td><td>" << highRow << "</td></tr>\n";
        if (a.quantity > 1)
            h << "<tr><td class=\"mtr-lbl\">" << words.quantityLabel << "</td><td><span class=\"vi-qty\">" << a.quantity
              << " " << words.available << "</span></td></tr>\n";
        if (ReserveNotMet(a))
            h << "<tr><td colspan=\"2\"><span class=\"mtr-reserve\">" << words.reserveNotMet << "</span></td></tr>\n";
        h << "</table>\n";
        // The purchase form disappears as soon as the item is over. After a purchase the sold line
        // below shows buyNowCents, which therefore has to keep its value.
        if (a.buyNowCents > 0 && !ended)
            h << "<form name=\"mtrBin\" method=\"get\" action=\"" << base << "/offer\"><div class=\"mtr-bin\">"
              << words.buyNowPrice << " <b>" << price(a.buyNowCents) << "</b> <input type=\"hidden\" name=\"mode\" "
              << "value=\"bin\"><input type=\"hidden\" name=\"item\" value=\"" << a.item
              << "\"><input type=\"submit\" class=\"mtr-bin-btn\" value=\"" << words.buyNowButton
              << "\"></div></form>\n";
        if (bought)
            h << "<div class=\"mtr-bin-sold\">" << words.soldFor << " <b>" << price(a.buyNowCents) << "</b></div>\n";
    } else {
        h << "<table class=\"vi-bidbox\" cellspacing=\"0\" cellpadding=\"2\">\n";
        if (!a.fixedPrice)
            h << "<tr><th class=\"vi-lbl\" id=\"vi-price-lbl\">" << priceLabel
              << "</th><td><span class=\"vi-price\" id=\"vi-price\">" << price(a.currentCents) << "</span></td></tr>\n";
        if (!ended && a.hasClock)
            h << "<tr><th class=\"vi-lbl\">" << words.timeLeft << "</th><td>" << TimeLeftSpan(a, ctx)
              << " <span class=\"vi-end\">(" << DateText(a.endTime, loc) << ")</span></td></tr>\n";
        // The end date is added only when the item has a clock. For an item ended early it is
        // still the planned endTime, not the moment at which it was ended.
        if (ended)
            h << "<tr><th class=\"vi-lbl\">" << words.endedLabel
              << "</th><td><span class=\"vi-status\" id=\"vi-ended\">" << words.endedText << "</span>"
              << (a.hasClock ? " <span class=\"vi-end\">(" + DateText(a.endTime, loc) + ")</span>" : std::string())
              << "</td></tr>\n";
        if (!a.fixedPrice)
            h << "<tr><th class=\"vi-lbl\">" << words.bidHistory << "</th><td><a class=\"vi-bids\" href=\"" << base
              << "/bids?item=" << a.item << "\">" << BidsText(a.bidCount, words) << "</a></td></tr>\n";
        if (!highRow.empty()) h << "<tr><th class=\"vi-lbl\">&nbsp;</th><td>" << highRow << "</td></tr>\n";
        if (a.quantity > 1)
            h << "<tr><th class=\"vi-lbl\">" << words.quantityLabel << "</th><td><span class=\"vi-qty\">" << a.quantity
              << " " << words.available << "</span></td></tr>\n";
        if (ReserveNotMet(a))
            h << "<tr><td colspan=\"2\"><span class=\"vi-reserve-nm\">" << words.reserveNotMet << "</span></td></tr>\n";
        // The address is written with &amp; as HTML requires, so a client has to decode it before
        // use to get the mode, item and quant parameters.
        if (a.buyNowCents > 0 && !ended)
            h << "<tr><th class=\"vi-lbl\">" << words.buyNowPrice << "</th><td><span class=\"vi-bin-price\" "
              << "id=\"vi-bin-price\">" << price(a.buyNowCents) << "</span> <a class=\"vi-btn vi-btn-bin\" "
              << "id=\"vi-bin-btn\" href=\"" << base << "/offer?mode=bin&amp;item=" << a.item << "&amp;quant=1\">"
              << words.buyNowButton << "</a></td></tr>\n";
        if (bought)
            h << "<tr><th class=\"vi-lbl\">" << words.soldFor << "</th><td><span class=\"vi-bin-sold\" "
              << "id=\"vi-bin-sold\">" << price(a.buyNowCents) << "</span></td></tr>\n";
        h << "</table>\n";
    }
    // The amount in brackets is the lowest bid accepted at present. With bids at 2500 US $ cents
    // the step is 100, so the page shows "US $26.00". The form sends its values as a query to
    // /offer, with maxbid left empty for the buyer.
    if (!ended && !a.fixedPrice)
        h << "<form name=\"PlaceBidForm\" method=\"get\" action=\"" << base << "/offer\">"
          << "<input type=\"hidden\" name=\"mode\" value=\"bid\"><input type=\"hidden\" name=\"item\" value=\""
          << a.item << "\"><input type=\"text\" name=\"maxbid\" size=\"10\" value=\"\"> <input type=\"submit\" value=\""
          << words.placeBid << "\"> <span class=\"vi-minbid\">(" << price(MinimumBidCents(a, CurrencyOf(a, loc)))
          << ")</span></form>\n";
    h << "</td>\n<td class=\"vi-side\" valign=\"top\">\n" << SellerBox(a, ctx, rng) << "</td>\n</tr></table>\n";

    h << "<div class=\"vi-sect\"><h2>" << loc.description << "</h2><div id=\"vi-desc\">\n";
    AppendDescription(h.s, rng, a.descriptionBytes);
    h << "</div></div>\n";
    if (!a.shipping.empty())
        h << "<div class=\"vi-sect\"><h2>" << loc.shippingTitle << "</h2>\n"
          << ShippingTable(a, loc, motors) << "</div>\n";
    // A description above 50,000 bytes marks a page meant to be large, so the similar items and
    // the scripts grow as well. At exactly 50,000 the normal sizes still apply.
    const int similar = a.descriptionBytes > 50000 ? 60 : 12;
    h << "<div class=\"vi-sect\"><h2>Similar items</h2>\n" << SimilarItems(a, ctx, rng, similar) << "</div>\n";
    const std::size_t scripts = a.descriptionBytes > 50000 ? 40000 : 24000;
    // The title goes in unescaped because Shell() escapes it. The seed differs by one from the
    // body's, so the menus do not repeat the words of the description.
    return Shell(ctx, a.title, SeedOf(a.item) + 1, scripts, h.s);
}

// Shown in place of the item page, so it holds the item number but not the title or any price. The
// form goes to the https address, while ru carries the http address of the item page to return to.
std::string AdultGatePage(const Auction& a, const PageContext& ctx) {
    Html h;
    h << "<h1>Adults only</h1>\n<p>The item " << a.item << " is listed in a category for adults. To see it, "
      << "confirm that you are of age.</p>\n<form name=\"AdultSignInForm\" method=\"post\" action=\""
      << ctx.LocBase(true) << "/isapi\">\n"
      << "<input type=\"hidden\" id=\"MfcISAPICommand\" name=\"MfcISAPICommand\" value=\"AdultSignIn\">\n"
      << "<input type=\"hidden\" name=\"ru\" value=\"" << ctx.LocBase(false) << "/itm?item=" << a.item << "\">\n"
      << "<input type=\"submit\" name=\"Submit\" value=\"I agree\">\n</form>\n";
    return Shell(ctx, "Adults only", SeedOf(a.item) + 2, 6000, h.s);
}

// The seed is fixed because there may be no auction to derive one from. what is escaped here, so a
// requested path or number can be passed in as received.
std::string NotFoundPage(const PageContext& ctx, std::string_view what) {
    return Shell(ctx, "Page not found", 3, 2000,
                 "<h1>We could not find this page</h1>\n<p>" + HtmlEscape(what) + "</p>\n");
}

// The first step of a bid: it shows the amount again and hands the client the hidden values that
// the commit request must send back. maxBid and quantity are repeated as the client wrote them,
// only escaped. uiid, key and pass are written without escaping and must not contain HTML
// characters.
std::string BidFormPage(const Auction& a, const PageContext& ctx, const FormValues& v) {
    const LocationInfo& loc = *ctx.loc;
    Html h;
    h << "<h1 class=\"of-title\">Review and confirm your bid</h1>\n"
      << OfferTitle(a, loc) << "<table class=\"of-sum\"><tr><th>" << loc.currentBid << "</th><td>"
      << FormatPrice(a.currentCents, a, loc, false) << "</td></tr><tr><th>Your maximum bid:</th><td>"
      << HtmlEscape(v.maxBid) << "</td></tr><tr><th>" << loc.timeLeft << "</th><td>" << TimeLeftSpan(a, ctx)
      << "</td></tr></table>\n"
      << "<form name=\"ConfirmBidForm\" method=\"get\" action=\"" << ctx.LocBase(false) << "/offer/commit\">\n"
      << "<input type=\"hidden\" name=\"mode\" value=\"bid\">\n"
      << "<input type=\"hidden\" name=\"item\" value=\"" << a.item << "\">\n"
      << "<input type=\"hidden\" name=\"maxbid\" value=\"" << HtmlEscape(v.maxBid) << "\">\n"
      << "<input type=\"hidden\" name=\"uiid\" value=\"" << v.uiid << "\">\n"
      << "<input type=\"hidden\" name=\"key\" value=\"" << v.key << "\">\n"
      << "<input type=\"hidden\" name=\"pass\" value=\"" << v.pass << "\">\n"
      << "<input type=\"hidden\" name=\"quant\" value=\"" << HtmlEscape(v.quantity) << "\">\n"
      << "<input type=\"submit\" value=\"Confirm bid\">\n</form>\n";
    return Shell(ctx, "Confirm bid", SeedOf(a.item) + 4, 8000, h.s);
}

// The first step of a purchase, in two forms that depend on immediatePayment. Unlike the bid form,
// neither carries a key or pass value.
std::string BuyItNowFormPage(const Auction& a, const PageContext& ctx, const FormValues& v) {
    const LocationInfo& loc = *ctx.loc;
    Html h;
    h << "<h1 class=\"of-title\">Review and commit to buy</h1>\n"
      << OfferTitle(a, loc) << "<p>" << loc.buyNowPrice << " " << FormatPrice(a.buyNowCents, a, loc, false) << "</p>\n";
    // This variant posts to the https checkout and has no uiid or quantity. A client that looks
    // for uiid finds none, and can recognise the case by the form name "pageForm".
    if (a.immediatePayment) {
        h << "<p>The seller requires immediate payment.</p>\n<form name=\"pageForm\" method=\"post\" action=\""
          << ctx.LocBase(true) << "/checkout\">\n"
          << "<input type=\"hidden\" name=\"MfcISAPICommand\" value=\"CheckoutProcessor\">\n"
          << "<input type=\"hidden\" name=\"item\" value=\"" << a.item << "\">\n"
          << "<input type=\"submit\" value=\"Commit to buy and pay now\">\n</form>\n";
    } else {
        h << "<form name=\"BinConfirmForm\" method=\"get\" action=\"" << ctx.LocBase(false) << "/offer/commit\">\n"
          << "<input type=\"hidden\" name=\"mode\" value=\"bin\">\n"
          << "<input type=\"hidden\" name=\"item\" value=\"" << a.item << "\">\n"
          << "<input type=\"hidden\" name=\"uiid\" value=\"" << v.uiid << "\">\n"
          << "<input type=\"hidden\" name=\"quant\" value=\"" << HtmlEscape(v.quantity) << "\">\n"
          << "<input type=\"submit\" value=\"Commit to buy\">\n</form>\n";
    }
    return Shell(ctx, "Buy It Now", SeedOf(a.item) + 5, 8000, h.s);
}

// Turns one decided answer into a page with its marker. It checks nothing against the auction:
// whether a bid is too low or an auction over must be settled before the call. amountCents is used
// only for an accepted bid, and reminderId only for the reminder.
std::string OfferAnswerPage(OfferAnswer answer, const Auction& a, const PageContext& ctx, bool buyItNow,
                            int64_t amountCents, uint64_t reminderId) {
    const LocationInfo& loc = *ctx.loc;
    // Returns a complete sign-in page at once, so the SignIn label inside the switch is never
    // reached.
    if (answer == OfferAnswer::SignIn) return SignInPage(ctx, "");
    auto price = [&](int64_t cents) {
        return FormatPrice(cents, a, loc, false);
    };
    // The id is the marker that clients look for; the sentence is only for people. text is written
    // as it is, so it must already be fit for HTML.
    auto error = [](const char* id, const std::string& text) {
        return "<div class=\"errmsg\" id=\"" + std::string(id) + "\">" + text + "</div>\n";
    };
    Html h;
    std::string title = buyItNow ? "Buy It Now" : "Bid";
    h << OfferTitle(a, loc);
    switch (answer) {
        // Auto should be resolved by the caller. One that still arrives here is shown as a
        // success, not as an error.
        case OfferAnswer::Auto:
        case OfferAnswer::SignIn:
        case OfferAnswer::Success:
            // Extended before it is used, because the same text serves as the heading here and as
            // the page title in Shell() below.
            title += " confirmation";
            h << "<div class=\"confirm\" id=\"OfferConfirmed\"><h2>" << title << "</h2><p>"
              << (buyItNow ? std::string("You committed to buy this item.") : std::string(loc.youAreHigh)) << "</p><p>"
              << (buyItNow ? "" : "Your maximum bid: ") << (buyItNow ? std::string() : price(amountCents))
              << "</p></div>\n";
            break;
        case OfferAnswer::Outbid:
            title += " confirmation";
            // The page holds both markers, so a client that stops at "OfferConfirmed" would take
            // an outbid bid for a leading one. It has to look for "AcceptBid_Outbid" as well.
            h << "<div class=\"confirm\" id=\"OfferConfirmed\"><h2>" << title
              << "</h2><p>Your bid was received.</p></div>\n"
              << "<div class=\"statusmsg\" id=\"AcceptBid_Outbid\">You have been outbid by another bidder. "
              << loc.currentBid << " " << price(a.currentCents) << "</div>\n";
            break;
        case OfferAnswer::TooLow:
            // Uses the same calculation as the item page, so both name the same minimum: for an
            // auction at 1000 EUR cents with bids, 1075 cents, written "10,75 EUR" for Germany.
            h << error("MakeBidErrorMinBid",
                       "Please enter " + price(MinimumBidCents(a, CurrencyOf(a, loc))) + " or more.");
            break;
        case OfferAnswer::TooHigh:
            h << error("MakeBidErrorMaxBid", "Your maximum bid is higher than the amount allowed for your account.");
            break;
        case OfferAnswer::Ended: h << error("MakeBidErrorAuctionEnded", "This listing has ended."); break;
        case OfferAnswer::HighBidder:
            h << error("MakeBidErrorHighBidder", "You are already the high bidder on this item.");
            break;
        case OfferAnswer::BuyerBlocked:
            h << error("MakeBidErrorBuyerBlocked", "The seller has blocked you from bidding on their items.");
            break;
        case OfferAnswer::NoShipping:
            h << error("MakeBidErrorBuyerBlockPrefDoesNotShipToLocation",
                       "The seller does not ship to the country where you are registered.");
            break;
        case OfferAnswer::RequirementsNotMet:
            // This id is also the beginning of the ids for NoShipping and NoLinkedPayment. Only
            // the double quote that closes the attribute tells them apart, so a search without it
            // matches all three.
            h << error("MakeBidErrorBuyerBlockPref", "You do not meet the seller's buyer requirements.");
            break;
        case OfferAnswer::NoLinkedPayment:
            h << error("MakeBidErrorBuyerBlockPrefNoLinkedPayPalAccount",
                       "The seller requires a payment account linked to your account.");
            break;
        case OfferAnswer::AboveBuyItNow:
            h << error("MakeBidErrorBidGreaterThanBin_BINblock", "Your bid is above the Buy It Now price.");
            break;
        case OfferAnswer::BuyingReminder:
            h << "<h2>Buying Reminder</h2>\n<p>You have recently bid on similar items. Do you want to go on?</p>\n"
              << "<form name=\"BuyingReminder\" method=\"get\" action=\"" << ctx.LocBase(false) << "/offer/commit\">\n"
              << "<input type=\"hidden\" name=\"firedFilterId\" value=\"" << static_cast<int64_t>(reminderId) << "\">\n"
              << "<input type=\"submit\" value=\"Continue\">\n</form>\n";
            break;
        case OfferAnswer::UnknownError:
            // Neither this id nor the sentence contains a known marker, so a client ends up in its
            // handling of unknown answers.
            h << "<div class=\"errmsg\" id=\"GenericError\">We are unable to process your request right now. "
                 "Please try again later.</div>\n";
            break;
    }
    // The answer is checked as well as the auction, because a scripted Ended can be given while
    // the auction itself is still running; the page would then contradict itself. For the rest,
    // the span is empty when there is no time to show.
    if (answer != OfferAnswer::Ended) {
        const std::string span = TimeLeftSpan(a, ctx);
        if (!span.empty()) h << "<p>" << loc.timeLeft << " " << span << "</p>\n";
    }
    return Shell(ctx, title, SeedOf(a.item) + 6, 8000, h.s);
}

std::string SignInPage(const PageContext& ctx, std::string_view error) {
    Html h;
    // The errmsg element is always present. Without an error it holds only line breaks and spaces,
    // so a client must trim the text before it decides that the sign-in failed.
    h << "<h1>Sign in</h1>\n<div id=\"errf\"><span class=\"sd-err\" id=\"errmsg\">"
      << (error.empty() ? std::string("\n  \n") : HtmlEscape(error)) << "</span></div>\n"
      << "<form name=\"SignInForm\" id=\"SignInForm\" method=\"post\" action=\""
      << HtmlEscape(ctx.signInAction.empty() ? ctx.LocBase(true) + "/isapi" : ctx.signInAction) << "\">\n"
      << "<input type=\"hidden\" name=\"MfcISAPICommand\" value=\"SignInWelcome\">\n"
      << "<input type=\"hidden\" name=\"siteid\" value=\"0\">\n"
      << "<input type=\"hidden\" name=\"co_partnerId\" value=\"2\">\n"
      << "<input type=\"hidden\" name=\"UsingSSL\" value=\"1\">\n"
      << "<input type=\"hidden\" name=\"ru\" value=\"\">\n"
      << "<input type=\"hidden\" name=\"pp\" value=\"\">\n"
      << "<input type=\"hidden\" name=\"i1\" value=\"-1\">\n"
      << "<label for=\"userid\">User ID</label> <input type=\"text\" name=\"userid\" id=\"userid\" size=\"27\" "
         "maxlength=\"64\" value=\"\">\n"
      << "<label for=\"pass\">Password</label> <input type=\"password\" name=\"pass\" id=\"pass\" size=\"27\" "
         "maxlength=\"64\" value=\"\">\n"
      << "<input type=\"checkbox\" name=\"keepMeSignInOption\" value=\"1\" id=\"signed_in\">\n"
      << "<input type=\"submit\" name=\"sgnBt\" value=\"Sign in securely\">\n</form>\n";
    return Shell(ctx, "Sign in", 7, 12000, h.s);
}

// The step between the password and the session: the client posts the characters together with the
// token that names the image. The user id is filled in again, but the password comes back empty
// and is not repeated in the page.
std::string SecurityConfirmationPage(const PageContext& ctx, std::string_view user, std::string_view token,
                                     std::string_view error) {
    Html h;
    h << "<h1>Security measure</h1>\n<p>Please type the characters that you see in the picture below.</p>\n";
    // Unlike SignInPage(), this leaves the error element out when there is nothing to report.
    if (!error.empty()) h << "<p><span class=\"error\">" << HtmlEscape(error) << "</span></p>\n";
    h << "<form name=\"SecurityConfirmation\" method=\"post\" action=\"" << ctx.LocBase(true) << "/isapi\">\n"
      << "<input type=\"hidden\" name=\"MfcISAPICommand\" value=\"VerifySignIn\">\n"
      << "<input type=\"hidden\" name=\"userid\" value=\"" << HtmlEscape(user) << "\">\n"
      << "<input type=\"hidden\" name=\"pass\" value=\"\">\n"
      << "<input type=\"hidden\" name=\"tokenstring\" value=\"" << token << "\">\n"
      << "<img src=\"" << ctx.LocBase(true) << "/isapi?cmd=BotImage&amp;tokenstring=" << token
      << "\" width=\"200\" height=\"60\" alt=\"\">\n"
      << "<input type=\"text\" name=\"tokentext\" size=\"10\" value=\"\">\n"
      << "<input type=\"submit\" value=\"Continue\">\n</form>\n";
    return Shell(ctx, "Security measure", 8, 6000, h.s);
}

std::string WelcomePage(const PageContext& ctx) {
    Html h;
    // ctx.viewer must already be the user who has just signed in; otherwise the greeting has no
    // name.
    h << "<h1>Welcome back, " << HtmlEscape(ctx.viewer) << "!</h1>\n<p><a href=\"" << ctx.LocBase(false)
      << "/myebay?list=watching\">Go to My eBay</a></p>\n";
    return Shell(ctx, "Welcome", 9, 6000, h.s);
}

std::string AlertSuppressorPage(const PageContext& ctx, std::string_view hidUrl) {
    Html h;
    // The address stands in the action and in hidUrl. Submitting a GET form replaces any query in
    // the action with the form's fields, so hidUrl is the place where the full address is kept.
    // Both are escaped and need decoding.
    h << "<h1>Please wait</h1>\n<form name=\"AlertSuppressor\" method=\"get\" action=\"" << HtmlEscape(hidUrl)
      << "\">\n"
      << "<input type=\"hidden\" name=\"hidUrl\" value=\"" << HtmlEscape(hidUrl) << "\">\n"
      << "<noscript><input type=\"submit\" value=\"Continue\"></noscript>\n</form>\n";
    return Shell(ctx, "Please wait", 10, 2000, h.s);
}

std::string AdultDonePage(const PageContext& ctx) {
    return Shell(ctx, "Adults only", 11, 2000, "<h1>Thank you</h1>\n<p>You can now see items for adults.</p>\n");
}

std::string MyEbayPage(const PageContext& ctx, MyEbayList list, const std::vector<ListedItem>& items, int page,
                       int pages, std::string_view nextUrl) {
    // Indexed by the value of MyEbayList, so the order must stay Watching, Bidding, Won, Lost. A
    // new list kind needs a title here, or the access below runs past the end.
    static const char* const kTitles[] = {"Items I'm watching", "Items I'm bidding on", "Items I've won",
                                          "Items I didn't win"};
    Html h;
    h << "<h1>My eBay: " << kTitles[static_cast<int>(list)] << "</h1>\n<table class=\"my-list\" cellspacing=\"0\">\n"
      << "<tr class=\"my-hd\"><th>Item</th><th>Price</th></tr>\n";
    // Titles are escaped, but price is written as it comes and must already be valid HTML. An
    // empty list still gives the table with its heading row.
    for (const ListedItem& it : items)
        h << "<tr class=\"my-item\" id=\"item" << it.item << "\"><td><a href=\"" << ctx.LocBase(false)
          << "/itm?item=" << it.item << "\">" << HtmlEscape(it.title) << "</a></td><td>" << it.price << "</td></tr>\n";
    h << "</table>\n<div class=\"my-pager\">Page " << page << " of " << pages;
    // An empty nextUrl marks the last page. A client should follow this link until it is missing;
    // page and pages are only printed and not checked against each other.
    if (!nextUrl.empty()) h << " <a class=\"my-next\" href=\"" << HtmlEscape(nextUrl) << "\">Next</a>";
    h << "</div>\n";
    // The page number is part of the seed, so the pages of one list differ in their menus and
    // scripts too.
    return Shell(ctx, "My eBay", 12 + static_cast<uint64_t>(page), 10000, h.s);
}

std::string FillerBlock(uint64_t seed, std::size_t bytes) {
    Rng rng{seed};
    std::string out;
    out.reserve(bytes + 256);
    // Writes at least the size asked for, and the resize below then cuts it to exactly that many
    // bytes. The last statement may end in the middle, so the block serves as bulk and not as
    // script to be run.
    AppendScript(out, rng, bytes);
    out.resize(bytes);
    return out;
}

// Shell() writes this into the page's meta tag. It depends on the same utf8 flag as Finish(), so
// that the declared character set and the bytes change together.
std::string ContentType(const LocationInfo& loc) {
    return loc.utf8 ? "text/html; charset=UTF-8" : "text/html; charset=ISO-8859-1";
}

std::string Cp1252ToUtf8(std::string_view text) {
    // Code points of the bytes 0x80 to 0x9F; the five undefined bytes keep their own value.
    static constexpr uint16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                           0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                           0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                           0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    // The unsigned type matters: as a signed char, bytes from 0x80 up would be negative and would
    // pass the test for plain ASCII.
    for (unsigned char c : text) {
        uint32_t cp = c;
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        // Only 0x80 to 0x9F need the table; from 0xA0 up the byte is its own code point.
        if (c < 0xA0) cp = kHigh[c - 0x80];
        // Two bytes reach up to 0x7FF: 0xF6 becomes C3 B6. Larger values take three: 0x80 maps to
        // 0x20AC and becomes E2 82 AC. The table holds 16-bit values, so four bytes are never
        // needed.
        if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Call this once, on the complete page. A second call would read the UTF-8 bytes as Windows-1252
// and encode them again, so that one letter such as 0xF6 ends up as two wrong ones. For other
// Locations the page is returned unchanged.
std::string Finish(std::string page, const LocationInfo& loc) { return loc.utf8 ? Cp1252ToUtf8(page) : page; }

}  // namespace fakesite::detail
