// The item page parser against the loopback site's pages, read with the site's own profile.
// The pages come straight from the site's page maker (no HTTP), made into the text that the HTTP
// layer hands over (UTF-8 pages folded to single bytes, no-break spaces as blanks).
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/auction/NetworkBenchmark.h"
#include "Quillbeam/engine/buffer/Buffer.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "platform/core/Clock.h"
#include "tests/fakesite/FakeSite.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestOwner.h"

namespace {

using namespace std::chrono_literals;
using fakesite::Auction;
using qbtest::TestOwner;

// The SetUp below also stores this name as the eBayID setting, and Page uses it as the default
// viewer. A page whose high bidder is kUser therefore reads as winning, and one led by kRival as
// losing.
constexpr const char* kUser = "testbuyer";
constexpr const char* kRival = "rival_bidder";
constexpr const char* kItem = "110000000001";

// An auction record whose request start a test can set (the HTTP layer sets it when it sends).
class ParsedItem : public CEbayItemThread {
public:
    void SetRequestStart(platform::WallTime start) { m_requestStart = start; }

protected:
    // The tests call the parsing methods directly from the test's own thread, so the procedure has
    // nothing to run.
    int ThreadProcedure() override { return 0; }
};

// Folding has to come before the blanks are made. In UTF-8 a no-break space is the two bytes C2
// A0; replacing A0 first would leave a stray C2 in the text and break the pair that FoldUtf8 looks
// for.
std::string AsResponseText(const std::string& page, bool utf8) {
    CBuffer buffer;
    buffer.Append(page);
    if (utf8) buffer.FoldUtf8();
    std::string text = buffer.GetString();
    for (char& c : text)
        if (c == '\xA0') c = ' ';
    return text;
}

// Works in place. The text to look for must not be empty, because an empty match is found at each
// position again and the loop would not end.
void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    // The search goes on behind the inserted text, so a replacement that contains the searched
    // text is not replaced again: "a" to "aa" turns "ba" into "baa" and stops.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// A test name made of the case's name.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
    std::string name;
    // GoogleTest accepts letters, digits and underscores in a parameter name and wants the names
    // of a suite to differ. "ended: no reminders" becomes "ended__no_reminders", so two names that
    // differ just in punctuation would collide. The cast keeps negative char values away from
    // isalnum, where they are undefined.
    for (char ch : std::string(param.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
}

// The site is costly to start, so one serves a whole suite, while settings, clock, folder and
// owner are new for each test. The parameterised suites below derive from this class and get a
// site of their own through the same two static functions.
class ItemPageParserTest : public ::testing::Test {
protected:
    // The site has to be started before its profile path is put into the environment. If the start
    // fails, ASSERT_TRUE leaves the function and s_profile stays null, which the delete in
    // TearDownTestSuite accepts.
    static void SetUpTestSuite() {
        s_site = new fakesite::FakeSite();
        ASSERT_TRUE(s_site->Start()) << s_site->LastError();
        s_profile = new qbtest::ScopedEnv("QUILLBEAM_SITE_PROFILE", s_site->ProfilePath());
    }
    static void TearDownTestSuite() {
        // Taken down in the reverse order of the set-up: the environment entry goes first, then
        // the site whose profile it points to. The pointers are cleared because the next suite in
        // the same process fills them again.
        delete s_profile;
        s_profile = nullptr;
        delete s_site;
        s_site = nullptr;
    }

    // The engine keeps its settings and statistics in global objects, so they are reset before the
    // values of this test go in. The order matters: a reset after the SetString calls would lose
    // them.
    void SetUp() override {
        qbtest::ResetEngineState();
        // LogText reads the item's log from this folder, so it is made before a record can write
        // there.
        std::filesystem::create_directories(m_dir.path() + "/Logs");
        theSettings.SetString(Setting::StartDir, m_dir.path());
        theSettings.SetString(Setting::Location, "US");
        theSettings.SetString(Setting::eBayID, kUser);
        theSettings.SetString(Setting::AllowBids, "3");
        theSettings.SetString(Setting::IncrementalBidding, "1");
        theSettings.SetString(Setting::KeepBidding, "0");
        m_owner.SetSignedIn(true);
    }
    void TearDown() override { qbtest::ResetEngineState(); }

    // A running auction with bids (a rival leads) and two shipping rows, ending `left` from now.
    Auction MakeAuction(std::chrono::milliseconds left = 2h + 5min) const {
        // The end is counted from the manual clock, not from the real time, so a test can compare
        // end times for equality.
        return fakesite::MakeAuction(kItem, m_clock.Now(), left);
    }

    // The auction's page as the HTTP layer hands it over, seen by `viewer`.
    std::string Page(const Auction& auction, const std::string& location = "US", const std::string& viewer = kUser) {
        // The site renders from its stored record, found by item number. Putting the auction here
        // again is what makes a later change to the test's copy visible on the next page.
        s_site->PutAuction(auction);
        // The setting must agree with the location the page is rendered for, since the parser
        // reads it with the engine's settings. It stays in force after the call, so parse a page
        // before making one for another location.
        theSettings.SetString(Setting::Location, location);
        return AsResponseText(s_site->RenderItemPage(auction.item, location, viewer), location == "Germany");
    }

    // A new record for the item: sniping on, maximum bid 20.00, two items wanted.
    std::unique_ptr<ParsedItem> NewItem() {
        auto item = std::make_unique<ParsedItem>();
        EXPECT_TRUE(item->SetItemNumber(kItem));
        item->SetOwner(&m_owner);
        item->SetSnipeEnabled(true);
        item->SetMaxBidCents(2000);
        // Two is chosen so that a change by the parser shows: a page without a quantity brings the
        // value down to 1, while a page offering three leaves it at 2.
        item->SetMaxQuantity(2);
        return item;
    }

    // What a refresh does around the parse: the previous flags, the request's and the refresh's
    // start (here: now, a response time of 0).
    bool Parse(ParsedItem& item, const std::string& page, std::string& error) {
        // Taken before the parse changes the flags. The won and lost messages depend on whether
        // the end was already known at this point, so copying the flags afterwards would hide the
        // change.
        item.SetPreviousFlags(item.GetStatusFlags());
        item.SetRequestStart(m_clock.Now());
        item.SetRefreshStart(m_clock.Monotonic());
        return item.ParseItemPage(page, error);
    }

    // Returns the whole log as it stands on disk. A log that was not written gives an empty
    // string, so a search for a missing line still works.
    std::string LogText() const {
        std::ifstream in(m_dir.path() + "/Logs/" + kItem + ".log", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Static because the suite-level functions run without a fixture object; the tests of a suite
    // share both.
    static fakesite::FakeSite* s_site;
    static qbtest::ScopedEnv* s_profile;

    // A fixed start makes the results repeatable: time moves when a test advances the clock. It is
    // declared before m_scopedClock, which is built from it and has to be destroyed first.
    platform::ManualClock m_clock{platform::WallTime(std::chrono::milliseconds(1'750'000'000'000))};
    platform::ScopedClock m_scopedClock{m_clock};
    qbtest::TempDir m_dir;
    // Stands in for the window that owns the items and records what they send or post, so a test
    // can check the messages, their order and the way they were delivered.
    TestOwner m_owner;
};

fakesite::FakeSite* ItemPageParserTest::s_site = nullptr;
qbtest::ScopedEnv* ItemPageParserTest::s_profile = nullptr;

// --- Auction states: state in, fields and flags out -------------------------------------------

constexpr uint32_t kOn = ITEM_FLAG_SNIPE_ENABLED;
// Set by a price alone: the case with no bids expects it too, with a current price of 1.00 and a
// bid count of "0".
constexpr uint32_t kBid = ITEM_FLAG_HAS_CURRENT_BID;

// One row of the table: `change` alters the standard auction before its page is rendered,
// `location` picks the site language, and the other fields are what the record must hold after one
// parse.
struct StateCase {
    const char* name;
    std::function<void(Auction&)> change;
    const char* location;
    // Expected.
    uint32_t flags;
    // Prices are whole cents, so 1250 stands for 12.50. A page without bidding leaves 0 here.
    int64_t currentBidCents;
    // The text in front of the amount as the page shows it, which is why "EUR " ends with a blank
    // and "US $" does not.
    std::string currency;
    // Kept as text, so "0" (the page says there are no bids) differs from "" (the page has no bid
    // count, as with Buy It Now only).
    std::string bidCount;
    // For a finished purchase this is the buyer. A leader the page keeps private is stored as "?",
    // and an empty string means that no name was taken over.
    std::string highBidder;
    int64_t buyNowCents;
    std::string buyNowCurrency;
    int32_t quantity;
    // Starts at the 2 set by NewItem. It falls to 1 in the cases with a single item and stays 2
    // where three are available.
    int32_t maxQuantity;
    // True for the Motors layout, whatever the location; the standard layout follows the number
    // format of the location's page.
    bool englishPrices;
    std::optional<std::chrono::milliseconds> endAfterRequest;  // nullopt: the year-3000 value
};

const std::string kTitle = "Brass ship telescope with leather case";

// Each row starts from the auction that MakeAuction returns: 12.50 bid, three bids, a rival in the
// lead. A row names just what it changes, so several expected values repeat that starting state.
const StateCase kStateCases[] = {
    {"running, a rival leads", [](Auction&) {}, "US", kOn | kBid | ITEM_FLAG_LOSING, 1250, "US $", "3", kRival, 0, "",
     1, 1, false, 2h + 5min},
    {"running, the user leads", [](Auction& a) { a.highBidder = kUser; }, "US", kOn | kBid | ITEM_FLAG_WINNING, 1250,
     "US $", "3", kUser, 0, "", 1, 1, false, 2h + 5min},
    {"no bids yet: the bidder is left alone",
     [](Auction& a) {
         // With no bidder the record counts as neither winning nor losing, so both flags are
         // missing from the expected value.
         a.bidCount = 0;
         a.highBidder.clear();
         a.currentCents = 100;
     },
     "US", kOn | kBid, 100, "US $", "0", "", 0, "", 1, 1, false, 2h + 5min},
    {"reserve not met, three available",
     [](Auction& a) {
         // The reserve of 50.00 lies above the current 12.50, which makes it not met.
         a.reserveCents = 5000;
         a.quantity = 3;
     },
     "US", kOn | kBid | ITEM_FLAG_LOSING | ITEM_FLAG_RESERVE_NOT_MET | ITEM_FLAG_MULTI_QUANTITY, 1250, "US $", "3",
     kRival, 0, "", 3, 2, false, 2h + 5min},
    {"ended, a rival won", [](Auction& a) { a.ended = true; }, "US", kBid | ITEM_FLAG_ENDED | ITEM_FLAG_LOSING, 1250,
     "US $", "3", kRival, 0, "", 1, 1, false, std::nullopt},
    {"ended, the user won",
     [](Auction& a) {
         // kOn is missing from the expected flags of the ended auctions: NewItem switches sniping
         // on, and reading the end switches it off.
         a.ended = true;
         a.highBidder = kUser;
     },
     "US", kBid | ITEM_FLAG_ENDED | ITEM_FLAG_WINNING, 1250, "US $", "3", kUser, 0, "", 1, 1, false, std::nullopt},
    {"Buy It Now beside the bidding", [](Auction& a) { a.buyNowCents = 123456; }, "US",
     kOn | kBid | ITEM_FLAG_LOSING | ITEM_FLAG_BUY_IT_NOW, 1250, "US $", "3", kRival, 123456, "US $", 1, 1, false,
     2h + 5min},
    {"Buy It Now only, no clock, button shown",
     [](Auction& a) {
         // No clock is no sign of an end while the Buy It Now button is there. The record stays
         // enabled and gets the far-off end time instead of an ended flag.
         a.fixedPrice = true;
         a.hasClock = false;
         a.buyNowCents = 4999;
         a.bidCount = 0;
         a.highBidder.clear();
     },
     "US", kOn | ITEM_FLAG_BUY_IT_NOW, 0, "US $", "", "", 4999, "US $", 1, 1, false, std::nullopt},
    {"bought by the user",
     [](Auction& a) {
         // The purchase ends the item although `ended` is not set and the page has no clock; the
         // buyer then decides between winning and losing.
         a.fixedPrice = true;
         a.hasClock = false;
         a.buyNowCents = 4999;
         a.bidCount = 0;
         a.highBidder = kUser;
         a.boughtBy = kUser;
     },
     "US", ITEM_FLAG_BUY_IT_NOW | ITEM_FLAG_ENDED | ITEM_FLAG_WINNING, 0, "US $", "", kUser, 4999, "US $", 1, 1, false,
     std::nullopt},
    {"bought by a rival",
     [](Auction& a) {
         a.fixedPrice = true;
         a.hasClock = false;
         a.buyNowCents = 4999;
         a.bidCount = 0;
         // Cleared so that the name can come from nowhere but the purchase: the expected high
         // bidder is the one in boughtBy.
         a.highBidder.clear();
         a.boughtBy = kRival;
     },
     "US", ITEM_FLAG_BUY_IT_NOW | ITEM_FLAG_ENDED | ITEM_FLAG_LOSING, 0, "US $", "", kRival, 4999, "US $", 1, 1, false,
     std::nullopt},
    {"bidders kept private: the leader is unknown", [](Auction& a) { a.privateBidders = true; }, "US",
     kOn | kBid | ITEM_FLAG_LOSING, 1250, "US $", "3", "?", 0, "", 1, 1, false, 2h + 5min},
    {"Germany: 1.234,56 EUR",
     [](Auction& a) {
         // The German page writes this as 1.234,56. Point and comma must be read in the German
         // sense to arrive at 123456 cents.
         a.currentCents = 123456;
         a.buyNowCents = 250000;
     },
     "Germany", kOn | kBid | ITEM_FLAG_LOSING | ITEM_FLAG_BUY_IT_NOW, 123456, "EUR ", "3", kRival, 250000, "EUR ", 1, 1,
     false, 2h + 5min},
    {"Motors layout on a German page: English numbers",
     [](Auction& a) {
         // This layout writes 1,234.56 even for Germany, so the number format has to follow the
         // layout and not the location. The currency is still EUR.
         a.layout = fakesite::PageLayout::Motors;
         a.currentCents = 123456;
     },
     "Germany", kOn | kBid | ITEM_FLAG_LOSING, 123456, "EUR ", "3", kRival, 0, "", 1, 1, true, 2h + 5min},
    {"Motors layout, ended, the user won",
     [](Auction& a) {
         a.layout = fakesite::PageLayout::Motors;
         a.ended = true;
         a.highBidder = kUser;
     },
     "US", kBid | ITEM_FLAG_ENDED | ITEM_FLAG_WINNING, 1250, "US $", "3", kUser, 0, "", 1, 1, true, std::nullopt},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of the type. A
// failure then names the case instead of dumping the bytes of the struct.
void PrintTo(const StateCase& c, std::ostream* out) { *out << c.name; }

class AuctionStateTest : public ItemPageParserTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(AuctionStateTest, ReadsFieldsAndFlags) {
    const StateCase& c = GetParam();
    // The order here matters: the change goes into the auction before the page is rendered, and
    // Page sets the location before the parse.
    Auction auction = MakeAuction();
    c.change(auction);
    const std::string page = Page(auction, c.location);
    auto item = NewItem();
    // A new record already has an end time. It is kept to show below that an ended page leaves it
    // as it was.
    const platform::WallTime before = item->GetEndTime();

    std::string error;
    ASSERT_TRUE(Parse(*item, page, error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(item->GetTitle(), kTitle);
    EXPECT_EQ(item->GetSeller(), "harbour_antiques");
    // Compared as a whole and not flag by flag, so a flag set by mistake fails the case as well as
    // a missing one.
    EXPECT_EQ(item->GetStatusFlags(), c.flags) << std::hex << item->GetStatusFlags();
    EXPECT_EQ(item->GetCurrentBidCents(), c.currentBidCents);
    EXPECT_EQ(item->GetCurrency(), c.currency);
    EXPECT_EQ(item->GetBidCount(), c.bidCount);
    EXPECT_EQ(item->GetHighBidder(), c.highBidder);
    EXPECT_EQ(item->GetBuyNowPriceCents(), c.buyNowCents);
    EXPECT_EQ(item->GetBuyNowCurrency(), c.buyNowCurrency);
    EXPECT_EQ(item->GetQuantity(), c.quantity);
    EXPECT_EQ(item->GetMaxQuantity(), c.maxQuantity);
    EXPECT_EQ(item->GetEnglishPrices(), c.englishPrices);
    if (c.endAfterRequest) {
        // Parse sets the request start to the manual clock's current time, so the end lies at
        // exactly that time plus the time left.
        EXPECT_EQ(item->GetEndTime(), m_clock.Now() + *c.endAfterRequest);
    } else if (c.flags & ITEM_FLAG_ENDED) {
        EXPECT_EQ(item->GetEndTime(), before);  // an ended page shows no clock
    } else {
        // Still running but without a clock: the fixed far-off value marks an end that is not
        // known.
        EXPECT_EQ(item->GetEndTime(), CEbayItemThread::GetNoEndTime());
    }
    // One parse adds one response time sample. The count of 1 relies on the reset in SetUp, since
    // the benchmark is global.
    EXPECT_EQ(CNetworkBenchmark::GetSampleCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Pages, AuctionStateTest, ::testing::ValuesIn(kStateCases), CaseName<StateCase>);

// --- Time left ----------------------------------------------------------------------------------

struct TimeLeftCase {
    const char* name;
    // The real time to the end, from which the site renders its text. It can differ from
    // `expected` because the page leaves out smaller units.
    std::chrono::milliseconds left;
    const char* location;
    fakesite::PageLayout layout;
    std::chrono::milliseconds expected;  // after the request's start
};

// A larger unit followed by a missing or zero one counts one of the latter. 48h 30min is shown as
// "2d 00h" and read as 48 + 1 = 49h; 53h 30min is shown as "2d 05h" and read as 53h 1min. With no
// larger unit in front, as in 45 s, nothing is added.
const TimeLeftCase kTimeLeftCases[] = {
    // "2d 00h": a page with only the two leading units never yields a time a whole unit short.
    {"days without hours count one hour", 48h + 30min, "US", fakesite::PageLayout::Standard, 49h},
    // "2d 05h": hours without minutes, so one minute is counted as well.
    {"days and hours", 53h + 30min, "US", fakesite::PageLayout::Standard, 53h + 1min},
    {"hours without minutes count one minute", 3h + 10s, "US", fakesite::PageLayout::Standard, 3h + 1min + 10s},
    {"hours, minutes, seconds", 3h + 4min + 10s, "US", fakesite::PageLayout::Standard, 3h + 4min + 10s},
    {"seconds only", 45s, "US", fakesite::PageLayout::Standard, 45s},
    {"German units", 48h + 30min, "Germany", fakesite::PageLayout::Standard, 49h},
    {"Motors: days without hours", 48h + 30min, "US", fakesite::PageLayout::Motors, 49h},
    {"Motors: minutes and seconds", 4min + 10s, "US", fakesite::PageLayout::Motors, 4min + 10s},
};

void PrintTo(const TimeLeftCase& c, std::ostream* out) { *out << c.name; }

class TimeLeftTest : public ItemPageParserTest, public ::testing::WithParamInterface<TimeLeftCase> {};

// Calls the time step on its own, so just the request start has to be set; the title, prices and
// the rest of the page play no part.
TEST_P(TimeLeftTest, EndTimeIsTheRequestStartPlusTheTimeShown) {
    const TimeLeftCase& c = GetParam();
    Auction auction = MakeAuction(c.left);
    auction.layout = c.layout;
    const std::string page = Page(auction, c.location);
    auto item = NewItem();
    // The page was made a while after the request went out: the end counts from the request.
    const platform::WallTime requestStart = m_clock.Now() - 2s;
    item->SetRequestStart(requestStart);
    std::string error;
    ASSERT_TRUE(item->ParseTimeLeft(page, error, false)) << error;
    EXPECT_EQ(item->GetEndTime(), requestStart + c.expected);
    EXPECT_FALSE(item->IsEnded());
}

INSTANTIATE_TEST_SUITE_P(Pages, TimeLeftTest, ::testing::ValuesIn(kTimeLeftCases), CaseName<TimeLeftCase>);

TEST_F(ItemPageParserTest, TimeLeftWithEveryUnitEmptyIsNoTimeRead) {
    std::string page = Page(MakeAuction(10min));
    // Must match the site's markup to the letter; the assertion below stops the test if the tag is
    // no longer found.
    const std::string span = "<span class=\"vi-tl\" id=\"vi-time-left\">";
    const size_t from = page.find(span);
    ASSERT_NE(from, std::string::npos);
    const size_t to = page.find("</span>", from);
    // Takes out just the text between the tags. With the 38 characters of the tag starting at 100
    // and "</span>" at 150, the erase begins at 138 and removes 150 - 100 - 38 = 12 characters.
    page.erase(from + span.size(), to - from - span.size());  // "<span ...></span>"

    auto item = NewItem();
    const platform::WallTime before = item->GetEndTime();
    std::string error;
    // An empty clock must count as a failed read. Taken as zero time left, it would end a running
    // auction.
    EXPECT_FALSE(Parse(*item, page, error));
    EXPECT_EQ(error, "Unable to parse the auction's remaining time");
    EXPECT_EQ(item->GetEndTime(), before);
    EXPECT_FALSE(item->IsEnded());
}

TEST_F(ItemPageParserTest, StrictTimeLeftNeedsAClockOrAnEndMarker) {
    Auction auction = MakeAuction();
    auction.fixedPrice = true;
    auction.hasClock = false;
    auction.buyNowCents = 4999;
    const std::string page = Page(auction);

    auto item = NewItem();
    // ParseTimeLeft is called without the steps that read the prices, so the flag a full parse
    // would take from the page is set by hand.
    item->SetFlags(ITEM_FLAG_BUY_IT_NOW);
    std::string error;
    // The last argument asks for the strict reading: a missing clock is an error then, even with
    // the Buy It Now flag set and the button on the page.
    EXPECT_FALSE(item->ParseTimeLeft(page, error, true));
    EXPECT_EQ(error, "Unable to parse the auction's remaining time");
    EXPECT_FALSE(item->IsEnded());

    error.clear();
    // The same page read without the strict rule: the button shows that the item is still for
    // sale, so the call succeeds with the far-off end time.
    EXPECT_TRUE(item->ParseTimeLeft(page, error, false));
    EXPECT_EQ(item->GetEndTime(), CEbayItemThread::GetNoEndTime());

    // Without its button the Buy It Now item is over.
    std::string gone = page;
    // Renaming the id hides the button from the parser and leaves the rest of the page as it was,
    // so the different result can come from nothing else.
    ReplaceAll(gone, "id=\"vi-bin-btn\"", "id=\"vi-bin-off\"");
    EXPECT_TRUE(item->ParseTimeLeft(gone, error, false));
    EXPECT_TRUE(item->IsEnded());
    // The end found in the time step switches the snipe off there, without waiting for a full
    // parse.
    EXPECT_FALSE(item->IsSnipeEnabled());
}

// --- Errors -----------------------------------------------------------------------------------

struct ErrorCase {
    const char* name;
    // Applied to the record before rendering, for faults the site can produce by itself; `edits`
    // then damages the finished page.
    std::function<void(Auction&)> change;
    std::vector<std::pair<std::string, std::string>> edits;  // page text replaced
    std::string error;
};

// The texts are compared in full. The currency case puts an ampersand into the page to show that
// page text is escaped before it joins the message, which holds <br> markup of its own.
const ErrorCase kErrorCases[] = {
    {"no title",
     [](Auction&) {},
     {{"<h1 class=\"vi-title\" id=\"vi-title\">", "<h1 class=\"vi-head\">"}},
     "Unable to parse the item title"},
    {"no time left",
     [](Auction&) {},
     {{"<span class=\"vi-tl\" id=\"vi-time-left\">", "<span class=\"vi-tl\">"}},
     "Unable to parse the auction's remaining time"},
    {"currencies differ (page text escaped)",
     [](Auction& a) { a.buyNowCents = 5000; },
     {{"id=\"vi-bin-price\">US $", "id=\"vi-bin-price\">C&A "}},
     "Buy Now currency type and Current Bid currency type do not match:<br><br>Buy Now currency: C&amp;A<br>"
     "Current Bid currency: US $"},
    {"neither a current bid nor Buy It Now",
     [](Auction& a) { a.fixedPrice = true; },
     {},
     "Unable to parse either the Current Bid amount or the Buy Now price"},
    {"bids without a bidder",
     [](Auction&) {},
     {{">rival_bidder</a>", "> </a>"}},
     "Unable to parse the high/winning bidder"},
    {"no seller",
     [](Auction&) {},
     {{"<span class=\"vi-seller-name\">", "<span class=\"vi-seller-nm\">"}},
     "Unable to parse the seller's ID"},
    {"shipping table without headings",
     [](Auction&) {},
     {{"<th>Ships to</th><th>Service</th><th>Estimated delivery</th>", ""}},
     "Shipping cost table contained no headers"},
    {"shipping table without rows",
     [](Auction&) {},
     {{"<tr class=\"vi-ship-row\">", "<tr class=\"vi-ship-line\">"}},
     "Found the table of shipping options, but no shipping options were parsed"},
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class ParseErrorTest : public ItemPageParserTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ParseErrorTest, FailsWithItsText) {
    const ErrorCase& c = GetParam();
    Auction auction = MakeAuction();
    c.change(auction);
    std::string page = Page(auction);
    for (const auto& [what, with] : c.edits) {
        // An edit that finds nothing would leave the page whole, and the case would then fail
        // further down for a reason that has nothing to do with the parser.
        ASSERT_NE(page.find(what), std::string::npos) << what;
        ReplaceAll(page, what, with);
    }
    auto item = NewItem();
    std::string error;
    EXPECT_FALSE(Parse(*item, page, error));
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(item->GetParseShipping());  // a failed table is read again next time
    // The grid is told about new shipping options, and a failed parse has none to show, at
    // whichever step it stopped.
    EXPECT_EQ(m_owner.Count(UWM_GRID_SHIPPING_CHANGED), 0u);
}

INSTANTIATE_TEST_SUITE_P(Pages, ParseErrorTest, ::testing::ValuesIn(kErrorCases), CaseName<ErrorCase>);

// --- Shipping table -------------------------------------------------------------------------------

struct ShippingCase {
    const char* name;
    const char* location;
    // The amounts are the same for both locations; the number format on the page and this currency
    // differ.
    std::string currency;
};

void PrintTo(const ShippingCase& c, std::ostream* out) { *out << c.name; }

class ShippingTest : public ItemPageParserTest, public ::testing::WithParamInterface<ShippingCase> {};

// Follows one record through four parses, so the steps build on each other: first read, changed
// page with the table switched off, read again with one new row, read again with no new row.
TEST_P(ShippingTest, TableIsReadOnceAndOptionsAreNotDoubled) {
    const ShippingCase& c = GetParam();
    Auction auction = MakeAuction();
    auto item = NewItem();
    std::string error;
    ASSERT_TRUE(Parse(*item, Page(auction, c.location), error)) << error;

    std::vector<CShippingOption> options = item->GetShippingOptions();
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].GetCostCents(), 550);
    EXPECT_EQ(options[0].GetCurrency(), c.currency);
    EXPECT_EQ(options[0].GetAvailableTo(), "United States");  // the <span> around it removed
    EXPECT_EQ(options[1].GetCostCents(), 1275);
    EXPECT_EQ(options[1].GetAvailableTo(), "Worldwide");
    // Cleared by the successful read, which is what keeps later refreshes from going through the
    // table again.
    EXPECT_FALSE(item->GetParseShipping());
    auto posted = m_owner.Messages(UWM_GRID_SHIPPING_CHANGED);
    ASSERT_EQ(posted.size(), 1u);
    // Posted and not sent, so the message carries the auction's id in lParam instead of relying on
    // the record itself.
    EXPECT_EQ(posted[0].delivery, TestOwner::Delivery::PostedToGrid);
    EXPECT_EQ(posted[0].wParam, 0u);
    EXPECT_EQ(static_cast<uint64_t>(posted[0].lParam), item->GetAuctionId());

    // Not read again; a change on the page goes unseen until the table is to be read again.
    auction.shipping.push_back({900, "Canada", "Economy", "8 to 14 business days"});
    ASSERT_TRUE(Parse(*item, Page(auction, c.location), error)) << error;
    EXPECT_EQ(item->GetShippingOptions().size(), 2u);
    EXPECT_EQ(m_owner.Count(UWM_GRID_SHIPPING_CHANGED), 1u);

    // Read again: only the new row is added.
    item->SetParseShipping(true);
    ASSERT_TRUE(Parse(*item, Page(auction, c.location), error)) << error;
    options = item->GetShippingOptions();
    ASSERT_EQ(options.size(), 3u);
    EXPECT_EQ(options[2].GetCostCents(), 900);
    EXPECT_EQ(options[2].GetAvailableTo(), "Canada");
    EXPECT_EQ(m_owner.Count(UWM_GRID_SHIPPING_CHANGED), 2u);

    // Read again with nothing new: nothing added, nothing posted.
    item->SetParseShipping(true);
    ASSERT_TRUE(Parse(*item, Page(auction, c.location), error)) << error;
    EXPECT_EQ(item->GetShippingOptions().size(), 3u);
    EXPECT_EQ(m_owner.Count(UWM_GRID_SHIPPING_CHANGED), 2u);
}

INSTANTIATE_TEST_SUITE_P(Locations, ShippingTest,
                         ::testing::Values(ShippingCase{"US", "US", "US $"},
                                           ShippingCase{"Germany", "Germany", "EUR "}),
                         CaseName<ShippingCase>);

// A page with no table at all is a valid answer and settles the question. A table that is there
// but cannot be read is an error and stays marked for the next refresh.
TEST_F(ItemPageParserTest, PageWithoutShippingTableIsNotReadAgain) {
    Auction auction = MakeAuction();
    auction.shipping.clear();
    auto item = NewItem();
    std::string error;
    ASSERT_TRUE(Parse(*item, Page(auction), error)) << error;
    EXPECT_TRUE(item->GetShippingOptions().empty());
    EXPECT_FALSE(item->GetParseShipping());
    EXPECT_EQ(m_owner.Count(UWM_GRID_SHIPPING_CHANGED), 0u);
}

// --- Won, lost and reminders --------------------------------------------------------------------

struct SentMessage {
    // Holds just what differs between the cases; the sender and the kind of delivery are the same
    // for all and are checked while the list is collected.
    uint32_t message;
    uintptr_t wParam;
    bool operator==(const SentMessage&) const = default;
};

// Used by GoogleTest when two lists differ. The switch back to decimal keeps wParam from being
// printed in hexadecimal.
std::ostream& operator<<(std::ostream& out, const SentMessage& m) {
    return out << "{0x" << std::hex << m.message << std::dec << ", " << m.wParam << "}";
}

// A row pairs the page's state with what the record knew before the refresh, because the messages
// depend on both.
struct MessageCase {
    const char* name;
    std::function<void(Auction&)> change;
    bool enabled;
    // An end seen on the very first successful refresh is no news for the user, so neither a
    // message nor a status line in the log is due.
    bool refreshedOnce;
    bool endedBefore;  // the flags taken when the refresh began show the end
    int64_t maxBidCents;
    int32_t maxQuantity;
    // Compared in order. For UWM_REMINDER the second value tells the reason: 0 for no maximum bid,
    // 1 for no quantity, 2 for a maximum below the next bid.
    std::vector<SentMessage> expected;
    const char* logLine;  // nullptr: not looked for
};

void EndWonByUser(Auction& a) {
    a.ended = true;
    a.highBidder = kUser;
}
// The standard auction already has the rival in the lead, so ending it is enough.
void EndWonByRival(Auction& a) { a.ended = true; }
void NoChange(Auction&) {}
void ThreeAvailable(Auction& a) { a.quantity = 3; }

// A win is told whether sniping is on or off, a loss just while it is on, though the log has both.
// Reminders need a running auction with sniping on. The next bid is 1250 + 50 = 1300 cents, so
// 1299 brings a reminder and 1300 none; a maximum of 0 counts as missing and does not bring the
// "too low" reminder as well.
const MessageCase kMessageCases[] = {
    {"won after an earlier refresh",
     EndWonByUser,
     true,
     true,
     false,
     2000,
     1,
     {{UWM_ITEM_WON, 0}},
     "Item status has changed to: WON!"},
    {"won with sniping off",
     EndWonByUser,
     false,
     true,
     false,
     2000,
     1,
     {{UWM_ITEM_WON, 0}},
     "Item status has changed to: WON!"},
    {"lost while enabled",
     EndWonByRival,
     true,
     true,
     false,
     2000,
     1,
     {{UWM_ITEM_LOST, 0}},
     "Item status has changed to: LOST!"},
    {"lost with sniping off: only the log says so",
     EndWonByRival,
     false,
     true,
     false,
     2000,
     1,
     {},
     "Item status has changed to: LOST!"},
    {"ended before the first successful refresh", EndWonByUser, true, false, false, 2000, 1, {}, nullptr},
    {"already ended when the refresh began", EndWonByUser, true, true, true, 2000, 1, {}, nullptr},
    // (A page without a quantity sets the maximum quantity to 1; this one shows three.)
    {"no maximum bid and no quantity",
     ThreeAvailable,
     true,
     true,
     false,
     0,
     0,
     {{UWM_REMINDER, 0}, {UWM_REMINDER, 1}},
     nullptr},
    // The next manual bid is 12.50 + 0.50.
    {"maximum bid a cent below the next bid", NoChange, true, true, false, 1299, 1, {{UWM_REMINDER, 2}}, nullptr},
    {"maximum bid equal to the next bid", NoChange, true, true, false, 1300, 1, {}, nullptr},
    {"sniping off: no reminders", NoChange, false, true, false, 0, 0, {}, nullptr},
    {"ended: no reminders", EndWonByRival, true, false, false, 0, 0, {}, nullptr},
};

void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

class ItemMessageTest : public ItemPageParserTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(ItemMessageTest, SendsWhatTheStateCallsFor) {
    const MessageCase& c = GetParam();
    Auction auction = MakeAuction();
    c.change(auction);
    const std::string page = Page(auction);
    auto item = NewItem();
    item->SetSnipeEnabled(c.enabled);
    item->SetMaxBidCents(c.maxBidCents);
    item->SetMaxQuantity(c.maxQuantity);
    item->SetRefreshedOnceForTest(c.refreshedOnce);
    // Set by hand instead of through Parse, which would replace these previous flags with the
    // record's current ones.
    item->SetPreviousFlags(c.endedBefore ? ITEM_FLAG_ENDED : 0);
    item->SetRequestStart(m_clock.Now());
    item->SetRefreshStart(m_clock.Monotonic());
    std::string error;
    ASSERT_TRUE(item->ParseItemPage(page, error)) << error;

    std::vector<SentMessage> sent;
    for (const TestOwner::Message& m : m_owner.Messages()) {
        // The first read of the shipping table posts this in each case; it has nothing to do with
        // winning, losing or reminders.
        if (m.message == UWM_GRID_SHIPPING_CHANGED) continue;
        // Sent, so the owner has dealt with the message before the parse goes on, unlike the
        // posted shipping message.
        EXPECT_EQ(m.delivery, TestOwner::Delivery::Sent);
        EXPECT_EQ(m.item, item.get());
        sent.push_back({m.message, m.wParam});
    }
    EXPECT_EQ(sent, c.expected);
    if (c.logLine) {
        EXPECT_NE(LogText().find(c.logLine), std::string::npos) << LogText();
    } else {
        // Cases without a log line must also leave no status change in the log, be it won or lost.
        EXPECT_EQ(LogText().find("Item status has changed"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, ItemMessageTest, ::testing::ValuesIn(kMessageCases), CaseName<MessageCase>);

// --- Log and response time --------------------------------------------------------------------------

TEST_F(ItemPageParserTest, LogsTheReadValuesAndTheResponseTime) {
    Auction auction = MakeAuction();
    // A percent sign is stored doubled, and the log shows the stored form too. Code that shows the
    // title to the user has to reckon with that.
    auction.title = "100% brass";
    const std::string page = Page(auction);
    auto item = NewItem();
    item->SetPreviousFlags(0);
    item->SetRequestStart(m_clock.Now());
    item->SetRefreshStart(m_clock.Monotonic());
    // Moves the clock between the start of the refresh and the parse; this difference is the
    // response time of 750 ms.
    m_clock.Advance(750ms);
    std::string error;
    ASSERT_TRUE(item->ParseItemPage(page, error)) << error;

    EXPECT_EQ(item->GetTitle(), "100%% brass");  // stored form
    EXPECT_EQ(CNetworkBenchmark::GetAverageResponseTime(), 750);
    const std::string log = LogText();
    // The time left is counted from the advanced clock: 2 h 5 min are 7500 s, less 0.75 s leaves
    // 7499.25, logged as 7499.
    for (const char* line :
         {"HTTP response time: 750", "Item Title: 100%% brass",
          "Time left: 7499 s, Bidding time: 5 s, Trigger BP: 3.00, ", "Current bid: 12.50, currency: \"US $\"",
          "Bid Count: 3", "High Bidder: rival_bidder", "You are losing", "Seller ID: harbour_antiques",
          "Shipping Options:", "0. Cost: 5.50, Available To: United States", "1. Cost: 12.75, Available To: Worldwide",
          "Is Enabled? YES", "Is Bidding Over? NO", "Is Reserve Met? YES"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

}  // namespace
