// libFuzzer target for the registry store's file reader: any text must be read up to its first
// damage without reading outside it or crashing, a damaged one must say what was wrong, and what
// was read must write back to a file that reads whole to the same tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/RegistryFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace platform::regfile;

    const ParseResult read = Parse(text);
    if (!read.whole && read.problem.empty()) __builtin_trap();

    const std::string written = Serialize(read.tree);
    const ParseResult again = Parse(written);
    if (!again.whole) __builtin_trap();
    if (!(again.tree == read.tree)) __builtin_trap();
    return 0;
}
