// The sign-in thread together with auction workers: the workers bid under the session that the
// sign-in thread keeps, and nothing bids under a session after a sign-out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/engine/SigninThreadFixture.h"

namespace qbtest {
namespace {

using namespace std::chrono_literals;
using fakesite::Endpoint;

const std::string kItem = "110000000001";

TEST_F(SigninThreadTest, AfterSignOutABidAnswersWithTheSignInPage) {
    PutSession();
    Start();
    Post(SIGNIN_CMD_CHECK_LOGIN);
    ASSERT_TRUE(WaitForEnd(LoggedInText()));
    Post(SIGNIN_CMD_SIGNOUT);
    ASSERT_TRUE(WaitForEnd("Signed Out Successfully"));
    SettleThread(200ms);

    // An owner that still believed in the session lets the worker try: the site no longer
    // knows the process.
    signinOwner.SetSignedIn(true);
    PutAuction(kItem, 1h);
    auto worker = MakeWorker(kItem, 5000);
    worker->SetOwner(&signinOwner);
    worker->StartThread();
    worker->PostThreadCommand(ITEM_CMD_REQUEST_BID_MAX, 0);
    ASSERT_TRUE(WaitUntil([&] { return signinOwner.Count(UWM_SIGNIN_FORCE) > 0; }));
    ASSERT_TRUE(worker->StopThread(50));  // it would ask again at every tick

    const auto forms = site.Requests(Endpoint::BidForm);
    ASSERT_FALSE(forms.empty());
    for (const auto& form : forms) {
        EXPECT_EQ(form.user, "");
        EXPECT_EQ(form.cookies.count("sid"), 0u);
    }
    EXPECT_EQ(Count(Endpoint::BidCommit), 0u);
}

// An armed auction whose session ends in its last minute: the commit meets the sign-in page, the
// worker asks for a sign-in, the interface (this owner) has the sign-in thread sign in, resets the
// bid values of every auction on UWM_SIGNED_IN, and the bid goes out under the new session.
TEST_F(SigninThreadTest, ExpiredSessionInTheLastMinuteEndsInAForcedSignInAndTheBid) {
    OwnerFollowsThread();
    // What the interface does: a sign-in when a worker asks and none runs; fresh bid values for
    // every auction after a sign-in. (Held weakly: the hooks outlive the test body.)
    struct Armed {
        std::mutex lock;
        std::vector<std::weak_ptr<CEbayItemThread>> workers;
    };
    auto armed = std::make_shared<Armed>();
    std::weak_ptr<CSigninThread> signin = thread;
    signinOwner.SetPostHook([signin](uint32_t message, uintptr_t, intptr_t) {
        auto t = signin.lock();
        if (t && message == UWM_SIGNIN_FORCE && !t->IsSessionBusy()) t->PostThreadCommand(SIGNIN_CMD_SIGNIN, 0);
    });
    signinOwner.SetHandler(UWM_SIGNED_IN, [armed](const TestOwner::Message&) {
        std::lock_guard lk(armed->lock);
        for (auto& w : armed->workers)
            if (auto worker = w.lock()) worker->PostThreadCommand(ITEM_CMD_RESET_BID_PARAMS, 0);
        return intptr_t{0};
    });

    PutSession();
    Start();
    Post(SIGNIN_CMD_CHECK_LOGIN);
    ASSERT_TRUE(WaitForEnd(LoggedInText()));

    PutAuction(kItem, 50s);  // ends 50 seconds after the start (the clock stands still)
    auto worker = MakeWorker(kItem, 5000);
    worker->SetOwner(&signinOwner);
    {
        std::lock_guard lk(armed->lock);
        armed->workers.push_back(worker);
    }
    worker->StartThread();
    WaitForFirstRefresh(*worker);
    ASSERT_FALSE(worker->GetBidParams().key.empty());

    // The session ends; then the bidding moment comes.
    site.ExpireSessions();
    const size_t signInsBefore = site.CountRequests(Endpoint::SignInPost);
    Jump(EndOf(kItem) - 2s);

    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& commit : Commits())
                if (commit.user == kUser && commit.status == 200) return site.GetAuction(kItem).highBidder == kUser;
            return false;
        },
        10s))
        << "no bid under the new session";
    EXPECT_GE(signinOwner.Count(UWM_SIGNIN_FORCE), 1u);
    EXPECT_GT(site.CountRequests(Endpoint::SignInPost), signInsBefore);
    EXPECT_TRUE(thread->IsSignedIn());
    EXPECT_EQ(site.GetAuction(kItem).highBidderMaxCents, 5000);
}

// A worker that waits for the sign-in sleeps until the sign-in thread has signed in: the thread
// wakes it then, and its first refresh follows at once.
TEST_F(SigninThreadTest, AWorkerWaitingForTheSignInRefreshesAsSoonAsTheThreadHasSignedIn) {
    OwnerFollowsThread();
    PutSession();
    Start();
    PutAuction(kItem, 1h);
    auto worker = MakeWorker(kItem, 0);  // (not armed: nothing but the refresh schedule wakes it)
    worker->SetOwner(&signinOwner);
    worker->StartThread();
    std::this_thread::sleep_for(Scaled(300ms));
    ASSERT_FALSE(worker->IsRefreshedOnce());

    Post(SIGNIN_CMD_CHECK_LOGIN);
    ASSERT_TRUE(WaitForEnd(LoggedInText()));
    EXPECT_TRUE(WaitUntil([&] { return worker->IsRefreshedOnce(); }, 500ms)) << "the worker slept on";
}

}  // namespace
}  // namespace qbtest
