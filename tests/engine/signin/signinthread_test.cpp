// The sign-in thread against the loopback auction site, over real HTTP and HTTPS: sign-in with
// and without the anti-bot image, the attempt counter and its notices, the password's road, the
// AlertSuppressor redirect, the login-status check, sign-out and adult sign-in, and the page
// checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Quillbeam/engine/site/SignInPage.h"
#include "tests/engine/SigninThreadFixture.h"

namespace qbtest {
namespace {

using fakesite::AlertMode;
using fakesite::Fault;
using fakesite::FaultKind;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Counts matches that do not overlap: "aa" is found twice in "aaaa". `part` must not be empty,
// because the search would then stay at the same place and not end.
size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// --- Sign-in --------------------------------------------------------------------------------------

TEST_F(SigninThreadTest, SignsInInTwoStepsAndTellsTheOwnerInOrder) {
    struct Case {
        std::string password;
        AlertMode alert;
    };
    const Case cases[] = {
        {kPassword, AlertMode::Off},
        {"a&b=c+d%e", AlertMode::Once},  // every sign that a form body treats specially
        {"", AlertMode::Off},
    };
    // One thread serves the three sign-ins, so the cases also show that nothing of an earlier
    // sign-in disturbs the next.
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE("password '" + c.password + "'");
        // The site's account and the stored password change together. If one of them kept its old
        // value, the post would be refused and the wait below would run out.
        site.AddAccount({kUser, c.password, false, false});
        ASSERT_TRUE(SetStoredPassword(c.password));
        site.SetAlertMode(c.alert);
        site.ClearRequests();
        signinOwner.Clear();
        // Without this the session of the previous case would still be sent, and step 1 could find
        // the user signed in without a password post.
        CHttpClientT::ClearAllCookies();

        Post(SIGNIN_CMD_SIGNIN);
        ASSERT_TRUE(WaitForEnd(LoggedInText()));
        SettleThread();

        // Step 1, then step 2 which finds the user signed in; each activity ends once, also when
        // an AlertSuppressor page came between.
        EXPECT_THAT(Begun(), ElementsAre(SignInText(1, 1), SignInText(2, 1)));
        // Step 1 ends with an empty text because the sign-in goes on. The text for the user comes
        // with the end of step 2.
        EXPECT_THAT(Ended(), ElementsAre("", LoggedInText()));
        // The order matters to the owner: it hears of the new state and then of the sign-in while
        // step 2 is still open, and the end of that activity comes last.
        std::vector<uint32_t> order;
        for (const auto& m : signinOwner.Messages()) order.push_back(m.message);
        EXPECT_THAT(order, ElementsAre(UWM_ACTIVITY_BEGIN, UWM_ACTIVITY_END, UWM_ACTIVITY_BEGIN, UWM_SIGNIN_STATE,
                                       UWM_SIGNED_IN, UWM_ACTIVITY_END));
        EXPECT_THAT(WParams(UWM_SIGNIN_STATE), ElementsAre(1u));
        const auto begins = signinOwner.Messages(UWM_ACTIVITY_BEGIN);
        const auto ends = signinOwner.Messages(UWM_ACTIVITY_END);
        ASSERT_EQ(begins.size(), 2u);
        ASSERT_EQ(ends.size(), 2u);
        EXPECT_NE(ends[0].wParam, ends[1].wParam);
        // The wParam identifies the activity. It goes up by one from step 1 to step 2, so the
        // owner can tell which one has ended.
        EXPECT_EQ(ends[1].wParam, static_cast<uintptr_t>(ends[0].wParam + 1));

        EXPECT_TRUE(thread->IsSignedIn());
        EXPECT_FALSE(thread->IsSessionBusy());
        EXPECT_TRUE(site.HasSession(kUser));
        // The redirect page was really visited in the case with AlertMode::Once. Without this
        // count the case could pass with no redirect at all.
        EXPECT_EQ(site.CountRequests(fakesite::Endpoint::AlertRedirect), c.alert == AlertMode::Once ? 1u : 0u);

        // The password went to the site over https exactly as stored, without any tokentext.
        const auto posts = site.Requests(fakesite::Endpoint::SignInPost);
        // A single post, also when an AlertSuppressor page came between: the redirect does not
        // make the thread send the password twice.
        ASSERT_EQ(posts.size(), 1u);
        EXPECT_TRUE(posts[0].tls);
        EXPECT_EQ(posts[0].Param("userid"), kUser);
        // Param gives the decoded value. "a&b=c+d%e" comes out unchanged when its special signs
        // were encoded in the body; a bare "&" would have cut the password after "a".
        EXPECT_EQ(posts[0].Param("pass"), c.password);
        EXPECT_EQ(posts[0].Param("MfcISAPICommand"), "SignInWelcome");
        EXPECT_FALSE(posts[0].HasParam("tokentext"));
    }
    // The log shows the form, never the password.
    const std::string log = ReadLog();
    // The line for the password field must be there. It proves that the form was logged, so that
    // the two searches below do not pass on an empty log.
    EXPECT_THAT(log, HasSubstr("Input name: pass, type: password, value: ***"));
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    EXPECT_EQ(log.find("a&b=c+d%e"), std::string::npos);
}

TEST_F(SigninThreadTest, AntiBotImageIsAnsweredThroughTheOwner) {
    struct Case {
        const char* name;
        // One entry for each dialog that is expected, in order. A further dialog makes the at() in
        // the script throw.
        std::vector<std::string> answers;  // typed per dialog; "cancel" presses Cancel
        bool signedIn;
    };
    const Case cases[] = {
        {"typed right", {"right"}, true},
        {"typed wrong once, then right", {"wrong", "right"}, true},
        {"cancelled", {"cancel"}, false},
    };
    // The last flag makes the site ask this account for the characters in a picture. The accounts
    // of the other tests here have it off.
    site.AddAccount({"botuser", "pw", false, true});
    theSettings.SetString(Setting::eBayID, "botuser");
    ASSERT_TRUE(SetStoredPassword("pw"));
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signinOwner.Clear();
        site.ClearRequests();
        CHttpClientT::ClearAllCookies();
        // Shared between the script and the test body, because the script stays installed in the
        // owner after this pass of the loop has ended.
        auto typedTexts = std::make_shared<std::vector<std::string>>();
        const size_t first = signinOwner.AntiBotCalls().size();
        signinOwner.SetAntiBotScript([this, &c, typedTexts, first](size_t call, std::string& typed) {
            // `call` goes on counting over the cases, so the number of calls before this case is
            // taken off to find its own answer.
            const std::string& answer = c.answers.at(call - first);
            // Returns before anything is recorded, so `typedTexts` holds just the answers that
            // were confirmed with OK.
            if (answer == "cancel") return IDCANCEL;
            typed = answer == "right" ? site.BotAnswer(site.LastBotToken()) : "00000x";
            typedTexts->push_back(typed);
            return IDOK;
        });
        const size_t callsBefore = signinOwner.AntiBotCalls().size();

        Post(SIGNIN_CMD_SIGNIN);
        if (c.signedIn) {
            ASSERT_TRUE(WaitForEnd(LoggedInText()));
        } else {
            ASSERT_TRUE(WaitUntil([&] { return signinOwner.AntiBotCalls().size() > callsBefore; }));
            // A cancelled sign-in has no closing text to wait for. It is known by its third ended
            // activity, and all three end with an empty text.
            ASSERT_TRUE(WaitUntil([&] { return Ended().size() == 3; }));
        }
        const auto calls = signinOwner.AntiBotCalls();
        ASSERT_EQ(calls.size() - callsBefore, c.answers.size());
        for (size_t i = callsBefore; i < calls.size(); ++i) {
            // The picture as the site sent it (a JPEG); the workers may go on meanwhile.
            ASSERT_GT(calls[i].image.size(), 2u);
            // FF D8 are the first two bytes of a JPEG. The cast is needed because a plain char may
            // be signed, and 0xFF would then compare as -1.
            EXPECT_EQ(static_cast<unsigned char>(calls[i].image[0]), 0xFF);
            EXPECT_EQ(static_cast<unsigned char>(calls[i].image[1]), 0xD8);
            // Taken while the dialog was open: the session must be free at that time, or other
            // work would wait for as long as the user takes to type.
            EXPECT_FALSE(calls[i].sessionBusy);
            // After a wrong answer the next dialog shows the site's complaint.
            if (i == callsBefore)
                EXPECT_EQ(calls[i].errorText, "");
            else
                EXPECT_EQ(calls[i].errorText, "The characters you typed did not match the picture. Please try again.");
        }

        const auto posts = site.Requests(fakesite::Endpoint::SignInPost);
        if (c.signedIn) {
            EXPECT_TRUE(site.HasSession("botuser"));
            EXPECT_EQ(signinOwner.Count(UWM_SIGNED_IN), 1u);
            // The first post carries no tokentext; every later one the typed characters with
            // the token of the picture shown.
            ASSERT_EQ(posts.size(), c.answers.size() + 1);
            EXPECT_FALSE(posts[0].HasParam("tokentext"));
            ASSERT_EQ(typedTexts->size(), c.answers.size());
            for (size_t i = 1; i < posts.size(); ++i) {
                // The posts are one ahead of the answers, as the first went out before a dialog
                // was shown. Post 1 belongs to answer 0 and post 2 to answer 1.
                EXPECT_EQ(posts[i].Param("tokentext"), (*typedTexts)[i - 1]);
                EXPECT_FALSE(posts[i].Param("tokenstring").empty());
            }
            // The password has to go along again with the characters, and the command is now
            // VerifySignIn, where the sign-in without a picture has SignInWelcome.
            EXPECT_EQ(posts.back().Param("pass"), "pw");
            EXPECT_EQ(posts.back().Param("MfcISAPICommand"), "VerifySignIn");
            // The security confirmation page counted as signed out along the way.
            EXPECT_EQ(WParams(UWM_SIGNIN_STATE).back(), 1u);
            EXPECT_EQ(WParams(UWM_SIGNIN_STATE).front(), 0u);
        } else {
            // Cancel ends the sign-in without a failure notice, and no thread state stays busy.
            SettleThread(std::chrono::milliseconds(200), true);
            EXPECT_EQ(site.CountRequests(fakesite::Endpoint::SignInPost), 1u);
            EXPECT_EQ(signinOwner.Count(UWM_SIGNIN_FAILED), 0u);
            EXPECT_EQ(signinOwner.Count(UWM_SIGNED_IN), 0u);
            EXPECT_THAT(Ended(), ElementsAre("", "", ""));
            // After a cancel the activity status stays at the picture step. Whether the session is
            // free has to be read from IsSessionBusy, not from this status.
            EXPECT_EQ(thread->GetActivityStatus(), SIGNIN_STATUS_BOT_IMAGE);
            EXPECT_FALSE(thread->IsSessionBusy());
            EXPECT_FALSE(thread->IsSignedIn());
        }
    }
    EXPECT_THAT(ReadLog(), HasSubstr("WARNING: Security confirmation is expected"));
}

TEST_F(SigninThreadTest, WrongPasswordFailsThreeTimesWithTheSiteMessageEscaped) {
    ASSERT_TRUE(SetStoredPassword("not the password"));
    Start();
    Post(SIGNIN_CMD_SIGNIN);
    ASSERT_TRUE(signinOwner.WaitFor(UWM_SIGNIN_FAILED));
    SettleThread();

    const std::string failure = "Login Step 2 Failed: Your user ID or password is incorrect.";
    // The retries repeat step 2 and not step 1, which had succeeded. The attempt number goes up to
    // 3 and the step number stays at 2.
    EXPECT_THAT(Begun(), ElementsAre(SignInText(1, 1), SignInText(2, 1), SignInText(2, 2), SignInText(2, 3)));
    EXPECT_THAT(Ended(), ElementsAre("", "Login Step 2 Failed: Retrying", "Login Step 2 Failed: Retrying", failure));
    const auto failed = signinOwner.Messages(UWM_SIGNIN_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].wParam, SIGNIN_FAILED_SIGNIN);
    EXPECT_EQ(failed[0].text, failure);
    // A state of 0 goes out after each of the three refused posts, but the failure notice comes
    // once, at the end.
    EXPECT_THAT(WParams(UWM_SIGNIN_STATE), ElementsAre(0u, 0u, 0u));
    EXPECT_EQ(site.CountRequests(fakesite::Endpoint::SignInPost), 3u);
    EXPECT_FALSE(thread->IsSignedIn());
    EXPECT_FALSE(thread->IsSessionBusy());
    EXPECT_THAT(ReadLog(), HasSubstr("ERROR: Message detected: Your user ID or password is incorrect."));

    // A message with markup of its own reaches the owner as plain text, escaped; the counter
    // starts again at attempt 1.
    site.AddOverride(fakesite::Endpoint::SignInPost, [](const fakesite::RecordedRequest&) {
        fakesite::CustomAnswer answer;
        // The message has an encoded <b>, a real link, an encoded ampersand and bare quotes. The
        // link's tag is dropped and its word stays, the entities are decoded to plain text, and
        // that text is escaped for the owner. The encoded <b> therefore arrives as visible text
        // and not as markup.
        answer.body =
            "<html><body><span class=\"sd-err\" id=\"errmsg\">\n Wrong &lt;b&gt;id&lt;/b&gt; or "
            "<a href=\"http://elsewhere.invalid/\">password</a> &amp; \"more\"</span></body></html>";
        return std::optional<fakesite::CustomAnswer>(answer);
    });
    signinOwner.Clear();
    Post(SIGNIN_CMD_SIGNIN);
    ASSERT_TRUE(signinOwner.WaitFor(UWM_SIGNIN_FAILED));
    // Four activities had begun in the first round. Attempt 1 of step 1 shows that the third
    // failure set the counter back.
    EXPECT_EQ(Begun().front(), SignInText(1, 1));
    EXPECT_EQ(signinOwner.Messages(UWM_SIGNIN_FAILED)[0].text,
              "Login Step 2 Failed: Wrong &lt;b&gt;id&lt;/b&gt; or password &amp; &quot;more&quot;");
}

TEST_F(SigninThreadTest, PageEchoingThePasswordLeavesNoFormOfItInTheLog) {
    // Contains the signs that form encoding changes and also those that HTML escaping changes, so
    // the plain, the encoded and the escaped spelling differ from each other.
    const std::string password = "a&b=c+d%e<x>";
    site.AddAccount({kUser, password, false, false});
    ASSERT_TRUE(SetStoredPassword(password));
    // The site's error message echoes the submitted values, in every spelling.
    site.AddOverride(fakesite::Endpoint::SignInPost, [](const fakesite::RecordedRequest& request) {
        fakesite::CustomAnswer answer;
        // The answer holds the password in three spellings: form-encoded in the raw request body,
        // escaped for HTML, and plain. The header adds a fourth place from which it could reach
        // the log.
        answer.body = "<html><body><span class=\"sd-err\" id=\"errmsg\">Refused: " + request.body +
                      " / a&amp;b=c+d%e&lt;x&gt; / " + request.Param("pass") + "</span></body></html>";
        answer.headers = {{"X-Echo", request.Param("pass")}};
        return std::optional<fakesite::CustomAnswer>(answer);
    });
    Start();
    Post(SIGNIN_CMD_SIGNIN);
    ASSERT_TRUE(signinOwner.WaitFor(UWM_SIGNIN_FAILED));
    SettleThread();
    EXPECT_EQ(site.CountRequests(fakesite::Endpoint::SignInPost), 3u);

    const std::string log = ReadLog();
    // These two lines prove that the message and a dump of binary data were written. Without them
    // the searches below could pass because nothing had been logged.
    EXPECT_THAT(log, HasSubstr("ERROR: Message detected: Refused: "));
    EXPECT_THAT(log, HasSubstr("BINARY BLOCK"));
    // Two capital digits for each byte, so "a&" becomes "6126". The unsigned char matters: a
    // negative value would index outside the digit table.
    auto hex = [](const std::string& text) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string out;
        for (const unsigned char c : text) {
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
        return out;
    };
    // Three spellings, each looked for as text and as hex digits, as a dump would show the
    // password in a form that a text search does not find.
    for (const std::string& form : {password, CHttpToolA::UrlEncode(password), std::string("a&amp;b=c+d%e&lt;x&gt;")}) {
        EXPECT_EQ(log.find(form), std::string::npos) << form;
        EXPECT_EQ(log.find(hex(form)), std::string::npos) << form;
    }
    // Past the sign-in the log writes such texts again.
    const auto logFile = CSigninThread::GetSigninLog();
    // GetSigninLog gives a null pointer when no sign-in thread exists, so it is checked before
    // use.
    ASSERT_TRUE(logFile);
    // The password must go in as an argument and not as the format, because its "%e" would be read
    // as a conversion.
    logFile->Log("%s", password.c_str());
    EXPECT_THAT(ReadLog(), HasSubstr(password));
}

TEST_F(SigninThreadTest, PasswordIsNeverPostedOutsideTheSecureSignInServer) {
    const std::string elsewhere[] = {
        site.HttpBase() + "/us/isapi",      // the right host, but not over https
        "https://elsewhere.invalid/steal",  // another host
        "/us/isapi",                        // not a complete address
    };
    Start();
    for (const std::string& action : elsewhere) {
        SCOPED_TRACE(action);
        // Changes the address that the form on the sign-in page names. The page itself still loads
        // normally, so the refusal has to come in step 2.
        site.SetSignInAction(action);
        site.ClearRequests();
        signinOwner.Clear();
        Post(SIGNIN_CMD_SIGNIN);
        ASSERT_TRUE(signinOwner.WaitFor(UWM_SIGNIN_FAILED));
        SettleThread(std::chrono::milliseconds(200));

        // Refused at once: no retry, nothing posted anywhere.
        EXPECT_THAT(Begun(), ElementsAre(SignInText(1, 1), SignInText(2, 1)));
        const auto failed = signinOwner.Messages(UWM_SIGNIN_FAILED);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].wParam, SIGNIN_FAILED_SIGNIN);
        EXPECT_THAT(failed[0].text, HasSubstr("Nothing was sent."));
        const auto requests = site.Requests();
        // The one request is the sign-in page. Requests are counted here without an endpoint, so a
        // post to another address of the site would show up as well.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].endpoint, fakesite::Endpoint::SignInPage);
    }
    EXPECT_EQ(ReadLog().find(kPassword), std::string::npos);
}

TEST_F(SigninThreadTest, RedirectOfThePasswordPostGoesOnlyToTheSecureSignInServer) {
    struct Case {
        const char* name;
        int status;
        std::string location;
        // True when the post may go on to `location`. The other cases must end the sign-in at
        // once.
        bool followed;
    };
    const std::string port = std::to_string(site.HttpsPort());
    const Case cases[] = {
        {"307 to plain http", 307, site.HttpBase() + "/us/isapi", false},
        {"308 to plain http", 308, site.HttpBase() + "/us/isapi", false},
        {"307 to another host", 307, "https://localhost:" + port + "/us/isapi", false},
        {"308 with user information", 308, "https://127.0.0.1:" + port + "\\@localhost:" + port + "/us/isapi", false},
        {"302 to another host", 302, "https://localhost:" + port + "/us/isapi", false},
        {"307 to the sign-in server", 307, site.HttpsBase() + "/us/isapi", true},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first post of the sign-in is redirected; a post that follows reaches the site.
        auto posts = std::make_shared<std::atomic<int>>(0);
        // The site may call this from a thread of its own, hence the atomic counter. fetch_add
        // gives the old value: 0 for the first post, which is redirected, and 1 for the next,
        // where the empty result lets the site answer as usual. The case is copied into the
        // function so that it does not depend on the loop variable.
        const int id = site.AddOverride(fakesite::Endpoint::SignInPost, [c, posts](const fakesite::RecordedRequest&) {
            if (posts->fetch_add(1) > 0) return std::optional<fakesite::CustomAnswer>();
            fakesite::CustomAnswer answer;
            answer.status = c.status;
            answer.headers = {{"Location", c.location}};
            return std::optional<fakesite::CustomAnswer>(answer);
        });
        site.ClearRequests();
        signinOwner.Clear();
        CHttpClientT::ClearAllCookies();
        Post(SIGNIN_CMD_SIGNIN);
        if (c.followed) {
            ASSERT_TRUE(WaitForEnd(LoggedInText()));
            SettleThread();
            const auto sent = site.Requests(fakesite::Endpoint::SignInPost);
            // The redirected post and its repeat. A 307 keeps the method and the body, so the
            // password is sent again, and the second post must have come over https too.
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_TRUE(sent[1].tls);
            EXPECT_EQ(sent[1].Param("pass"), kPassword);
        } else {
            ASSERT_TRUE(signinOwner.WaitFor(UWM_SIGNIN_FAILED));
            SettleThread(std::chrono::milliseconds(200));
            // Ended at once, no retry: the post went to the site once and nowhere else.
            EXPECT_THAT(Begun(), ElementsAre(SignInText(1, 1), SignInText(2, 1)));
            const auto failed = signinOwner.Messages(UWM_SIGNIN_FAILED);
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_THAT(failed[0].text, HasSubstr("Nothing was sent there."));
            const auto requests = site.Requests();
            // The page and the first post, and nothing after them: the redirect target on this
            // site was not contacted over http or https.
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[0].endpoint, fakesite::Endpoint::SignInPage);
            EXPECT_EQ(requests[1].endpoint, fakesite::Endpoint::SignInPost);
            EXPECT_FALSE(thread->IsSignedIn());
        }
        // The override has to go before the next case. Its counter is already past the first post,
        // and the new case brings its own.
        site.RemoveOverride(id);
    }
    EXPECT_THAT(ReadLog(), HasSubstr("ERROR: The sign-in post was redirected (307) to '" + site.HttpBase()));
    EXPECT_EQ(ReadLog().find(kPassword), std::string::npos);
}

TEST(SigninPasswordTarget, AdmitsOnlyHttpsHostsOfTheSignInSite) {
    struct Case {
        const char* action;
        const char* server;
        bool admitted;
    };
    const Case cases[] = {
        {"https://signin.example.com/ws/isapi", "signin.example.com", true},
        {"HTTPS://SIGNIN.EXAMPLE.COM:443/ws", "https://signin.example.com", true},
        {"https://www.example.com/ws", "signin.example.com", true},  // the same site domain
        {"https://example.com/ws", "signin.example.com", true},
        {"https://www.example.co.uk/ws", "signin.example.co.uk", true},
        {"http://signin.example.com/ws", "signin.example.com", false},
        {"https://example.com.elsewhere.net/ws", "signin.example.com", false},
        {"https://badexample.com/ws", "signin.example.com", false},
        {"https://other.co.uk/ws", "signin.example.co.uk", false},
        {"https://www.example.com/ws", "example.com", false},  // no shorter domain than the host
        // The site's domain is the registrable domain by the public suffix list.
        {"https://www.example.com.au/ws", "signin.example.com.au", true},
        {"https://other.com.au/ws", "signin.example.com.au", false},
        {"https://other.co.uk/ws", "example.co.uk", false},
        {"https://other.com.au/ws", "example.com.au", false},
        {"https://x.signin.co.uk/ws", "signin.co.uk", false},
        {"https://example.co.uk/ws", "a.b.example.co.uk", true},
        {"https://other.com/ws", "example.com", false},
        {"https://localhost/ws", "https://localhost:8443", true},
        {"https://other.localhost/ws", "localhost", false},
        {"https://signin.localhost/ws", "localhost", false},
        {"https://127.0.0.1/ws", "127.0.0.1", true},
        {"https://0.0.1/ws", "127.0.0.1", false},
        {"https://[::2]/ws", "[::1]", false},
        {"https://signin.example.com@elsewhere.net/ws", "signin.example.com", false},
        {"https://signin.example.com\\@elsewhere.net/ws", "signin.example.com", false},  // the host is elsewhere.net
        {"https://127.0.0.2/ws", "https://127.0.0.1:8443", false},
        {"https://127.0.0.1:9/ws", "https://127.0.0.1:8443", true},
        {"/ws/isapi", "signin.example.com", false},
        {"", "signin.example.com", false},
        {"https://signin.example.com/ws", "", false},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(CSigninThread::IsPasswordTarget(c.action, c.server, why), c.admitted)
            << c.action << " with " << c.server;
        // `why` is filled exactly when the target is refused, so a caller can show it as the
        // reason. It is made new for each case, and no text of an earlier one can remain.
        EXPECT_EQ(why.empty(), c.admitted) << c.action;
    }
}

TEST_F(SigninThreadTest, UndecodableStoredPasswordAsksForItAgainAndPostsNothing) {
    theSettings.SetString(Setting::eBayPass, "NOT HEX");
    Start();
    Post(SIGNIN_CMD_SIGNIN);
    ASSERT_TRUE(signinOwner.WaitFor(UWM_SIGNIN_FAILED));
    SettleThread(std::chrono::milliseconds(200));
    // There is no second attempt at step 2. The failure is final at once, because reading the same
    // stored text again would give the same result.
    EXPECT_THAT(Begun(), ElementsAre(SignInText(1, 1), SignInText(2, 1)));
    EXPECT_EQ(signinOwner.Messages(UWM_SIGNIN_FAILED)[0].text,
              "Login Step 2 Failed: The stored password cannot be read. Please enter your password again in the "
              "account settings.");
    EXPECT_EQ(site.CountRequests(fakesite::Endpoint::SignInPost), 0u);
    EXPECT_EQ(thread->GetActivityStatus(), THREAD_STATUS_RUNNING);
}

TEST_F(SigninThreadTest, AlertSuppressorLoopEndsAsAFailure) {
    site.SetAlertMode(AlertMode::Loop);
    Start();
    Post(SIGNIN_CMD_SIGNIN);
    ASSERT_TRUE(signinOwner.WaitFor(UWM_SIGNIN_FAILED));
    SettleThread();

    const std::string failure = "Login Step 2 Failed: The site kept redirecting the request (AlertSuppressor)";
    EXPECT_THAT(Ended(), ElementsAre("", "Login Step 2 Failed: Retrying", "Login Step 2 Failed: Retrying", failure));
    // Each of the three attempts follows kAlertRedirectLimit redirects before it gives up, so the
    // limit holds for one attempt and starts afresh with the next.
    EXPECT_EQ(site.CountRequests(fakesite::Endpoint::AlertRedirect),
              3u * static_cast<size_t>(CSigninThread::kAlertRedirectLimit));
    EXPECT_EQ(thread->GetActivityStatus(), THREAD_STATUS_RUNNING);
    EXPECT_FALSE(thread->IsSessionBusy());

    // The thread goes on with the next operation.
    site.SetAlertMode(AlertMode::Off);
    // Without the Clear the messages of the failed sign-in would still be there and mix with those
    // of the next one.
    signinOwner.Clear();
    Post(SIGNIN_CMD_SIGNIN);
    EXPECT_TRUE(WaitForEnd(LoggedInText()));
}

// --- Login status, sign-out, adult sign-in ---------------------------------------------------------

TEST_F(SigninThreadTest, StatusCheckThatFindsTheSessionGoneSignsInBeforeAnythingQueued) {
    PutSession();
    Start();
    Post(SIGNIN_CMD_CHECK_LOGIN);
    // The session is still valid, so the check ends with the logged-in text and no sign-in is
    // needed. This sets the signed-in state that the second half starts from.
    ASSERT_TRUE(WaitForEnd(LoggedInText()));
    EXPECT_TRUE(thread->IsSignedIn());
    EXPECT_THAT(WParams(UWM_SIGNIN_STATE), ElementsAre(1u));

    // Ends the session on the site's side alone. The cookies stay with the client and go out with
    // the next check, and the site no longer knows them.
    site.ExpireSessions();
    signinOwner.Clear();
    Post(SIGNIN_CMD_CHECK_LOGIN);
    Post(SIGNIN_CMD_ADULT_SIGNIN);  // queued behind the check
    // The adult sign-in was asked for last, so its state message shows that the check and the
    // sign-in before it are over.
    ASSERT_TRUE(WaitUntil([&] { return signinOwner.Count(UWM_ADULT_SIGNIN_STATE) == 1; }));
    SettleThread();

    const std::string check = "(Attempt 1) Checking login status at '" + ServerName() + "'...";
    // The two sign-in steps stand between the check and the adult sign-in, although the adult
    // command was queued before the sign-in was known to be needed.
    EXPECT_THAT(Begun(), ElementsAre(check, SignInText(1, 1), SignInText(2, 1),
                                     "(Step 1, Attempt 1) Adult-Logging In To '" + ServerName() + "'..."));
    EXPECT_THAT(Ended(),
                ElementsAre("Not logged in", "", LoggedInText(), "Adult login succeeded to '" + ServerName() + "'"));
    EXPECT_THAT(WParams(UWM_SIGNIN_STATE), ElementsAre(0u, 1u));
    EXPECT_TRUE(thread->IsSignedIn());
    EXPECT_TRUE(site.HasSession(kUser));
}

TEST_F(SigninThreadTest, IdleThreadChecksTheLoginStatusAndSignsIn) {
    // Shortens the wait after which an idle thread makes a check of its own. It is set before
    // Start so that the first wait already uses it.
    thread->SetIdleWait(300);
    Start();  // and nothing asked
    ASSERT_TRUE(WaitForEnd(LoggedInText()));
    const auto begun = Begun();
    // A lower bound, since the thread stays idle afterwards and may make more checks before the
    // list is read. The ASSERT also covers the indexes below.
    ASSERT_GE(begun.size(), 3u);
    EXPECT_EQ(begun[1], SignInText(1, 1));
    EXPECT_EQ(begun[0], "(Attempt 1) Checking login status at '" + ServerName() + "'...");
    EXPECT_EQ(Ended().front(), "Not logged in");
}

TEST_F(SigninThreadTest, ThirdFailedStatusCheckReportsAndResetsTheCounter) {
    PutSession();
    Fault fault;
    fault.kind = FaultKind::Status;
    fault.endpoint = fakesite::Endpoint::MyEbay;
    fault.status = 500;
    // Exactly the three attempts of one check. The fourth request, made by the second command,
    // gets the normal page.
    fault.times = 3;
    site.AddFault(fault);
    Start();
    Post(SIGNIN_CMD_CHECK_LOGIN);
    ASSERT_TRUE(signinOwner.WaitFor(UWM_SIGNIN_FAILED));
    SettleThread();

    auto check = [this](int attempt) {
        return "(Attempt " + std::to_string(attempt) + ") Checking login status at '" + ServerName() + "'...";
    };
    EXPECT_THAT(Begun(), ElementsAre(check(1), check(2), check(3)));
    // The final text joins the purpose of the request with the site's HTTP reason for status 500.
    // The two attempts before it say just that they are retried.
    const std::string failure = "Unable to check login status: HTTP ERROR: Internal Server Error";
    EXPECT_THAT(Ended(), ElementsAre("Checking Login Status Failed: Retrying", "Checking Login Status Failed: Retrying",
                                     failure));
    const auto failed = signinOwner.Messages(UWM_SIGNIN_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].wParam, SIGNIN_FAILED_STATUS_CHECK);
    EXPECT_EQ(failed[0].text, failure);

    signinOwner.Clear();
    Post(SIGNIN_CMD_CHECK_LOGIN);
    ASSERT_TRUE(WaitForEnd(LoggedInText()));
    // The new check begins as attempt 1 again. Without the reset it would go on from the three
    // failed attempts.
    EXPECT_THAT(Begun(), ElementsAre(check(1)));
}

TEST_F(SigninThreadTest, SignOutDropsTheSessionCookiesAlsoWhenTheSiteCannotBeTold) {
    struct Case {
        const char* name;
        bool siteAnswers;
    };
    const Case cases[] = {{"signed out", true}, {"sign-out failed", false}};
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        site.ClearFaults();
        PutSession();
        signinOwner.Clear();
        Post(SIGNIN_CMD_CHECK_LOGIN);
        ASSERT_TRUE(WaitForEnd(LoggedInText()));
        ASSERT_TRUE(thread->IsSignedIn());
        // Makes sure that there are cookies to drop, as the check for none after the sign-out
        // would otherwise prove nothing.
        ASSERT_FALSE(CHttpClientT::GetCookies().empty());
        if (!c.siteAnswers) {
            Fault fault;
            fault.kind = FaultKind::Status;
            // The sign-out request goes to the same endpoint as the sign-in page, so the fault is
            // placed there. It is added after the login check, which has to succeed first.
            fault.endpoint = fakesite::Endpoint::SignInPage;
            fault.status = 503;
            site.AddFault(fault);
        }
        signinOwner.Clear();
        Post(SIGNIN_CMD_SIGNOUT);
        // Waits for the final text of either case, "Signed Out Successfully" or "Sign Out Failed:
        // " with a reason. The rfind at position 0 tests how the text begins, and the texts of the
        // first two failed attempts are passed over.
        ASSERT_TRUE(WaitUntil([&] {
            return !Ended().empty() && Ended().back().rfind("Sign", 0) == 0 &&
                   Ended().back() != "Sign Out Failed: Retrying";
        }));
        SettleThread(std::chrono::milliseconds(200));

        EXPECT_TRUE(CHttpClientT::GetCookies().empty());
        EXPECT_FALSE(thread->IsSignedIn());
        // The signed-out state is sent once, also when the site was asked three times.
        EXPECT_THAT(WParams(UWM_SIGNIN_STATE), ElementsAre(0u));
        if (c.siteAnswers) {
            EXPECT_THAT(Ended(), ElementsAre("Signed Out Successfully"));
            EXPECT_EQ(signinOwner.Count(UWM_SIGNIN_FAILED), 0u);
            // Checked in this case alone: when the site cannot be told, its own session may live
            // on although the client has dropped the cookies.
            EXPECT_FALSE(site.HasSession(kUser));
        } else {
            const std::string failure = "Sign Out Failed: HTTP ERROR: Service Unavailable";
            EXPECT_THAT(Ended(), ElementsAre("Sign Out Failed: Retrying", "Sign Out Failed: Retrying", failure));
            const auto failed = signinOwner.Messages(UWM_SIGNIN_FAILED);
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_EQ(failed[0].wParam, SIGNIN_FAILED_SIGNOUT);
            EXPECT_EQ(failed[0].text, failure);
        }
    }
}

TEST_F(SigninThreadTest, AdultSignInStateFollowsEveryAttempt) {
    PutSession();
    Fault fault;
    fault.kind = FaultKind::Status;
    fault.endpoint = fakesite::Endpoint::AdultSignIn;
    fault.status = 500;
    // One failure, so the first attempt fails and the second succeeds. The states 0 and 1 below
    // belong to these two attempts.
    fault.times = 1;
    site.AddFault(fault);
    Start();
    Post(SIGNIN_CMD_ADULT_SIGNIN);
    ASSERT_TRUE(signinOwner.WaitFor(UWM_ADULT_SIGNIN_STATE, 2));
    SettleThread();

    EXPECT_THAT(WParams(UWM_ADULT_SIGNIN_STATE), ElementsAre(0u, 1u));
    EXPECT_THAT(Ended(),
                ElementsAre("Adult Login Failed: Retrying", "Adult login succeeded to '" + ServerName() + "'"));
    // Each state follows the end of its attempt's activity.
    std::vector<uint32_t> order;
    // Begin messages are left out, because the order that matters here is the end of an activity
    // followed by its state.
    for (const auto& m : signinOwner.Messages())
        if (m.message != UWM_ACTIVITY_BEGIN) order.push_back(m.message);
    EXPECT_THAT(order, ElementsAre(UWM_ACTIVITY_END, UWM_ADULT_SIGNIN_STATE, UWM_ACTIVITY_END, UWM_ADULT_SIGNIN_STATE));
    EXPECT_TRUE(site.HasAdultSession(kUser));
    EXPECT_TRUE(thread->IsAdultSignedIn());
    EXPECT_FALSE(thread->IsAdultSigninBusy());
    const auto posts = site.Requests(fakesite::Endpoint::AdultSignIn);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_TRUE(posts[1].tls);
    // Both fields hold a single blank and not an empty value, and the form has to be sent that
    // way.
    EXPECT_EQ(posts[1].Param("ru"), " ");
    EXPECT_EQ(posts[1].Param("Submit"), " ");
    // The failed first attempt gave a state of 0 but no failure notice, since a retry followed.
    EXPECT_EQ(signinOwner.Count(UWM_SIGNIN_FAILED), 0u);
}

// --- Command loop ----------------------------------------------------------------------------------

TEST_F(SigninThreadTest, CommandArrivingDuringATransferWaitsForItsEnd) {
    PutSession();
    Fault stall;
    stall.kind = FaultKind::Stall;
    stall.endpoint = fakesite::Endpoint::MyEbay;
    stall.bytes = 100;
    stall.delay = std::chrono::milliseconds(400);
    stall.times = 1;
    site.AddFault(stall);
    Start();
    Post(SIGNIN_CMD_CHECK_LOGIN);
    // The sign-out must not be posted before the check's request is under way, or there would be
    // no running transfer for it to wait for.
    ASSERT_TRUE(
        site.WaitForRequest([](const fakesite::RecordedRequest& r) { return r.endpoint == fakesite::Endpoint::MyEbay; },
                            qbtest::Scaled(std::chrono::seconds(5))));
    Post(SIGNIN_CMD_SIGNOUT);
    ASSERT_TRUE(WaitForEnd("Signed Out Successfully"));
    // The check reports its own result first. Had the sign-out broken it off, the logged-in text
    // would not be there.
    EXPECT_THAT(Ended(), ElementsAre(LoggedInText(), "Signed Out Successfully"));
}

// A sign-in thread that, after starting its first login-status check, waits until the test has
// queued its commands and the check's page has arrived in full: the next turn of the loop then
// takes the first of those commands and finds the transfer over.
class HeldCheckSigninThread : public CSigninThread {
public:
    using CSigninThread::CSigninThread;

    // Called by the test's thread. On return the check has been started and the sign-in thread
    // stands still, so commands posted now are sure to be queued before its next turn.
    void WaitUntilHeld() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_held; });
    }
    void Let() {
        std::lock_guard lock(m_mutex);
        m_let = true;
        m_changed.notify_all();
    }

protected:
    // Runs on the sign-in thread and stops it at a known point. The base class goes first, since
    // it starts the request whose end is waited for here. The checks that follow pass straight
    // through, because m_heldOnce is already set.
    void OnThreadCommand(uint32_t command, Param parameter) override {
        CSigninThread::OnThreadCommand(command, parameter);
        if (command != SIGNIN_CMD_CHECK_LOGIN || m_heldOnce) return;
        m_heldOnce = true;
        {
            std::unique_lock lock(m_mutex);
            m_held = true;
            m_changed.notify_all();
            // The wait gives up the mutex, so that WaitUntilHeld and Let can take it. As the
            // conditions are flags, a Let that comes early is not lost.
            m_changed.wait(lock, [this] { return m_let; });
        }
        // The time limit keeps a transfer that does not finish from blocking the thread for good.
        // The test then fails on its results instead of hanging.
        const auto end = std::chrono::steady_clock::now() + qbtest::Scaled(std::chrono::seconds(5));
        while (m_response && !m_response->IsFinished() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

private:
    // Guards m_held and m_let, which the sign-in thread and the test's thread both use.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_let = false;
    bool m_heldOnce = false;  // this thread only
};

// A change of account while a login-status check runs: the owner asks for a sign-out and then a
// check. Both wait for the running check and then run in that order, also when the check's page
// ends in the very turn that takes the sign-out, so the user ends signed in anew (not signed out
// until the next idle check).
TEST_F(SigninThreadTest, SignOutAndCheckAskedDuringACheckRunInTheirOrderAfterIt) {
    struct Case {
        const char* name;
        bool sessionGone;  // the running check finds the user signed out and signs in first
        std::vector<std::string> ended;
    };
    const std::string loggedIn = LoggedInText();
    const Case cases[] = {
        {"signed in", false, {loggedIn, "Signed Out Successfully", "Not logged in", "", loggedIn}},
        {"session gone",
         true,
         {"Not logged in", "", loggedIn, "Signed Out Successfully", "Not logged in", "", loggedIn}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The thread made by the fixture is stopped before a held one takes its place, so that two
        // threads do not report to the same owner.
        EXPECT_TRUE(thread->StopThread(ScaledCount(50)));
        auto held = std::make_shared<HeldCheckSigninThread>(&signinOwner);
        thread = held;
        CHttpClientT::ClearAllCookies();
        // Sessions left by the previous case are ended before a new one is put in place. In the
        // second case that one is ended as well, so the client has a cookie that the site does not
        // know.
        site.ExpireSessions();
        PutSession();
        if (c.sessionGone) site.ExpireSessions();
        signinOwner.Clear();
        Start();

        Post(SIGNIN_CMD_CHECK_LOGIN);
        held->WaitUntilHeld();
        // Both commands are queued while the thread is held, and Let comes after them. Let go
        // earlier, the thread could end the check before the sign-out was in the queue.
        Post(SIGNIN_CMD_SIGNOUT);
        Post(SIGNIN_CMD_CHECK_LOGIN);
        held->Let();
        // The last two entries, "" and the logged-in text, belong to the sign-in that the second
        // check sets off. This waits up to its "Not logged in", the third of 5 or the fifth of 7,
        // and the settling below covers the rest.
        ASSERT_TRUE(WaitUntil([&] { return Ended().size() >= c.ended.size() - 2; }));
        SettleThread();

        EXPECT_THAT(Ended(), ::testing::ElementsAreArray(c.ended));
        EXPECT_TRUE(thread->IsSignedIn());
        EXPECT_TRUE(site.HasSession(kUser));
        EXPECT_EQ(WParams(UWM_SIGNIN_STATE).back(), 1u);
    }
}

// The three kinds stand for what a handler must tell apart: a std::exception with its text, a
// plain character pointer, and a value that carries no text.
enum class ThrowKind { StdException, PlainText, Other };

// A sign-in thread with one more command, which throws from inside the step.
class ThrowingSigninThread : public CSigninThread {
public:
    // Has to differ from the commands of CSigninThread, because the override below takes it before
    // the base class sees it.
    static constexpr uint32_t kThrowCommand = 40;
    using CSigninThread::CSigninThread;
    // Atomic, as the test sets it and the sign-in thread reads it.
    std::atomic<ThrowKind> kind{ThrowKind::StdException};

protected:
    void OnThreadCommand(uint32_t command, Param parameter) override {
        if (command != kThrowCommand) return CSigninThread::OnThreadCommand(command, parameter);
        switch (kind.load()) {
            // The angle brackets show the difference between the two outputs: the log has the text
            // as thrown, and the end message has it escaped.
            case ThrowKind::StdException: throw std::runtime_error("no <room> left");
            case ThrowKind::PlainText: throw "CBuffer: out of memory";
            case ThrowKind::Other: throw 7;
        }
    }
};

// An exception of any type during a login-status check: the check ends with the error, and the
// thread serves the next command.
TEST_F(SigninThreadTest, AStepThatThrowsEndsTheActivityAndTheThreadGoesOn) {
    struct Case {
        ThrowKind kind;
        const char* logged;
        const char* ended;  // the text of the check's UWM_ACTIVITY_END
    };
    const Case cases[] = {
        {ThrowKind::StdException, "ERROR: no <room> left", "ERROR: no &lt;room&gt; left"},
        {ThrowKind::PlainText, "ERROR: CBuffer: out of memory", "ERROR: CBuffer: out of memory"},
        {ThrowKind::Other, "ERROR: an exception of unknown type", "ERROR: an exception of unknown type"},
    };
    PutSession();
    for (const Case& c : cases) {
        EXPECT_TRUE(thread->StopThread(50));
        thread.reset();
        auto throwing = std::make_shared<ThrowingSigninThread>(&signinOwner);
        throwing->kind = c.kind;
        thread = throwing;
        signinOwner.Clear();
        // The request of the previous case must be gone, or the wait for this check's request
        // could be met by the old one.
        site.ClearRequests();
        Fault stall;
        stall.kind = FaultKind::Stall;
        stall.endpoint = fakesite::Endpoint::MyEbay;
        stall.bytes = 100;
        // Longer than the one second allowed for the end text below. The check therefore has to
        // end through the exception and not because its page arrived in the meantime.
        stall.delay = qbtest::Scaled(std::chrono::milliseconds(2000));
        stall.times = 1;
        site.AddFault(stall);
        Start();
        Post(SIGNIN_CMD_CHECK_LOGIN);
        ASSERT_TRUE(site.WaitForRequest(
            [](const fakesite::RecordedRequest& r) { return r.endpoint == fakesite::Endpoint::MyEbay; },
            qbtest::Scaled(std::chrono::seconds(5))));
        Post(ThrowingSigninThread::kThrowCommand);
        ASSERT_TRUE(WaitForEnd(c.ended, std::chrono::seconds(1))) << c.logged;
        Post(SIGNIN_CMD_CHECK_LOGIN);
        ASSERT_TRUE(WaitForEnd(LoggedInText())) << c.logged;
        // One end for the check that was interrupted and one for the next. A third would mean that
        // the first check had been closed twice.
        EXPECT_THAT(Ended(), ElementsAre(c.ended, LoggedInText()));
        EXPECT_EQ(CountOf(ReadLog(), c.logged), 1u) << c.logged;
        site.ClearFaults();
    }
}

// --- Page checks -----------------------------------------------------------------------------------

TEST_F(SigninThreadTest, SignInPageDecision) {
    struct Case {
        const char* page;
        bool signInPage;
        bool warning;
    };
    // Both the field's name and its value are compared with case, so "signin" and
    // "mfcisapicommand" do not count. The names must stand in a form: the same words in a
    // paragraph decide nothing. A SecurityConfirmation form counts without the command field and
    // is the one case that logs a warning.
    const Case cases[] = {
        {"<form name=\"f\" action=\"x\"><input type=\"hidden\" name=\"MfcISAPICommand\" value=\"SignIn\"></form>", true,
         false},
        {"<form name=\"f\" action=\"x\"><input name=\"MfcISAPICommand\" value=\"SignInWelcome\"></form>", true, false},
        {"<form name=\"f\" action=\"x\"><input name=\"MfcISAPICommand\" value=\"signin\"></form>", false, false},
        {"<form name=\"f\" action=\"x\"><input name=\"mfcisapicommand\" value=\"SignIn\"></form>", false, false},
        {"<form name=\"f\" action=\"x\"><input name=\"MfcISAPICommand\" value=\"AdultSignIn\"></form>", false, false},
        {"<form name=\"SecurityConfirmation\" action=\"x\"><input name=\"tokentext\"></form>", true, true},
        {"<p>MfcISAPICommand SignIn SecurityConfirmation</p>", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        // The log keeps growing over the cases, so the number of warnings is taken before and
        // after the calls.
        const size_t before = CountOf(ReadLog(), "WARNING: Security confirmation is expected");
        bool fromThread = false;
        bool fromFree = false;
        // Called from another thread, as the auction workers do.
        std::thread worker([&] {
            fromThread = CSigninThread::IsSignInPage(c.page);
            fromFree = IsSignInPage(c.page);
        });
        // The two flags are written by the worker without a lock. They may be read here because
        // join orders those writes before the reads.
        worker.join();
        EXPECT_EQ(fromThread, c.signInPage) << c.page;
        EXPECT_EQ(fromFree, c.signInPage) << c.page;
        // The member and the free function each write the warning, which makes 2 for one page.
        EXPECT_EQ(CountOf(ReadLog(), "WARNING: Security confirmation is expected") - before, c.warning ? 2u : 0u)
            << c.page;
    }
    // Without a sign-in thread the decision stands and nothing is written.
    thread.reset();
    EXPECT_EQ(CSigninThread::GetSigninLog(), nullptr);
    // Entry 5 is the SecurityConfirmation page, the one that writes a warning while a log exists.
    // With no log the call must still give its answer and must not use the null pointer.
    EXPECT_TRUE(CSigninThread::IsSignInPage(cases[5].page));
}

TEST(SigninPageText, PageTextBecomesPlainText) {
    // Text made of blanks and line ends alone becomes empty, so a caller can take an empty result
    // for no message.
    EXPECT_EQ(CSigninThread::PageText("\n  \r\n"), "");
    // The <b> tags are dropped and the tab becomes a blank, &nbsp; becomes the byte A0, and &amp;
    // becomes "&". The encoded <i> is decoded after the tags were removed, so it stays as text.
    // The blanks at both ends go.
    EXPECT_EQ(CSigninThread::PageText(" <b>Bold</b>\tand&nbsp;&amp; &lt;i&gt; "), "Bold and\xA0& <i>");
    // A line break turns into a blank, because dropping the tag alone would join the two words
    // into "ab".
    EXPECT_EQ(CSigninThread::PageText("a<br>b"), "a b");
}

}  // namespace
}  // namespace qbtest
