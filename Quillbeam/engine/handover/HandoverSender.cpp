#include "Quillbeam/engine/handover/HandoverSender.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

namespace {

std::atomic<HandoverWrittenHook> g_writtenHook{nullptr};

}  // namespace

void SetHandoverWrittenHookForTest(HandoverWrittenHook hook) { g_writtenHook.store(hook); }

bool CHandoverObjects::Open(std::string& error) {
    Close();
    const bool made = m_request.Open(kHandoverRequestEventName) && m_reply.Open(kHandoverReplyEventName) &&
                      m_senderMutex.Open(kHandoverSenderMutexName) &&
                      m_mapping.Open(kHandoverMappingName, sizeof(HandoverBlock));
    if (made) return true;
    for (const std::string* text : {&m_request.Error(), &m_reply.Error(), &m_senderMutex.Error(), &m_mapping.Error()}) {
        if (!text->empty()) error = *text;
    }
    Close();
    return false;
}

void CHandoverObjects::Close() {
    m_request.Close();
    m_reply.Close();
    m_senderMutex.Close();
    m_mapping.Close();
}

uint64_t NewHandoverNumber() {
    // The counter starts at a random value, so that a process that gets the id of a dead sender
    // does not repeat its numbers either.
    static std::atomic<uint32_t> counter{[] {
        uint32_t start = 0;
        if (getrandom(&start, sizeof start, GRND_NONBLOCK) != ssize_t(sizeof start))
            start = uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
        return start;
    }()};
    const uint64_t number = (uint64_t(uint32_t(getpid())) << 32) | counter.fetch_add(1, std::memory_order_relaxed);
    return number & ~kHandoverNumberTaken;  // a process id never reaches that bit
}

void WriteHandoverRequest(HandoverBlock& block, HandoverCommand command, std::string_view payload, uint64_t number) {
    // The marker first; every write after it is a release, so a server whose copy sees any of
    // them also sees the marker when it swaps the request word, and leaves the block.
    std::atomic_ref<uint64_t> requestNumber = RequestNumberOf(block);
    requestNumber.store(kHandoverNumberWriting, std::memory_order_relaxed);
    block.senderProcessId = uint32_t(getpid());
    std::atomic_ref<uint32_t>(block.command).store(command, std::memory_order_release);
    const std::size_t length = command == AddItem ? std::min(payload.size(), kHandoverTextSize - 1) : 0;
    const std::size_t written = command == AddItem ? kHandoverTextSize : 1;
    for (std::size_t i = 0; i < written; ++i)
        std::atomic_ref<char>(block.payload[i]).store(i < length ? payload[i] : '\0', std::memory_order_release);
    requestNumber.store(number, std::memory_order_release);
}

HandoverSendResult SendHandover(CHandoverObjects& objects, HandoverCommand command, std::string_view payload,
                                int mutexTimeoutMs, int replyTimeoutMs) {
    if (!objects.IsOpen()) return HandoverSendResult::NotOpen;
    if (objects.SenderMutex().Wait(mutexTimeoutMs) != platform::NamedMutex::WaitResult::Acquired)
        return HandoverSendResult::MutexNotObtained;

    // A reply that came after an earlier sender gave up is not the answer to this request. It is
    // taken before the request is written: from then on the server may serve the request (woken
    // by a request event such a sender left set) and set the reply before this sender's own event.
    objects.ReplyEvent().Wait(0);
    HandoverBlock* block = objects.Block();
    const uint64_t mine = NewHandoverNumber();
    WriteHandoverRequest(*block, command, payload, mine);
    if (const HandoverWrittenHook hook = g_writtenHook.load()) hook(*block);
    const std::atomic_ref<uint64_t> replyNumber = ReplyNumberOf(*block);

    HandoverSendResult result = HandoverSendResult::NoReply;
    if (objects.RequestEvent().Set()) {
        // Only the reply that echoes this request's number is its answer; a late one for an
        // earlier sender is passed over and the wait goes on for the rest of the time.
        // (A negative time-out waits without a bound, as the event's wait does.)
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(replyTimeoutMs, 0));
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const int waitMs = replyTimeoutMs < 0 ? -1 : int(std::max<int64_t>(left.count(), 0));
            if (!objects.ReplyEvent().Wait(waitMs)) break;
            if (replyNumber.load(std::memory_order_acquire) == mine) {
                result = HandoverSendResult::Replied;
                break;
            }
        }
    }
    objects.SenderMutex().Release();
    return result;
}

HandoverSendResult SendHandoverOnce(HandoverCommand command, std::string_view payload, std::string& error,
                                    int mutexTimeoutMs, int replyTimeoutMs) {
    CHandoverObjects objects;
    if (!objects.Open(error)) return HandoverSendResult::NotOpen;
    return SendHandover(objects, command, payload, mutexTimeoutMs, replyTimeoutMs);
}
