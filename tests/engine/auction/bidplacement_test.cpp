// Bid placement: the answer classifier as a pure function, and end to end against the loopback
// site the bid form's amounts, every commit answer with the notice it leads to, "Buying Reminder"
// answers, refused manual bids, the confirmation above the maximum bid, and a commit that meets a
// broken or slow connection.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "tests/engine/AuctionWorkerFixture.h"

namespace {

using namespace std::chrono_literals;
using platform::WallTime;
using qbtest::AuctionWorkerTest;
using Endpoint = fakesite::Endpoint;
using fakesite::FaultKind;
using fakesite::OfferAnswer;
using fakesite::OfferStep;

// The tests that put up one auction share this number. The looping tests give every case a number
// of its own, so answers queued or bids made for one case cannot show up in the next.
constexpr const char* kItem = "130000000001";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// --- ClassifyBidAnswer -------------------------------------------------------------------------------------

TEST(ClassifyBidAnswerTest, Table) {
    // Short form for the table's clearFlags column: the bit that an answer must clear when bidding
    // again would be pointless, such as an ended auction or a blocked buyer.
    constexpr uint32_t kEnabled = ITEM_FLAG_SNIPE_ENABLED;
    // A page with a sign-in command in its MfcISAPICommand input. The input alone does not decide:
    // the table also has a form with the same input and the value MakeBid, which must fall through
    // to code 23.
    const std::string signIn =
        "<form name=\"SignInForm\" method=\"post\" action=\"/us/isapi\"><input type=\"hidden\" "
        "name=\"MfcISAPICommand\" "
        "value=\"SignInWelcome\"><input type=\"text\" name=\"userid\"></form>";
    // One row is an answer page, the two inputs that go with it, and everything the classifier
    // must return for it. The asksTimeLeft column says whether the time-left callback may be used
    // at all, which pins the order of the checks.
    struct Case {
        const char* name;
        std::string page;
        bool incremental;
        bool timeLeftShowsEnded;
        int code;
        const char* textStart;  // the error text begins with this (empty for none)
        uint32_t setFlags;
        uint32_t clearFlags;
        bool signInForce;
        bool asksTimeLeft;
    };
    // Several rows fix which marker wins. The page with
    // MakeBidErrorBuyerBlockPrefDoesNotShipToLocation also contains the shorter
    // MakeBidErrorBuyerBlockPref, yet must give 19 and not 20, so the longer marker has to take
    // precedence. Sign-in pages, an outbid and the explicit ended marker are settled without
    // asking for the time left; the other rows ask, including those that end in a buyer or amount
    // error.
    const Case cases[] = {
        {"nothing", "<html>Thank you</html>", false, false, 23, "", 0, 0, false, true},
        {"sign-in page", signIn, false, false, 11, "Not signed in", 0, 0, true, false},
        {"sign-in page, second form",
         "<form name=\"a\" action=\"/x\"><input name=\"q\"></form><form name=\"SignIn\" action=\"/y\"><input "
         "name=\"MfcISAPICommand\" value=\"SignIn\"></form>",
         false, false, 11, "Not signed in", 0, 0, true, false},
        {"security confirmation", "<form name=\"SecurityConfirmation\" action=\"/z\"><input name=\"a\"></form>", false,
         false, 11, "Not signed in", 0, 0, true, false},
        {"another form command",
         "<form name=\"f\" action=\"/x\"><input name=\"MfcISAPICommand\" value=\"MakeBid\"></form>", false, false, 23,
         "", 0, 0, false, true},
        {"outbid, though confirmed", "AcceptBid_Outbid <div id=\"OfferConfirmed\">", false, false, 8, "You were outbid",
         0, 0, false, false},
        {"outbid before too low", "AcceptBid_Outbid MakeBidErrorMinBid", false, false, 8, "You were outbid", 0, 0,
         false, false},
        {"ended", "MakeBidErrorAuctionEnded", false, false, 5, "Auction ended before Quillbeam could place a bid.",
         ITEM_FLAG_ENDED, kEnabled, false, false},
        {"ended by the time left", "<p>Bidding has ended</p>", false, true, 5,
         "Auction ended before Quillbeam could place a bid.", ITEM_FLAG_ENDED, kEnabled, false, true},
        {"buyer blocked", "MakeBidErrorBuyerBlocked", false, false, 18,
         "This seller has decided that you are not permitted to bid", 0, kEnabled, false, true},
        {"does not ship", "MakeBidErrorBuyerBlockPrefDoesNotShipToLocation", false, false, 19,
         "You are registered in a country to which the seller doesn't ship.", 0, kEnabled, false, true},
        {"requirements", "<input name=\"MakeBidErrorBuyerBlockPref\">", false, false, 20,
         "This seller has set buyer requirements for this item and only sells to buyers who meet those "
         "requirements.<br>",
         0, kEnabled, false, true},
        {"no linked payment account", "MakeBidErrorBuyerBlockPrefNoLinkedPayPalAccount", false, false, 18,
         "This seller has set buyer requirements for this item and only sells to buyers who meet those "
         "requirements:<br><br><i>\tYou either don't have a PayPal account",
         0, kEnabled, false, true},
        {"already the high bidder", "MakeBidErrorHighBidder", false, false, 21,
         "You are already the highest bidder for this auction", 0, 0, false, true},
        {"too low", "MakeBidErrorMinBid", false, false, 6, "The bid amount is too low", 0, 0, false, true},
        {"too high", "MakeBidErrorMaxBid", false, false, 7,
         "Your maximum bid amount is reported as <i>too high</i> by eBay", 0, 0, false, true},
        {"above Buy It Now", "MakeBidErrorBidGreaterThanBin_BINblock", false, false, 22,
         "The bid amount is greater than the Buy It Now price", 0, 0, false, true},
        {"markers compare in exact case", "makebiderrorminbid acceptbid_outbid", false, false, 23, "", 0, 0, false,
         true},
    };
    for (const Case& c : cases) {
        // Reset for each row, so the count belongs to a single classification.
        int asked = 0;
        // The callback stands in for reading the time left from the page. It counts its calls and
        // returns the row's fixed answer, so a row can make the auction look ended without the
        // ended marker in its text.
        const BidAnswerClass r = CEbayItemThread::ClassifyBidAnswer(c.page, c.incremental, [&] {
            ++asked;
            return c.timeLeftShowsEnded;
        });
        EXPECT_EQ(r.code, c.code) << c.name;
        // rfind with position 0 can match only at the start, so this is a prefix test. An empty
        // textStart matches every text, which is why code 23 gets its own check for emptiness
        // below.
        EXPECT_EQ(r.errorText.rfind(c.textStart, 0), 0u) << c.name << ": " << r.errorText;
        // Code 23 means that no known answer was recognised. The classifier then leaves both texts
        // empty; any other code must bring at least a log line.
        if (c.code == 23) {
            EXPECT_TRUE(r.errorText.empty()) << c.name;
            EXPECT_TRUE(r.logLine.empty()) << c.name;
        } else {
            EXPECT_FALSE(r.logLine.empty()) << c.name;
        }
        EXPECT_EQ(r.setFlags, c.setFlags) << c.name;
        EXPECT_EQ(r.clearFlags, c.clearFlags) << c.name;
        EXPECT_EQ(r.signInForce, c.signInForce) << c.name;
        // Only whether the callback ran matters here, not how often.
        EXPECT_EQ(asked > 0, c.asksTimeLeft) << c.name;
    }
}

TEST(ClassifyBidAnswerTest, TheEndedTextWarnsAgainstIncrementalBidding) {
    // The time left never reports an end, so both results below rest on the marker in the page
    // alone.
    const auto never = [] {
        return false;
    };
    const BidAnswerClass plain = CEbayItemThread::ClassifyBidAnswer("MakeBidErrorAuctionEnded", false, never);
    const BidAnswerClass incremental = CEbayItemThread::ClassifyBidAnswer("MakeBidErrorAuctionEnded", true, never);
    EXPECT_EQ(plain.logLine, "ERROR: Auction has ended while placing the bid");
    EXPECT_TRUE(Contains(plain.errorText, "or increase the number of BP for bidding."));
    EXPECT_FALSE(Contains(plain.errorText, "Incremental"));
    // Compares the whole text: the incremental flag may only append the warning and must leave the
    // plain text in front of it unchanged.
    EXPECT_EQ(incremental.errorText,
              plain.errorText +
                  "<br><br><font color=red>IT IS HIGHLY RECOMMENDED that you disable Incremental Bidding in "
                  "Settings</font><br>This is a deprecated feature that doesn't really save you any funds and "
                  "reduces<br>your chances of placing a successful bid");
}

// --- The bid form ------------------------------------------------------------------------------------------

TEST_F(AuctionWorkerTest, TheBidFormAsksForTheMaximumBidOrTheNextBid) {
    struct Case {
        const char* item;
        // In cents: 5000 is sent as "50.00". With 0 the amount comes from the current price plus
        // the increment.
        int64_t maxBid;
        // Answers the site gives to successive form requests, in order. Each TooLow costs one more
        // form, so two of them make three forms.
        std::vector<OfferAnswer> formAnswers;
        const char* lastAmount;  // the amount of the last form request
        size_t forms;
    };
    // In the last row the first step, 12.50 + 0.50 = 13.00, equals the maximum bid of 1300 cents.
    // Two too-low answers raise the steps to 14.00, which is then the larger value and is asked
    // for although it lies above the maximum bid.
    const Case cases[] = {
        {"130000000011", 5000, {}, "50.00", 1},
        {"130000000012", 0, {}, "13.00", 1},  // 12.50 + 0.50
        // Each too-low answer asks for one more increment: 12.50 + 3 x 0.50.
        {"130000000013", 0, {OfferAnswer::TooLow, OfferAnswer::TooLow}, "14.00", 3},
        // The larger of the maximum bid and the steps.
        {"130000000014", 1300, {OfferAnswer::TooLow, OfferAnswer::TooLow}, "14.00", 3},
    };
    for (const Case& c : cases) {
        PutAuction(c.item, 10min, [&c](fakesite::Auction& a) {
            // The queues are indexed by the step of the offer, so these answers reach the form
            // requests and leave the commits alone.
            for (OfferAnswer answer : c.formAnswers) a.answers[static_cast<int>(OfferStep::BidForm)].push_back(answer);
        });
        auto worker = StartWorker(c.item, c.maxBid, false);
        WaitForFirstRefresh(*worker);
        const auto forms = site.Requests(Endpoint::BidForm);
        ASSERT_EQ(forms.size(), c.forms) << c.item;
        EXPECT_EQ(forms.back().Param("maxbid"), c.lastAmount) << c.item;
        // A too-low form is an expected answer and must not be reported as a page that could not
        // be parsed.
        EXPECT_EQ(owner.Count(UWM_PARSE_ERROR), 0u) << c.item;
        EXPECT_FALSE(worker->GetBidParams().pass.empty()) << c.item;
        // The worker has to stop before the recorded requests are cleared; a late request from it
        // would otherwise be counted in the next case.
        EXPECT_TRUE(worker->StopThread(30));
        site.ClearRequests();
    }
}

// --- Commit answers ------------------------------------------------------------------------------------------

struct CommitCase {
    // Becomes the last part of the test's name, so it must be unique in the list and use only
    // characters that GoogleTest accepts there.
    const char* name;
    OfferAnswer answer;
    size_t commits;      // commits made when the notice goes out, or in all when there is none
    const char* notice;  // the start of the UWM_BID_SUBMISSION_ERROR text; null: no notice
    bool snipeEnabledAfter;
    size_t signInRequests;  // UWM_SIGNIN_FORCE posted
};

// GoogleTest builds a new fixture for each parameter, with its own site and owner state, which is
// why all these cases can use kItem.
class CommitAnswerTest : public AuctionWorkerTest, public ::testing::WithParamInterface<CommitCase> {};

// The site gives the same answer to every commit. The test then checks how many commits the worker
// makes before it reports, what the notice says and whether the auction stays enabled.
TEST_P(CommitAnswerTest, LeadsToItsNotice) {
    const CommitCase& c = GetParam();
    // What had happened when the first notice went out (the worker goes on bidding afterwards
    // while the bidding time lasts).
    std::atomic<size_t> commitsAtNotice{0};
    // Taken inside the notice handler, because reading the owner's count later could include
    // sign-in requests from the next round.
    std::atomic<size_t> signInRequestsAtNotice{0};
    std::atomic<bool> noticed{false};
    // Separate from noticed, which is set on entry to keep later notices out. This one is set
    // last, after both counts are stored; a test waiting on noticed could wake up and still read
    // zeros.
    std::atomic<bool> counted{false};
    owner.SetHandler(UWM_BID_SUBMISSION_ERROR, [&](const qbtest::TestOwner::Message&) {
        if (!noticed.exchange(true)) {
            commitsAtNotice = site.CountRequests(Endpoint::BidCommit);
            signInRequestsAtNotice = owner.Count(UWM_SIGNIN_FORCE);
            counted = true;
        }
        return intptr_t{0};
    });
    // A default answer does not run out, unlike the queued answers used in other tests, so retries
    // and later rounds meet the same reply.
    PutAuction(kItem, 10min,
               [&c](fakesite::Auction& a) { a.defaultAnswer[static_cast<int>(OfferStep::BidCommit)] = c.answer; });
    auto worker = StartWorker(kItem, 5000);
    // The first refresh must be over before the jump, so that the worker knows the auction and its
    // end time when the clock lands three seconds before it.
    WaitForFirstRefresh(*worker);
    Jump(EndOf(kItem) - 3s);

    if (c.notice) {
        ASSERT_TRUE(WaitUntil([&] { return counted.load(); }, 4s));
        const auto notice = owner.Messages(UWM_BID_SUBMISSION_ERROR)[0];
        EXPECT_EQ(notice.wParam, 1u);
        EXPECT_EQ(notice.item, worker.get());
        EXPECT_EQ(notice.text.rfind(c.notice, 0), 0u) << notice.text;
        EXPECT_EQ(commitsAtNotice.load(), c.commits);
        EXPECT_EQ(signInRequestsAtNotice.load(), c.signInRequests);
    } else {
        ASSERT_TRUE(WaitForCommit(c.commits));
        // The expected commit has already been seen; this pause gives a surplus commit or a late
        // notice time to appear before the checks that there is none.
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(Commits().size(), c.commits);
        EXPECT_EQ(owner.Count(UWM_BID_SUBMISSION_ERROR), 0u);
    }
    EXPECT_EQ(worker->IsSnipeEnabled(), c.snipeEnabledAfter);
    // Retries repeat the maximum bid of 5000 cents. Even a too-low answer to a commit does not
    // raise the amount, in contrast to a too-low answer to the form.
    for (const auto& commit : Commits()) EXPECT_EQ(commit.Param("maxbid"), "50.00");
}

// The rows fall into groups. Answers that a retry cannot change (ended, blocked, no shipping,
// requirements) are reported after one commit and disable the auction. Others get three attempts
// and leave it enabled; SignIn also posts one sign-in request per attempt, hence 3. Accepted and
// Outbid end the commit without a notice. A reminder does not use up an attempt but has a limit of
// its own, reached after six commits.
INSTANTIATE_TEST_SUITE_P(
    Answers, CommitAnswerTest,
    ::testing::Values(
        CommitCase{"Accepted", OfferAnswer::Auto, 1, nullptr, true, 0},
        CommitCase{"Outbid", OfferAnswer::Outbid, 1, nullptr, true, 0},
        CommitCase{"TooLow", OfferAnswer::TooLow, 3, "The bid amount is too low", true, 0},
        CommitCase{"TooHigh", OfferAnswer::TooHigh, 3, "Your maximum bid amount is reported as <i>too high</i>", true,
                   0},
        CommitCase{"Ended", OfferAnswer::Ended, 1, "Auction ended before Quillbeam could place a bid.", false, 0},
        CommitCase{"HighBidder", OfferAnswer::HighBidder, 3, "You are already the highest bidder", true, 0},
        CommitCase{"BuyerBlocked", OfferAnswer::BuyerBlocked, 1, "This seller has decided that you are not permitted",
                   false, 0},
        CommitCase{"NoShipping", OfferAnswer::NoShipping, 1, "You are registered in a country to which", false, 0},
        CommitCase{"RequirementsNotMet", OfferAnswer::RequirementsNotMet, 1,
                   "This seller has set buyer requirements for this item and only sells to buyers who meet those "
                   "requirements.",
                   false, 0},
        CommitCase{"NoLinkedPayment", OfferAnswer::NoLinkedPayment, 1,
                   "This seller has set buyer requirements for this item and only sells to buyers who meet those "
                   "requirements:",
                   false, 0},
        CommitCase{"AboveBuyItNow", OfferAnswer::AboveBuyItNow, 3,
                   "The bid amount is greater than the Buy It Now price", true, 0},
        CommitCase{"SignIn", OfferAnswer::SignIn, 3, "Not signed in", true, 3},
        CommitCase{"UnknownError", OfferAnswer::UnknownError, 3, "Failed to commit the bid due to unknown error", true,
                   0},
        CommitCase{"BuyingReminderSixTimes", OfferAnswer::BuyingReminder, 6, "Buying Reminder detected", true, 0}),
    [](const ::testing::TestParamInfo<CommitCase>& p) { return std::string(p.param.name); });

TEST_F(AuctionWorkerTest, ABuyingReminderIsFollowedWithItsIdAndCostsNoAttempt) {
    struct Case {
        const char* item;
        std::vector<OfferAnswer> answers;  // then the site accepts
        size_t commits;
    };
    // In the second row the commits go: too low (attempt 1), too low (attempt 2), reminder (not
    // counted), accepted (attempt 3). If the reminder were counted, the three attempts would be
    // used up and a notice would go out instead of the fourth commit.
    const Case cases[] = {
        {"130000000021", {OfferAnswer::BuyingReminder}, 2},
        // Two failed commits, then a reminder on the third: no attempt used, the fourth is accepted.
        {"130000000022", {OfferAnswer::TooLow, OfferAnswer::TooLow, OfferAnswer::BuyingReminder}, 4},
    };
    for (const Case& c : cases) {
        PutAuction(c.item, 10min, [&c](fakesite::Auction& a) {
            for (OfferAnswer answer : c.answers) a.answers[static_cast<int>(OfferStep::BidCommit)].push_back(answer);
        });
        auto worker = StartWorker(c.item, 5000);
        WaitForFirstRefresh(*worker);
        Jump(EndOf(c.item) - 3s);
        ASSERT_TRUE(WaitForCommit(c.commits)) << c.item;
        // The site sees a commit before the worker has dealt with its answer. Waiting for
        // IsWinning makes sure the answer was taken in, which the check of the cleared id further
        // down relies on.
        ASSERT_TRUE(WaitUntil([&] { return worker->IsWinning(); }, 2s)) << c.item;
        std::this_thread::sleep_for(300ms);
        const auto commits = Commits();
        ASSERT_EQ(commits.size(), c.commits) << c.item;
        EXPECT_EQ(owner.Count(UWM_BID_SUBMISSION_ERROR), 0u) << c.item;
        // The commit after the reminder carries its id at the end; the ones before do not.
        const std::string& last = commits.back().query;
        // Looks for the last occurrence and compares everything from there to the end of the
        // query, so the test fails if any parameter follows the id.
        const size_t at = last.rfind("&firedFilterId=");
        ASSERT_NE(at, std::string::npos) << last;
        EXPECT_EQ(last.substr(at), "&firedFilterId=" + commits.back().Param("firedFilterId"));
        EXPECT_FALSE(commits.back().Param("firedFilterId").empty());
        EXPECT_FALSE(commits.front().HasParam("firedFilterId"));
        EXPECT_TRUE(worker->GetFiredFilterID().empty()) << "the id lives until the commit is over";
        EXPECT_TRUE(worker->StopThread(30));
        site.ClearRequests();
        // Puts the clock back, since this case moved it almost ten minutes ahead and the next
        // auction is again set up to end in ten minutes.
        Jump(start);
    }
}

// --- Manual bids ------------------------------------------------------------------------------------------------

TEST_F(AuctionWorkerTest, ManualBidsOnAnEndedAuctionOrByTheHighBidderAreRefusedWithoutARequest) {
    struct Case {
        const char* item;
        bool userLeads;
        uint32_t request;
        uint32_t notice;
        const char* logLine;
    };
    const Case cases[] = {
        {"130000000031", false, ITEM_CMD_REQUEST_BID_MAX, UWM_AUCTION_OVER, "ERROR: The auction is over!"},
        {"130000000032", true, ITEM_CMD_REQUEST_BID_INCREMENTAL, UWM_HIGH_BIDDER,
         "ERROR: The user was already winning!"},
    };
    for (const Case& c : cases) {
        // The end is three days away, so no automatic bid comes due while the test counts
        // requests.
        PutAuction(c.item, 72h, [&c](fakesite::Auction& a) {
            if (c.userLeads) a.highBidder = qbtest::kUser;
        });
        auto worker = StartWorker(c.item, 5000, false);
        WaitForFirstRefresh(*worker);
        // The auction ends on the site only after the first refresh, with its end time still far
        // off. The worker therefore holds an outdated state and can learn of the end only by
        // asking the site again.
        if (c.notice == UWM_AUCTION_OVER) site.UpdateAuction(c.item, [](fakesite::Auction& a) { a.ended = true; });
        // The first refresh may already have asked for a form, so the later check compares with
        // this count and not with zero.
        const size_t forms = Count(Endpoint::BidForm);
        worker->PostThreadCommand(c.request, 0);
        ASSERT_TRUE(owner.WaitFor(c.notice, 1, 3s)) << c.item;
        // The notice alone does not prove that nothing follows it; the worker is left to finish
        // before the checks for missing commits and forms.
        Settle(*worker);
        EXPECT_EQ(owner.Messages(c.notice)[0].item, worker.get());
        EXPECT_TRUE(Commits().empty()) << c.item;
        EXPECT_EQ(Count(Endpoint::BidForm), forms) << c.item;
        EXPECT_TRUE(owner.Boxes().empty());
        EXPECT_TRUE(worker->StopThread(30));
    }
}

struct ManualCase {
    const char* name;
    // In cents, like the amounts given to StartWorker. The box depends on this value compared with
    // the next possible bid of 1300.
    int64_t maxBid;
    uint32_t request;
    int32_t answer;  // the answer to the box, when one is shown
    bool box;
    const char* amount;  // the commit's amount; null: no commit
};

class ManualBidTest : public AuctionWorkerTest, public ::testing::WithParamInterface<ManualCase> {};

TEST_P(ManualBidTest, AboveTheMaximumBidOnlyWhenConfirmed) {
    const ManualCase& c = GetParam();
    // Set before the command is posted, because the worker may ask as soon as it handles the
    // request.
    owner.SetBoxAnswer(c.answer);
    PutAuction(kItem, 72h);  // current 12.50, the next bid 13.00
    auto worker = StartWorker(kItem, c.maxBid, false);
    WaitForFirstRefresh(*worker);
    const size_t pages = Count(Endpoint::ItemPage);
    worker->PostThreadCommand(c.request, 0);
    // With an amount, the commit itself is the signal to wait for. Without one there is nothing to
    // wait for, so its absence is checked only after Settle.
    if (c.amount) {
        const auto commit = WaitForCommit();
        ASSERT_TRUE(commit);
        EXPECT_EQ(commit->Param("maxbid"), c.amount);
        // An accepted manual bid is followed by a refresh.
        EXPECT_TRUE(WaitUntil([&] { return Count(Endpoint::ItemPage) >= pages + 2; }));
    }
    Settle(*worker);
    if (!c.amount) {
        EXPECT_TRUE(Commits().empty());
    }

    const auto boxes = owner.Boxes();
    // Checks the exact number, so a box shown without need fails the test just as a missing one
    // does.
    ASSERT_EQ(boxes.size(), c.box ? 1u : 0u);
    if (c.box) {
        EXPECT_EQ(boxes[0].caption, "Warning");
        EXPECT_EQ(boxes[0].style, MB_YESNO | MB_ICONEXCLAMATION | MB_NOBEEP);
        EXPECT_TRUE(Contains(
            boxes[0].text,
            "<br>By bidding manually for this item you'll exceed the Maximum Bid of <b>US $12.99</b>.<br>The next "
            "possible bid amount is <b><font color=red>US $13.00</font></b>.<br><br>Are you sure you want to do this?"))
            << boxes[0].text;
        EXPECT_EQ(boxes[0].text.rfind("<table cellpadding=2>", 0), 0u);
    }
    EXPECT_EQ(owner.Count(UWM_BID_SUBMISSION_ERROR), 0u);
}

// The limit is tested from both sides: 1299 is one cent below the next bid of 1300 and needs a
// confirmation, while 1300 equals it and does not. The rows without a box still carry IDNO, so a
// box shown there by mistake would also hold back the commit. An answer of 0, which is neither
// IDYES nor IDNO, must not place a bid.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManualBidTest,
    ::testing::Values(ManualCase{"OneCentAboveDeclined", 1299, ITEM_CMD_REQUEST_BID_INCREMENTAL, IDNO, true, nullptr},
                      ManualCase{"OneCentAboveConfirmed", 1299, ITEM_CMD_REQUEST_BID_INCREMENTAL, IDYES, true, "13.00"},
                      ManualCase{"ShuttingDownCountsAsNo", 1299, ITEM_CMD_REQUEST_BID_INCREMENTAL, 0, true, nullptr},
                      ManualCase{"ExactlyTheMaximumBid", 1300, ITEM_CMD_REQUEST_BID_INCREMENTAL, IDNO, false, "13.00"},
                      ManualCase{"TheMaximumBidItself", 5000, ITEM_CMD_REQUEST_BID_MAX, IDNO, false, "50.00"}),
    [](const ::testing::TestParamInfo<ManualCase>& p) { return std::string(p.param.name); });

// --- The connection in the last seconds --------------------------------------------------------------------------

TEST_F(AuctionWorkerTest, ABrokenOrSlowCommitStillGetsTheBidThrough) {
    struct Case {
        const char* item;
        fakesite::Fault fault;
        size_t commits;
    };
    // One cut connection costs one repeat, so two commits. Two 503 answers leave the third and
    // last attempt of the round to succeed. A commit delayed by 400 ms is merely slow: it must be
    // waited for and not sent a second time, hence 1.
    const Case cases[] = {
        {"130000000041", {FaultKind::Cut, Endpoint::BidCommit, "130000000041", 1, 0ms, 500, 0}, 2},
        {"130000000042", {FaultKind::Status, Endpoint::BidCommit, "130000000042", 2, 0ms, 503, 0}, 3},
        {"130000000043", {FaultKind::Delay, Endpoint::BidCommit, "130000000043", 1, 400ms, 500, 0}, 1},
    };
    for (const Case& c : cases) {
        PutAuction(c.item, 10min);
        // Added before the worker starts but aimed at the commit only, so the item page and the
        // bid form still load normally.
        site.AddFault(c.fault);
        auto worker = StartWorker(c.item, 5000);
        WaitForFirstRefresh(*worker);
        Jump(EndOf(c.item) - 3s);
        ASSERT_TRUE(WaitForCommit(c.commits)) << c.item;
        ASSERT_TRUE(WaitUntil([&] { return worker->IsWinning(); }, 3s)) << c.item;
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(Commits().size(), c.commits) << c.item;
        EXPECT_EQ(owner.Count(UWM_BID_SUBMISSION_ERROR), 0u) << c.item;
        EXPECT_TRUE(worker->StopThread(30));
        site.ClearRequests();
        // A fault that was not used up would otherwise stay on the site during the following
        // cases.
        site.ClearFaults();
        Jump(start);
    }
}

TEST_F(AuctionWorkerTest, ACommitThatKeepsFailingIsReported) {
    PutAuction(kItem, 10min);
    // The count of -1 keeps the fault in force for every commit, so no retry can succeed.
    site.AddFault({FaultKind::Status, Endpoint::BidCommit, "", -1, 0ms, 503, 0});
    auto worker = StartWorker(kItem, 5000);
    WaitForFirstRefresh(*worker);
    Jump(EndOf(kItem) - 3s);
    ASSERT_TRUE(owner.WaitFor(UWM_BID_SUBMISSION_ERROR, 1, 4s));
    // At least three, not exactly three: the worker can begin its next round between the notice
    // and this check.
    EXPECT_GE(Commits().size(), 3u);
    EXPECT_TRUE(Contains(owner.Messages(UWM_BID_SUBMISSION_ERROR)[0].text, "HTTP ERROR"));
}

// Within the bidding time every tick would start a failed commit again: an automatic bid gets two
// rounds of attempts for one end, the second notice says that bidding has stopped, and only the
// user starts it again (enabling the auction anew, or another maximum bid).
TEST_F(AuctionWorkerTest, FailedCommitRoundsStopAfterTheSecondUntilTheUserArmsAgain) {
    // The three ways out of the stopped state. EndMoves is the one without a user action: the
    // limit of two rounds belongs to one end time, so a new end brings new rounds.
    enum class Rearm { Enable, MaxBid, EndMoves };
    struct Case {
        const char* item;
        OfferAnswer answer;  // Auto: every commit meets HTTP 503 instead
        Rearm rearm;
    };
    const Case cases[] = {
        {"130000000051", OfferAnswer::TooHigh, Rearm::Enable},
        {"130000000052", OfferAnswer::UnknownError, Rearm::MaxBid},
        {"130000000053", OfferAnswer::AboveBuyItNow, Rearm::Enable},
        {"130000000054", OfferAnswer::Auto, Rearm::MaxBid},
        {"130000000055", OfferAnswer::TooHigh, Rearm::EndMoves},
    };
    const std::string stopped = "Quillbeam has stopped bidding on this auction after two failed rounds.";
    for (const Case& c : cases) {
        PutAuction(c.item, 10min,
                   [&c](fakesite::Auction& a) { a.defaultAnswer[static_cast<int>(OfferStep::BidCommit)] = c.answer; });
        // Auto would let the site accept the bid, so these rows need the lasting 503 to make their
        // commits fail.
        if (c.answer == OfferAnswer::Auto)
            site.AddFault({FaultKind::Status, Endpoint::BidCommit, c.item, -1, 0ms, 503, 0});
        auto worker = StartWorker(c.item, 5000);
        WaitForFirstRefresh(*worker);
        // The owner outlives the loop's cases, so notices from the previous one must go before two
        // new ones are counted.
        owner.Clear();
        Jump(EndOf(c.item) - 3s);

        ASSERT_TRUE(owner.WaitFor(UWM_BID_SUBMISSION_ERROR, 2, 5s)) << c.item;
        std::this_thread::sleep_for(1s);  // five more ticks within the bidding time
        // Two rounds of three attempts each. The ticks during the pause must add nothing.
        EXPECT_EQ(Commits().size(), 6u) << c.item;
        const auto notices = owner.Messages(UWM_BID_SUBMISSION_ERROR);
        ASSERT_EQ(notices.size(), 2u) << c.item;
        EXPECT_FALSE(Contains(notices[0].text, stopped)) << c.item;
        EXPECT_TRUE(Contains(notices[1].text, stopped)) << c.item;
        // The second notice must start with the complete text of the first and append the message
        // about stopping, so the user still sees why the bids failed.
        EXPECT_EQ(notices[1].text.rfind(notices[0].text, 0), 0u) << "the site's reason comes first";
        EXPECT_TRUE(worker->IsBiddingStopped()) << c.item;
        // Stopping is a state apart from the enabled flag, which stays set; a blocked buyer or an
        // ended auction clears that flag instead.
        EXPECT_TRUE(worker->IsSnipeEnabled()) << c.item;
        EXPECT_EQ(LogCount(*worker, "Bidding stopped: 2 commit rounds failed"), 1u) << c.item;

        if (c.rearm == Rearm::Enable) {
            // The flag is still set at this point, so it is switched off first to make this a real
            // enabling.
            worker->SetSnipeEnabled(false);
            worker->SetSnipeEnabled(true);
        } else if (c.rearm == Rearm::MaxBid) {
            worker->SetMaxBidCents(5100);
        } else {
            // The refresh has to bring the new end to the worker before the clock jumps close to
            // it. Until that jump the new end is about two minutes away and no commit would be
            // due.
            const WallTime later = EndOf(c.item) + 2min;
            site.UpdateAuction(c.item, [&](fakesite::Auction& a) { a.endTime = later; });
            worker->PostThreadCommand(ITEM_CMD_REFRESH_LOCKED, 0);
            ASSERT_TRUE(WaitUntil([&] { return worker->GetEndTime() == later; })) << c.item;
            Jump(later - 3s);
        }
        EXPECT_FALSE(worker->IsBiddingStopped()) << c.item;
        // The requests have not been cleared since the two rounds, so the seventh commit is the
        // first after rearming. It may fail like the others; only that it was made counts.
        EXPECT_TRUE(WaitForCommit(7)) << c.item << ": armed again, the worker bids again";
        EXPECT_TRUE(worker->StopThread(30));
        site.ClearRequests();
        site.ClearFaults();
        Jump(start);
    }
}

}  // namespace
