// MessageBridge: carries the workers' numbered messages to the interface's thread (the GUI
// thread). No Qt here: the GUI thread is woken through an injected function.
//
// Delivery:
// - Send blocks the calling worker until the GUI thread has run the receiver's handler, and
//   returns the handler's result. SendCall does the same for any function (the message box and
//   the anti-bot dialog that a worker asks for). A Send or SendCall made on the GUI thread itself
//   runs the handler at once.
// - Post queues the message and returns at once, from any thread, the GUI thread included.
// - Each receiver (the main dialog, the auction grid) has its own table of handlers: WM_APP+2
//   and WM_APP+4 mean UWM_GRID_SHIPPING_CHANGED and UWM_GRID_ITEM_CHANGED on the grid and other
//   things on the dialog. A message without a handler is answered with 0.
//
// The GUI thread:
// - Drain runs what is queued, sent and posted alike, in the order it arrived, so one worker's
//   messages are handled in the order it made them. It runs only what had arrived when it began;
//   later arrivals wake the GUI thread again. The waker (SetWaker) is called, at most once until
//   the next Drain begins, when something arrives; the Qt side makes it queue a call of Drain on
//   the GUI thread's event loop.
// - ServePendingSends runs the queued sends only (posted messages wait for Drain). Every wait of
//   the GUI thread for a worker must call it, since the worker may be inside Send: WaitServing
//   does, and HookThreadWaits makes the thread kit's waits (CThread::StopThread, KillThread) do.
// - A handler may run a nested event loop (a modal dialog) that drains again; nothing runs twice.
//   Before a handler runs while more is queued behind it, Drain and ServePendingSends call the
//   waker again, so that a nested loop serves the rest (another worker's send) while the handler's
//   dialog is open.
// - If a handler throws, its sender is answered with 0 and the exception goes on out of Drain.
//
// Closing: from BeginClosing on, every pending send is answered with 0, every new send returns 0
// at once, posted messages are dropped, and no handler runs any more, so that no wait of the
// GUI thread can deadlock on a worker that waits for it (when another thread begins closing, a
// handler that the GUI thread has already begun still finishes). Closing is final.
//
// Threads: Send, SendCall, Post, BeginClosing, IsClosing and SetWaker may be called from any
// thread. SetHandler, Drain, ServePendingSends and WaitServing belong to the GUI thread, the
// thread that made the bridge: elsewhere Drain, ServePendingSends and WaitServing do nothing
// (and WaitServing returns false). Handlers run on the GUI thread only. The waker is called with
// the bridge's lock held: it must only schedule (never call back into the bridge).
//
// Lifetime: the bridge must outlive every thread that may call it; its destructor begins
// closing and waits until the senders still inside Send have left.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace bridge {

// The windows that receive messages.
enum class Receiver { Dialog, Grid };

class MessageBridge {
public:
    // A receiver's handler of one message: (wParam, lParam) -> result.
    using Handler = std::function<intptr_t(uintptr_t wParam, intptr_t lParam)>;

    // The calling thread becomes the GUI thread.
    MessageBridge();
    ~MessageBridge();
    MessageBridge(const MessageBridge&) = delete;
    MessageBridge& operator=(const MessageBridge&) = delete;

    // --- any thread
    intptr_t Send(Receiver receiver, uint32_t message, uintptr_t wParam, intptr_t lParam);
    intptr_t SendCall(const std::function<intptr_t()>& call);
    void Post(Receiver receiver, uint32_t message, uintptr_t wParam, intptr_t lParam);
    void BeginClosing();
    bool IsClosing() const;
    // Null: none. Setting a waker while messages wait wakes at once.
    void SetWaker(std::function<void()> waker);
    // How many sends wait for the GUI thread.
    size_t PendingSends() const;

    // --- the GUI thread
    // Null removes the handler.
    void SetHandler(Receiver receiver, uint32_t message, Handler handler);
    // Removes every handler of both receivers.
    void ClearHandlers();
    void Drain();
    // True when at least one send was run.
    bool ServePendingSends();
    // Serves sends until `done` is true (checked after each round of serving, and at least every
    // few milliseconds) or `timeout` has passed (negative: no bound). True when `done` became true.
    bool WaitServing(const std::function<bool()>& done,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
    // Makes the thread kit's waits for a thread serve this bridge's sends when they run on the
    // GUI thread (CThread::SetWaitPump); UnhookThreadWaits (and the destructor) undo it.
    void HookThreadWaits();
    void UnhookThreadWaits();

    bool IsGuiThread() const { return std::this_thread::get_id() == m_guiThread; }

private:
    // A send waiting for the GUI thread; it lives on the sender's stack.
    struct PendingSend {
        Receiver receiver = Receiver::Dialog;
        uint32_t message = 0;
        uintptr_t wParam = 0;
        intptr_t lParam = 0;
        const std::function<intptr_t()>* call = nullptr;  // SendCall; else the receiver's handler
        intptr_t result = 0;
        bool done = false;
        std::condition_variable doneCv;
    };
    struct Posted {
        uint64_t seq;
        Receiver receiver;
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
    };
    struct QueuedSend {
        uint64_t seq;
        PendingSend* send;
    };

    intptr_t SendAndWait(PendingSend& send);
    intptr_t Run(const PendingSend& send);
    intptr_t Dispatch(Receiver receiver, uint32_t message, uintptr_t wParam, intptr_t lParam);
    // Runs the send and answers its sender, with 0 when the handler throws.
    void RunAndAnswer(PendingSend& send);
    void WakeLocked();
    // Before a handler runs: wakes again when more is queued behind it.
    void RearmLocked();
    static void AnswerLocked(PendingSend& send, intptr_t result);

    const std::thread::id m_guiThread;

    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;  // a send arrived, or closing began (WaitServing)
    std::condition_variable m_left;     // a sender left Send (the destructor)
    std::deque<QueuedSend> m_sends;
    std::deque<Posted> m_posts;
    uint64_t m_nextSeq = 0;
    bool m_closing = false;
    bool m_wakePending = false;
    size_t m_senders = 0;  // threads inside Send or SendCall, off the GUI thread
    std::function<void()> m_waker;
    bool m_hooked = false;

    // The GUI thread's alone.
    std::unordered_map<uint32_t, Handler> m_handlers[2];
};

}  // namespace bridge
