// libFuzzer target for the hand-over block as the server reads it: any 524 bytes another process
// left in the shared block must be taken or left without reading outside the block, and a taken
// request must hold its command, its number and at most the text's bytes before their zero.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Quillbeam/engine/handover/ServerThread.h"
#include "Quillbeam/engine/text/ItemNumber.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    alignas(8) HandoverBlock block;
    std::memset(&block, 0, sizeof block);
    std::memcpy(&block, data, size < sizeof block ? size : sizeof block);
    alignas(8) HandoverBlock before = block;
    const uint64_t word = RequestNumberOf(before).load();

    HandoverRequest request;
    if (!TakeHandoverRequest(block, request)) {
        // Nothing taken: the block is left as it was.
        if (std::memcmp(&block, &before, sizeof block) != 0) __builtin_trap();
        return 0;
    }
    if (request.command == 0 || request.command != before.command) __builtin_trap();
    if (request.number != word || word == kHandoverNumberWriting || (word & kHandoverNumberTaken)) __builtin_trap();
    // Taken: the request word marked, nothing else changed, and a second wake finds nothing.
    if (RequestNumberOf(block).load() != (word | kHandoverNumberTaken)) __builtin_trap();
    RequestNumberOf(before).store(word | kHandoverNumberTaken);
    if (std::memcmp(&block, &before, sizeof block) != 0) __builtin_trap();
    HandoverRequest second;
    if (TakeHandoverRequest(block, second)) __builtin_trap();
    if (request.itemText) {
        if (request.itemText->size() >= kHandoverTextSize) __builtin_trap();
        if (std::memcmp(request.itemText->data(), before.payload, request.itemText->size()) != 0) __builtin_trap();
        (void)IsValidItemNumber(*request.itemText);
    } else if (std::memchr(before.payload, 0, kHandoverTextSize) != nullptr) {
        __builtin_trap();
    }
    return 0;
}
