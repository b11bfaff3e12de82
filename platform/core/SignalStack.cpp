#include "platform/core/SignalStack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

namespace platform {

namespace {

// Owns the stack given to one thread; takes it away again when the thread ends.
struct ThreadSignalStack {
    void* mapping = nullptr;
    size_t mappingSize = 0;
    void* stack = nullptr;

    ~ThreadSignalStack() {
        if (mapping == nullptr) return;
        stack_t current{};
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == stack && !(current.ss_flags & SS_ONSTACK)) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
            munmap(mapping, mappingSize);
        }
        // Still in use or replaced by someone else: leave the memory alone.
    }
};

thread_local ThreadSignalStack t_stack;

size_t PageSize() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096;
}

}  // namespace

size_t ThreadSignalStackSize() {
    const long minimum = sysconf(_SC_MINSIGSTKSZ);
    const size_t page = PageSize();
    size_t size = std::max<size_t>(64 * 1024, minimum > 0 ? static_cast<size_t>(minimum) * 4 : 0);
    return (size + page - 1) / page * page;
}

bool PrepareThreadSignalStack() {
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0) return false;
    // A stack set by someone else (a sanitizer's runtime) is kept when it is big enough for the
    // crash handler, which keeps its large buffers off the stack.
    const size_t size = ThreadSignalStackSize();
    if (!(current.ss_flags & SS_DISABLE) && current.ss_size >= kMinimumSignalStackSize) return true;
    if (t_stack.mapping != nullptr) return false;  // ours was replaced by a smaller one: leave it

    const size_t page = PageSize();
    void* mapping =
        mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) return false;
    mprotect(mapping, page, PROT_NONE);  // the guard page below the stack
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + page;
    stack.ss_size = size;
    if (sigaltstack(&stack, nullptr) != 0) {
        munmap(mapping, size + page);
        return false;
    }
    t_stack.mapping = mapping;
    t_stack.mappingSize = size + page;
    t_stack.stack = stack.ss_sp;
    return true;
}

}  // namespace platform
