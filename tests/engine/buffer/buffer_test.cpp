/*
 * Exercises CBuffer through its public interface: growth and its limits, deletion, hex conversion,
 * folding, copying and moving, and the Blowfish cipher. A typical test fills a buffer with known
 * bytes, applies an operation and compares contents, length or capacity with the expected values.
 * Edge cases of one operation are gathered in parameter tables, each run through a single test
 * body. Failures appear in two forms, a false result for a refused request and a thrown character
 * pointer, which ThrownText turns into a string. Refusal tests also check what the buffer still
 * holds afterwards.
 */
#include "Quillbeam/engine/buffer/Buffer.h"

#include "BufferTestHelpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>

using qbtest::FromHex;
using qbtest::MakeBuffer;
using qbtest::ThrownText;
using qbtest::ToHex;

namespace {

// 4096 * 2^11 = 8388608. One more doubling would give 16777216, which is above kMaxSize
// (10240000).
constexpr int32_t kDoublingLimit = 8388608;  // 4096 doubled as far as it stays within kMaxSize

// Repeats 26 consecutive characters, so with the default start index 25 is 'z' and index 26 is 'a'
// again. Bytes lost or shifted therefore show up in a comparison, unless the shift is a multiple
// of 26.
std::string Filler(int32_t count, char first = 'a') {
    std::string bytes(static_cast<size_t>(count), '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(first + static_cast<char>(i % 26));
    return bytes;
}

// ---- construction, append, limits -------------------------------------------------------

TEST(Buffer, NewBufferIsEmptyWithA4096ByteBlock) {
    CBuffer buffer;
    EXPECT_EQ(buffer.GetLength(), 0);
    EXPECT_EQ(buffer.GetCapacity(), 4096);
    EXPECT_EQ(buffer.GetFlags(), 0u);
    EXPECT_EQ(CBuffer(CBuffer::kFlagWipe).GetFlags(), CBuffer::kFlagWipe);
}

// An empty view, an empty buffer, and zero or negative counts are all refused with false.
// INT32_MIN is included because it cannot be negated within 32 bits.
TEST(Buffer, AppendingNothingFailsAndChangesNothing) {
    CBuffer buffer = MakeBuffer("xyz");
    const CBuffer empty;
    EXPECT_FALSE(buffer.Append(std::string_view()));
    EXPECT_FALSE(buffer.Append(empty));
    EXPECT_FALSE(buffer.Append("abc", 0));
    EXPECT_FALSE(buffer.Append("abc", -1));
    EXPECT_FALSE(buffer.Append("abc", INT32_MIN));
    EXPECT_EQ(buffer.View(), "xyz");
}

TEST(Buffer, AppendKeepsZeroBytesAndBuffersAppendTheirContents) {
    // The length is given explicitly because a view made from the bare literal would end at the
    // zero byte.
    CBuffer buffer = MakeBuffer(std::string_view("A\0B", 3));
    ASSERT_TRUE(buffer.Append(MakeBuffer("CD")));
    EXPECT_EQ(buffer.View(), std::string_view("A\0BCD", 5));
}

TEST(Buffer, AppendingABufferToItselfDoublesItsContentsEvenWhenTheBlockMoves) {
    const std::string text = Filler(3000);
    CBuffer buffer = MakeBuffer(text);
    // The source bytes lie in the very block that is replaced. Reading them through a pointer
    // taken before the growth would touch freed memory, so this fails if Append does not allow for
    // the aliasing.
    ASSERT_TRUE(buffer.Append(buffer));  // 6000 bytes: the block is replaced on the way
    EXPECT_EQ(buffer.GetCapacity(), 8192);
    EXPECT_EQ(buffer.View(), text + text);
}

// One byte over the limit is refused as a whole: nothing is appended, not even the part that would
// fit. Exactly the limit is accepted and fills the block, so a single further byte then fails
// although kMaxSize has not been reached.
TEST(Buffer, GrowthByAppendingStopsAtTheDoublingLimit) {
    CBuffer buffer;
    EXPECT_FALSE(buffer.Append(Filler(kDoublingLimit + 1)));
    EXPECT_EQ(buffer.GetLength(), 0);

    ASSERT_TRUE(buffer.Append(Filler(kDoublingLimit)));
    EXPECT_EQ(buffer.GetCapacity(), kDoublingLimit);
    EXPECT_FALSE(buffer.Append("x"));
    EXPECT_EQ(buffer.GetLength(), kDoublingLimit);
    EXPECT_EQ(buffer.GetData()[kDoublingLimit - 1], static_cast<uint8_t>(Filler(kDoublingLimit).back()));
}

// Doubling would overshoot kMaxSize, so only a Grow with an explicit size gets from 8388608 to
// 10240000. The remaining 1851392 bytes then fit without further growth. After that both Append
// and the doubling Grow() return false.
TEST(Buffer, ExplicitGrowReachesTheHardLimitAndNoFurther) {
    CBuffer buffer;
    ASSERT_TRUE(buffer.Append(Filler(kDoublingLimit)));
    ASSERT_TRUE(buffer.Grow(CBuffer::kMaxSize));
    EXPECT_EQ(buffer.GetCapacity(), 10240000);
    // Starts at 'A' so that the second part differs from the first; the last check then shows that
    // the first part was not overwritten.
    ASSERT_TRUE(buffer.Append(Filler(CBuffer::kMaxSize - kDoublingLimit, 'A')));
    EXPECT_EQ(buffer.GetLength(), 10240000);
    EXPECT_FALSE(buffer.Append("x"));
    EXPECT_FALSE(buffer.Grow());
    EXPECT_EQ(buffer.GetLength(), 10240000);
    EXPECT_EQ(buffer.View().substr(0, kDoublingLimit), Filler(kDoublingLimit));
}

struct GrowCase {
    int32_t size;
    bool result;
    int32_t length;    // after, from 20 bytes
    int32_t capacity;  // after, from 4096
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe the parameter;
// otherwise it would print the struct's raw bytes.
void PrintTo(const GrowCase& c, std::ostream* os) { *os << "Grow(" << c.size << ")"; }

class BufferGrow : public ::testing::TestWithParam<GrowCase> {};

TEST_P(BufferGrow, GrowsTruncatesOrRefuses) {
    const GrowCase& c = GetParam();
    const std::string text = Filler(20);
    CBuffer buffer = MakeBuffer(text);
    EXPECT_EQ(buffer.Grow(c.size), c.result);
    EXPECT_EQ(buffer.GetLength(), c.length);
    EXPECT_EQ(buffer.GetCapacity(), c.capacity);
    EXPECT_EQ(buffer.View(), text.substr(0, static_cast<size_t>(c.length)));
}

// Among the negative sizes -1 alone has a meaning, to double the block; -2 and INT32_MIN are
// refused. The upper bound is inclusive: 10240000 is accepted and 10240001 is not. A size from 1
// up to the capacity keeps the block, and cuts the contents only when it is below their length.
INSTANTIATE_TEST_SUITE_P(Cases, BufferGrow,
                         ::testing::Values(GrowCase{0, false, 20, 4096}, GrowCase{-2, false, 20, 4096},
                                           GrowCase{10240001, false, 20, 4096}, GrowCase{INT32_MIN, false, 20, 4096},
                                           GrowCase{INT32_MAX, false, 20, 4096},
                                           GrowCase{10, true, 10, 4096},  // truncates, keeps the block
                                           GrowCase{20, true, 20, 4096}, GrowCase{4096, true, 20, 4096},
                                           GrowCase{-1, true, 20, 8192},    // doubles
                                           GrowCase{5000, true, 20, 5000},  // exactly the size asked
                                           GrowCase{10240000, true, 20, 10240000}));

// The capacity itself is a valid length, one more is not, and a refused call leaves the length at
// 3. Raising the length to 4096 takes in bytes that were never appended, so their values are not
// checked.
TEST(Buffer, SetLengthStaysWithinTheCapacity) {
    CBuffer buffer = MakeBuffer("abc");
    EXPECT_FALSE(buffer.SetLength(-1));
    EXPECT_FALSE(buffer.SetLength(4097));
    EXPECT_EQ(buffer.GetLength(), 3);
    EXPECT_TRUE(buffer.SetLength(4096));
    EXPECT_EQ(buffer.GetLength(), 4096);
    EXPECT_TRUE(buffer.SetLength(0));
    EXPECT_EQ(buffer.GetLength(), 0);
}

// ---- delete -------------------------------------------------------------------------------

struct DeleteCase {
    int32_t start;
    int32_t count;
    bool result;
    const char* left;
};

void PrintTo(const DeleteCase& c, std::ostream* os) { *os << "Delete(" << c.start << ", " << c.count << ")"; }

class BufferDelete : public ::testing::TestWithParam<DeleteCase> {};

// The capacity is checked in each case because deleting shortens the contents but does not shrink
// the block.
TEST_P(BufferDelete, RemovesTheRangeOrRefuses) {
    const DeleteCase& c = GetParam();
    CBuffer buffer = MakeBuffer("ABCDE");
    EXPECT_EQ(buffer.Delete(c.start, c.count), c.result);
    EXPECT_EQ(buffer.View(), c.left);
    EXPECT_EQ(buffer.GetCapacity(), 4096);
}

// A valid start lies from 0 to length - 1 and a valid count is at least 1. A count that runs past
// the end is cut to what is there: start 2 with count 100 leaves "AB". This has to hold for
// INT32_MAX too, where 1 + 2147483647 does not fit in int32_t, so the range cannot be checked by a
// plain sum. In the case {0, 1} four bytes move down by one place, so source and destination
// overlap.
INSTANTIATE_TEST_SUITE_P(Cases, BufferDelete,
                         ::testing::Values(DeleteCase{2, 100, true, "AB"},    // runs past the end
                                           DeleteCase{5, 1, false, "ABCDE"},  // start at the end
                                           DeleteCase{1, 2, true, "ADE"},     // overlapping move
                                           DeleteCase{0, 5, true, ""}, DeleteCase{0, 1, true, "BCDE"},
                                           DeleteCase{4, 1, true, "ABCD"}, DeleteCase{-1, 1, false, "ABCDE"},
                                           DeleteCase{INT32_MIN, 1, false, "ABCDE"},
                                           DeleteCase{INT32_MAX, 1, false, "ABCDE"}, DeleteCase{1, 0, false, "ABCDE"},
                                           DeleteCase{1, -3, false, "ABCDE"}, DeleteCase{1, INT32_MIN, false, "ABCDE"},
                                           DeleteCase{1, INT32_MAX, true, "A"},  // start + count overflows
                                           DeleteCase{4, INT32_MAX, true, "ABCD"}));

// With length 0 even start 0 is already the end, so it is refused like start 5 in "ABCDE".
TEST(Buffer, DeleteOnAnEmptyBufferFails) {
    CBuffer buffer;
    EXPECT_FALSE(buffer.Delete(0, 1));
}

// ---- text ---------------------------------------------------------------------------------

TEST(Buffer, GetStringEndsAtTheFirstZeroByte) {
    // The stored length is 4 here, yet the string stops after two characters. The cipher tests use
    // this to drop the zero padding after decryption.
    EXPECT_EQ(MakeBuffer(std::string_view("AB\0C", 4)).GetString(), "AB");
    EXPECT_EQ(MakeBuffer(std::string_view("\0AB", 3)).GetString(), "");
    EXPECT_EQ(MakeBuffer("plain").GetString(), "plain");
    EXPECT_EQ(CBuffer().GetString(), "");
}

// After SetLength(2) the 'C' is still in the block behind the contents and no zero byte follows
// the 'B'. GetString therefore has to stop at the length as well as at a zero byte.
TEST(Buffer, GetStringDoesNotLookBeyondTheContents) {
    CBuffer buffer = MakeBuffer("ABC");
    ASSERT_TRUE(buffer.SetLength(2));
    EXPECT_EQ(buffer.GetString(), "AB");
}

// ---- hex ----------------------------------------------------------------------------------

TEST(Buffer, Char2HexWritesUpperCasePairsHighHalfFirst) {
    // Three bytes become six characters: 0xAB gives 'A' for the high half, then 'B' for the low
    // one. Hex2Char turns the six characters back into the same three bytes.
    CBuffer buffer = MakeBuffer(FromHex("00ABFF"));
    ASSERT_TRUE(buffer.Char2Hex());
    EXPECT_EQ(buffer.View(), "00ABFF");
    ASSERT_TRUE(buffer.Hex2Char());
    EXPECT_EQ(buffer.View(), FromHex("00ABFF"));
}

// Values from 0x80 up are negative where char is signed, so a conversion that forgets the cast to
// unsigned would pick wrong digits for them. Zero bytes are covered too and must not end the
// contents.
TEST(Buffer, HexRoundTripOfEveryByteValue) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    CBuffer buffer = MakeBuffer(all);
    ASSERT_TRUE(buffer.Char2Hex());
    EXPECT_EQ(buffer.View(), ToHex(all));
    ASSERT_TRUE(buffer.Hex2Char());
    EXPECT_EQ(buffer.View(), all);
}

TEST(Buffer, Char2HexOfAnEmptyBufferSucceedsAndStaysEmpty) {
    CBuffer buffer;
    EXPECT_TRUE(buffer.Char2Hex());
    EXPECT_EQ(buffer.GetLength(), 0);
}

// text is fed to Hex2Char as it stands; bytesHex is the expected result in hex notation, as the
// result may hold unprintable bytes.
struct Hex2CharCase {
    const char* text;
    const char* bytesHex;
};

void PrintTo(const Hex2CharCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class BufferHex2Char : public ::testing::TestWithParam<Hex2CharCase> {};

// A character that is not a digit is no error: the call still returns true and the pair keeps the
// value read so far.
TEST_P(BufferHex2Char, ReadsEachPairUntilItsFirstNonDigit) {
    CBuffer buffer = MakeBuffer(GetParam().text);
    ASSERT_TRUE(buffer.Hex2Char());
    EXPECT_EQ(ToHex(buffer.View()), GetParam().bytesHex);
}

// Only 0-9 and upper-case A-F count as digits, so "ff" gives 00 and "Ff" gives 0F. "4G" stops
// after the 4 and gives 04, while "G4" stops at once and gives 00. Pairs are read by position and
// blanks are not skipped: "7 1F" splits into "7 " and "1F", giving 07 and 1F.
INSTANTIATE_TEST_SUITE_P(Cases, BufferHex2Char,
                         ::testing::Values(Hex2CharCase{"00ABFF", "00ABFF"}, Hex2CharCase{"0a", "00"},
                                           Hex2CharCase{"4G", "04"}, Hex2CharCase{"G4", "00"}, Hex2CharCase{"ff", "00"},
                                           Hex2CharCase{"Ff", "0F"}, Hex2CharCase{"7 1F", "071F"},
                                           Hex2CharCase{"", ""}));

// An odd length is the one malformed input that throws. The check has to come before any
// conversion, since the text must still be complete afterwards.
TEST(Buffer, Hex2CharOfAnOddLengthThrowsAndKeepsTheText) {
    CBuffer buffer = MakeBuffer("0A1");
    EXPECT_EQ(ThrownText([&] { buffer.Hex2Char(); }), "Not a Hex String in CBuffer::Hex2Char()");
    EXPECT_EQ(buffer.View(), "0A1");
}

// length counts the bytes before the conversion; the hex text needs twice as many.
struct TooLargeCase {
    uint32_t flags;
    bool growFirst;  // Grow(kMaxSize) before filling, so Reset without wipe keeps that block
    int32_t length;
    bool result;
};

void PrintTo(const TooLargeCase& c, std::ostream* os) {
    *os << c.length << " bytes, flags " << c.flags << (c.growFirst ? ", grown first" : "");
}

class BufferChar2HexLimit : public ::testing::TestWithParam<TooLargeCase> {};

// A refusal must leave the original bytes in place, so whether the text fits has to be settled
// before the contents are given up. On success the first two bytes are compared with the first
// four characters.
TEST_P(BufferChar2HexLimit, RefusesWhenTheTextWouldNotFitAndKeepsTheContents) {
    const TooLargeCase& c = GetParam();
    CBuffer buffer(c.flags);
    if (c.growFirst) {
        ASSERT_TRUE(buffer.Grow(CBuffer::kMaxSize));
    }
    const std::string bytes = Filler(c.length);
    ASSERT_TRUE(buffer.Append(bytes));

    EXPECT_EQ(buffer.Char2Hex(), c.result);
    if (c.result) {
        EXPECT_EQ(buffer.GetLength(), 2 * c.length);
        EXPECT_EQ(buffer.View().substr(0, 4), ToHex(bytes.substr(0, 2)));
    } else {
        EXPECT_EQ(buffer.View(), bytes);
    }
}

// 5120001 bytes need 10240002 characters, over kMaxSize, while 5120000 need exactly 10240000.
// 4194305 bytes need 8388610 characters, two more than doubling from 4096 can reach. That length
// succeeds only if a block of kMaxSize is already there and is kept, which the last case shows.
INSTANTIATE_TEST_SUITE_P(Cases, BufferChar2HexLimit,
                         ::testing::Values(TooLargeCase{0, true, 5120001, false},   // text over the hard limit
                                           TooLargeCase{0, true, 5120000, true},    // text exactly at the limit
                                           TooLargeCase{0, false, 4194305, false},  // doubling cannot reach the text
                                           // Reset with wipe goes back to 4096 bytes, from which doubling falls short
                                           TooLargeCase{CBuffer::kFlagWipe, true, 4194305, false},
                                           TooLargeCase{0, true, 4194305, true}));

// ---- fold ---------------------------------------------------------------------------------

struct FoldCase {
    const char* inHex;
    const char* outHex;
};

void PrintTo(const FoldCase& c, std::ostream* os) { *os << c.inHex; }

class BufferFoldUtf8 : public ::testing::TestWithParam<FoldCase> {};

// The expected bytes match joining the low two bits of the first byte with the low six bits of the
// second: C3 A9 gives 0xC0 + 0x29 = E9. A result of A0, the no-break space, becomes an ordinary
// blank, 20.
TEST_P(BufferFoldUtf8, FoldsTwoByteSequences) {
    CBuffer buffer = MakeBuffer(FromHex(GetParam().inHex));
    EXPECT_TRUE(buffer.FoldUtf8());
    EXPECT_EQ(ToHex(buffer.View()), GetParam().outHex);
}

// The second byte of a pair is not required to be a continuation byte: FF 41 gives 0xC0 + 0x01 =
// C1. In the three-byte sequence E2 82 fold to 82 and the AC stays as it is. A lead byte with
// nothing behind it is dropped, and the call still returns true.
INSTANTIATE_TEST_SUITE_P(Cases, BufferFoldUtf8,
                         ::testing::Values(FoldCase{"C3A941C2A0", "E94120"},
                                           FoldCase{"41C3", "41"},  // trailing lead byte dropped
                                           FoldCase{"C3", ""},      // nothing left
                                           FoldCase{"", ""}, FoldCase{"4142", "4142"},
                                           FoldCase{"A041", "2041"},  // a plain 0xA0 is a no-break space too
                                           FoldCase{"C280C3BF", "80FF"},
                                           FoldCase{"E282AC", "82AC"},  // three bytes: only the first two pair
                                           FoldCase{"FF41", "C1"}));

// A9 is still in the block behind the shortened contents. Reading it would give 41 E9; the C3 has
// to be treated as a trailing lead byte and dropped instead.
TEST(Buffer, FoldUtf8DoesNotPairALeadByteWithTheByteBehindTheContents) {
    CBuffer buffer = MakeBuffer(FromHex("41C3A9"));
    ASSERT_TRUE(buffer.SetLength(2));
    ASSERT_TRUE(buffer.FoldUtf8());
    EXPECT_EQ(ToHex(buffer.View()), "41");
}

// Folding the only byte away leaves length 0, and the buffer must still accept an Append
// afterwards.
TEST(Buffer, FoldUtf8EmptyResultIsAUsableEmptyBuffer) {
    CBuffer buffer = MakeBuffer(FromHex("C3"));
    ASSERT_TRUE(buffer.FoldUtf8());
    EXPECT_EQ(buffer.GetLength(), 0);
    EXPECT_TRUE(buffer.Append("x"));
    EXPECT_EQ(buffer.View(), "x");
}

// ---- reset, copy, move --------------------------------------------------------------------

TEST(Buffer, ResetEmptiesAndKeepsTheBlockUnlessWiping) {
    // 10000 is a size that doubling from 4096 does not produce, so seeing it after Reset shows
    // that the capacity was kept. With the wipe flag the capacity falls back to 4096.
    CBuffer plain;
    ASSERT_TRUE(plain.Grow(10000));
    plain.Append("abc");
    plain.Reset();
    EXPECT_EQ(plain.GetLength(), 0);
    EXPECT_EQ(plain.GetCapacity(), 10000);

    CBuffer secret(CBuffer::kFlagWipe);
    ASSERT_TRUE(secret.Grow(10000));
    secret.Append("abc");
    secret.Reset();
    EXPECT_EQ(secret.GetLength(), 0);
    EXPECT_EQ(secret.GetCapacity(), 4096);
}

// The zero byte in the middle catches a copy that treats the contents as a C string. The pointers
// must differ, since each buffer frees its own block.
TEST(Buffer, CopyConstructionCopiesTheBytesAndTheWipeFlag) {
    const CBuffer secret = MakeBuffer(std::string_view("pw\0x", 4), CBuffer::kFlagWipe);
    const CBuffer copy(secret);
    EXPECT_EQ(copy.View(), secret.View());
    EXPECT_NE(copy.GetData(), secret.GetData());
    EXPECT_EQ(copy.GetFlags(), CBuffer::kFlagWipe);
}

// Unlike copy construction, assignment does not take over the flags: the source wipes, but the
// destination's flags stay 0. Assigning an empty buffer has to clear the old bytes, although
// appending an empty buffer on its own returns false.
TEST(Buffer, AssignmentReplacesTheBytesAndKeepsTheDestinationsFlags) {
    const CBuffer source = MakeBuffer("new", CBuffer::kFlagWipe);
    CBuffer destination = MakeBuffer("old contents");
    destination = source;
    EXPECT_EQ(destination.View(), "new");
    EXPECT_EQ(destination.GetFlags(), 0u);

    CBuffer fromEmpty = MakeBuffer("old");
    fromEmpty = CBuffer();
    EXPECT_EQ(fromEmpty.GetLength(), 0);
}

// An assignment that resets the destination and then appends the source would empty the buffer
// before reading it. With the wipe flag the bytes would also be zeroed. The reference keeps
// compilers from warning about an obvious self-assignment.
TEST(Buffer, SelfAssignmentKeepsTheContents) {
    for (const uint32_t flags : {0u, CBuffer::kFlagWipe}) {
        CBuffer buffer = MakeBuffer("keep me", flags);
        const CBuffer& alias = buffer;
        buffer = alias;
        EXPECT_EQ(buffer.View(), "keep me");
    }
}

// 9000000 bytes are more than doubling can reach (8388608), so a copy that merely appended to a
// new 4096-byte block would be refused and end up empty. The copy has to ask for a large enough
// block explicitly.
TEST(Buffer, CopiesHoldAllOfASourceGrownPastTheDoublingLimit) {
    CBuffer big;
    ASSERT_TRUE(big.Grow(CBuffer::kMaxSize));
    const std::string bytes = Filler(9000000);
    ASSERT_TRUE(big.Append(bytes));

    const CBuffer copy(big);
    EXPECT_EQ(copy.View(), bytes);

    CBuffer assigned = MakeBuffer("x");
    assigned = big;
    EXPECT_EQ(assigned.View(), bytes);
}

// 5000 bytes need an 8192-byte block. The same pointer afterwards shows that the block was taken
// over, not copied, and the source's capacity of 4096 shows that it received another one. The
// source must stay usable, so it cannot be left without a block.
TEST(Buffer, MoveConstructionTakesTheBytesAndLeavesAnEmptyUsableSource) {
    CBuffer source = MakeBuffer(Filler(5000), CBuffer::kFlagWipe);
    const uint8_t* block = source.GetData();
    CBuffer moved(std::move(source));
    EXPECT_EQ(moved.View(), Filler(5000));
    EXPECT_EQ(moved.GetData(), block);
    EXPECT_EQ(moved.GetFlags(), CBuffer::kFlagWipe);

    EXPECT_EQ(source.GetLength(), 0);  // NOLINT(bugprone-use-after-move): the moved-from state is defined
    EXPECT_EQ(source.GetCapacity(), 4096);
    EXPECT_TRUE(source.Append("again"));
    EXPECT_EQ(source.View(), "again");
}

// The flags belong to the destination, as with copy assignment: it goes on wiping although the
// source did not.
TEST(Buffer, MoveAssignmentTakesTheBytesAndKeepsTheDestinationsFlags) {
    CBuffer source = MakeBuffer("moved");
    CBuffer destination = MakeBuffer("old", CBuffer::kFlagWipe);
    destination = std::move(source);
    EXPECT_EQ(destination.View(), "moved");
    EXPECT_EQ(destination.GetFlags(), CBuffer::kFlagWipe);

    EXPECT_EQ(source.GetLength(), 0);  // NOLINT(bugprone-use-after-move): the moved-from state is defined
    EXPECT_TRUE(source.Append("again"));
    EXPECT_EQ(source.View(), "again");
}

// The destination's old block passes to the source, which has no wipe flag and would not zero it
// later. The zeroing therefore has to happen during the assignment. Reading six bytes is valid
// although the source's length is 0, because they lie within its block.
TEST(Buffer, MoveAssignmentZeroesTheWipingDestinationsBlockBeforeHandingItOn) {
    CBuffer source = MakeBuffer("moved");
    CBuffer destination = MakeBuffer("secret", CBuffer::kFlagWipe);
    destination = std::move(source);
    const uint8_t* handedOn = source.GetData();  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(handedOn), 6), std::string(6, '\0'));
}

// ---- cipher -------------------------------------------------------------------------------

struct CipherCase {
    // All three fields are hex text, 16 digits each and so 8 bytes, which is one Blowfish block.
    const char* key;  // hex
    const char* plain;
    const char* cipher;
};

// The published ECB known-answer set for Blowfish (8-byte keys).
const CipherCase kEcbVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

// The published set for keys of 1 to 24 bytes: prefixes of one key, one plain block.
const char kVariableKey[] = "F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677";
const char kVariablePlain[] = "FEDCBA9876543210";
// The entry at index n - 1 belongs to the key made of the first n bytes of kVariableKey, so the
// order matters. There are 24 entries, one for each key length.
const char* const kVariableCipher[] = {
    "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
    "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
    "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
    "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
    "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
};

// Checks both directions on a whole number of blocks, so no padding is added and the length must
// stay the same. A failed ASSERT leaves only this function; the caller's loop goes on with the
// next vector.
void ExpectKnownAnswer(const std::string& key, const char* plainHex, const char* cipherHex) {
    CBuffer buffer = MakeBuffer(FromHex(plainHex));
    ASSERT_TRUE(buffer.Encrypt(key));
    EXPECT_EQ(ToHex(buffer.View()), cipherHex);
    ASSERT_TRUE(buffer.Decrypt(key));
    EXPECT_EQ(ToHex(buffer.View()), plainHex);
}

TEST(BufferCipher, PublishedEcbVectors) {
    for (const CipherCase& c : kEcbVectors) {
        // Adds the key to the failure message, since all vectors fail at the same lines inside the
        // helper.
        SCOPED_TRACE(c.key);
        ExpectKnownAnswer(FromHex(c.key), c.plain, c.cipher);
    }
}

TEST(BufferCipher, PublishedVariableKeyLengthVectors) {
    const std::string key = FromHex(kVariableKey);
    for (size_t n = 1; n <= std::size(kVariableCipher); ++n) {
        SCOPED_TRACE(n);
        ExpectKnownAnswer(key.substr(0, n), kVariablePlain, kVariableCipher[n - 1]);
    }
}

// Two equal plain blocks must give two equal cipher blocks. Chaining the blocks or adding a
// position counter would change the second half.
TEST(BufferCipher, BlocksAreEncipheredEachByItself) {
    CBuffer buffer = MakeBuffer(std::string(16, '\0'));
    ASSERT_TRUE(buffer.Encrypt(std::string(8, '\0')));
    EXPECT_EQ(ToHex(buffer.View()), "4EF997456198DD784EF997456198DD78");
}

// 56 bytes (448 bits) is the longest key Blowfish takes, so the last four of the 60 bytes have no
// effect. The comparison with 55 bytes shows that the 56th still counts, so the key is not cut too
// early.
TEST(BufferCipher, OnlyTheFirst56KeyBytesCount) {
    const std::string longKey = Filler(60);
    auto encipher = [](const std::string& key) {
        CBuffer buffer = MakeBuffer("12345678");
        buffer.Encrypt(key);
        return std::string(buffer.View());
    };
    EXPECT_EQ(encipher(longKey), encipher(longKey.substr(0, 56)));
    EXPECT_NE(encipher(longKey), encipher(longKey.substr(0, 55)));
}

TEST(BufferCipher, AKeyTheLibraryCallsWeakStillEnciphers) {
    // The key schedule of this key repeats an S-box entry. The result was checked against a
    // second, independent implementation of the cipher.
    ExpectKnownAnswer(FromHex("C13C700BBDCC5BC9"), "0000000000000000", "D2A7FB6807016938");
}

TEST(BufferCipher, EmptyBufferStaysEmpty) {
    CBuffer buffer;
    EXPECT_TRUE(buffer.Encrypt("key"));
    EXPECT_EQ(buffer.GetLength(), 0);
    EXPECT_TRUE(buffer.Decrypt("key"));
    EXPECT_EQ(buffer.GetLength(), 0);
    EXPECT_TRUE(buffer.Encrypt(""));  // nothing to do, so the key is not looked at
}

// Five bytes are padded with three zero bytes to a full block. Decrypt does not remove them, so
// the length stays 8 and GetString is what recovers the five characters. It also returns true for
// a wrong key: success says nothing about whether the key was right.
TEST(BufferCipher, ShortTextIsPaddedAndComesBackThroughGetString) {
    CBuffer buffer = MakeBuffer("hello");
    ASSERT_TRUE(buffer.Encrypt("k3y"));
    EXPECT_EQ(buffer.GetLength(), 8);
    EXPECT_NE(buffer.View().substr(0, 5), "hello");

    CBuffer wrongKey(buffer);
    ASSERT_TRUE(wrongKey.Decrypt("k3z"));
    EXPECT_NE(wrongKey.GetString(), "hello");

    ASSERT_TRUE(buffer.Decrypt("k3y"));
    EXPECT_EQ(buffer.GetLength(), 8);
    EXPECT_EQ(buffer.GetString(), "hello");
}

// Follows a password through encrypting and hex conversion, then back in reverse order. Its 21
// characters are padded to 24 bytes, which make 48 hex digits. The stored text carries no flags,
// so the wipe flag has to be given again when it is loaded.
TEST(BufferCipher, StoredPasswordFormRoundTrip) {
    const std::string key = "q7m2x9k4p1w8z3n6r5t0v2b7c4d9f1g";  // 31 lower-case letters and digits
    CBuffer password = MakeBuffer("correct horse battery", CBuffer::kFlagWipe);
    ASSERT_TRUE(password.Encrypt(key));
    ASSERT_TRUE(password.Char2Hex());
    const std::string stored(password.View());
    EXPECT_EQ(stored.size(), 48u);

    CBuffer loaded = MakeBuffer(stored, CBuffer::kFlagWipe);
    ASSERT_TRUE(loaded.Hex2Char());
    ASSERT_TRUE(loaded.Decrypt(key));
    EXPECT_EQ(loaded.GetString(), "correct horse battery");
}

// The padding is added before the key is looked at, so after the throw the buffer is not as it
// was: "hello" has become 8 bytes, and the single 'x' as well. A caller that catches this must not
// count on the old length.
TEST(BufferCipher, EmptyKeyThrowsAfterPadding) {
    CBuffer buffer = MakeBuffer("hello");
    EXPECT_EQ(ThrownText([&] { buffer.Encrypt(""); }), "Incorrect key length");
    EXPECT_EQ(buffer.View(), std::string_view("hello\0\0\0", 8));

    CBuffer other = MakeBuffer("x");
    EXPECT_EQ(ThrownText([&] { other.Decrypt(std::string_view()); }), "Incorrect key length");
    EXPECT_EQ(other.GetLength(), 8);
}

// 9000001 is one more than a multiple of 8, so padding needs 9000008 bytes and the block is
// already full. That would still be below kMaxSize, but the growth goes by doubling, and 18000002
// is over the limit. Encrypt then returns false without having enciphered any block.
TEST(BufferCipher, PaddingThatCannotGrowFailsAndChangesNothing) {
    CBuffer buffer;
    ASSERT_TRUE(buffer.Grow(9000001));
    const std::string bytes = Filler(9000001);
    ASSERT_TRUE(buffer.Append(bytes));
    EXPECT_FALSE(buffer.Encrypt("key"));
    EXPECT_EQ(buffer.View(), bytes);
}

}  // namespace
