// An alternate signal stack for the calling thread, so that a handler installed with SA_ONSTACK
// (crash capture) still runs when the thread's own stack has overflowed.
#pragma once

#include <cstddef>

namespace platform {

// The size of the stacks given (64 KiB, or four times the system's smallest signal stack).
size_t ThreadSignalStackSize();
// The smallest stack set by someone else that a thread keeps (a sanitizer's runtime sets one).
inline constexpr size_t kMinimumSignalStackSize = 32 * 1024;

// Gives the calling thread an alternate signal stack (below a guard page), freed when the thread
// ends. A thread that has one already (kMinimumSignalStackSize or more) keeps it: whoever set it
// owns it.
// True when the thread has one afterwards. Every thread the program starts calls it at its start
// (the thread kit for its threads, the HTTP client kit for its transfer threads, the wall-clock
// watch for its own; start-up for the main thread). The memory is reserved, not used,
// until a signal comes.
bool PrepareThreadSignalStack();

}  // namespace platform
