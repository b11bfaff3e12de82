// CHTTPThread: the base of the workers that talk to the auction site (the auction worker and
// the sign-in thread). Each such thread has one HTTP client of its own and runs every HTTP
// operation in three steps on its own thread:
//
// 1. A begin step sets its activity status, clears m_done, builds the address (and form) and
//    calls BeginRequest: 1 the transfer runs, 2 it failed (error text filled), 3 HTTP 404.
//    BeginRequest waits for the status and headers (bounded by the client's time-outs, and cut
//    short when the thread is asked to stop); the body then arrives in the background.
// 2. While m_busy is set, every THREAD_CMD_IDLE of the command loop calls PollResponse, which
//    never blocks: 0 the transfer goes on, 1 complete (m_done set), 2 failed (error text
//    filled). While a transfer runs m_currentWait is kTransferWait, and the transfer wakes the
//    loop (WakeThread) as soon as body bytes, the end or a failure arrive, so the loop neither
//    spins nor lags.
// 3. The done handler of the operation tests m_done and reads GetResponseText or
//    GetResponseBuffer.
//
// Operation commands that arrive while m_busy is set should be kept aside with
// DeferThreadCommand (not posted again at once, which would keep the loop turning for the whole
// transfer); PollResponse puts them back at the back of the queue when the transfer ends.
//
// All clients of the process share one cookie store, so the auction workers bid under the
// sign-in thread's session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quillbeam/engine/buffer/Buffer.h"
#include "platform/core/Clock.h"
#include "platform/core/HttpClient.h"
#include "platform/core/Thread.h"

class CLogFile;

class CHTTPThread : public CThread {
public:
    using FormFields = std::vector<std::pair<std::string, std::string>>;

    // The agent text of both workers; the words "User-Agent: " belong to it.
    static constexpr const char* kAgentText =
        "User-Agent: Mozilla/5.0 (Windows; U; Windows NT 5.2; en-US; rv:1.8.0.6) Gecko/20060728 Firefox/1.5.0.6";
    // m_currentWait while a transfer runs. The transfer wakes the loop itself; this only bounds
    // the wait should a wake-up ever be missed.
    static constexpr int32_t kTransferWait = 50;

    CHTTPThread(void* owner, Param parameter);
    ~CHTTPThread() override;

    // The thread's client: created with the agent text by the derived ThreadProcedure at its
    // start, deleted at its end (also by the destructor, should the procedure not have done it).
    // The client's transfers are aborted when the thread is asked to stop, and wake the thread
    // when data arrive.
    void CreateClient();
    void DeleteClient();

    // GET of `url` when `body` is empty, else a url-encoded POST of the name=value pairs of
    // `body` (split as SetPostParameters does). 1 started, 2 failed, 3 HTTP 404.
    int BeginRequest(const std::string& url, const std::string& body, std::string& error);
    // A url-encoded POST of the given pairs, each name and value percent-encoded as it stands
    // (a value may hold "&" and "="). Results as BeginRequest.
    int BeginPostRequest(const std::string& url, const FormFields& fields, std::string& error);
    // Takes the body bytes that have arrived. 0 the transfer goes on, 1 complete, 2 failed.
    // Call only while m_busy is set.
    int PollResponse(std::string& error);

    // The body as text (up to its first 0 byte), every byte 0xA0 replaced by a space.
    std::string GetResponseText() const;
    CBuffer* GetResponseBuffer() { return &m_responseBuffer; }
    const CBuffer* GetResponseBuffer() const { return &m_responseBuffer; }
    // Gives back the block of the last response (a page may be hundreds of kilobytes) and keeps
    // an empty buffer of the initial size. For a thread whose operation is over, so that an idle
    // worker does not hold its largest page for ever. Not while a transfer runs.
    void ReleaseResponseBuffer();

    // The detail of a client failure: the transfer library's text for it, or
    // "No additional info"; trailing white space removed.
    static std::string GetClientErrorText(const httpclientexceptionA& e);
    // Splits a url-encoded body into the client's parameters: tokens at "&" (runs of "&" count as
    // one, empty tokens skipped); a token without "=" is a name with an empty value, else the
    // name is what precedes the first "=" and the value all that follows. Returns 0.
    static int SetPostParameters(CHttpClientT& client, const std::string& body);
    // A server site value as an address prefix: used as it stands when it begins with "http://"
    // or "https://" (in any case), else `scheme` ("http://" or "https://") is put in front.
    static std::string ServerUrl(std::string_view server, std::string_view scheme = "http://");

    // Where the HTTP layer writes its own lines (the address a request was redirected to); the
    // derived class passes its log. Not owned; null writes nothing.
    void SetHttpLog(CLogFile* log) { m_httpLog = log; }

protected:
    // Waits up to `wait` milliseconds for a command. A wake-up without a command (a transfer
    // that has ended may still wake the thread) does not end the wait early unless a transfer is
    // in flight, so the idle step comes only when the whole wait has run out.
    void WaitForCommandOrIdle(uint32_t& command, Param& parameter, int32_t wait);

    int ThreadProcedure() override = 0;

    std::unique_ptr<CHttpClientT> m_client;
    std::unique_ptr<CHttpResponseT> m_response;  // the transfer in flight
    bool m_busy = false;                         // a transfer is in flight: poll it
    bool m_done = false;                         // the last transfer was read to its end
    int32_t m_currentWait = 0;                   // the wait of the command loop, milliseconds
    int32_t m_idleWait = 200;                    // m_currentWait when no transfer runs
    platform::WallTime m_requestStart{};         // when the last request was sent, whole seconds
    CBuffer m_responseBuffer{0};                 // the body of the last response

private:
    int Begin(const std::string& url, const std::string* body, const FormFields* fields, std::string& error,
              int redirects);
    bool AppendBody(const char* bytes, int32_t count);
    bool IsUtf8Response() const;
    void EndTransfer();

    CLogFile* m_httpLog = nullptr;
};

// Writes `prefix` and then the transfer library's text for `code` into `buffer` (at most `size`
// bytes, always terminated); "Error Code is %u, FormatMessage Error Code is %u" when the library
// has no text for the code.
void FormatWinInetErrorText(char* buffer, size_t size, uint32_t code, const char* prefix);
