// libFuzzer target for the report sender's command line: any text, and any list of arguments (the
// bytes split at each zero), must parse without reading outside it or crashing, and the arguments
// must come to an end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Tumblenote/core/CommandLine.h"

namespace {

void Parse(tumblenote::CommandLine line, std::size_t bound) {
    (void)tumblenote::ParseSwitches(line);
    // Parsing ends at an empty argument; whatever it left, the rest runs out within the input.
    std::size_t taken = 0;
    while (!line.GetNextArgument().empty()) {
        if (++taken > bound) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Parse(tumblenote::CommandLine(text), size + 1);

    std::vector<std::string> arguments;
    std::size_t start = 0;
    for (std::size_t zero = text.find('\0'); zero != std::string::npos; zero = text.find('\0', start)) {
        arguments.push_back(text.substr(start, zero - start));
        start = zero + 1;
    }
    arguments.push_back(text.substr(start));
    Parse(tumblenote::CommandLine(arguments), arguments.size() + 1);

    (void)tumblenote::DecimalValue(text);
    return 0;
}
