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
    const std::atomic_ref<uint32_t> number(block.requestNumber);
    std::atomic_ref<uint32_t> command(block.command);
    const uint32_t first = number.load(std::memory_order_acquire);
    if (first == kHandoverNumberWriting) return false;
    uint32_t copied = command.load(std::memory_order_relaxed);
    char text[kHandoverTextSize];
    std::memcpy(text, block.payload, sizeof text);
    // Cleared as it is taken (an exchange, which the copy above comes before): a later wake finds
    // no command. A sender that began writing meanwhile changed the number first; its own request
    // event follows.
    if (copied == 0 || !command.compare_exchange_strong(copied, 0) || number.load() != first) return false;
    request.command = copied;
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
    std::atomic_ref<uint32_t>(m_block->replyNumber).store(request.number, std::memory_order_release);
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
