/*
 * Runs a worker on a detached pthread and feeds it numbered commands from a queue. StartThread
 * hands a heap-held reference through ThreadEntry to RunThread, which calls the derived
 * ThreadProcedure; that loop takes commands with WaitForThreadCommand and may pass the kit's own
 * to HandleKitCommand. Queue, state, exit code and thread id share one lock per object, and three
 * condition variables separate waiting for commands, for a stop and for the end. State moves from
 * NotStarted through Running and Ending to Ended, and since nothing joins the thread, StopThread
 * learns of its end from that state alone.
 */
#include "platform/core/Thread.h"

#include "platform/core/SanitizedBuild.h"
#include "platform/core/SignalStack.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <sstream>
#include <utility>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Hooks, set rarely (start-up, tests) and read when needed.
std::mutex& HookMutex() {
    // A function-local static is built at first use, so a hook can be set even while other globals
    // are still being constructed.
    static std::mutex mutex;
    return mutex;
}
std::function<void(const std::string&)>& LogHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}
std::function<void()>& WaitPump() {
    static std::function<void()> pump;
    return pump;
}

// How often a waiting StopThread calls the wait pump.
constexpr std::chrono::milliseconds kPumpSlice{10};

// A sanitizer keeps its per-thread state in the thread's static TLS, which glibc places inside
// the thread's stack: ThreadSanitizer's alone is near 1 MB, and its instrumented frames are
// larger too. A sanitized build therefore leaves every thread on the system's default stack.
constexpr bool kSanitized = platform::kSanitizedBuild;

// The stack size given to the system for `asked` bytes: at least its minimum, whole pages.
std::size_t EffectiveStackSize(std::size_t asked) {
    std::size_t size = asked;
    const long minimum = sysconf(_SC_THREAD_STACK_MIN);
    if (minimum > 0 && size < static_cast<std::size_t>(minimum)) size = static_cast<std::size_t>(minimum);
    if (size < static_cast<std::size_t>(PTHREAD_STACK_MIN)) size = PTHREAD_STACK_MIN;
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t unit = page > 0 ? static_cast<std::size_t>(page) : 4096;
    // Rounds up to whole pages: with 4096-byte pages, 100000 becomes 104095 / 4096 = 25 pages, or
    // 102400 bytes.
    return (size + unit - 1) / unit * unit;
}

std::string ThreadIdText(std::thread::id id) {
    std::ostringstream text;
    text << id;
    return text.str();
}

}  // namespace

CThread::CThread(void* owner, Param parameter) : m_owner(owner), m_parameter(parameter) {}

CThread::~CThread() = default;

void CThread::StartThread() {
    // weak_from_this gives an empty pointer when no shared_ptr owns the object; otherwise `self`
    // keeps it alive during the start.
    std::shared_ptr<CThread> self = weak_from_this().lock();
    if (!self)
        throw CThreadException(CThreadException::kNotShared,
                               "CThread::StartThread: the object is not owned by a shared_ptr");
    {
        std::lock_guard lock(m_queueMutex);
        if (m_state == State::Running || m_state == State::Ending)
            throw CThreadException(CThreadException::kAlreadyRunning, "CThread::StartThread: the thread runs already");
        m_state = State::Running;
        // A stop asked for before this point is forgotten, which is what lets an ended thread run
        // again.
        m_stop.store(false, std::memory_order_release);
        m_wake = false;
        m_exitCode = kStillActive;
        m_status.store(0, std::memory_order_release);
        // Commands posted before the first start stay ahead of THREAD_CMD_START. One equal to it
        // at the back is not doubled, as in PostThreadCommand.
        if (m_queue.empty() || m_queue.back().command != THREAD_CMD_START || m_queue.back().parameter != 0)
            m_queue.push_back({THREAD_CMD_START, 0});
    }
    // A detached thread of the asked stack size; it holds its own reference to the object.
    int error = 0;
    pthread_t handle{};
    pthread_attr_t attributes;
    error = pthread_attr_init(&attributes);
    if (error == 0) {
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        if (m_stackSize != 0 && !kSanitized)
            error = pthread_attr_setstacksize(&attributes, EffectiveStackSize(m_stackSize));
        if (error == 0) {
            // pthread_create passes only a void pointer, so the reference travels in a
            // heap-allocated shared_ptr. ThreadEntry deletes it once the thread exists; if
            // creation fails, no thread will, and it is deleted here.
            auto* reference = new (std::nothrow) std::shared_ptr<CThread>(self);
            error = reference ? pthread_create(&handle, &attributes, &CThread::ThreadEntry, reference) : ENOMEM;
            if (error != 0) delete reference;
        }
        pthread_attr_destroy(&attributes);
    }
    if (error != 0) {
        std::lock_guard lock(m_queueMutex);
        // Back to NotStarted, so that WaitForEnd returns at once instead of waiting for a thread
        // that never ran, and StartThread can be tried again.
        m_state = State::NotStarted;
        m_queue.clear();
        m_pushedFront = 0;
        throw CThreadException(
            CThreadException::kCreateFailed,
            std::string("CThread::StartThread: no thread could be created: ") + std::strerror(error));
    }
#if defined(__GLIBCXX__)
    // With libstdc++ an id can be built from the pthread handle, so GetThreadId is right as soon
    // as StartThread returns, even if the new thread has not been scheduled yet.
    std::lock_guard lock(m_queueMutex);
    m_threadId = std::thread::id(handle);
#endif
    // Elsewhere the thread notes its id itself as it begins (RunThread).
}

void* CThread::ThreadEntry(void* reference) {
    // Moves the reference into a local before freeing its carrier, so the object outlives
    // RunThread whatever the owner does.
    std::shared_ptr<CThread> self = std::move(*static_cast<std::shared_ptr<CThread>*>(reference));
    delete static_cast<std::shared_ptr<CThread>*>(reference);
    self->RunThread();
    // `self` is the last reference when the owner has let go: the object is destroyed here.
    return nullptr;
}

void CThread::RunThread() {
    platform::PrepareThreadSignalStack();  // crash capture runs its handler there
    {
        std::lock_guard lock(m_queueMutex);
        m_threadId = std::this_thread::get_id();
    }
    const int exitCode = ThreadProcedure();

    std::deque<Command> left;
    {
        std::lock_guard lock(m_queueMutex);
        m_exitCode = exitCode;
        // Ending closes the queue: from here posts are dropped and pushes refused, so `left` holds
        // everything that was not run. StartThread still throws in this state.
        m_state = State::Ending;
        left.swap(m_queue);
        m_pushedFront = 0;
        // Queued commands come first, then those kept aside.
        left.insert(left.end(), m_deferred.begin(), m_deferred.end());
        m_deferred.clear();
        m_status.store(THREAD_STATUS_ENDED, std::memory_order_release);
    }
    // Called without the lock, so an override may use methods of this object that take it.
    for (const Command& c : left) OnThreadCommandDiscarded(c.command, c.parameter);
    {
        std::lock_guard lock(m_queueMutex);
        // Waiters are released only now, so when StopThread returns true after a run, the discard
        // calls are finished too.
        m_state = State::Ended;
        m_endedCv.notify_all();
    }
    // ThreadEntry drops the last reference it holds; when the owner has let go already the object
    // is destroyed there, on its own thread.
}

void CThread::OnThreadCommandDiscarded(uint32_t, Param) {}

void CThread::KeepAliveWithThread(std::shared_ptr<void> object) {
    if (!object) return;
    std::lock_guard lock(m_queueMutex);
    m_keptAlive.push_back(std::move(object));
}

std::string CurrentExceptionText() {
    try {
        // Rethrows the exception being handled to sort it by type. Outside a catch block this
        // would end the process through std::terminate.
        throw;
    } catch (const std::exception& e) {
        return *e.what() ? e.what() : "an exception without text";
    } catch (const char* text) {
        return text && *text ? text : "an exception without text";
    } catch (...) {
        return "an exception of unknown type";
    }
}

void CThread::PostThreadCommand(uint32_t command, Param parameter) {
    if (command == THREAD_CMD_STOP) {
        RequestStop();
        return;
    }
    std::lock_guard lock(m_queueMutex);
    if (m_state == State::Ending || m_state == State::Ended) return;
    // Only the last entry is compared: posting 9, 9, 10, 9 queues 9, 10, 9. A dropped duplicate
    // needs no notify, since the entry it equals is still queued.
    if (!m_queue.empty() && m_queue.back().command == command && m_queue.back().parameter == parameter) return;
    try {
        m_queue.push_back({command, parameter});
    } catch (const std::bad_alloc&) {
        throw CThreadException(CThreadException::kPostFailed, "CThread::PostThreadCommand: out of memory");
    }
    m_commandCv.notify_one();
}

bool CThread::PushFrontThreadCommand(uint32_t command, Param parameter) {
    if (command == 0) return false;
    std::lock_guard lock(m_queueMutex);
    if (m_state != State::Running) return false;
    m_queue.push_front({command, parameter});
    // Later pushes go in front of earlier ones, so two steps pushed in a row run in reverse order.
    // The count marks where this leading group ends, for ReleaseDeferredCommands.
    ++m_pushedFront;
    return true;
}

void CThread::WaitForThreadCommand(uint32_t& command, Param& parameter, int32_t waitMs) {
    std::unique_lock lock(m_queueMutex);
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    // A wait of 0 starts out as timed out: the loop looks at the flag and the queue once and then
    // returns idle.
    bool timedOut = waitMs == 0;
    for (;;) {
        // The order of the tests sets the priority: stop, then a queued command, then a wake or
        // time-out. After a time-out the loop runs again, so a command that came in at the
        // deadline is still taken.
        if (m_stop.load(std::memory_order_acquire)) {
            command = THREAD_CMD_STOP;
            parameter = 0;
            return;
        }
        if (!m_queue.empty()) {
            command = m_queue.front().command;
            parameter = m_queue.front().parameter;
            m_queue.pop_front();
            // The pushed entries sit at the front, so each command taken uses up one of them until
            // none is left.
            if (m_pushedFront > 0) --m_pushedFront;
            return;
        }
        if (m_wake || timedOut) {
            // A wake is used up only when idle is reported; if a command is returned first, the
            // wake stays for a later call.
            m_wake = false;
            command = THREAD_CMD_IDLE;
            parameter = 0;
            return;
        }
        if (waitMs < 0)
            m_commandCv.wait(lock);
        else
            timedOut = m_commandCv.wait_until(lock, deadline) == std::cv_status::timeout;
    }
}

void CThread::WakeThread() {
    std::lock_guard lock(m_queueMutex);
    // The flag makes a wake stick when the thread is not waiting at this moment.
    m_wake = true;
    m_commandCv.notify_one();
}

void CThread::DeferThreadCommand(uint32_t command, Param parameter) {
    std::lock_guard lock(m_queueMutex);
    if (!m_deferred.empty() && m_deferred.back().command == command && m_deferred.back().parameter == parameter) return;
    m_deferred.push_back({command, parameter});
}

void CThread::ReleaseDeferredCommands() {
    std::lock_guard lock(m_queueMutex);
    if (m_deferred.empty()) return;
    // The kept commands were taken before anything posted that is still queued: they go back
    // ahead of it, behind the commands pushed to the front meanwhile (the steps of a chain).
    const auto same = [](const Command& a, const Command& b) {
        return a.command == b.command && a.parameter == b.parameter;
    };
    std::deque<Command> kept;
    // Repeats can be adjacent here, so they are dropped while copying.
    for (const Command& c : m_deferred)
        if (kept.empty() || !same(kept.back(), c)) kept.push_back(c);
    m_deferred.clear();
    // Example: with one pushed entry P, queue P, X, Y and kept A, X, `at` points to X. It equals
    // the last kept command and is erased, and the insert gives P, A, X, Y.
    auto at = m_queue.begin() + static_cast<std::ptrdiff_t>(m_pushedFront);
    if (at != m_queue.end() && same(*at, kept.back())) at = m_queue.erase(at);
    m_queue.insert(at, kept.begin(), kept.end());
    m_commandCv.notify_one();
}

void CThread::RequestStop() {
    // The flag is raised under the lock that waiters hold while testing it. Otherwise a waiter
    // could test it, miss the notify and then sleep on.
    std::lock_guard lock(m_queueMutex);
    m_stop.store(true, std::memory_order_release);
    m_commandCv.notify_all();
    m_stopCv.notify_all();
}

bool CThread::WaitForStop(int32_t ms) const {
    std::unique_lock lock(m_queueMutex);
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    while (!m_stop.load(std::memory_order_acquire)) {
        if (ms < 0)
            m_stopCv.wait(lock);
        else if (m_stopCv.wait_until(lock, deadline) == std::cv_status::timeout)
            break;
    }
    // Reads the flag again, because it may have risen just as the wait timed out.
    return m_stop.load(std::memory_order_acquire);
}

bool CThread::WaitForEnd(int32_t checks) {
    std::function<void()> pump;
    {
        // The pump is copied so that it runs without the hook lock and may itself replace a hook.
        std::lock_guard hooks(HookMutex());
        pump = WaitPump();
    }
    std::unique_lock lock(m_queueMutex);
    auto ended = [this] {
        return m_state == State::NotStarted || m_state == State::Ended;
    };
    if (ended()) return true;
    // A thread that stops itself cannot wait for its own end.
    if (checks == 0 || std::this_thread::get_id() == m_threadId) return false;
    const bool bounded = checks > 0;
    // Three checks give one deadline 300 ms ahead; an unbounded wait never looks at it.
    const auto deadline =
        SteadyClock::now() + std::chrono::milliseconds(int64_t{kCheckIntervalMs} * (bounded ? checks : 0));
    while (!ended()) {
        const auto now = SteadyClock::now();
        if (bounded && now >= deadline) return false;
        if (pump) {
            // The pump runs unlocked, because the ending thread needs this lock to record its end.
            // That end may be notified during the pump, hence the new test before waiting.
            lock.unlock();
            pump();
            lock.lock();
            if (ended()) break;
            auto until = SteadyClock::now() + kPumpSlice;
            // The last slice is cut so that it does not run past the deadline.
            if (bounded && until > deadline) until = deadline;
            m_endedCv.wait_until(lock, until);
        } else if (bounded) {
            m_endedCv.wait_until(lock, deadline);
        } else {
            m_endedCv.wait(lock);
        }
    }
    return true;
}

bool CThread::StopThread(int32_t& exitCode, int32_t checks) {
    RequestStop();
    const bool ended = WaitForEnd(checks);
    std::lock_guard lock(m_queueMutex);
    // An object that was never started, or whose start failed, reports 0.
    exitCode = !ended ? kStillActive : (m_state == State::NotStarted ? 0 : m_exitCode);
    return ended;
}

bool CThread::StopThread(int32_t checks) {
    int32_t exitCode = 0;
    return StopThread(exitCode, checks);
}

bool CThread::KillThread(int32_t checks) {
    RequestStop();
    if (WaitForEnd(checks)) return true;
    Log("CThread::KillThread: thread " + ThreadIdText(GetThreadId()) +
        " did not stop when asked; it is left running and will end on its own");
    OnThreadKilled();
    return false;
}

bool CThread::IsThreadRunning() const {
    std::lock_guard lock(m_queueMutex);
    return m_state == State::Running;
}

bool CThread::HasThreadEnded() const {
    std::lock_guard lock(m_queueMutex);
    return m_state == State::Ended;
}

std::thread::id CThread::GetThreadId() const {
    std::lock_guard lock(m_queueMutex);
    return m_threadId;
}

bool CThread::HandleKitCommand(uint32_t command) {
    switch (command) {
        // RUN goes to the front so that the status changes before commands already queued are
        // handled.
        case THREAD_CMD_START: PushFrontThreadCommand(THREAD_CMD_RUN, 0); return true;
        case THREAD_CMD_RUN:
            if (GetActivityStatus() != THREAD_STATUS_PAUSED) SetActivityStatus(THREAD_STATUS_RUNNING);
            return true;
        case THREAD_CMD_PAUSE:
            if (GetActivityStatus() != THREAD_STATUS_PAUSED) SetActivityStatus(THREAD_STATUS_PAUSED);
            return true;
        case THREAD_CMD_CONTINUE:
            if (GetActivityStatus() == THREAD_STATUS_PAUSED) {
                // The status must leave PAUSED before RUN is handled, since RUN does not change a
                // paused thread.
                SetActivityStatus(THREAD_STATUS_CONTINUING);
                PushFrontThreadCommand(THREAD_CMD_RUN, 0);
            }
            return true;
        default: return false;
    }
}

void CThread::SetLogHook(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(HookMutex());
    LogHook() = std::move(hook);
}

void CThread::SetWaitPump(std::function<void()> pump) {
    std::lock_guard lock(HookMutex());
    WaitPump() = std::move(pump);
}

void CThread::Log(const std::string& text) {
    // Copied under the lock and called outside it, so a slow hook does not hold up other threads
    // and may set hooks itself.
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard lock(HookMutex());
        hook = LogHook();
    }
    if (hook)
        hook(text);
    else
        std::fprintf(stderr, "%s\n", text.c_str());
}
