// CThread: a worker thread with a numbered command queue and an activity status.
//
// Other threads append commands (PostThreadCommand); the thread chains the steps of its own
// operations by putting the next command at the front of its own queue
// (PushFrontThreadCommand) and waits for the next command with a time-out
// (WaitForThreadCommand; a time-out gives THREAD_CMD_IDLE). Each thread object's queue has a lock
// of its own: a burst of workers waking and posting in the same moment does not queue up behind
// one lock of the process.
//
// A command is a number and a parameter. The parameter is an integer the size of a pointer
// (CThread::Param); it carries a value, never memory that the receiver has to free.
//
// Stopping is cooperative: nothing ever ends a thread from the outside. StopThread raises the
// thread's stop flag; from then on every WaitForThreadCommand returns THREAD_CMD_STOP at once,
// WaitForStop returns early and StopRequested() is true, so that long operations (HTTP
// transfers) can give up. KillThread asks the same way; a thread that has still not ended is
// logged and left running.
//
// Ownership: a thread object must be owned by a std::shared_ptr (std::make_shared) before
// StartThread. The running thread holds a reference to its own object, so the owner may drop
// its reference at any time: an object whose thread outlived its stop bound stays alive until
// its thread procedure returns, and is then destroyed on that thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Commands that belong to the kit. Numbers 9 upward belong to each worker class; 6 and 8 are
// not used.
inline constexpr uint32_t THREAD_CMD_IDLE = 1;   // the wait ran out (or the thread was woken)
inline constexpr uint32_t THREAD_CMD_START = 2;  // queued by StartThread
inline constexpr uint32_t THREAD_CMD_RUN = 3;
inline constexpr uint32_t THREAD_CMD_PAUSE = 4;
inline constexpr uint32_t THREAD_CMD_CONTINUE = 5;
inline constexpr uint32_t THREAD_CMD_STOP = 7;  // the stop flag is raised

// Activity status values of the kit. The status is 0 after StartThread; values from 8 upward
// belong to each worker class.
inline constexpr int32_t THREAD_STATUS_ENDED = 1;  // the thread procedure has returned
inline constexpr int32_t THREAD_STATUS_RUNNING = 2;
inline constexpr int32_t THREAD_STATUS_PAUSED = 3;
inline constexpr int32_t THREAD_STATUS_CONTINUING = 4;

class CThreadException : public std::runtime_error {
public:
    static constexpr int32_t kCreateFailed = 1;    // no thread could be created
    static constexpr int32_t kAlreadyRunning = 2;  // StartThread while the thread runs
    static constexpr int32_t kNotShared = 3;       // StartThread on an object not owned by a shared_ptr
    static constexpr int32_t kPostFailed = 5;      // a command could not be queued

    CThreadException(int32_t code, const std::string& text) : std::runtime_error(text), m_code(code) {}
    int32_t GetErrorCode() const { return m_code; }

private:
    int32_t m_code;
};

class CThread : public std::enable_shared_from_this<CThread> {
public:
    using Param = intptr_t;

    // Exit code reported by StopThread while the thread still runs.
    static constexpr int32_t kStillActive = 259;
    // StopThread and KillThread count their bound in checks of this many milliseconds.
    static constexpr int32_t kCheckIntervalMs = 100;

    // `owner` is kept for the derived class (GetOwnerObject) and never used by the kit.
    explicit CThread(void* owner = nullptr, Param parameter = 0);
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // The size of the stack of the thread that the next StartThread creates: 0 (the default)
    // takes the system's default (the process's stack limit, often 8 MB), anything else is raised
    // to the system's minimum. Builds with a sanitizer keep the system's default, since the
    // sanitizer's per-thread state lives in the stack's mapping. A class that has many threads at
    // once asks for what it needs: every thread's stack is a mapping of its own, and a smaller one
    // costs less to create.
    void SetThreadStackSize(std::size_t bytes) { m_stackSize = bytes; }
    std::size_t GetThreadStackSize() const { return m_stackSize; }

    // Creates the thread, sets the activity status to 0 and queues THREAD_CMD_START; the thread
    // then runs ThreadProcedure. Throws CThreadException when the object is not owned by a
    // shared_ptr, when the thread runs already, or when no thread can be created. A thread whose
    // procedure has returned may be started again.
    void StartThread();

    // Appends a command and wakes the thread. A command whose number and parameter equal those
    // of the last entry still queued is dropped. THREAD_CMD_STOP is not queued: it raises the stop
    // flag. Commands posted after the thread procedure returned are dropped. Throws
    // CThreadException (kPostFailed) when the command cannot be queued.
    void PostThreadCommand(uint32_t command, Param parameter = 0);

    // Puts a command before every queued one, without waking the thread. False (nothing done)
    // when the thread is not running or the command is 0.
    bool PushFrontThreadCommand(uint32_t command, Param parameter = 0);

    // Takes the front command at once when the queue holds one; otherwise waits up to `waitMs`
    // milliseconds (a negative wait has no bound). A time-out, or WakeThread, gives
    // THREAD_CMD_IDLE with parameter 0. Once the stop flag is up it gives THREAD_CMD_STOP at
    // once, ahead of anything still queued. Called by the thread itself.
    void WaitForThreadCommand(uint32_t& command, Param& parameter, int32_t waitMs);

    // A plain integer that the thread sets and any thread reads.
    int32_t GetActivityStatus() const { return m_status.load(std::memory_order_acquire); }
    void SetActivityStatus(int32_t status) { m_status.store(status, std::memory_order_release); }

    // Raises the stop flag and checks every 100 milliseconds, up to `checks` times, whether the
    // thread has ended: 0 asks without waiting, -1 waits without bound. True when the thread
    // has ended (or was never started); `exitCode` is then the procedure's result, else
    // kStillActive. While it waits it calls the wait pump (SetWaitPump) every few milliseconds.
    bool StopThread(int32_t& exitCode, int32_t checks);
    bool StopThread(int32_t checks = 0);

    // Stands in for ending a thread by force, which this platform never does: raises the stop
    // flag, waits up to `checks` checks as StopThread does, and when the thread still runs logs
    // that it was left running and calls OnThreadKilled. True when the thread has ended.
    bool KillThread(int32_t checks = 0);

    // Post THREAD_CMD_PAUSE and THREAD_CMD_CONTINUE; the thread procedure gives them their
    // effect (see HandleKitCommand).
    void PauseThread() { PostThreadCommand(THREAD_CMD_PAUSE, 0); }
    void ContinueThread() { PostThreadCommand(THREAD_CMD_CONTINUE, 0); }

    // True from StartThread until the thread procedure has returned.
    bool IsThreadRunning() const;
    // True once the thread procedure has returned and its leftover commands were handed over.
    bool HasThreadEnded() const;
    // The id of the thread of the last StartThread (a default id before).
    std::thread::id GetThreadId() const;

    // The stop flag: raised by StopThread, KillThread or a posted THREAD_CMD_STOP, lowered by
    // StartThread. Long operations test it and give up.
    bool StopRequested() const { return m_stop.load(std::memory_order_acquire); }
    // Sleeps up to `ms` milliseconds, returning early when the stop flag rises. True when the
    // stop flag is up.
    bool WaitForStop(int32_t ms) const;

    // Makes the thread's current (or next) WaitForThreadCommand return THREAD_CMD_IDLE when no
    // command is queued. Any thread may call it; HTTP transfers call it when data has arrived.
    void WakeThread();

    // Keeps a command aside (for a command just taken that cannot run yet, such as one that
    // arrives while a transfer is in flight) instead of queueing it again at once.
    // ReleaseDeferredCommands puts the kept commands back, in order, where they stood: behind the
    // commands pushed to the front since, ahead of those posted since (which arrived after them),
    // under the dropping rule (a kept command equal to the one kept before it, or a posted one
    // equal to the last kept, is dropped). Commands still kept when the thread procedure returns
    // are handed to OnThreadCommandDiscarded.
    void DeferThreadCommand(uint32_t command, Param parameter);
    void ReleaseDeferredCommands();

    // Keeps `object` alive for as long as this thread object lives. The running thread holds its
    // own object, so a thread left running after its bound keeps `object` until its procedure has
    // returned: what such a thread may still call (its owner) outlives it. Any thread.
    void KeepAliveWithThread(std::shared_ptr<void> object);

    void* GetOwnerObject() const { return m_owner; }
    Param GetThreadParameter() const { return m_parameter; }

    // Where the kit writes its own log lines (a thread left running); null restores the
    // default, which writes to the standard error stream.
    static void SetLogHook(std::function<void(const std::string&)> hook);
    // Called repeatedly while StopThread or KillThread waits for a thread, so that the waiting
    // thread can keep serving requests that the stopping thread may be waiting for. Null: none.
    static void SetWaitPump(std::function<void()> pump);

protected:
    // The thread body: the command loop. Its result is the thread's exit code.
    virtual int ThreadProcedure() = 0;
    // Called by KillThread, on the caller's thread, when the thread was left running; the thread
    // may still be running meanwhile. The default does nothing.
    virtual void OnThreadKilled() {}
    // Called on the thread, after ThreadProcedure has returned, once for every command still
    // queued or kept aside, in queue order. The default does nothing.
    virtual void OnThreadCommandDiscarded(uint32_t command, Param parameter);

    // The kit's answers to its own commands, shared by every command loop: THREAD_CMD_START puts
    // THREAD_CMD_RUN at the front; THREAD_CMD_RUN sets THREAD_STATUS_RUNNING unless paused;
    // THREAD_CMD_PAUSE sets THREAD_STATUS_PAUSED; THREAD_CMD_CONTINUE, when paused, sets
    // THREAD_STATUS_CONTINUING and puts THREAD_CMD_RUN at the front. True when `command` was one
    // of these four; THREAD_CMD_IDLE, THREAD_CMD_STOP and the worker's own are left to the caller.
    bool HandleKitCommand(uint32_t command);

private:
    struct Command {
        uint32_t command;
        Param parameter;
    };
    enum class State { NotStarted, Running, Ending, Ended };

    static void* ThreadEntry(void* self);
    void RunThread();
    void RequestStop();
    bool WaitForEnd(int32_t checks);
    static void Log(const std::string& text);

    void* const m_owner;
    const Param m_parameter;
    std::size_t m_stackSize = 0;

    // Guarded by m_queueMutex.
    mutable std::mutex m_queueMutex;
    std::deque<Command> m_queue;
    std::deque<Command> m_deferred;
    size_t m_pushedFront = 0;  // entries at the front of m_queue put there by PushFrontThreadCommand
    State m_state = State::NotStarted;
    bool m_wake = false;
    int32_t m_exitCode = 0;
    std::thread::id m_threadId;

    std::condition_variable m_commandCv;       // the thread waits for commands
    mutable std::condition_variable m_stopCv;  // WaitForStop
    std::condition_variable m_endedCv;         // StopThread waits for the end

    std::atomic<int32_t> m_status{0};
    std::atomic<bool> m_stop{false};
    std::vector<std::shared_ptr<void>> m_keptAlive;  // guarded by the queue lock; freed with the object
};

// Inside a catch block: the text of the exception being handled (what() of a std::exception, a
// thrown text such as CBuffer's out-of-memory message, else "an exception of unknown type"). For
// the catch-all around each step of a thread's loop, which logs it and goes on.
std::string CurrentExceptionText();
