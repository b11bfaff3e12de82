#include "Quillbeam/engine/handover/HandoverSender.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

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

HandoverSendResult SendHandover(CHandoverObjects& objects, HandoverCommand command, std::string_view payload,
                                int mutexTimeoutMs, int replyTimeoutMs) {
    if (!objects.IsOpen()) return HandoverSendResult::NotOpen;
    if (objects.SenderMutex().Wait(mutexTimeoutMs) != platform::NamedMutex::WaitResult::Acquired)
        return HandoverSendResult::MutexNotObtained;

    HandoverBlock* block = objects.Block();
    std::atomic_ref<uint32_t> requestNumber(block->requestNumber);
    const std::atomic_ref<uint32_t> replyNumber(block->replyNumber);
    uint32_t last = requestNumber.load();
    if (last == kHandoverNumberWriting) last = replyNumber.load();  // a sender died while writing
    const uint32_t mine = NextHandoverNumber(last);

    // The marker first (an exchange, so that no write below comes before it): a server that
    // copies the block while it changes sees it and leaves it.
    requestNumber.exchange(kHandoverNumberWriting, std::memory_order_acq_rel);
    block->senderProcessId = uint32_t(getpid());
    std::atomic_ref<uint32_t>(block->command).store(command, std::memory_order_relaxed);
    if (command == AddItem) {
        std::memset(block->payload, 0, kHandoverTextSize);
        std::memcpy(block->payload, payload.data(), std::min(payload.size(), kHandoverTextSize - 1));
    } else {
        block->payload[0] = 0;
    }
    requestNumber.store(mine, std::memory_order_release);

    // A reply that came after an earlier sender gave up is not the answer to this request.
    objects.ReplyEvent().Wait(0);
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
