// The HTTP client kit, over libcurl: GET, url-encoded POST and multipart upload, with the
// response's status, reason phrase, headers and body.
//
// Every transfer:
// - speaks HTTP/1.1 (so that reason phrases exist) over http or https only, also for redirects;
// - follows redirects, at most 10 (a 301, 302 or 303 answer to a POST is followed with a GET, a
//   307 or 308 answer re-sends the POST, body included), each one first offered to the client's
//   redirect check when it has one;
// - verifies TLS certificates and host names, always; a CA file (PEM) may be trusted in place of
//   the system's bundle (the system's certificate folder stays trusted);
// - has a connect time-out, a low-speed time-out and a bound on its whole time (a server that
//   trickles its answer slowly enough to pass the low-speed rule still ends within it);
// - goes through the proxy that the environment names; behind an https proxy the answer is the
//   server's (the proxy's own "Connection established" is never taken for it);
// - sends and keeps cookies in the one process-wide cookie store that every client shares (also
//   the DNS cache and TLS sessions are shared);
// - runs on a thread of its client's (made by the client's first transfer and kept for the next
//   ones until ReleaseHandles or the client's end), so that beginning it and reading its body
//   never block: the caller polls (ReadContent) or waits with a time-out (WaitForHeaders,
//   WaitForData);
// - can be aborted: by destroying its response, by CHttpResponseT::Abort, or by the client's
//   abort check (for instance "the owning thread was asked to stop"), which is tested at least
//   every 100 milliseconds and whenever a wait of this kit runs. An abort takes effect at once,
//   also while the server's name is being looked up (the lookup is left to finish on its own
//   thread, which frees itself).
//
// Failures are thrown as httpclientexceptionA: by the blocking requests and WaitForHeaders when
// the transfer failed before its headers, by ReadContent when it failed during the body (after
// the bytes that did arrive have been read).
//
// Threads: a client and its responses are used by one thread at a time; the cookie functions
// may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The kit's error codes (httpclientexceptionA::LastError).
enum HttpClientError : int32_t {
    HTTPCLIENT_ERR_NONE = 0,
    HTTPCLIENT_ERR_INIT = 1,        // the transfer could not be set up
    HTTPCLIENT_ERR_URL = 2,         // the address is not valid
    HTTPCLIENT_ERR_PROTOCOL = 3,    // a scheme other than http or https (also in a redirect)
    HTTPCLIENT_ERR_CONNECT = 4,     // name not resolved or connection refused
    HTTPCLIENT_ERR_TLS = 5,         // the secure connection failed (certificate, handshake)
    HTTPCLIENT_ERR_TIMEOUT = 6,     // connect, low-speed or whole-transfer time-out
    HTTPCLIENT_ERR_SEND = 7,        // sending the request failed
    HTTPCLIENT_ERR_RECEIVE = 8,     // the connection broke or closed before the answer was whole
    HTTPCLIENT_ERR_REDIRECT = 9,    // too many redirects, a redirect without a location, or one refused
    HTTPCLIENT_ERR_TOO_LARGE = 10,  // the body passed the client's size limit
    HTTPCLIENT_ERR_ABORTED = 11,    // aborted (abort check, Abort, or the response destroyed)
    HTTPCLIENT_ERR_FILE = 12,       // a file to upload cannot be read
    HTTPCLIENT_ERR_OTHER = 13,
};

class httpclientexceptionA : public std::runtime_error {
public:
    // `transportCode` is the transfer library's own code (0 when none), `transportText` its
    // detailed text for this failure.
    httpclientexceptionA(int32_t code, const std::string& message, uint32_t transportCode = 0,
                         std::string transportText = {})
        : std::runtime_error(message),
          m_code(code),
          m_transportCode(transportCode),
          m_transportText(std::move(transportText)) {}

    int32_t LastError() const { return m_code; }
    const char* GetErrorMessage() const { return what(); }
    uint32_t GetTransportError() const { return m_transportCode; }
    const std::string& GetTransportText() const { return m_transportText; }

private:
    int32_t m_code;
    uint32_t m_transportCode;
    std::string m_transportText;
};

struct HttpClientOptions {
    int32_t connectTimeoutMs = 15000;  // connecting, TLS handshake included
    int32_t lowSpeedLimit = 1;         // bytes per second ...
    int32_t lowSpeedTimeSec = 30;      // ... below which for this long the transfer fails
    int32_t maxRedirects = 10;         // redirects followed; more than 10 are never followed
    int64_t maxBodyBytes = 0;          // a longer body fails the transfer (the bytes up to the
                                       // limit are read first); 0: no limit
    // The whole time of a transfer, from its start to the last byte of the answer; 0: no bound.
    // A GET or url-encoded POST is a page or a form of at most a few hundred kilobytes, which
    // takes seconds: 3 minutes cut none that the low-speed rule lets through at a normal pace,
    // and hold a worker at most that long. A multipart upload carries a file (a log of up to
    // 5 MB, a report archive): 15 minutes.
    int32_t totalTimeoutMs = 180000;
    int32_t uploadTimeoutMs = 900000;
    std::string caFile;  // PEM file trusted in place of the system bundle; empty: system's
};

// A redirect that a transfer is about to follow. The parts of `to` are those the transfer itself
// will use (read by the transfer library's own address parser), so a check that decides on them
// cannot be misled by an address that two parsers would read differently.
struct HttpRedirect {
    int32_t status = 0;        // 301, 302, 303, 307, 308
    std::string from;          // the address that answered with it
    std::string to;            // the absolute address it leads to (its Location resolved against `from`)
    std::string scheme;        // of `to`, lower case; empty when `to` cannot be read as an address
    std::string host;          // of `to`, as written (an IPv6 address in brackets)
    bool userInfo = false;     // `to` carries a user name or password
    bool resendsBody = false;  // the request body goes along (a 307 or 308 answer to a POST or upload)
};
// Decides whether a redirect is followed. Runs on the transfer's thread.
using HttpRedirectCheck = std::function<bool(const HttpRedirect&)>;

// Upload progress of a transfer.
class CHttpPostStatT {
public:
    CHttpPostStatT(int64_t posted, int64_t total) : m_posted(posted), m_total(total) {}
    int64_t PostedByte() const { return m_posted; }
    int64_t TotalByte() const { return m_total; }  // 0 while unknown

private:
    int64_t m_posted;
    int64_t m_total;
};

namespace platform::http_detail {
struct Transfer;
class Runner;
}  // namespace platform::http_detail

// One transfer: its status and headers once they have arrived, and its body as it arrives.
// Destroying it aborts a transfer still running and waits for its thread to finish.
class CHttpResponseT {
public:
    static constexpr int32_t kPending = -1;

    ~CHttpResponseT();
    CHttpResponseT(const CHttpResponseT&) = delete;
    CHttpResponseT& operator=(const CHttpResponseT&) = delete;

    // True once the final status and headers have arrived (after every redirect).
    bool IsHeaderReady() const;
    // Waits up to `timeoutMs` (negative: no bound) for the final status and headers. True when
    // they are there, false on time-out; throws when the transfer failed before them. Tests the
    // client's abort check while it waits and aborts the transfer when it holds.
    bool WaitForHeaders(int32_t timeoutMs);

    // The final status code and reason phrase (0 and "" before the headers).
    int32_t GetStatus() const;
    std::string GetStatusText() const;
    // The index-th value of a header (name without regard to case), or null when absent. The
    // text lives as long as the response.
    const char* GetHeader(std::string_view name, size_t index = 0) const;
    // Content-Length, or -1 when not given.
    int64_t GetContentLength() const;
    // The address that answered, and how many redirects led there.
    std::string GetUrl() const;
    int32_t GetRedirectCount() const;

    // Copies up to `size` bytes of body that have arrived into `buffer`, without blocking.
    // Returns the number of bytes copied, 0 when the whole body has been read, or kPending when
    // no bytes are there yet and the transfer goes on. Throws when the transfer failed and every
    // byte that arrived before the failure has been read.
    int32_t ReadContent(void* buffer, int32_t size);
    // Waits up to `timeoutMs` (negative: no bound) until ReadContent has something to give
    // (bytes, the end, or a failure). True when it has. Tests the abort check as WaitForHeaders.
    bool WaitForData(int32_t timeoutMs);
    // True once the transfer has ended, successfully or not.
    bool IsFinished() const;

    // Bytes of the request body sent so far, and its total.
    CHttpPostStatT GetPostStat() const;

    // Aborts the transfer (it then fails with HTTPCLIENT_ERR_ABORTED). Returns at once.
    void Abort();

private:
    friend class CHttpClientT;
    explicit CHttpResponseT(std::shared_ptr<platform::http_detail::Transfer> transfer);
    std::shared_ptr<platform::http_detail::Transfer> m_transfer;
};

class CHttpClientT {
public:
    static constexpr int32_t kParamText = 0;  // AddParam attributes
    static constexpr int32_t kParamFile = 1;  // the value is the path of a file to upload

    CHttpClientT();
    ~CHttpClientT();  // aborts a transfer still running
    CHttpClientT(const CHttpClientT&) = delete;
    CHttpClientT& operator=(const CHttpClientT&) = delete;

    // The agent text, sent as the User-Agent header of every request. Proxies come from the
    // environment (http_proxy, https_proxy, no_proxy).
    void SetInternet(const std::string& agent);
    const std::string& GetAgent() const { return m_agent; }

    // Options of this client's later transfers; a new client starts with the default options.
    void SetOptions(const HttpClientOptions& options) { m_options = options; }
    const HttpClientOptions& GetOptions() const { return m_options; }
    static void SetDefaultOptions(const HttpClientOptions& options);
    static HttpClientOptions GetDefaultOptions();

    // Tested on the transfer's thread and in the kit's waits; true aborts the transfer. Must be
    // safe to call from any thread while the client lives.
    void SetAbortCheck(std::function<bool()> check) { m_abortCheck = std::move(check); }
    // Called from the transfer's thread when the headers, new body bytes, the end or a failure
    // arrive (once for a run of bytes not yet read). Must be safe to call from any thread.
    void SetNotify(std::function<void()> notify) { m_notify = std::move(notify); }

    // Offered every redirect of the following requests, before anything goes to its address;
    // false ends the transfer there with HTTPCLIENT_ERR_REDIRECT, nothing sent to the refused
    // address. None (the default, or after ClearRedirectCheck): every redirect is followed. Must
    // be safe to call from any thread while the client lives.
    void SetRedirectCheck(HttpRedirectCheck check) { m_redirectCheck = std::move(check); }
    void ClearRedirectCheck() { m_redirectCheck = nullptr; }

    // Headers that go with every following request until cleared.
    void AddHeader(const std::string& name, const std::string& value);
    void ClearHeader() { m_headers.clear(); }
    // Parameters of the next POST: url-encoded (each name and value percent-encoded, joined as
    // name=value pairs with "&"), or the parts of a multipart upload (kParamFile: a file part).
    void AddParam(const std::string& name, const std::string& value, int32_t attribute = kParamText);
    void ClearParam() { m_params.clear(); }

    // Send the request and wait until the final status and headers have arrived (tests the abort
    // check meanwhile). Throws on failure; never returns null.
    std::unique_ptr<CHttpResponseT> RequestGet(const std::string& url);
    std::unique_ptr<CHttpResponseT> RequestPost(const std::string& url);  // url-encoded parameters

    // Start the request and return at once. A transfer of this client still running is aborted
    // first. Throws only when the transfer cannot be set up.
    std::unique_ptr<CHttpResponseT> BeginGet(const std::string& url);
    std::unique_ptr<CHttpResponseT> BeginPost(const std::string& url);
    // A multipart/form-data POST of the parameters, text and file parts in the order added.
    // Throws HTTPCLIENT_ERR_FILE when a file part cannot be read.
    std::unique_ptr<CHttpResponseT> BeginUpload(const std::string& url);

    // Gives back the transfer handles, their buffers, the connection they keep open and the
    // transfers' thread, when no transfer of this client is running (false otherwise); the next
    // request makes new ones. For a
    // client that will not be used for a while: an idle connection costs memory here and at the
    // server, and the server closes it after a while anyway.
    bool ReleaseHandles();

    // The process-wide cookie store.
    static void ClearSessionCookies();  // cookies without an expiry (sign-out)
    static void ClearAllCookies();
    // Every cookie, one line each in the Netscape cookie-file format:
    // domain, subdomains, path, secure, expiry, name, value, separated by tabs.
    static std::vector<std::string> GetCookies();
    // Adds a cookie given as a Netscape cookie-file line or as "Set-Cookie: name=value; ...".
    static bool SetCookie(const std::string& line);

    // The redirect with status `status` from `from` to the Location `location`, as a redirect
    // check is offered it (resendsBody left false).
    static HttpRedirect DescribeRedirect(int32_t status, const std::string& from, const std::string& location);

    // The transfer library's text for one of its codes, or null when it has none.
    static const char* GetTransportErrorText(uint32_t code);

private:
    enum class Method { Get, Post, Upload };
    struct Param {
        std::string name;
        std::string value;
        int32_t attribute;
    };

    std::unique_ptr<CHttpResponseT> Begin(Method method, const std::string& url);

    std::string m_agent;
    HttpClientOptions m_options;
    std::function<bool()> m_abortCheck;
    std::function<void()> m_notify;
    HttpRedirectCheck m_redirectCheck;
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::vector<Param> m_params;

    void* m_easy = nullptr;   // CURL*, kept so that connections are reused (made again after ReleaseHandles)
    void* m_multi = nullptr;  // CURLM*
    std::weak_ptr<platform::http_detail::Transfer> m_active;
    // The thread of this client's transfers (made by the first; gone with the handles).
    std::unique_ptr<platform::http_detail::Runner> m_runner;
};

// Text helpers of the kit.
class CHttpToolA {
public:
    // Percent-encodes every byte but the unreserved ones (letters, digits, "-", ".", "_", "~").
    static std::string UrlEncode(std::string_view text);
    // name=value pairs, each name and value percent-encoded, joined with "&".
    static std::string BuildFormBody(const std::vector<std::pair<std::string, std::string>>& fields);
};
