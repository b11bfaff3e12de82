#include "Quillbeam/engine/handover/HandoverSender.h"

#include <unistd.h>

#include <algorithm>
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
    block->senderProcessId = uint32_t(getpid());
    block->command = command;
    if (command == AddItem) {
        std::memset(block->payload, 0, kHandoverPayloadSize);
        std::memcpy(block->payload, payload.data(), std::min(payload.size(), kHandoverPayloadSize - 1));
    } else {
        block->payload[0] = 0;
    }
    // A reply that came after an earlier sender gave up is not the answer to this request.
    objects.ReplyEvent().Wait(0);
    HandoverSendResult result = HandoverSendResult::NoReply;
    if (objects.RequestEvent().Set() && objects.ReplyEvent().Wait(replyTimeoutMs)) result = HandoverSendResult::Replied;
    objects.SenderMutex().Release();
    return result;
}

HandoverSendResult SendHandoverOnce(HandoverCommand command, std::string_view payload, std::string& error,
                                    int mutexTimeoutMs, int replyTimeoutMs) {
    CHandoverObjects objects;
    if (!objects.Open(error)) return HandoverSendResult::NotOpen;
    return SendHandover(objects, command, payload, mutexTimeoutMs, replyTimeoutMs);
}
