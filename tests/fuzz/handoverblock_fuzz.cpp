// libFuzzer target for the hand-over block as the server reads it: any 524 bytes another process
// left in the shared block must be taken or left without reading outside the block, and a taken
// request must hold its command, its number and at most the text's bytes before their zero.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Quillbeam/engine/handover/ServerThread.h"
#include "Quillbeam/engine/text/ItemNumber.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HandoverBlock block;
    std::memset(&block, 0, sizeof block);
    std::memcpy(&block, data, size < sizeof block ? size : sizeof block);
    const HandoverBlock before = block;

    HandoverRequest request;
    if (!TakeHandoverRequest(block, request)) {
        // Nothing taken: the block is left as it was.
        if (std::memcmp(&block, &before, sizeof block) != 0) __builtin_trap();
        return 0;
    }
    if (request.command == 0 || request.command != before.command) __builtin_trap();
    if (request.number != before.requestNumber || request.number == kHandoverNumberWriting) __builtin_trap();
    if (block.command != 0) __builtin_trap();  // taken: a second wake finds nothing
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
