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
// A sender (HandoverSender.h) takes the mutex, writes the block, sets the request event, waits for
// the reply event and lets go of the mutex. The server (CServerThread) takes the request out of the
// block when the request event is set (clearing its command as it copies it), acts, writes the
// result and the request's number as the reply's number, and sets the reply event.
//
// Request numbers. A sender gives up after its time-out while the server may still be serving it;
// the next sender then writes the block anew, and the late reply of the first is set while the
// second waits. So every request carries a number, and the reply echoes it: a sender takes only
// the reply to its own number and waits on through any other. The numbers live in the payload's
// last 8 bytes, which the item text never needs (an item number has at most 19 digits; the text
// is cut at 503 bytes), so the block keeps its size and every field its place and meaning:
//   requestNumber  written by the sender: first kHandoverNumberWriting while it writes the rest,
//                  then the request's number (the last one + 1, never 0 nor the marker), then it
//                  sets the request event
//   replyNumber    written by the server after serving, before it sets the reply event
// The server copies the command and the text between two reads of requestNumber and takes the
// request only when both read the same number (not the marker) and the command it copied is
// still there when it clears it; anything else is a sender writing meanwhile, whose own request
// event follows. A request with the number 0 comes from a sender that does not number its
// requests (it zeroes the whole payload): it is served, and its reply echoes 0. A server that
// echoes nothing (a build from before the numbers) leaves a numbered sender without its reply:
// the request is served, the sender reports no reply.
//
// Also here: the names by which the plug-in finds a running main program (the single-instance
// lock file and the instance socket in the same folder, and the question they answer).
#pragma once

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
// The item text's part of the payload; its last 8 bytes hold the two request numbers.
inline constexpr std::size_t kHandoverTextSize = 504;
// requestNumber while a sender writes the block.
inline constexpr uint32_t kHandoverNumberWriting = 0xFFFFFFFFu;

// The shared block, little-endian, no padding.
struct HandoverBlock {
    uint32_t senderProcessId;         // written by senders, read by nobody
    uint32_t command;                 // a HandoverCommand; the server clears it (0) as it takes the request
    char payload[kHandoverTextSize];  // zero-terminated: the item number for AddItem, else empty
    uint32_t requestNumber;           // the payload's bytes 504..507: the sender's request number
    uint32_t replyNumber;             // the payload's bytes 508..511: the number of the request last served
    uint32_t result;                  // a HandoverResult, written before the reply
};
static_assert(sizeof(HandoverBlock) == 524);
static_assert(offsetof(HandoverBlock, payload) == 8 && offsetof(HandoverBlock, requestNumber) == 512 &&
              offsetof(HandoverBlock, replyNumber) == 516 && offsetof(HandoverBlock, result) == 520);
static_assert(std::endian::native == std::endian::little, "the block is little-endian");

// The number of the next request after `last` (skipping 0 and the marker).
constexpr uint32_t NextHandoverNumber(uint32_t last) {
    uint32_t next = last + 1;
    while (next == 0 || next == kHandoverNumberWriting) ++next;
    return next;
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
