// libFuzzer target for the data-file reader: any bytes must be refused or read without reading
// outside them, allocating without bound or crashing; a list that was read must write back to a
// file that reads again to the same shape.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Quillbeam/engine/list/AuctionList.h"
#include "Quillbeam/engine/list/Group.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    CAuctionList list;
    if (!list.LoadAuctionData(bytes, "fuzz.qzb", false)) {
        if (list.GetLastError().empty()) __builtin_trap();  // every refusal says why
        return 0;
    }

    const std::string saved = list.SaveAuctionData();
    CAuctionList again;
    if (!again.LoadAuctionData(saved, "again.qzb", false)) __builtin_trap();
    if (again.GetRoot()->GetChildCount(true) != list.GetRoot()->GetChildCount(true)) __builtin_trap();
    if (again.GetRoot()->GetLeafCount(true) != list.GetRoot()->GetLeafCount(true)) __builtin_trap();
    // Texts are kept as read and every number has its fixed size.
    if (again.SaveAuctionData().size() != saved.size()) __builtin_trap();
    return 0;
}
