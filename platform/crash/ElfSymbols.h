// Names for the addresses of a crash record, found by the crash collector (never in the crashing
// process, whose heap may be broken) in the symbol tables of the mapped files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct SymbolAt {
    std::string name;  // demangled when it is a C++ name
    uint64_t offset;   // from the start of the function
};

// The function of the 64-bit ELF file at `path` whose code holds `fileOffset` (an offset into
// the file, as the record gives it): from .symtab, else .dynsym. nullopt when the file cannot be
// read or no function with a size covers the offset.
std::optional<SymbolAt> FindFunctionAtFileOffset(const std::string& path, uint64_t fileOffset);

// Puts the function names into the stack lines of a crash record ("  #N  0x...  ?  (file+0xoff)"
// becomes "  #N  0x...  name+0xoff  (file+0xoff)"); lines without a name found stay as they are.
std::string AddFunctionNames(const std::string& record);

}  // namespace platform
