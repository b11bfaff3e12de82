// CHTTPThread: the base of the workers that talk to the auction site (the auction worker and
// the sign-in thread, later the upload and report workers). Each such thread has one HTTP client
// of its own and runs every HTTP operation in three steps on its own thread:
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
// The command loop is this class's ThreadProcedure; the derived class fills it in through hooks
// (see "Command loop hooks" below). One turn of the loop: wait for a command or the idle time
// (GetLoopWait); keep aside an operation command that arrives while a transfer runs
// (IsDeferredDuringTransfer: DeferThreadCommand, and the turn polls the transfer instead;
// PollResponse puts the kept commands back when the transfer ends, in the order they came and
// ahead of what was posted after them, so the turn that finds the end reorders nothing);
// answer the kit's own commands; then dispatch (OnThreadCommand), poll the transfer and hand a
// finished one to OnTransferEnded, or make the idle tick (OnIdle). Every step runs inside a
// catch-all: an exception of any type (CBuffer throws a plain const char* when memory runs out)
// ends the transfer in flight, puts THREAD_CMD_RUN at the front and goes to OnStepException,
// and the loop goes on with the next command.
//
// Messages to the owner (the main dialog) go through SendOwnerMessage, PostOwnerMessage and
// PostOwnerGridMessage, which do nothing while no owner is set.
//
// All clients of the process share one cookie store, so the auction workers bid under the
// sign-in thread's session.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quillbeam/engine/EngineOwner.h"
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
    // (a value may hold "&" and "="). Results as BeginRequest. `redirectCheck`, when given, is
    // offered every redirect of this request (also one this class follows itself); a refused one
    // ends the request with 2, nothing sent to its address.
    int BeginPostRequest(const std::string& url, const FormFields& fields, std::string& error,
                         const HttpRedirectCheck& redirectCheck = {});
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

    // The main dialog, which the worker asks (signed in? sign-in busy?) and notifies. Set before
    // the thread starts; it outlives the thread. Without an owner nothing is sent or posted.
    void SetOwner(IEngineOwner* owner) { m_engineOwner.store(owner); }
    IEngineOwner* GetOwner() const { return m_engineOwner.load(); }

    // Sends a message to the owner and waits until its handler has run; 0 without an owner (and,
    // by the owner's rule, once the interface is shutting down). lParam may point at something on
    // the caller's stack (valid while the handler runs).
    intptr_t SendOwnerMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
    // Queues a message for the main dialog (never a pointer in the parameters).
    void PostOwnerMessage(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
    // Queues a message for the auction grid window.
    void PostOwnerGridMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);

protected:
    // --- Command loop hooks (all called on the thread) -------------------------------------------

    // At the start of the loop, after the client was created (the client may be missing when it
    // could not be made; requests then fail at their begin step).
    virtual void OnThreadStart() {}
    // After THREAD_CMD_STOP, before the client is deleted.
    virtual void OnThreadEnd() {}
    // The wait for the next command, milliseconds. The default: m_currentWait.
    virtual int32_t GetLoopWait() { return m_currentWait; }
    // True for the operation commands that must wait for the end of a transfer in flight.
    virtual bool IsDeferredDuringTransfer(uint32_t command) const = 0;
    // Runs a command that is neither the kit's own nor THREAD_CMD_IDLE.
    virtual void OnThreadCommand(uint32_t command, Param parameter) = 0;
    // The idle tick: the wait ran out with no transfer in flight and the thread not paused.
    virtual void OnIdle() {}
    // A transfer has ended (PollResponse gave `result`, 1 or 2, and filled `error` on failure);
    // `status` is the activity status read before the poll and picks the done handler.
    virtual void OnTransferEnded(int32_t status, int result, std::string& error) = 0;
    // A step threw; the transfer in flight (if any) has been ended, the kept commands are queued
    // again and THREAD_CMD_RUN is at the front. Log `what` and leave the derived state sane.
    // Must not throw (what it throws is dropped).
    virtual void OnStepException(uint32_t command, const std::string& what) = 0;

    // The command loop; see the top of this file.
    int ThreadProcedure() override;
    // One turn of the loop for a command taken from the queue (any but THREAD_CMD_STOP), inside
    // the catch-all. `status` is the activity status read when the command was taken.
    void RunLoopStep(uint32_t command, Param parameter, int32_t status);

    // Waits up to `wait` milliseconds for a command. A wake-up without a command (a transfer
    // that has ended may still wake the thread) does not end the wait early unless a transfer is
    // in flight, so the idle step comes only when the whole wait has run out.
    void WaitForCommandOrIdle(uint32_t& command, Param& parameter, int32_t wait);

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
              int redirects, const HttpRedirectCheck* redirectCheck = nullptr);
    bool AppendBody(const char* bytes, int32_t count);
    bool IsUtf8Response() const;
    void EndTransfer();
    // After a step threw: the transfer in flight ends unread and the loop is ready again.
    void RecoverFromStep(uint32_t command, const char* what);

    CLogFile* m_httpLog = nullptr;
    std::atomic<IEngineOwner*> m_engineOwner{nullptr};
};

// Writes `prefix` and then the transfer library's text for `code` into `buffer` (at most `size`
// bytes, always terminated); "Error Code is %u, FormatMessage Error Code is %u" when the library
// has no text for the code.
void FormatWinInetErrorText(char* buffer, size_t size, uint32_t code, const char* prefix);
