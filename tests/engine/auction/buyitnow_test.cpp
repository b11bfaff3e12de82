// Buy It Now and the thumbnail, end to end against the loopback site: the form's value and the
// immediate-payment form, a purchase confirmed and one refused, the answers of the commit
// ("Buying Reminder", already the high bidder, refusals, failures), a purchase that may have been
// made when its answer was lost or a step after the commit threw, and the thumbnail stored only
// as a picture, through a temporary file, with the owner's grid told.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/auction/Picture.h"
#include "tests/engine/AuctionWorkerFixture.h"

namespace {

using namespace std::chrono_literals;
using qbtest::AuctionWorkerTest;
using Endpoint = fakesite::Endpoint;
using fakesite::OfferAnswer;
using fakesite::OfferStep;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The tests' picture reader: JPEG bytes (as the site sends them) read as a 96 x 72 picture,
// anything else refused.
bool DecodeJpegStandIn(const std::string& path, CPicture& out) {
    // A file shorter than three bytes fails the read itself, so an empty answer is refused the
    // same way as one with the wrong first bytes. The comparison uses character literals, which
    // have the signedness of the buffer, so 0xFF matches whether char is signed or not.
    std::ifstream in(path, std::ios::binary);
    char magic[3] = {};
    if (!in.read(magic, 3) || magic[0] != '\xFF' || magic[1] != '\xD8' || magic[2] != '\xFF') return false;
    out.width = 96;
    out.height = 72;
    // One value per pixel, 96 * 72 = 6912 in all, so the vector agrees with the width and height
    // set above.
    out.pixels.assign(96 * 72, 0xFF336699u);
    return true;
}

// How the answer to the first commit is lost: the connection closes after the site has made its
// answer (the purchase applied or not as the site decides), the site answers with an error
// status (nothing applied), or the answer is a page without any known marker (after applying
// the purchase, or not).
enum class LostAnswer { CutAfterPurchase, UnrecognisedAfterPurchase, ServerError, Unrecognised };

class BuyItNowTest : public AuctionWorkerTest {
protected:
    // The decoder is set through a free function and not on a worker, so it must be in place
    // before a test starts one. TearDown undoes the two steps in reverse order, and no later test
    // inherits this reader.
    void SetUp() override {
        AuctionWorkerTest::SetUp();
        SetPictureDecoder(DecodeJpegStandIn);
    }
    void TearDown() override {
        AuctionWorkerTest::TearDown();
        SetPictureDecoder(nullptr);
    }

    // A fixed-price item: only Buy It Now, 25.00, no bids.
    void PutFixedPrice(const std::string& item, const std::function<void(fakesite::Auction&)>& change = {}) {
        // The caller's change runs last and so can override the values set here, as the tests with
        // a quantity of 5 do. The lambda refers to change by reference, so it is good only while
        // this call runs. The 2500 cents are what the question later shows as US $25.00.
        PutAuction(item, 3h, [&](fakesite::Auction& a) {
            a.fixedPrice = true;
            a.bidCount = 0;
            a.highBidder.clear();
            a.highBidderMaxCents = 0;
            a.currentCents = 2500;
            a.buyNowCents = 2500;
            if (change) change(a);
        });
    }

    // A started worker whose first refresh, Buy It Now form and thumbnail are done.
    std::shared_ptr<CEbayItemThread> StartAndSettle(const std::string& item) {
        // Waits for both the refresh and the form request, then settles, because a counted request
        // only shows that the site was asked, not that the worker has handled the answer. The
        // count is not tied to an item, so this expects a test with no earlier form requests.
        // EXPECT is used because the fatal ASSERT macros cannot be used in a function that returns
        // a value.
        auto worker = StartWorker(item, 0, false);
        EXPECT_TRUE(WaitUntil([&] { return worker->IsRefreshedOnce() && Count(Endpoint::BuyItNowForm) > 0; }));
        Settle(*worker);
        return worker;
    }

    std::string ThumbPath(const std::string& item) const { return dir.path() + "/Thumbs/" + item + ".jpg"; }

    // Makes the first commit's answer lost as `how` says; the later commits reach the site.
    void LoseFirstAnswer(const std::string& item, LostAnswer how) {
        // Call this before the purchase command is posted, since the worker commits on its own
        // thread. Both ways of losing the answer touch only the commit endpoint, so refreshes and
        // the form work as usual.
        switch (how) {
            case LostAnswer::CutAfterPurchase:
                site.AddFault({fakesite::FaultKind::Cut, Endpoint::BuyItNowCommit, item, 1, 0ms, 0, 0});
                break;
            case LostAnswer::ServerError:
                site.AddFault({fakesite::FaultKind::Status, Endpoint::BuyItNowCommit, item, 1, 0ms, 502, 0});
                break;
            case LostAnswer::UnrecognisedAfterPurchase:
            case LostAnswer::Unrecognised: {
                const bool apply = how == LostAnswer::UnrecognisedAfterPurchase;
                // The flag is shared through a pointer so that copies of the lambda still see one
                // flag. The exchange returns false to the first caller only, which therefore gets
                // the made-up page, whichever thread serves it.
                auto answered = std::make_shared<std::atomic<bool>>(false);
                site.AddOverride(Endpoint::BuyItNowCommit, [this, item, apply, answered](const auto&) {
                    // An empty optional leaves the request to the site's normal handling. Its type
                    // is spelled out because both returns of the lambda must deduce the same type.
                    if (answered->exchange(true)) return std::optional<fakesite::CustomAnswer>();
                    // The purchase is entered before the answer is returned, so an item page the
                    // worker reads after that answer already names the buyer.
                    if (apply)
                        site.UpdateAuction(item, [](fakesite::Auction& a) {
                            a.boughtBy = qbtest::kUser;
                            a.highBidder = qbtest::kUser;
                        });
                    fakesite::CustomAnswer answer;
                    answer.body = "<html><body>Your request is being processed.</body></html>";
                    return std::optional<fakesite::CustomAnswer>(answer);
                });
                break;
            }
        }
    }
};

// --- The form --------------------------------------------------------------------------------------

TEST_F(BuyItNowTest, TheFormOfAFixedPriceItemGivesItsValue) {
    const std::string item = "140000000001";
    PutFixedPrice(item);
    auto worker = StartAndSettle(item);
    // The value is compared with the one the site made for this item, so a value taken from the
    // wrong place on the page would not pass.
    EXPECT_EQ(worker->GetBidParams().uiid, site.FormUiid(item));
    EXPECT_FALSE(worker->IsImmediatePaymentRequired());
    const auto forms = site.Requests(Endpoint::BuyItNowForm);
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(forms[0].Param("item"), item);
    EXPECT_EQ(forms[0].Param("quant"), "1");
    EXPECT_EQ(worker->GetBuyItNowUrl(), site.HttpBase() + "/us/offer?mode=bin&item=" + item + "&quant=1");
    // Attempts are counted from 0 in the log, so one line with Attempt 0 together with the single
    // request above means that the first try was enough.
    EXPECT_EQ(LogCount(*worker, "<--- GetBuyNowParamsBegin (Attempt 0) --->"), 1u);
}

// An empty value normally means that the form could not be used. Here the flag makes it a success,
// which shows in the single request and the lack of a parse error. The outbid test below has the
// same empty value but ends in three requests and a report.
TEST_F(BuyItNowTest, TheImmediatePaymentFormNeedsNoValueAndSetsTheFlag) {
    const std::string item = "140000000002";
    PutFixedPrice(item, [](fakesite::Auction& a) { a.immediatePayment = true; });
    auto worker = StartAndSettle(item);
    EXPECT_TRUE(worker->IsImmediatePaymentRequired());
    EXPECT_TRUE(worker->GetBidParams().uiid.empty());
    EXPECT_EQ(owner.Count(UWM_PARSE_ERROR), 0u);
    EXPECT_EQ(Count(Endpoint::BuyItNowForm), 1u) << "success on the first attempt";
    EXPECT_EQ(LogCount(*worker, "Immediate payment required"), 1u);
}

TEST_F(BuyItNowTest, AnOutbidAnswerToTheFormIsAFailureReportedAfterThreeAttempts) {
    const std::string item = "140000000003";
    PutFixedPrice(item);
    // A default answer serves each form request of this item, unlike a queued one that is used up,
    // so all three attempts meet the same refusal.
    site.SetDefaultAnswer(item, OfferStep::BuyItNowForm, OfferAnswer::Outbid);
    auto worker = StartWorker(item, 0, false);
    // The report is the signal to wait for: it comes after the last attempt, so the request count
    // can be read right after it.
    ASSERT_TRUE(owner.WaitFor(UWM_PARSE_ERROR));
    EXPECT_EQ(Count(Endpoint::BuyItNowForm), 3u);
    EXPECT_EQ(owner.Messages(UWM_PARSE_ERROR)[0].text, "You were outbid");
    EXPECT_TRUE(worker->GetBidParams().uiid.empty());
}

// --- The purchase ----------------------------------------------------------------------------------

TEST_F(BuyItNowTest, AConfirmedPurchaseBuysTheItemAndRefreshesIt) {
    const std::string item = "140000000011";
    PutFixedPrice(item);
    auto worker = StartAndSettle(item);
    // The answer has to be ready before the command is posted, because the question is asked while
    // the worker handles the command.
    owner.SetBoxAnswer(IDYES);
    // The start has already read the item page, so the refresh after the purchase is recognised by
    // a count above this one and not by a fixed number.
    const size_t pages = Count(Endpoint::ItemPage);
    worker->PostThreadCommand(ITEM_CMD_BUY_IT_NOW, 0);
    ASSERT_TRUE(WaitUntil([&] { return !site.GetAuction(item).boughtBy.empty(); }));
    EXPECT_EQ(site.GetAuction(item).boughtBy, qbtest::kUser);
    ASSERT_TRUE(WaitUntil([&] { return Count(Endpoint::ItemPage) > pages; })) << "the item is refreshed";
    Settle(*worker);

    // Read after settling, so a second commit sent by mistake would be counted too.
    const auto commits = site.Requests(Endpoint::BuyItNowCommit);
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_EQ(commits[0].Param("uiid"), site.FormUiid(item));
    EXPECT_EQ(commits[0].Param("quant"), "1");
    const auto boxes = owner.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Warning");
    EXPECT_EQ(boxes[0].style, MB_YESNO | MB_ICONEXCLAMATION | MB_NOBEEP);
    EXPECT_TRUE(Contains(boxes[0].text, "<br><br>Are you sure you want to buy this item now at <b>US $25.00</b>?"))
        << boxes[0].text;
    EXPECT_EQ(LogCount(*worker, "<--- BuyItNowEnd: Success --->"), 1u);
    EXPECT_EQ(owner.Count(UWM_BID_SUBMISSION_ERROR), 0u);
    EXPECT_TRUE(worker->IsEnded()) << "the refresh shows the item sold";
}

TEST_F(BuyItNowTest, ARefusedConfirmationSendsNothing) {
    const std::string item = "140000000012";
    PutFixedPrice(item);
    auto worker = StartAndSettle(item);
    owner.SetBoxAnswer(IDNO);
    worker->PostThreadCommand(ITEM_CMD_BUY_IT_NOW, 0);
    // Waits for the question first and then for the worker to finish with the answer. Checking for
    // zero commits any earlier would pass simply because nothing had been sent yet.
    ASSERT_TRUE(WaitUntil([&] { return owner.Boxes().size() == 1; }));
    Settle(*worker);
    EXPECT_EQ(Count(Endpoint::BuyItNowCommit), 0u);
    EXPECT_TRUE(site.GetAuction(item).boughtBy.empty());
    EXPECT_EQ(LogCount(*worker, "The user decided to abort buying"), 1u);
    EXPECT_EQ(owner.Count(UWM_BID_SUBMISSION_ERROR), 0u);
}

TEST_F(BuyItNowTest, AnEndedItemIsNotBought) {
    const std::string item = "140000000013";
    PutFixedPrice(item);
    auto worker = StartAndSettle(item);
    // Only the worker's own flag is set and the site still offers the item. The refusal therefore
    // comes from the worker's state, before it asks the user or contacts the site.
    worker->SetFlags(ITEM_FLAG_ENDED);
    owner.SetBoxAnswer(IDYES);
    worker->PostThreadCommand(ITEM_CMD_BUY_IT_NOW, 0);
    ASSERT_TRUE(owner.WaitFor(UWM_AUCTION_OVER));
    Settle(*worker);
    EXPECT_EQ(owner.Messages(UWM_AUCTION_OVER)[0].item, worker.get());
    EXPECT_TRUE(owner.Boxes().empty());
    EXPECT_EQ(Count(Endpoint::BuyItNowCommit), 0u);
}

TEST_F(BuyItNowTest, WithoutTheFormValueThePurchaseFailsThreeTimesAndIsReported) {
    const std::string item = "140000000014";
    PutFixedPrice(item);
    auto worker = StartAndSettle(item);
    // Drops the value the form had given, so the purchase fails before its question. All three
    // attempts run, as the log shows, yet the user sees no box and the site gets no commit.
    worker->ResetBidParams();
    owner.SetBoxAnswer(IDYES);
    worker->PostThreadCommand(ITEM_CMD_BUY_IT_NOW, 0);
    ASSERT_TRUE(owner.WaitFor(UWM_BID_SUBMISSION_ERROR));
    Settle(*worker);
    EXPECT_EQ(owner.Messages(UWM_BID_SUBMISSION_ERROR)[0].text, "Not all required BuyItNow parameters were parsed");
    EXPECT_EQ(owner.Messages(UWM_BID_SUBMISSION_ERROR)[0].wParam, 1u);
    EXPECT_EQ(LogCount(*worker, "<--- BuyItNowBegin --->"), 3u);
    EXPECT_TRUE(owner.Boxes().empty());
    EXPECT_EQ(Count(Endpoint::BuyItNowCommit), 0u);
}

// One row of the table below: the answers scripted for the commits and what must be seen once the
// worker has settled.
struct CommitAnswerCase {
    const char* name;
    std::vector<OfferAnswer> answers;  // then the site decides
    // The exact number of commits, not a minimum. The test waits for at least this many, settles,
    // and then compares for equality, so one commit too many fails as well.
    size_t commits;
    size_t boxes;
    // What the site recorded, not what the worker believes. The two differ in the high bidder row,
    // where the worker stops without an error although the site has no buyer.
    bool bought;
    // Uses nullptr and not an empty string, because an empty part is found in any text and the
    // check would prove nothing.
    const char* reported;               // the text of UWM_BID_SUBMISSION_ERROR, nullptr for none
    const char* reportedToo = nullptr;  // also in that text
};

// The fixture already brings the gtest Test base, so only the parameter interface is added.
// Deriving from TestWithParam would add a second Test base.
class BuyItNowCommitTest : public BuyItNowTest, public ::testing::WithParamInterface<CommitAnswerCase> {};

TEST_P(BuyItNowCommitTest, TheCommitsAnswer) {
    const CommitAnswerCase& c = GetParam();
    const std::string item = "140000000021";
    PutFixedPrice(item, [&c](fakesite::Auction& a) {
        // The answers are queued under the commit step alone, so the Buy It Now form that is
        // fetched at the start does not use one up.
        for (OfferAnswer answer : c.answers) a.answers[static_cast<int>(OfferStep::BuyItNowCommit)].push_back(answer);
    });
    auto worker = StartAndSettle(item);
    owner.SetBoxAnswer(IDYES);
    worker->PostThreadCommand(ITEM_CMD_BUY_IT_NOW, 0);
    ASSERT_TRUE(WaitUntil([&] { return Count(Endpoint::BuyItNowCommit) >= c.commits; }));
    Settle(*worker);
    EXPECT_EQ(Count(Endpoint::BuyItNowCommit), c.commits);
    EXPECT_EQ(owner.Boxes().size(), c.boxes) << "every attempt asks again";
    EXPECT_EQ(!site.GetAuction(item).boughtBy.empty(), c.bought);
    if (c.reported) {
        ASSERT_EQ(owner.Count(UWM_BID_SUBMISSION_ERROR), 1u);
        EXPECT_TRUE(Contains(owner.Messages(UWM_BID_SUBMISSION_ERROR)[0].text, c.reported));
        if (c.reportedToo) {
            EXPECT_TRUE(Contains(owner.Messages(UWM_BID_SUBMISSION_ERROR)[0].text, c.reportedToo));
        }
    } else {
        EXPECT_EQ(owner.Count(UWM_BID_SUBMISSION_ERROR), 0u);
    }
    const auto commits = site.Requests(Endpoint::BuyItNowCommit);
    // The first commit goes out before any reminder was received, so it has no filter id to send
    // in any of the rows.
    EXPECT_FALSE(commits.front().HasParam("firedFilterId"));
    // Applies to the rows whose last scripted answer is the reminder, because there the final
    // commit is the one that follows it.
    if (!c.answers.empty() && c.answers.back() == OfferAnswer::BuyingReminder) {
        const std::string& last = commits.back().query;
        // Finds the last place where the parameter starts and compares everything from there to
        // the end of the query. This proves that the id is the last parameter, since anything
        // after it would make the strings differ.
        const size_t at = last.rfind("&firedFilterId=");
        ASSERT_NE(at, std::string::npos) << last;
        EXPECT_EQ(last.substr(at), "&firedFilterId=" + commits.back().Param("firedFilterId"));
    }
    // The id belongs to the purchase that received the reminder. It must be gone at the end, or a
    // later purchase would start with an old one.
    EXPECT_TRUE(worker->GetFiredFilterID().empty());
}

// Unknown errors are tried three times, so three of them give 3 commits and a report. A reminder
// is not counted: after two errors and a reminder, commits 1 to 3 are answered by the script and
// commit 4 still goes out and buys. Blocked buyers and missing shipping end at commit 1, because
// another try is not made for them.
INSTANTIATE_TEST_SUITE_P(
    Answers, BuyItNowCommitTest,
    ::testing::Values(
        CommitAnswerCase{"Reminder", {OfferAnswer::BuyingReminder}, 2, 2, true, nullptr},
        // Two failures, then a reminder: no attempt used, the fourth commit goes through.
        CommitAnswerCase{"FailuresThenReminder",
                         {OfferAnswer::UnknownError, OfferAnswer::UnknownError, OfferAnswer::BuyingReminder},
                         4,
                         4,
                         true,
                         nullptr},
        CommitAnswerCase{"HighBidderCountsAsBought", {OfferAnswer::HighBidder}, 1, 1, false, nullptr},
        CommitAnswerCase{"ThreeUnknownErrors",
                         {OfferAnswer::UnknownError, OfferAnswer::UnknownError, OfferAnswer::UnknownError},
                         3,
                         3,
                         false,
                         "Failed to commit the bid due to unknown error",
                         "An earlier attempt's outcome is unknown"},
        CommitAnswerCase{
            "BuyerBlockedAtOnce", {OfferAnswer::BuyerBlocked}, 1, 1, false, "not permitted to bid on their listings"},
        CommitAnswerCase{"NoShippingAtOnce", {OfferAnswer::NoShipping}, 1, 1, false, "doesn't ship"}),
    [](const ::testing::TestParamInfo<CommitAnswerCase>& p) { return std::string(p.param.name); });

// --- A purchase whose answer was lost -----------------------------------------------------------------

struct LostAnswerCase {
    const char* name;
    LostAnswer how;
    bool wentThrough;  // the first commit bought the item
};

class BuyItNowLostAnswerTest : public BuyItNowTest, public ::testing::WithParamInterface<LostAnswerCase> {};

TEST_P(BuyItNowLostAnswerTest, TheItemIsReadBeforeAskingAgain) {
    const LostAnswerCase& c = GetParam();
    const std::string item = "140000000061";
    // With five on offer, one purchase does not use up the stock, so selling out is not what keeps
    // the worker from a second commit.
    PutFixedPrice(item, [](fakesite::Auction& a) { a.quantity = 5; });
    auto worker = StartAndSettle(item);
    LoseFirstAnswer(item, c.how);
    owner.SetBoxAnswer(IDYES);
    const size_t pages = Count(Endpoint::ItemPage);
    worker->PostThreadCommand(ITEM_CMD_BUY_IT_NOW, 0);
    ASSERT_TRUE(WaitUntil([&] { return Count(Endpoint::ItemPage) > pages; })) << "the item is read again";
    // Only a purchase that did not go through leads to a second commit worth waiting for. In the
    // other rows its absence is checked after settling.
    if (!c.wentThrough) {
        ASSERT_TRUE(WaitUntil([&] { return Count(Endpoint::BuyItNowCommit) >= 2; }));
    }
    Settle(*worker);

    const auto commits = site.Requests(Endpoint::BuyItNowCommit);
    const auto itemPages = site.Requests(Endpoint::ItemPage);
    ASSERT_GE(commits.size(), 1u);
    // Sequence numbers order requests of different endpoints against each other, which the
    // separate lists cannot do on their own.
    EXPECT_GT(itemPages.back().sequence, commits.front().sequence) << "the item page is read after the commit";
    // Holds in every row: either the first commit bought the item, or the second one did.
    EXPECT_EQ(site.GetAuction(item).boughtBy, qbtest::kUser);
    const auto boxes = owner.Boxes();
    const std::string unknownOutcome = "The outcome of the first attempt to buy this item is unknown";
    if (c.wentThrough) {
        // No second question and no second purchase; the user is told the item is theirs.
        EXPECT_EQ(commits.size(), 1u);
        ASSERT_EQ(boxes.size(), 1u);
        // The page names the user as buyer, so the worker reports the item as won instead of
        // asking or committing again.
        ASSERT_EQ(owner.Count(UWM_ITEM_WON), 1u);
        EXPECT_EQ(owner.Messages(UWM_ITEM_WON)[0].item, worker.get());
        EXPECT_EQ(LogCount(*worker, "The item page shows the user as its buyer"), 1u) << LogText(*worker);
    } else {
        // Asked again, with a word that the first attempt may have gone through; the second goes through.
        EXPECT_EQ(commits.size(), 2u);
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_FALSE(Contains(boxes[0].text, unknownOutcome));
        EXPECT_TRUE(Contains(boxes[1].text, unknownOutcome)) << boxes[1].text;
        EXPECT_TRUE(Contains(boxes[1].text, "Are you sure you want to buy this item now at <b>US $25.00</b>?"));
        // A successful purchase is itself followed by a refresh, so a page read after the second
        // commit proves nothing. Only a page with a sequence number between those of the two
        // commits counts.
        bool readBetween = false;
        for (const auto& page : itemPages)
            readBetween = readBetween || (page.sequence > commits[0].sequence && page.sequence < commits[1].sequence);
        EXPECT_TRUE(readBetween) << "the item page is read before the second question";
    }
    EXPECT_EQ(owner.Count(UWM_BID_SUBMISSION_ERROR), 0u);
}

// The two unrecognised rows give the worker the very same answer to its commit. Only the item page
// tells them apart, which is why it has to be read before the user is asked again.
INSTANTIATE_TEST_SUITE_P(
    Answers, BuyItNowLostAnswerTest,
    ::testing::Values(LostAnswerCase{"ConnectionClosedAfterThePurchase", LostAnswer::CutAfterPurchase, true},
                      LostAnswerCase{"UnrecognisedAnswerAfterThePurchase", LostAnswer::UnrecognisedAfterPurchase, true},
                      LostAnswerCase{"ServerErrorWithoutThePurchase", LostAnswer::ServerError, false},
                      LostAnswerCase{"UnrecognisedAnswerWithoutThePurchase", LostAnswer::Unrecognised, false}),
    [](const ::testing::TestParamInfo<LostAnswerCase>& p) { return std::string(p.param.name); });

// --- An exception after a commit went out ---------------------------------------------------------------

// A worker whose handling of an ended transfer throws once (a failed allocation while the answer
// is read): at the `throwOn`-th transfer of the activity `throwAt` that ends from the first commit on.
class ThrowAfterCommitWorker : public CEbayItemThread {
public:
    // These three are atomic because the test's thread and the worker's thread share them. The
    // test sets throwAt and throwOn before it starts the thread, and then waits on thrown.
    std::atomic<int32_t> throwAt{0};
    std::atomic<int> throwOn{1};
    std::atomic<bool> thrown{false};

protected:
    void OnTransferEnded(int32_t status, int result, std::string& error) override {
        // Transfers that end before the first commit are not counted, so the refresh and the form
        // at the start cannot set off the exception.
        if (status == ITEM_STATUS_BUYING_NOW) m_committed = true;
        // The increment stands last in the condition, so only transfers of the chosen activity are
        // counted. With throwOn at 2 and the buying status, the first commit brings the count to 1
        // and passes on to the base class, and the second brings it to 2 and throws. The test for
        // equality means it cannot throw again later.
        if (m_committed && status == throwAt.load() && ++m_ended == throwOn.load()) {
            // Set before the throw, as nothing after the throw runs. The base class does not see
            // this transfer's end.
            thrown = true;
            throw std::bad_alloc();
        }
        CEbayItemThread::OnTransferEnded(status, result, error);
    }

private:
    bool m_committed = false;  // worker thread only
    int m_ended = 0;           // worker thread only
};

struct ExceptionCase {
    const char* name;
    int32_t throwAt;
    int throwOn;
    bool firstAnswerLost;  // the first commit's answer is not recognised (nothing bought)
    // Also the number of questions the user must have seen, since each commit here is preceded by
    // its own box.
    size_t commits;
    // The closing sentence of the second box, or nullptr where the purchase ends without a second
    // question.
    const char* askedAgain;  // how the second question says that the first attempt's outcome is unknown
    bool reported;           // UWM_BID_SUBMISSION_ERROR says that the outcome is unknown
};

class BuyItNowExceptionTest : public BuyItNowTest, public ::testing::WithParamInterface<ExceptionCase> {};

// A purchase that may have been made stays one: an exception never turns it into a fresh purchase
// asked with the plain question, nor ends it unsaid.
TEST_P(BuyItNowExceptionTest, APurchaseThatMayHaveBeenMadeIsNeverForgotten) {
    const ExceptionCase& c = GetParam();
    const std::string item = "140000000071";
    PutFixedPrice(item, [](fakesite::Auction& a) { a.quantity = 5; });
    // May be set up before the worker starts, because the override answers commits only and none
    // is sent until the command is posted.
    if (c.firstAnswerLost) LoseFirstAnswer(item, LostAnswer::Unrecognised);
    // Built by hand because the test needs its own worker class. The exception settings must be
    // made before StartThread, when no other thread uses the object yet.
    auto worker = std::make_shared<ThrowAfterCommitWorker>();
    ASSERT_TRUE(worker->SetItemNumber(item));
    worker->SetMaxQuantity(1);
    worker->SetSnipeEnabled(false);
    worker->SetOwner(&owner);
    worker->throwAt = c.throwAt;
    worker->throwOn = c.throwOn;
    workers.push_back(worker);
    worker->StartThread();
    ASSERT_TRUE(WaitUntil([&] { return worker->IsRefreshedOnce() && Count(Endpoint::BuyItNowForm) > 0; }));
    Settle(*worker);

    owner.SetBoxAnswer(IDYES);
    worker->PostThreadCommand(ITEM_CMD_BUY_IT_NOW, 0);
    // Neither condition is enough alone. The site counts a commit before the worker has read its
    // answer and thrown, and when the page read throws, the second commit is still to come.
    ASSERT_TRUE(WaitUntil([&] { return Count(Endpoint::BuyItNowCommit) >= c.commits && worker->thrown; }));
    Settle(*worker);

    EXPECT_EQ(LogCount(*worker, "ERROR: std::bad_alloc"), 1u) << LogText(*worker);
    EXPECT_EQ(Count(Endpoint::BuyItNowCommit), c.commits);
    // The item is bought in every row, by the first commit or by the second, even where the
    // exception kept the worker from learning of it.
    EXPECT_EQ(site.GetAuction(item).boughtBy, qbtest::kUser);
    const auto boxes = owner.Boxes();
    ASSERT_EQ(boxes.size(), c.commits);
    EXPECT_FALSE(Contains(boxes[0].text, "The outcome of the first attempt to buy this item is unknown"));
    if (c.askedAgain) {
        // The start of the text is the same in both rows that ask again. The ending tells a page
        // that could not be read from one that was read and did not name the user as buyer.
        EXPECT_TRUE(Contains(boxes[1].text,
                             std::string("The outcome of the first attempt to buy this item is unknown:</b> eBay's "
                                         "answer to it was lost or not recognised, and it may have gone through. ") +
                                 c.askedAgain))
            << boxes[1].text;
    }
    if (c.reported) {
        ASSERT_EQ(owner.Count(UWM_BID_SUBMISSION_ERROR), 1u);
        const auto notice = owner.Messages(UWM_BID_SUBMISSION_ERROR)[0];
        EXPECT_EQ(notice.wParam, 1u);
        // The whole text is compared, so the notice must name both the error that stopped the
        // purchase and the possibility that the item was bought.
        EXPECT_EQ(notice.text,
                  "The purchase was stopped by an error (std::bad_alloc)<br>An earlier attempt's outcome is unknown: "
                  "it may have bought the item. Check the item's page before you buy it again.");
    } else {
        EXPECT_EQ(owner.Count(UWM_BID_SUBMISSION_ERROR), 0u);
    }
}

// In the first row the exception hits the page read between the commits, so the purchase goes on,
// asks again and ends with a recognised answer: 2 commits and no report. In the other two it hits
// the answer to the last commit, so no later step can settle the outcome and the user must be
// told.
INSTANTIATE_TEST_SUITE_P(
    Steps, BuyItNowExceptionTest,
    ::testing::Values(
        // The item page read after the lost answer: the purchase is asked again as unknown.
        ExceptionCase{"ReadingTheItemPageAfterALostAnswer", ITEM_STATUS_REFRESHING, 1, true, 2,
                      "The item page could not be read to find out.", false},
        // The commit's own answer (the site bought the item): the user is told it may have gone through.
        ExceptionCase{"ReadingTheCommitsAnswer", ITEM_STATUS_BUYING_NOW, 1, false, 1, nullptr, true},
        // The second commit's answer, after a lost first one and the page read.
        ExceptionCase{"ReadingTheSecondCommitsAnswer", ITEM_STATUS_BUYING_NOW, 2, true, 2,
                      "The item page does not show you as its buyer.", true}),
    [](const ::testing::TestParamInfo<ExceptionCase>& p) { return std::string(p.param.name); });

// --- Thumbnail -------------------------------------------------------------------------------------

TEST_F(BuyItNowTest, TheThumbnailIsStoredAsAPictureAndShown) {
    const std::string item = "140000000031";
    PutAuction(item, 3h);
    auto worker = StartWorker(item, 0, false);
    // The loaded thumbnail is the signal to wait for, as the request count would already rise
    // before the file is written and read.
    ASSERT_TRUE(WaitUntil([&] { return worker->GetThumbnail() != nullptr; }));
    Settle(*worker);

    const std::string path = ThumbPath(item);
    EXPECT_EQ(worker->GetThumbnailPath(), path);
    EXPECT_EQ(worker->GetThumbnail()->height, CEbayItemThread::kThumbnailHeight);
    EXPECT_NE(worker->GetThumbnailBitmapHandle(), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds. What remains must be read and
    // write for the owner and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_GT(st.st_size, 100);
    // Nothing else in the folder: the temporary file was renamed.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path() + "/Thumbs")) ++files;
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(Count(Endpoint::Thumbnail), 1u);
    EXPECT_EQ(site.Requests(Endpoint::Thumbnail)[0].path, "/pict/" + item + "8080_0.jpg");
    // The grid hears of it after the thumbnail was loaded.
    bool told = false;
    // Searches all grid messages, because the refresh may send some of its own. The one wanted was
    // posted to the grid and carries this auction's id.
    for (const auto& m : owner.Messages(UWM_GRID_ITEM_CHANGED))
        told = told || (m.delivery == qbtest::TestOwner::Delivery::PostedToGrid &&
                        m.lParam == static_cast<intptr_t>(worker->GetAuctionId()));
    EXPECT_TRUE(told);
    EXPECT_EQ(LogCount(*worker, "Thumbnail file saved: " + path), 1u);

    // A later refresh does not fetch it again.
    worker->PostThreadCommand(ITEM_CMD_REFRESH, 0);
    // The start made the first page request, so the second is the refresh just asked for.
    ASSERT_TRUE(WaitUntil([&] { return Count(Endpoint::ItemPage) >= 2; }));
    Settle(*worker);
    EXPECT_EQ(Count(Endpoint::Thumbnail), 1u);
}

TEST_F(BuyItNowTest, BytesThatAreNoPictureAreNotStored) {
    struct Case {
        const char* item;
        std::string body;
    };
    // The first body has the wrong leading bytes and the second has too few to read, so both ways
    // the picture reader can refuse are covered.
    const Case cases[] = {
        {"140000000041", "<html>Not a picture</html>"},
        {"140000000042", ""},
    };
    for (const Case& c : cases) {
        // An old thumbnail stays as it was.
        const std::string path = ThumbPath(c.item);
        {
            // The inner block closes the stream, so the old contents are on disk before the worker
            // starts.
            std::ofstream old(path, std::ios::binary);
            old << "old";
        }
        PutAuction(c.item, 3h);
        // The lambda keeps a reference to the case, which is good because the array outlives the
        // loop and the override is removed at the end of each round.
        const int id = site.AddOverride(Endpoint::Thumbnail, [&c](const fakesite::RecordedRequest&) {
            fakesite::CustomAnswer answer;
            // The answer claims to be a JPEG, so a refusal can only come from looking at the
            // bytes.
            answer.contentType = "image/jpeg";
            answer.body = c.body;
            return std::optional<fakesite::CustomAnswer>(answer);
        });
        // Made and started in two steps, so that the thumbnail can be released before the worker's
        // thread runs. Otherwise the old file could keep it from asking the site.
        auto worker = MakeWorker(c.item, 0, false);
        worker->ReleaseThumbnail();  // as though none were stored
        worker->StartThread();
        ASSERT_TRUE(WaitUntil([&] { return Count(Endpoint::Thumbnail) >= 1; })) << c.item;
        Settle(*worker);
        EXPECT_EQ(Count(Endpoint::Thumbnail), 1u) << "a refused picture is no failed transfer";
        EXPECT_EQ(worker->GetThumbnail(), nullptr);
        std::ifstream in(path, std::ios::binary);
        // The extra parentheses around the first argument keep the line from being parsed as the
        // declaration of a function.
        std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(kept, "old") << c.item;
        size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path() + "/Thumbs")) ++files;
        EXPECT_EQ(files, 1u) << "no temporary file is left";
        EXPECT_EQ(LogCount(*worker, "are not a picture"), 1u) << LogText(*worker);
        // Each round cleans up in this order: the worker stops before its override goes, so it
        // cannot fetch a real picture afterwards. Requests are counted for all items together, so
        // they must be cleared, and the file removed, or the next round's counts would be one too
        // high.
        EXPECT_TRUE(worker->StopThread(30));
        site.RemoveOverride(id);
        site.ClearRequests();
        std::filesystem::remove(path);
    }
}

// A picture the site does not have is a failed transfer and is tried three times, unlike the
// refused bytes above, which are fetched once. Neither kind of error message reaches the owner,
// since a missing thumbnail does not hinder bidding or buying.
TEST_F(BuyItNowTest, AMissingPictureIsTriedThreeTimesAndOnlyLogged) {
    const std::string item = "140000000051";
    PutAuction(item, 3h, [](fakesite::Auction& a) { a.hasPicture = false; });
    auto worker = StartWorker(item, 0, false);
    ASSERT_TRUE(WaitUntil([&] { return Count(Endpoint::Thumbnail) >= 3; }));
    Settle(*worker);
    EXPECT_EQ(Count(Endpoint::Thumbnail), 3u);
    EXPECT_EQ(worker->GetThumbnail(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(ThumbPath(item)));
    EXPECT_EQ(owner.Count(UWM_PARSE_ERROR), 0u);
    EXPECT_EQ(owner.Count(UWM_BID_SUBMISSION_ERROR), 0u);
}

TEST(SaveThumbnailFileTest, RefusesAnItemNumberThatIsNoNumber) {
    qbtest::TempDir dir;
    // This test does not use the fixture, so it has to set the decoder and take it away again
    // itself.
    SetPictureDecoder(DecodeJpegStandIn);
    std::string path, why;
    // The number becomes the file name, so "../x" would lead out of the folder. The last one
    // consists of digits only but has 20 of them and exceeds the largest signed 64-bit value,
    // 9223372036854775807. The bytes are ones the decoder accepts, so only the number can be the
    // reason for the refusal.
    for (const char* number : {"../x", "12a", "", "12345678901234567890"})
        EXPECT_FALSE(SaveThumbnailFile(dir.path(), number, "\xFF\xD8\xFF", path, why)) << number;
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    // The same bytes with a valid number are stored, which confirms that the refusals above were
    // not caused by the picture.
    EXPECT_TRUE(SaveThumbnailFile(dir.path(), "123", "\xFF\xD8\xFF", path, why)) << why;
    EXPECT_EQ(path, dir.path() + "/123.jpg");
    SetPictureDecoder(nullptr);
}

}  // namespace
