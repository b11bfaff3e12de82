/*
 * Carries calls from other threads to the GUI thread through two queues, m_sends and m_posts,
 * which share one counter so that they can be merged back into arrival order. A sender's record
 * stays on its own stack: SendAndWait queues a pointer to it, Drain or ServePendingSends runs it
 * through RunAndAnswer, and AnswerLocked releases the sender. m_mutex guards the queues and flags
 * and is not held while a handler runs, so a handler may use the bridge again. Methods ending in
 * Locked expect the caller to hold it.
 */
#include "Quillbeam/ui/bridge/MessageBridge.h"

#include <utility>

#include "platform/core/Thread.h"

namespace bridge {

namespace {

// How often WaitServing checks its condition when no send arrives.
constexpr std::chrono::milliseconds kServeSlice{5};

size_t Index(Receiver receiver) { return receiver == Receiver::Grid ? 1 : 0; }

}  // namespace

MessageBridge::MessageBridge() : m_guiThread(std::this_thread::get_id()) {}

// Unhooking comes first because the wait pump captures this. BeginClosing locks m_mutex itself, so
// it must run before the lock below; the wait then lets each answered sender leave SendAndWait,
// which still uses the mutex.
MessageBridge::~MessageBridge() {
    UnhookThreadWaits();
    BeginClosing();
    std::unique_lock lock(m_mutex);
    m_waker = nullptr;
    m_left.wait(lock, [this] { return m_senders == 0; });
}

intptr_t MessageBridge::Send(Receiver receiver, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    if (IsGuiThread()) return IsClosing() ? 0 : Dispatch(receiver, message, wParam, lParam);
    PendingSend send;
    send.receiver = receiver;
    send.message = message;
    send.wParam = wParam;
    send.lParam = lParam;
    return SendAndWait(send);
}

intptr_t MessageBridge::SendCall(const std::function<intptr_t()>& call) {
    if (IsGuiThread()) return IsClosing() || !call ? 0 : call();
    PendingSend send;
    send.call = &call;
    return SendAndWait(send);
}

intptr_t MessageBridge::SendAndWait(PendingSend& send) {
    std::unique_lock lock(m_mutex);
    // Tested under the same lock that queues the send, so a send that passes is in m_sends before
    // BeginClosing can run and cannot be left without an answer.
    if (m_closing) return 0;
    ++m_senders;
    m_sends.push_back({m_nextSeq++, &send});
    WakeLocked();
    m_arrived.notify_all();
    send.doneCv.wait(lock, [&send] { return send.done; });
    const intptr_t result = send.result;
    if (--m_senders == 0) m_left.notify_all();
    return result;
}

void MessageBridge::Post(Receiver receiver, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::lock_guard lock(m_mutex);
    if (m_closing) return;
    m_posts.push_back({m_nextSeq++, receiver, message, wParam, lParam});
    WakeLocked();
}

void MessageBridge::BeginClosing() {
    std::lock_guard lock(m_mutex);
    m_closing = true;
    for (const QueuedSend& queued : m_sends) AnswerLocked(*queued.send, 0);
    m_sends.clear();
    m_posts.clear();
    m_arrived.notify_all();
}

bool MessageBridge::IsClosing() const {
    std::lock_guard lock(m_mutex);
    return m_closing;
}

void MessageBridge::SetWaker(std::function<void()> waker) {
    std::lock_guard lock(m_mutex);
    m_waker = std::move(waker);
    // A wake given to the previous waker does not count for the new one: without the reset,
    // WakeLocked could stay silent until the next Drain.
    m_wakePending = false;
    if (!m_sends.empty() || !m_posts.empty()) WakeLocked();
}

size_t MessageBridge::PendingSends() const {
    std::lock_guard lock(m_mutex);
    return m_sends.size();
}

void MessageBridge::SetHandler(Receiver receiver, uint32_t message, Handler handler) {
    if (handler)
        m_handlers[Index(receiver)][message] = std::move(handler);
    else
        m_handlers[Index(receiver)].erase(message);
}

void MessageBridge::ClearHandlers() {
    for (auto& table : m_handlers) table.clear();
}

void MessageBridge::Drain() {
    if (!IsGuiThread()) return;
    std::unique_lock lock(m_mutex);
    m_wakePending = false;
    const uint64_t end = m_nextSeq;
    for (;;) {
        if (m_closing) return;
        // The smaller front number is the older message: a post numbered 3 runs before a send
        // numbered 4. Once that smaller number has reached end, so has everything queued, and the
        // loop returns.
        const bool sendFirst = !m_sends.empty() && (m_posts.empty() || m_sends.front().seq < m_posts.front().seq);
        if (sendFirst && m_sends.front().seq < end) {
            PendingSend& send = *m_sends.front().send;
            // Popped before it runs, so that a nested drain cannot find it again; the reference
            // holds because the sender stays blocked until AnswerLocked.
            m_sends.pop_front();
            RearmLocked();
            lock.unlock();
            RunAndAnswer(send);
            lock.lock();
        } else if (!sendFirst && !m_posts.empty() && m_posts.front().seq < end) {
            const Posted posted = m_posts.front();
            m_posts.pop_front();
            RearmLocked();
            lock.unlock();
            Dispatch(posted.receiver, posted.message, posted.wParam, posted.lParam);
            lock.lock();
        } else {
            return;
        }
    }
}

bool MessageBridge::ServePendingSends() {
    if (!IsGuiThread()) return false;
    std::unique_lock lock(m_mutex);
    const uint64_t end = m_nextSeq;
    bool served = false;
    while (!m_closing && !m_sends.empty() && m_sends.front().seq < end) {
        PendingSend& send = *m_sends.front().send;
        m_sends.pop_front();
        RearmLocked();
        lock.unlock();
        RunAndAnswer(send);
        served = true;
        lock.lock();
    }
    return served;
}

bool MessageBridge::WaitServing(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    if (!IsGuiThread()) return false;
    const auto deadline = std::chrono::steady_clock::now() + (timeout.count() < 0 ? timeout.zero() : timeout);
    for (;;) {
        ServePendingSends();
        if (done()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (timeout.count() >= 0 && now >= deadline) return false;
        // Nothing signals m_arrived when done turns true, so the wait is cut into slices: a
        // timeout of 12 ms without sends waits about 5, 5 and 2 ms.
        auto until = now + kServeSlice;
        if (timeout.count() >= 0 && until > deadline) until = deadline;
        std::unique_lock lock(m_mutex);
        m_arrived.wait_until(lock, until, [this] { return m_closing || !m_sends.empty(); });
        if (m_closing) {
            lock.unlock();
            // Nothing to serve any more: wait for `done` alone.
            while (!done()) {
                if (timeout.count() >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
                // Sleeping replaces the wait on m_arrived, whose condition is already true once
                // m_closing is set and would make this loop spin.
                std::this_thread::sleep_for(kServeSlice);
            }
            return true;
        }
    }
}

void MessageBridge::HookThreadWaits() {
    if (!IsGuiThread()) return;
    // The pump is called on whichever thread waits; only the GUI thread's waits touch the bridge.
    const std::thread::id gui = m_guiThread;
    CThread::SetWaitPump([this, gui] {
        if (std::this_thread::get_id() == gui) ServePendingSends();
    });
    m_hooked = true;
}

void MessageBridge::UnhookThreadWaits() {
    if (!m_hooked) return;
    CThread::SetWaitPump(nullptr);
    m_hooked = false;
}

intptr_t MessageBridge::Run(const PendingSend& send) {
    if (send.call) return *send.call ? (*send.call)() : 0;
    return Dispatch(send.receiver, send.message, send.wParam, send.lParam);
}

intptr_t MessageBridge::Dispatch(Receiver receiver, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    const auto& handlers = m_handlers[Index(receiver)];
    const auto it = handlers.find(message);
    if (it == handlers.end()) return 0;
    // A copy: the handler may replace itself.
    const Handler handler = it->second;
    return handler(wParam, lParam);
}

void MessageBridge::RunAndAnswer(PendingSend& send) {
    intptr_t result = 0;
    try {
        result = Run(send);
    } catch (...) {
        // The sender must be answered before the exception leaves, or it would wait in SendAndWait
        // for ever: its record is no longer in m_sends, so BeginClosing could not release it
        // either.
        std::lock_guard lock(m_mutex);
        AnswerLocked(send, 0);
        throw;
    }
    std::lock_guard lock(m_mutex);
    AnswerLocked(send, result);
}

void MessageBridge::WakeLocked() {
    // Drain and SetWaker clear m_wakePending, so three posts in a row call the waker once. With no
    // waker the flag is left alone, and SetWaker later makes up for the missed wake.
    if (m_wakePending || !m_waker) return;
    m_wakePending = true;
    m_waker();
}

void MessageBridge::RearmLocked() {
    // The handler about to run may open a modal loop: a drain called from that loop must find
    // what is still queued, or it would wait there for something new to arrive.
    if (!m_sends.empty() || !m_posts.empty()) WakeLocked();
}

void MessageBridge::AnswerLocked(PendingSend& send, intptr_t result) {
    send.result = result;
    send.done = true;
    // Notified under the lock: the sender cannot leave (and free `send`) before this returns.
    send.doneCv.notify_one();
}

}  // namespace bridge
