// An IEngineOwner for tests: records every sent and posted message, answers the signed-in
// questions from flags the test sets, and answers sent messages from a table the test fills.
//
// A sent message's lParam points at something on the sender's stack that is gone once the call
// returns, so the owner copies it while the call runs: the text for messages that carry a
// zero-terminated text or a std::string, the reason and auction of an ItemErrorNotice, the group
// and item number of an ImportedItemInfo. Messages that carry the auction keep the pointer (as
// `item`). Every member may be called from any thread.
#pragma once

#include "Quillbeam/engine/EngineOwner.h"
#include "tests/support/TimeScale.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qbtest {

class TestOwner : public IEngineOwner {
public:
    enum class Delivery { Sent, Posted, PostedToGrid };

    // What lParam of a message carries.
    enum class Param {
        None,          // a number or nothing: kept as lParam only
        Text,          // const char*, zero-terminated
        StringObject,  // const std::string*
        ErrorNotice,   // const ItemErrorNotice*
        ImportedItem,  // const ImportedItemInfo*
        Auction,       // CEbayItemThread* (kept as `item`)
    };

    struct Message {
        Delivery delivery = Delivery::Sent;
        uint32_t message = 0;
        uintptr_t wParam = 0;
        intptr_t lParam = 0;
        std::string text;                 // Text, StringObject, ErrorNotice.reason, ImportedItem's item number
        std::string group;                // ImportedItem's group
        CEbayItemThread* item = nullptr;  // Auction, ErrorNotice.item
    };

    // Answers the handler of a sent message would give; the default answer is 0.
    using Handler = std::function<intptr_t(const Message&)>;

    TestOwner() = default;

    // --- state the engine asks for (each change wakes the auction workers, as the interface's do)
    void SetSignedIn(bool v) { SetState(m_signedIn, v); }
    void SetAdultSignedIn(bool v) { SetState(m_adultSignedIn, v); }
    void SetSigninBusy(bool v) { SetState(m_signinBusy, v); }
    void SetAdultSigninBusy(bool v) { SetState(m_adultSigninBusy, v); }

    // --- answers to sent messages
    void SetAnswer(uint32_t message, intptr_t answer) {
        std::lock_guard lk(m_mutex);
        m_handlers[message] = [answer](const Message&) {
            return answer;
        };
    }
    // The handler runs on the sender's thread without the owner's lock held, so it may call
    // back into the owner or the engine.
    void SetHandler(uint32_t message, Handler handler) {
        std::lock_guard lk(m_mutex);
        m_handlers[message] = std::move(handler);
    }
    // Overrides what lParam of `message` is taken to carry (see ParamOf for the defaults).
    void SetParam(uint32_t message, Param kind) {
        std::lock_guard lk(m_mutex);
        m_params[message] = kind;
    }

    // --- what was recorded
    std::vector<Message> Messages() const {
        std::lock_guard lk(m_mutex);
        return m_messages;
    }
    // The recorded messages with this number (any delivery), in order.
    std::vector<Message> Messages(uint32_t message) const {
        std::lock_guard lk(m_mutex);
        std::vector<Message> out;
        for (const Message& m : m_messages)
            if (m.message == message) out.push_back(m);
        return out;
    }
    size_t Count(uint32_t message) const {
        std::lock_guard lk(m_mutex);
        size_t n = 0;
        for (const Message& m : m_messages)
            if (m.message == message) ++n;
        return n;
    }
    void Clear() {
        std::lock_guard lk(m_mutex);
        m_messages.clear();
    }
    // Waits until at least `count` messages with this number were recorded; false on time-out
    // (the bound grows with the test time scale).
    bool WaitFor(uint32_t message, size_t count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lk(m_mutex);
        return m_changed.wait_for(lk, Scaled(timeout), [&] {
            size_t n = 0;
            for (const Message& m : m_messages)
                if (m.message == message) ++n;
            return n >= count;
        });
    }

    // --- IEngineOwner
    bool IsSignedIn() override {
        std::lock_guard lk(m_mutex);
        return m_signedIn;
    }
    bool IsAdultSignedIn() override {
        std::lock_guard lk(m_mutex);
        return m_adultSignedIn;
    }
    bool IsSigninBusy() override {
        std::lock_guard lk(m_mutex);
        return m_signinBusy;
    }
    bool IsAdultSigninBusy() override {
        std::lock_guard lk(m_mutex);
        return m_adultSigninBusy;
    }

    intptr_t SendMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        Message m = Record(Delivery::Sent, message, wParam, lParam);
        Handler handler;
        {
            std::lock_guard lk(m_mutex);
            auto it = m_handlers.find(message);
            if (it != m_handlers.end()) handler = it->second;
        }
        return handler ? handler(m) : 0;
    }
    void PostMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        Record(Delivery::Posted, message, wParam, lParam);
    }
    void PostGridMessage(uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        Record(Delivery::PostedToGrid, message, wParam, lParam);
    }

    // What lParam carries by default. Posted messages never carry a pointer that could be read.
    static Param DefaultParam(Delivery delivery, uint32_t message) {
        if (delivery != Delivery::Sent) return Param::None;
        switch (message) {
            case UWM_SIGNIN_FAILED:
            case UWM_ACTIVITY_BEGIN:
            case UWM_ACTIVITY_END:
            case UWM_ADD_BROWSER_ITEM:
            case UWM_NEW_VERSION:
            case UWM_ADD_MYEBAY_GROUP:
            case UWM_LOG_UPLOADED: return Param::Text;
            case UWM_BID_SUBMISSION_ERROR:
            case UWM_PARSE_ERROR: return Param::ErrorNotice;
            case UWM_IMPORT_ITEM: return Param::ImportedItem;
            case UWM_ITEM_LOST:
            case UWM_ITEM_WON:
            case UWM_REMINDER:
            case UWM_AUCTION_OVER:
            case UWM_HIGH_BIDDER:
            case UWM_ADULT_ITEM: return Param::Auction;
            case UWM_NEW_MESSAGES:  // the auction with wParam 0, nothing with wParam 1
                return Param::Auction;
            default: return Param::None;
        }
    }

private:
    void SetState(bool& flag, bool v) {
        {
            std::lock_guard lk(m_mutex);
            flag = v;
        }
        NotifySigninStateChanged();
    }

    Message Record(Delivery delivery, uint32_t message, uintptr_t wParam, intptr_t lParam) {
        Message m;
        m.delivery = delivery;
        m.message = message;
        m.wParam = wParam;
        m.lParam = lParam;
        Param kind = DefaultParam(delivery, message);
        {
            std::lock_guard lk(m_mutex);
            auto it = m_params.find(message);
            if (it != m_params.end()) kind = it->second;
        }
        if (lParam != 0) {
            switch (kind) {
                case Param::None: break;
                case Param::Text: m.text = reinterpret_cast<const char*>(lParam); break;
                case Param::StringObject: m.text = *reinterpret_cast<const std::string*>(lParam); break;
                case Param::ErrorNotice: {
                    const auto* notice = reinterpret_cast<const ItemErrorNotice*>(lParam);
                    m.text = notice->reason;
                    m.item = notice->item;
                    break;
                }
                case Param::ImportedItem: {
                    const auto* info = reinterpret_cast<const ImportedItemInfo*>(lParam);
                    if (info->group) m.group = *info->group;
                    if (info->itemNumber) m.text = *info->itemNumber;
                    break;
                }
                case Param::Auction: m.item = reinterpret_cast<CEbayItemThread*>(lParam); break;
            }
        }
        {
            std::lock_guard lk(m_mutex);
            m_messages.push_back(m);
        }
        m_changed.notify_all();
        return m;
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_signedIn = false;
    bool m_adultSignedIn = false;
    bool m_signinBusy = false;
    bool m_adultSigninBusy = false;
    std::map<uint32_t, Handler> m_handlers;
    std::map<uint32_t, Param> m_params;
    std::vector<Message> m_messages;
};

}  // namespace qbtest
