// CServerThread: the hand-over server of the main program (HandoverProtocol.h).
//
// It waits for a sender's request (or the stop event), takes the request out of the shared block
// (TakeHandoverRequest: the command, the item text and the request's number; the request word is
// marked taken as it is taken), acts, writes the result and the request's number as the reply's, and
// sets the reply event. A wake that finds no request to take (no command, or a sender still
// writing the block) gets no reply: its sender's own request event follows.
//   AddItem              UWM_ADD_BROWSER_ITEM sent to the owner with the item number (a copy on
//                        the server's stack); HandoverDone when the owner added it, else
//                        HandoverFailed. A text that is not zero-terminated within its 496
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
#include <optional>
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
    // False when there was no request to take (then nothing is replied).
    bool ServeRequest();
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

// A request as the server takes it out of the block.
struct HandoverRequest {
    uint32_t command = 0;
    uint64_t number = 0;
    std::optional<std::string> itemText;  // up to its zero; none when the text holds no zero
};

// Takes the request out of the shared block as HandoverProtocol.h says: false when there is none
// (no command, taken already, or a sender writing the block meanwhile), and then nothing of the
// block is written. A request is taken by marking its request word taken, in one step with the
// check that the word still holds the number read before the copy; nothing else is written.
bool TakeHandoverRequest(HandoverBlock& block, HandoverRequest& request);
