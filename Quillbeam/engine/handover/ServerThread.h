// CServerThread: the hand-over server of the main program (HandoverProtocol.h).
//
// It waits for a sender's request (or the stop event), copies the command and the payload out of
// the shared block, acts, writes the result, clears the command and sets the reply event:
//   AddItem              UWM_ADD_BROWSER_ITEM sent to the owner with the item number (a copy on
//                        the server's stack); HandoverDone when the owner added it, else
//                        HandoverFailed. A payload that is not zero-terminated within its 512
//                        bytes or not an item number (1 to 19 digits) is refused unseen by the
//                        owner (HandoverFailed).
//   ShowSettings         the show-settings call when one is set (SetShowSettingsCall; the main
//                        dialog's OnServerShowSettings), else UWM_SHOW_SETTINGS sent to the owner;
//                        either opens the settings sheet on the owner's thread while the server
//                        waits, and the reply follows when the sheet has closed. No result.
//   AddRegistryAuctions  the item numbers of "AddAuctions" (ReadAddAuctionsList), one by one as
//                        for AddItem, up to the first that is refused or not an item number;
//                        HandoverDone, or HandoverFailed when the program's key cannot be opened.
//   anything else        nothing (the reply is still set).
//
// The owner makes the server, starts it once the auction list stands, and at shutdown sets
// ServerStopEvent (or stops the thread through the kit; the server looks at the kit's stop flag
// at least once a second) and then waits for the thread. The kit's command queue is not used.
//
// Every object is checked when the server opens it (NamedObjects.h). A server whose objects could
// not all be opened ends at once (IsReady false, GetOpenError says why, also on stderr); a wait
// that fails ends the loop rather than spinning. Serving a request runs inside a catch-all: an
// exception of any type is logged (standard error stream), the sender still gets its reply and
// the server goes on.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Quillbeam/engine/EngineOwner.h"
#include "Quillbeam/engine/handover/HandoverProtocol.h"
#include "platform/core/NamedObjects.h"
#include "platform/core/Thread.h"

class CServerThread : public CThread {
public:
    // Opens the request, reply and stop events and the block. `owner` answers the sent messages.
    explicit CServerThread(IEngineOwner* owner, Param parameter = 0);
    ~CServerThread() override;

    bool IsReady() const { return m_block != nullptr; }
    // What ShowSettings runs on the server's thread; set before StartThread.
    void SetShowSettingsCall(std::function<void()> call) { m_showSettings = std::move(call); }
    const std::string& GetOpenError() const { return m_openError; }

protected:
    int ThreadProcedure() override;

private:
    void ServeRequest();
    HandoverResult AddBrowserItem(const std::string& itemNumber);
    HandoverResult AddRegistryAuctionItems();

    platform::NamedEvent m_requestEvent;
    platform::NamedEvent m_replyEvent;
    platform::NamedEvent m_stopEvent;
    platform::NamedSharedBlock m_mapping;
    HandoverBlock* m_block = nullptr;
    IEngineOwner* m_dialog = nullptr;
    std::function<void()> m_showSettings;
    std::string m_openError;
};

// Reads "AddAuctions" under HKEY_CURRENT_USER\Software\Kestrelwick\Quillbeam: false when the key
// cannot be opened. A missing value, one of another type than REG_SZ or REG_EXPAND_SZ (read
// without expansion), one not ending in a zero byte or longer than 4800 bytes gives an empty list.
// The text is split at "," (runs count as one; empty pieces are skipped); pieces are not checked.
bool ReadAddAuctionsList(std::vector<std::string>& items);
