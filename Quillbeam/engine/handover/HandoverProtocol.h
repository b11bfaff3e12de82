// The hand-over protocol between the browser plug-in (or a second instance) and the running main
// program: the names of its objects, the shared block, its commands and results.
//
// Objects (NamedObjects.h, in the user's private runtime folder; made by whichever side comes
// first, opened by the other):
//   HandoverRequestEvent, HandoverReplyEvent   auto-reset events
//   HandoverSenderMutex                        held by a sender from writing the block until the
//                                              reply (or its time-out); the server never takes it
//   HandoverMapping                            the 524-byte HandoverBlock
//   ServerStopEvent                            only the main program uses it: ends the server
//
// A sender (HandoverSender.h) takes the mutex, takes a reply event left set, writes the block,
// sets the request event, waits for the reply event and lets go of the mutex. The server
// (CServerThread) takes the request out of the block when the request event is set (marking it
// taken as it copies it), acts, writes the result and the request's number as the reply's number,
// and sets the reply event.
//
// Request numbers. A sender gives up after its time-out while the server may still be serving it;
// the next sender then writes the block anew, and the late reply of the first is set while the
// second waits. So every request carries a number, and the reply echoes it: a sender takes only
// the reply to its own number and waits on through any other. The numbers are 64-bit words in the
// payload's last 16 bytes, which the item text never needs (an item number has at most 19 digits;
// the text is cut at 495 bytes), so the block keeps its size and every field its place:
//   requestNumber  the request word, written by the sender: first kHandoverNumberWriting while it
//                  writes the rest, then the request's number (NewHandoverNumber: its process id
//                  and a counter of its own, so that no two live requests share one, whatever a
//                  sender that died left in the block), then it sets the request event. The
//                  server marks the request taken by setting kHandoverNumberTaken in this word.
//   replyNumber    written by the server after serving, before it sets the reply event
// The server copies the command and the text after reading the request word, and takes the
// request by one compare-and-swap of that word from the number it read to the number marked
// taken: the swap fails when a sender began writing meanwhile (its marker came first), and then
// nothing is changed, so the newer request stays for the wake its own request event gives. Taking
// is that one step; the command field is left as the sender wrote it. A request word of 0 comes
// from a sender that does not number its requests (it zeroes the whole payload): it is served,
// taken the same way (0 marked taken), and its reply echoes 0. A server that echoes nothing (a
// build from before the numbers) leaves a numbered sender without its reply: the request is
// served, the sender reports no reply.
//
// The two words are read and written only as atomics (RequestNumberOf, ReplyNumberOf), which need
// them at 8-byte boundaries: the mapping is page-aligned, and a block of a caller's own (a test's)
// is declared alignas(8). The text is written and copied byte by byte as atomics, so that a copy
// made while a sender writes is a torn copy the swap refuses, never a data race.
//
// Also here: the names by which the plug-in finds a running main program (the single-instance
// lock file and the instance socket in the same folder, and the question they answer).
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

inline constexpr char kHandoverRequestEventName[] = "3C7E91A2-5D48-4f06-9B21-E84D07A6C5F3";
inline constexpr char kHandoverReplyEventName[] = "8A20D6E4-71B9-4c5a-A3F7-2D69B8E04C1D";
inline constexpr char kHandoverSenderMutexName[] = "E615B3C9-0A7D-48e2-8C54-F1B27A93D068";
inline constexpr char kServerStopEventName[] = "B2D98E61-4C07-4f3b-A1E6-93A5D0C7F824";
inline constexpr char kHandoverMappingName[] = "07F4C2D8-B69E-4a13-9D75-6C8E31F2A4B0";

// How long a sender waits for the mutex, and then for the reply (milliseconds).
inline constexpr int HandoverTimeout = 10000;

// HandoverBlock::command
enum HandoverCommand : uint32_t {
    AddItem = 1,
    ShowSettings = 3,
    AddRegistryAuctions = 6,
};

// HandoverBlock::result
enum HandoverResult : uint32_t {
    HandoverDone = 4,
    HandoverFailed = 5,
};

inline constexpr std::size_t kHandoverPayloadSize = 512;
// The item text's part of the payload; its last 16 bytes hold the two request numbers.
inline constexpr std::size_t kHandoverTextSize = 496;
// The request word while a sender writes the block.
inline constexpr uint64_t kHandoverNumberWriting = ~uint64_t(0);
// Set in the request word when the server has taken the request (no number has it).
inline constexpr uint64_t kHandoverNumberTaken = uint64_t(1) << 63;

// The shared block, little-endian, no padding.
struct HandoverBlock {
    uint32_t senderProcessId;         // written by senders, read by nobody
    uint32_t command;                 // a HandoverCommand
    char payload[kHandoverTextSize];  // zero-terminated: the item number for AddItem, else empty
    unsigned char requestNumber[8];   // the payload's bytes 496..503: the request word (64-bit)
    unsigned char replyNumber[8];     // the payload's bytes 504..511: the number of the request last served
    uint32_t result;                  // a HandoverResult, written before the reply
};
static_assert(sizeof(HandoverBlock) == 524);
static_assert(offsetof(HandoverBlock, payload) == 8 && offsetof(HandoverBlock, requestNumber) == 504 &&
              offsetof(HandoverBlock, replyNumber) == 512 && offsetof(HandoverBlock, result) == 520);
static_assert(std::endian::native == std::endian::little, "the block is little-endian");
static_assert(std::atomic_ref<uint64_t>::is_always_lock_free, "the block is shared between processes");

inline std::atomic_ref<uint64_t> RequestNumberOf(HandoverBlock& block) {
    return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(block.requestNumber));
}
inline std::atomic_ref<uint64_t> ReplyNumberOf(HandoverBlock& block) {
    return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(block.replyNumber));
}

// The registry key and value of the item numbers that an outside party leaves for the program.
inline constexpr char kProgramRegistryKey[] = "Software\\Kestrelwick\\Quillbeam";
inline constexpr char kAddAuctionsValue[] = "AddAuctions";
inline constexpr std::size_t kAddAuctionsMaxBytes = 4800;  // its terminating zero included

// The running main program: it holds the single-instance lock file (flock) and answers the
// question on the instance socket with the question itself, both in the private runtime folder.
inline constexpr char kSingleInstanceLockName[] = "QuillbeamMutex_7c41d09fe2b85a36c0d4e9f17b2a6358";
inline constexpr char kInstanceSocketName[] = "Quillbeam.socket";
inline constexpr char kAreYouQuillbeam[] = "UWM_ARE_YOU_QUILLBEAM";
