// A loopback auction site for tests and for trying the program by hand.
//
// FakeSite serves, on 127.0.0.1 only, an HTTP listener (item pages, bid and Buy It Now pages,
// My eBay lists, thumbnails, update check, uploads) and an HTTPS listener (sign-in, sign-out,
// anti-bot image, adult sign-in); both ports are chosen by the system at Start(). The HTTPS
// certificate is made at Start() by a CA of its own, whose certificate CaFile() names: a client
// trusts the site through its CA-file setting, with verification on.
//
// Two Locations are served: "US" (US $, numbers written 1,234.56, pages in ISO-8859-1) and
// "Germany" (EUR after the number, numbers written 1.234,56, pages in UTF-8, German words).
// Each Location has its own path prefix ("/us/...", "/de/..."). Start() writes a site profile
// for both into a temporary folder (ProfilePath()); point QUILLBEAM_SITE_PROFILE at it.
//
// The state of every auction is scripted through this class (PutAuction, UpdateAuction); the
// pages follow it and the clock: time left counts down from the clock given in the options, or
// from platform::GetClock() (so a test's platform::ScopedClock drives it). The offer pages answer
// from the auction's state (OfferAnswer::Auto) or from a scripted queue of answers per step.
// Every request is recorded (Requests()).
//
// All methods are thread-safe; handlers run on the server's own threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Clock.h"

namespace fakesite {

// Which part of the site a request reached.
enum class Endpoint {
    Unknown,         // no such page (answered 404)
    ItemPage,        // /{loc}/itm?item=N
    BidForm,         // /{loc}/offer?mode=bid&item=N&maxbid=A&quant=Q
    BidCommit,       // /{loc}/offer/commit?mode=bid&...
    BuyItNowForm,    // /{loc}/offer?mode=bin&item=N&quant=Q
    BuyItNowCommit,  // /{loc}/offer/commit?mode=bin&...
    SignInPage,      // /{loc}/signin (also the sign-out: fetching it ends the session)
    SignInPost,      // POST /{loc}/isapi with MfcISAPICommand SignInWelcome or VerifySignIn
    AlertRedirect,   // GET /{loc}/isapi?cmd=Alert... (the page after an AlertSuppressor form)
    BotImage,        // GET /{loc}/isapi?cmd=BotImage&tokenstring=T
    AdultSignIn,     // POST /{loc}/isapi with MfcISAPICommand AdultSignIn
    MyEbay,          // /{loc}/myebay?list=watching|bidding|won|lost[&page=P]
    Thumbnail,       // /pict/{item}8080_0.jpg
    UpdateCheck,     // /SoftwareRegistration/check_version_extended.php
    LogUpload,       // POST /support/crash_report.php (multipart)
    ReportUpload,    // POST /Feedback/crash_report.php (multipart)
    RedirectLoop,    // /loop/a and /loop/b, which redirect to each other
};
const char* EndpointName(Endpoint endpoint);

// The two page layouts. Motors pages use other markup (the profile's variant-2 patterns:
// title2, current_bid2, remaining_time2, ...) and always write numbers in English.
enum class PageLayout { Standard, Motors };

// The four offer steps whose answers a test can script.
enum class OfferStep { BidForm, BidCommit, BuyItNowForm, BuyItNowCommit };

// What an offer page answers. Each maps to the marker that the site writes into the page.
enum class OfferAnswer {
    Auto,                // decided from the auction's state and the session (see FakeSite)
    Success,             // the form with its hidden values / the commit accepted ("OfferConfirmed")
    Outbid,              // commit accepted and at once outbid ("AcceptBid_Outbid" and "OfferConfirmed")
    TooLow,              // "MakeBidErrorMinBid"
    TooHigh,             // "MakeBidErrorMaxBid"
    Ended,               // "MakeBidErrorAuctionEnded"
    HighBidder,          // "MakeBidErrorHighBidder"
    BuyerBlocked,        // "MakeBidErrorBuyerBlocked"
    NoShipping,          // "MakeBidErrorBuyerBlockPrefDoesNotShipToLocation"
    RequirementsNotMet,  // "MakeBidErrorBuyerBlockPref" followed by a double quote
    NoLinkedPayment,     // "MakeBidErrorBuyerBlockPrefNoLinkedPayPalAccount"
    AboveBuyItNow,       // "MakeBidErrorBidGreaterThanBin_BINblock"
    SignIn,              // the sign-in page (a SignInForm with MfcISAPICommand SignInWelcome)
    BuyingReminder,      // a "Buying Reminder" page: name="firedFilterId" value="<digits>"
    UnknownError,        // an error page without any known marker and without the success text
};
const char* OfferAnswerName(OfferAnswer answer);

// One row of the shipping table.
struct ShippingRow {
    int64_t costCents = 0;
    std::string availableTo;  // written inside a <span> in its cell
    std::string service;
    std::string delivery;
};

// The state of one auction. Amounts are in cents of the auction's currency. Texts are bytes in
// Windows-1252 (the Germany pages are sent in UTF-8, converted on the way out).
struct Auction {
    std::string item;  // 1 to 19 digits
    std::string title = "Brass ship telescope with leather case";
    std::string seller = "harbour_antiques";
    std::string currency;  // as written on the page; empty: the Location's ("US $" or "EUR")
    platform::WallTime endTime{};
    bool hasClock = true;        // false: no time left on the page (a Buy It Now item without clock)
    bool fixedPrice = false;     // true: no bidding, only Buy It Now
    int64_t currentCents = 100;  // the current price; the starting bid while bidCount is 0
    int bidCount = 0;
    std::string highBidder;             // user id of the high bidder; empty when nobody bid
    int64_t highBidderMaxCents = 0;     // the high bidder's hidden maximum (proxy bidding)
    int64_t reserveCents = 0;           // 0: no reserve; "reserve not met" while currentCents is below
    int64_t buyNowCents = 0;            // 0: no Buy It Now
    int quantity = 1;                   // shown when above 1
    std::vector<ShippingRow> shipping;  // empty: no shipping table
    bool ended = false;                 // ended early (an auction also ends when endTime has passed)
    std::string boughtBy;               // set by a Buy It Now purchase (the auction then is ended)
    bool adult = false;                 // needs the adult sign-in to be seen
    bool privateBidders = false;        // bidder ids are hidden (the high bidder shows as private)
    bool immediatePayment = false;      // the Buy It Now form is the checkout form, without uiid
    bool hasPicture = true;             // false: the thumbnail answers 404
    PageLayout layout = PageLayout::Standard;
    std::size_t descriptionBytes = 8000;  // size of the seller's description on the item page

    // Scripted answers per OfferStep: the queue is used first, then the default.
    std::deque<OfferAnswer> answers[4];
    OfferAnswer defaultAnswer[4] = {OfferAnswer::Auto, OfferAnswer::Auto, OfferAnswer::Auto, OfferAnswer::Auto};
};

// An auction of the usual shape: running, ends `left` after `now`, with bids and a shipping table.
Auction MakeAuction(const std::string& item, platform::WallTime now, std::chrono::milliseconds left);
// The largest item page the site makes (over 200 KB): long description, many shipping rows.
Auction MakeLargestAuction(const std::string& item, platform::WallTime now);

// An account that can sign in.
struct Account {
    std::string user;
    std::string password;
    bool locked = false;    // sign-in refused with the "suspended" message
    bool botImage = false;  // every sign-in asks for the anti-bot characters once
};

enum class MyEbayList { Watching, Bidding, Won, Lost };

// What follows a successful sign-in.
enum class AlertMode {
    Off,   // the welcome page
    Once,  // a page with the AlertSuppressor form whose hidUrl leads to the welcome page
    Loop,  // AlertSuppressor pages that lead to each other without end
};

enum class FaultKind {
    Delay,         // wait `delay`, then answer normally
    Status,        // answer with `status` (e.g. 500, 503) and a short error page
    Cut,           // send the headers and the first `bytes` of the body (default half), then close
    RedirectLoop,  // 302 to /loop/a, which redirects to /loop/b and back, for ever
    HugeBody,      // a 200 page of `bytes` bytes (default 12,000,000)
    Stall,         // send the first `bytes` (default half), stop for `delay`, then the rest
};

// A fault rule: applies to the requests that match it, `times` times (-1: until removed).
struct Fault {
    FaultKind kind = FaultKind::Status;
    std::optional<Endpoint> endpoint;  // none: every endpoint
    std::string item;                  // not empty: only requests whose "item" parameter is this
    int times = -1;
    std::chrono::milliseconds delay{0};
    int status = 500;
    std::size_t bytes = 0;
};

// One request as the site received it.
struct RecordedRequest {
    struct Part {
        std::string name;
        std::string filename;
        std::string contentType;
        std::string content;
    };

    uint64_t sequence = 0;  // 1, 2, 3... in the order received
    Endpoint endpoint = Endpoint::Unknown;
    bool tls = false;
    std::string location;  // "US", "Germany" or empty
    std::string method;
    std::string path;
    std::string query;                                        // the raw text after "?" (percent-encoded as sent)
    std::vector<std::pair<std::string, std::string>> params;  // decoded query and form fields
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::map<std::string, std::string> cookies;
    std::vector<Part> parts;        // the parts of a multipart body
    std::string user;               // the signed-in user of the request's session, if any
    platform::WallTime wallTime{};  // from the site's clock when the request arrived
    platform::MonoTime monoTime{};
    int status = 0;  // the status answered (0 while the answer is being made)

    bool HasParam(const std::string& name) const;
    std::string Param(const std::string& name) const;   // first value, empty when absent
    std::string Header(const std::string& name) const;  // any letter case
};

// A page that a test supplies in place of the site's own answer (see FakeSite::AddOverride).
struct CustomAnswer {
    int status = 200;
    std::string contentType = "text/html; charset=ISO-8859-1";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // e.g. {"Set-Cookie", "..."}
};
// Returns the answer to give, or nothing to leave the request to the site.
using Override = std::function<std::optional<CustomAnswer>(const RecordedRequest&)>;

struct Options {
    platform::Clock* clock = nullptr;  // null: platform::GetClock() at every use
    int httpPort = 0;                  // 0: chosen by the system
    int httpsPort = 0;
    std::size_t threads = 64;  // server threads per listener (one per open connection)
    int keepAliveSeconds = 1;  // idle time after which a kept-alive connection is closed
    std::string defaultUser = "testbuyer";
    std::string defaultPassword = "s3cret&pass";
};

class FakeSite {
public:
    explicit FakeSite(Options options = {});
    ~FakeSite();  // Stop()
    FakeSite(const FakeSite&) = delete;
    FakeSite& operator=(const FakeSite&) = delete;

    // Makes the temporary folder, the certificates and the profile, and starts both listeners.
    // False (with LastError()) when something failed; nothing is left running then.
    bool Start();
    // Stops both listeners (waiting requests, delays and stalls are released) and removes the
    // temporary folder. Safe to call twice.
    void Stop();
    bool IsRunning() const;
    const std::string& LastError() const;

    int HttpPort() const;
    int HttpsPort() const;
    std::string HttpBase() const;   // "http://127.0.0.1:<port>"
    std::string HttpsBase() const;  // "https://127.0.0.1:<port>"
    const std::string& ProfilePath() const;
    const std::string& CaFile() const;  // PEM certificate of the test CA
    const std::string& TempFolder() const;
    static std::vector<std::string> Locations();  // "US", "Germany"
    // The item page's full address for a Location.
    std::string ItemUrl(const std::string& item, const std::string& location = "US") const;

    // --- Time ---
    platform::WallTime Now() const;

    // --- Auctions ---
    void PutAuction(const Auction& auction);  // adds or replaces (by item number)
    bool HasAuction(const std::string& item) const;
    Auction GetAuction(const std::string& item) const;  // a copy; an empty Auction when unknown
    // Runs `change` on the auction under the site's lock; false when there is no such auction.
    bool UpdateAuction(const std::string& item, const std::function<void(Auction&)>& change);
    void RemoveAuction(const std::string& item);
    void QueueAnswers(const std::string& item, OfferStep step, std::initializer_list<OfferAnswer> answers);
    void SetDefaultAnswer(const std::string& item, OfferStep step, OfferAnswer answer);
    // The hidden bid-form values that the site gives `user` for the auction.
    std::string FormUiid(const std::string& item) const;
    std::string FormKey(const std::string& item, const std::string& user) const;
    std::string FormPass(const std::string& item, const std::string& user) const;
    // The page as the site would send it now to `viewer` (empty: not signed in), without HTTP.
    std::string RenderItemPage(const std::string& item, const std::string& location = "US",
                               const std::string& viewer = std::string(), bool adultSignedIn = false) const;

    // --- Accounts and sessions ---
    void AddAccount(const Account& account);  // adds or replaces
    // A session for `user` without the sign-in pages: the cookie value to send as "sid".
    std::string CreateSession(const std::string& user, bool adult = false);
    void ExpireSessions();                         // every session ends (pages then ask to sign in)
    void ExpireSessions(const std::string& user);  // the sessions of one user end
    bool HasSession(const std::string& user) const;
    bool HasAdultSession(const std::string& user) const;
    // The characters of the anti-bot image of a token; empty for an unknown token.
    std::string BotAnswer(const std::string& token) const;
    std::string LastBotToken() const;
    void SetAlertMode(AlertMode mode);
    // The action of the SignInForm (a full URL); empty restores the site's own https address.
    void SetSignInAction(const std::string& url);

    // --- My eBay ---
    void SetMyEbayList(const std::string& user, MyEbayList list, std::vector<std::string> items);
    void SetMyEbayPageSize(int itemsPerPage);  // default 25

    // --- Update check and uploads ---
    void SetUpdateAnswer(const std::string& body);        // default "1.0.6.3<br>"
    void SetLogUploadAnswer(const std::string& body);     // default "Thank you"
    void SetReportUploadAnswer(const std::string& body);  // default "REPORT_SUCCEEDED"

    // --- Custom answers ---
    // Requests of `endpoint` are first offered to `answer` (after recording and after the delay
    // of a Delay fault; other faults win over it). The newest override is asked first. Runs on a
    // server thread, without the site's lock held, so it may call this class.
    int AddOverride(Endpoint endpoint, Override answer);
    void RemoveOverride(int id);

    // --- Faults ---
    int AddFault(const Fault& fault);  // returns an id for RemoveFault
    void RemoveFault(int id);
    void ClearFaults();

    // --- Recording ---
    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> Requests(Endpoint endpoint) const;
    std::size_t CountRequests(Endpoint endpoint) const;
    void ClearRequests();
    // Waits (real time) until a recorded request satisfies `match`; returns it, or nothing on
    // time-out or Stop().
    std::optional<RecordedRequest> WaitForRequest(const std::function<bool(const RecordedRequest&)>& match,
                                                  std::chrono::milliseconds timeout);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace fakesite
