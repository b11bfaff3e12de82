// The process's memory settings for a program of many threads that mostly wait: one worker thread
// per auction, each with a few allocations of its own.
#pragma once

namespace platform {

// How many allocator arenas the process may have. The C library makes one per thread that
// allocates while the others are busy, up to eight per core, and each keeps the memory its
// threads freed; with a thousand threads that is dozens of arenas holding memory nobody uses. A
// few arenas serve threads that allocate rarely just as well.
inline constexpr int kAllocatorArenas = 4;

// Caps the allocator's arenas at kAllocatorArenas. Call once at the program's start, before any
// thread is made (the benchmarks call it too). Harmless where the C library has no such setting.
void ConfigureProcessMemory();

// Hands back to the system the pages of the calling thread's stack below its current frame
// (threads other than the main one), and the memory the allocator holds free, this at most once
// a second in the process (later calls within that second leave it). For a thread that has just
// let go of a large part of what it held and will sleep for long.
void ReleaseFreeMemory();

// Raises the process's limit of open descriptors to the most the system allows it: every worker
// that talks to the site holds a connection and the transfer's wake-up pair. Call once at start.
void RaiseDescriptorLimit();

}  // namespace platform
