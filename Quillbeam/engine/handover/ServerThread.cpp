#include "Quillbeam/engine/handover/ServerThread.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "Quillbeam/engine/handover/AddAuctionsList.h"
#include "Quillbeam/engine/text/ItemNumber.h"

namespace {

// The longest wait between two looks at the kit's stop flag.
constexpr int kStopCheckMs = 1000;

void ServerLog(const std::string& text) { std::fprintf(stderr, "CServerThread: %s\n", text.c_str()); }

}  // namespace

CServerThread::CServerThread(IEngineOwner* owner, Param parameter) : CThread(owner, parameter) {
    struct Object {
        bool opened;
        const std::string& error;
    };
    const Object objects[] = {
        {m_requestEvent.Open(kHandoverRequestEventName), m_requestEvent.Error()},
        {m_replyEvent.Open(kHandoverReplyEventName), m_replyEvent.Error()},
        {m_stopEvent.Open(kServerStopEventName), m_stopEvent.Error()},
        {m_mapping.Open(kHandoverMappingName, sizeof(HandoverBlock)), m_mapping.Error()},
    };
    for (const Object& object : objects) {
        if (!object.opened && m_openError.empty()) m_openError = object.error;
    }
    if (m_openError.empty()) {
        m_block = static_cast<HandoverBlock*>(m_mapping.Data());
    } else {
        ServerLog("the hand-over objects cannot be opened: " + m_openError);
    }
}

CServerThread::~CServerThread() {
    m_block = nullptr;
    m_mapping.Close();
    m_requestEvent.Close();
    m_replyEvent.Close();
    m_stopEvent.Close();
}

int CServerThread::ThreadProcedure() {
    m_dialog = static_cast<IEngineOwner*>(GetOwnerObject());
    if (!m_block || !m_dialog) return 1;
    // A stop left set for a server of an earlier run in this process is not meant for this one.
    m_stopEvent.Wait(0);
    platform::NamedEvent* const events[] = {&m_requestEvent, &m_stopEvent};
    while (!StopRequested()) {
        const int which = platform::NamedEvent::WaitAny(events, 2, kStopCheckMs);
        if (which == 1) break;
        if (which == 0) {
            // ServeRequest answers a service that throws itself; whatever else throws (taking the
            // request out of the block) is logged, and the server goes on with the next one.
            bool answer = true;
            try {
                answer = ServeRequest();
            } catch (...) {
                ServerLog("serving a request failed: " + CurrentExceptionText());
            }
            if (answer) m_replyEvent.Set();
        } else if (which == -2) {
            ServerLog("the wait for requests failed: " + m_requestEvent.Error());
            return 1;
        }
    }
    return 0;
}

bool TakeHandoverRequest(HandoverBlock& block, HandoverRequest& request) {
    std::atomic_ref<uint64_t> number = RequestNumberOf(block);
    const uint64_t first = number.load(std::memory_order_acquire);
    if (first == kHandoverNumberWriting || (first & kHandoverNumberTaken) != 0) return false;
    // Every read of the copy is an acquire, so that one which sees a write of a sender that began
    // meanwhile orders the swap below after that sender's marker: the swap then fails, and the
    // newer request is left whole for the wake its own event gives.
    const uint32_t command = std::atomic_ref<uint32_t>(block.command).load(std::memory_order_acquire);
    if (command == 0) return false;
    char text[kHandoverTextSize];
    for (std::size_t i = 0; i < kHandoverTextSize; ++i)
        text[i] = std::atomic_ref<char>(block.payload[i]).load(std::memory_order_acquire);
    // Taken in one step, and only when the request word still holds the number read before the copy.
    uint64_t expected = first;
    if (!number.compare_exchange_strong(expected, first | kHandoverNumberTaken, std::memory_order_acq_rel,
                                        std::memory_order_relaxed))
        return false;
    request.command = command;
    request.number = first;
    request.itemText.reset();
    if (const char* end = static_cast<const char*>(std::memchr(text, 0, sizeof text)))
        request.itemText.emplace(static_cast<const char*>(text), end);
    return true;
}

bool CServerThread::ServeRequest() {
    // The request is copied out first: its sender may give up and another may write the block.
    HandoverRequest request;
    if (!TakeHandoverRequest(*m_block, request)) return false;
    // A service that throws (a failed allocation, an exception from the owner's handler) is
    // logged and answered as failed: the sender still gets the reply to its own number.
    try {
        switch (request.command) {
            case AddItem:
                if (request.itemText) {
                    m_block->result = AddBrowserItem(*request.itemText);
                } else {
                    m_block->result = HandoverFailed;
                    ServerLog("refused a hand-over whose item number is not terminated");
                }
                break;
            case ShowSettings:
                if (m_showSettings) {
                    m_showSettings();
                } else {
                    m_dialog->SendMessage(UWM_SHOW_SETTINGS, 0, 0);
                }
                break;
            case AddRegistryAuctions: m_block->result = AddRegistryAuctionItems(); break;
            default: break;
        }
    } catch (...) {
        m_block->result = HandoverFailed;
        ServerLog("serving a request failed: " + CurrentExceptionText());
    }
    ReplyNumberOf(*m_block).store(request.number, std::memory_order_release);
    return true;
}

HandoverResult CServerThread::AddBrowserItem(const std::string& itemNumber) {
    if (!IsValidItemNumber(itemNumber)) {
        ServerLog("refused a hand-over that is not an item number");
        return HandoverFailed;
    }
    const intptr_t added =
        m_dialog->SendMessage(UWM_ADD_BROWSER_ITEM, 0, reinterpret_cast<intptr_t>(itemNumber.c_str()));
    return added ? HandoverDone : HandoverFailed;
}

HandoverResult CServerThread::AddRegistryAuctionItems() {
    std::vector<std::string> items;
    if (!ReadAddAuctionsList(items)) return HandoverFailed;
    for (const std::string& item : items) {
        if (AddBrowserItem(item) != HandoverDone) break;
    }
    return HandoverDone;
}
