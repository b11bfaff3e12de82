// The sending side of the hand-over protocol (HandoverProtocol.h), shared by the browser plug-in
// (command AddItem) and a second instance of the main program (AddRegistryAuctions).
#pragma once

#include <string>
#include <string_view>

#include "Quillbeam/engine/handover/HandoverProtocol.h"
#include "platform/core/NamedObjects.h"

// The sender's four objects. Open makes or opens all of them and, when any cannot be made,
// closes what was made, so that an object set is either whole or closed.
class CHandoverObjects {
public:
    bool Open(std::string& error);
    bool IsOpen() const { return m_request.IsOpen(); }
    void Close();

    platform::NamedEvent& RequestEvent() { return m_request; }
    platform::NamedEvent& ReplyEvent() { return m_reply; }
    platform::NamedMutex& SenderMutex() { return m_senderMutex; }
    HandoverBlock* Block() const { return static_cast<HandoverBlock*>(m_mapping.Data()); }

private:
    platform::NamedEvent m_request;
    platform::NamedEvent m_reply;
    platform::NamedMutex m_senderMutex;
    platform::NamedSharedBlock m_mapping;
};

enum class HandoverSendResult {
    Replied,           // the server replied within the time
    NoReply,           // the request went out; no reply within the time
    MutexNotObtained,  // another sender held the mutex for the whole wait; nothing was sent
    NotOpen,           // the objects are not open; nothing was sent
};

// One hand-over: waits up to `mutexTimeoutMs` for the sender mutex, takes a reply left over from
// a sender that gave up earlier, writes the block (WriteHandoverRequest with a NewHandoverNumber),
// sets the request event and waits up to `replyTimeoutMs` for the reply that echoes its number
// (other replies are passed over; a reply set before the request event counts), then lets go of
// the mutex. The block's result is not read.
HandoverSendResult SendHandover(CHandoverObjects& objects, HandoverCommand command, std::string_view payload,
                                int mutexTimeoutMs = HandoverTimeout, int replyTimeoutMs = HandoverTimeout);

// A number for a new request: this process's id in the upper half and a counter of the process in
// the lower, so that two live requests never share one; never 0, never with kHandoverNumberTaken.
uint64_t NewHandoverNumber();

// Writes one request into the block as HandoverProtocol.h says: the marker in the request word,
// this process's id, the command; for AddItem the text's 496 bytes zeroed and then at most 495
// bytes of `payload`, else only the terminating zero; then `number` in the request word.
void WriteHandoverRequest(HandoverBlock& block, HandoverCommand command, std::string_view payload, uint64_t number);

// For tests: a call that SendHandover makes on its own thread as soon as its request is in the
// block, before it sets the request event (where a server woken then would serve it). No call
// unless a test sets one; nullptr takes it away.
using HandoverWrittenHook = void (*)(HandoverBlock& block);
void SetHandoverWrittenHookForTest(HandoverWrittenHook hook);

// Opens the objects, sends one command and closes them again.
HandoverSendResult SendHandoverOnce(HandoverCommand command, std::string_view payload, std::string& error,
                                    int mutexTimeoutMs = HandoverTimeout, int replyTimeoutMs = HandoverTimeout);
