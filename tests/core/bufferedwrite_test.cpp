// The allocation-free formatter and the buffered writer of crash logs.
#include "platform/core/BufferedWrite.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Reads through a stream of its own, so it sees what has reached the file and not what the writer
// still holds in its buffer. A file that cannot be opened reads as empty.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Formats the same arguments with SafeFormat and the C library's snprintf.
#define EXPECT_SAME_AS_SNPRINTF(...)                              \
    do {                                                          \
        char ours[256];                                           \
        char theirs[256];                                         \
        SafeFormat(ours, sizeof ours, __VA_ARGS__);               \
        std::snprintf(theirs, sizeof theirs, __VA_ARGS__);        \
        EXPECT_STREQ(ours, theirs) << "format: " << #__VA_ARGS__; \
    } while (0)

TEST(SafeFormatTest, IntegersMatchTheCLibrary) {
    EXPECT_SAME_AS_SNPRINTF("%d|%i|%u", 42, -42, 42u);
    // INT_MIN has no positive counterpart in int, so a formatter that simply negates the value
    // would overflow here.
    EXPECT_SAME_AS_SNPRINTF("%d|%d", INT_MIN, INT_MAX);
    // The sign counts in the width: "%05d" of -42 gives "-0042", five characters in all.
    EXPECT_SAME_AS_SNPRINTF("%5d|%-5d|%05d|%+d|% d|%+d", 42, 42, -42, 42, 42, -42);
    // The precision counts digits without the sign, and the width then pads with spaces: "%8.3d"
    // of -7 gives four spaces and "-007".
    EXPECT_SAME_AS_SNPRINTF("%.3d|%8.3d|%-8.3d", 7, -7, 7);
    // Zero with a precision of zero has no digits at all, so "%5.0d" leaves five spaces.
    EXPECT_SAME_AS_SNPRINTF("%.0d|%.0x|%5.0d|", 0, 0u, 0);
    // The "#" puts no prefix before a zero, so the last conversion gives plain "0", while "%#o" of
    // 8 gives "010".
    EXPECT_SAME_AS_SNPRINTF("%x|%X|%#x|%#X|%#o|%o|%#x", 0xbeefu, 0xbeefu, 0xbeefu, 0xbeefu, 8u, 8u, 0u);
    EXPECT_SAME_AS_SNPRINTF("%08x|%#010x|%-#10x|", 0x1fu, 0x1fu, 0x1fu);
    EXPECT_SAME_AS_SNPRINTF("%ld|%lu|%lld|%llx|%zu|%jd", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX, SIZE_MAX,
                            INTMAX_MAX);
    // The arguments arrive as int and are narrowed by the length: 70000 - 65536 = 4464 and 300 -
    // 256 = 44.
    EXPECT_SAME_AS_SNPRINTF("%hd|%hu|%hhd|%hhu", 70000, 70000, 300, 300);
    // Each star takes an int before the value; a negative width, as the last -6, means
    // left-aligned in 6.
    EXPECT_SAME_AS_SNPRINTF("%*d|%-*d|%.*d|%*d", 6, 1, 6, 1, 4, 1, -6, 1);
}

TEST(SafeFormatTest, TextCharactersAndPointersMatchTheCLibrary) {
    EXPECT_SAME_AS_SNPRINTF("%s|%10s|%-10s|%.2s|%5.1s|", "abc", "abc", "abc", "abc", "abc");
    EXPECT_SAME_AS_SNPRINTF("%c%c|%3c|%-3c|", 'o', 'k', 'x', 'y');
    EXPECT_SAME_AS_SNPRINTF("100%%|%s", "");
    EXPECT_SAME_AS_SNPRINTF("%p|%20p|%-20p|", reinterpret_cast<void*>(0x7ffd1234), reinterpret_cast<void*>(0x10),
                            reinterpret_cast<void*>(0x10));
    EXPECT_SAME_AS_SNPRINTF("%p", static_cast<void*>(nullptr));
}

TEST(SafeFormatTest, CutsToTheBufferAndKeepsItTerminated) {
    char out[8];
    // The result counts the characters stored, not those wanted as snprintf does: of the 12 in
    // "abcdef-12345", 7 fit beside the terminator.
    EXPECT_EQ(SafeFormat(out, sizeof out, "%s-%d", "abcdef", 12345), 7u);
    EXPECT_STREQ(out, "abcdef-");
    // A single byte has room for the terminator alone; starting from 'x' proves that it was
    // written.
    char one[1] = {'x'};
    EXPECT_EQ(SafeFormat(one, sizeof one, "%s", "abc"), 0u);
    EXPECT_EQ(one[0], '\0');
}

// SafeFormat without the compiler's format check, for formats it would refuse.
size_t formatUnchecked(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const size_t n = SafeFormatV(out, size, format, args);
    va_end(args);
    return n;
}

TEST(SafeFormatTest, UnsupportedConversionsAreCopiedWithoutTakingAnArgument) {
    char out[64];
    // Had "%f" taken an argument, "%s" would not find "next". The lone "%" at the end is copied as
    // well.
    formatUnchecked(out, sizeof out, "%f|%s|%", "next");
    EXPECT_STREQ(out, "%f|next|%");
}

class BufferedWriteTest : public ::testing::Test {
protected:
    void SetUp() override { fd = open(dir.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600); }
    void TearDown() override { close(fd); }
    qbtest::TempDir dir;
    int fd = -1;
};

TEST_F(BufferedWriteTest, WritesEverythingInOrderAcrossManyBuffers) {
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        BufferedWrite(fd, "line %04d of the log\n", i);
        char line[32];
        std::snprintf(line, sizeof line, "line %04d of the log\n", i);
        expected += line;
    }
    // Most of it was written on the way, the rest waits for the flush.
    EXPECT_GT(readFile(dir.file("out.txt")).size(), expected.size() - kBufferedWriteSize);
    FlushBufferedWrite(fd);
    EXPECT_EQ(readFile(dir.file("out.txt")), expected);
}

TEST_F(BufferedWriteTest, OneWriteAddsAtMostTheTextLimit) {
    const std::string long_text(3000, 'a');
    for (int i = 0; i < 10; ++i) BufferedWrite(fd, "%s|", long_text.c_str());
    FlushBufferedWrite(fd);
    // The limit falls within the run of letters, so the bar that ends the format is lost from each
    // of the ten pieces.
    const std::string piece = long_text.substr(0, kBufferedWriteMaxText);
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += piece;
    EXPECT_EQ(readFile(dir.file("out.txt")), expected);
}

}  // namespace
