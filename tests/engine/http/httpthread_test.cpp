/*
 * Drives the HTTP worker class against a loopback server and pins its result codes, error texts,
 * buffer handling and loop behaviour. The fixture registers routes that answer normally, fail,
 * redirect, cut the body short or hold it back, and a test worker fetches them. Most tests run
 * begin and poll steps on the test's own thread, with no worker thread started. The loop tests
 * start the thread, post commands and watch a mutex-guarded list of results that the worker's
 * hooks fill. In both styles a begin result of 1 means a body is still to be polled, and a
 * non-zero poll result ends the transfer.
 */
#include "Quillbeam/engine/http/HTTPThread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakesite/FakeSite.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TimeScale.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr uint32_t kFetchCommand = 9;
// Throws from inside the step, of the kind that `throwKind` names.
constexpr uint32_t kThrowCommand = 30;

// Each kind reaches OnStepException as a different text: the exception's what(), the thrown
// literal itself, or a fixed text for a type that carries no message.
enum class ThrowKind { StdException, PlainText, Other };

// A worker with the smallest set of loop hooks: kFetchCommand begins a request of the URL set
// last, idle turns poll it, kThrowCommand throws. Tests also drive its steps directly from the
// test's thread.
class TestHttpThread : public CHTTPThread {
public:
    // Both waits start equal, so a test can later compare them to see that the worker has gone
    // back from its transfer wait to its idle wait.
    TestHttpThread() : CHTTPThread(nullptr, 0) {
        m_idleWait = 200;
        m_currentWait = 200;
    }

    using CHTTPThread::m_busy;
    using CHTTPThread::m_currentWait;
    using CHTTPThread::m_done;
    using CHTTPThread::m_idleWait;
    using CHTTPThread::m_requestStart;

    // A begin of 1 means the headers were accepted and the body is in flight. The failures tested
    // here give 2, or 3 for a 404, and then nothing is polled and poll keeps its -1. A poll of 1
    // is a complete body and 2 a failed one.
    struct Outcome {
        int begin = 0;
        int poll = -1;  // -1: not polled
        std::string error;
    };

    // One request to its end, as a command loop runs it: begin, then wait and poll.
    Outcome Fetch(const std::string& url, const std::string& body = "") {
        Outcome o;
        // The same error string goes to the begin step and then to each poll, so what remains in
        // it comes from whichever step ended the request.
        o.begin = BeginRequest(url, body, o.error);
        Finish(o);
        return o;
    }
    Outcome FetchPost(const std::string& url, const FormFields& fields) {
        Outcome o;
        o.begin = BeginPostRequest(url, fields, o.error);
        Finish(o);
        return o;
    }

    // The loop reads this URL when it runs a fetch command, not when the command is posted.
    // Changing it while a fetch is kept aside therefore changes what that fetch will ask for.
    void SetLoopUrl(const std::string& url) {
        std::lock_guard lock(resultMutex);
        loopUrl = url;
    }

    // Filled by the threaded loop.
    std::mutex resultMutex;
    // A fetch that completes adds 1 and then 1; a fetch that fails in its begin step adds a single
    // 2. Tests wait on the size of this list to know how far the worker has come.
    std::vector<int> results;  // begin results, then poll results (non-zero)
    std::string lastError;
    std::vector<std::string> exceptions;  // what OnStepException was given
    std::atomic<int> polls{0};            // loop turns while a transfer was in flight
    std::atomic<ThrowKind> throwKind{ThrowKind::StdException};

protected:
    // Counting here measures turns of the loop itself, so a loop that spins during a pause shows
    // up as a large count even if the turns bring no data.
    int32_t GetLoopWait() override {
        if (m_busy) ++polls;
        return m_currentWait;
    }
    // Only the fetch is kept aside. kThrowCommand passes through, which lets a test throw in the
    // middle of a transfer.
    bool IsDeferredDuringTransfer(uint32_t command) const override { return command == kFetchCommand; }
    void OnThreadCommand(uint32_t command, Param) override {
        if (command == kThrowCommand) {
            switch (throwKind.load()) {
                case ThrowKind::StdException: throw std::runtime_error("a standard exception");
                case ThrowKind::PlainText: throw "out of memory";
                case ThrowKind::Other: throw 7;
            }
        }
        if (command != kFetchCommand) return;
        // The URL is copied in a short scope of its own because the begin step may wait long for
        // headers and Record then takes the same mutex. Holding the lock across both would block
        // the test's reads and then deadlock, as std::mutex is not recursive.
        std::string url;
        {
            std::lock_guard lock(resultMutex);
            url = loopUrl;
        }
        std::string error;
        // BeginRequest runs before the body of Record, and error is passed by reference, so Record
        // sees the text that the begin step wrote.
        Record(BeginRequest(url, "", error), error);
    }
    // Adds the second entry of a fetch. A transfer that is stopped or ended by a throwing step
    // adds none, as the loop tests check.
    void OnTransferEnded(int32_t, int result, std::string& error) override { Record(result, error); }
    void OnStepException(uint32_t, const std::string& what) override {
        std::lock_guard lock(resultMutex);
        exceptions.push_back(what);
    }

private:
    // Polls on the calling thread until the result is non-zero. There is no turn limit, so the end
    // depends on the transfer finishing or timing out by itself.
    void Finish(Outcome& o) {
        if (o.begin != 1) return;
        for (;;) {
            uint32_t command = 0;
            Param parameter = 0;
            // The wait only paces the polling: a command it takes is not looked at and is lost.
            // Commands kept aside must therefore stay aside until the transfer is over.
            WaitForThreadCommand(command, parameter, m_currentWait);
            const int result = PollResponse(o.error);
            if (result != 0) {
                o.poll = result;
                return;
            }
        }
    }
    void Record(int result, const std::string& error) {
        std::lock_guard lock(resultMutex);
        results.push_back(result);
        lastError = error;
    }

    std::string loopUrl;
};

// Finds a port that refuses connections. The zeroed address asks for port 0, so the system picks a
// free one on bind, getsockname reads it back, and close gives it up without it ever having
// listened.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

class HttpThreadTest : public ::testing::Test {
protected:
    // The routes are registered before the server starts. The worker object already exists by
    // then, but its client is created last, after the engine state has been reset.
    void SetUp() override {
        qbtest::ResetEngineState();
        auto& s = server.server();
        // The handler runs on a server thread while Header reads from the test's thread, hence the
        // mutex around the stored headers.
        s.Get("/page", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(headersMutex);
            lastHeaders = req.headers;
            res.set_content("the page", "text/html");
        });
        // Echoes the parameters as the server decoded them, so a body of "a=1&b=2" comes back as
        // "a=1;b=2;" and a test can see where names and values were split.
        s.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
            std::string body;
            for (const auto& p : req.params) body += p.first + "=" + p.second + ";";
            res.set_content(body, "text/plain");
        });
        s.Get(R"(/status/(\d+))",
              [](const httplib::Request& req, httplib::Response& res) { res.status = std::stoi(req.matches[1]); });
        // Counts down through the URL: /redirect/3 leads to /redirect/2, /redirect/1 and
        // /redirect/0, so the client follows three redirects before it reads "arrived".
        s.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const int n = std::stoi(req.matches[1]);
            if (n == 0)
                res.set_content("arrived", "text/plain");
            else
                res.set_redirect("/redirect/" + std::to_string(n - 1));
        });
        // The target answers with the method it was asked with, which shows whether a redirected
        // POST arrives as a GET.
        s.Post("/post-redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/method"); });
        s.Get("/method",
              [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.method, "text/plain"); });
        s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
        // Nothing has to listen at the ftp address, because the client is expected to refuse the
        // scheme before it connects.
        s.Get("/to-ftp",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1:1/file"); });
        s.Get("/no-location", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
        s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/html"); });
        s.Get("/typed", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_param_value("body"), req.get_param_value("type").c_str());
        });
        // Promises 1000 bytes but writes 100. The second call comes with offset 100 and returns
        // false, which makes the server give up the answer, so the client sees the connection end
        // 900 bytes early.
        s.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(1000, "text/html", [](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset > 0) return false;
                const std::string part(100, 'c');
                sink.write(part.data(), part.size());
                return true;
            });
        });
        s.Get(R"(/big/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const size_t size = std::stoul(req.matches[1]);
            res.set_content_provider(size, "text/html", [size](size_t offset, size_t, httplib::DataSink& sink) {
                static const std::string chunk(65536, 'x');
                // The last piece is cut to what remains, so the body has exactly the promised
                // length: 300000 bytes go out as four chunks of 65536 and one of 37856.
                sink.write(chunk.data(), std::min(chunk.size(), size - offset));
                return true;
            });
        });
        s.Get("/slow-body", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(100, "text/html", [this](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset == 0) {
                    sink.write("start", 5);
                    return true;
                }
                // Five bytes are out and 95 of the promised 100 are held back until a test calls
                // Release or the hold runs out. This keeps a transfer in flight for as long as a
                // test needs it.
                server.Hold(qbtest::ScaledCount(5000));
                const std::string rest(95, 'x');
                sink.write(rest.data(), rest.size());
                return true;
            });
        });
        s.Get("/pause-body", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(100, "text/html", [](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset == 0) {
                    sink.write("start", 5);
                    return true;
                }
                // A short fixed pause that nobody has to release: long enough for a spinning loop
                // to show, short enough to let the body finish normally.
                std::this_thread::sleep_for(300ms);
                const std::string rest(95, 'x');
                sink.write(rest.data(), rest.size());
                return true;
            });
        });
        s.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
            // Set before the hold and before anything is answered, so a test that sees it true
            // knows the client is still waiting for headers.
            hangReached = true;
            server.Hold(qbtest::ScaledCount(5000));
            res.set_content("done", "text/plain");
        });
        s.Get("/cookie/set", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "sid=abc; Path=/");
            res.set_content("set", "text/plain");
        });
        s.Get("/cookie/show", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Cookie"), "text/plain");
        });
        ASSERT_TRUE(server.Start());
        worker.CreateClient();
    }

    // A header that was not sent gives "(none)", which keeps it apart from one sent with an empty
    // value.
    std::string Header(const char* name) {
        std::lock_guard lock(headersMutex);
        auto it = lastHeaders.find(name);
        return it == lastHeaders.end() ? "(none)" : it->second;
    }

    std::atomic<bool> hangReached{false};  // a request for /hang is at the server
    qbtest::LoopbackServer<> server;       // declared early: the workers' clients go before it
    std::mutex headersMutex;
    httplib::Headers lastHeaders;
    TestHttpThread worker;
};

TEST_F(HttpThreadTest, GetCompletesWithTheFixedHeadersAndAgent) {
    // Rounded down because the worker keeps its request start in whole seconds. A request begun at
    // 5.7 s is stored as 5 s and would look earlier than an unrounded 5.6 s.
    const auto before = std::chrono::floor<std::chrono::seconds>(platform::GetClock().Now());
    const auto o = worker.Fetch(server.url("/page"));
    EXPECT_EQ(o.begin, 1);
    EXPECT_EQ(o.poll, 1);
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(worker.m_done);
    EXPECT_FALSE(worker.m_busy);
    EXPECT_EQ(worker.m_currentWait, worker.m_idleWait);
    EXPECT_EQ(worker.GetResponseText(), "the page");
    EXPECT_EQ(worker.GetResponseBuffer()->GetLength(), 8);

    EXPECT_EQ(Header("User-Agent"),
              "User-Agent: Mozilla/5.0 (Windows; U; Windows NT 5.2; en-US; rv:1.8.0.6) Gecko/20060728 "
              "Firefox/1.5.0.6");
    EXPECT_EQ(Header("Accept-Language"), "en-us,en;q=0.5");
    EXPECT_EQ(Header("Accept-Charset"), "ISO-8859-1,utf-8;q=0.7,*;q=0.7");
    EXPECT_EQ(Header("Cache-Control"), "max-age=0");

    EXPECT_GE(worker.m_requestStart, before);
    EXPECT_EQ(worker.m_requestStart.time_since_epoch().count() % 1000, 0);  // whole seconds
}

TEST_F(HttpThreadTest, PostBodyIsSplitIntoParameters) {
    // The cases fix the splitting rules: empty pieces between ampersands are dropped, a name
    // without an equals sign gets an empty value, and only the first equals sign splits, so
    // "k=x=y" is k with the value "x=y". The last case shows that a space and a bare percent sign
    // arrive unchanged.
    const struct {
        const char* body;
        const char* received;
    } cases[] = {
        {"a=1&&b=2", "a=1;b=2;"}, {"flag", "flag=;"}, {"k=x=y", "k=x=y;"}, {"&&a=1&", "a=1;"}, {"v=a b%", "v=a b%;"},
    };
    for (const auto& c : cases) {
        const auto o = worker.Fetch(server.url("/form"), c.body);
        EXPECT_EQ(o.poll, 1) << c.body;
        EXPECT_EQ(worker.GetResponseText(), c.received) << c.body;
    }
}

TEST_F(HttpThreadTest, PostOfPairsKeepsAmpersandsAndEqualsInValues) {
    // Given as pairs, the values are not split again: the ampersand and equals sign in "a&b=c"
    // stay part of v, where the string form of the body would have made two parameters of them.
    const auto o = worker.FetchPost(server.url("/form"), {{"v", "a&b=c"}, {"w", ""}});
    EXPECT_EQ(o.poll, 1);
    EXPECT_EQ(worker.GetResponseText(), "v=a&b=c;w=;");
}

TEST_F(HttpThreadTest, StatusOtherThan200FailsAtBeginAndKeepsThePreviousBody) {
    // Only 404 has a begin result of its own, 3. The others give 2, and that includes 204,
    // although HTTP counts it as a success.
    const struct {
        const char* path;
        int begin;
        const char* error;
    } cases[] = {
        {"/status/404", 3, "HTTP ERROR: Not Found"},
        {"/status/500", 2, "HTTP ERROR: Internal Server Error"},
        {"/status/204", 2, "HTTP ERROR: No Content"},
    };
    for (const auto& c : cases) {
        // Each case first loads a good page, so the check after the failure compares with a known
        // body and not with what an earlier case left.
        ASSERT_EQ(worker.Fetch(server.url("/page")).poll, 1);
        const auto o = worker.Fetch(server.url(c.path));
        EXPECT_EQ(o.begin, c.begin) << c.path;
        EXPECT_EQ(o.error, c.error) << c.path;
        EXPECT_FALSE(worker.m_done) << c.path;
        EXPECT_FALSE(worker.m_busy) << c.path;
        EXPECT_EQ(worker.GetResponseText(), "the page") << c.path;
    }
}

TEST_F(HttpThreadTest, RedirectsAndTheirFailures) {
    auto o = worker.Fetch(server.url("/redirect/3"));
    EXPECT_EQ(o.poll, 1);
    EXPECT_EQ(worker.GetResponseText(), "arrived");

    o = worker.Fetch(server.url("/post-redirect"), "a=1");
    EXPECT_EQ(o.poll, 1);
    EXPECT_EQ(worker.GetResponseText(), "GET");

    // The first two texts stop at the opening tag because the detail after it is not fixed here;
    // the missing location has no detail, so its text is given whole.
    const struct {
        const char* path;
        const char* error;
    } failures[] = {
        {"/loop", "<br><br>HTTP Client Error 9 (Too many redirects - <i>"},
        {"/to-ftp", "<br><br>HTTP Client Error 3 (The address uses a scheme other than http or https - <i>"},
        {"/no-location", "<br><br>HTTP Client Error 9 (The redirect gives no location - <i>No additional info</i>)"},
    };
    for (const auto& f : failures) {
        o = worker.Fetch(server.url(f.path));
        EXPECT_EQ(o.begin, 2) << f.path;
        EXPECT_THAT(o.error, StartsWith(f.error)) << f.path;
        EXPECT_FALSE(worker.m_done);
    }
}

TEST_F(HttpThreadTest, RefusedConnectionGivesTheClientErrorText) {
    const auto o = worker.Fetch("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/");
    EXPECT_EQ(o.begin, 2);
    EXPECT_THAT(o.error, StartsWith("<br><br>HTTP Client Error 4 (Cannot connect to the server - <i>"));
    EXPECT_THAT(o.error, ::testing::EndsWith("</i>)"));
}

TEST_F(HttpThreadTest, EmptyBodyCompletes) {
    // Fills the buffer first, so an empty answer that failed to replace the old body would still
    // read "the page".
    ASSERT_EQ(worker.Fetch(server.url("/page")).poll, 1);
    const auto o = worker.Fetch(server.url("/empty"));
    EXPECT_EQ(o.begin, 1);
    EXPECT_EQ(o.poll, 1);
    EXPECT_TRUE(worker.m_done);
    EXPECT_EQ(worker.GetResponseText(), "");
}

TEST_F(HttpThreadTest, Utf8IsFoldedWhateverTheCaseOfTheCharset) {
    // The server sends the two bytes C3 A9 in every case. A UTF-8 charset, in any letter case,
    // folds them into the single byte E9; another charset or none leaves both bytes as they came.
    const struct {
        const char* type;
        const char* text;
    } cases[] = {
        {"text/html; charset=UTF-8", "\xE9"},
        {"text/html; charset=utf-8", "\xE9"},
        {"text/html; CHARSET=Utf-8", "\xE9"},
        {"text/html; charset=ISO-8859-1", "\xC3\xA9"},
        {"text/html", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        // The type is encoded because it holds a semicolon, a space and an equals sign, which
        // would otherwise be read as part of the query's own syntax.
        const std::string url = server.url("/typed?body=%C3%A9&type=" + CHttpToolA::UrlEncode(c.type));
        EXPECT_EQ(worker.Fetch(url).poll, 1) << c.type;
        EXPECT_EQ(worker.GetResponseText(), c.text) << c.type;
    }
}

TEST_F(HttpThreadTest, NonBreakingSpaceReadsAsSpace) {
    EXPECT_EQ(worker.Fetch(server.url("/typed?body=a%A0b&type=text/html")).poll, 1);
    EXPECT_EQ(worker.GetResponseText(), "a b");
    // The buffer keeps the raw A0 byte; only the text read from it shows a space. The literal is
    // in two parts because a hex escape takes every hex digit that follows, and "b" is one.
    EXPECT_EQ(worker.GetResponseBuffer()->View(),
              "a\xA0"
              "b");
}

TEST_F(HttpThreadTest, CutBodyIsAFailedTransfer) {
    // A value set beforehand so that the last check can tell that ending the transfer, even by
    // failure, puts the status back to running.
    worker.SetActivityStatus(9);
    const auto o = worker.Fetch(server.url("/cut"));
    // The headers came whole, so the begin step succeeds and the loss is seen only while polling.
    EXPECT_EQ(o.begin, 1);
    EXPECT_EQ(o.poll, 2);
    EXPECT_EQ(o.error, "HTTP Error 8 (The connection closed before the whole answer arrived)");
    EXPECT_FALSE(worker.m_done);
    EXPECT_FALSE(worker.m_busy);
    EXPECT_EQ(worker.m_currentWait, worker.m_idleWait);
    EXPECT_EQ(worker.GetActivityStatus(), THREAD_STATUS_RUNNING);
}

TEST_F(HttpThreadTest, BodyOverTheBufferLimitIsAFailedTransfer) {
    const struct {
        int32_t size;
        int poll;
        const char* error;
    } cases[] = {
        {CBuffer::kMaxSize, 1, ""},
        {CBuffer::kMaxSize + 1, 2, "HTTP Error 10 (The response is larger than 10240000 bytes)"},
    };
    for (const auto& c : cases) {
        const auto o = worker.Fetch(server.url("/big/" + std::to_string(c.size)));
        EXPECT_EQ(o.poll, c.poll) << c.size;
        EXPECT_EQ(o.error, c.error) << c.size;
        EXPECT_EQ(worker.m_done, c.poll == 1) << c.size;
        if (c.poll == 1) {
            EXPECT_EQ(worker.GetResponseBuffer()->GetLength(), c.size);
        }
    }
}

// A site that holds its answer, or stops in the middle of a page, slowly enough to pass the
// low-speed rule, holds a worker no longer than the transfer's whole bound: in its begin step
// (waiting for the headers) or while it polls the body.
TEST(HttpThreadSlowSite, ASlowAnswerEndsAtTheWholeBound) {
    qbtest::ResetEngineState();
    fakesite::FakeSite site;
    ASSERT_TRUE(site.Start()) << site.LastError();
    fakesite::Auction auction;
    auction.item = "120000000077";
    auction.endTime = site.Now() + std::chrono::hours(2);
    site.PutAuction(auction);
    // The bound has to be in the defaults before the workers below create their clients.
    HttpClientOptions options = CHttpClientT::GetDefaultOptions();
    options.totalTimeoutMs = qbtest::ScaledCount(1000);
    CHttpClientT::SetDefaultOptions(options);
    struct Case {
        fakesite::FaultKind kind;
        int begin;
        int poll;
    };
    // Delay holds the headers, so the begin step fails and nothing is polled. Stall lets the
    // headers through and stops in the body, so the begin step gives 1 and the poll fails.
    for (const Case c : {Case{fakesite::FaultKind::Delay, 2, -1}, Case{fakesite::FaultKind::Stall, 1, 2}}) {
        // The fault lasts 60 s against a bound of 1 s before scaling, so within the time checked
        // below only the timeout can end the request.
        site.AddFault({c.kind, fakesite::Endpoint::ItemPage, "", 1, 60s, 500, 0});
        TestHttpThread worker;
        worker.CreateClient();
        const auto start = std::chrono::steady_clock::now();
        const auto o = worker.Fetch(site.ItemUrl(auction.item));
        EXPECT_EQ(o.begin, c.begin);
        EXPECT_EQ(o.poll, c.poll);
        EXPECT_NE(o.error.find("timed out"), std::string::npos) << o.error;
        EXPECT_LT(std::chrono::steady_clock::now() - start, qbtest::Scaled(5s));
        EXPECT_FALSE(worker.m_busy);
        site.ClearFaults();
    }
    site.Stop();
    qbtest::ResetEngineState();
}

TEST_F(HttpThreadTest, ReleaseGivesBackTheLastPageButNeverDuringATransfer) {
    ASSERT_EQ(worker.Fetch(server.url("/big/300000")).poll, 1);
    // This size marks the block. The next body has only 100 bytes, so the capacity stays at this
    // value unless the block is given back.
    const int32_t large = worker.GetResponseBuffer()->GetCapacity();
    ASSERT_GE(large, 300000);

    // A transfer in flight: the bytes read so far stay, and the rest joins them.
    std::string error;
    ASSERT_EQ(worker.BeginRequest(server.url("/slow-body"), "", error), 1);
    int result = 0;
    // Polls until the first bytes are in the buffer, so the release below is tried on a transfer
    // that really holds data.
    for (int i = 0; i < qbtest::ScaledCount(500) && worker.GetResponseBuffer()->GetLength() == 0; ++i) {
        result = worker.PollResponse(error);
        std::this_thread::sleep_for(2ms);
    }
    // Zero means the transfer is still in flight; any other result would make the next check test
    // the wrong state.
    ASSERT_EQ(result, 0);
    worker.ReleaseResponseBuffer();
    EXPECT_EQ(worker.GetResponseBuffer()->GetCapacity(), large);
    server.Release();
    for (int i = 0; i < qbtest::ScaledCount(2500) && result == 0; ++i) {
        result = worker.PollResponse(error);
        if (result == 0) std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(result, 1) << error;
    EXPECT_EQ(worker.GetResponseText(), "start" + std::string(95, 'x'));

    // The operation is over: the block goes, and the next transfer fills a fresh one.
    worker.ReleaseResponseBuffer();
    // A release while idle drops the large block for one of the initial size and empties the text
    // with it.
    EXPECT_EQ(worker.GetResponseBuffer()->GetCapacity(), CBuffer::kInitialSize);
    EXPECT_EQ(worker.GetResponseBuffer()->GetLength(), 0);
    ASSERT_EQ(worker.Fetch(server.url("/page")).poll, 1);
    EXPECT_EQ(worker.GetResponseText(), "the page");
}

TEST_F(HttpThreadTest, CommandsKeptAsideReturnWhenTheTransferEnds) {
    // Put aside before the transfer starts. Had it come back during the fetch, the waits in Finish
    // would have swallowed it.
    worker.DeferThreadCommand(17, 4);
    ASSERT_EQ(worker.Fetch(server.url("/page")).poll, 1);
    uint32_t command = 0;
    CThread::Param parameter = 0;
    // A wait of zero is enough, because the end of the transfer has already put the command back.
    worker.WaitForThreadCommand(command, parameter, 0);
    EXPECT_EQ(command, 17u);
    EXPECT_EQ(parameter, 4);
}

// Each worker has a client of its own, yet a cookie set through one is sent by the other. Only the
// name and value go back, not the Path attribute.
TEST_F(HttpThreadTest, WorkersShareTheSignInCookies) {
    TestHttpThread other;
    other.CreateClient();
    ASSERT_EQ(worker.Fetch(server.url("/cookie/set")).poll, 1);
    ASSERT_EQ(other.Fetch(server.url("/cookie/show")).poll, 1);
    EXPECT_EQ(other.GetResponseText(), "sid=abc");
}

TEST(HttpThreadHelpers, ServerUrlKeepsAGivenSchemeElseAddsOne) {
    // A scheme is recognised in any letter case and kept even when another is asked for. Starting
    // with "http" is not enough: "httpx.example.test" is a host name and still gets the prefix.
    const struct {
        const char* server;
        const char* scheme;
        const char* url;
    } cases[] = {
        {"www.example.test", "http://", "http://www.example.test"},
        {"signin.example.test", "https://", "https://signin.example.test"},
        {"http://127.0.0.1:8080", "https://", "http://127.0.0.1:8080"},
        {"https://127.0.0.1:8443", "http://", "https://127.0.0.1:8443"},
        {"HTTPS://Host", "http://", "HTTPS://Host"},
        {"httpx.example.test", "http://", "http://httpx.example.test"},
    };
    for (const auto& c : cases) EXPECT_EQ(CHTTPThread::ServerUrl(c.server, c.scheme), c.url) << c.server;
}

TEST(HttpThreadHelpers, ErrorTexts) {
    char buffer[64];
    // A size of 1 has room for the terminator only, so the result is empty and the bytes beyond
    // are left alone.
    FormatWinInetErrorText(buffer, 1, 7, "prefix");
    EXPECT_STREQ(buffer, "");
    FormatWinInetErrorText(buffer, sizeof buffer, 7, "At connect: ");
    EXPECT_STREQ(buffer, "At connect: Couldn't connect to server");
    // A code with no known text falls back to the numeric form, and a null prefix is accepted.
    FormatWinInetErrorText(buffer, sizeof buffer, 99999, nullptr);
    EXPECT_STREQ(buffer, "Error Code is 99999, FormatMessage Error Code is 0");
    // Of six bytes one is the terminator, so the prefix is cut to the five characters "longe".
    FormatWinInetErrorText(buffer, 6, 7, "longer prefix");
    EXPECT_STREQ(buffer, "longe");

    // The three calls show the order of choice: the detail text with its trailing white space
    // removed, else the text for the transfer code, else a fixed phrase when there is neither.
    EXPECT_EQ(CHTTPThread::GetClientErrorText(httpclientexceptionA(11, "aborted")), "No additional info");
    EXPECT_EQ(CHTTPThread::GetClientErrorText(httpclientexceptionA(4, "x", 7, "Failed to connect \r\n\t ")),
              "Failed to connect");
    EXPECT_EQ(CHTTPThread::GetClientErrorText(httpclientexceptionA(4, "x", 7)), "Couldn't connect to server");
}

// ---- on the worker's own thread ----

class HttpThreadLoopTest : public HttpThreadTest {
protected:
    // Returns a copy made under the lock, so a test can compare it while the worker goes on adding
    // entries.
    std::vector<int> Results(std::shared_ptr<TestHttpThread>& t) {
        std::lock_guard lock(t->resultMutex);
        return t->results;
    }
};

TEST_F(HttpThreadLoopTest, LoopFetchesABodyToItsEnd) {
    auto thread = std::make_shared<TestHttpThread>();
    thread->SetLoopUrl(server.url("/big/300000"));
    thread->StartThread();
    thread->PostThreadCommand(kFetchCommand, 0);
    // Two entries mean that both the begin result and the end of the transfer are recorded. The
    // turn limit keeps a stuck worker from hanging the test.
    for (int i = 0; i < qbtest::ScaledCount(500) && Results(thread).size() < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Results(thread), (std::vector<int>{1, 1}));
    ASSERT_TRUE(thread->StopThread(qbtest::ScaledCount(50)));
    // Read only after the thread has stopped, since the buffer has no lock of its own here and the
    // worker writes to it while it runs.
    EXPECT_EQ(thread->GetResponseBuffer()->GetLength(), 300000);
}

// While the body pauses, the loop sleeps until the transfer wakes it: a handful of polls, not a
// loop spinning through the pause.
TEST_F(HttpThreadLoopTest, LoopDoesNotSpinWhileTheBodyPauses) {
    auto thread = std::make_shared<TestHttpThread>();
    thread->SetLoopUrl(server.url("/pause-body"));
    thread->StartThread();
    thread->PostThreadCommand(kFetchCommand, 0);
    for (int i = 0; i < qbtest::ScaledCount(500) && Results(thread).size() < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(Results(thread), (std::vector<int>{1, 1}));
    ASSERT_TRUE(thread->StopThread(qbtest::ScaledCount(50)));
    EXPECT_EQ(thread->GetResponseBuffer()->GetLength(), 100);
    // The limit is loose on purpose of timing: a loop that slept needs few turns for 100 bytes,
    // while one that spun through 300 ms would go far beyond it.
    EXPECT_LT(thread->polls.load(), 100);
}

TEST_F(HttpThreadLoopTest, StopWhileWaitingForHeadersEndsTheThreadWithinItsBound) {
    auto thread = std::make_shared<TestHttpThread>();
    thread->SetLoopUrl(server.url("/hang"));  // the server would answer after 5 s
    thread->StartThread();
    thread->PostThreadCommand(kFetchCommand, 0);
    // The stop comes while the thread waits for the answer's headers, however slowly it started.
    for (int i = 0; i < qbtest::ScaledCount(500) && !hangReached; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(hangReached);
    ASSERT_TRUE(thread->StopThread(qbtest::ScaledCount(30)));
    const auto results = Results(thread);
    // The stop makes the begin step itself fail, so there is one entry, 2, and no poll result
    // after it.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], 2);
    EXPECT_THAT(thread->lastError, HasSubstr("HTTP Client Error 11 (The transfer was aborted"));
}

TEST_F(HttpThreadLoopTest, StopDuringTheBodyEndsTheThreadWithinItsBound) {
    auto thread = std::make_shared<TestHttpThread>();
    thread->SetLoopUrl(server.url("/slow-body"));  // the rest of the body would come after 5 s
    thread->StartThread();
    thread->PostThreadCommand(kFetchCommand, 0);
    // A first entry of 1 shows that the headers are in and the body is in flight, so the stop
    // below falls into the polling phase.
    for (int i = 0; i < qbtest::ScaledCount(500) && Results(thread).empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(Results(thread), std::vector<int>{1});
    thread->PostThreadCommand(kFetchCommand, 0);  // kept aside while the transfer runs
    ASSERT_TRUE(thread->StopThread(qbtest::ScaledCount(30)));
    // Neither the interrupted transfer nor the fetch kept aside adds an entry: a stop ends the
    // thread without recording the one or starting the other.
    EXPECT_EQ(Results(thread), std::vector<int>{1});
}

// A step that throws, of any type, ends the transfer in flight, brings back the commands kept
// aside meanwhile, and the thread goes on serving them.
TEST_F(HttpThreadLoopTest, AStepThatThrowsEndsItsTransferAndTheLoopGoesOn) {
    struct Case {
        ThrowKind kind;
        const char* what;
    };
    const Case cases[] = {
        {ThrowKind::StdException, "a standard exception"},
        {ThrowKind::PlainText, "out of memory"},
        {ThrowKind::Other, "an exception of unknown type"},
    };
    for (const Case& c : cases) {
        auto thread = std::make_shared<TestHttpThread>();
        thread->throwKind = c.kind;
        thread->SetLoopUrl(server.url("/slow-body"));  // the rest of the body would come after 5 s
        thread->StartThread();
        thread->PostThreadCommand(kFetchCommand, 0);
        for (int i = 0; i < 500 && Results(thread).empty(); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_EQ(Results(thread), std::vector<int>{1}) << c.what;

        // Changed while the first transfer runs, which already has its own copy of the old URL.
        // The fetch posted next picks up this one when it is finally run.
        thread->SetLoopUrl(server.url("/page"));
        thread->PostThreadCommand(kFetchCommand, 0);  // kept aside while the transfer runs
        thread->PostThreadCommand(kThrowCommand, 0);
        // Three entries are the begin of the slow body, then the begin and end of "/page". The
        // transfer that the throw ended leaves none.
        for (int i = 0; i < 500 && Results(thread).size() < 3; ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(Results(thread), (std::vector<int>{1, 1, 1})) << c.what;
        {
            std::lock_guard lock(thread->resultMutex);
            EXPECT_EQ(thread->exceptions, std::vector<std::string>{c.what});
        }
        EXPECT_EQ(thread->GetActivityStatus(), THREAD_STATUS_RUNNING) << c.what;
        ASSERT_TRUE(thread->StopThread(50)) << c.what;
        // The exact text also shows that the "start" already read from the ended transfer did not
        // stay in the buffer.
        EXPECT_EQ(thread->GetResponseText(), "the page") << c.what;
        EXPECT_FALSE(thread->m_busy);
    }
}

}  // namespace
