// Named objects shared by the user's processes: what named mutexes, events and file mappings gave.
//
// Every object is a file of the given name in the private runtime folder (RuntimeFolder.h), made
// when missing and opened when present by whichever side comes first. An object is used only when
// it is of the expected kind, owned by this user, and neither group nor others have any access
// to it (made with mode 0600; links are not followed); anything else is refused with an error
// text. Objects outlive a crash here, so none of them carries meaning through its mere existence:
//
// - NamedMutex: a lock file held with flock. The kernel lets go of it when its holder's process
//   ends, also after a crash, so a dead holder never blocks the next one. Two handles in one
//   process exclude each other as two processes do.
// - NamedEvent: an auto-reset event over a named pipe (FIFO). Set puts a byte in the pipe (a set
//   event stays set until one waiter takes it; setting it again changes nothing); a wait takes
//   every byte. The pipe's content lives only while some process holds the event open, as a
//   Windows event lives only while a handle to it is open: an event set by a process that then
//   ended with no other holder is not set any more.
// - NamedSharedBlock: a file of a fixed size mapped shared and writable into every process that
//   opens it. Its content stays from one run to the next; a reader gives it meaning only through
//   the protocol that uses it.
//
// Names are plain file names (no "/", not "." or ".."). Each object is used by one thread at a
// time; handles close when the objects are destroyed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// True when `name` may name an object: not empty, at most 255 bytes, no "/" and no 0, not "." or "..".
bool IsValidObjectName(std::string_view name);

class NamedMutex {
public:
    enum class WaitResult { Acquired, TimedOut, Failed };

    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Creates or opens the lock file (not owned). False with Error() when it cannot be.
    bool Open(std::string_view name);
    bool IsOpen() const { return m_fd >= 0; }
    // Waits up to `timeoutMs` milliseconds for the lock (0 tries once, a negative wait has no
    // bound).
    WaitResult Wait(int timeoutMs);
    // Lets go of the lock when this handle holds it.
    void Release();
    bool IsHeld() const { return m_held; }
    void Close();
    const std::string& Error() const { return m_error; }

private:
    int m_fd = -1;
    bool m_held = false;
    std::string m_error;
};

class NamedEvent {
public:
    NamedEvent() = default;
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Creates or opens the event (not set when made). False with Error() when it cannot be.
    bool Open(std::string_view name);
    bool IsOpen() const { return m_fd >= 0; }
    void Close();
    // Sets the event; true when it is set afterwards.
    bool Set();
    // Takes the event when it is set, else waits up to `timeoutMs` milliseconds for it (a negative
    // wait has no bound). True when this call took it.
    bool Wait(int timeoutMs);
    // Waits for any of `events` (all open); the index of the one taken, -1 when the time ran out,
    // -2 when the wait failed.
    static int WaitAny(NamedEvent* const* events, std::size_t count, int timeoutMs);
    const std::string& Error() const { return m_error; }

private:
    bool TryTake();

    int m_fd = -1;
    std::string m_error;
};

class NamedSharedBlock {
public:
    NamedSharedBlock() = default;
    ~NamedSharedBlock();
    NamedSharedBlock(const NamedSharedBlock&) = delete;
    NamedSharedBlock& operator=(const NamedSharedBlock&) = delete;

    // Creates or opens the block file, grows it to `size` bytes when it is shorter (a new block is
    // all zeros) and maps `size` bytes. False with Error() when it cannot be.
    bool Open(std::string_view name, std::size_t size);
    bool IsOpen() const { return m_data != nullptr; }
    void Close();
    void* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }
    const std::string& Error() const { return m_error; }

private:
    void* m_data = nullptr;
    std::size_t m_size = 0;
    std::string m_error;
};

}  // namespace platform
