// Function names for the addresses of a crash record, from the mapped files' symbol tables.
#include "platform/crash/ElfSymbols.h"
#include "platform/core/KnownFolders.h"
#include "tests/crash/CrashTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Checks that a file path and file offset, the form in which a crash record gives an address, lead
// back to a function name. placeInMaps turns the address of FunctionToFind into such a pair, which
// goes first to FindFunctionAtFileOffset and then, within a made-up record, to AddFunctionNames.
// Damaged or missing files must give no name.
__attribute__((noinline)) int FunctionToFind(int x) { return x * 3 + 1; }

// The file and file offset of an address of this process, as the crash record gives them.
bool placeInMaps(uintptr_t address, std::string* path, uint64_t* offset) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        uintptr_t start = 0, end = 0;
        uint64_t fileOffset = 0;
        char file[4096] = "";
        // Skipped fields (%*s) are not counted, so 4 means both bounds, the offset and a path were
        // read; a mapping without a path gives 3 and is passed over. For a mapping at 0x5000 with
        // file offset 0x1000, address 0x5142 becomes file offset 0x1142.
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %*s %" SCNx64 " %*s %*s %4095s", &start, &end,
                        &fileOffset, file) == 4 &&
            address >= start && address < end) {
            *path = file;
            *offset = address - start + fileOffset;
            return true;
        }
    }
    return false;
}

TEST(ElfSymbolsTest, NamesAFunctionOfThisProgramByItsFileOffset) {
    std::string path;
    uint64_t offset = 0;
    // Two bytes past the start, so the lookup must find the enclosing function and report the
    // distance, not just match a start address.
    ASSERT_TRUE(placeInMaps(reinterpret_cast<uintptr_t>(&FunctionToFind) + 2, &path, &offset));
    const auto symbol = platform::FindFunctionAtFileOffset(path, offset);
    ASSERT_TRUE(symbol.has_value());
    EXPECT_EQ(symbol->name, "(anonymous namespace)::FunctionToFind(int)");
    EXPECT_EQ(symbol->offset, 2u);

    // The address in this line is arbitrary: the name has to come from the path and offset in the
    // brackets.
    std::ostringstream line;
    line << "  #3  0x00005600000000aa  ?  (" << path << "+0x" << std::hex << offset << ")";
    const std::string record = "Stack:\n" + line.str() + "\n  #4  0x0000000000000001  ?  (/nonexistent+0x10)\n";
    const std::string named = platform::AddFunctionNames(record);
    EXPECT_NE(named.find("  ?  (/nonexistent+0x10)\n"), std::string::npos) << "no name: the line stays";
    EXPECT_NE(named.find("  #3  0x00005600000000aa  (anonymous namespace)::FunctionToFind(int)+0x2  ("),
              std::string::npos)
        << named;
    EXPECT_EQ(named.substr(0, 7), "Stack:\n");
}

TEST(ElfSymbolsTest, FilesThatAreNoWholeElfFileGiveNoName) {
    qbtest::TempDir dir;
    const std::string program = qbtest::ReadWholeFile(platform::ModulePath());
    ASSERT_GT(program.size(), 4096u);
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"text", "not an executable\n"},
        {"the ELF header alone", program.substr(0, 64)},
        {"the first page", program.substr(0, 4096)},
        {"all but the section headers", program.substr(0, program.size() - 512)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("file");
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        // Several of these offsets lie beyond the end of the shorter files, where the lookup must
        // return nothing as well.
        for (uint64_t offset : {uint64_t{0}, uint64_t{0x40}, uint64_t{0x1000}, program.size() / 2})
            EXPECT_FALSE(platform::FindFunctionAtFileOffset(path, offset).has_value());
    }
    EXPECT_FALSE(platform::FindFunctionAtFileOffset(dir.file("missing"), 0x1000).has_value());
}

}  // namespace
