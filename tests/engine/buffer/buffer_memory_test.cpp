// The buffer's dealings with its memory: wiping a block before it is freed, and out-of-memory
// failures. This executable replaces the array allocation functions so that a block can be
// inspected at the moment it is freed, and so that the next non-throwing array allocation can
// be made to fail.
#include "Quillbeam/engine/buffer/Buffer.h"

#include "BufferTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

using qbtest::MakeBuffer;
using qbtest::ThrownText;

namespace {

// No means that the watched block has not reached operator delete[] since the last Watch. The
// other two values record what its bytes held at that moment.
enum class Freed { No, Zeroed, NotZeroed };

std::atomic<const void*> g_watchedBlock{nullptr};
std::atomic<size_t> g_watchedSize{0};
std::atomic<Freed> g_watchedFreed{Freed::No};
// One-shot switch: the next non-throwing array allocation consumes it and fails, and the one after
// that succeeds again.
std::atomic<bool> g_failNextNothrow{false};

// Has to run before std::free, because the bytes may not be read afterwards. It checks the whole
// watched capacity, not just the contents, so one stale byte anywhere gives NotZeroed. The watch
// is dropped after the first hit, since malloc may hand out the same address again and that later
// block must not overwrite the result.
void InspectBeforeFree(void* block) noexcept {
    if (block == nullptr || block != g_watchedBlock.load()) return;
    const auto* bytes = static_cast<const unsigned char*>(block);
    bool zero = true;
    for (size_t i = 0; i < g_watchedSize.load(); ++i) zero = zero && bytes[i] == 0;
    g_watchedFreed = zero ? Freed::Zeroed : Freed::NotZeroed;
    g_watchedBlock = nullptr;
}

// malloc(0) may return null, which the callers would take for a failure, so a zero size asks for
// one byte.
void* AllocateOrNull(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

}  // namespace

// Ignores g_failNextNothrow, so an armed failure stays in place until a nothrow request arrives.
void* operator new[](std::size_t size) {
    if (void* block = AllocateOrNull(size)) return block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (g_failNextNothrow.exchange(false)) return nullptr;
    return AllocateOrNull(size);
}

// The compiler chooses between the plain and the sized form, so both must inspect the block. All
// the forms release with std::free because all the blocks come from malloc.
void operator delete[](void* block) noexcept {
    InspectBeforeFree(block);
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    InspectBeforeFree(block);
    std::free(block);
}

void operator delete[](void* block, const std::nothrow_t&) noexcept {
    InspectBeforeFree(block);
    std::free(block);
}

namespace {

class BufferMemory : public ::testing::Test {
protected:
    // Clears what a test that stopped early at an ASSERT may have left behind, so that no armed
    // failure reaches the next test.
    void TearDown() override {
        g_watchedBlock = nullptr;
        g_failNextNothrow = false;
    }

    // Watches the buffer's current block: FreedState() then tells whether it was freed, and
    // whether all its bytes were zero at that moment.
    static void Watch(const CBuffer& buffer) {
        // The block pointer is stored last because it is what arms the inspection; result and size
        // must be ready by then. The watch stays on this address even when the buffer moves to
        // another block, which the Grow and Char2Hex tests depend on.
        g_watchedFreed = Freed::No;
        g_watchedSize = static_cast<size_t>(buffer.GetCapacity());
        g_watchedBlock = buffer.GetData();
    }
    static Freed FreedState() { return g_watchedFreed.load(); }
};

// ---- wipe ---------------------------------------------------------------------------------

TEST_F(BufferMemory, DestructorZeroesTheBlockOnlyWithTheWipeFlag) {
    {
        const CBuffer secret = MakeBuffer("password", CBuffer::kFlagWipe);
        Watch(secret);
    }
    EXPECT_EQ(FreedState(), Freed::Zeroed);

    {
        // The text matters: NotZeroed needs at least one non-zero byte left in the block.
        const CBuffer plain = MakeBuffer("not secret");
        Watch(plain);
    }
    EXPECT_EQ(FreedState(), Freed::NotZeroed);
}

TEST_F(BufferMemory, ResetWithTheWipeFlagZeroesAndReplacesTheBlock) {
    CBuffer secret = MakeBuffer("password", CBuffer::kFlagWipe);
    // Leaves the initial size first, so that the 4096 checked below proves that a new block was
    // allocated.
    ASSERT_TRUE(secret.Grow(10000));
    Watch(secret);
    secret.Reset();
    EXPECT_EQ(FreedState(), Freed::Zeroed);
    EXPECT_EQ(secret.GetCapacity(), 4096);
    EXPECT_EQ(secret.GetLength(), 0);
}

TEST_F(BufferMemory, ResetWithoutTheWipeFlagKeepsTheBlock) {
    CBuffer plain = MakeBuffer("text");
    const uint8_t* block = plain.GetData();
    Watch(plain);
    plain.Reset();
    EXPECT_EQ(FreedState(), Freed::No);
    EXPECT_EQ(plain.GetData(), block);
}

TEST_F(BufferMemory, GrowZeroesTheBlockItGivesUpWithTheWipeFlag) {
    CBuffer secret = MakeBuffer("password", CBuffer::kFlagWipe);
    Watch(secret);
    ASSERT_TRUE(secret.Grow());
    EXPECT_EQ(FreedState(), Freed::Zeroed);
    // The contents have to be copied to the new block before the old one is zeroed.
    EXPECT_EQ(secret.View(), "password");

    CBuffer plain = MakeBuffer("text");
    Watch(plain);
    ASSERT_TRUE(plain.Grow());
    EXPECT_EQ(FreedState(), Freed::NotZeroed);
}

TEST_F(BufferMemory, ACopyOfASecretIsWipedToo) {
    const CBuffer secret = MakeBuffer("password", CBuffer::kFlagWipe);
    {
        const CBuffer copy(secret);
        Watch(copy);
    }
    EXPECT_EQ(FreedState(), Freed::Zeroed);
}

// The hex text goes into another block, so the one with the raw bytes is given up and must be
// zeroed. Each byte becomes two digits: 'p' is 0x70 and gives "70".
TEST_F(BufferMemory, Char2HexWithTheWipeFlagZeroesTheBlockHoldingTheBytes) {
    CBuffer secret = MakeBuffer("password", CBuffer::kFlagWipe);
    Watch(secret);
    ASSERT_TRUE(secret.Char2Hex());
    EXPECT_EQ(FreedState(), Freed::Zeroed);
    EXPECT_EQ(secret.View(), "70617373776F7264");
}

// ---- out of memory ------------------------------------------------------------------------

TEST_F(BufferMemory, ConstructionWithoutMemoryThrows) {
    g_failNextNothrow = true;
    EXPECT_EQ(ThrownText([] { CBuffer buffer; }), "Insufficient Memory in CBuffer::CBuffer()");

    // Built before the failure is armed, otherwise its own allocation would use it up.
    const CBuffer source = MakeBuffer("abc");
    g_failNextNothrow = true;
    EXPECT_EQ(ThrownText([&] { CBuffer copy(source); }), "Insufficient Memory in CBuffer::CBuffer()");
}

TEST_F(BufferMemory, GrowWithoutMemoryThrowsAndKeepsTheBlock) {
    CBuffer buffer = MakeBuffer("abc");
    const uint8_t* block = buffer.GetData();
    g_failNextNothrow = true;
    EXPECT_EQ(ThrownText([&] { buffer.Grow(8192); }), "Insufficient Memory in CBuffer::Grow()");
    EXPECT_EQ(buffer.GetData(), block);
    EXPECT_EQ(buffer.GetCapacity(), 4096);
    EXPECT_EQ(buffer.View(), "abc");

    // 3 + 5000 bytes exceed the 4096-byte block, so Append has to grow, and the text thrown names
    // Grow.
    g_failNextNothrow = true;
    EXPECT_EQ(ThrownText([&] { buffer.Append(std::string(5000, 'x')); }), "Insufficient Memory in CBuffer::Grow()");
    EXPECT_EQ(buffer.View(), "abc");
}

// The old contents survive the failure, so the replacement must be obtained before anything is
// wiped. The second Reset succeeds because the armed failure has been used up.
TEST_F(BufferMemory, ResetWithoutMemoryThrowsAndLeavesTheBufferAsItWas) {
    CBuffer secret = MakeBuffer("password", CBuffer::kFlagWipe);
    g_failNextNothrow = true;
    EXPECT_EQ(ThrownText([&] { secret.Reset(); }), "Insufficient Memory in CBuffer::Reset()");
    EXPECT_EQ(secret.View(), "password");
    secret.Reset();
    EXPECT_EQ(secret.GetLength(), 0);
}

TEST_F(BufferMemory, Char2HexWithoutMemoryThrowsAndKeepsTheBytes) {
    CBuffer buffer = MakeBuffer("\x01\x02");
    g_failNextNothrow = true;
    EXPECT_EQ(ThrownText([&] { buffer.Char2Hex(); }), "Insufficient Memory in CBuffer::Char2Hex()");
    EXPECT_EQ(buffer.View(), "\x01\x02");
}

}  // namespace
