#include "Quillbeam/engine/handover/ServerThread.h"

#include <cstdio>
#include <cstring>

#include "Quillbeam/engine/text/ItemNumber.h"
#include "platform/core/Registry.h"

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
            // A request whose service throws (a failed allocation, an exception from the owner's
            // handler) is logged and still answered; the server goes on with the next one.
            try {
                ServeRequest();
            } catch (...) {
                ServerLog("serving a request failed: " + CurrentExceptionText());
            }
            m_replyEvent.Set();
        } else if (which == -2) {
            ServerLog("the wait for requests failed: " + m_requestEvent.Error());
            return 1;
        }
    }
    return 0;
}

void CServerThread::ServeRequest() {
    // The block is copied out first: the sender may give up and another may write it meanwhile.
    HandoverBlock request;
    std::memcpy(&request, m_block, sizeof request);
    switch (request.command) {
        case AddItem: {
            const char* end = static_cast<const char*>(std::memchr(request.payload, 0, kHandoverPayloadSize));
            m_block->result =
                end ? AddBrowserItem(std::string(static_cast<const char*>(request.payload), end)) : HandoverFailed;
            if (!end) ServerLog("refused a hand-over whose item number is not terminated");
            break;
        }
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
    m_block->command = 0;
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

bool ReadAddAuctionsList(std::vector<std::string>& items) {
    using namespace platform;
    items.clear();
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kProgramRegistryKey, KEY_READ, &key) != ERROR_SUCCESS) return false;
    char text[kAddAuctionsMaxBytes];
    DWORD type = REG_NONE;
    DWORD size = sizeof text;
    const LONG read = RegQueryValueEx(key, kAddAuctionsValue, &type, text, &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 || text[size - 1] != 0)
        return true;
    const std::string_view list(text, std::strlen(text));
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        if (comma > start) items.emplace_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return true;
}
