#include "platform/crash/CrashCapture.h"

#include "platform/core/BufferedWrite.h"
#include "platform/core/SignalStack.h"
#include "platform/core/TempFile.h"

#define UNW_LOCAL_ONLY
#include <libunwind.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cxxabi.h>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <typeinfo>

extern char** environ;

// The exported name of a libunwind call (the header maps each to its local-only symbol).
#define QB_UNW_NAME2(x) #x
#define QB_UNW_NAME(x) QB_UNW_NAME2(x)

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;
constexpr int kCollectorWaitMs = 20000;
constexpr int kOtherThreadWaitMs = 60000;
// Faults inside the handler's own handling of a fault that still end in a report.
constexpr int kMaxFaultsInHandler = 3;

// Everything the handler needs, made before any crash: no allocation happens in it.
struct Paths {
    char key[4096];
    char reportSender[4096];
    char collector[4096];
    char program[4096];
};
Paths g_paths;

struct Unwinder {
    decltype(&unw_init_local2) initLocal2 = nullptr;
    decltype(&unw_step) step = nullptr;
    decltype(&unw_get_reg) getReg = nullptr;
};
Unwinder g_unwinder;

// The thread (kernel id) that reports; 0 while nobody does.
std::atomic<pid_t> g_reportingThread{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// The uncaught exception, noted by the terminate handler.
char g_terminateReason[1024];

struct Frame {
    uintptr_t ip;
    bool hasModule;
    char module[512];
    uintptr_t moduleOffset;
};
Frame g_frames[kMaxFrames];
int g_frameCount = 0;

char g_recordPath[4096];
char g_pidText[24];
char g_signalText[24];

// The reporting thread's progress, for a fault inside the handler itself (only that thread
// touches these while the mark is taken).
int g_recordFd = -1;
bool g_walking = false;  // inside the libunwind walk
bool g_collectorStarted = false;
int g_faultsInHandler = 0;
volatile bool g_flushingAfterFault = false;  // a fault level writes out what waits in the buffer
sigjmp_buf g_walkJump;
platform::CrashHandlerFault g_injectedFault = platform::CrashHandlerFault::None;

// A real fault, deliberately: the undefined-behaviour sanitizer must not stop it first.
__attribute__((no_sanitize("undefined"))) void InjectFault(platform::CrashHandlerFault at) {
    if (g_injectedFault != at && g_injectedFault != platform::CrashHandlerFault::InAndAfterStackWalk) return;
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

void SleepMs(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        default: return "?";
    }
}

const char* SignalCodeName(int sig, int code) {
    switch (code) {
        case SI_USER: return "SI_USER";
        case SI_QUEUE: return "SI_QUEUE";
        case SI_TKILL: return "SI_TKILL";
        default: break;
    }
    if (sig == SIGSEGV) {
        if (code == SEGV_MAPERR) return "SEGV_MAPERR";
        if (code == SEGV_ACCERR) return "SEGV_ACCERR";
    } else if (sig == SIGBUS) {
        if (code == BUS_ADRALN) return "BUS_ADRALN";
        if (code == BUS_ADRERR) return "BUS_ADRERR";
        if (code == BUS_OBJERR) return "BUS_OBJERR";
    } else if (sig == SIGILL) {
        if (code == ILL_ILLOPC) return "ILL_ILLOPC";
        if (code == ILL_ILLOPN) return "ILL_ILLOPN";
        if (code == ILL_PRVOPC) return "ILL_PRVOPC";
    } else if (sig == SIGFPE) {
        if (code == FPE_INTDIV) return "FPE_INTDIV";
        if (code == FPE_INTOVF) return "FPE_INTOVF";
        if (code == FPE_FLTDIV) return "FPE_FLTDIV";
    }
    return "";
}

// "2026-12-17 08:32:36 UTC" from seconds since 1970 (days to civil date, no library call).
void WriteUtcTime(int fd, int64_t seconds) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    BufferedWrite(fd, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
}

void WriteRegisters(int fd, const ucontext_t* uc) {
    BufferedWrite(fd, "Registers:\n");
#if defined(__x86_64__)
    static const struct {
        const char* name;
        int index;
    } kRegisters[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP},    {"rax", REG_RAX}, {"rbx", REG_RBX},
                      {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},    {"rdi", REG_RDI}, {"r8", REG_R8},
                      {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11},    {"r12", REG_R12}, {"r13", REG_R13},
                      {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO},
                      {"cr2", REG_CR2}};
    int column = 0;
    for (const auto& r : kRegisters) {
        BufferedWrite(fd, "  %-6s 0x%016llx", r.name, static_cast<unsigned long long>(uc->uc_mcontext.gregs[r.index]));
        if (++column % 3 == 0) BufferedWrite(fd, "\n");
    }
    if (column % 3 != 0) BufferedWrite(fd, "\n");
#elif defined(__aarch64__)
    for (int i = 0; i < 31; ++i) {
        BufferedWrite(fd, "  x%-5d 0x%016llx", i, static_cast<unsigned long long>(uc->uc_mcontext.regs[i]));
        if (i % 3 == 2) BufferedWrite(fd, "\n");
    }
    BufferedWrite(fd, "  sp     0x%016llx  pc     0x%016llx  pstate 0x%016llx\n",
                  static_cast<unsigned long long>(uc->uc_mcontext.sp),
                  static_cast<unsigned long long>(uc->uc_mcontext.pc),
                  static_cast<unsigned long long>(uc->uc_mcontext.pstate));
#else
    (void)uc;
    BufferedWrite(fd, "  (not known on this processor)\n");
#endif
}

uintptr_t ProgramCounter(const ucontext_t* uc) {
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

void CollectFrames(ucontext_t* uc) {
    if (uc == nullptr) return;
    unw_cursor_t cursor;
    if (g_unwinder.initLocal2 == nullptr ||
        g_unwinder.initLocal2(&cursor, reinterpret_cast<unw_context_t*>(uc), UNW_INIT_SIGNAL_FRAME) != 0) {
        Frame& f = g_frames[g_frameCount++];
        f = Frame{};
        f.ip = ProgramCounter(uc);
        return;
    }
    do {
        // Names are not looked up here: libunwind's lookup allocates memory, which a crash inside
        // the allocator would deadlock. The collector adds them from the files' symbol tables.
        Frame& f = g_frames[g_frameCount];
        f.hasModule = false;
        unw_word_t ip = 0;
        if (g_unwinder.getReg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
        f.ip = static_cast<uintptr_t>(ip);
        ++g_frameCount;
        InjectFault(platform::CrashHandlerFault::InStackWalk);
    } while (g_frameCount < kMaxFrames && g_unwinder.step(&cursor) > 0);
}

uintptr_t ParseHex(const char*& p) {
    uintptr_t v = 0;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9')
            v = v * 16 + static_cast<uintptr_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = v * 16 + static_cast<uintptr_t>(c - 'a' + 10);
        else
            return v;
    }
}

// Calls `line` for every line of /proc/self/maps (a line too long for the buffer is cut).
template <typename LineFn>
void ForEachMapsLine(LineFn&& line) {
    static char chunk[4096];
    static char text[4608];
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    size_t length = 0;
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] == '\n') {
                text[length] = 0;
                line(text, length);
                length = 0;
            } else if (length + 1 < sizeof text) {
                text[length++] = chunk[i];
            }
        }
    }
    if (length > 0) {
        text[length] = 0;
        line(text, length);
    }
    close(fd);
}

// Finds the mapped file and offset of each frame.
void PlaceFrames() {
    ForEachMapsLine([](const char* line, size_t) {
        const char* p = line;
        const uintptr_t start = ParseHex(p);
        if (*p++ != '-') return;
        const uintptr_t end = ParseHex(p);
        if (*p++ != ' ') return;
        while (*p && *p != ' ') ++p;  // permissions
        if (*p++ != ' ') return;
        const uintptr_t offset = ParseHex(p);
        for (int field = 0; field < 2; ++field) {  // device and inode
            while (*p == ' ') ++p;
            while (*p && *p != ' ') ++p;
        }
        while (*p == ' ') ++p;
        if (*p != '/') return;  // not a file
        for (int i = 0; i < g_frameCount; ++i) {
            Frame& f = g_frames[i];
            if (f.hasModule || f.ip < start || f.ip >= end) continue;
            f.hasModule = true;
            f.moduleOffset = f.ip - start + offset;
            SafeFormat(f.module, sizeof f.module, "%s", p);
        }
    });
}

void WriteCrashRecord(int fd, int sig, const siginfo_t* info, ucontext_t* uc) {
    char threadName[17] = "";
    prctl(PR_GET_NAME, threadName, 0, 0, 0);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);

    BufferedWrite(fd, "Crash record of %s\n", g_paths.program);
    BufferedWrite(fd, "Time: ");
    WriteUtcTime(fd, now.tv_sec);
    BufferedWrite(fd, "\nProcess: %d, thread %d (%s)\n", static_cast<int>(getpid()),
                  static_cast<int>(CurrentThreadId()), threadName);
    BufferedWrite(fd, "Signal: %d (%s), code %d %s\n", sig, SignalName(sig), info ? info->si_code : 0,
                  info ? SignalCodeName(sig, info->si_code) : "");
    if (info && sig != SIGABRT) BufferedWrite(fd, "Fault address: %p\n", info->si_addr);
    if (g_terminateReason[0]) BufferedWrite(fd, "Reason: %s\n", g_terminateReason);
    BufferedWrite(fd, "\n");
    if (uc) {
        WriteRegisters(fd, uc);
        BufferedWrite(fd, "\n");
    }
    // On disk before the walk: a damaged stack may fault the unwinder.
    FlushBufferedWrite(fd);

    g_frameCount = 0;
    bool walkFaulted = false;
    if (sigsetjmp(g_walkJump, 1) == 0) {
        g_walking = true;
        CollectFrames(uc);
        g_walking = false;
    } else {
        // Back from a fault inside the walk (CrashSignalHandler): the frames read so far stay.
        g_walking = false;
        walkFaulted = true;
    }
    PlaceFrames();
    BufferedWrite(fd, "Stack (program counter first, then return addresses):\n");
    if (g_unwinder.initLocal2 == nullptr) BufferedWrite(fd, "  (no unwinder: libunwind could not be loaded)\n");
    if (g_frameCount == 0 && uc) {
        g_frames[0] = Frame{};
        g_frames[0].ip = ProgramCounter(uc);
        g_frameCount = 1;
    }
    for (int i = 0; i < g_frameCount; ++i) {
        const Frame& f = g_frames[i];
        BufferedWrite(fd, "  #%-2d 0x%016llx  ?", i, static_cast<unsigned long long>(f.ip));
        if (f.hasModule) BufferedWrite(fd, "  (%s+0x%llx)", f.module, static_cast<unsigned long long>(f.moduleOffset));
        BufferedWrite(fd, "\n");
    }
    if (walkFaulted) BufferedWrite(fd, "  (the walk faulted here: the stack is damaged)\n");
    InjectFault(platform::CrashHandlerFault::AfterStackWalk);

    BufferedWrite(fd, "\nMemory map (/proc/self/maps):\n");
    FlushBufferedWrite(fd);
    ForEachMapsLine([fd](const char* line, size_t length) {
        platform::WriteAll(fd, line, length);
        platform::WriteAll(fd, "\n", 1);
    });
}

// Starts the collector and waits for it (bounded). Async-signal-safe.
void RunCollector(int sig) {
    if (g_paths.collector[0] == 0) return;
    SafeFormat(g_pidText, sizeof g_pidText, "%d", static_cast<int>(getpid()));
    SafeFormat(g_signalText, sizeof g_signalText, "%d", sig);
    char* argv[] = {g_paths.collector,
                    const_cast<char*>("--key"),
                    g_paths.key,
                    const_cast<char*>("--sender"),
                    g_paths.reportSender,
                    const_cast<char*>("--record"),
                    g_recordPath,
                    const_cast<char*>("--pid"),
                    g_pidText,
                    const_cast<char*>("--signal"),
                    g_signalText,
                    nullptr};
    g_collectorStarted = true;
    const pid_t child = _Fork();
    if (child < 0) return;
    if (child == 0) {
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        sigemptyset(&defaults.sa_mask);
        for (int s : kCrashSignals) sigaction(s, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Nothing of the program's (its locks, sockets) goes on to the collector.
        syscall(SYS_close_range, 3U, ~0U, 0U);
        execve(g_paths.collector, argv, environ);
        _exit(127);
    }
    for (int waited = 0; waited < kCollectorWaitMs; waited += 10) {
        int status = 0;
        const pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child) return;
        if (r < 0 && errno != EINTR) return;  // not ours to wait for (SIGCHLD ignored)
        SleepMs(10);
    }
}

// Ends the process by `sig` with its default action (the handlers run with SA_NODEFER, so the
// signal is not blocked in them and ends the process at once).
void DieBy(int sig) {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    sigaction(sig, &defaults, nullptr);
    raise(sig);
}

// A fault of the reporting thread inside its own handler. In the stack walk: back to the handler,
// which writes the rest of the record. Elsewhere, at every level of faults within faults: what
// waits in the buffer goes to the record (unless writing it out is what faulted), the record ends
// with a note and the collector starts with it, unless that had happened already. Past a few
// levels, or once the collector was started, the process ends.
void FaultInHandler(int sig) {
    const int faults = ++g_faultsInHandler;
    if (faults == 1 && g_walking) siglongjmp(g_walkJump, 1);
    if (faults <= kMaxFaultsInHandler && !g_collectorStarted) {
        if (g_recordFd >= 0) {
            if (!g_flushingAfterFault) {
                g_flushingAfterFault = true;
                FlushBufferedWrite(g_recordFd);
                g_flushingAfterFault = false;
            }
            static constexpr char kNote[] = "\n(the crash handler faulted: the record ends here)\n";
            platform::WriteAll(g_recordFd, kNote, sizeof kNote - 1);
            close(g_recordFd);
            g_recordFd = -1;
        }
        RunCollector(sig);
    }
    DieBy(sig);
}

void CrashSignalHandler(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const pid_t self = CurrentThreadId();
    pid_t expected = 0;
    if (!g_reportingThread.compare_exchange_strong(expected, self)) {
        if (expected == self) {
            FaultInHandler(sig);
        } else {
            SleepMs(kOtherThreadWaitMs);  // the other thread ends the process
        }
        DieBy(sig);
        errno = savedErrno;
        return;
    }
    const int fd = CreateTempFileInPreparedFolder("crash", "txt", g_recordPath, sizeof g_recordPath);
    if (fd != INVALID_HANDLE_VALUE) {
        g_recordFd = fd;
        WriteCrashRecord(fd, sig, info, static_cast<ucontext_t*>(context));
        FlushBufferedWrite(fd);
        g_recordFd = -1;
        close(fd);
    } else {
        g_recordPath[0] = 0;
    }
    RunCollector(sig);
    DieBy(sig);
    errno = savedErrno;
}

[[noreturn]] void CrashTerminateHandler() {
    // Nothing here allocates: the heap may be what failed. The type's name stays mangled (the
    // collector makes it readable), and the exception is looked at by rethrowing the one being
    // handled, which takes no new memory.
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
        SafeFormat(g_terminateReason, sizeof g_terminateReason, "std::terminate without an active exception");
    } else {
        const char* typeName = type->name();
        if (*typeName == '*') ++typeName;
        try {
            throw;
        } catch (const std::exception& e) {
            SafeFormat(g_terminateReason, sizeof g_terminateReason, "uncaught exception of type %s: %s", typeName,
                       e.what());
        } catch (...) {
            SafeFormat(g_terminateReason, sizeof g_terminateReason, "uncaught exception of type %s", typeName);
        }
    }
    std::abort();
}

void LoadUnwinder() {
    if (g_unwinder.initLocal2) return;
    void* library = dlopen("libunwind.so.8", RTLD_NOW | RTLD_LOCAL);
    if (!library) return;
    Unwinder u;
    u.initLocal2 = reinterpret_cast<decltype(u.initLocal2)>(dlsym(library, QB_UNW_NAME(unw_init_local2)));
    u.step = reinterpret_cast<decltype(u.step)>(dlsym(library, QB_UNW_NAME(unw_step)));
    u.getReg = reinterpret_cast<decltype(u.getReg)>(dlsym(library, QB_UNW_NAME(unw_get_reg)));
    if (u.initLocal2 && u.step && u.getReg)
        g_unwinder = u;
    else
        dlclose(library);
}

bool CopyPath(char* to, size_t size, const std::string& from) {
    if (from.size() + 1 > size) return false;
    SafeFormat(to, size, "%s", from.c_str());
    return true;
}

}  // namespace

bool InstallCrashCapture(const CrashCaptureOptions& options) {
    bool ok = CopyPath(g_paths.key, sizeof g_paths.key, options.keyPath) &&
              CopyPath(g_paths.reportSender, sizeof g_paths.reportSender, options.reportSenderPath) &&
              CopyPath(g_paths.collector, sizeof g_paths.collector, options.collectorPath);
    char program[sizeof g_paths.program];
    const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
    if (n > 0) program[n] = 0;
    SafeFormat(g_paths.program, sizeof g_paths.program, "%s", n > 0 ? program : "Unknown");

    platform::PrepareThreadSignalStack();
    platform::PrepareTempFolder();
    LoadUnwinder();

    struct sigaction action {};
    action.sa_sigaction = CrashSignalHandler;
    // SA_NODEFER: a fault inside the handler enters it again (FaultInHandler) instead of ending
    // the process with nothing reported.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int sig : kCrashSignals) ok = sigaction(sig, &action, nullptr) == 0 && ok;
    std::set_terminate(CrashTerminateHandler);
    return ok;
}

namespace platform {

bool CrashUnwinderLoaded() { return g_unwinder.initLocal2 != nullptr; }

void SetCrashHandlerFaultForTest(CrashHandlerFault fault) { g_injectedFault = fault; }

}  // namespace platform
