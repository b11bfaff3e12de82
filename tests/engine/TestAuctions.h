// Helpers shared by the group tree, auction list and data file tests: auctions whose worker does
// nothing but answer the kit's commands (so that no test talks to a site), a recorder of tree
// events, and a byte builder for data files written by hand.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Quillbeam/engine/EngineOwner.h"
#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/list/Group.h"

namespace qbtest {

// An auction whose worker only serves the kit's commands and records the others.
class TestItem : public CEbayItemThread {
public:
    // The worker still runs this long after it was asked to stop.
    std::atomic<int> stopDelayMs{0};
    // The worker's procedure returns at once (the thread ends by itself).
    std::atomic<bool> endAtOnce{false};

    std::vector<std::pair<uint32_t, Param>> Commands() const {
        std::lock_guard lock(m_commandsLock);
        return m_commands;
    }

    static std::shared_ptr<TestItem> Make(const std::string& itemNumber, uint32_t flags = 0) {
        auto item = std::make_shared<TestItem>();
        item->SetItemNumber(itemNumber);
        item->SetStatusFlags(flags);
        return item;
    }

protected:
    int ThreadProcedure() override {
        if (endAtOnce.load()) return 0;
        for (;;) {
            uint32_t command = 0;
            Param parameter = 0;
            WaitForThreadCommand(command, parameter, 50);
            if (command == THREAD_CMD_STOP) {
                if (const int delay = stopDelayMs.load(); delay > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                return 0;
            }
            if (HandleKitCommand(command) || command == THREAD_CMD_IDLE) continue;
            std::lock_guard lock(m_commandsLock);
            m_commands.emplace_back(command, parameter);
        }
    }

private:
    mutable std::mutex m_commandsLock;
    std::vector<std::pair<uint32_t, Param>> m_commands;
};

// An owner that is never signed in and records what is posted to its grid.
class GridRecordingOwner : public IEngineOwner {
public:
    bool IsSignedIn() override { return false; }
    bool IsAdultSignedIn() override { return false; }
    bool IsSigninBusy() override { return false; }
    bool IsAdultSigninBusy() override { return false; }
    intptr_t SendMessage(uint32_t, uintptr_t, intptr_t) override { return 0; }
    void PostMessage(uint32_t, uintptr_t, intptr_t) override {}
    void PostGridMessage(uint32_t message, uintptr_t, intptr_t lParam) override {
        std::lock_guard lock(m_lock);
        m_gridMessages.emplace_back(message, lParam);
    }
    std::vector<std::pair<uint32_t, intptr_t>> GridMessages() const {
        std::lock_guard lock(m_lock);
        return m_gridMessages;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::pair<uint32_t, intptr_t>> m_gridMessages;
};

// Waits up to `ms` milliseconds for `done` to become true.
template <class F>
bool WaitFor(F done, int ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// One reported tree event, with the names that identify what it concerned.
struct RecordedEvent {
    TreeNodeEvent event;
    std::string node;    // the node's name
    std::string object;  // the child's name or the auction's item number
    AuctionId id = 0;
    bool operator==(const RecordedEvent&) const = default;
};

struct EventRecorder {
    std::vector<RecordedEvent> events;
    // Runs for every event (after it is recorded), for checks made at that moment.
    std::function<void(CTreeNode*, const TreeNodeObject&, TreeNodeEvent)> onEvent;

    static void Callback(CTreeNode* node, const TreeNodeObject& object, void* context, TreeNodeEvent event) {
        auto* self = static_cast<EventRecorder*>(context);
        RecordedEvent e{event, node->GetName(), "", object.leafId};
        if (object.child) e.object = object.child->GetName();
        if (object.leaf) e.object = object.leaf->GetItemNumber();
        self->events.push_back(e);
        if (self->onEvent) self->onEvent(node, object, event);
    }
};

// Data-file bytes put together field by field, little-endian, written independently of the
// engine's own archive.
class FileBytes {
public:
    FileBytes& Raw(const std::string& bytes) {
        m_bytes += bytes;
        return *this;
    }
    // A text with the one-byte length (below 255 bytes).
    FileBytes& Str(const std::string& text) {
        m_bytes.push_back(static_cast<char>(text.size()));
        m_bytes += text;
        return *this;
    }
    FileBytes& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    FileBytes& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    FileBytes& F32(float f) {
        uint32_t bits = 0;
        std::memcpy(&bits, &f, 4);
        return U32(bits);
    }
    // A group record's six fields.
    FileBytes& Group(const std::string& name, int32_t children, int32_t items, int32_t wins = -1,
                     uint32_t font = 0xFFFFFF, uint32_t background = 0xBD814F) {
        return Str(name).I32(wins).U32(font).U32(background).I32(children).I32(items);
    }
    const std::string& str() const { return m_bytes; }
    std::size_t size() const { return m_bytes.size(); }

private:
    std::string m_bytes;
};

}  // namespace qbtest
