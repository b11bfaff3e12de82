// Crash capture: what runs when the program dies of a fault, an abort or std::terminate.
//
// Handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT run on the thread's alternate signal
// stack (PrepareThreadSignalStack) and do only async-signal-safe work: system calls on what
// InstallCrashCapture prepared (the temp folder, the paths, the unwinder), no lock, no memory. The
// first thread to crash takes the "reporting" mark atomically; a second thread that crashes
// meanwhile waits for the first to end the process. The reporting thread:
//   1. writes the crash record "crash_N.txt" into the private temp folder
//      (CreateTempFileInPreparedFolder): the signal, its code and fault address, the thread and
//      the registers, on disk before anything else; then the stack (program counter and return
//      addresses from libunwind, each with the mapped file and offset it lies in, for addr2line;
//      the collector adds the function names) and /proc/self/maps. Nothing in the handler
//      allocates memory: the crash may have come from inside the allocator, holding its lock;
//   2. starts the crash collector (_Fork and execve, its signals unblocked) and waits for it,
//      20 seconds at most; the collector writes the system-information log, registers both files
//      in the crash-report request and starts the report sender;
//   3. ends the process with the signal's default action (a core dump where the system makes one).
// A fault inside the handler (a damaged stack that the walk reads) enters it again: in the walk,
// the record goes on with the frames read so far; elsewhere (also at a second level, a fault after
// one in the walk) what the handler had written, buffered lines included, stays in the record and
// the collector starts with it. std::terminate first notes the uncaught exception's type (its mangled name, made
// readable by the collector) and text for the record, then aborts.
//
// libunwind is loaded when crash capture is installed (dlopen, RTLD_LOCAL), never linked: the
// library also defines the C++ unwinding entry points (_Unwind_RaiseException, ...), which would
// otherwise take over every exception thrown in the program. Without it the record holds the
// program counter and registers alone.
#pragma once

#include <string>

struct CrashCaptureOptions {
    std::string keyPath;           // the crash description key, passed to the collector
    std::string reportSenderPath;  // "": the collector starts nothing
    std::string collectorPath;     // "": no collector is started, only the record is written
};

// Installs the handlers, gives the calling thread its alternate signal stack, finds the temp
// folder and loads the unwinder. The paths are copied, so a crash after the request's
// CCrashHandler is gone still reports. A second call replaces the paths. False when a path does
// not fit (4095 bytes) or a handler could not be installed.
bool InstallCrashCapture(const CrashCaptureOptions& options);

namespace platform {

// True when libunwind was loaded by InstallCrashCapture.
bool CrashUnwinderLoaded();

// For tests of a fault inside the handler: the handler faults once more at this point
// (InAndAfterStackWalk: in the walk, and once more after it, a fault at two levels).
enum class CrashHandlerFault { None, InStackWalk, AfterStackWalk, InAndAfterStackWalk };
void SetCrashHandlerFaultForTest(CrashHandlerFault fault);

}  // namespace platform
