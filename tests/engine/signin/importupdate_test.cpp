// The sign-in thread's My eBay import and update check against the loopback site: each list with
// its paging, next-page links written with "&amp;" or in the second group, a page that links to
// itself, a list without end, a signed-out page; the version comparison, newer, same and garbage
// answers, an answer with markup in it, https, and a server that cannot be reached.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Quillbeam/engine/settings/ProgramVersion.h"
#include "Quillbeam/engine/signin/SigninThread.h"
#include "tests/engine/SigninThreadFixture.h"

namespace {

using namespace std::chrono_literals;
using qbtest::SigninThreadTest;
using qbtest::TestOwner;
using Endpoint = fakesite::Endpoint;
using fakesite::MyEbayList;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Numbers below 10 get a leading zero, so the items of one list have the same length up to a count
// of 99. With the prefix "150000001" and count 30 the result runs from "15000000101" to
// "15000000130".
std::vector<std::string> Numbers(const std::string& prefix, int count) {
    std::vector<std::string> items;
    for (int i = 1; i <= count; ++i) items.push_back(prefix + (i < 10 ? "0" : "") + std::to_string(i));
    return items;
}

// A list page of the site's markup with these items and, when not empty, `nextLink` (raw HTML).
std::string ListPage(const std::vector<std::string>& items, const std::string& nextLink) {
    std::string page = "<html><body><h1>My eBay</h1><table class=\"my-list\">\n";
    for (const std::string& item : items) page += "<tr class=\"my-item\" id=\"item" + item + "\"><td>x</td></tr>\n";
    // `nextLink` goes into the page as it is, so the caller decides whether an ampersand in it is
    // written as "&amp;" or bare.
    page += "</table>" + nextLink + "</body></html>";
    return page;
}

// Fixture for the My eBay lists. The session is in place before the thread starts, so an import
// can fetch its page without a sign-in first. The tests then post commands and read what the owner
// and the site recorded.
class ImportTest : public SigninThreadTest {
protected:
    void SetUp() override {
        SigninThreadTest::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function alone. Without this
        // check the code would go on with a site or thread that was not set up.
        if (HasFatalFailure()) return;
        PutSession();
        // The answer 1 means that the owner accepts a number. It is set before Start so that it is
        // in force when the first item arrives. The test of refused numbers changes it to 0.
        signinOwner.SetAnswer(UWM_IMPORT_ITEM, 1);
        Start();
    }

    // Returns the numbers in the order in which the owner received them, so a comparison with the
    // expected list also finds swapped, lost and doubled items. The group check is an EXPECT,
    // which lets the collection go on after a mismatch.
    std::vector<std::string> ImportedItems(const std::string& group) const {
        std::vector<std::string> items;
        for (const auto& m : signinOwner.Messages(UWM_IMPORT_ITEM)) {
            EXPECT_EQ(m.group, group);
            items.push_back(m.text);
        }
        return items;
    }
};

TEST_F(ImportTest, EachListIsImportedPageByPage) {
    struct Case {
        uint32_t command;
        MyEbayList list;
        // The wording shared by the group name and the begin and end texts. `listName` is the
        // value the site gets in the query.
        const char* label;
        const char* listName;
    };
    const Case cases[] = {
        {SIGNIN_CMD_IMPORT_WATCHING, MyEbayList::Watching, "I'm watching", "watching"},
        {SIGNIN_CMD_IMPORT_BIDDING, MyEbayList::Bidding, "I'm bidding on", "bidding"},
        {SIGNIN_CMD_IMPORT_WON, MyEbayList::Won, "I've won", "won"},
        {SIGNIN_CMD_IMPORT_LOST, MyEbayList::Lost, "I've lost", "lost"},
    };
    // 30 items at 25 a page make two pages, of 25 and 5 items, so one next-page link has to be
    // followed.
    site.SetMyEbayPageSize(25);
    int n = 0;
    for (const Case& c : cases) {
        // The counter goes into the prefix, so the four lists have no number in common and an item
        // from the wrong list would show up.
        const std::vector<std::string> items = Numbers("15000000" + std::to_string(++n), 30);
        site.SetMyEbayList(qbtest::kUser, c.list, items);
        Post(c.command);
        const std::string done = std::string("Successfully imported My eBay auctions that ") + c.label;
        ASSERT_TRUE(WaitForEnd(done)) << c.label;
        SettleThread();

        const std::string group = std::string("Items ") + c.label;
        EXPECT_EQ(ImportedItems(group), items) << c.label;
        const auto groups = signinOwner.Messages(UWM_ADD_MYEBAY_GROUP);
        // Has to be an ASSERT, because groups[0] is read next. The second page asks for the group
        // again, which gives two messages with 30 items.
        ASSERT_EQ(groups.size(), 2u) << "asked for at every page";
        EXPECT_EQ(groups[0].text, group);
        const std::string begun = std::string("(Attempt 1) Importing My eBay Auctions that ") + c.label + "...";
        // Both pages begin as attempt 1: going on to the next page does not count as a retry.
        EXPECT_EQ(Begun(), (std::vector<std::string>{begun, begun}));
        // The first page ends with an empty text because the import is not over yet. The success
        // text comes with the end of the last page.
        EXPECT_EQ(Ended(), (std::vector<std::string>{"", done}));
        // The next-page link is written with "&amp;" in the page and fetched with "&".
        const auto pages = site.Requests(Endpoint::MyEbay);
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(pages[0].query, std::string("list=") + c.listName);
        EXPECT_EQ(pages[1].query, std::string("list=") + c.listName + "&page=2");
        EXPECT_EQ(thread->GetActivityStatus(), THREAD_STATUS_RUNNING);
        // Messages and requests are cleared before the next list, since the counts above assume
        // that they start from nothing.
        signinOwner.Clear();
        site.ClearRequests();
    }
}

TEST_F(ImportTest, AnEmptyListIsOnePageWithoutItems) {
    // No list was given to the site for this user, so the page has no items and no next link. That
    // still counts as a successful import, not as a failure.
    Post(SIGNIN_CMD_IMPORT_WON);
    ASSERT_TRUE(WaitForEnd("Successfully imported My eBay auctions that I've won"));
    SettleThread();
    EXPECT_EQ(signinOwner.Count(UWM_IMPORT_ITEM), 0u);
    EXPECT_EQ(site.CountRequests(Endpoint::MyEbay), 1u);
}

TEST_F(ImportTest, NumbersTheOwnerRefusesAreSkippedAndTheNextPageStillFollows) {
    // Three numbers at two a page give the pages 151, 152 and 153 alone. The owner refuses both
    // numbers of page one, and the second request shows that the link was followed all the same.
    site.SetMyEbayPageSize(2);
    site.SetMyEbayList(qbtest::kUser, MyEbayList::Watching, {"151", "152", "153"});
    signinOwner.SetAnswer(UWM_IMPORT_ITEM, 0);
    Post(SIGNIN_CMD_IMPORT_WATCHING);
    ASSERT_TRUE(WaitForEnd("Successfully imported My eBay auctions that I'm watching"));
    EXPECT_EQ(ImportedItems("Items I'm watching"), (std::vector<std::string>{"151", "152", "153"}));
    EXPECT_EQ(site.CountRequests(Endpoint::MyEbay), 2u);
}

TEST_F(ImportTest, APageThatLinksToItselfEndsTheImport) {
    // The second group of next_page holds the link here (the first is empty).
    site.AddOverride(Endpoint::MyEbay, [this](const fakesite::RecordedRequest& r) {
        fakesite::CustomAnswer answer;
        // Rebuilds the full address of the request being answered, so the link names the page it
        // stands on. The query is the single pair list=watching, which has no ampersand to escape.
        const std::string self = site.HttpBase() + r.path + "?" + r.query;
        answer.body = ListPage({"161", "162"}, "<link rel=\"next\" href=\"" + self + "\">");
        return std::optional<fakesite::CustomAnswer>(answer);
    });
    Post(SIGNIN_CMD_IMPORT_WATCHING);
    ASSERT_TRUE(WaitForEnd("Successfully imported My eBay auctions that I'm watching"));
    SettleThread();
    // One request means that the link was recognised before it was fetched a second time. The two
    // items of the page are still imported, and the end text is the one for success.
    EXPECT_EQ(site.CountRequests(Endpoint::MyEbay), 1u);
    EXPECT_EQ(ImportedItems("Items I'm watching"), (std::vector<std::string>{"161", "162"}));
}

TEST_F(ImportTest, AListWithoutEndIsFollowedABoundedNumberOfPages) {
    site.AddOverride(Endpoint::MyEbay, [this](const fakesite::RecordedRequest& r) {
        fakesite::CustomAnswer answer;
        // The first request has no page parameter and counts as page 1, so its link names page 2,
        // and so on. As no address comes twice, the check for a page that links to itself cannot
        // end this import; the page limit has to.
        const int page = r.HasParam("page") ? std::stoi(r.Param("page")) : 1;
        const std::string next = site.HttpBase() + "/us/myebay?list=watching&amp;page=" + std::to_string(page + 1);
        answer.body = ListPage({}, "<a class=\"my-next\" href=\"" + next + "\">Next</a>");
        return std::optional<fakesite::CustomAnswer>(answer);
    });
    Post(SIGNIN_CMD_IMPORT_WATCHING);
    // The longer wait leaves time for kMaxImportPages requests one after the other. Reaching the
    // limit ends the import with the success text, and the log tells that it was broken off.
    ASSERT_TRUE(WaitForEnd("Successfully imported My eBay auctions that I'm watching", 60s));
    SettleThread();
    EXPECT_EQ(site.CountRequests(Endpoint::MyEbay), static_cast<size_t>(CSigninThread::kMaxImportPages));
    EXPECT_TRUE(Contains(ReadLog(), "The list has more than 100 pages: the import ends here"));
}

TEST_F(ImportTest, ASignedOutPageIsTriedThreeTimesAndEndsTheList) {
    // Takes away the session that SetUp put in place, so the site answers as it does to a
    // signed-out user.
    CHttpClientT::ClearAllCookies();
    // The list does hold an item. That none is imported later therefore comes from the signed-out
    // page and not from an empty list.
    site.SetMyEbayList(qbtest::kUser, MyEbayList::Watching, {"171"});
    Post(SIGNIN_CMD_IMPORT_WATCHING);
    const std::string failed = "Importing My eBay Auctions I'm watching Failed!";
    ASSERT_TRUE(WaitForEnd(failed));
    SettleThread();
    EXPECT_EQ(site.CountRequests(Endpoint::MyEbay), 3u);
    EXPECT_EQ(signinOwner.Count(UWM_NOT_LOGGED_IN), 3u);
    // The notice is posted, unlike an import item, whose answer from the owner the thread uses.
    EXPECT_EQ(signinOwner.Messages(UWM_NOT_LOGGED_IN)[0].delivery, TestOwner::Delivery::Posted);
    EXPECT_EQ(signinOwner.Count(UWM_IMPORT_ITEM), 0u);
    // The first two attempts end with an empty text, and the failure text comes with the third.
    EXPECT_EQ(Ended(), (std::vector<std::string>{"", "", failed}));
    EXPECT_EQ(Begun().back(), "(Attempt 3) Importing My eBay Auctions that I'm watching...");
    EXPECT_FALSE(thread->IsSignedIn());
}

TEST_F(ImportTest, ListsAskedForTogetherRunOneAfterTheOther) {
    // At one item a page the bidding list needs two pages. The watching command is already waiting
    // when the link to page two is found, so the order below shows that a running list is finished
    // first.
    site.SetMyEbayPageSize(1);
    site.SetMyEbayList(qbtest::kUser, MyEbayList::Bidding, {"181", "182"});
    site.SetMyEbayList(qbtest::kUser, MyEbayList::Watching, {"183"});
    Post(SIGNIN_CMD_IMPORT_BIDDING);
    Post(SIGNIN_CMD_IMPORT_WATCHING);
    // Waiting for the list asked for last is enough, since the one before it has to be over by
    // then.
    ASSERT_TRUE(WaitForEnd("Successfully imported My eBay auctions that I'm watching"));
    std::vector<std::string> order;
    for (const auto& m : signinOwner.Messages(UWM_IMPORT_ITEM)) order.push_back(m.group + " " + m.text);
    EXPECT_EQ(order, (std::vector<std::string>{"Items I'm bidding on 181", "Items I'm bidding on 182",
                                               "Items I'm watching 183"}));
}

// --- Update check ----------------------------------------------------------------------------------

TEST(IsNewerVersionTest, ComparesFourNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    const Case cases[] = {
        {"1.0.6.3", "1.0.6.10", -1},  // numbers, not text
        {"1.0.6.3", "1.0.6.3", 0},   {"1.0.6.3", "1.0.5.99", 1},
        {"1.0.6.3", "1.0.7.0", -1},  {"1.0.6.3", "1.0.6.3.9.9", 0},  // parts after the fourth are ignored
        {"1.0.6.3", "1.0.6", 1},                                     // a missing part is 0
        {"1.0.6.0", "1.0.6", 0},     {"1.0.6.3", "abc", 1},
        {"0.0.0.0", "x.y", 0},       {"1.0.6.3", "2.a.0.0", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(CSigninThread::IsNewerVersion(c.a, c.b), c.result) << c.a << " " << c.b;
}

class UpdateCheckTest : public SigninThreadTest {
protected:
    void SetUp() override {
        SigninThreadTest::SetUp();
        if (HasFatalFailure()) return;
        SetFileVersionProvider([] { return std::optional<FileVersion>(FileVersion{1, 0, 6, 3}); });
        maker.emplace("QUILLBEAM_MAKER_SERVER", site.HttpBase());
        Start();
    }
    // The base class is taken down first, while the version provider and the server variable are
    // still in place. Both are then given back, so that tests which follow do not see them.
    void TearDown() override {
        SigninThreadTest::TearDown();
        SetFileVersionProvider(nullptr);
        maker.reset();
    }

    // Optional, because the value needs the address of the running site and can be made in SetUp
    // at the earliest. It also lets a test replace the value and TearDown end it at a chosen
    // moment.
    std::optional<qbtest::ScopedEnv> maker;
};

TEST_F(UpdateCheckTest, TheAnswerIsComparedWithTheRunningVersion) {
    struct Case {
        const char* answer;
        const char* newer;  // the version sent with UWM_NEW_VERSION, nullptr for none
    };
    const Case cases[] = {
        {"1.0.6.10<br>", "1.0.6.10"},
        {"1.0.6.3<br>Nothing new", nullptr},
        {"1.0.5.99", nullptr},
        {"  1.0.7.0 \r\n<br>Fixes", "1.0.7.0"},
        {"1.0.7.0 and more words<br>", nullptr},  // 17 characters and more: no version
        {"<html><body>Internal error</body></html>", nullptr},
        {"", nullptr},
        {"9.0<i>x<br>", "9.0&lt;i&gt;x"},  // escaped before it goes to markup
    };
    const std::string upToDate = "Update check complete: your software version is up to date.";
    for (const Case& c : cases) {
        site.SetUpdateAnswer(c.answer);
        Post(SIGNIN_CMD_CHECK_UPDATE);
        // Waits for the number of ended activities and not for a text, so that one condition fits
        // both outcomes. It relies on the Clear at the end of the loop.
        ASSERT_TRUE(WaitUntil([&] { return Ended().size() == 1; })) << c.answer;
        SettleThread();
        EXPECT_EQ(Begun(), (std::vector<std::string>{"(Attempt 1) Checking software updates..."}));
        if (c.newer) {
            ASSERT_EQ(signinOwner.Count(UWM_NEW_VERSION), 1u) << c.answer;
            EXPECT_EQ(signinOwner.Messages(UWM_NEW_VERSION)[0].text, c.newer);
            EXPECT_EQ(Ended()[0], std::string("Update check complete: new version ") + c.newer + " is available!");
        } else {
            EXPECT_EQ(signinOwner.Count(UWM_NEW_VERSION), 0u) << c.answer;
            EXPECT_EQ(Ended()[0], upToDate) << c.answer;
        }
        EXPECT_EQ(thread->GetActivityStatus(), THREAD_STATUS_RUNNING);
        signinOwner.Clear();
    }
    const auto requests = site.Requests(Endpoint::UpdateCheck);
    // The requests are not cleared between cases. One for each case shows that an answer without a
    // usable version is not asked for again.
    ASSERT_EQ(requests.size(), std::size(cases));
    EXPECT_EQ(requests[0].method, "GET");
}

TEST_F(UpdateCheckTest, GoesOverHttpsWhenTheServerIsNamedSo) {
    // The thread is already running here. The test passes because the server name is read when the
    // check is made, not when the thread starts.
    maker.emplace("QUILLBEAM_MAKER_SERVER", site.HttpsBase());
    site.SetUpdateAnswer("1.0.6.4<br>");
    Post(SIGNIN_CMD_CHECK_UPDATE);
    ASSERT_TRUE(signinOwner.WaitFor(UWM_NEW_VERSION));
    const auto requests = site.Requests(Endpoint::UpdateCheck);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].tls);
}

TEST_F(UpdateCheckTest, AFailureIsRetriedAndThenOnlyLogged) {
    site.AddFault({fakesite::FaultKind::Cut, Endpoint::UpdateCheck, "", -1, 0ms, 500, 0});
    // The newer version stands at the very front, before 2000 blanks, so an answer that breaks off
    // later would already hold it. That no UWM_NEW_VERSION follows shows that an incomplete answer
    // is not used.
    site.SetUpdateAnswer("1.0.9.0<br>" + std::string(2000, ' '));
    Post(SIGNIN_CMD_CHECK_UPDATE);
    ASSERT_TRUE(WaitUntil([&] { return Ended().size() == 3; }));
    SettleThread();
    const auto ended = Ended();
    EXPECT_EQ(ended[0], "Update check failed: Retrying");
    EXPECT_EQ(ended[1], "Update check failed: Retrying");
    // The last text carries the reason of the failure in place of "Retrying". Just its beginning
    // is compared, as the wording of the reason is left open.
    EXPECT_TRUE(Contains(ended[2], "Update check failed: ")) << ended[2];
    EXPECT_EQ(Begun(), (std::vector<std::string>{"(Attempt 1) Checking software updates...",
                                                 "(Attempt 2) Checking software updates...",
                                                 "(Attempt 3) Checking software updates..."}));
    EXPECT_EQ(signinOwner.Count(UWM_NEW_VERSION), 0u);
    // Unlike a failed sign-in or status check, a failed update check sends the owner no failure
    // notice, so the user is not disturbed by it.
    EXPECT_EQ(signinOwner.Count(UWM_SIGNIN_FAILED), 0u);
    EXPECT_TRUE(Contains(ReadLog(), "ERROR: Update check failed: "));
    EXPECT_EQ(site.CountRequests(Endpoint::UpdateCheck), 3u);
}

}  // namespace
