// The fake site's own site profile: every value that its pages answer, for both Locations.
//
// The patterns are written from the same word tables as the pages (Pages.cpp), and every one of
// them starts with a literal piece of markup, so that a search over a large page stays cheap.
#include <string>

#include "tests/fakesite/Pages.h"

namespace fakesite::detail {

namespace {

// Opens a section such as [US/item_view]. Lines written by Value() afterwards belong to the last
// section opened, so the order of the calls in Location() decides where an entry ends up.
void Section(std::string& out, const LocationInfo& loc, const char* section) {
    out += "\n[";
    out += loc.name;
    out += "/";
    out += section;
    out += "]\n";
}

// Writes one "name = value" line. The value goes out unescaped, so it must not hold a line break.
// Patterns spell white space as \s, which reaches the profile as a backslash and a letter for the
// regex engine to read.
void Value(std::string& out, const char* name, const std::string& value) {
    out += name;
    out += " = ";
    out += value;
    out += "\n";
}

// A server section holds one entry with an empty name, so its line starts with "=". A reader asks
// for it with an empty name, as the profile test does for "URL".
void Server(std::string& out, const LocationInfo& loc, const char* section, const std::string& base) {
    Section(out, loc, section);
    out += "= " + base + "\n";
}

// The time-left pattern of the standard layout: each unit optional, groups 1 to 4 = days,
// hours, minutes, seconds.
std::string TimeLeftPattern(const LocationInfo& loc) {
    // The literal tag in front ties the four groups to this one element, since number-and-unit
    // text alone could match elsewhere on the page.
    std::string p = "<span class=\"vi-tl\" id=\"vi-time-left\">";
    // The unit words come from the Location's table and are escaped so that a special character in
    // one is taken literally. A missing unit leaves its group empty: 1 h 2 min 3 s gives "", "1",
    // "02", "03", and 50 h 10 min gives "2", "02", "", "".
    p += "(?:([0-9]+)" + RegexEscape(loc.unitDays) + "\\s*)?";
    p += "(?:([0-9]+)" + RegexEscape(loc.unitHours) + "\\s*)?";
    p += "(?:([0-9]+)" + RegexEscape(loc.unitMinutes) + "\\s*)?";
    // Seconds come last and are followed directly by the closing tag, so text the four units do
    // not explain makes the whole pattern fail instead of matching in part.
    p += "(?:([0-9]+)" + RegexEscape(loc.unitSeconds) + ")?</span>";
    return p;
}

// Writes a Location's complete block: the servers first, then the sections for item page, offer
// form, commit, My eBay lists and sign-in. Both Locations share the markup in the patterns; the
// path prefix, the time units and the shipping headers differ.
void Location(std::string& out, const LocationInfo& loc, const std::string& httpBase, const std::string& httpsBase) {
    const std::string p = "/" + std::string(loc.prefix);
    out += "\n# ---- Location " + std::string(loc.name) + " ----\n";
    Server(out, loc, "URL", httpBase);
    Server(out, loc, "OfferURL", httpBase);
    // Sign-in is the one server on the HTTPS base; the rest of the site is read over HTTP.
    Server(out, loc, "SignInURL", httpsBase);
    Server(out, loc, "MyEbayURL", httpBase);
    out += "# The picture server of the thumbnails (\"/pict/\" + item + \"8080_0.jpg\").\n";
    Server(out, loc, "PictureURL", httpBase);

    Section(out, loc, "item_view");
    Value(out, "HTTPObject", p + "/itm");
    Value(out, "HTTPData", "item=%[ITEM]");
    // [^<]* cannot run past the next tag, so the group stays inside its element however long the
    // page is.
    Value(out, "title", "<h1 class=\"vi-title\" id=\"vi-title\">([^<]*)</h1>");
    Value(out, "title2", "<h1 class=\"mtr-title\">([^<]*)</h1>");
    Value(out, "seller_id", "<span class=\"vi-seller-name\">([^<]*)</span>");
    // Group 1 is the label and group 2 the number. The label excludes digits, so it cannot swallow
    // the front of the number: for 13 the group holds "13", not "3".
    Value(out, "quantity", "<span class=\"vi-qty\">([^<0-9]*)([0-9]+)");
    // The plain name and the one ending in 3 read the standard layout, those ending in 2 and 4 the
    // Motors layout. The last two match the price of an item already bought, which has its own
    // markup, so a sold item does not look as if it could still be bought.
    Value(out, "buy_now_price", "<span class=\"vi-bin-price\" id=\"vi-bin-price\">([^<]+)</span>");
    Value(out, "buy_now_price2", "<div class=\"mtr-bin\">[^<]*<b>([^<]+)</b>");
    Value(out, "buy_now_price3", "<span class=\"vi-bin-sold\" id=\"vi-bin-sold\">([^<]+)</span>");
    Value(out, "buy_now_price4", "<div class=\"mtr-bin-sold\">[^<]*<b>([^<]+)</b>");
    // Group 1 keeps the label and group 2 the price, so a reader can tell a starting bid from a
    // current one.
    Value(out, "current_bid",
          "<th class=\"vi-lbl\" id=\"vi-price-lbl\">([^<]*)</th><td><span class=\"vi-price\" "
          "id=\"vi-price\">([^<]+)</span>");
    Value(out, "current_bid2", "<td class=\"mtr-price-lbl\">([^<]*)</td><td class=\"mtr-price\">([^<]+)</td>");
    Value(out, "remaining_time", TimeLeftPattern(loc));
    // Unlike the standard layout, the unit words are fixed English here, whatever the Location.
    Value(out, "remaining_time2",
          "<td class=\"mtr-time\">(?:([0-9]+) days?\\s*)?(?:([0-9]+) hours?\\s*)?(?:([0-9]+) mins?\\s*)?"
          "(?:([0-9]+) secs?)?</td>");
    Value(out, "is_ended", "<span class=\"vi-status\" id=\"vi-ended\">");
    Value(out, "is_ended2", "<div class=\"mtr-ended\">");
    // The tag is left open at the end, so further attributes may follow the class.
    Value(out, "is_buyer", "<div class=\"vi-congrats\"");
    Value(out, "is_buyer2", "<div class=\"mtr-congrats\"");
    Value(out, "buy_now_button", "<a class=\"vi-btn vi-btn-bin\" id=\"vi-bin-btn\"");
    Value(out, "buy_now_button2", "<input type=\"submit\" class=\"mtr-bin-btn\"");
    Value(out, "bid_count", "<a class=\"vi-bids\" href=\"([^\"]*)\">([0-9]+)");
    Value(out, "bid_count2", "<td class=\"mtr-bids\"><a href=\"([^\"]*)\">([0-9]+)");
    Value(out, "is_high_bidder", "<div class=\"vi-hb-you\" id=\"vi-hb-you\">");
    Value(out, "is_high_bidder2", "<div class=\"mtr-hb-you\"");
    Value(out, "high_bidder", "<span class=\"vi-hb\">([^<]*)<a href=\"([^\"]*)\">([^<]+)</a>");
    Value(out, "is_reserve_not_met", "<span class=\"vi-reserve-nm\">");
    Value(out, "is_reserve_not_met2", "<span class=\"mtr-reserve\">");
    // %[SHIPPING_COST] must be replaced by the cost header's text before use. Group 1 is then the
    // remaining header cells and group 2 the rows below them.
    Value(out, "shipping_options_table",
          "<table class=\"vi-ship\" id=\"vi-ship\" cellspacing=\"0\">\\s*<tr class=\"vi-ship-hd\"><th>%[SHIPPING_COST]"
          "</th>(.*?)</tr>(.*?)</table>");
    Value(out, "shipping_options_headers", "<th>(.*?)</th>");
    Value(out, "shipping_options_header_shipping_cost", std::string(loc.shippingCost));
    Value(out, "shipping_options_header_available_to", std::string(loc.availableTo));
    // Group 1 is the cost cell. %[COLUMNS] is replaced by one shipping_options_column for each
    // further column, so three more columns give groups 2 to 4.
    Value(out, "shipping_options_row", "<tr class=\"vi-ship-row\"><td>(.*?)</td>%[COLUMNS]</tr>");
    Value(out, "shipping_options_column", "\\s*<td>(.*?)</td>");

    Section(out, loc, "bid_setup");
    Value(out, "HTTPObject", p + "/offer");
    Value(out, "HTTPData", "mode=bid&item=%[ITEM]&maxbid=%[MAXBID]&quant=%[QUANT]");
    Value(out, "HTTPDataBuyItNow", "mode=bin&item=%[ITEM]&quant=%[QUANT]");
    Value(out, "param_max_bid", "<input type=\"hidden\" name=\"maxbid\" value=\"([^\"]*)\"");
    Value(out, "param_pass", "<input type=\"hidden\" name=\"pass\" value=\"([^\"]*)\"");
    Value(out, "param_key", "<input type=\"hidden\" name=\"key\" value=\"([^\"]*)\"");
    // The checkout form for immediate payment has no uiid field, so this pattern finds nothing
    // there.
    Value(out, "param_uiid", "<input type=\"hidden\" name=\"uiid\" value=\"([^\"]*)\"");

    Section(out, loc, "bid_commit");
    Value(out, "HTTPObject", p + "/offer/commit");
    Value(out, "HTTPData",
          "mode=bid&item=%[ITEM]&uiid=%[UIID]&maxbid=%[MAXBID]&key=%[BIDKEY]&user=%[USERID]&pass=%[PASSWORD]"
          "&quant=%[QUANT]");
    Value(out, "HTTPDataBuyItNow", "mode=bin&item=%[ITEM]&uiid=%[UIID]&quant=%[QUANT]");
    // The outbid page carries this text too, so finding it means the offer was taken, not that the
    // bidder leads.
    Value(out, "bid_commit_exp", "id=\"OfferConfirmed\"");

    Section(out, loc, "import_items");
    Value(out, "HTTPObject", p + "/myebay?list=watching");
    Value(out, "HTTPObject_bidding", p + "/myebay?list=bidding");
    Value(out, "HTTPObject_won", p + "/myebay?list=won");
    Value(out, "HTTPObject_lost", p + "/myebay?list=lost");
    Value(out, "item_exp", "<tr class=\"my-item\" id=\"item([0-9]+)\"");
    // The link may be an anchor or a link element, so the address is in group 1 or group 2 and the
    // other stays empty. It is HTML text, where "&" is written "&amp;".
    Value(out, "next_page", "<a class=\"my-next\" href=\"([^\"]*)\"|<link rel=\"next\" href=\"([^\"]*)\"");

    Section(out, loc, "account");
    Value(out, "presigninobject", p + "/signin");
    Value(out, "HTTPObject", p + "/isapi");
    Value(out, "signin_bot_image", "cmd=BotImage&tokenstring=%[TOKENSTRING]");
    Value(out, "signin_error_message", "<span class=\"sd-err\" id=\"errmsg\">(.*?)</span>");
}

}  // namespace

std::string SiteProfileText(const std::string& httpBase, const std::string& httpsBase) {
    std::string out =
        "# Site profile of the loopback auction site (tests/fakesite). Written at every start: the\n"
        "# ports change from run to run. Item pages, offers and My eBay go over http, the sign-in over\n"
        "# https (its CA certificate is ca.pem beside this file).\n"
        "# Update check: " +
        httpBase +
        "/SoftwareRegistration/check_version_extended.php\n"
        "# Log upload:   " +
        httpBase +
        "/support/crash_report.php\n"
        "# Report upload: " +
        httpBase + "/Feedback/crash_report.php\n";
    // The bases carry the ports of this run, so the text is only valid for servers already bound
    // to them.
    for (const LocationInfo& loc : AllLocations()) Location(out, loc, httpBase, httpsBase);
    return out;
}

}  // namespace fakesite::detail
