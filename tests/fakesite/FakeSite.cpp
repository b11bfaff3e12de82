#include "tests/fakesite/FakeSite.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <system_error>
#include <thread>

#include "tests/fakesite/Images.h"
#include "tests/fakesite/Pages.h"
#include "tests/fakesite/TestCertificate.h"

namespace fakesite {

using namespace detail;

// Without a default label, compilers can warn when a new enumerator has no name here; a value
// outside the enumeration gives "?".
const char* EndpointName(Endpoint endpoint) {
    switch (endpoint) {
        case Endpoint::Unknown: return "Unknown";
        case Endpoint::ItemPage: return "ItemPage";
        case Endpoint::BidForm: return "BidForm";
        case Endpoint::BidCommit: return "BidCommit";
        case Endpoint::BuyItNowForm: return "BuyItNowForm";
        case Endpoint::BuyItNowCommit: return "BuyItNowCommit";
        case Endpoint::SignInPage: return "SignInPage";
        case Endpoint::SignInPost: return "SignInPost";
        case Endpoint::AlertRedirect: return "AlertRedirect";
        case Endpoint::BotImage: return "BotImage";
        case Endpoint::AdultSignIn: return "AdultSignIn";
        case Endpoint::MyEbay: return "MyEbay";
        case Endpoint::Thumbnail: return "Thumbnail";
        case Endpoint::UpdateCheck: return "UpdateCheck";
        case Endpoint::LogUpload: return "LogUpload";
        case Endpoint::ReportUpload: return "ReportUpload";
        case Endpoint::RedirectLoop: return "RedirectLoop";
    }
    return "?";
}

// Built like EndpointName: no default label, and "?" for a value outside the enumeration.
const char* OfferAnswerName(OfferAnswer answer) {
    switch (answer) {
        case OfferAnswer::Auto: return "Auto";
        case OfferAnswer::Success: return "Success";
        case OfferAnswer::Outbid: return "Outbid";
        case OfferAnswer::TooLow: return "TooLow";
        case OfferAnswer::TooHigh: return "TooHigh";
        case OfferAnswer::Ended: return "Ended";
        case OfferAnswer::HighBidder: return "HighBidder";
        case OfferAnswer::BuyerBlocked: return "BuyerBlocked";
        case OfferAnswer::NoShipping: return "NoShipping";
        case OfferAnswer::RequirementsNotMet: return "RequirementsNotMet";
        case OfferAnswer::NoLinkedPayment: return "NoLinkedPayment";
        case OfferAnswer::AboveBuyItNow: return "AboveBuyItNow";
        case OfferAnswer::SignIn: return "SignIn";
        case OfferAnswer::BuyingReminder: return "BuyingReminder";
        case OfferAnswer::UnknownError: return "UnknownError";
    }
    return "?";
}

// The end is counted from the given now, so pass the site's own Now() when it runs on a test
// clock. The leader's hidden maximum is 1800 with a price of 1250: another user's bid that meets
// the minimum but is not above 1800 is answered as outbid.
Auction MakeAuction(const std::string& item, platform::WallTime now, std::chrono::milliseconds left) {
    Auction a;
    a.item = item;
    a.endTime = now + left;
    a.currentCents = 1250;
    a.bidCount = 3;
    a.highBidder = "rival_bidder";
    a.highBidderMaxCents = 1800;
    a.shipping = {
        {550, "United States", "Standard Shipping", "3 to 5 business days"},
        {1275, "Worldwide", "International Priority", "6 to 12 business days"},
    };
    return a;
}

// Starts from MakeAuction and adds what makes a page long: a big description and 24 shipping rows
// with regions that repeat after 8. The last row, i = 23, costs 3275 cents, goes to "Worldwide" as
// "Service 24" and takes 7 to 11 business days.
Auction MakeLargestAuction(const std::string& item, platform::WallTime now) {
    Auction a = MakeAuction(item, now, std::chrono::hours(2) + std::chrono::minutes(5));
    a.title = "Large lot: brass ship telescopes, sextants, compasses and charts from an estate";
    a.buyNowCents = 125000;
    a.reserveCents = 5000;
    a.quantity = 3;
    a.descriptionBytes = 150000;
    a.shipping.clear();
    static const char* const kRegions[] = {"United States", "Canada",    "United Kingdom", "Germany",
                                           "France",        "Australia", "Japan",          "Worldwide"};
    for (int i = 0; i < 24; ++i)
        a.shipping.push_back({400 + i * 125, kRegions[i % 8], "Service " + std::to_string(i + 1),
                              std::to_string(2 + i % 9) + " to " + std::to_string(6 + i % 9) + " business days"});
    return a;
}

bool RecordedRequest::HasParam(const std::string& name) const {
    return std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == name; });
}

// The first of several equal names wins. A missing parameter and an empty one both give an empty
// text; HasParam tells them apart.
std::string RecordedRequest::Param(const std::string& name) const {
    for (const auto& p : params)
        if (p.first == name) return p.second;
    return std::string();
}

// Header names compare without regard to case, as HTTP wants it, and the first match wins. The
// casts matter because tolower is undefined for negative char values.
std::string RecordedRequest::Header(const std::string& name) const {
    auto same = [](const std::string& a, const std::string& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    for (const auto& h : headers)
        if (same(h.first, name)) return h.second;
    return std::string();
}

namespace {

// When the records pass this limit the oldest tenth is dropped at once: the 200001st request
// leaves 180001.
constexpr std::size_t kRecordLimit = 200000;
// Connections that may wait to be accepted: enough for every worker of a test to connect at once.
constexpr int kListenBacklog = 1024;
constexpr const char* kSessionCookie = "sid";

// A default Session, with no user, stands for a visitor who is not signed in.
struct Session {
    std::string user;
    bool adult = false;
};

// A picture question that waits for its answer. It belongs to one user and is spent by the first
// answer, right or wrong.
struct Challenge {
    std::string user;
    std::string answer;
};

// loc stays null for addresses outside the Locations; Context then takes the first Location for
// the page's look.
struct Route {
    Endpoint endpoint = Endpoint::Unknown;
    const LocationInfo* loc = nullptr;
};

// Reads all Cookie headers of the request; a later cookie of the same name replaces the earlier
// one. "sid=ab; x=1=2" gives sid = "ab" and x = "1=2", since only the first '=' splits. Pieces
// without '=' are skipped.
std::map<std::string, std::string> ParseCookies(const httplib::Request& req) {
    std::map<std::string, std::string> cookies;
    for (std::size_t i = 0, n = req.get_header_value_count("Cookie"); i < n; ++i) {
        const std::string header = req.get_header_value("Cookie", i);
        std::size_t start = 0;
        while (start < header.size()) {
            std::size_t end = header.find(';', start);
            if (end == std::string::npos) end = header.size();
            std::string pair = header.substr(start, end - start);
            start = end + 1;
            const std::size_t first = pair.find_first_not_of(' ');
            if (first == std::string::npos) continue;
            pair.erase(0, first);
            const std::size_t eq = pair.find('=');
            if (eq == std::string::npos) continue;
            cookies[pair.substr(0, eq)] = pair.substr(eq + 1);
        }
    }
    return cookies;
}

// No name means the watch list, and an unknown one gives -1. The numbers index the lists in
// Impl::myEbay and ListName, and are cast to MyEbayList, so all of them have to keep one order.
int ListIndex(const std::string& name) {
    if (name == "bidding") return 1;
    if (name == "won") return 2;
    if (name == "lost") return 3;
    if (name == "watching" || name.empty()) return 0;
    return -1;
}

// index must be 0 to 3; MyEbay turns unknown names away before it comes here.
const char* ListName(int index) {
    static const char* const kNames[] = {"watching", "bidding", "won", "lost"};
    return kNames[index];
}

// Fixed addresses are tried first, then those below a Location's prefix. The method counts only
// for /isapi, where a POST is a sign-in of one of two kinds and a GET is told by its cmd.
Route Classify(const httplib::Request& req) {
    const std::string& path = req.path;
    if (path == "/SoftwareRegistration/check_version_extended.php") return {Endpoint::UpdateCheck, nullptr};
    if (path == "/support/crash_report.php") return {Endpoint::LogUpload, nullptr};
    if (path == "/Feedback/crash_report.php") return {Endpoint::ReportUpload, nullptr};
    if (path == "/loop/a" || path == "/loop/b") return {Endpoint::RedirectLoop, nullptr};
    if (path.rfind("/pict/", 0) == 0) return {Endpoint::Thumbnail, nullptr};
    // The classic address of an item page (/ws/eBayISAPI.dll?ViewItem&item=N): the first Location's page.
    if (path == "/ws/eBayISAPI.dll" && req.has_param("item")) return {Endpoint::ItemPage, &AllLocations().front()};
    // Location addresses look like "/xx/itm": two characters of prefix between slashes. The length
    // test comes first, so that path[3] exists.
    if (path.size() < 4 || path[0] != '/' || path[3] != '/') return {};
    const LocationInfo* loc = FindLocationByPrefix(std::string_view(path).substr(1, 2));
    if (!loc) return {};
    // Keeps the slash: "/xx/offer/commit" leaves "/offer/commit".
    const std::string rest = path.substr(3);
    const bool bin = req.get_param_value("mode") == "bin";
    if (rest == "/itm") return {Endpoint::ItemPage, loc};
    if (rest == "/offer") return {bin ? Endpoint::BuyItNowForm : Endpoint::BidForm, loc};
    if (rest == "/offer/commit") return {bin ? Endpoint::BuyItNowCommit : Endpoint::BidCommit, loc};
    if (rest == "/signin") return {Endpoint::SignInPage, loc};
    if (rest == "/myebay") return {Endpoint::MyEbay, loc};
    if (rest == "/isapi") {
        if (req.method == "POST")
            return {
                req.get_param_value("MfcISAPICommand") == "AdultSignIn" ? Endpoint::AdultSignIn : Endpoint::SignInPost,
                loc};
        const std::string cmd = req.get_param_value("cmd");
        if (cmd == "BotImage") return {Endpoint::BotImage, loc};
        if (cmd == "AlertDone" || cmd == "AlertLoop") return {Endpoint::AlertRedirect, loc};
    }
    // The Location is kept even for an unknown page, so that the 404 is shown in that Location's
    // form.
    return {Endpoint::Unknown, loc};
}

// Shuts down every accepted connection of this process whose local end is 127.0.0.1:port, so
// that the server threads waiting on kept-alive connections end at once (the listener does not
// wake them on its own). Each connection still belongs to its server thread, which closes it.
void ShutDownConnections(int port) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, and the descriptor through which the folder
        // itself is being read.
        if (end == entry->d_name || *end != '\0' || fd == own) continue;
        sockaddr_in local{};
        socklen_t length = sizeof local;
        // getsockname also serves as the filter: it fails on descriptors that are no sockets. A
        // client in this same process has a different local port on its end and is left alone.
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port ||
            local.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
            continue;
        sockaddr_in peer{};
        length = sizeof peer;
        // A listening socket has no peer, so getpeername fails for it and only connected sockets
        // are shut down.
        if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &length) == 0)
            ::shutdown(static_cast<int>(fd), SHUT_RDWR);
    }
    ::closedir(dir);
}

}  // namespace

// The whole state of the site and the code of its server threads. Methods that take the mutex must
// not be called with it held, as it is not recursive; RandomHex is the opposite case and expects
// its caller to hold it.
struct FakeSite::Impl {
    struct FaultEntry {
        int id;
        Fault fault;
    };

    // Set in the constructor and not written afterwards, so server threads read it without the
    // mutex.
    Options options;
    std::string lastError;
    std::string folder, profilePath;
    CertificateFiles certs;
    std::unique_ptr<httplib::Server> http;
    std::unique_ptr<httplib::SSLServer> https;
    std::thread httpThread, httpsThread;
    // Real ports only after Start has bound them; until then HttpBase and HttpsBase name port 0.
    int httpPort = 0, httpsPort = 0;
    // Atomic because IsRunning reads it without the mutex.
    std::atomic<bool> running{false};
    std::atomic<int> poolsMade{0};  // listeners whose thread pool exists
    // The listening sockets, seen as they are made; -1 before.
    int httpListenSocket = -1, httpsListenSocket = -1;

    // Guards the state declared below it, which tests change while server threads answer.
    mutable std::mutex mutex;
    std::condition_variable changed;  // a request was recorded, or the site is stopping
    // Changed under the mutex, so that a thread about to wait on changed cannot miss it.
    bool stopping = false;
    std::map<std::string, Auction> auctions;
    std::map<std::string, Account> accounts;
    std::map<std::string, Session> sessions;
    std::map<std::string, Challenge> challenges;
    std::string lastToken;
    AlertMode alertMode = AlertMode::Off;
    std::string signInAction;
    // The id is what AddOverride returned, and the handle by which RemoveOverride finds the entry
    // again.
    struct OverrideEntry {
        int id;
        Endpoint endpoint;
        Override answer;
    };
    std::vector<OverrideEntry> overrides;
    int nextOverrideId = 1;
    // Per user four lists of item numbers, in the order watching, bidding, won, lost.
    std::map<std::string, std::array<std::vector<std::string>, 4>> myEbay;
    int pageSize = 25;
    std::string updateAnswer = "1.0.6.3<br>";
    std::string logAnswer = "Thank you";
    std::string reportAnswer = "REPORT_SUCCEEDED";
    // In the order added; the first one that fits a request is used.
    std::vector<FaultEntry> faults;
    int nextFaultId = 1;
    std::deque<RecordedRequest> records;
    uint64_t nextSequence = 1;
    uint64_t nextReminder = 4711;
    // Mixed into Hash. It stays the same for the life of the object, so a form's values remain
    // valid on later requests, while another site object gives different ones.
    uint64_t secret = 0;
    // The generator is not safe for use by several threads, so after construction it is used with
    // the mutex held.
    std::mt19937_64 random{std::random_device{}()};

    explicit Impl(Options o) : options(std::move(o)) {
        secret = random();
        accounts[options.defaultUser] = Account{options.defaultUser, options.defaultPassword, false, false};
    }

    // A clock given by the test rules the ends of auctions and the times of records. Delays in
    // Sleep still run in real time.
    platform::WallTime Now() const { return options.clock ? options.clock->Now() : platform::GetClock().Now(); }
    platform::MonoTime Mono() const {
        return options.clock ? options.clock->Monotonic() : platform::GetClock().Monotonic();
    }
    std::string HttpBase() const { return "http://127.0.0.1:" + std::to_string(httpPort); }
    std::string HttpsBase() const { return "https://127.0.0.1:" + std::to_string(httpsPort); }

    // Folds the bytes of all parts into 64 bits and writes them as 16 hex digits, filled from the
    // right. The 0xFF after each part marks its end, so that "ab", "c" and "a", "bc" are different
    // inputs.
    std::string Hash(std::initializer_list<std::string_view> parts) const {
        uint64_t h = 1469598103934665603ull ^ secret;
        for (std::string_view part : parts) {
            for (unsigned char c : part) h = (h ^ c) * 1099511628211ull;
            h = (h ^ 0xFF) * 1099511628211ull;
        }
        static const char* const kHex = "0123456789abcdef";
        std::string out(16, '0');
        for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = kHex[h & 0xF];
        return out;
    }
    // These three are computed again whenever a form is checked, so nothing is stored for each
    // form. The leading word keeps them apart for the same item, and the user in Key and Pass ties
    // a bid form to whoever fetched it.
    std::string Uiid(const std::string& item) const { return Hash({"uiid", item}); }
    std::string Key(const std::string& item, const std::string& user) const { return Hash({"key", item, user}); }
    std::string Pass(const std::string& item, const std::string& user) const { return Hash({"pass", user, item}); }

    // The caller holds the mutex, because random is shared. A character carries four bits: 32 of
    // them make 128.
    std::string RandomHex(std::size_t chars) {
        static const char* const kHex = "0123456789abcdef";
        std::string out;
        while (out.size() < chars) out += kHex[random() & 0xF];
        return out;
    }

    // --- waiting that Stop() cuts short ---
    void Sleep(std::chrono::milliseconds delay) {
        // wait_for releases the mutex while it waits, so other requests go on. A new record wakes
        // this too, but the condition sends it back to waiting until the time is up or the site
        // stops.
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, delay, [&] { return stopping; });
    }

    // --- recording ---
    RecordedRequest Record(const httplib::Request& req, bool tls, const Route& route, const std::string& user) {
        RecordedRequest r;
        r.endpoint = route.endpoint;
        r.tls = tls;
        if (route.loc) r.location = std::string(route.loc->name);
        r.method = req.method;
        r.path = req.path;
        // The query is kept as it came, without the '?', while params holds the parsed pairs.
        const std::size_t q = req.target.find('?');
        if (q != std::string::npos) r.query = req.target.substr(q + 1);
        for (const auto& p : req.params) r.params.emplace_back(p.first, p.second);
        r.body = req.body;
        for (const auto& h : req.headers) r.headers.emplace_back(h.first, h.second);
        r.cookies = ParseCookies(req);
        for (const auto& f : req.files)
            r.parts.push_back({f.second.name, f.second.filename, f.second.content_type, f.second.content});
        r.user = user;
        r.wallTime = Now();
        r.monoTime = Mono();
        // The copying above is done before the lock. The number is given under it, so the order of
        // records is also the order of their sequence numbers.
        std::lock_guard<std::mutex> lock(mutex);
        r.sequence = nextSequence++;
        records.push_back(std::move(r));
        if (records.size() > kRecordLimit) records.erase(records.begin(), records.begin() + kRecordLimit / 10);
        changed.notify_all();
        // The result is copied while the lock is still held; another request could otherwise drop
        // or move the entry meanwhile.
        return records.back();
    }

    // Called once the answer is made, so a test can see a record before its status is set. The
    // search starts at the newest; if the record was cleared or dropped in the meantime, nothing
    // happens.
    void SetStatus(uint64_t sequence, int status) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = records.rbegin(); it != records.rend(); ++it)
            if (it->sequence == sequence) {
                it->status = status;
                break;
            }
    }

    // Takes the oldest fault that fits; one without an endpoint or an item fits them all. A fault
    // with times 2 serves two requests and is then erased, and a negative count never runs out.
    std::optional<Fault> TakeFault(Endpoint endpoint, const std::string& item) {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            Fault& f = it->fault;
            if (f.endpoint && *f.endpoint != endpoint) continue;
            if (!f.item.empty() && f.item != item) continue;
            // Copied before the erase below, which would leave f without an object to refer to.
            Fault taken = f;
            if (f.times > 0 && --f.times == 0) faults.erase(it);
            return taken;
        }
        return std::nullopt;
    }

    // --- sessions ---
    Session FindSession(const std::string& sid) const {
        // Gives a copy, so the request goes on with what the session was when it came, even if a
        // test expires it meanwhile. An unknown sid gives the signed-out Session.
        std::lock_guard<std::mutex> lock(mutex);
        auto it = sessions.find(sid);
        return it == sessions.end() ? Session{} : it->second;
    }

    // Earlier sessions of the same user stay valid beside the new one.
    std::string NewSession(const std::string& user, bool adult) {
        std::lock_guard<std::mutex> lock(mutex);
        std::string sid = RandomHex(32);
        sessions[sid] = Session{user, adult};
        return sid;
    }

    // Call it without the mutex, which it takes itself at the end for signInAction. The clock is
    // asked before that, so a test's clock is not run under the lock.
    PageContext Context(const Route& route, const std::string& viewer) const {
        PageContext ctx;
        ctx.loc = route.loc ? route.loc : &AllLocations().front();
        ctx.httpBase = HttpBase();
        ctx.httpsBase = HttpsBase();
        ctx.now = Now();
        ctx.viewer = viewer;
        std::lock_guard<std::mutex> lock(mutex);
        ctx.signInAction = signInAction;
        return ctx;
    }

    static void Send(httplib::Response& res, const std::string& page, const LocationInfo& loc, int status = 200) {
        res.status = status;
        res.set_header("Cache-Control", "no-cache");
        res.set_content(Finish(page, loc), ContentType(loc).c_str());
    }

    // Pops the next scripted answer of a step, else the default.
    static OfferAnswer TakeAnswer(Auction& a, OfferStep step) {
        // The queue belongs to the auction that is passed in, so the caller must hand over the
        // live one, not a copy, and hold the mutex.
        auto& queue = a.answers[static_cast<int>(step)];
        if (queue.empty()) return a.defaultAnswer[static_cast<int>(step)];
        const OfferAnswer answer = queue.front();
        queue.pop_front();
        return answer;
    }

    // A leader who bids again only raises the hidden maximum; price and count stay. Otherwise the
    // price goes one increment above the old leader's maximum, but not above the new bid: with a
    // maximum of 1800 and an increment of 50, a bid of 2500 gives 1850 and a bid of 1810 gives
    // 1810. A first bid leaves the starting price.
    static void ApplyWinningBid(Auction& a, const std::string& user, int64_t bid, const std::string& currency) {
        if (a.highBidder == user && a.bidCount > 0) {
            a.highBidderMaxCents = std::max(a.highBidderMaxCents, bid);
        } else {
            const int64_t rival = (a.bidCount > 0 && !a.highBidder.empty()) ? a.highBidderMaxCents : 0;
            if (a.bidCount > 0 || rival > 0)
                a.currentCents = std::max(a.currentCents, std::min(bid, rival + IncrementCents(rival, currency)));
            a.bidCount += 1;
            a.highBidder = user;
            a.highBidderMaxCents = bid;
        }
        // A bid that reaches the reserve lifts the price to it: with a reserve of 5000, a bid of
        // 6000 and a price of 1850, the price becomes 5000.
        if (a.reserveCents > 0 && bid >= a.reserveCents && a.currentCents < a.reserveCents)
            a.currentCents = a.reserveCents;
    }

    // Keeps the page in line with an Outbid answer, also a scripted one: if nobody else leads, a
    // rival is made up. With an increment of 50, a bid of 1500 against a maximum of 1800 gives a
    // price of 1550. A bid of exactly 1800 raises the rival's maximum and the price to 1850.
    static void ApplyOutbid(Auction& a, const std::string& user, int64_t bid, const std::string& currency) {
        const bool otherLeads = !a.highBidder.empty() && a.highBidder != user && a.bidCount > 0;
        const std::string rival = otherLeads ? a.highBidder : "rival_bidder";
        const int64_t step = bid + IncrementCents(bid, currency);
        const int64_t rivalMax = std::max(otherLeads ? a.highBidderMaxCents : 0, step);
        a.bidCount += 1;
        a.currentCents = std::max(a.currentCents, std::min(rivalMax, step));
        a.highBidder = rival;
        a.highBidderMaxCents = rivalMax;
    }

    // --- the endpoints ---
    void ItemPage(const httplib::Request& req, httplib::Response& res, const Route& route, const Session& s) {
        const PageContext ctx = Context(route, s.user);
        const std::string item = req.get_param_value("item");
        // Filled with a copy under the lock, so the page is built without holding up other
        // requests; it stays empty for an unknown item.
        std::optional<Auction> a;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = auctions.find(item);
            if (it != auctions.end()) a = it->second;
        }
        if (!a) return Send(res, NotFoundPage(ctx, "The item " + item + " does not exist."), *ctx.loc, 404);
        // The gate goes out with status 200: to the client it is an ordinary page in place of the
        // item.
        if (a->adult && !s.adult) return Send(res, AdultGatePage(*a, ctx), *ctx.loc);
        Send(res, detail::ItemPage(*a, ctx), *ctx.loc);
    }

    // Serves the form and the commit step of bidding and of buying at once. Under one lock it
    // chooses the answer, applies what a successful commit changes and copies the auction; the
    // page is then built from that copy.
    void Offer(const httplib::Request& req, httplib::Response& res, const Route& route, const Session& s) {
        const PageContext ctx = Context(route, s.user);
        const LocationInfo& loc = *ctx.loc;
        const std::string item = req.get_param_value("item");
        const bool bin = route.endpoint == Endpoint::BuyItNowForm || route.endpoint == Endpoint::BuyItNowCommit;
        const bool commit = route.endpoint == Endpoint::BidCommit || route.endpoint == Endpoint::BuyItNowCommit;
        const OfferStep step = bin ? (commit ? OfferStep::BuyItNowCommit : OfferStep::BuyItNowForm)
                                   : (commit ? OfferStep::BidCommit : OfferStep::BidForm);
        const std::string amountText = req.get_param_value("maxbid");
        // Empty when the text is no amount in this Location's notation.
        const std::optional<int64_t> amount = ParseAmount(amountText, loc);

        Auction a;
        OfferAnswer answer = OfferAnswer::UnknownError;
        uint64_t reminder = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = auctions.find(item);
            // An unknown item keeps the answer UnknownError, and the stub only gives the error
            // page something to show.
            if (it == auctions.end()) {
                a.item = item;
                a.title = "Unknown item";
                a.hasClock = false;
            } else {
                Auction& live = it->second;
                const std::string currency = CurrencyOf(live, loc);
                const bool ended = IsEnded(live, ctx.now);
                // A commit must bring back what the form page handed out. Buying at once checks
                // uiid alone, while a bid also needs the key and pass of the signed-in user, so a
                // form fetched as another user does not pass.
                const bool paramsMatch = req.get_param_value("uiid") == Uiid(item) &&
                                         (bin || (req.get_param_value("key") == Key(item, s.user) &&
                                                  req.get_param_value("pass") == Pass(item, s.user)));
                // Taken before any check, so a scripted answer is used up even by a visitor who is
                // not signed in.
                answer = TakeAnswer(live, step);
                // Auto works the answer out from the auction, and the first reason that applies
                // wins: sign-in, then the end, then the form's values and the amount. HighBidder
                // is given at the form step only and not while the reserve is unmet, so a leader
                // can still raise a bid to reach it.
                if (answer == OfferAnswer::Auto) {
                    if (s.user.empty())
                        answer = OfferAnswer::SignIn;
                    else if (ended)
                        answer = OfferAnswer::Ended;
                    else if (bin)
                        answer = (live.buyNowCents == 0 || (commit && !paramsMatch)) ? OfferAnswer::UnknownError
                                                                                     : OfferAnswer::Success;
                    else if (commit && (!paramsMatch || !amount))
                        answer = OfferAnswer::UnknownError;
                    else if (!amount || *amount < MinimumBidCents(live, currency))
                        answer = OfferAnswer::TooLow;
                    else if (!commit && live.highBidder == s.user && live.bidCount > 0 && !ReserveNotMet(live))
                        answer = OfferAnswer::HighBidder;
                    else if (commit && live.highBidder != s.user && live.bidCount > 0 &&
                             *amount <= live.highBidderMaxCents)
                        answer = OfferAnswer::Outbid;
                    else
                        answer = OfferAnswer::Success;
                }
                // A scripted Success may come without a session; the request's user parameter then
                // names the bidder.
                const std::string bidder = s.user.empty() ? req.get_param_value("user") : s.user;
                // Form steps change nothing. A scripted Success whose amount cannot be read also
                // leaves the auction as it was.
                if (commit && !bin && amount && answer == OfferAnswer::Success)
                    ApplyWinningBid(live, bidder, *amount, currency);
                if (commit && !bin && amount && answer == OfferAnswer::Outbid)
                    ApplyOutbid(live, bidder, *amount, currency);
                if (commit && bin && answer == OfferAnswer::Success) {
                    live.boughtBy = bidder.empty() ? "unknown_buyer" : bidder;
                    live.highBidder = live.boughtBy;
                    // At a fixed price currentCents is already what the buyer pays, so it is kept.
                    if (!live.fixedPrice) live.currentCents = live.buyNowCents;
                }
                if (answer == OfferAnswer::BuyingReminder) reminder = nextReminder++;
                // Copied after the changes, so the answer page shows the new price and leader.
                a = live;
            }
        }
        // Success means something different at each step: at the form step it leads to the form
        // with its hidden values, while a successful commit goes to the result page below.
        if (!commit && answer == OfferAnswer::Success) {
            FormValues v{amountText, Uiid(item), Key(item, s.user), Pass(item, s.user), req.get_param_value("quant")};
            if (v.quantity.empty()) v.quantity = "1";
            return Send(res, bin ? BuyItNowFormPage(a, ctx, v) : BidFormPage(a, ctx, v), loc);
        }
        Send(res, OfferAnswerPage(answer, a, ctx, bin, amount.value_or(0), reminder), loc);
    }

    // Opening the sign-in page signs the visitor out: the session is erased here and the cookie is
    // expired in the client.
    void SignInPage(httplib::Response& res, const Route& route, const std::string& sid, const Session& s) {
        if (!s.user.empty()) {
            std::lock_guard<std::mutex> lock(mutex);
            sessions.erase(sid);
        }
        // Done even when no session belongs to the sid, so that a stale cookie goes away too.
        if (!sid.empty())
            res.set_header("Set-Cookie", std::string(kSessionCookie) +
                                             "=; Path=/; Max-Age=0; "
                                             "Expires=Thu, 01 Jan 1970 00:00:00 GMT");
        // The viewer is left empty, as s still holds the user who has just been signed out.
        const PageContext ctx = Context(route, std::string());
        Send(res, detail::SignInPage(ctx, ""), *ctx.loc);
    }

    // Checks the password, then the lock on the account, then the picture question if the account
    // has one. Such an account needs two posts: the first creates the question, the second brings
    // its token with the typed digits. Only a full success makes a session.
    void SignInPost(const httplib::Request& req, httplib::Response& res, const Route& route) {
        const std::string user = req.get_param_value("userid");
        const std::string pass = req.get_param_value("pass");
        const std::string token = req.get_param_value("tokenstring");
        const std::string typed = req.get_param_value("tokentext");
        PageContext ctx = Context(route, std::string());
        std::string error;
        std::string newToken;
        bool ok = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto acc = accounts.find(user);
            // An unknown user and a wrong password get the same message.
            if (acc == accounts.end() || acc->second.password != pass) {
                error = "Your user ID or password is incorrect.";
            } else if (acc->second.locked) {
                error = "Your account has been suspended. Please contact customer support.";
            } else if (acc->second.botImage) {
                auto ch = challenges.find(token);
                if (ch != challenges.end() && ch->second.user == user && ch->second.answer == typed) {
                    challenges.erase(ch);
                    ok = true;
                } else {
                    // A wrong answer spends the question as well, so the client has to fetch a new
                    // picture with the new token.
                    if (ch != challenges.end()) challenges.erase(ch);
                    newToken = RandomHex(24);
                    std::string answer;
                    for (int i = 0; i < 5; ++i) answer += static_cast<char>('0' + random() % 10);
                    challenges[newToken] = Challenge{user, answer};
                    lastToken = newToken;
                }
            } else {
                ok = true;
            }
        }
        if (!error.empty()) return Send(res, detail::SignInPage(ctx, error), *ctx.loc);
        if (!ok) {
            // No token means a first attempt, for which the page comes without a reproach.
            const std::string botError =
                token.empty() ? std::string() : "The characters you typed did not match the picture. Please try again.";
            return Send(res, SecurityConfirmationPage(ctx, user, newToken, botError), *ctx.loc);
        }
        // Made after the block above has ended, because NewSession takes the mutex itself.
        const std::string sid = NewSession(user, false);
        res.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + sid + "; Path=/");
        ctx.viewer = user;
        AlertMode mode;
        {
            std::lock_guard<std::mutex> lock(mutex);
            mode = alertMode;
        }
        if (mode == AlertMode::Off) return Send(res, WelcomePage(ctx), *ctx.loc);
        // Once leads over a single step to the welcome page, while the other mode leads to an
        // address that keeps answering with the same kind of page.
        const std::string next =
            ctx.LocBase(true) + "/isapi?cmd=" + (mode == AlertMode::Once ? "AlertDone" : "AlertLoop");
        Send(res, AlertSuppressorPage(ctx, next), *ctx.loc);
    }

    // AlertLoop points back to itself and never reaches the welcome page; that is for testing how
    // a client gives up.
    void AlertRedirect(const httplib::Request& req, httplib::Response& res, const Route& route, const Session& s) {
        const PageContext ctx = Context(route, s.user);
        if (req.get_param_value("cmd") == "AlertLoop")
            return Send(res, AlertSuppressorPage(ctx, ctx.LocBase(true) + "/isapi?cmd=AlertLoop"), *ctx.loc);
        Send(res, WelcomePage(ctx), *ctx.loc);
    }

    void BotImage(const httplib::Request& req, httplib::Response& res, const Route& route) {
        std::string answer;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = challenges.find(req.get_param_value("tokenstring"));
            if (it != challenges.end()) answer = it->second.answer;
        }
        // A stored answer has five digits, so an empty one means that the token is unknown or
        // already spent.
        if (answer.empty()) {
            const PageContext ctx = Context(route, std::string());
            return Send(res, NotFoundPage(ctx, "No such picture."), *ctx.loc, 404);
        }
        res.status = 200;
        res.set_header("Cache-Control", "no-cache");
        res.set_content(MakeBotImageJpeg(answer), "image/jpeg");
    }

    void AdultSignIn(httplib::Response& res, const Route& route, const std::string& sid, const Session& s) {
        const PageContext ctx = Context(route, s.user);
        if (s.user.empty()) return Send(res, detail::SignInPage(ctx, ""), *ctx.loc);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Looked up again because s is a copy and the session may have been expired since;
            // then nothing is marked.
            auto it = sessions.find(sid);
            if (it != sessions.end()) it->second.adult = true;
        }
        Send(res, AdultDonePage(ctx), *ctx.loc);
    }

    // Shows one page of one list. The items are gathered under the lock, while the page and its
    // link to the next are made after it.
    void MyEbay(const httplib::Request& req, httplib::Response& res, const Route& route, const Session& s) {
        const PageContext ctx = Context(route, s.user);
        if (s.user.empty()) return Send(res, detail::SignInPage(ctx, ""), *ctx.loc);
        const int list = ListIndex(req.get_param_value("list"));
        if (list < 0) return Send(res, NotFoundPage(ctx, "No such list."), *ctx.loc, 404);
        // atoi gives 0 for a missing or unreadable number, which becomes page 1.
        int page = std::max(1, std::atoi(req.get_param_value("page").c_str()));
        std::vector<ListedItem> shown;
        int pages = 1;
        {
            std::lock_guard<std::mutex> lock(mutex);
            std::vector<std::string> items;
            if (auto it = myEbay.find(s.user); it != myEbay.end()) items = it->second[static_cast<std::size_t>(list)];
            const int size = std::max(1, pageSize);
            // Rounds up: 60 items at 25 a page give (60 + 24) / 25 = 3 pages, the last one
            // starting at index 50. An empty list still has one page.
            pages = std::max(1, static_cast<int>((items.size() + static_cast<std::size_t>(size) - 1) /
                                                 static_cast<std::size_t>(size)));
            // A page past the end shows the last one.
            page = std::min(page, pages);
            const std::size_t first = static_cast<std::size_t>((page - 1) * size);
            for (std::size_t i = first; i < items.size() && i < first + static_cast<std::size_t>(size); ++i) {
                // An item that has no auction is still listed, with a made-up title and no price.
                ListedItem li{items[i], "Item " + items[i], std::string()};
                if (auto a = auctions.find(items[i]); a != auctions.end()) {
                    li.title = a->second.title;
                    li.price = FormatPrice(a->second.currentCents, a->second, *ctx.loc, false);
                }
                shown.push_back(std::move(li));
            }
        }
        std::string next;
        if (page < pages)
            next = ctx.LocBase(false) + "/myebay?list=" + ListName(list) + "&page=" + std::to_string(page + 1);
        Send(res, MyEbayPage(ctx, static_cast<MyEbayList>(list), shown, page, pages, next), *ctx.loc);
    }

    void Thumbnail(const httplib::Request& req, httplib::Response& res) {
        // For "/pict/1300000000018080_0.jpg" the item is 130000000001: the digits before the fixed
        // ending "8080_0.jpg". Static, so that the pattern is built just once.
        static const std::regex kPicture("/pict/([0-9]+)8080_0\\.jpg");
        std::smatch m;
        bool found = false;
        std::string item;
        if (std::regex_match(req.path, m, kPicture)) {
            item = m[1];
            std::lock_guard<std::mutex> lock(mutex);
            auto it = auctions.find(item);
            found = it != auctions.end() && it->second.hasPicture;
        }
        if (!found) {
            res.status = 404;
            res.set_content("Not Found", "text/plain");
            return;
        }
        res.status = 200;
        res.set_content(MakeThumbnailJpeg(item), "image/jpeg");
    }

    // Takes the member that holds the answer, so one method serves three endpoints. The text is
    // copied under the lock, as a test may replace it at any time.
    void Text(httplib::Response& res, std::string Impl::*answer) {
        std::string body;
        {
            std::lock_guard<std::mutex> lock(mutex);
            body = this->*answer;
        }
        res.status = 200;
        res.set_content(body, "text/html");
    }

    // Reached when neither an override nor a fault has made the answer itself. An endpoint that
    // breaks out of the switch gets the 404 at the end.
    void Serve(const httplib::Request& req, httplib::Response& res, bool tls, const Route& route,
               const std::string& sid, const Session& s) {
        switch (route.endpoint) {
            case Endpoint::ItemPage: return ItemPage(req, res, route, s);
            case Endpoint::BidForm:
            case Endpoint::BidCommit:
            case Endpoint::BuyItNowForm:
            case Endpoint::BuyItNowCommit: return Offer(req, res, route, s);
            case Endpoint::SignInPage: return SignInPage(res, route, sid, s);
            case Endpoint::SignInPost: return SignInPost(req, res, route);
            case Endpoint::AlertRedirect: return AlertRedirect(req, res, route, s);
            case Endpoint::BotImage: return BotImage(req, res, route);
            case Endpoint::AdultSignIn: return AdultSignIn(res, route, sid, s);
            case Endpoint::MyEbay: return MyEbay(req, res, route, s);
            case Endpoint::Thumbnail: return Thumbnail(req, res);
            case Endpoint::UpdateCheck: return Text(res, &Impl::updateAnswer);
            case Endpoint::LogUpload: return Text(res, &Impl::logAnswer);
            case Endpoint::ReportUpload: return Text(res, &Impl::reportAnswer);
            case Endpoint::RedirectLoop:
                // The two addresses point at each other over the same scheme, so a client that
                // follows them stops only at its own limit.
                res.set_redirect((tls ? HttpsBase() : HttpBase()) + (req.path == "/loop/a" ? "/loop/b" : "/loop/a"),
                                 302);
                return;
            case Endpoint::Unknown: break;
        }
        const PageContext ctx = Context(route, s.user);
        Send(res, NotFoundPage(ctx, "There is no page " + req.path + "."), *ctx.loc, 404);
    }

    // Replaces a made answer by one that sends only part of its body: then either closes the
    // connection (Cut) or stops for a while and sends the rest (Stall).
    void Truncate(httplib::Response& res, const Fault& fault) {
        // Shared with the provider below, which the library calls after Handle has returned and
        // this function's locals are gone.
        auto body = std::make_shared<std::string>(std::move(res.body));
        // fault.bytes is limited to the body's size, and 0 means half: a body of 9 bytes is cut
        // after 4.
        const std::size_t cut = fault.bytes ? std::min(fault.bytes, body->size()) : body->size() / 2;
        std::string type = res.get_header_value("Content-Type");
        // Removed so that the type given to set_content_provider is the only one in the answer.
        res.headers.erase("Content-Type");
        res.body.clear();
        const bool stall = fault.kind == FaultKind::Stall;
        // The provider is called again until the body is sent, so the flag has to outlast a call;
        // without it the stall would repeat for each later piece.
        auto waited = std::make_shared<bool>(false);
        const auto delay = fault.delay;
        // The full size is announced although less may follow, which is how the client can tell
        // that a cut answer is incomplete.
        res.set_content_provider(
            body->size(), type.c_str(),
            [this, body, cut, stall, waited, delay](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (offset >= cut) {
                    // Returning false makes the library give up the answer and close the
                    // connection.
                    if (!stall) return false;
                    if (!*waited) {
                        *waited = true;
                        Sleep(delay);
                    }
                    return sink.write(body->data() + offset, length);
                }
                // Ends this piece exactly at the cut, so that the next call starts there and takes
                // the branch above.
                return sink.write(body->data() + offset, std::min(length, cut - offset));
            });
    }

    // Repeats one block of 65536 bytes, so a big answer needs little memory. At offset 70000 the
    // block is read from 4464 and at most 61072 bytes are written; the library then asks again for
    // what follows.
    void HugeBody(httplib::Response& res, const Fault& fault) {
        const std::size_t size = fault.bytes ? fault.bytes : 12'000'000;
        auto block = std::make_shared<std::string>(FillerBlock(99, 65536));
        res.status = 200;
        res.set_content_provider(size, "text/html; charset=ISO-8859-1",
                                 [block](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     const std::size_t at = offset % block->size();
                                     return sink.write(block->data() + at, std::min(length, block->size() - at));
                                 });
    }

    // The path of a request through the site. It is recorded before a fault can hold it up, so a
    // test can wait for its arrival while the answer is still delayed.
    void Handle(const httplib::Request& req, httplib::Response& res, bool tls) {
        const Route route = Classify(req);
        const auto cookies = ParseCookies(req);
        const auto sidIt = cookies.find(kSessionCookie);
        const std::string sid = sidIt == cookies.end() ? std::string() : sidIt->second;
        const Session session = FindSession(sid);
        const RecordedRequest record = Record(req, tls, route, session.user);
        const uint64_t sequence = record.sequence;
        // The fault is used up here, whoever makes the answer in the end.
        const std::optional<Fault> fault = TakeFault(route.endpoint, req.get_param_value("item"));

        if (fault && fault->kind == FaultKind::Delay) Sleep(fault->delay);
        std::optional<CustomAnswer> custom;
        // The kinds not named here replace the whole answer, so the overrides are not asked for
        // them. Delay, Cut and Stall only change how an answer is delivered.
        if (!fault || fault->kind == FaultKind::Delay || fault->kind == FaultKind::Cut ||
            fault->kind == FaultKind::Stall)
            custom = AskOverrides(route.endpoint, record);
        if (custom) {
            res.status = custom->status;
            for (const auto& h : custom->headers) res.set_header(h.first.c_str(), h.second);
            res.set_content(custom->body, custom->contentType.c_str());
            if (fault && (fault->kind == FaultKind::Cut || fault->kind == FaultKind::Stall)) Truncate(res, *fault);
        } else if (fault && fault->kind == FaultKind::Status) {
            const PageContext ctx = Context(route, session.user);
            Send(res, NotFoundPage(ctx, "The server could not answer (" + std::to_string(fault->status) + ")."),
                 *ctx.loc, fault->status);
        } else if (fault && fault->kind == FaultKind::RedirectLoop) {
            res.set_redirect((tls ? HttpsBase() : HttpBase()) + "/loop/a", 302);
        } else if (fault && fault->kind == FaultKind::HugeBody) {
            HugeBody(res, *fault);
        } else {
            Serve(req, res, tls, route, sid, session);
            if (fault && (fault->kind == FaultKind::Cut || fault->kind == FaultKind::Stall)) Truncate(res, *fault);
        }
        SetStatus(sequence, res.status);
    }

    // Asks the newest override first; one that returns nothing passes the request on to the next
    // older.
    std::optional<CustomAnswer> AskOverrides(Endpoint endpoint, const RecordedRequest& record) {
        std::vector<Override> asked;
        {
            // Only the copying is done under the mutex. An override may itself call the site's
            // methods, which would otherwise try to take the mutex a second time.
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = overrides.rbegin(); it != overrides.rend(); ++it)
                if (it->endpoint == endpoint) asked.push_back(it->answer);
        }
        for (const Override& answer : asked)
            if (auto custom = answer(record)) return custom;
        return std::nullopt;
    }

    // Sets up one listener before it is bound. Both schemes share Handle and differ in the tls
    // flag, and the single pattern leaves the choice of page to Classify.
    void Configure(httplib::Server& server, bool tls) {
        const std::size_t threads = std::max<std::size_t>(2, options.threads);
        // Called by the library as its loop starts; it then owns the pool. The count lets Start
        // wait until both pools exist.
        server.new_task_queue = [this, threads] {
            auto* pool = new httplib::ThreadPool(threads);
            ++poolsMade;
            return pool;
        };
        // The library listens with the backlog it was built with (5 in the system's build), so a
        // burst of connections loses SYNs and waits for their retransmission, a second or more.
        // The socket is noted here and listens again with a deep backlog once bound.
        int& listenSocket = tls ? httpsListenSocket : httpListenSocket;
        // The lambda refers to the member of Impl behind listenSocket, so it stays valid after
        // Configure has returned.
        server.set_socket_options([&listenSocket](socket_t sock) {
            // Setting an own callback replaces the library's default options, so they are applied
            // by hand here.
            httplib::default_socket_options(sock);
            listenSocket = sock;
        });
        server.set_keep_alive_max_count(1000);
        server.set_keep_alive_timeout(std::max(1, options.keepAliveSeconds));
        auto handler = [this, tls](const httplib::Request& req, httplib::Response& res) {
            Handle(req, res, tls);
        };
        server.Get(".*", handler);
        server.Post(".*", handler);
    }

    // Clears away whatever a half-done Start has made and keeps the reason for LastError. Returns
    // false, so that Start can return its result directly.
    bool Fail(const std::string& what) {
        lastError = what;
        StopServers();
        RemoveFolder();
        return false;
    }

    // Can be called at any time and repeatedly. Waits are cut short first, then the listeners and
    // the kept-alive connections are ended; otherwise the joins would wait for delays and idle
    // clients to run out. The servers are destroyed last, as their threads use them.
    void StopServers() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        if (http) http->stop();
        if (https) https->stop();
        // Only after a full start are the ports known to be this site's own.
        if (running) {
            ShutDownConnections(httpPort);
            ShutDownConnections(httpsPort);
        }
        if (httpThread.joinable()) httpThread.join();
        if (httpsThread.joinable()) httpsThread.join();
        http.reset();
        https.reset();
        running = false;
    }

    void RemoveFolder() {
        // Already removed, or never made.
        if (folder.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        folder.clear();
    }

    // Brings the site up in an order that matters: the folder, the certificates in it, the servers
    // that load them, the ports, the threads, and at last the profile that names the ports. A
    // second call on a running site does nothing. Auctions, accounts and records are kept over
    // Stop and Start.
    bool Start() {
        if (running) return true;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A previous Stop leaves this set, and with it delays and WaitForRequest would return
            // at once.
            stopping = false;
        }
        std::error_code ec;
        std::string base = std::filesystem::temp_directory_path(ec).string();
        if (ec || base.empty()) base = "/tmp";
        std::string pattern = base + "/fakesite-XXXXXX";
        // mkdtemp writes the chosen name over the X's of pattern.
        if (!mkdtemp(pattern.data())) return Fail("could not make a temporary folder in " + base);
        folder = pattern;

        std::string error;
        if (!MakeTestCertificates(folder, certs, error)) return Fail(error);

        http = std::make_unique<httplib::Server>();
        https = std::make_unique<httplib::SSLServer>(certs.certFile.c_str(), certs.keyFile.c_str());
        if (!https->is_valid()) return Fail("the HTTPS server could not load its certificate");
        poolsMade = 0;
        Configure(*http, false);
        Configure(*https, true);

        // Returns the port, or -1 on failure; a wanted port of 0 lets the system choose. Calling
        // listen a second time on the noted socket only raises its backlog.
        auto bind = [](httplib::Server& server, int wanted, const int& listenSocket) {
            const int port = wanted == 0 ? server.bind_to_any_port("127.0.0.1")
                                         : (server.bind_to_port("127.0.0.1", wanted) ? wanted : -1);
            if (port > 0 && (listenSocket < 0 || ::listen(listenSocket, kListenBacklog) != 0)) return -1;
            return port;
        };
        // Reset so that a socket number from an earlier start is not taken for this one's.
        httpListenSocket = httpsListenSocket = -1;
        httpPort = bind(*http, options.httpPort, httpListenSocket);
        if (httpPort <= 0) return Fail("could not listen on 127.0.0.1 for HTTP");
        httpsPort = bind(*https, options.httpsPort, httpsListenSocket);
        if (httpsPort <= 0) return Fail("could not listen on 127.0.0.1 for HTTPS");
        httpThread = std::thread([this] { http->listen_after_bind(); });
        httpsThread = std::thread([this] { https->listen_after_bind(); });
        // A listener stopped before its loop has begun would never end: wait for both loops, and
        // for their thread pools, so that no server thread is still being made when the caller
        // goes on (a test that then starts a process forks while none is).
        for (int i = 0; i < 5000 && !(http->is_running() && https->is_running() && poolsMade.load() == 2); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Set before the check, so that Fail also shuts down connections that have been accepted
        // by now.
        running = true;
        if (!http->is_running() || !https->is_running()) return Fail("the listeners did not start");

        profilePath = folder + "/site.profile";
        std::ofstream file(profilePath, std::ios::binary | std::ios::trunc);
        file << SiteProfileText(HttpBase(), HttpsBase());
        // Closed before the test, because a write error may show only when the buffer is flushed.
        file.close();
        if (!file) return Fail("could not write " + profilePath);
        return true;
    }
};

FakeSite::FakeSite(Options options) : m_impl(std::make_unique<Impl>(std::move(options))) {}

// Stop may have been called already; it then finds nothing left to do.
FakeSite::~FakeSite() { Stop(); }

bool FakeSite::Start() { return m_impl->Start(); }

// Removes the certificates and the profile as well, so the paths from CaFile and ProfilePath lead
// nowhere afterwards. Recorded requests can still be read.
void FakeSite::Stop() {
    m_impl->StopServers();
    m_impl->RemoveFolder();
}

bool FakeSite::IsRunning() const { return m_impl->running; }
const std::string& FakeSite::LastError() const { return m_impl->lastError; }
int FakeSite::HttpPort() const { return m_impl->httpPort; }
int FakeSite::HttpsPort() const { return m_impl->httpsPort; }
std::string FakeSite::HttpBase() const { return m_impl->HttpBase(); }
std::string FakeSite::HttpsBase() const { return m_impl->HttpsBase(); }
const std::string& FakeSite::ProfilePath() const { return m_impl->profilePath; }
const std::string& FakeSite::CaFile() const { return m_impl->certs.caFile; }
const std::string& FakeSite::TempFolder() const { return m_impl->folder; }

std::vector<std::string> FakeSite::Locations() {
    std::vector<std::string> names;
    for (const auto& loc : AllLocations()) names.emplace_back(loc.name);
    return names;
}

// An unknown Location name falls back to the first one instead of failing.
std::string FakeSite::ItemUrl(const std::string& item, const std::string& location) const {
    const LocationInfo* loc = FindLocationByName(location);
    if (!loc) loc = &AllLocations().front();
    return HttpBase() + "/" + std::string(loc->prefix) + "/itm?item=" + item;
}

platform::WallTime FakeSite::Now() const { return m_impl->Now(); }

// Replaces an auction of the same item as a whole, including its queued answers.
void FakeSite::PutAuction(const Auction& auction) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->auctions[auction.item] = auction;
}

bool FakeSite::HasAuction(const std::string& item) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->auctions.count(item) != 0;
}

// A copy, so changing it does not change the site; use UpdateAuction for that. An unknown item
// gives a default Auction, which RenderItemPage recognises by its empty item.
Auction FakeSite::GetAuction(const std::string& item) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    auto it = m_impl->auctions.find(item);
    return it == m_impl->auctions.end() ? Auction{} : it->second;
}

// change runs with the mutex held, so that no request sees a half-made change. It must not call
// methods of the site that take the mutex again.
bool FakeSite::UpdateAuction(const std::string& item, const std::function<void(Auction&)>& change) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    auto it = m_impl->auctions.find(item);
    if (it == m_impl->auctions.end()) return false;
    change(it->second);
    return true;
}

void FakeSite::RemoveAuction(const std::string& item) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->auctions.erase(item);
}

// Appends to what is already queued; a request for that step takes one answer. An Auto in the
// queue takes a turn too and is worked out from the auction. An unknown item is ignored.
void FakeSite::QueueAnswers(const std::string& item, OfferStep step, std::initializer_list<OfferAnswer> answers) {
    UpdateAuction(item, [&](Auction& a) {
        auto& queue = a.answers[static_cast<int>(step)];
        queue.insert(queue.end(), answers.begin(), answers.end());
    });
}

// Counts once the queue of the step is empty.
void FakeSite::SetDefaultAnswer(const std::string& item, OfferStep step, OfferAnswer answer) {
    UpdateAuction(item, [&](Auction& a) { a.defaultAnswer[static_cast<int>(step)] = answer; });
}

// With these three a test can build a valid commit without fetching the form first.
std::string FakeSite::FormUiid(const std::string& item) const { return m_impl->Uiid(item); }
std::string FakeSite::FormKey(const std::string& item, const std::string& user) const {
    return m_impl->Key(item, user);
}
std::string FakeSite::FormPass(const std::string& item, const std::string& user) const {
    return m_impl->Pass(item, user);
}

// Takes the same branches as the served page but makes no request: nothing is recorded, and no
// fault or override applies.
std::string FakeSite::RenderItemPage(const std::string& item, const std::string& location, const std::string& viewer,
                                     bool adultSignedIn) const {
    const LocationInfo* loc = FindLocationByName(location);
    Route route{Endpoint::ItemPage, loc ? loc : &AllLocations().front()};
    const PageContext ctx = m_impl->Context(route, viewer);
    const Auction a = GetAuction(item);
    if (a.item.empty()) return Finish(NotFoundPage(ctx, "The item " + item + " does not exist."), *ctx.loc);
    if (a.adult && !adultSignedIn) return Finish(AdultGatePage(a, ctx), *ctx.loc);
    return Finish(detail::ItemPage(a, ctx), *ctx.loc);
}

void FakeSite::AddAccount(const Account& account) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->accounts[account.user] = account;
}

// Returns the value for the "sid" cookie, which lets a test start signed in without going through
// the sign-in page.
std::string FakeSite::CreateSession(const std::string& user, bool adult) { return m_impl->NewSession(user, adult); }

// Clients keep their cookies, but their next request counts as signed out. The accounts stay.
void FakeSite::ExpireSessions() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->sessions.clear();
}

void FakeSite::ExpireSessions(const std::string& user) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    std::erase_if(m_impl->sessions, [&](const auto& entry) { return entry.second.user == user; });
}

bool FakeSite::HasSession(const std::string& user) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return std::any_of(m_impl->sessions.begin(), m_impl->sessions.end(),
                       [&](const auto& entry) { return entry.second.user == user; });
}

bool FakeSite::HasAdultSession(const std::string& user) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return std::any_of(m_impl->sessions.begin(), m_impl->sessions.end(),
                       [&](const auto& entry) { return entry.second.user == user && entry.second.adult; });
}

// Empty for a token that is unknown or spent; answering the question, rightly or not, removes it.
std::string FakeSite::BotAnswer(const std::string& token) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    auto it = m_impl->challenges.find(token);
    return it == m_impl->challenges.end() ? std::string() : it->second.answer;
}

// The token made last, even if it has been spent since; empty before the first one.
std::string FakeSite::LastBotToken() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->lastToken;
}

void FakeSite::SetAlertMode(AlertMode mode) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->alertMode = mode;
}

void FakeSite::SetSignInAction(const std::string& url) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->signInAction = url;
}

// Added last means asked first, so a test can lay a new override over an older one. The id is for
// RemoveOverride and is not given out again.
int FakeSite::AddOverride(Endpoint endpoint, Override answer) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    const int id = m_impl->nextOverrideId++;
    m_impl->overrides.push_back({id, endpoint, std::move(answer)});
    return id;
}

// A request that has already copied the override may still call it once after this.
void FakeSite::RemoveOverride(int id) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    std::erase_if(m_impl->overrides, [id](const Impl::OverrideEntry& o) { return o.id == id; });
}

// Replaces the whole list; the items need no auction of their own.
void FakeSite::SetMyEbayList(const std::string& user, MyEbayList list, std::vector<std::string> items) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->myEbay[user][static_cast<std::size_t>(list)] = std::move(items);
}

void FakeSite::SetMyEbayPageSize(int itemsPerPage) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    // At least one item a page, as the size is a divisor when the pages are counted.
    m_impl->pageSize = std::max(1, itemsPerPage);
}

void FakeSite::SetUpdateAnswer(const std::string& body) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->updateAnswer = body;
}

void FakeSite::SetLogUploadAnswer(const std::string& body) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->logAnswer = body;
}

void FakeSite::SetReportUploadAnswer(const std::string& body) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->reportAnswer = body;
}

int FakeSite::AddFault(const Fault& fault) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    const int id = m_impl->nextFaultId++;
    // A fault with times 0 is not stored, though it gets an id: TakeFault counts down only
    // positive numbers, so a stored 0 would never end.
    if (fault.times != 0) m_impl->faults.push_back({id, fault});
    return id;
}

void FakeSite::RemoveFault(int id) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    std::erase_if(m_impl->faults, [id](const Impl::FaultEntry& f) { return f.id == id; });
}

// A fault that a request has already taken runs to its end; a delay under way is not shortened.
void FakeSite::ClearFaults() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->faults.clear();
}

// Copies of the records that are kept, oldest first.
std::vector<RecordedRequest> FakeSite::Requests() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return {m_impl->records.begin(), m_impl->records.end()};
}

std::vector<RecordedRequest> FakeSite::Requests(Endpoint endpoint) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    std::vector<RecordedRequest> out;
    for (const auto& r : m_impl->records)
        if (r.endpoint == endpoint) out.push_back(r);
    return out;
}

std::size_t FakeSite::CountRequests(Endpoint endpoint) const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return static_cast<std::size_t>(std::count_if(m_impl->records.begin(), m_impl->records.end(),
                                                  [&](const RecordedRequest& r) { return r.endpoint == endpoint; }));
}

// The sequence numbers go on from where they were. A request still being answered finds its record
// gone, and its status is then not noted.
void FakeSite::ClearRequests() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->records.clear();
}

// Requests recorded before the call count too, so clear them first when a new one is meant. match
// runs under the mutex and must not call the site. The result is a copy whose status may not be
// set yet, and it is empty on a timeout.
std::optional<RecordedRequest> FakeSite::WaitForRequest(const std::function<bool(const RecordedRequest&)>& match,
                                                        std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    std::optional<RecordedRequest> found;
    m_impl->changed.wait_for(lock, timeout, [&] {
        for (const auto& r : m_impl->records)
            if (match(r)) {
                found = r;
                return true;
            }
        // Ends the wait when the site stops, with found still empty.
        return m_impl->stopping;
    });
    return found;
}

}  // namespace fakesite
