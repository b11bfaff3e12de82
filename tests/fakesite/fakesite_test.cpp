// The loopback auction site: its pages read through its own site profile, the offer answers,
// sign-in over HTTPS with the generated CA, My eBay paging, faults and the request record.
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Quillbeam/engine/site/EbayInfo.h"
#include "Quillbeam/engine/site/RegEx.h"
#include "tests/fakesite/FakeSite.h"
#include "tests/support/TempDir.h"
#include "tests/support/TimeScale.h"

namespace {

using namespace fakesite;
using namespace std::chrono_literals;

const std::string kUser = "testbuyer";
// The "&" is deliberate: sent unencoded in a form it would end the password field early, so a
// sign-in succeeds only if the encoding is right.
const std::string kPassword = "s3cret&pass";
const std::string kItem = "120000000001";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Returns the session id from the first Set-Cookie header that starts with "sid=", or an empty
// string when the request failed or no such cookie was set. For "sid=abc; Path=/" the semicolon is
// at 7, so 7 - 4 = 3 characters are taken. Without a semicolon the count becomes huge and substr
// runs to the end.
std::string CookieOf(const httplib::Result& res) {
    if (!res) return {};
    for (std::size_t i = 0, n = res->get_header_value_count("Set-Cookie"); i < n; ++i) {
        const std::string value = res->get_header_value("Set-Cookie", i);
        if (value.rfind("sid=", 0) == 0) return value.substr(4, value.find(';') - 4);
    }
    return {};
}

// Turns "&amp;" back into "&", the one entity the links here need. The search restarts from the
// front, so "&amp;amp;" also ends as "&"; each replacement shortens the text by four characters,
// so the loop ends.
std::string Unescape(std::string text) {
    for (std::size_t at; (at = text.find("&amp;")) != std::string::npos;) text.replace(at, 5, "&");
    return text;
}

// Gives each test its own running site, a clock that moves only when told to, and a plain HTTP
// client. Value() and Find() read the pages through the profile the site wrote, so a test fails
// when the page and its pattern disagree.
class FakeSiteTest : public ::testing::Test {
protected:
    // Start() must come first: the ports and the profile's path are asked for only once it has
    // succeeded.
    void SetUp() override {
        ASSERT_TRUE(site.Start()) << site.LastError();
        profile.emplace("QUILLBEAM_SITE_PROFILE", site.ProfilePath());
        http = std::make_unique<httplib::Client>("127.0.0.1", site.HttpPort());
        http->set_read_timeout(qbtest::ScaledCount(30), 0);
        // Paths go out exactly as written. Tests therefore encode their own parameters, and the
        // recorded query can be compared character by character.
        http->set_url_encode(false);
    }

    // Verification stays on in both cases. With trustSite false the client simply does not know
    // the test CA, so its requests must fail.
    std::unique_ptr<httplib::SSLClient> Https(bool trustSite = true) {
        auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", site.HttpsPort());
        if (trustSite) client->set_ca_cert_path(site.CaFile().c_str());
        client->enable_server_certificate_verification(true);
        return client;
    }

    // An empty sid gives no Cookie header at all, which is how a visitor who is not signed in
    // looks.
    static httplib::Headers Cookie(const std::string& sid) {
        return sid.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", "sid=" + sid}};
    }

    // Uses EXPECT because gtest's ASSERT macros only work in functions returning void. After a
    // failed connection the failure is recorded and the empty body lets the test carry on.
    std::string Get(const std::string& path, const std::string& sid = {}, int expectStatus = 200) {
        auto res = http->Get(path.c_str(), Cookie(sid));
        EXPECT_TRUE(res) << path;
        if (!res) return {};
        EXPECT_EQ(res->status, expectStatus) << path;
        return res->body;
    }

    // A site value from the profile that Start() wrote, read through the engine's provider.
    static std::string Value(const std::string& location, const std::string& section, const std::string& name) {
        // The request starts zeroed and at most size - 1 characters are copied, so the fields stay
        // terminated even when a name is cut.
        EbayInfoRequest request{};
        std::strncpy(request.location, location.c_str(), kEbayInfoFieldSize - 1);
        std::strncpy(request.section, section.c_str(), kEbayInfoFieldSize - 1);
        std::strncpy(request.name, name.c_str(), kEbayInfoFieldSize - 1);
        char answer[kEbayInfoAnswerSize];
        EbayInfoProvider("EbayInfoGetValue", &request, answer);
        return answer;
    }

    // Searches the page with a profile pattern; the match stays in the returned RegEx.
    static std::optional<RegEx> Find(const std::string& page, const std::string& location, const std::string& section,
                                     const std::string& name, bool caseInsensitive = true) {
        // A missing or invalid pattern is recorded as a failure here. Otherwise a test expecting
        // no match would pass merely because the profile lacks the entry.
        const std::string pattern = Value(location, section, name);
        EXPECT_FALSE(pattern.empty()) << section << "/" << name;
        RegEx re(pattern, caseInsensitive);
        EXPECT_TRUE(re.IsValid()) << name << ": " << re.ErrorText();
        if (!re.Search(page)) return std::nullopt;
        return re;
    }

    // Declared before the site, which holds a pointer to it: members are destroyed in reverse
    // order, so the clock outlives the site.
    platform::ManualClock clock;
    FakeSite site{Options{&clock}};
    // Optional because the path it sets is known only after Start().
    std::optional<qbtest::ScopedEnv> profile;
    std::unique_ptr<httplib::Client> http;
};

// --- Profile -------------------------------------------------------------------------------

TEST_F(FakeSiteTest, ProfileNamesTheSiteServersWithTheirPortsForBothLocations) {
    char servers[kEbayInfoAnswerSize];
    // The provider lists the Locations, separated by a comma, in the order the profile has them.
    EbayInfoProvider("EbayInfoGetServers", nullptr, servers);
    EXPECT_STREQ(servers, "US,Germany");
    for (const char* loc : {"US", "Germany"}) {
        SCOPED_TRACE(loc);
        // An empty name reads the section's nameless "= address" entry.
        EXPECT_EQ(Value(loc, "URL", ""), site.HttpBase());
        EXPECT_EQ(Value(loc, "OfferURL", ""), site.HttpBase());
        EXPECT_EQ(Value(loc, "MyEbayURL", ""), site.HttpBase());
        EXPECT_EQ(Value(loc, "SignInURL", ""), site.HttpsBase());
        EXPECT_EQ(Value(loc, "PictureURL", ""), site.HttpBase());
    }
    EXPECT_EQ(Value("US", "item_view", "HTTPObject"), "/us/itm");
    EXPECT_EQ(Value("Germany", "item_view", "HTTPObject"), "/de/itm");
    // A German word proves that the Location's own table was used, not just its path prefix.
    EXPECT_EQ(Value("Germany", "item_view", "shipping_options_header_shipping_cost"), "Versandkosten");
}

// --- Item pages ------------------------------------------------------------------------------

struct TimeLeftCase {
    const char* location;
    std::chrono::seconds left;
    const char* days;
    const char* hours;
    const char* minutes;
    const char* seconds;
};

// The backlog of this process's listening socket on 127.0.0.1:`port`, or -1 when none is found.
int ListenBacklog(int port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        int listening = 0;
        socklen_t length = sizeof listening;
        // SO_ACCEPTCONN fails on files and pipes and is zero on connected sockets, so both are
        // skipped, and so is the descriptor the directory walk itself has open.
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening) continue;
        sockaddr_in address{};
        // getsockname uses the length as input and output, so it is set again before the call.
        length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET ||
            ntohs(address.sin_port) != port)
            continue;
        tcp_info info{};
        length = sizeof info;
        if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
        return static_cast<int>(info.tcpi_sacked);  // a listening socket's largest accept queue
    }
    return -1;
}

// Two hundred workers connect in the same moment at an auction's end: a shallow backlog drops
// their SYNs, and each dropped one waits a second or more for its retransmission.
TEST_F(FakeSiteTest, BothListenersTakeAThousandWaitingConnections) {
    // Linux caps a backlog at net.core.somaxconn, so this also depends on the machine: with a
    // limit below 1024 there the test fails whatever the site asks for.
    EXPECT_GE(ListenBacklog(site.HttpPort()), 1024);
    EXPECT_GE(ListenBacklog(site.HttpsPort()), 1024);
}

TEST_F(FakeSiteTest, TimeLeftCountsDownWithTheInjectedClockUntilTheAuctionEnds) {
    // The largest unit has no leading zero, the ones after it have two digits, and from a day up
    // only days and hours appear: 50 h 10 min is 2 days "02" hours with the minutes dropped.
    // Exactly two days and five minutes still shows "00" hours.
    const TimeLeftCase cases[] = {
        {"US", 1h + 2min + 3s, "", "1", "02", "03"},      {"US", 50h + 10min, "2", "02", "", ""},
        {"US", 2 * 24h + 5min, "2", "00", "", ""},        {"US", 59s, "", "", "", "59"},
        {"Germany", 1h + 2min + 3s, "", "1", "02", "03"}, {"Germany", 5min, "", "", "5", "00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.location) + " " + std::to_string(c.left.count()) + " s");
        site.PutAuction(MakeAuction(kItem, clock.Now(), c.left));
        // Making one side a std::string compares the text; two const char* would compare
        // addresses.
        const std::string prefix = c.location == std::string("US") ? "/us" : "/de";
        const std::string page = Get(prefix + "/itm?item=" + kItem);
        auto m = Find(page, c.location, "item_view", "remaining_time");
        ASSERT_TRUE(m);
        EXPECT_EQ(m->What(1), c.days);
        EXPECT_EQ(m->What(2), c.hours);
        EXPECT_EQ(m->What(3), c.minutes);
        EXPECT_EQ(m->What(4), c.seconds);
        EXPECT_FALSE(Find(page, c.location, "item_view", "is_ended"));

        // Moves exactly to the end time, so this also fixes the boundary: an auction with nothing
        // left counts as ended. The next case is placed relative to the moved clock and is not
        // affected.
        clock.Advance(c.left);
        const std::string after = Get(prefix + "/itm?item=" + kItem);
        EXPECT_FALSE(Find(after, c.location, "item_view", "remaining_time"));
        EXPECT_TRUE(Find(after, c.location, "item_view", "is_ended"));
    }
}

// What a pattern must give on a page: the text of a group, or only presence / absence.
struct Expect {
    const char* name;
    int group;  // >= 0: the text of this group; kPresent / kAbsent otherwise
    std::string text;
};
// Negative so that they cannot be taken for a group number; group 0, the whole match, stays
// usable.
constexpr int kPresent = -1;
constexpr int kAbsent = -2;

// `setup` changes a default auction just before it is placed, so a case lists only what differs.
// An empty viewer means the page is fetched without a session.
struct PageCase {
    const char* label;
    const char* location;
    std::function<void(Auction&)> setup;
    std::string viewer;
    std::vector<Expect> expects;
};

// Runs the item page patterns over the auction states they must tell apart. The kAbsent entries
// matter as much as the texts: a pattern that also matched in the wrong state would mislead
// whoever reads the page.
TEST_F(FakeSiteTest, ItemPagesAnswerTheProfilePatternsWithTheRightGroups) {
    const std::vector<PageCase> cases = {
        {"running with bids",
         "US",
         [](Auction&) {},
         "",
         {{"title", 1, "Brass ship telescope with leather case"},
          {"title2", kAbsent, ""},
          {"current_bid", 2, "US $12.50"},
          {"bid_count", 2, "3"},
          {"high_bidder", 3, "rival_bidder"},
          {"seller_id", 1, "harbour_antiques"},
          {"is_high_bidder", kAbsent, ""},
          {"is_ended", kAbsent, ""},
          {"is_buyer", kAbsent, ""},
          {"is_reserve_not_met", kAbsent, ""},
          {"buy_now_price", kAbsent, ""},
          {"buy_now_button", kAbsent, ""},
          {"quantity", kAbsent, ""}}},
        {"running with bids, German numbers and UTF-8",
         "Germany",
         [](Auction& a) {
             // Auction texts are Windows-1252, where 0xFC is the u umlaut; the German page is sent
             // as UTF-8, so C3 BC is expected. The hex escape ends by itself because "r" is not a
             // hex digit.
             a.title = "Fernglas f\xFCr Kinder";
             // 123456 cents appear as "1.234,56 EUR", which exercises both German separators and
             // the currency after the number.
             a.currentCents = 123456;
         },
         "",
         {{"title", 1, "Fernglas f\xC3\xBCr Kinder"}, {"current_bid", 2, "1.234,56 EUR"}, {"bid_count", 2, "3"}}},
        {"the viewer leads",
         "US",
         [](Auction& a) { a.highBidder = kUser; },
         kUser,
         {{"is_high_bidder", kPresent, ""}, {"is_buyer", kAbsent, ""}, {"high_bidder", kAbsent, ""}}},
        {"the viewer won",
         "US",
         [](Auction& a) {
             a.highBidder = kUser;
             // The flag alone ends the auction although its end time is still about two hours
             // away, and the time left must vanish from the page.
             a.ended = true;
         },
         kUser,
         {{"is_ended", kPresent, ""}, {"is_buyer", kPresent, ""}, {"remaining_time", kAbsent, ""}}},
        {"someone else won",
         "Germany",
         [](Auction& a) { a.ended = true; },
         kUser,
         {{"is_ended", kPresent, ""}, {"is_buyer", kAbsent, ""}, {"high_bidder", 3, "rival_bidder"}}},
        {"no bids with Buy It Now",
         "US",
         [](Auction& a) {
             // Without bids the label changes to "Starting bid:", while the count is still shown
             // as a link with 0.
             a.bidCount = 0;
             a.highBidder.clear();
             a.currentCents = 999;
             a.buyNowCents = 4900;
         },
         "",
         {{"current_bid", 1, "Starting bid:"},
          {"current_bid", 2, "US $9.99"},
          {"bid_count", 2, "0"},
          {"high_bidder", kAbsent, ""},
          {"buy_now_price", 1, "US $49.00"},
          {"buy_now_button", kPresent, ""}}},
        {"Buy It Now only, no clock",
         "Germany",
         [](Auction& a) {
             a.fixedPrice = true;
             // With no clock the page shows neither a time left nor an end, so a reader must not
             // take the missing time for an ended auction.
             a.hasClock = false;
             a.bidCount = 0;
             a.highBidder.clear();
             a.buyNowCents = 12500;
         },
         "",
         {{"current_bid", kAbsent, ""},
          {"remaining_time", kAbsent, ""},
          {"is_ended", kAbsent, ""},
          {"buy_now_price", 1, "125,00 EUR"},
          {"buy_now_button", kPresent, ""}}},
        {"bought by the viewer",
         "US",
         [](Auction& a) {
             a.buyNowCents = 4900;
             // A purchase ends the auction at once: the price moves to the sold markup read by
             // buy_now_price3 and the button disappears.
             a.boughtBy = kUser;
             a.highBidder = kUser;
         },
         kUser,
         {{"buy_now_price", kAbsent, ""},
          {"buy_now_price3", 1, "US $49.00"},
          {"is_buyer", kPresent, ""},
          {"is_ended", kPresent, ""},
          {"buy_now_button", kAbsent, ""}}},
        {"reserve not met, three offered",
         "US",
         [](Auction& a) {
             // The reserve of 500.00 lies far above the default price of 12.50. The quantity
             // appears here, whereas the first case expects none.
             a.reserveCents = 50000;
             a.quantity = 3;
         },
         "",
         {{"is_reserve_not_met", kPresent, ""}, {"quantity", 2, "3"}}},
        {"private bidders",
         "US",
         [](Auction& a) { a.privateBidders = true; },
         "",
         {{"bid_count", 2, "3"}, {"high_bidder", kAbsent, ""}}},
        {"Motors layout on the German site",
         "Germany",
         [](Auction& a) {
             // The Motors page writes numbers the English way even on the German site, so 1250000
             // cents become "12,500.00 EUR", and the standard layout's patterns for title, price
             // and time must not match it.
             a.layout = PageLayout::Motors;
             a.currentCents = 1250000;
             a.buyNowCents = 2000000;
             a.reserveCents = 1500000;
             a.endTime = a.endTime + 3h;
         },
         "",
         {{"title", kAbsent, ""},
          {"title2", 1, "Brass ship telescope with leather case"},
          {"current_bid", kAbsent, ""},
          {"current_bid2", 2, "12,500.00 EUR"},
          {"remaining_time", kAbsent, ""},
          {"bid_count2", 2, "3"},
          {"buy_now_price2", 1, "20,000.00 EUR"},
          {"buy_now_button2", kPresent, ""},
          {"is_reserve_not_met2", kPresent, ""},
          {"high_bidder", 3, "rival_bidder"},
          {"seller_id", 1, "harbour_antiques"}}},
        {"Motors layout, the viewer bought it",
         "US",
         [](Auction& a) {
             // The Motors counterpart of the purchase above: the price moves from buy_now_price2
             // to buy_now_price4.
             a.layout = PageLayout::Motors;
             a.buyNowCents = 2000000;
             a.boughtBy = kUser;
             a.highBidder = kUser;
         },
         kUser,
         {{"is_ended2", kPresent, ""},
          {"is_buyer2", kPresent, ""},
          {"buy_now_price2", kAbsent, ""},
          {"buy_now_price4", 1, "US $20,000.00"}}},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A new auction for each case, under the same item number, so changes made by one setup
        // cannot reach the next.
        Auction a = MakeAuction(kItem, clock.Now(), 2h + 5min);
        c.setup(a);
        site.PutAuction(a);
        const std::string sid = c.viewer.empty() ? std::string() : site.CreateSession(c.viewer);
        // ItemUrl gives a full address; the base is cut off because the client expects only the
        // path.
        const std::string page = Get(site.ItemUrl(kItem, c.location).substr(site.HttpBase().size()), sid);
        // The direct rendering must match the served page byte for byte, which entitles other
        // tests to skip HTTP. The clock stands still, so the time left cannot differ between the
        // two.
        EXPECT_EQ(page, site.RenderItemPage(kItem, c.location, c.viewer));
        for (const Expect& e : c.expects) {
            SCOPED_TRACE(e.name);
            auto m = Find(page, c.location, "item_view", e.name);
            if (e.group == kAbsent) {
                EXPECT_FALSE(m);
            } else {
                // Must be ASSERT, since the next step dereferences the match.
                ASSERT_TRUE(m);
                if (e.group >= 0) {
                    EXPECT_EQ(m->What(e.group), e.text);
                }
            }
        }
    }
}

// Goes through the steps a reader of the table needs: put the cost header into the table pattern,
// collect the other headers, build a row pattern with that many columns, then read the rows.
TEST_F(FakeSiteTest, ShippingTableReadsAsTheParserReadsIt) {
    for (const char* loc : {"US", "Germany"}) {
        SCOPED_TRACE(loc);
        site.PutAuction(MakeAuction(kItem, clock.Now(), 1h));
        const std::string page = site.RenderItemPage(kItem, loc);
        const std::string costHeader = Value(loc, "item_view", "shipping_options_header_shipping_cost");
        const std::string regionHeader = Value(loc, "item_view", "shipping_options_header_available_to");
        std::string table = Value(loc, "item_view", "shipping_options_table");
        // 16 is the length of "%[SHIPPING_COST]".
        table.replace(table.find("%[SHIPPING_COST]"), 16, costHeader);
        RegEx tableRe(table, true);
        ASSERT_TRUE(tableRe.Search(page));
        const std::string headerRow = tableRe.What(1), body = tableRe.What(2);

        RegEx headers(Value(loc, "item_view", "shipping_options_headers"), true);
        std::vector<std::string> cells;
        // Grep collects the complete matches, tags included; searching each again yields the text
        // inside.
        headers.Grep(cells, headerRow);
        // The cost header is literal text in the table pattern and so not part of group 1; it is
        // put in front by hand. With three captured headers that makes the four expected below.
        std::vector<std::string> columns{costHeader};
        for (const auto& cell : cells) {
            ASSERT_TRUE(headers.Search(cell));
            columns.push_back(headers.What(1));
        }
        ASSERT_EQ(columns.size(), 4u);
        EXPECT_EQ(columns[1], regionHeader);

        std::string row = Value(loc, "item_view", "shipping_options_row");
        std::string repeated;
        // Starts at 1 because the row pattern already captures the cost column itself. Three
        // repeats give groups 2 to 4.
        for (std::size_t i = 1; i < columns.size(); ++i) repeated += Value(loc, "item_view", "shipping_options_column");
        row.replace(row.find("%[COLUMNS]"), 10, repeated);
        RegEx rowRe(row, true);
        std::vector<std::string> rows;
        // The first row is only counted; the second, with international shipping, is read cell by
        // cell.
        ASSERT_EQ(rowRe.Grep(rows, body), 2u);
        ASSERT_TRUE(rowRe.Search(rows[1]));
        EXPECT_EQ(rowRe.What(1), loc == std::string("US") ? "US $12.75" : "12,75 EUR");
        EXPECT_EQ(rowRe.What(2), "<span class=\"vi-ship-to\">Worldwide</span>");
        EXPECT_EQ(rowRe.What(3), "International Priority");
    }
}

TEST_F(FakeSiteTest, LargestItemPageIsOverTwoHundredKilobytesAndStillParses) {
    site.PutAuction(MakeLargestAuction(kItem, clock.Now()));
    const std::string page = site.RenderItemPage(kItem, "US");
    // 204,800 bytes at least, to show that the patterns still find their values when the page is
    // very large.
    EXPECT_GE(page.size(), 200u * 1024u);
    for (const char* name : {"title", "current_bid", "remaining_time", "bid_count", "seller_id", "buy_now_price"})
        EXPECT_TRUE(Find(page, "US", "item_view", name)) << name;
}

TEST_F(FakeSiteTest, MissingItemIsNotFound) { Get("/us/itm?item=999", {}, 404); }

// --- Offers --------------------------------------------------------------------------------

TEST_F(FakeSiteTest, BidFormAndCommitFollowTheAuctionInBothNumberConventions) {
    struct Case {
        const char* location;
        const char* prefix;
        const char* amount;
        int64_t price;  // the rival's 18.00 plus one step of the currency's table
    };
    // The new maximum of 20.00 beats the rival's 18.00, but the price rises only one step above
    // the rival: 18.00 + 0.50 = 18.50 in the US and 18.00 + 0.75 = 18.75 in Germany.
    for (const Case& c : {Case{"US", "/us", "20.00", 1850}, Case{"Germany", "/de", "20,00", 1875}}) {
        SCOPED_TRACE(c.location);
        site.PutAuction(MakeAuction(kItem, clock.Now(), 10min));  // at 12.50; the rival's maximum is 18.00
        const std::string sid = site.CreateSession(kUser);
        // The client does not encode paths, so the amount is encoded here; in "20,00" the comma
        // has to survive the trip.
        const std::string form = Get(std::string(c.prefix) + "/offer?mode=bid&item=" + kItem +
                                         "&maxbid=" + httplib::detail::encode_query_param(c.amount) + "&quant=1",
                                     sid);
        // The hidden fields are read from the form and sent back in the commit, as a bidder's
        // client has to do it.
        std::map<std::string, std::string> values;
        for (const char* name : {"param_max_bid", "param_pass", "param_key", "param_uiid"}) {
            auto m = Find(form, c.location, "bid_setup", name);
            ASSERT_TRUE(m) << name;
            values[name] = m->What(1);
        }
        EXPECT_EQ(values["param_max_bid"], c.amount);
        EXPECT_EQ(values["param_uiid"], site.FormUiid(kItem));
        EXPECT_TRUE(Find(form, c.location, "item_view", "remaining_time"));  // the form shows the time left

        const std::string query = "mode=bid&item=" + kItem + "&uiid=" + values["param_uiid"] +
                                  "&maxbid=" + httplib::detail::encode_query_param(c.amount) +
                                  "&key=" + values["param_key"] + "&user=" + kUser + "&pass=" + values["param_pass"] +
                                  "&quant=1";
        const std::string answer = Get(std::string(c.prefix) + "/offer/commit?" + query, sid);
        EXPECT_TRUE(Contains(answer, Value(c.location, "bid_commit", "bid_commit_exp")));
        // Checked separately because the outbid page contains the confirmation marker as well.
        EXPECT_FALSE(Contains(answer, "AcceptBid_Outbid"));

        const Auction after = site.GetAuction(kItem);
        EXPECT_EQ(after.highBidder, kUser);
        EXPECT_EQ(after.currentCents, c.price);
        // The three bids of the default auction plus this one.
        EXPECT_EQ(after.bidCount, 4);
        const auto commits = site.Requests(Endpoint::BidCommit);
        ASSERT_FALSE(commits.empty());
        // The record still holds the US commit when the German case runs, so the last entry is the
        // one to check.
        EXPECT_EQ(commits.back().Param("maxbid"), c.amount);
        EXPECT_EQ(commits.back().location, c.location);
        EXPECT_EQ(commits.back().user, kUser);
    }
}

TEST_F(FakeSiteTest, AutoCommitAnswersFromTheAuctionState) {
    const std::string sid = site.CreateSession(kUser);
    // Uses a valid uiid and pass and leaves amount and key to the caller, so a refusal can be
    // traced to one of those two.
    auto commit = [&](const std::string& amount, const std::string& key) {
        return Get("/us/offer/commit?mode=bid&item=" + kItem + "&uiid=" + site.FormUiid(kItem) + "&maxbid=" + amount +
                       "&key=" + key + "&user=" + kUser + "&pass=" + site.FormPass(kItem, kUser) + "&quant=1",
                   sid);
    };
    const std::string key = site.FormKey(kItem, kUser);
    site.PutAuction(MakeAuction(kItem, clock.Now(), 10min));
    EXPECT_TRUE(Contains(commit("12.75", key), "MakeBidErrorMinBid"));  // below 12.50 + 0.50
    EXPECT_TRUE(Contains(commit("15.00", key), "AcceptBid_Outbid"));    // the rival's maximum is 18.00
    // The rival's maximum of 18.00 answers the 15.00 bid, and the price rises to 15.00 + 0.50 =
    // 15.50 with the rival still in front.
    EXPECT_EQ(site.GetAuction(kItem).currentCents, 1550);
    EXPECT_TRUE(Contains(commit("30.00", "wrong-key"), "GenericError"));
    EXPECT_TRUE(Contains(commit("30.00", key), "OfferConfirmed"));
    // Succeeding with the same amount right after the wrong key shows that the rejected attempt
    // left the auction open to it.
    EXPECT_EQ(site.GetAuction(kItem).highBidder, kUser);
    // One minute past the ten the auction was given.
    clock.Advance(11min);
    EXPECT_TRUE(Contains(commit("40.00", key), "MakeBidErrorAuctionEnded"));
    // The auction is over by now too, yet the sign-in page comes back: the session is checked
    // before the auction's state.
    site.ExpireSessions();
    EXPECT_TRUE(Contains(commit("40.00", key), "name=\"MfcISAPICommand\" value=\"SignInWelcome\""));
}

TEST_F(FakeSiteTest, ScriptedAnswersCarryExactlyTheirMarkers) {
    // The entry ending in a quote needs it: "MakeBidErrorBuyerBlockPref" also begins two longer
    // markers, and without the quote it would be found on their pages.
    const std::vector<std::string> allMarkers = {"id=\"OfferConfirmed\"",
                                                 "AcceptBid_Outbid",
                                                 "MakeBidErrorMinBid",
                                                 "MakeBidErrorMaxBid",
                                                 "MakeBidErrorAuctionEnded",
                                                 "MakeBidErrorHighBidder",
                                                 "MakeBidErrorBuyerBlocked",
                                                 "MakeBidErrorBuyerBlockPrefDoesNotShipToLocation",
                                                 "MakeBidErrorBuyerBlockPref\"",
                                                 "MakeBidErrorBuyerBlockPrefNoLinkedPayPalAccount",
                                                 "MakeBidErrorBidGreaterThanBin_BINblock",
                                                 "name=\"MfcISAPICommand\" value=\"SignInWelcome\"",
                                                 "name=\"firedFilterId\" value=\""};
    struct Case {
        OfferAnswer answer;
        std::vector<std::string> markers;
    };
    const std::vector<Case> cases = {
        {OfferAnswer::Success, {"id=\"OfferConfirmed\""}},
        {OfferAnswer::Outbid, {"id=\"OfferConfirmed\"", "AcceptBid_Outbid"}},
        {OfferAnswer::TooLow, {"MakeBidErrorMinBid"}},
        {OfferAnswer::TooHigh, {"MakeBidErrorMaxBid"}},
        {OfferAnswer::Ended, {"MakeBidErrorAuctionEnded"}},
        {OfferAnswer::HighBidder, {"MakeBidErrorHighBidder"}},
        {OfferAnswer::BuyerBlocked, {"MakeBidErrorBuyerBlocked"}},
        {OfferAnswer::NoShipping, {"MakeBidErrorBuyerBlockPrefDoesNotShipToLocation"}},
        {OfferAnswer::RequirementsNotMet, {"MakeBidErrorBuyerBlockPref\""}},
        {OfferAnswer::NoLinkedPayment, {"MakeBidErrorBuyerBlockPrefNoLinkedPayPalAccount"}},
        {OfferAnswer::AboveBuyItNow, {"MakeBidErrorBidGreaterThanBin_BINblock"}},
        {OfferAnswer::SignIn, {"name=\"MfcISAPICommand\" value=\"SignInWelcome\""}},
        {OfferAnswer::BuyingReminder, {"name=\"firedFilterId\" value=\""}},
        {OfferAnswer::UnknownError, {}},
    };
    const std::string sid = site.CreateSession(kUser);
    site.PutAuction(MakeAuction(kItem, clock.Now(), 10min));
    for (const Case& c : cases) {
        SCOPED_TRACE(OfferAnswerName(c.answer));
        // One queued answer serves one commit, so nothing is left over for the next case. The
        // request carries no key or uiid, which shows that a scripted answer does not depend on
        // them.
        site.QueueAnswers(kItem, OfferStep::BidCommit, {c.answer});
        const std::string page = Get("/us/offer/commit?mode=bid&item=" + kItem + "&maxbid=20.00", sid);
        for (const std::string& marker : allMarkers) {
            // Checks both directions: a marker that is missing and one that appears uninvited are
            // both failures. UnknownError therefore proves that its page contains none of them.
            const bool wanted = std::find(c.markers.begin(), c.markers.end(), marker) != c.markers.end();
            EXPECT_EQ(Contains(page, marker), wanted) << marker;
        }
    }
    // A reminder's id is digits, as the retried commit sends it back.
    site.QueueAnswers(kItem, OfferStep::BidCommit, {OfferAnswer::BuyingReminder});
    RegEx reminder("name=\"firedFilterId\" value=\"(\\d+)\"");
    ASSERT_TRUE(reminder.Search(Get("/us/offer/commit?mode=bid&item=" + kItem, sid)));
    EXPECT_FALSE(reminder.What(1).empty());
}

TEST_F(FakeSiteTest, AnswerQueueRunsBeforeTheDefaultPerStep) {
    const std::string sid = site.CreateSession(kUser);
    site.PutAuction(MakeAuction(kItem, clock.Now(), 10min));
    // The first two commits use up the queue in order; the third and fourth fall back to the
    // default, which is not used up.
    site.QueueAnswers(kItem, OfferStep::BidCommit, {OfferAnswer::BuyingReminder, OfferAnswer::TooLow});
    site.SetDefaultAnswer(kItem, OfferStep::BidCommit, OfferAnswer::NoShipping);
    // Queued for the form, so the four commits below must not consume it.
    site.QueueAnswers(kItem, OfferStep::BidForm, {OfferAnswer::Ended});
    const char* expected[] = {"firedFilterId", "MakeBidErrorMinBid", "DoesNotShipToLocation", "DoesNotShipToLocation"};
    for (const char* marker : expected)
        EXPECT_TRUE(Contains(Get("/us/offer/commit?mode=bid&item=" + kItem + "&maxbid=20.00", sid), marker)) << marker;
    EXPECT_TRUE(Contains(Get("/us/offer?mode=bid&item=" + kItem + "&maxbid=20.00", sid), "MakeBidErrorAuctionEnded"));
    // The form's queue is empty and it has no default of its own, so the normal form returns.
    EXPECT_TRUE(Contains(Get("/us/offer?mode=bid&item=" + kItem + "&maxbid=20.00", sid), "name=\"uiid\""));
}

TEST_F(FakeSiteTest, BuyItNowFormAndPurchaseEndTheAuction) {
    const std::string sid = site.CreateSession(kUser);
    Auction a = MakeAuction(kItem, clock.Now(), 1h);
    a.buyNowCents = 4900;
    site.PutAuction(a);
    const std::string form = Get("/us/offer?mode=bin&item=" + kItem + "&quant=1", sid);
    // A purchase needs only the uiid from the form; there is no key or pass to carry over.
    auto uiid = Find(form, "US", "bid_setup", "param_uiid");
    ASSERT_TRUE(uiid);
    const std::string answer =
        Get("/us/offer/commit?mode=bin&item=" + kItem + "&uiid=" + uiid->What(1) + "&quant=1", sid);
    EXPECT_TRUE(Contains(answer, Value("US", "bid_commit", "bid_commit_exp")));
    // Fetched again with the buyer's session, because the congratulation read by is_buyer depends
    // on who is looking.
    const std::string page = Get("/us/itm?item=" + kItem, sid);
    EXPECT_TRUE(Find(page, "US", "item_view", "buy_now_price3"));
    EXPECT_TRUE(Find(page, "US", "item_view", "is_buyer"));
    EXPECT_EQ(site.GetAuction(kItem).boughtBy, kUser);

    // A seller who wants immediate payment: the checkout form, and no uiid to read.
    a.item = "120000000002";
    // `a` is the test's own copy and does not know of the purchase above, so under its new number
    // it is an unsold auction again.
    a.immediatePayment = true;
    site.PutAuction(a);
    const std::string checkout = Get("/us/offer?mode=bin&item=" + a.item + "&quant=1", sid);
    EXPECT_TRUE(Contains(checkout, "<form name=\"pageForm\""));
    EXPECT_TRUE(Contains(checkout, "name=\"MfcISAPICommand\" value=\"CheckoutProcessor\""));
    EXPECT_FALSE(Find(checkout, "US", "bid_setup", "param_uiid"));
}

// --- Sign-in, status, sign-out, adult --------------------------------------------------------

TEST_F(FakeSiteTest, SignInOverHttpsWithTheGeneratedCa) {
    auto https = Https();
    auto step1 = https->Get("/us/signin");
    ASSERT_TRUE(step1) << httplib::to_string(step1.error());
    EXPECT_TRUE(Contains(step1->body, "<form name=\"SignInForm\""));
    EXPECT_TRUE(Contains(step1->body, "action=\"" + site.HttpsBase() + "/us/isapi\""));

    // A right name with a wrong password: the answer must be a page with the error text and no
    // session cookie.
    httplib::Params wrong{{"MfcISAPICommand", "SignInWelcome"}, {"userid", kUser}, {"pass", "nope"}};
    auto refused = https->Post("/us/isapi", wrong);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(CookieOf(refused).empty());
    auto message = Find(refused->body, "US", "account", "signin_error_message");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->What(1), "Your user ID or password is incorrect.");

    // httplib encodes the values of a Params form, so the "&" in the password arrives as part of
    // it.
    httplib::Params good{{"MfcISAPICommand", "SignInWelcome"}, {"userid", kUser}, {"pass", kPassword}};
    auto signedIn = https->Post("/us/isapi", good);
    ASSERT_TRUE(signedIn);
    const std::string sid = CookieOf(signedIn);
    EXPECT_FALSE(sid.empty());
    EXPECT_FALSE(Find(signedIn->body, "US", "account", "signin_error_message"));
    EXPECT_TRUE(site.HasSession(kUser));
    // The cookie from the HTTPS host goes with the HTTP pages.
    EXPECT_TRUE(Contains(Get("/us/myebay?list=watching", sid), "My eBay"));

    // A client that does not trust the test CA refuses the site.
    EXPECT_FALSE(Https(false)->Get("/us/signin"));
}

TEST_F(FakeSiteTest, SignInWithTheAntiBotImage) {
    // With the last flag set, the right password alone is not enough: the first post is answered
    // with the image challenge and no cookie.
    site.AddAccount({"botuser", "pw", false, true});
    auto https = Https();
    httplib::Params post{{"MfcISAPICommand", "SignInWelcome"}, {"userid", "botuser"}, {"pass", "pw"}};
    auto challenge = https->Post("/us/isapi", post);
    ASSERT_TRUE(challenge);
    EXPECT_TRUE(CookieOf(challenge).empty());
    EXPECT_TRUE(Contains(challenge->body, "<form name=\"SecurityConfirmation\""));
    // The first challenge must not look like a failed try; the same marker is expected below after
    // a mistyped answer.
    EXPECT_FALSE(Contains(challenge->body, "<span class=\"error\">"));
    RegEx token("name=\"tokenstring\" value=\"([^\"]*)\"");
    ASSERT_TRUE(token.Search(challenge->body));
    const std::string tokenValue = token.What(1);
    EXPECT_EQ(tokenValue, site.LastBotToken());

    std::string data = Value("US", "account", "signin_bot_image");
    // 14 is the length of "%[TOKENSTRING]".
    data.replace(data.find("%[TOKENSTRING]"), 14, tokenValue);
    auto image = https->Get("/us/isapi?" + data);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_header_value("Content-Type"), "image/jpeg");
    ASSERT_GT(image->body.size(), 2u);
    // FF D8 is how a JPEG file begins.
    EXPECT_EQ(static_cast<unsigned char>(image->body[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(image->body[1]), 0xD8);

    httplib::Params mistyped{{"MfcISAPICommand", "VerifySignIn"},
                             {"userid", "botuser"},
                             {"pass", "pw"},
                             {"tokenstring", tokenValue},
                             {"tokentext", "x"}};
    auto again = https->Post("/us/isapi", mistyped);
    ASSERT_TRUE(again);
    EXPECT_TRUE(Contains(again->body, "<span class=\"error\">"));
    EXPECT_TRUE(CookieOf(again).empty());

    // Asked for again because the failed try answered with another challenge page, and the typed
    // text must belong to the token sent with it.
    const std::string nextToken = site.LastBotToken();
    httplib::Params typed{{"MfcISAPICommand", "VerifySignIn"},
                          {"userid", "botuser"},
                          {"pass", "pw"},
                          {"tokenstring", nextToken},
                          {"tokentext", site.BotAnswer(nextToken)}};
    auto done = https->Post("/us/isapi", typed);
    ASSERT_TRUE(done);
    EXPECT_FALSE(CookieOf(done).empty());
    EXPECT_TRUE(site.HasSession("botuser"));
}

TEST_F(FakeSiteTest, AlertSuppressorLeadsOnOrLoops) {
    auto https = Https();
    httplib::Params post{{"MfcISAPICommand", "SignInWelcome"}, {"userid", kUser}, {"pass", kPassword}};
    // Requires hidUrl to be the first input straight after the form tag, so that position is part
    // of what the page promises.
    RegEx hidUrl("<form name=\"AlertSuppressor\"[^>]*>\\s*<input type=\"hidden\" name=\"hidUrl\" value=\"([^\"]*)\"");
    site.SetAlertMode(AlertMode::Once);
    auto first = https->Post("/us/isapi", post);
    // && stops at a failed request, so the body is read only when there is one.
    ASSERT_TRUE(first && hidUrl.Search(first->body));
    // The address in the form is absolute, while the client takes a path.
    const std::string next = hidUrl.What(1).substr(site.HttpsBase().size());
    auto welcome = https->Get(next.c_str());
    ASSERT_TRUE(welcome);
    EXPECT_FALSE(Contains(welcome->body, "AlertSuppressor"));

    site.SetAlertMode(AlertMode::Loop);
    auto loop = https->Post("/us/isapi", post);
    ASSERT_TRUE(loop && hidUrl.Search(loop->body));
    const std::string loopUrl = hidUrl.What(1).substr(site.HttpsBase().size());
    auto again = https->Get(loopUrl.c_str());
    ASSERT_TRUE(again && hidUrl.Search(again->body));
    // In Loop mode the page points back to the address it was fetched from, so a client that
    // follows it without a limit never gets through.
    EXPECT_EQ(hidUrl.What(1).substr(site.HttpsBase().size()), loopUrl);
}

TEST_F(FakeSiteTest, LoginStatusSignOutAndAdultSignIn) {
    // Not signed in: My eBay (the status page) is the sign-in page.
    EXPECT_TRUE(Contains(Get("/us/myebay?list=watching"), "name=\"MfcISAPICommand\" value=\"SignInWelcome\""));
    const std::string sid = site.CreateSession(kUser);
    EXPECT_FALSE(Contains(Get("/us/myebay?list=watching", sid), "SignInForm"));

    // An adult item shows the adult sign-in marker until the adult sign-in.
    Auction a = MakeAuction(kItem, clock.Now(), 1h);
    a.adult = true;
    site.PutAuction(a);
    const std::string gate = Get("/us/itm?item=" + kItem, sid);
    EXPECT_TRUE(Contains(gate,
                         "<input type=\"hidden\" id=\"MfcISAPICommand\" name=\"MfcISAPICommand\" "
                         "value=\"AdultSignIn\">"));
    // The gate must not match the title pattern, or a reader would take it for the item's page.
    EXPECT_FALSE(Find(gate, "US", "item_view", "title"));
    // Sent as a raw body so that the "+" signs, which mean spaces in a form, reach the site
    // exactly like this. The session cookie ties the adult sign-in to the user.
    auto adult = Https()->Post("/us/isapi", Cookie(sid), "MfcISAPICommand=AdultSignIn&ru=+&Submit=+",
                               "application/x-www-form-urlencoded");
    ASSERT_TRUE(adult);
    EXPECT_TRUE(site.HasAdultSession(kUser));
    EXPECT_TRUE(Find(Get("/us/itm?item=" + kItem, sid), "US", "item_view", "title"));

    // Sign-out fetches the sign-in page: the session ends and its cookie is dropped.
    auto out = Https()->Get("/us/signin", Cookie(sid));
    ASSERT_TRUE(out);
    // Max-Age=0 tells a client to drop the cookie at once.
    EXPECT_TRUE(Contains(out->get_header_value("Set-Cookie"), "Max-Age=0"));
    EXPECT_FALSE(site.HasSession(kUser));
    // Sends the old cookie anyway: the session must be gone on the site, not just at the client.
    EXPECT_TRUE(Contains(Get("/us/myebay?list=watching", sid), "SignInForm"));
}

TEST_F(FakeSiteTest, OverridesAndTheSignInActionShapePagesForATest) {
    // Names under .invalid never resolve, so the form cannot lead to a real host.
    site.SetSignInAction("http://elsewhere.invalid/steal");
    EXPECT_TRUE(Contains(Get("/us/signin"), "action=\"http://elsewhere.invalid/steal\""));

    site.PutAuction(MakeAuction(kItem, clock.Now(), 1h));
    const int id = site.AddOverride(Endpoint::ItemPage, [](const RecordedRequest& r) -> std::optional<CustomAnswer> {
        // Returning nullopt passes the request on to the normal answer, so one override can pick
        // out single items.
        if (r.Param("item") != kItem) return std::nullopt;
        return CustomAnswer{200, "text/html; charset=UTF-8", "<html>custom</html>", {{"X-Test", "1"}}};
    });
    auto custom = http->Get("/us/itm?item=" + kItem);
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->body, "<html>custom</html>");
    EXPECT_EQ(custom->get_header_value("X-Test"), "1");
    EXPECT_EQ(custom->get_header_value("Content-Type"), "text/html; charset=UTF-8");
    site.RemoveOverride(id);
    EXPECT_TRUE(Find(Get("/us/itm?item=" + kItem), "US", "item_view", "title"));
}

TEST_F(FakeSiteTest, MyEbayListsPageThroughTheNextLinks) {
    // Seven items at three to a page make pages of 3, 3 and 1.
    std::vector<std::string> watched;
    for (int i = 1; i <= 7; ++i) watched.push_back("13000000000" + std::to_string(i));
    site.SetMyEbayList(kUser, MyEbayList::Watching, watched);
    site.SetMyEbayPageSize(3);
    const std::string sid = site.CreateSession(kUser);

    std::vector<std::string> found;
    std::string url = site.HttpBase() + Value("US", "import_items", "HTTPObject");
    int pages = 0;
    // The limit of ten keeps a next link that leads in a circle from hanging the test; the count
    // is checked afterwards.
    while (!url.empty() && pages < 10) {
        ++pages;
        const std::string page = Get(url.substr(site.HttpBase().size()), sid);
        RegEx item(Value("US", "import_items", "item_exp"), false);
        std::vector<std::string> rows;
        item.Grep(rows, page);
        for (const auto& row : rows) {
            ASSERT_TRUE(item.Search(row));
            found.push_back(item.What(1));
        }
        auto next = Find(page, "US", "import_items", "next_page", false);
        // The address is in whichever of the two groups matched and still has "&amp;" in it. On
        // the last page there is no match, and the empty address ends the loop.
        url = next ? Unescape(next->What(1).empty() ? next->What(2) : next->What(1)) : std::string();
    }
    EXPECT_EQ(pages, 3);
    // Comparing the whole list also catches rows that are repeated, skipped or out of order
    // between pages.
    EXPECT_EQ(found, watched);
    EXPECT_TRUE(site.Requests(Endpoint::MyEbay).back().Param("page") == "3");
}

// --- Pictures, update check, uploads -------------------------------------------------------

TEST_F(FakeSiteTest, ThumbnailUpdateCheckAndUploads) {
    site.PutAuction(MakeAuction(kItem, clock.Now(), 1h));
    const std::string picture = Get("/pict/" + kItem + "8080_0.jpg");
    ASSERT_GT(picture.size(), 100u);
    EXPECT_EQ(static_cast<unsigned char>(picture[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(picture[1]), 0xD8);
    // The path is the item number followed by "8080_0.jpg", so this asks for the picture of item
    // 999, which does not exist.
    Get("/pict/9998080_0.jpg", {}, 404);

    EXPECT_EQ(Get("/SoftwareRegistration/check_version_extended.php"), "1.0.6.3<br>");
    site.SetUpdateAnswer("1.0.7.0<br>new");
    EXPECT_EQ(Get("/SoftwareRegistration/check_version_extended.php"), "1.0.7.0<br>new");

    // The four values are field name, content, file name and content type; an empty file name
    // makes it an ordinary form field.
    httplib::MultipartFormDataItems form = {{"message", "it broke", "", ""},
                                            {"type", "log", "", ""},
                                            {"report_file", "log text", "123.log", "application/octet-stream"}};
    auto upload = http->Post("/support/crash_report.php", form);
    ASSERT_TRUE(upload);
    EXPECT_EQ(upload->status, 200);
    const auto uploads = site.Requests(Endpoint::LogUpload);
    // Counts the first upload only; the report goes to another path further down.
    ASSERT_EQ(uploads.size(), 1u);
    bool sawFile = false;
    for (const auto& part : uploads[0].parts)
        if (part.name == "report_file") {
            sawFile = true;
            EXPECT_EQ(part.filename, "123.log");
            EXPECT_EQ(part.content, "log text");
        }
    EXPECT_TRUE(sawFile);
    auto report = http->Post("/Feedback/crash_report.php", form);
    ASSERT_TRUE(report);
    EXPECT_TRUE(Contains(report->body, "REPORT_SUCCEEDED"));
}

// --- Faults ----------------------------------------------------------------------------------

TEST_F(FakeSiteTest, FaultsOnDemand) {
    site.PutAuction(MakeAuction(kItem, clock.Now(), 1h));
    const std::string path = "/us/itm?item=" + kItem;
    // Taken before any fault is added, as the measure for the stalled answer later. It stays valid
    // because the clock does not move and the time left keeps its length.
    const std::size_t fullSize = site.RenderItemPage(kItem).size();

    // The 1 makes the fault apply to a single request, so each fault is spent before the next is
    // added.
    site.AddFault({FaultKind::Status, Endpoint::ItemPage, kItem, 1, 0ms, 503, 0});
    auto unavailable = http->Get(path.c_str());
    ASSERT_TRUE(unavailable);
    EXPECT_EQ(unavailable->status, 503);
    EXPECT_EQ(unavailable->reason, "Service Unavailable");
    EXPECT_EQ(site.Requests(Endpoint::ItemPage).back().status, 503);
    EXPECT_EQ(http->Get(path.c_str())->status, 200);  // used up

    site.AddFault({FaultKind::RedirectLoop, Endpoint::ItemPage, "", 1, 0ms, 0, 0});
    auto redirect = http->Get(path.c_str());
    ASSERT_TRUE(redirect);
    // httplib does not follow redirects unless told to, so the 302 itself can be examined. The two
    // loop addresses point at each other.
    EXPECT_EQ(redirect->status, 302);
    EXPECT_EQ(redirect->get_header_value("Location"), site.HttpBase() + "/loop/a");
    EXPECT_EQ(http->Get("/loop/a")->get_header_value("Location"), site.HttpBase() + "/loop/b");
    EXPECT_EQ(http->Get("/loop/b")->get_header_value("Location"), site.HttpBase() + "/loop/a");

    site.AddFault({FaultKind::HugeBody, Endpoint::ItemPage, "", 1, 0ms, 0, 0});
    auto huge = http->Get(path.c_str());
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->body.size(), 12'000'000u);

    site.AddFault({FaultKind::Cut, Endpoint::ItemPage, "", 1, 0ms, 0, 1000});
    std::size_t received = 0;
    // Counts the bytes as they arrive, because a request that breaks off returns no response whose
    // body could be measured.
    auto cut = http->Get(path.c_str(), [&](const char*, std::size_t n) {
        received += n;
        return true;
    });
    EXPECT_FALSE(cut);
    EXPECT_EQ(received, 1000u);

    site.AddFault({FaultKind::Stall, Endpoint::ItemPage, "", 1, 20ms, 0, 0});
    auto stalled = http->Get(path.c_str());
    ASSERT_TRUE(stalled);
    // A stall only slows the answer down; the body must still arrive whole.
    EXPECT_EQ(stalled->body.size(), fullSize);

    // No endpoint and no item are given, so the fault is not tied to the item page and still hits
    // this request.
    site.AddFault({FaultKind::Delay, std::nullopt, "", 1, 20ms, 0, 0});
    auto delayed = http->Get(path.c_str());
    ASSERT_TRUE(delayed);
    EXPECT_EQ(delayed->status, 200);
}

TEST_F(FakeSiteTest, StopReleasesARequestHeldByADelay) {
    site.PutAuction(MakeAuction(kItem, clock.Now(), 1h));
    site.AddFault({FaultKind::Delay, Endpoint::ItemPage, "", -1, 10min, 0, 0});
    // Needs its own thread, since the request blocks until the site lets go of it.
    std::thread client([&] {
        httplib::Client c("127.0.0.1", site.HttpPort());
        // As long as the delay itself, so the client does not give up first and hide whether
        // Stop() released it.
        c.set_read_timeout(600, 0);
        c.Get(("/us/itm?item=" + kItem).c_str());
    });
    // Waits until the request has reached the site; stopping earlier would test nothing. The
    // result is only stored here so that the thread is joined before a failed ASSERT can leave the
    // test.
    const bool seen = site.WaitForRequest([](const RecordedRequest& r) { return r.endpoint == Endpoint::ItemPage; },
                                          qbtest::Scaled(10s))
                          .has_value();
    site.Stop();  // would wait ten minutes if the delay held on
    client.join();
    ASSERT_TRUE(seen);
    EXPECT_FALSE(site.IsRunning());
}

// --- Recording -------------------------------------------------------------------------------

TEST_F(FakeSiteTest, RecordsEveryRequestWithTheClockTimes) {
    site.PutAuction(MakeAuction(kItem, clock.Now(), 1h));
    const std::string sid = site.CreateSession(kUser);
    const platform::WallTime t0 = clock.Now();
    Get("/us/itm?item=" + kItem, sid);
    clock.Advance(5s);
    // The encoded comma and "&" show both views of a request: `query` keeps the raw text, Param()
    // gives the decoded value.
    Get("/de/offer/commit?mode=bid&item=" + kItem + "&maxbid=1.234%2C56&pass=a%26b", sid);
    Get("/nowhere", {}, 404);

    const auto all = site.Requests();
    // Creating a session is no request, so only the three fetches count, the unknown path among
    // them.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].endpoint, Endpoint::ItemPage);
    // Exact equality is possible because the site stamps its records from the manual clock.
    EXPECT_EQ(all[0].wallTime, t0);
    EXPECT_EQ(all[0].cookies.at("sid"), sid);
    EXPECT_EQ(all[0].user, kUser);
    EXPECT_FALSE(all[0].tls);
    EXPECT_EQ(all[0].status, 200);

    EXPECT_EQ(all[1].endpoint, Endpoint::BidCommit);
    EXPECT_EQ(all[1].location, "Germany");
    EXPECT_EQ(all[1].wallTime, t0 + 5s);
    // Advance() moves the monotonic time by the same five seconds as the wall time.
    EXPECT_EQ(all[1].monoTime - all[0].monoTime, 5s);
    EXPECT_EQ(all[1].query, "mode=bid&item=" + kItem + "&maxbid=1.234%2C56&pass=a%26b");
    EXPECT_EQ(all[1].Param("maxbid"), "1.234,56");
    EXPECT_EQ(all[1].Param("pass"), "a&b");
    EXPECT_FALSE(all[1].Header("host").empty());
    EXPECT_LT(all[0].sequence, all[1].sequence);

    EXPECT_EQ(all[2].endpoint, Endpoint::Unknown);
    EXPECT_EQ(all[2].status, 404);
    site.ClearRequests();
    EXPECT_TRUE(site.Requests().empty());
}

}  // namespace
