/*
 * Runs the HTTP client against servers in the same process on the loopback address, from plain
 * requests to redirects, time-outs, cookies, aborts, uploads, TLS and a proxy tunnel. AddRoutes
 * gives a server paths that each act out one behaviour, and the fixture pairs such a server with a
 * client for each of its tests. ReadAll and ErrorOf turn a transfer into its body or its error
 * code, which the tests then compare. Cookies and the proxy environment are shared by the whole
 * process, so they are cleared before they can reach a test. A getaddrinfo defined here holds one
 * host name, to catch a transfer in the middle of its lookup.
 */
#include "platform/core/HttpClient.h"
#include "platform/core/SignalStack.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ConnectProxy.h"
#include "tests/support/LoopbackHttp.h"
#include "tests/support/ProxyEnvironment.h"
#include "tests/support/TempDir.h"
#include "tests/support/TimeScale.h"

// A name whose lookup hangs, as with a name server that does not answer: this program's
// getaddrinfo stands in for the C library's (the transfer library's lookup thread calls it) and
// holds that one name until the test releases it.
namespace slowlookup {
constexpr const char* kHost = "slow-lookup.test";
// Guards released and inside, which the lookup threads and the test both use; a change to either
// is announced through the condition variable below.
std::mutex mutex;
std::condition_variable changed;
// Goes to true once and is not set back: a lookup of the held name after that fails at once
// instead of waiting.
bool released = false;
// How many lookups are in the held name now. The test waits for it to rise before it aborts and to
// fall to zero before it ends.
int inside = 0;
}  // namespace slowlookup

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    if (node && std::strcmp(node, slowlookup::kHost) == 0) {
        std::unique_lock lock(slowlookup::mutex);
        ++slowlookup::inside;
        slowlookup::changed.notify_all();
        // The 30 seconds are a last resort, so that a lookup thread does not stay here for good if
        // the release never comes.
        slowlookup::changed.wait_for(lock, std::chrono::seconds(30), [] { return slowlookup::released; });
        --slowlookup::inside;
        // Wakes the one who released the lookups and now waits for the count to reach zero.
        slowlookup::changed.notify_all();
        // A temporary failure of the lookup; result is left untouched, as there is no address list
        // to free.
        return EAI_AGAIN;
    }
    using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    // RTLD_NEXT finds the definition that follows this one in the search order, the C library's.
    // Calling getaddrinfo by name would come back here without end.
    static const auto next = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
    return next(node, service, hints, result);
}

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// The whole body, waiting for it as it arrives.
std::string ReadAll(CHttpResponseT& response) {
    std::string body;
    char block[256];
    for (;;) {
        // Three outcomes besides an exception: kPending when nothing has arrived yet, 0 at the end
        // of the body, and otherwise the number of bytes put in the block.
        const int32_t n = response.ReadContent(block, sizeof block);
        if (n == CHttpResponseT::kPending) {
            // Not the client's exception type, so ErrorOf lets it through and a stalled body fails
            // the test instead of passing for an error code.
            if (!response.WaitForData(qbtest::ScaledCount(10000))) throw std::runtime_error("the body stalled");
            continue;
        }
        if (n == 0) return body;
        body.append(block, static_cast<size_t>(n));
    }
}

// The kit's error code of what `run` throws, or -1 when it throws nothing.
int32_t ErrorOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const httpclientexceptionA& e) {
        // Other exception types are not caught, so they reach the test framework as failures.
        return e.LastError();
    }
    return -1;
}

// A port on 127.0.0.1 on which nothing listens.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets bind choose a free one; getsockname then tells which it was,
    // and closing the socket leaves it without a listener.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A template, so that the plain server and the TLS server get the same paths. Several handlers
// keep a reference to the loopback object for its Hold, so it must outlive the serving.
template <typename ServerType>
void AddRoutes(qbtest::LoopbackServer<ServerType>& loopback) {
    auto& s = loopback.server();
    s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
        // The same name twice makes two header lines, which the client must keep apart and in
        // order.
        res.set_header("X-Test", "one");
        res.set_header("X-Test", "two");
        res.set_content("Hello, world", "text/plain");
    });
    s.Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("UA=" + req.get_header_value("User-Agent") + "\nAL=" + req.get_header_value("Accept-Language") +
                            "\nVER=" + req.version,
                        "text/plain");
    });
    s.Post("/form", [](const httplib::Request& req, httplib::Response& res) {
        std::string body = "CT=" + req.get_header_value("Content-Type") + "\n";
        // The parameters are kept sorted by name, so the answer lists them in that order and not
        // in the order sent.
        for (const auto& p : req.params) body += p.first + "=" + p.second + "\n";
        res.set_content(body, "text/plain");
    });
    // Counts down to zero: "/redirect/10" takes ten redirects before it reaches "/redirect/0",
    // which answers "arrived".
    s.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const int n = std::stoi(req.matches[1]);
        if (n == 0)
            res.set_content("arrived", "text/plain");
        else
            res.set_redirect("/redirect/" + std::to_string(n - 1));
    });
    s.Post("/post-redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/method"); });
    // Answers the status in "status" with the address in "to".
    s.Post("/moved", [](const httplib::Request& req, httplib::Response& res) {
        // Status and target come from the query, so one path serves all the redirect codes; the
        // form sent in the body does not disturb them.
        res.status = std::stoi(req.get_param_value("status"));
        res.set_header("Location", req.get_param_value("to"));
    });
    // Answers with the method that arrived, which shows whether a POST became a GET on the way.
    s.Get("/method",
          [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.method, "text/plain"); });
    s.Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    s.Get("/to-ftp",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1:1/file"); });
    s.Get("/to-file",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/hostname"); });
    s.Get("/no-location", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
    s.Get("/status/404", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // Holds before anything is answered, so the client is left waiting for the headers.
    s.Get("/slow-head", [&loopback](const httplib::Request&, httplib::Response& res) {
        loopback.Hold(qbtest::ScaledCount(4000));
        res.set_content("late", "text/plain");
    });
    s.Get("/slow-body", [&loopback](const httplib::Request&, httplib::Response& res) {
        // The provider is called again with the offset reached so far. The first call sends 5 of
        // the 100 bytes promised, so the headers and a start arrive; the second holds and then
        // sends the other 95.
        res.set_content_provider(100, "text/plain", [&loopback](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset == 0) {
                sink.write("start", 5);
                return true;
            }
            loopback.Hold(qbtest::ScaledCount(4000));
            const std::string rest(95, 'x');
            sink.write(rest.data(), rest.size());
            return true;
        });
    });
    s.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
        // The length promised is 1000, so the client can tell that the 100 bytes it gets are not
        // the whole body.
        res.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;  // closes the connection mid-body
            const std::string part(100, 'c');
            sink.write(part.data(), part.size());
            return true;
        });
    });
    s.Get(R"(/big/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
        const size_t size = std::stoul(req.matches[1]);
        res.set_content_provider(size, "text/plain", [size](size_t offset, size_t, httplib::DataSink& sink) {
            static const std::string chunk(65536, 'x');
            // The last piece is cut to what remains: a size of 100000 goes out as 65536 and then
            // 34464 bytes.
            sink.write(chunk.data(), std::min(chunk.size(), size - offset));
            return true;
        });
    });
    s.Get("/cookie/set", [](const httplib::Request&, httplib::Response& res) {
        // Without Max-Age or Expires this is a session cookie, while the next one lasts an hour;
        // the sign-out check relies on the difference.
        res.set_header("Set-Cookie", "sid=abc; Path=/");
        res.set_header("Set-Cookie", "keep=1; Max-Age=3600; Path=/");
        res.set_content("set", "text/plain");
    });
    s.Get("/cookie/show", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.get_header_value("Cookie"), "text/plain");
    });
    // A body that trickles, a byte every 50 ms: fast enough for the low-speed rule.
    s.Get("/trickle", [&loopback](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "text/plain", [&loopback](size_t, size_t, httplib::DataSink& sink) {
            // A true result from Hold ends the body early. Left alone, 1000 bytes at 50 ms each
            // take about 50 seconds, far beyond the bound under test.
            if (loopback.Hold(50)) return false;
            return sink.write("t", 1);
        });
    });
    s.Get("/hang", [&loopback](const httplib::Request&, httplib::Response& res) {
        // Not scaled, as the tests that use this path compare with a fixed 3 seconds, which must
        // stay below it.
        loopback.Hold(5000);
        res.set_content("done", "text/plain");
    });
    s.Post("/upload", [](const httplib::Request& req, httplib::Response& res) {
        std::string body;
        // A text part has no file name, so it shows as "name||content".
        for (const auto& f : req.files) body += f.first + "|" + f.second.filename + "|" + f.second.content + "\n";
        res.set_content(body, "text/plain");
    });
}

// Gives each test a running server with all the routes and a client that has not transferred
// anything yet. Tests that need other options or a second cookie user make further clients beside
// it.
class HttpClientTest : public ::testing::Test {
protected:
    // A proxy named in the environment could otherwise take requests meant for the loopback
    // server.
    static void SetUpTestSuite() { qbtest::ClearProxyEnvironment(); }

    void SetUp() override {
        CHttpClientT::ClearAllCookies();
        AddRoutes(server);
        // Starts after the routes are in place, so the serving threads do not see the route tables
        // change.
        ASSERT_TRUE(server.Start());
        client.SetInternet("QuillbeamTest/1.0");
    }

    // Takes the client as an argument, so that tests can send the same request from a second one.
    std::string Get(CHttpClientT& c, const std::string& path) {
        auto response = c.RequestGet(server.url(path));
        return ReadAll(*response);
    }

    // Declared before the clients, so that the clients (and their connections) go first.
    qbtest::LoopbackServer<> server;
    CHttpClientT client;
};

TEST_F(HttpClientTest, GetGivesStatusReasonHeadersAndBody) {
    auto response = client.RequestGet(server.url("/hello"));
    EXPECT_EQ(response->GetStatus(), 200);
    EXPECT_EQ(response->GetStatusText(), "OK");
    // Header names are matched without regard to case; the server sent "X-Test".
    ASSERT_NE(response->GetHeader("x-test"), nullptr);
    EXPECT_STREQ(response->GetHeader("x-test"), "one");
    EXPECT_STREQ(response->GetHeader("X-Test", 1), "two");
    // An index past the last value gives null, just as an unknown name does.
    EXPECT_EQ(response->GetHeader("X-Test", 2), nullptr);
    EXPECT_EQ(response->GetHeader("X-Missing"), nullptr);
    EXPECT_EQ(response->GetContentLength(), 12);
    EXPECT_EQ(response->GetRedirectCount(), 0);
    EXPECT_EQ(ReadAll(*response), "Hello, world");
    EXPECT_TRUE(response->IsFinished());
    // Once the end was read, reading again keeps giving 0, and with a size of zero it needs no
    // buffer.
    EXPECT_EQ(response->ReadContent(nullptr, 0), 0);
}

// Every auction worker holds a client: a client that has not transferred anything yet must hold no
// descriptor, or a list of thousands of auctions runs the process out of them.
TEST(HttpClientIdleTest, ClientWithoutTransferHoldsNoDescriptor) {
    auto openDescriptors = [] {
        int n = 0;
        // The iterator's own descriptor is in the listing too, but it is there in both counts and
        // so cancels out.
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
        return n;
    };
    const int before = openDescriptors();
    std::vector<std::unique_ptr<CHttpClientT>> clients;
    for (int i = 0; i < 50; ++i) clients.push_back(std::make_unique<CHttpClientT>());
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(HttpClientTest, SendsTheAgentTextHeadersAndHttp11) {
    // The text is sent whole as the header's value, even when it starts with what looks like a
    // header name, so the name shows up again inside the value.
    client.SetInternet("User-Agent: Something/1.0");
    client.AddHeader("Accept-Language", "en-us,en;q=0.5");
    EXPECT_EQ(Get(client, "/headers"), "UA=User-Agent: Something/1.0\nAL=en-us,en;q=0.5\nVER=HTTP/1.1");
}

TEST_F(HttpClientTest, PostSendsEachNameAndValuePercentEncoded) {
    client.AddParam("name", "a b&c=d");
    client.AddParam("empty", "");
    client.AddParam("\xC3\xBC", "100%");
    auto response = client.RequestPost(server.url("/form"));
    // The server lists the names sorted by their bytes, so "empty" comes before "name" and the
    // two-byte name last. The values come back decoded, which shows that "&" and "=" inside a
    // value did not split it.
    EXPECT_EQ(ReadAll(*response), "CT=application/x-www-form-urlencoded\nempty=\nname=a b&c=d\n\xC3\xBC=100%\n");
}

// Letters, digits and "-._~" pass unchanged; other bytes become a percent sign and two upper-case
// hex digits. A space is "%20" and not "+", and 0x01 keeps its leading zero as "%01".
TEST(HttpToolTest, UrlEncodeKeepsOnlyUnreservedBytes) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"aZ09-._~", "aZ09-._~"}, {"a b", "a%20b"}, {"&=+%/?#", "%26%3D%2B%25%2F%3F%23"},
        {"\xE9\x01", "%E9%01"},   {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CHttpToolA::UrlEncode(c.in), c.out) << c.in;
    // Names are encoded like values: "b&" becomes "b%26", so that its "&" does not start a new
    // pair.
    EXPECT_EQ(CHttpToolA::BuildFormBody({{"a", "1 2"}, {"b&", "="}}), "a=1%202&b%26=%3D");
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToTenOverHttpOnly) {
    // The pair of 10 and 11 marks the limit: the tenth redirect is still followed, an eleventh
    // ends the transfer with an error.
    const struct {
        const char* path;
        int32_t error;  // -1: none
    } cases[] = {
        {"/redirect/10", -1},
        {"/redirect/11", HTTPCLIENT_ERR_REDIRECT},
        {"/loop", HTTPCLIENT_ERR_REDIRECT},
        {"/to-ftp", HTTPCLIENT_ERR_PROTOCOL},
        {"/to-file", HTTPCLIENT_ERR_PROTOCOL},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CHttpResponseT> response;
        EXPECT_EQ(ErrorOf([&] { response = client.RequestGet(server.url(c.path)); }), c.error) << c.path;
        if (c.error == -1 && response) {
            EXPECT_EQ(response->GetStatus(), 200);
            EXPECT_EQ(response->GetRedirectCount(), 10);
            // The address reported is that of the answer, not the one first asked for.
            EXPECT_EQ(response->GetUrl(), server.url("/redirect/0"));
            EXPECT_EQ(ReadAll(*response), "arrived");
        }
    }
}

TEST_F(HttpClientTest, StartAddressOtherThanHttpIsRefused) {
    // The error is the same one that a redirect to these schemes gives.
    EXPECT_EQ(ErrorOf([&] { client.RequestGet("ftp://127.0.0.1:1/file"); }), HTTPCLIENT_ERR_PROTOCOL);
    EXPECT_EQ(ErrorOf([&] { client.RequestGet("file:///etc/hostname"); }), HTTPCLIENT_ERR_PROTOCOL);
}

TEST_F(HttpClientTest, PostAnsweredWithARedirectIsFollowedWithAGet) {
    auto response = client.RequestPost(server.url("/post-redirect"));
    // The body is the method that "/method" saw, so the POST was not repeated there.
    EXPECT_EQ(ReadAll(*response), "GET");
}

// Sends a form to "/moved", which redirects as the case says, and compares what the check is
// offered with what then reaches a second server. A refused redirect must leave that server
// without a request, since a 307 or 308 would carry the form there.
TEST_F(HttpClientTest, RedirectCheckSeesEveryRedirectAndARefusedOneSendsNothing) {
    // Another server, which records what reaches it.
    qbtest::LoopbackServer<> elsewhere;
    std::mutex lock;
    std::vector<std::string> arrived;  // method and body
    // Runs on the second server's threads, hence the lock around the list.
    auto record = [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard guard(lock);
        arrived.push_back(req.method + " " + req.body);
        res.set_content("caught", "text/plain");
    };
    elsewhere.server().Get("/catch", record);
    elsewhere.server().Post("/catch", record);
    ASSERT_TRUE(elsewhere.Start());
    const std::string port = std::to_string(elsewhere.port());

    struct Case {
        const char* name;
        int status;
        std::string to;  // the Location
        bool allow;
        std::string seenTo;  // the address the check is offered
        std::string seenHost;
        // 307 and 308 keep the method and the body; 303, and 302 after a POST, go on with a GET
        // that carries none.
        bool resendsBody;
        std::string arrives;  // at the other server; empty: nothing
    };
    const Case cases[] = {
        {"307 refused", 307, elsewhere.url("/catch"), false, elsewhere.url("/catch"), "127.0.0.1", true, ""},
        {"308 to another host name, refused", 308, "http://localhost:" + port + "/catch", false,
         "http://localhost:" + port + "/catch", "localhost", true, ""},
        {"user information is told", 307, "http://pass@127.0.0.1:" + port + "/catch", false,
         "http://pass@127.0.0.1:" + port + "/catch", "127.0.0.1", true, ""},
        {"307 allowed re-sends the form", 307, elsewhere.url("/catch"), true, elsewhere.url("/catch"), "127.0.0.1",
         true, "POST pass=a%26b"},
        {"303 allowed goes on with a GET", 303, elsewhere.url("/catch"), true, elsewhere.url("/catch"), "127.0.0.1",
         false, "GET "},
        {"a relative address is resolved", 302, "/method", false, server.url("/method"), "127.0.0.1", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard guard(lock);
            // Each case starts with an empty list, so a request that arrived for an earlier one is
            // not counted again.
            arrived.clear();
        }
        std::vector<HttpRedirect> offered;
        // The check refers to locals of this round. The next round replaces it before sending, and
        // after the loop it is cleared before the last request.
        client.SetRedirectCheck([&](const HttpRedirect& redirect) {
            // Keeps a copy, because the fields are compared after the transfer has ended.
            offered.push_back(redirect);
            return c.allow;
        });
        // Keeps the form at a single "pass" in each round.
        client.ClearParam();
        client.AddParam("pass", "a&b");
        // The target is encoded so that it stays one query value, whatever characters it holds.
        const std::string from =
            server.url("/moved?status=" + std::to_string(c.status) + "&to=" + CHttpToolA::UrlEncode(c.to));
        std::unique_ptr<CHttpResponseT> response;
        const int32_t error = ErrorOf([&] { response = client.RequestPost(from); });
        // One offer also when the redirect is allowed, since "/catch" and "/method" do not
        // redirect further.
        ASSERT_EQ(offered.size(), 1u);
        EXPECT_EQ(offered[0].status, c.status);
        EXPECT_EQ(offered[0].from, from);
        EXPECT_EQ(offered[0].to, c.seenTo);
        EXPECT_EQ(offered[0].scheme, "http");
        EXPECT_EQ(offered[0].host, c.seenHost);
        EXPECT_EQ(offered[0].userInfo, c.to.find('@') != std::string::npos);
        EXPECT_EQ(offered[0].resendsBody, c.resendsBody);
        if (c.allow) {
            EXPECT_EQ(error, -1);
            ASSERT_TRUE(response);
            EXPECT_EQ(ReadAll(*response), "caught");
        } else {
            // A refusal ends with the same code as too many redirects, so the code alone does not
            // tell the two apart.
            EXPECT_EQ(error, HTTPCLIENT_ERR_REDIRECT);
        }
        // Taken only after the transfer: the handler needs the same lock, so holding it during the
        // request would keep the server from answering.
        std::lock_guard guard(lock);
        if (c.arrives.empty())
            EXPECT_TRUE(arrived.empty());
        else
            EXPECT_THAT(arrived, ::testing::ElementsAre(c.arrives));
    }

    // Without a check every redirect is followed.
    client.ClearRedirectCheck();
    client.ClearParam();
    client.AddParam("pass", "x");
    auto response =
        client.RequestPost(server.url("/moved?status=307&to=" + CHttpToolA::UrlEncode(elsewhere.url("/catch"))));
    // The check that refused or allowed is gone, so the 307 is followed with nobody asked.
    EXPECT_EQ(ReadAll(*response), "caught");
}

TEST_F(HttpClientTest, RedirectWithoutLocationIsTheAnswer) {
    // With no address to go to, the 302 is handed over like any other answer instead of raising an
    // error.
    auto response = client.RequestGet(server.url("/no-location"));
    EXPECT_EQ(response->GetStatus(), 302);
    EXPECT_EQ(response->GetHeader("Location"), nullptr);
}

TEST_F(HttpClientTest, ErrorStatusIsAnAnswerNotAFailure) {
    auto response = client.RequestGet(server.url("/status/404"));
    EXPECT_EQ(response->GetStatus(), 404);
    EXPECT_EQ(response->GetStatusText(), "Not Found");
}

TEST_F(HttpClientTest, RefusedConnectionFails) {
    // ClosedPort has closed its socket, so the connection is refused at once instead of timing
    // out.
    const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
    try {
        client.RequestGet(url);
        FAIL() << "no exception";
    } catch (const httpclientexceptionA& e) {
        EXPECT_EQ(e.LastError(), HTTPCLIENT_ERR_CONNECT);
        // Besides the client's own code, the exception carries the transfer library's number and
        // text for the cause.
        EXPECT_NE(e.GetTransportError(), 0u);
        EXPECT_FALSE(e.GetTransportText().empty());
    }
}

TEST_F(HttpClientTest, SilentServerRunsIntoTheLowSpeedTimeOut) {
    HttpClientOptions options = client.GetOptions();
    options.lowSpeedLimit = 100;  // the speed is averaged over a few seconds: 5 bytes stay below
    // A slow build may take longer than a second to answer at all: the bound grows with the
    // test time scale, and the server's silence (Hold) with it.
    options.lowSpeedTimeSec = qbtest::ScaledCount(1);
    client.SetOptions(options);

    // No header arrives, so the time-out comes out of RequestGet itself.
    EXPECT_EQ(ErrorOf([&] { client.RequestGet(server.url("/slow-head")); }), HTTPCLIENT_ERR_TIMEOUT);

    // Here the headers and five bytes arrive, so RequestGet succeeds and the silence after them
    // shows only while reading.
    auto response = client.RequestGet(server.url("/slow-body"));
    std::string body;
    EXPECT_EQ(ErrorOf([&] { body = ReadAll(*response); }), HTTPCLIENT_ERR_TIMEOUT);
}

// A server that answers slowly enough to pass the low-speed rule is held to the transfer's whole
// bound, both before its headers (a worker's begin step waits for them) and during its body.
TEST_F(HttpClientTest, ASlowAnswerEndsAtTheTransfersWholeBound) {
    struct Case {
        const char* path;
        bool inBody;
    };
    for (const Case c : {Case{"/slow-head", false}, Case{"/trickle", true}}) {
        // A client of its own for each case, so that the short bound does not touch the fixture's
        // client.
        CHttpClientT bounded;
        HttpClientOptions options = bounded.GetOptions();
        EXPECT_GT(options.totalTimeoutMs, 0) << "every transfer has a bound by default";
        EXPECT_GT(options.uploadTimeoutMs, 0);
        // One scaled second, against a server that needs four for "/slow-head" and about 50
        // unscaled for "/trickle". Ending within 3.5 scaled seconds therefore means that the bound
        // ended the transfer, not the server.
        options.totalTimeoutMs = qbtest::ScaledCount(1000);
        bounded.SetOptions(options);
        const auto start = Clock::now();
        std::unique_ptr<CHttpResponseT> response;
        if (c.inBody) {
            // Outside ErrorOf on purpose of the case: the headers must arrive in time, and an
            // exception here fails the test.
            response = bounded.RequestGet(server.url(c.path));
            std::string body;
            EXPECT_EQ(ErrorOf([&] { body = ReadAll(*response); }), HTTPCLIENT_ERR_TIMEOUT) << c.path;
        } else {
            EXPECT_EQ(ErrorOf([&] { response = bounded.RequestGet(server.url(c.path)); }), HTTPCLIENT_ERR_TIMEOUT)
                << c.path;
        }
        EXPECT_LT(Clock::now() - start, qbtest::Scaled(3500ms)) << c.path;
    }
}

TEST_F(HttpClientTest, BodyCutByTheServerFailsAfterTheBytesThatArrived) {
    auto response = client.RequestGet(server.url("/cut"));
    char block[4096];
    size_t got = 0;
    int32_t error = -1;
    try {
        // Reads by hand instead of with ReadAll, whose body is lost when it throws; the count of
        // the bytes that came before the failure is needed below.
        for (;;) {
            const int32_t n = response->ReadContent(block, sizeof block);
            if (n == CHttpResponseT::kPending) {
                response->WaitForData(qbtest::ScaledCount(5000));
                continue;
            }
            ASSERT_NE(n, 0) << "a cut body must not read as complete";
            got += static_cast<size_t>(n);
        }
    } catch (const httpclientexceptionA& e) {
        error = e.LastError();
    }
    EXPECT_EQ(error, HTTPCLIENT_ERR_RECEIVE);
    // The bytes that arrived are handed out first, and the error comes only after them.
    EXPECT_EQ(got, 100u);
}

TEST_F(HttpClientTest, BodyOverTheLimitFails) {
    HttpClientOptions options = client.GetOptions();
    // The limit itself is still allowed: 100000 bytes pass and 100001 fail.
    options.maxBodyBytes = 100000;
    client.SetOptions(options);
    EXPECT_EQ(Get(client, "/big/100000").size(), 100000u);
    std::string body;
    EXPECT_EQ(ErrorOf([&] { body = Get(client, "/big/100001"); }), HTTPCLIENT_ERR_TOO_LARGE);

    // The bytes up to the limit are read before the failure, and the rest is never taken in.
    options.maxBodyBytes = 4096;
    client.SetOptions(options);
    auto response = client.RequestGet(server.url("/big/10000000"));
    size_t got = 0;
    char block[1024];
    EXPECT_EQ(ErrorOf([&] {
                  for (;;) {
                      const int32_t n = response->ReadContent(block, sizeof block);
                      if (n == CHttpResponseT::kPending) {
                          response->WaitForData(qbtest::ScaledCount(5000));
                          continue;
                      }
                      // Ending without an exception leaves ErrorOf at -1, so a body silently cut
                      // at the limit would fail the test.
                      if (n == 0) break;
                      got += static_cast<size_t>(n);
                  }
              }),
              HTTPCLIENT_ERR_TOO_LARGE);
    EXPECT_EQ(got, 4096u);
}

TEST_F(HttpClientTest, ClientsShareOneCookieStore) {
    CHttpClientT other;
    // Set through one client and then shown through the other, which has not spoken to the server
    // before.
    EXPECT_EQ(Get(client, "/cookie/set"), "set");
    const std::string sent = Get(other, "/cookie/show");
    EXPECT_THAT(sent, HasSubstr("sid=abc"));
    EXPECT_THAT(sent, HasSubstr("keep=1"));

    const auto cookies = CHttpClientT::GetCookies();
    // Exactly two, because SetUp emptied the store.
    ASSERT_EQ(cookies.size(), 2u);
    // A cookie is given as one line with tabs between its fields; the name and the value are the
    // last two.
    EXPECT_THAT(cookies, ::testing::Contains(HasSubstr("\tsid\tabc")));

    CHttpClientT::ClearSessionCookies();  // sign-out: the session cookie goes, the lasting one stays
    // The comparison is exact, so it also proves that "sid" is no longer sent.
    EXPECT_EQ(Get(other, "/cookie/show"), "keep=1");

    // The same tab-separated form as the list gives: host, subdomains too, path, secure only,
    // expiry, name, value. An expiry of 0 makes it a session cookie.
    EXPECT_TRUE(CHttpClientT::SetCookie("127.0.0.1\tFALSE\t/\tFALSE\t0\tadded\tyes"));
    EXPECT_THAT(Get(client, "/cookie/show"), HasSubstr("added=yes"));

    CHttpClientT::ClearAllCookies();
    EXPECT_EQ(Get(other, "/cookie/show"), "");
    EXPECT_TRUE(CHttpClientT::GetCookies().empty());
}

TEST_F(HttpClientTest, AbortCheckEndsAWaitForHeaders) {
    // Atomic, because it is set by one thread while the check reads it from others.
    std::atomic<bool> stop{false};
    client.SetAbortCheck([&stop] { return stop.load(); });
    std::thread asker([&stop] {
        // Gives the request time to reach the wait for headers before the abort is asked for.
        std::this_thread::sleep_for(100ms);
        stop = true;
    });
    const auto start = Clock::now();
    EXPECT_EQ(ErrorOf([&] { client.RequestGet(server.url("/hang")); }), HTTPCLIENT_ERR_ABORTED);
    asker.join();
    EXPECT_LT(Clock::now() - start, 3s);  // the server would answer after 5 s
}

TEST_F(HttpClientTest, TheTransferThreadHasASpareSignalStack) {
    // The abort check runs on the transfer's own thread too.
    std::atomic<int> withStack{0}, without{0};
    const std::thread::id caller = std::this_thread::get_id();
    client.SetAbortCheck([&] {
        // The caller's own thread asks the check as well while it waits; its signal stack is not
        // the subject here.
        if (std::this_thread::get_id() == caller) return false;
        stack_t current{};
        // With no new stack given, sigaltstack only reports the current one of the calling thread,
        // so the question must be asked from inside the check. SS_DISABLE means that the thread
        // has none.
        const bool has = sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
                         current.ss_size >= platform::kMinimumSignalStackSize;
        ++(has ? withStack : without);
        return false;
    });
    EXPECT_EQ(Get(client, "/hello"), "Hello, world");
    // Without this, the test would also pass if the check had not once run on the transfer's
    // thread.
    EXPECT_GT(withStack.load(), 0);
    EXPECT_EQ(without.load(), 0);
}

TEST_F(HttpClientTest, AbortCheckEndsATransferNobodyWaitsFor) {
    std::atomic<bool> stop{false};
    client.SetAbortCheck([&stop] { return stop.load(); });
    // Returns once the headers are in, so at the moment of the abort no call is waiting on the
    // transfer; the error must still be there for the next read.
    auto response = client.RequestGet(server.url("/slow-body"));
    stop = true;
    std::string body;
    EXPECT_EQ(ErrorOf([&] { body = ReadAll(*response); }), HTTPCLIENT_ERR_ABORTED);
}

TEST_F(HttpClientTest, BeginReturnsAtOnceAndDestroyingTheResponseAborts) {
    const auto start = Clock::now();
    auto response = client.BeginGet(server.url("/hang"));
    EXPECT_FALSE(response->IsHeaderReady());
    // The server holds its answer for 5 seconds, so 50 ms must run out with false.
    EXPECT_FALSE(response->WaitForHeaders(50));
    // A read of size zero asks for the state alone: pending, not the 0 that stands for the end.
    EXPECT_EQ(response->ReadContent(nullptr, 0), CHttpResponseT::kPending);
    // Destroying the response must end the transfer under way; if it waited for the server
    // instead, the 3 seconds below would be exceeded.
    response.reset();
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_EQ(Get(client, "/hello"), "Hello, world");  // the client goes on
}

// The threads of the process.
int ThreadCount() {
    int n = 0;
    // Each thread of the process has one entry in this directory.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// A burst of refreshes paid a thread's creation and teardown for every transfer: a client's
// transfers run on one thread that it keeps, and that goes with its handles.
TEST_F(HttpClientTest, TransfersOfAClientRunOnOneKeptThreadThatGoesWithItsHandles) {
    std::mutex mutex;
    std::vector<std::thread::id> runners;
    // The notification is called on the thread that runs the transfer, so its id tells which
    // thread that was. The lock is needed because the list is filled there and read here.
    client.SetNotify([&] {
        std::lock_guard lock(mutex);
        runners.push_back(std::this_thread::get_id());
    });
    EXPECT_EQ(Get(client, "/hello"), "Hello, world");
    const int withRunner = ThreadCount();  // the server's threads are all there by now
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Get(client, "/hello"), "Hello, world");
    // Three more transfers leave the count as it was, so none of them brought a thread that
    // stayed.
    EXPECT_EQ(ThreadCount(), withRunner);
    {
        std::lock_guard lock(mutex);
        ASSERT_FALSE(runners.empty());
        for (const std::thread::id id : runners) EXPECT_EQ(id, runners.front());
        // The same id each time would also fit transfers run on the caller's thread; this rules
        // that out.
        EXPECT_NE(runners.front(), std::this_thread::get_id());
    }

    EXPECT_TRUE(client.ReleaseHandles());
    // A thread may leave the process's list a moment after it was told to end, so the count is
    // polled up to a deadline instead of being read once.
    const auto deadline = Clock::now() + std::chrono::milliseconds(qbtest::ScaledCount(5000));
    while (ThreadCount() >= withRunner && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // Exactly one fewer: the client's thread went and the server's stayed.
    EXPECT_EQ(ThreadCount(), withRunner - 1);
    EXPECT_EQ(Get(client, "/hello"), "Hello, world");  // a new thread for the next transfer
}

// An abort while the server's name is being looked up ends the transfer at once, whether it comes
// from the client's abort check or from the response being destroyed; the lookup is not waited for.
TEST_F(HttpClientTest, AnAbortDuringASlowNameLookupTakesEffectAtOnce) {
    // Its destructor lets the held lookups go, also when an ASSERT leaves the test early. Declared
    // first, it is destroyed last, after the clients and responses of this test, and it waits
    // until no thread is left inside the lookup.
    struct Released {
        ~Released() {
            std::unique_lock lock(slowlookup::mutex);
            slowlookup::released = true;
            slowlookup::changed.notify_all();
            slowlookup::changed.wait_for(lock, qbtest::Scaled(10s), [] { return slowlookup::inside == 0; });
        }
    } released;
    auto waitForLookup = [] {
        std::unique_lock lock(slowlookup::mutex);
        // Gives false when no lookup was entered in time, so a client that does not come through
        // the getaddrinfo above fails the ASSERT instead of being measured.
        return slowlookup::changed.wait_for(lock, qbtest::Scaled(10s), [] { return slowlookup::inside > 0; });
    };
    const std::string url = std::string("http://") + slowlookup::kHost + "/page";
    {
        auto response = client.BeginGet(url);
        ASSERT_TRUE(waitForLookup());
        // Started only when the lookup is known to hang, so the time measured is that of the
        // destruction alone.
        const auto start = Clock::now();
        response.reset();
        EXPECT_LT(Clock::now() - start, qbtest::Scaled(1500ms)) << "destroying the response";
    }
    std::atomic<bool> stop{false};
    CHttpClientT stopped;
    stopped.SetAbortCheck([&stop] { return stop.load(); });
    std::thread asker([&] {
        waitForLookup();
        stop = true;
    });
    const auto start = Clock::now();
    // The lookup is still held at this point, so a client that waited for it would go far beyond
    // the bound below.
    EXPECT_EQ(ErrorOf([&] { stopped.RequestGet(url); }), HTTPCLIENT_ERR_ABORTED);
    asker.join();
    EXPECT_LT(Clock::now() - start, qbtest::Scaled(3000ms)) << "the abort check";
}

TEST_F(HttpClientTest, NotifyTellsOfArrivals) {
    // Counted on the transfer's thread and read on this one, hence atomic.
    std::atomic<int> notified{0};
    client.SetNotify([&notified] { ++notified; });
    EXPECT_EQ(Get(client, "/big/300000").size(), 300000u);
    EXPECT_GE(notified.load(), 2);  // headers, body bytes, the end
}

TEST_F(HttpClientTest, UploadSendsTextAndFileParts) {
    qbtest::TempDir dir;
    const std::string path = dir.file("item.log");
    // The temporary stream is closed at the end of the statement, so the whole text is in the file
    // before the upload reads it.
    std::ofstream(path) << "log contents";
    client.AddParam("message", "it broke");
    client.AddParam("report_file", path, CHttpClientT::kParamFile);
    auto response = client.BeginUpload(server.url("/upload"));
    ASSERT_TRUE(response->WaitForHeaders(qbtest::ScaledCount(5000)));
    // The file part carries the last component of the path as its name, not the directory; the
    // text part has an empty name.
    EXPECT_EQ(ReadAll(*response), "message||it broke\nreport_file|item.log|log contents\n");
    const CHttpPostStatT stat = response->GetPostStat();
    EXPECT_GT(stat.TotalByte(), 0);
    // After the answer has been read, the whole upload is accounted for, so the two counts agree.
    EXPECT_EQ(stat.PostedByte(), stat.TotalByte());

    client.ClearParam();
    client.AddParam("report_file", dir.file("missing.log"), CHttpClientT::kParamFile);
    // A file that is missing is reported by BeginUpload itself, so there is no response to wait
    // on.
    EXPECT_EQ(ErrorOf([&] { client.BeginUpload(server.url("/upload")); }), HTTPCLIENT_ERR_FILE);
}

TEST(HttpClientTlsTest, CertificateIsVerifiedAgainstTheCaFile) {
    qbtest::ClearProxyEnvironment();
    qbtest::TempDir dir;
    std::string cert, key;
    // The certificate serves twice: the server presents it, and the trusting client takes the same
    // file as its list of authorities.
    ASSERT_TRUE(qbtest::MakeTestCertificate(dir.path(), cert, key));
    qbtest::LoopbackServer<httplib::SSLServer> server(cert.c_str(), key.c_str());
    server.server().Get(
        "/secure", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
    ASSERT_TRUE(server.Start());
    {
        CHttpClientT trusting;
        HttpClientOptions options = trusting.GetOptions();
        options.caFile = cert;
        trusting.SetOptions(options);
        auto response = trusting.RequestGet(server.url("/secure", "https"));
        EXPECT_EQ(ReadAll(*response), "secret");

        CHttpClientT plain;  // the system's bundle does not know the test certificate
        // The failure also shows that the file set on the first client does not reach the second:
        // trust is an option of each client.
        EXPECT_EQ(ErrorOf([&] { plain.RequestGet(server.url("/secure", "https")); }), HTTPCLIENT_ERR_TLS);
    }
}

// Behind an https proxy the answer is the server's: its status, reason and headers, never the
// proxy's "200 Connection established".
TEST(HttpClientProxyTest, ThroughAnHttpsProxyTheAnswerIsTheServers) {
    qbtest::ClearProxyEnvironment();
    qbtest::TempDir dir;
    std::string cert, key;
    ASSERT_TRUE(qbtest::MakeTestCertificate(dir.path(), cert, key));
    qbtest::LoopbackServer<httplib::SSLServer> server(cert.c_str(), key.c_str());
    AddRoutes(server);
    ASSERT_TRUE(server.Start());
    qbtest::ConnectProxy proxy;
    ASSERT_TRUE(proxy.Start());
    // Must come after the clearing above, which would remove it again, and after the proxy's
    // start, which gives the address.
    qbtest::ScopedHttpsProxy environment(proxy.url());

    struct Case {
        const char* path;
        int32_t status;
        const char* reason;
        const char* body;
    };
    const Case cases[] = {
        {"/hello", 200, "OK", "Hello, world"},
        {"/status/404", 404, "Not Found", ""},
        {"/redirect/2", 200, "OK", "arrived"},
    };
    for (const Case& c : cases) {
        // A new client for each case has no connection left from the one before, so it must open a
        // tunnel of its own and the count below has to rise.
        CHttpClientT client;
        HttpClientOptions options = client.GetOptions();
        options.caFile = cert;
        client.SetOptions(options);
        const int tunnelsBefore = proxy.Tunnels();
        auto response = client.RequestGet(server.url(c.path, "https"));
        EXPECT_EQ(response->GetStatus(), c.status) << c.path;
        EXPECT_EQ(response->GetStatusText(), c.reason) << c.path;
        // A header of this name belongs to the proxy's reply to CONNECT; seeing it here would mean
        // that the two sets of headers were mixed.
        EXPECT_EQ(response->GetHeader("Proxy-Agent"), nullptr) << c.path;
        if (c.status == 200) {
            ASSERT_NE(response->GetHeader("Content-Type"), nullptr) << c.path;
            EXPECT_STREQ(response->GetHeader("Content-Type"), "text/plain") << c.path;
        }
        EXPECT_EQ(ReadAll(*response), c.body) << c.path;
        // Guards against a transfer that went straight to the server, which would pass all the
        // checks above without touching the proxy.
        EXPECT_GT(proxy.Tunnels(), tunnelsBefore) << c.path << ": the transfer went through the proxy";
    }
}

}  // namespace
