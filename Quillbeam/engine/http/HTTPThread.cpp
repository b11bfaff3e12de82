/*
 * Runs HTTP requests, one at a time, from a thread's command loop. Begin sends a request and
 * follows redirects until a 200 marks the transfer as busy; from then on each loop turn that is
 * not paused and carries no command of its own calls PollResponse, which gathers the body in
 * m_responseBuffer and hands the outcome to OnTransferEnded. m_busy ties the steps together: while
 * it is set, operations are deferred and the loop polls instead of calling OnIdle. Exceptions from
 * a step end in RecoverFromStep, so the loop outlives them.
 */
#include "Quillbeam/engine/http/HTTPThread.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>

#include "Quillbeam/engine/buffer/StringTokenizer.h"
#include "Quillbeam/engine/log/LogFile.h"
#include "Quillbeam/engine/text/Markup.h"
#include "Quillbeam/engine/text/TextFormat.h"
#include "platform/core/AsciiCase.h"

namespace {

// Begin counts from 0 and refuses at this value, so ten redirects are followed and the eleventh
// 302 fails.
constexpr int kRedirectLimit = 10;
// Bytes taken from the transfer per read. Kept small: the block lives on the thread's stack, and
// stack pages once touched stay resident for the thread's whole life.
constexpr int32_t kReadBlock = 4096;

using platform::ContainsNoCase;
using platform::StartsWithNoCase;

std::string TooLargeText() { return "The response is larger than " + std::to_string(CBuffer::kMaxSize) + " bytes"; }

}  // namespace

CHTTPThread::CHTTPThread(void* owner, Param parameter) : CThread(owner, parameter) {}

CHTTPThread::~CHTTPThread() = default;

// Both callbacks capture this, so the client must not outlive the object. The abort check lets a
// stop request reach a call in progress, and the notification wakes the loop so that it polls
// before its wait has run out.
void CHTTPThread::CreateClient() {
    m_response.reset();
    m_client = std::make_unique<CHttpClientT>();
    m_client->SetInternet(kAgentText);
    HttpClientOptions options = m_client->GetOptions();
    options.maxBodyBytes = CBuffer::kMaxSize;
    m_client->SetOptions(options);
    m_client->SetAbortCheck([this] { return StopRequested(); });
    m_client->SetNotify([this] { WakeThread(); });
}

void CHTTPThread::DeleteClient() {
    m_response.reset();
    m_client.reset();
    m_busy = false;
}

// An empty body makes this a GET, any other a POST. Returns 1 when a body is ready to be polled, 3
// for a 404 and 2 for other failures; error is filled for 2 and 3.
int CHTTPThread::BeginRequest(const std::string& url, const std::string& body, std::string& error) {
    return Begin(url, &body, nullptr, error, 0);
}

// Always begins as a POST, even with no fields. An empty check is passed on as null, because Begin
// tests the pointer and would otherwise call an empty function.
int CHTTPThread::BeginPostRequest(const std::string& url, const FormFields& fields, std::string& error,
                                  const HttpRedirectCheck& redirectCheck) {
    return Begin(url, nullptr, &fields, error, 0, redirectCheck ? &redirectCheck : nullptr);
}

int CHTTPThread::Begin(const std::string& url, const std::string* body, const FormFields* fields, std::string& error,
                       int redirects, const HttpRedirectCheck* redirectCheck) {
    // Cleared before anything can fail, so that a request that does not start leaves no transfer
    // for the loop to poll.
    m_busy = false;
    m_done = false;
    m_response.reset();
    if (!m_client) {
        error = "HTTP ERROR: Unable to initiate the HTTP request";
        return 2;
    }
    try {
        // The client is reused from request to request; without this the parameters and headers of
        // the last one would go out again.
        m_client->ClearParam();
        m_client->ClearHeader();
        m_client->AddHeader("Accept-Language", "en-us,en;q=0.5");
        m_client->AddHeader("Accept-Charset", "ISO-8859-1,utf-8;q=0.7,*;q=0.7");
        m_client->AddHeader("Cache-Control", "max-age=0");
        if (redirectCheck)
            m_client->SetRedirectCheck(*redirectCheck);
        else
            m_client->ClearRedirectCheck();
        bool post = false;
        if (fields) {
            post = true;
            for (const auto& field : *fields) m_client->AddParam(field.first, field.second, CHttpClientT::kParamText);
        } else if (body && !body->empty()) {
            post = true;
            SetPostParameters(*m_client, *body);
        }

        // Cut down to the whole second, though kept in milliseconds: a start at 5.730 s is stored
        // as 5.000 s.
        m_requestStart = std::chrono::time_point_cast<std::chrono::milliseconds>(
            std::chrono::floor<std::chrono::seconds>(platform::GetClock().Now()));
        m_response = post ? m_client->RequestPost(url) : m_client->RequestGet(url);
        if (!m_response) {
            error = "HTTP ERROR: Unable to initiate the HTTP request";
            return 2;
        }
        if (m_httpLog && m_response->GetRedirectCount() > 0)
            m_httpLog->Log("redirect requested: %s", m_response->GetUrl().c_str());

        const int32_t status = m_response->GetStatus();
        // Only a 302 is followed here; any other status but 200 ends as an error below.
        if (status == 302) {
            const char* location = m_response->GetHeader("Location");
            if (!location || !*location)
                throw httpclientexceptionA(HTTPCLIENT_ERR_REDIRECT, "The redirect gives no location");
            if (redirects >= kRedirectLimit) throw httpclientexceptionA(HTTPCLIENT_ERR_REDIRECT, "Too many redirects");
            // Copied while the response still exists, since the header's text may go with it at
            // the reset below.
            const std::string next = location;
            if (redirectCheck && !(*redirectCheck)(CHttpClientT::DescribeRedirect(status, m_response->GetUrl(), next)))
                throw httpclientexceptionA(HTTPCLIENT_ERR_REDIRECT, "The redirect to " + next + " was refused");
            m_response.reset();
            if (m_httpLog) m_httpLog->Log("redirect requested: %s", next.c_str());
            // Neither body nor fields are passed on, so a POST answered with a 302 continues as a
            // plain GET. The redirect check stays in force for the next hop.
            return Begin(next, nullptr, nullptr, error, redirects + 1, redirectCheck);
        }
        // Success here means only that the headers have come. The body is left to PollResponse,
        // and the wait is changed so that the loop comes round at the transfer's pace.
        if (status == 200) {
            m_currentWait = kTransferWait;
            m_busy = true;
            (void)m_response->GetContentLength();
            m_responseBuffer.Reset();
            return 1;
        }
        // The error is used as markup, so text that came from the server is escaped before it goes
        // in.
        error = "HTTP ERROR: " + EscapeMarkup(m_response->GetStatusText());
        m_response.reset();
        return status == 404 ? 3 : 2;
    } catch (const httpclientexceptionA& e) {
        m_response.reset();
        error = StringPrintf("<br><br>HTTP Client Error %d (%s - <i>%s</i>)", e.LastError(),
                             EscapeMarkup(e.GetErrorMessage()).c_str(), EscapeMarkup(GetClientErrorText(e)).c_str());
        return 2;
    }
}

// Returns false when the body would pass the limit or the buffer cannot grow. Were the limit 100
// and the capacity 64, doubling would ask for 128 and fail, so the buffer is grown to exactly 100.
// The sum is made in 64 bits so that it cannot overflow.
bool CHTTPThread::AppendBody(const char* bytes, int32_t count) {
    if (m_responseBuffer.Append(bytes, count)) return true;
    // Growth by doubling stops short of the limit; the last step goes straight to it.
    const int64_t needed = int64_t{m_responseBuffer.GetLength()} + count;
    if (needed > CBuffer::kMaxSize || m_responseBuffer.GetCapacity() >= CBuffer::kMaxSize) return false;
    return m_responseBuffer.Grow(CBuffer::kMaxSize) && m_responseBuffer.Append(bytes, count);
}

// Needs the response's header, so it has to be asked before EndTransfer lets the response go;
// after that it answers false.
bool CHTTPThread::IsUtf8Response() const {
    if (!m_response) return false;
    const char* type = m_response->GetHeader("Content-Type");
    return type && ContainsNoCase(type, "charset=utf-8");
}

// Restores the idle state after success or failure alike. m_busy is cleared before the deferred
// commands go back, so that they are run and not deferred again.
void CHTTPThread::EndTransfer() {
    m_busy = false;
    m_currentWait = m_idleWait;
    m_response.reset();
    ReleaseDeferredCommands();
}

// Returns 0 while more is to come, 1 when the body is complete and 2 on failure. It reads on until
// nothing is pending, so one wake can take many blocks.
int CHTTPThread::PollResponse(std::string& error) {
    if (!m_busy || !m_response) {
        error = "HTTP ERROR: Unable to initiate the HTTP request";
        return 2;
    }
    try {
        char block[kReadBlock];
        for (;;) {
            const int32_t n = m_response->ReadContent(block, kReadBlock);
            if (n == CHttpResponseT::kPending) return 0;
            if (n == 0) break;
            if (!AppendBody(block, n)) throw httpclientexceptionA(HTTPCLIENT_ERR_TOO_LARGE, TooLargeText());
        }
        // Folded once over the whole body, because a character's bytes may be split between two
        // reads.
        if (IsUtf8Response()) m_responseBuffer.FoldUtf8();
        m_done = true;
        EndTransfer();
        return 1;
    } catch (const httpclientexceptionA& e) {
        // What arrived before the failure stays in the buffer, folded like a complete body.
        if (IsUtf8Response()) m_responseBuffer.FoldUtf8();
        error = StringPrintf("HTTP Error %d (%s)", e.LastError(), EscapeMarkup(e.GetErrorMessage()).c_str());
        SetActivityStatus(THREAD_STATUS_RUNNING);
        EndTransfer();
        return 2;
    }
}

// A wake without a command does not cut an idle wait short: woken after 300.5 ms of 1000, it waits
// the remaining 699.5 ms, rounded up to 700. Rounding down would turn the last fraction of a
// millisecond into a run of zero waits. During a transfer it returns at once, since the wake may
// mean new data.
void CHTTPThread::WaitForCommandOrIdle(uint32_t& command, Param& parameter, int32_t wait) {
    const auto waitEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
    for (;;) {
        WaitForThreadCommand(command, parameter, wait);
        if (command != THREAD_CMD_IDLE || m_busy) return;
        const auto now = std::chrono::steady_clock::now();
        if (now >= waitEnd) return;
        wait = static_cast<int32_t>(std::chrono::ceil<std::chrono::milliseconds>(waitEnd - now).count());
    }
}

// --- Command loop ------------------------------------------------------------------------------------

int CHTTPThread::ThreadProcedure() {
    try {
        CreateClient();
    } catch (...) {
        // No client: every request fails at its begin step, and the loop still serves commands.
        m_client.reset();
    }
    // A failed start does not end the thread: it is reported like a failed step and the loop
    // begins all the same.
    try {
        OnThreadStart();
    } catch (const std::exception& e) {
        RecoverFromStep(THREAD_CMD_START, e.what());
    } catch (const char* text) {
        RecoverFromStep(THREAD_CMD_START, text);
    } catch (...) {
        RecoverFromStep(THREAD_CMD_START, nullptr);
    }

    for (;;) {
        int32_t wait = m_idleWait;
        try {
            wait = GetLoopWait();
        } catch (...) {
            // The plain wait: a transfer in flight keeps its short one.
            wait = m_currentWait;
        }
        uint32_t command = 0;
        Param parameter = 0;
        WaitForCommandOrIdle(command, parameter, wait);
        // Tested before RunLoopStep, so a running transfer cannot defer a stop.
        if (command == THREAD_CMD_STOP) break;
        RunLoopStep(command, parameter, GetActivityStatus());
    }

    try {
        OnThreadEnd();
    } catch (...) {
        // The thread ends anyway.
    }
    // Comes after OnThreadEnd, which can therefore still use the client.
    DeleteClient();
    return 0;
}

// One turn does one thing: a command, an idle call or a poll. The status is the one read before
// the step, so OnTransferEnded gets that value even when PollResponse has set the status to
// running after an error.
void CHTTPThread::RunLoopStep(uint32_t command, Param parameter, int32_t status) {
    try {
        // An operation that arrives while a transfer runs waits until the transfer has ended
        // (PollResponse puts it back then, ahead of what was posted after it); this turn polls the
        // transfer.
        if (m_busy && IsDeferredDuringTransfer(command)) {
            DeferThreadCommand(command, parameter);
            command = THREAD_CMD_IDLE;
        }
        if (HandleKitCommand(command)) return;
        if (command != THREAD_CMD_IDLE) {
            OnThreadCommand(command, parameter);
            return;
        }
        // A paused thread still serves commands, but a transfer in flight is left unread until the
        // pause ends.
        if (status == THREAD_STATUS_PAUSED) return;
        if (!m_busy) {
            OnIdle();
            return;
        }
        std::string error;
        if (const int result = PollResponse(error); result != 0) OnTransferEnded(status, result, error);
    } catch (const std::exception& e) {
        RecoverFromStep(command, e.what());
    } catch (const char* text) {
        RecoverFromStep(command, text);
    } catch (...) {
        RecoverFromStep(command, nullptr);
    }
}

// Called from catch handlers, so it must not throw itself. EndTransfer puts the deferred commands
// back first; the run command is pushed afterwards and so stands ahead of them. A null text means
// an unknown exception type, an empty one becomes "(no text)".
void CHTTPThread::RecoverFromStep(uint32_t command, const char* what) {
    try {
        m_response.reset();
        m_done = false;
        EndTransfer();
        PushFrontThreadCommand(THREAD_CMD_RUN, 0);
        const std::string text = what ? (*what ? what : "(no text)") : "an exception of unknown type";
        OnStepException(command, text);
    } catch (...) {
        // Nothing more can be done for this step; the loop goes on.
    }
}

// --- Owner messages ------------------------------------------------------------------------------

intptr_t CHTTPThread::SendOwnerMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    // Without an owner the result is 0, which a caller cannot tell from a handler that answered 0.
    IEngineOwner* owner = GetOwner();
    return owner ? owner->SendMessage(message, wParam, lParam) : 0;
}

void CHTTPThread::PostOwnerMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (IEngineOwner* owner = GetOwner()) owner->PostMessage(message, wParam, lParam);
}

void CHTTPThread::PostOwnerGridMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (IEngineOwner* owner = GetOwner()) owner->PostGridMessage(message, wParam, lParam);
}

// --- Response ------------------------------------------------------------------------------------

void CHTTPThread::ReleaseResponseBuffer() {
    // A running transfer is still filling the buffer, and one no larger than its initial size has
    // nothing to give back.
    if (m_busy || m_responseBuffer.GetCapacity() <= CBuffer::kInitialSize) return;
    // The old block goes with the temporary (wiped first when the buffer's flags ask for it).
    try {
        m_responseBuffer = CBuffer(m_responseBuffer.GetFlags());
    } catch (const char*) {
        // Out of memory for the small block: the large one stays.
    }
}

// Turns the Latin-1 non-breaking space into a plain one, in the returned copy only. It works byte
// by byte, so it relies on UTF-8 bodies having been folded already.
std::string CHTTPThread::GetResponseText() const {
    std::string text = m_responseBuffer.GetString();
    std::replace(text.begin(), text.end(), '\xA0', ' ');
    return text;
}

// Prefers the exception's own transport text and looks the code up only when that is empty.
std::string CHTTPThread::GetClientErrorText(const httpclientexceptionA& e) {
    std::string text;
    if (e.GetTransportError() != 0) {
        if (!e.GetTransportText().empty()) {
            text = e.GetTransportText();
        } else {
            char buffer[512];
            FormatWinInetErrorText(buffer, sizeof buffer, e.GetTransportError(), nullptr);
            text = buffer;
        }
    } else {
        text = "No additional info";
    }
    // Trims the line end such messages often carry: in "Timeout.\r\n" the last kept character is
    // at 7, so erasing starts at 8. A text of nothing but white space becomes empty.
    const size_t end = text.find_last_not_of("\n \t\r");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// Splits each pair at its first equals sign: "a=1=2&b" gives a the value "1=2" and b an empty one.
int CHTTPThread::SetPostParameters(CHttpClientT& client, const std::string& body) {
    CStringTokenizer tokens(body, "&");
    std::string token;
    while (tokens.NextToken(token)) {
        const size_t equals = token.find('=');
        if (equals == std::string::npos)
            client.AddParam(token, "", CHttpClientT::kParamText);
        else
            client.AddParam(token.substr(0, equals), token.substr(equals + 1), CHttpClientT::kParamText);
    }
    return 0;
}

// A server that brings its own http or https prefix, in any letter case, keeps it and the scheme
// is ignored. Otherwise the two are joined with nothing between, so the scheme must include its
// separator.
std::string CHTTPThread::ServerUrl(std::string_view server, std::string_view scheme) {
    if (StartsWithNoCase(server, "http://") || StartsWithNoCase(server, "https://")) return std::string(server);
    std::string url(scheme);
    url += server;
    return url;
}

// The result is zero-terminated whenever size is at least 1. The prefix has first claim on the
// room: with size 8 and a prefix of 10 characters, 7 are kept and no error text follows.
void FormatWinInetErrorText(char* buffer, size_t size, uint32_t code, const char* prefix) {
    if (!buffer || size == 0) return;
    buffer[0] = '\0';
    if (size == 1) return;
    size_t length = 0;
    if (prefix && *prefix) {
        length = std::min(std::strlen(prefix), size - 1);
        std::memcpy(buffer, prefix, length);
        buffer[length] = '\0';
    }
    if (length < size - 1) {
        if (const char* text = CHttpClientT::GetTransportErrorText(code))
            std::snprintf(buffer + length, size - length, "%s", text);
        else
            std::snprintf(buffer + length, size - length, "Error Code is %u, FormatMessage Error Code is %u", code, 0u);
    }
}
