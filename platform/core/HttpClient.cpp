/*
 * Runs HTTP transfers with libcurl on one background thread per client while callers poll or wait
 * for the result. Begin resets the client's easy handle, points its callbacks at a new Transfer
 * and hands that to the client's Runner. There the callbacks collect headers and body, which
 * CHttpResponseT reads under the Transfer's mutex; Complete records the outcome, and a failure is
 * thrown to the reader later. A client has one transfer at a time, so a new Begin first aborts a
 * running one and waits for it. Clients share cookies, DNS results and TLS sessions through
 * GetGlobal.
 */
#include "platform/core/HttpClient.h"

#include "platform/core/SignalStack.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/core/AsciiCase.h"

namespace platform::http_detail {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How often the transfer's thread and the kit's waits look at the abort check.
constexpr int kAbortCheckMs = 100;
// The longest single sleep in WaitUntil before the abort check is asked again.
constexpr std::chrono::milliseconds kWaitSlice{50};
// Begin cuts the maxRedirects option to this.
constexpr int32_t kRedirectLimit = 10;

// The process-wide share: cookies, DNS cache and TLS sessions of every client. It lives until
// the process ends, since transfers may still run while the process exits.
struct Global {
    CURLSH* share = nullptr;
    // One lock for each kind of shared data, indexed by curl_lock_data, so using the cookies does
    // not wait for the DNS cache.
    std::mutex locks[CURL_LOCK_DATA_LAST];
    std::mutex optionsMutex;
    HttpClientOptions defaults;
};

// libcurl calls this around its use of shared data. The access argument is ignored, so mere
// readers exclude each other too.
void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Global*>(user)->locks[data].lock();
}

void UnlockShare(CURL*, curl_lock_data data, void* user) { static_cast<Global*>(user)->locks[data].unlock(); }

Global& GetGlobal() {
    // The initialiser of the static runs once even when several threads arrive together, so
    // curl_global_init is done a single time, before Begin or the cookie functions go on.
    static Global* global = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        auto* g = new Global;
        g->share = curl_share_init();
        // Without a share, Begin throws and the cookie functions do nothing.
        if (g->share) {
            curl_share_setopt(g->share, CURLSHOPT_LOCKFUNC, LockShare);
            curl_share_setopt(g->share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
            curl_share_setopt(g->share, CURLSHOPT_USERDATA, g);
            curl_share_setopt(g->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
            curl_share_setopt(g->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
            curl_share_setopt(g->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
        return g;
    }();
    return *global;
}

// Cuts blanks and tabs from both ends and line ends from the back only; a text of blanks becomes
// empty.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// What a failed transfer leaves for ThrowFailure: the client's own code and message, with
// libcurl's code and text beside them.
struct Failure {
    int32_t code = HTTPCLIENT_ERR_NONE;
    std::string message;
    uint32_t transportCode = 0;
    std::string transportText;
};

// Turns a libcurl result into a Failure. Complete sorts out refused redirects and the body limit
// beforehand, because libcurl reports both as CURLE_WRITE_ERROR, which would end in the default
// case here.
Failure MapResult(CURLcode result, const char* errorBuffer) {
    Failure f;
    f.transportCode = static_cast<uint32_t>(result);
    // The error buffer describes this very transfer when libcurl has filled it; otherwise the
    // general text for the code stands in.
    f.transportText = (errorBuffer && *errorBuffer) ? errorBuffer : curl_easy_strerror(result);
    switch (result) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            f.code = HTTPCLIENT_ERR_PROTOCOL;
            f.message = "The address uses a scheme other than http or https";
            break;
        case CURLE_URL_MALFORMAT:
            f.code = HTTPCLIENT_ERR_URL;
            f.message = "The address is not valid";
            break;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
            f.code = HTTPCLIENT_ERR_CONNECT;
            f.message = "The server name could not be resolved";
            break;
        case CURLE_COULDNT_CONNECT:
            f.code = HTTPCLIENT_ERR_CONNECT;
            f.message = "Cannot connect to the server";
            break;
        case CURLE_OPERATION_TIMEDOUT:
            f.code = HTTPCLIENT_ERR_TIMEOUT;
            f.message = "The operation timed out";
            break;
        case CURLE_TOO_MANY_REDIRECTS:
            f.code = HTTPCLIENT_ERR_REDIRECT;
            f.message = "Too many redirects";
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            f.code = HTTPCLIENT_ERR_TLS;
            f.message = "The secure connection failed";
            break;
        case CURLE_SEND_ERROR:
            f.code = HTTPCLIENT_ERR_SEND;
            f.message = "Sending the request failed";
            break;
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
            f.code = HTTPCLIENT_ERR_RECEIVE;
            f.message = "The connection closed before the whole answer arrived";
            break;
        case CURLE_WEIRD_SERVER_REPLY:
            f.code = HTTPCLIENT_ERR_RECEIVE;
            f.message = "The server's answer is not valid HTTP";
            break;
        case CURLE_READ_ERROR:
        case CURLE_FILE_COULDNT_READ_FILE:
            f.code = HTTPCLIENT_ERR_FILE;
            f.message = "A file to upload cannot be read";
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            f.code = HTTPCLIENT_ERR_ABORTED;
            f.message = "The transfer was aborted";
            break;
        case CURLE_FAILED_INIT:
        case CURLE_OUT_OF_MEMORY:
            f.code = HTTPCLIENT_ERR_INIT;
            f.message = "The transfer could not be set up";
            break;
        default:
            f.code = HTTPCLIENT_ERR_OTHER;
            f.message = "The HTTP transfer failed";
            break;
    }
    return f;
}

}  // namespace

// The redirect to `location` from `from`, with the parts of the address it leads to as the
// transfer library reads them.
HttpRedirect DescribeRedirect(int32_t status, const std::string& from, const std::string& location) {
    HttpRedirect redirect;
    redirect.status = status;
    redirect.from = from;
    // Stays the raw location when the parsing below fails.
    redirect.to = location;
    CURLU* url = curl_url();
    if (!url) return redirect;
    // Setting the second address on the same handle resolves it against the first, so a relative
    // location works: "c" met at the path /a/b leads to /a/c.
    if (curl_url_set(url, CURLUPART_URL, from.c_str(), 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
        // Leaves `out` as it was when the part is missing. The text belongs to libcurl, so it is
        // copied before curl_free, which accepts null.
        auto part = [url](CURLUPart which, std::string& out) {
            char* text = nullptr;
            const bool found = curl_url_get(url, which, &text, 0) == CURLUE_OK && text;
            if (found) out = text;
            curl_free(text);
            return found;
        };
        part(CURLUPART_URL, redirect.to);
        if (part(CURLUPART_SCHEME, redirect.scheme)) redirect.scheme = platform::AsciiLowerText(redirect.scheme);
        part(CURLUPART_HOST, redirect.host);
        std::string ignored;
        // Only the presence of a user name or password is recorded; the text itself is dropped.
        redirect.userInfo = part(CURLUPART_USER, ignored) || part(CURLUPART_PASSWORD, ignored);
    }
    curl_url_cleanup(url);
    return redirect;
}

// The head of one answer. The transfer's thread builds it in `current`, afresh at each status
// line, and copies it to `published` once the answer is the final one.
struct Published {
    int32_t status = 0;
    std::string statusText;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string url;
    int32_t redirects = 0;
};

// State of one transfer, shared by the response, the runner and, through a raw pointer, the
// libcurl callbacks. Two mutexes divide it: `mutex` guards what is passed to the reader,
// `runMutex` guards whether the client's handles are still in use. The other fields are set by
// Begin before the hand-over, are atomic, or stay with the transfer's thread.
struct Transfer {
    // Both handles belong to the client and serve its later transfers too, so they must not be
    // touched once `ended` is set.
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    // Called on the transfer's thread and also on a thread waiting in WaitUntil, so it must bear
    // being called from both at once.
    std::function<bool()> abortCheck;
    // Runs on the transfer's thread with neither mutex held, so it may call the response's reading
    // functions.
    std::function<void()> notify;
    HttpRedirectCheck redirectCheck;
    // 0 or less means no limit.
    int64_t maxBody = 0;
    bool followsRedirects = true;
    curl_slist* headerList = nullptr;
    curl_mime* mime = nullptr;
    // libcurl writes here while the transfer runs, so the buffer has to live as long as the
    // Transfer.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::atomic<bool> abortFlag{false};
    std::atomic<int64_t> posted{0};
    std::atomic<int64_t> total{0};

    // Touched by the transfer's thread only.
    Published current;
    bool bodyGoes = false;  // the next request of the transfer carries the body
    bool redirectRefused = false;
    std::string refusedAddress;
    // Tells the transfer's thread, without taking the mutex, that `published` has been filled.
    bool publishedHere = false;
    int64_t bodyBytes = 0;
    bool tooLarge = false;

    // Guarded by `mutex`. `published` does not change once headersReady is set.
    mutable std::mutex mutex;
    std::condition_variable cv;
    bool headersReady = false;
    Published published;
    // Body bytes received; those before readPos have already been read.
    std::string pending;
    size_t readPos = 0;
    bool finished = false;
    bool failed = false;
    Failure failure;

    // Guarded by `runMutex`: handed to the client's runner, and run to its end there.
    std::mutex runMutex;
    std::condition_variable runEnded;
    bool handedOver = false;
    // Set after the last use of the handles and the last Notify, and thus a little later than
    // `finished`.
    bool ended = false;

    ~Transfer() {
        // The runner must be done first, since libcurl uses the mime tree and the header list
        // during the transfer.
        Finish();
        if (mime) curl_mime_free(mime);
        curl_slist_free_all(headerList);
    }

    // Once the flag is set, the caller's check is not asked any more.
    bool ShouldAbort() const { return abortFlag.load(std::memory_order_acquire) || (abortCheck && abortCheck()); }

    void Notify() {
        if (notify) notify();
    }

    void Abort() {
        abortFlag.store(true, std::memory_order_release);
        // Holding runMutex keeps `ended` from changing before the wakeup; after the end the client
        // may have freed the multi handle. The flag is stored first so that the woken thread finds
        // it.
        std::lock_guard lock(runMutex);
        if (handedOver && !ended) curl_multi_wakeup(multi);
    }

    // Aborts the transfer when it still runs and waits until its runner is done with it.
    void Finish() {
        std::unique_lock lock(runMutex);
        // Returns at once for a transfer that was never handed over, as when Begin throws halfway.
        if (!handedOver || ended) return;
        abortFlag.store(true, std::memory_order_release);
        curl_multi_wakeup(multi);
        // The wait releases runMutex so that RunToEnd can set `ended`. Called on the transfer's
        // own thread, from notify for example, this would wait for itself.
        runEnded.wait(lock, [this] { return ended; });
    }

    // True once its runner is done with it (or it never went to one).
    bool HasEnded() {
        std::lock_guard lock(runMutex);
        return !handedOver || ended;
    }

    // Runs the transfer to its end on the calling thread (the runner's).
    void RunToEnd() {
        Run();
        std::lock_guard lock(runMutex);
        ended = true;
        runEnded.notify_all();
    }

    // The address of a redirect that will be followed, or null.
    const std::string* RedirectLocation() const {
        const int32_t s = current.status;
        // When redirects are not followed, a redirect counts as a final answer like any other.
        if (s >= 300 && s < 400 && s != 304 && s != 305 && followsRedirects) {
            for (const auto& h : current.headers)
                if (EqualsNoCase(h.first, "Location") && !h.second.empty()) return &h.second;
        }
        return nullptr;
    }

    // An answer that the transfer goes past: 1xx, or a redirect that will be followed.
    bool IsInterim() const {
        const int32_t s = current.status;
        return (s >= 100 && s < 200) || RedirectLocation();
    }

    // Offers the redirect at hand to the check; false when refused (the transfer then ends).
    bool AllowRedirect(const std::string& location) {
        const int32_t s = current.status;
        // 307 and 308 repeat the method and the body. After a 303 has turned a POST into a GET,
        // bodyGoes stays false, so a later 307 reports resendsBody as false.
        const bool keepsMethod = s == 307 || s == 308;
        if (redirectCheck) {
            const char* url = nullptr;
            curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
            HttpRedirect redirect = DescribeRedirect(s, url ? url : "", location);
            redirect.resendsBody = bodyGoes && keepsMethod;
            if (!redirectCheck(redirect)) {
                // Kept for Complete, which gets no more than a write error from libcurl.
                redirectRefused = true;
                refusedAddress = redirect.to;
                return false;
            }
        }
        // A 301, 302 or 303 answer is followed with a GET.
        if (!keepsMethod) bodyGoes = false;
        return true;
    }

    void PublishCurrent() {
        // The end of the final headers, the arrival of body bytes and a successful end all come
        // here; the first of them counts.
        if (publishedHere) return;
        publishedHere = true;
        const char* url = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
        if (url) current.url = url;
        long redirects = 0;
        if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK)
            current.redirects = static_cast<int32_t>(redirects);
        {
            // The copy and the flag change together under the lock. Notify follows after its
            // release, so the callee can read the response at once.
            std::lock_guard lock(mutex);
            published = current;
            headersReady = true;
            cv.notify_all();
        }
        Notify();
    }

    // False ends the transfer (a refused redirect).
    bool OnHeaderLine(std::string_view line) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        // Each answer begins with a status line, so the headers of a 1xx answer or a followed
        // redirect are forgotten here.
        if (line.substr(0, 5) == "HTTP/") {
            current = Published{};
            const size_t sp = line.find(' ');
            if (sp != std::string_view::npos) {
                std::string_view rest = line.substr(sp + 1);
                int32_t status = 0;
                size_t i = 0;
                // Reads three digits at most: "HTTP/1.1 404 Not Found" gives the status 404 and
                // the text "Not Found".
                while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9')
                    status = status * 10 + (rest[i++] - '0');
                current.status = status;
                current.statusText = std::string(Trim(rest.substr(i)));
            }
        } else if (line.empty()) {
            // The blank line ends the headers. A redirect to be followed is offered to the check,
            // a 1xx answer is passed over, and any other answer is published.
            if (const std::string* location = RedirectLocation()) return AllowRedirect(*location);
            if (!IsInterim()) PublishCurrent();
        } else if ((line.front() == ' ' || line.front() == '\t') && !current.headers.empty()) {
            // A line that starts with a blank or tab continues the value before it, joined by one
            // space.
            current.headers.back().second += ' ';
            current.headers.back().second += Trim(line);
        } else {
            // Splits at the first colon, so a value may contain more of them; a line without a
            // colon is ignored.
            const size_t colon = line.find(':');
            if (colon != std::string_view::npos)
                current.headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                             std::string(Trim(line.substr(colon + 1))));
        }
        return true;
    }

    bool OnBody(const char* data, size_t length) {
        // Makes sure that the headers are out before the first bytes can be read.
        PublishCurrent();
        if (maxBody > 0 && bodyBytes + static_cast<int64_t>(length) > maxBody) {
            // The bytes up to the limit can still be read; the transfer ends here.
            const size_t fits = static_cast<size_t>(maxBody - bodyBytes);
            bodyBytes = maxBody;
            tooLarge = true;
            if (fits > 0) {
                std::lock_guard lock(mutex);
                pending.append(data, fits);
            }
            // Makes WriteCallback return 0, which ends the transfer with CURLE_WRITE_ERROR.
            // Complete then finds the reason in tooLarge and wakes the reader.
            return false;
        }
        bodyBytes += static_cast<int64_t>(length);
        bool wasEmpty;
        {
            std::lock_guard lock(mutex);
            // Notify is called only when unread data appears where there was none. A reader that
            // is told must therefore read until kPending, or later bytes arrive without another
            // call.
            wasEmpty = readPos >= pending.size();
            pending.append(data, length);
            cv.notify_all();
        }
        if (wasEmpty) Notify();
        return true;
    }

    // Drives the multi handle step by step, which lets Abort wake the loop out of its poll, and
    // passes the outcome to Complete.
    void Run() {
        // A crash on this thread still finds a stack for the crash handler, as on the workers.
        platform::PrepareThreadSignalStack();
        CURLcode result = CURLE_OK;
        bool aborted = false;
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
        } else {
            int running = 1;
            for (;;) {
                if (curl_multi_perform(multi, &running) != CURLM_OK) {
                    result = CURLE_FAILED_INIT;
                    break;
                }
                // Nothing runs any more, so the result of the transfer waits in the message queue.
                if (running == 0) {
                    int queued = 0;
                    while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
                        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
                    break;
                }
                // Asked once a round. The poll below returns on traffic, on a wakeup from Abort or
                // after kAbortCheckMs, so even on a silent connection the check is asked about
                // every 100 ms.
                if (ShouldAbort()) {
                    aborted = true;
                    break;
                }
                curl_multi_poll(multi, nullptr, 0, kAbortCheckMs, nullptr);
            }
            // Done after an abort too: the client adds the same easy handle again for its next
            // transfer.
            curl_multi_remove_handle(multi, easy);
        }
        Complete(result, aborted);
    }

    void Complete(CURLcode result, bool aborted) {
        Failure f;
        bool ok = false;
        // An abort goes before anything else libcurl reports. `aborted` comes from the loop in
        // Run, the result code from ProgressCallback.
        if (aborted || result == CURLE_ABORTED_BY_CALLBACK) {
            f.code = HTTPCLIENT_ERR_ABORTED;
            f.message = "The transfer was aborted";
        } else if (result == CURLE_OK) {
            ok = true;
        } else if (redirectRefused && result == CURLE_WRITE_ERROR) {
            f.code = HTTPCLIENT_ERR_REDIRECT;
            f.message = "The redirect to " + refusedAddress + " was refused";
        } else if (tooLarge && result == CURLE_WRITE_ERROR) {
            f.code = HTTPCLIENT_ERR_TOO_LARGE;
            f.message = "The response is larger than " + std::to_string(maxBody) + " bytes";
        } else {
            f = MapResult(result, errorBuffer);
        }
        // Comes before `finished`, so a transfer that finished without failure has its headers
        // ready; WaitForHeaders relies on this.
        if (ok) PublishCurrent();
        {
            std::lock_guard lock(mutex);
            if (!ok) {
                // Headers and bytes already received stay readable; ReadContent throws the failure
                // once they are used up.
                failed = true;
                failure = std::move(f);
            }
            finished = true;
            cv.notify_all();
        }
        Notify();
    }

    [[noreturn]] void ThrowFailure() const {
        // Called with `mutex` held or after `finished`; `failure` no longer changes.
        throw httpclientexceptionA(failure.code, failure.message, failure.transportCode, failure.transportText);
    }

    // Waits until `ready` holds or the transfer has finished, up to timeoutMs (negative: no
    // bound), looking at the abort check every slice. Returns with the lock held.
    template <typename Ready>
    bool WaitUntil(std::unique_lock<std::mutex>& lock, int32_t timeoutMs, Ready ready) {
        const bool bounded = timeoutMs >= 0;
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
        bool abortAsked = false;
        while (!ready() && !finished) {
            if (!abortAsked && abortCheck) {
                // The caller's check runs without the mutex, so it may take its time or look at
                // the response without blocking the transfer's thread.
                lock.unlock();
                const bool abort = abortCheck();
                if (abort) Abort();
                lock.lock();
                // After an abort the wait goes on until Complete sets `finished`, but the check is
                // not asked again.
                abortAsked = abort;
                // The state may have changed while the lock was released, and that signal would be
                // missed by the wait below.
                if (ready() || finished) break;
            }
            const auto now = SteadyClock::now();
            if (bounded && now >= deadline) return false;
            auto until = now + kWaitSlice;
            // A time-out of 120 ms is waited out in slices of at most 50, 50 and 20 ms.
            if (bounded && until > deadline) until = deadline;
            cv.wait_until(lock, until);
        }
        // Also true when the transfer finished without `ready`; the callers look at the state
        // themselves.
        return true;
    }
};

// The thread that runs one client's transfers, one after another. The client's first transfer
// makes it, and it stays until the client gives back its handles or goes: a thread made for every
// transfer cost a thread's creation, its stack's mapping and the unmapping afterwards each time,
// which auctions that refresh in the same moment all paid at once.
class Runner {
public:
    Runner() = default;
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // Ends the thread once the transfer it runs is over (the client has aborted it before).
    ~Runner() {
        {
            // m_stop changes under the mutex so that Loop cannot miss it between testing its
            // condition and going to sleep.
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    // Hands the transfer over; the runner is idle (the client's previous transfer has ended).
    // Throws std::system_error when the thread cannot be made.
    void Start(const std::shared_ptr<Transfer>& transfer) {
        std::lock_guard lock(m_mutex);
        // Comes before handedOver is set: if the thread cannot be made, the transfer stays
        // unmarked and its destructor does not wait for a run that never comes.
        if (!m_thread.joinable()) m_thread = std::thread([this] { Loop(); });
        {
            // Locks are nested in this order, m_mutex and then runMutex. Loop holds no m_mutex
            // while the transfer runs, so the two cannot block each other.
            std::lock_guard handed(transfer->runMutex);
            transfer->handedOver = true;
        }
        m_next = transfer;
        m_wake.notify_all();
    }

private:
    void Loop() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || m_next; });
            // A transfer already handed over is run even after a stop, since somebody may be
            // waiting for its `ended`.
            if (!m_next) return;  // stopped
            std::shared_ptr<Transfer> transfer = std::move(m_next);
            m_next.reset();
            lock.unlock();
            transfer->RunToEnd();
            // Lets go of the transfer while no lock is held, since this may be the last reference
            // and destroy it.
            transfer.reset();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<Transfer> m_next;  // the transfer to run next
    bool m_stop = false;
    std::thread m_thread;
};

// Any result other than the number of bytes given makes libcurl end the transfer with
// CURLE_WRITE_ERROR; this is how a refused redirect stops it.
size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
    return static_cast<Transfer*>(user)->OnHeaderLine(std::string_view(data, size * count)) ? size * count : 0;
}

size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
    return static_cast<Transfer*>(user)->OnBody(data, size * count) ? size * count : 0;
}

// Besides recording the upload's progress this is a second place where an abort is noticed: a
// nonzero result ends the transfer with CURLE_ABORTED_BY_CALLBACK.
int ProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    t->posted.store(ulnow, std::memory_order_relaxed);
    t->total.store(ultotal, std::memory_order_relaxed);
    return t->ShouldAbort() ? 1 : 0;
}

}  // namespace platform::http_detail

using platform::http_detail::GetGlobal;
using platform::http_detail::Transfer;

// ---- CHttpResponseT ----

CHttpResponseT::CHttpResponseT(std::shared_ptr<Transfer> transfer) : m_transfer(std::move(transfer)) {}

CHttpResponseT::~CHttpResponseT() {
    // Aborts a transfer that still runs and blocks until the runner is done with it. Afterwards
    // the runner calls neither abortCheck nor notify for it, so what they refer to may go.
    if (m_transfer) m_transfer->Finish();
}

bool CHttpResponseT::IsHeaderReady() const {
    std::lock_guard lock(m_transfer->mutex);
    return m_transfer->headersReady;
}

bool CHttpResponseT::WaitForHeaders(int32_t timeoutMs) {
    Transfer& t = *m_transfer;
    std::unique_lock lock(t.mutex);
    // The result is not needed, as the state tells the cases apart: headers present give true even
    // if the transfer has failed since, a failure before them is thrown, and false means that the
    // time ran out.
    t.WaitUntil(lock, timeoutMs, [&t] { return t.headersReady; });
    if (t.headersReady) return true;
    if (t.failed) t.ThrowFailure();
    return false;
}

// `published` can be read without the mutex here because IsHeaderReady has just taken it: once
// headersReady is seen, the contents are complete and fixed. The getters below rely on the same.
int32_t CHttpResponseT::GetStatus() const { return IsHeaderReady() ? m_transfer->published.status : 0; }

std::string CHttpResponseT::GetStatusText() const {
    return IsHeaderReady() ? m_transfer->published.statusText : std::string();
}

// Names compare without regard to case, and index counts among the equal ones, so 1 gives the
// second Set-Cookie. The pointer stays valid as long as the Transfer lives.
const char* CHttpResponseT::GetHeader(std::string_view name, size_t index) const {
    if (!IsHeaderReady()) return nullptr;
    for (const auto& h : m_transfer->published.headers) {
        if (platform::EqualsNoCase(h.first, name)) {
            if (index == 0) return h.second.c_str();
            --index;
        }
    }
    return nullptr;
}

int64_t CHttpResponseT::GetContentLength() const {
    const char* value = GetHeader("Content-Length");
    if (!value || !*value) return -1;
    int64_t n = 0;
    for (const char* p = value; *p; ++p) {
        // Gives up before n * 10 + 9 could pass INT64_MAX. A character that is not a digit, as in
        // "12, 12", also makes the length unknown, which is -1.
        if (*p < '0' || *p > '9' || n > (INT64_MAX - 9) / 10) return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}

std::string CHttpResponseT::GetUrl() const { return IsHeaderReady() ? m_transfer->published.url : std::string(); }

int32_t CHttpResponseT::GetRedirectCount() const { return IsHeaderReady() ? m_transfer->published.redirects : 0; }

// Does not wait for data: the result is the number of bytes copied, 0 at the end, or kPending when
// nothing is there yet. A failure is thrown only after the bytes that came before it have been
// read.
int32_t CHttpResponseT::ReadContent(void* buffer, int32_t size) {
    Transfer& t = *m_transfer;
    std::lock_guard lock(t.mutex);
    if (size > 0 && t.readPos < t.pending.size()) {
        const size_t n = std::min(static_cast<size_t>(size), t.pending.size() - t.readPos);
        std::memcpy(buffer, t.pending.data() + t.readPos, n);
        t.readPos += n;
        if (t.readPos == t.pending.size()) {
            t.pending.clear();
            t.readPos = 0;
        } else if (t.readPos > (size_t{1} << 16)) {
            // Read bytes are cut off once more than 65536 have gathered. A reader that lags behind
            // thus does not keep the whole body in memory, and small reads do not each move the
            // rest.
            t.pending.erase(0, t.readPos);
            t.readPos = 0;
        }
        return static_cast<int32_t>(n);
    }
    // Reached with data waiting only when size is not positive.
    if (t.readPos < t.pending.size()) return kPending;
    if (t.failed) t.ThrowFailure();
    return t.finished ? 0 : kPending;
}

bool CHttpResponseT::WaitForData(int32_t timeoutMs) {
    Transfer& t = *m_transfer;
    std::unique_lock lock(t.mutex);
    t.WaitUntil(lock, timeoutMs, [&t] { return t.readPos < t.pending.size(); });
    // Also true after the end or a failure, so that the caller goes on to ReadContent, which
    // reports either.
    return t.readPos < t.pending.size() || t.finished;
}

bool CHttpResponseT::IsFinished() const {
    std::lock_guard lock(m_transfer->mutex);
    return m_transfer->finished;
}

CHttpPostStatT CHttpResponseT::GetPostStat() const {
    // These are two separate loads, so the pair may mix two progress reports.
    return CHttpPostStatT(m_transfer->posted.load(std::memory_order_relaxed),
                          m_transfer->total.load(std::memory_order_relaxed));
}

// Asks for the end and returns; the destructor is what waits for it.
void CHttpResponseT::Abort() { m_transfer->Abort(); }

// ---- CHttpClientT ----

namespace {

// Back to the default options, connections and caches kept. The list of cookie files goes first:
// this libcurl's reset forgets that list without freeing it. (Emptying it detaches the handle
// from the shared cookies, which stay as they are; Begin attaches it again.)
void ResetHandle(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
    curl_easy_reset(easy);
}

// Turns a refused option into an exception, so that no transfer starts without it; `what` names
// the option in the message.
void Check(CURLcode code, const char* what) {
    if (code != CURLE_OK)
        throw httpclientexceptionA(HTTPCLIENT_ERR_INIT, std::string("The transfer could not be set up (") + what + ")",
                                   static_cast<uint32_t>(code), curl_easy_strerror(code));
}

// Follows links, as stat does, and refuses directories, pipes and devices.
bool IsReadableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

}  // namespace

// The handles are made by the first transfer: a multi handle holds a pair of descriptors, and a
// process with thousands of idle workers would otherwise run out of them.
CHttpClientT::CHttpClientT() : m_options(GetDefaultOptions()) {}

CHttpClientT::~CHttpClientT() {
    // The order matters: first the transfer ends, then the thread, and only then the handles that
    // both use.
    if (auto active = m_active.lock()) active->Finish();
    m_runner.reset();
    // The finished transfer's buffers are gone: forget every option that points at them.
    if (m_easy) ResetHandle(static_cast<CURL*>(m_easy));
    if (m_multi) curl_multi_cleanup(static_cast<CURLM*>(m_multi));
    if (m_easy) curl_easy_cleanup(static_cast<CURL*>(m_easy));
}

bool CHttpClientT::ReleaseHandles() {
    // The runner lets go of a transfer just after its end; an ended transfer uses no handle any more.
    if (auto active = m_active.lock(); active && !active->HasEnded()) return false;
    // Joins the thread before the handles are freed.
    m_runner.reset();
    if (m_easy) ResetHandle(static_cast<CURL*>(m_easy));
    if (m_multi) curl_multi_cleanup(static_cast<CURLM*>(m_multi));
    if (m_easy) curl_easy_cleanup(static_cast<CURL*>(m_easy));
    // Null makes the next Begin create new handles; options, headers and parameters are kept.
    m_easy = nullptr;
    m_multi = nullptr;
    return true;
}

// Only stored here; Begin passes it on, so a running transfer keeps its agent.
void CHttpClientT::SetInternet(const std::string& agent) { m_agent = agent; }

void CHttpClientT::SetDefaultOptions(const HttpClientOptions& options) {
    auto& g = GetGlobal();
    std::lock_guard lock(g.optionsMutex);
    // A client copies the defaults when it is constructed, so a change reaches later clients only.
    g.defaults = options;
}

HttpClientOptions CHttpClientT::GetDefaultOptions() {
    auto& g = GetGlobal();
    std::lock_guard lock(g.optionsMutex);
    return g.defaults;
}

// Begin reads the list without emptying it, so one request does not use the header up.
void CHttpClientT::AddHeader(const std::string& name, const std::string& value) { m_headers.emplace_back(name, value); }

void CHttpClientT::AddParam(const std::string& name, const std::string& value, int32_t attribute) {
    // The attribute matters to an upload alone, where kParamFile makes the value a path. A GET
    // sends none of the parameters.
    m_params.push_back({name, value, attribute});
}

std::unique_ptr<CHttpResponseT> CHttpClientT::RequestGet(const std::string& url) {
    auto response = BeginGet(url);
    // This wait has no bound of its own: the transfer's time-outs and the abort check have to end
    // it. A failure before the headers is thrown from here.
    response->WaitForHeaders(-1);
    return response;
}

std::unique_ptr<CHttpResponseT> CHttpClientT::RequestPost(const std::string& url) {
    auto response = BeginPost(url);
    response->WaitForHeaders(-1);
    return response;
}

std::unique_ptr<CHttpResponseT> CHttpClientT::BeginGet(const std::string& url) { return Begin(Method::Get, url); }

std::unique_ptr<CHttpResponseT> CHttpClientT::BeginPost(const std::string& url) { return Begin(Method::Post, url); }

std::unique_ptr<CHttpResponseT> CHttpClientT::BeginUpload(const std::string& url) { return Begin(Method::Upload, url); }

std::unique_ptr<CHttpResponseT> CHttpClientT::Begin(Method method, const std::string& url) {
    auto& global = GetGlobal();
    // The easy handle serves one transfer at a time, so the previous one is aborted and waited for
    // even if its response is still held; that response keeps what it has received.
    if (auto active = m_active.lock()) active->Finish();
    m_active.reset();
    if (!m_easy) m_easy = curl_easy_init();
    if (!m_multi) m_multi = curl_multi_init();
    if (!m_easy || !m_multi || !global.share)
        throw httpclientexceptionA(HTTPCLIENT_ERR_INIT, "The transfer could not be set up");

    CURL* easy = static_cast<CURL*>(m_easy);
    // The handle may still point at the previous Transfer's callbacks data and buffers, which may
    // be gone by now.
    ResetHandle(easy);

    auto t = std::make_shared<Transfer>();
    t->easy = easy;
    t->multi = static_cast<CURLM*>(m_multi);
    // The functions are copied, so replacing them on the client affects the next transfer, not
    // this one.
    t->abortCheck = m_abortCheck;
    t->notify = m_notify;
    t->redirectCheck = m_redirectCheck;
    t->bodyGoes = method != Method::Get;
    t->maxBody = m_options.maxBodyBytes;
    // A setting of 25 becomes 10, and -1 becomes 0.
    const long redirects = std::clamp<long>(m_options.maxRedirects, 0, platform::http_detail::kRedirectLimit);
    // With a limit of 0 libcurl fails at the first redirect and no further answer comes, so that
    // answer must count as final and be published instead of passed over.
    t->followsRedirects = redirects > 0;

    Check(curl_easy_setopt(easy, CURLOPT_URL, url.c_str()), "address");
    Check(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"), "protocols");
    // Keeps a server from redirecting the client to another scheme, such as a local file.
    Check(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"), "redirect protocols");
    Check(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L), "redirects");
    Check(curl_easy_setopt(easy, CURLOPT_MAXREDIRS, redirects), "redirects");
    Check(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)), "version");
    Check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L), "tls");
    Check(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L), "tls");
    if (!m_options.caFile.empty()) Check(curl_easy_setopt(easy, CURLOPT_CAINFO, m_options.caFile.c_str()), "ca file");
    // Keeps libcurl from using signals for its time-outs, which does not suit a process with
    // several threads.
    Check(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L), "signals");
    // An abort while the name is being looked up: the lookup's thread is left to end on its own
    // rather than waited for (with an unreachable name server that wait lasts 10 to 20 s).
    Check(curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L), "lookup");
    // Behind an https proxy the proxy's reply to CONNECT is not the answer: its status line and
    // headers stay out of the header callback, which sees the server's alone.
    Check(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L), "proxy");
    Check(curl_easy_setopt(easy, CURLOPT_SHARE, global.share), "share");
    Check(curl_easy_setopt(easy, CURLOPT_COOKIEFILE, ""), "cookies");
    if (!m_agent.empty()) Check(curl_easy_setopt(easy, CURLOPT_USERAGENT, m_agent.c_str()), "agent");
    // Zero or less leaves libcurl's own default in place.
    if (m_options.connectTimeoutMs > 0)
        Check(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_options.connectTimeoutMs)),
              "connect time-out");
    // The two only work as a pair: a speed below the limit for that many seconds ends the transfer
    // as timed out.
    if (m_options.lowSpeedLimit > 0 && m_options.lowSpeedTimeSec > 0) {
        Check(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(m_options.lowSpeedLimit)), "speed");
        Check(curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_options.lowSpeedTimeSec)), "speed");
    }
    const int32_t totalMs = method == Method::Upload ? m_options.uploadTimeoutMs : m_options.totalTimeoutMs;
    if (totalMs > 0) Check(curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(totalMs)), "time-out");
    // From here on the handle holds raw pointers into t. The runner's reference keeps t alive
    // during the run, and ResetHandle clears the pointers before the handle is used again.
    Check(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errorBuffer), "errors");
    Check(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, platform::http_detail::HeaderCallback), "headers");
    Check(curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get()), "headers");
    Check(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, platform::http_detail::WriteCallback), "body");
    Check(curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get()), "body");
    // 0 turns on the progress calls, which libcurl leaves off by default.
    Check(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L), "progress");
    Check(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, platform::http_detail::ProgressCallback), "progress");
    Check(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t.get()), "progress");

    for (const auto& h : m_headers)
        t->headerList = curl_slist_append(t->headerList, (h.first + ": " + h.second).c_str());
    // No "Expect: 100-continue" pause before a request body.
    t->headerList = curl_slist_append(t->headerList, "Expect:");
    // libcurl keeps just the pointer to the list, so the Transfer owns it and frees it in its
    // destructor.
    Check(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headerList), "headers");

    switch (method) {
        case Method::Get: Check(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L), "get"); break;
        case Method::Post: {
            std::vector<std::pair<std::string, std::string>> fields;
            fields.reserve(m_params.size());
            for (const auto& p : m_params) fields.emplace_back(p.name, p.value);
            const std::string body = CHttpToolA::BuildFormBody(fields);
            Check(curl_easy_setopt(easy, CURLOPT_POST, 1L), "post");
            // The size must be set before COPYPOSTFIELDS, which copies that many bytes. The copy
            // is needed because `body` ends with this block.
            Check(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())), "post");
            Check(curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str()), "post");
            break;
        }
        case Method::Upload: {
            // Owned by t at once, so an exception below frees it together with the parts added so
            // far.
            t->mime = curl_mime_init(easy);
            if (!t->mime) throw httpclientexceptionA(HTTPCLIENT_ERR_INIT, "The transfer could not be set up");
            for (const auto& p : m_params) {
                curl_mimepart* part = curl_mime_addpart(t->mime);
                if (!part) throw httpclientexceptionA(HTTPCLIENT_ERR_INIT, "The transfer could not be set up");
                Check(curl_mime_name(part, p.name.c_str()), "form field");
                if (p.attribute == kParamFile) {
                    // Checked before the start, so the caller gets an error that names the file
                    // rather than a transfer that breaks off.
                    if (!IsReadableFile(p.value))
                        throw httpclientexceptionA(HTTPCLIENT_ERR_FILE, "A file to upload cannot be read: " + p.value);
                    // Hands over the path only; the contents are read while sending, so the file
                    // must stay in place until then.
                    Check(curl_mime_filedata(part, p.value.c_str()), "form file");
                } else {
                    // The length is given, so zero bytes within the value are kept.
                    Check(curl_mime_data(part, p.value.data(), p.value.size()), "form field");
                }
            }
            Check(curl_easy_setopt(easy, CURLOPT_MIMEPOST, t->mime), "upload");
            break;
        }
    }

    try {
        if (!m_runner) m_runner = std::make_unique<platform::http_detail::Runner>();
        // If the thread cannot be made, t has not been handed over and is freed without waiting
        // while the exception leaves.
        m_runner->Start(t);
    } catch (const std::system_error& e) {
        throw httpclientexceptionA(HTTPCLIENT_ERR_INIT, std::string("The transfer could not be started: ") + e.what());
    }
    // Kept as a weak reference: the client can find the Transfer while the response or the runner
    // holds it, but does not keep it alive.
    m_active = t;
    return std::unique_ptr<CHttpResponseT>(new CHttpResponseT(std::move(t)));
}

namespace {

// Runs `use` with a handle on the shared cookie store.
template <typename Use>
void WithCookieHandle(Use use) {
    auto& global = GetGlobal();
    if (!global.share) return;
    // A short-lived handle of its own, so the cookie store can be used while clients' handles are
    // busy with transfers.
    CURL* easy = curl_easy_init();
    if (!easy) return;
    curl_easy_setopt(easy, CURLOPT_SHARE, global.share);
    use(easy);
    curl_easy_cleanup(easy);
}

}  // namespace

void CHttpClientT::ClearSessionCookies() {
    // The store is process-wide, so this affects every client. "SESS" is libcurl's command for
    // dropping the cookies that have no expiry time.
    WithCookieHandle([](CURL* easy) { curl_easy_setopt(easy, CURLOPT_COOKIELIST, "SESS"); });
}

void CHttpClientT::ClearAllCookies() {
    WithCookieHandle([](CURL* easy) { curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL"); });
}

std::vector<std::string> CHttpClientT::GetCookies() {
    std::vector<std::string> cookies;
    WithCookieHandle([&cookies](CURL* easy) {
        curl_slist* list = nullptr;
        // Each entry is one cookie as a line in the Netscape cookie file format. The list is a
        // copy that has to be freed here.
        if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &list) == CURLE_OK) {
            for (curl_slist* p = list; p; p = p->next) cookies.emplace_back(p->data);
            curl_slist_free_all(list);
        }
    });
    return cookies;
}

bool CHttpClientT::SetCookie(const std::string& line) {
    bool ok = false;
    // Accepts a line as GetCookies returns it or a "Set-Cookie:" header. "ALL" and "SESS" would
    // act as the commands above. The result stays false when there is no share or handle.
    WithCookieHandle([&](CURL* easy) { ok = curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str()) == CURLE_OK; });
    return ok;
}

HttpRedirect CHttpClientT::DescribeRedirect(int32_t status, const std::string& from, const std::string& location) {
    return platform::http_detail::DescribeRedirect(status, from, location);
}

const char* CHttpClientT::GetTransportErrorText(uint32_t code) {
    // 0 means success and has no error text; the upper bound keeps the cast below within the
    // enumeration.
    if (code == 0 || code >= static_cast<uint32_t>(CURL_LAST)) return nullptr;
    return curl_easy_strerror(static_cast<CURLcode>(code));
}

// ---- CHttpToolA ----

std::string CHttpToolA::UrlEncode(std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // The bytes are taken as unsigned, since a negative char would give an index outside kHex.
    // Each byte of a UTF-8 character is escaped by itself.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first: a slash, 0x2F, becomes %2F, and a space becomes %20 rather than a
            // plus sign.
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string CHttpToolA::BuildFormBody(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& f : fields) {
        // Each field adds at least its "=", so the body is empty only before the first one. The
        // fields a = "1 2" and b = "" give "a=1%202&b=".
        if (!body.empty()) body += '&';
        body += UrlEncode(f.first);
        body += '=';
        body += UrlEncode(f.second);
    }
    return body;
}
