#include "Quillbeam/engine/buffer/Buffer.h"

#include <string.h>  // explicit_bzero
#include <cstring>
#include <memory>
#include <new>
#include <utility>

namespace {

uint8_t* AllocateBlock(int32_t size) noexcept { return new (std::nothrow) uint8_t[static_cast<size_t>(size)]; }

// Zeroing that the compiler may not drop even though the block is freed right after.
void ZeroBlock(uint8_t* block, int32_t size) noexcept { explicit_bzero(block, static_cast<size_t>(size)); }

// Appends all of `from` to `to`. Doubling stops at 8,388,608 bytes, but a source grown
// explicitly may hold more: then the destination grows to the source's length in one step.
void AppendAll(CBuffer& to, const CBuffer& from) {
    if (from.GetLength() < 1 || to.Append(from)) return;
    if (to.Grow(from.GetLength())) to.Append(from);
}

}  // namespace

CBuffer::CBuffer(uint32_t flags) : m_flags(flags) {
    m_data = AllocateBlock(kInitialSize);
    if (m_data == nullptr) throw "Insufficient Memory in CBuffer::CBuffer()";
    m_capacity = kInitialSize;
}

// Delegating, so that the destructor frees the block when the append throws.
CBuffer::CBuffer(const CBuffer& other) : CBuffer(other.m_flags) { AppendAll(*this, other); }

CBuffer::CBuffer(CBuffer&& other) : CBuffer(other.m_flags) {
    std::swap(m_data, other.m_data);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_length, other.m_length);
    other.m_position = 0;
}

CBuffer& CBuffer::operator=(const CBuffer& other) {
    if (this == &other) return *this;
    Reset();
    AppendAll(*this, other);
    return *this;
}

CBuffer& CBuffer::operator=(CBuffer&& other) noexcept {
    if (this == &other) return *this;
    // The block handed to the source may hold this buffer's secret; the source may not wipe.
    if ((m_flags & kFlagWipe) != 0) ZeroBlock(m_data, m_capacity);
    std::swap(m_data, other.m_data);
    std::swap(m_capacity, other.m_capacity);
    m_length = other.m_length;
    m_position = 0;
    other.m_length = 0;
    other.m_position = 0;
    return *this;
}

CBuffer::~CBuffer() {
    if ((m_flags & kFlagWipe) != 0) ZeroBlock(m_data, m_capacity);
    delete[] m_data;
}

bool CBuffer::Append(const CBuffer& other) { return Append(other.m_data, other.m_length); }

bool CBuffer::Append(std::string_view text) {
    if (text.size() > static_cast<size_t>(kMaxSize)) return false;
    return Append(text.data(), static_cast<int32_t>(text.size()));
}

bool CBuffer::Append(const void* bytes, int32_t count) {
    if (count < 1) return false;

    // The source may lie in this very block (a buffer appended to itself); growing moves it.
    const auto* source = static_cast<const uint8_t*>(bytes);
    const auto sourceAddress = reinterpret_cast<std::uintptr_t>(source);
    const auto blockAddress = reinterpret_cast<std::uintptr_t>(m_data);
    const bool inBlock =
        sourceAddress >= blockAddress && sourceAddress < blockAddress + static_cast<std::uintptr_t>(m_capacity);
    const std::uintptr_t offset = inBlock ? sourceAddress - blockAddress : 0;

    while (count > m_capacity - m_length) {
        if (!Grow(-1)) return false;
    }
    if (inBlock) source = m_data + offset;
    std::memmove(m_data + m_length, source, static_cast<size_t>(count));
    m_length += count;
    return true;
}

bool CBuffer::Delete(int32_t start, int32_t count) {
    if (count < 1 || start < 0 || start >= m_length) return false;
    if (count > m_length - start) count = m_length - start;
    const int32_t following = m_length - start - count;
    if (following > 0) std::memmove(m_data + start, m_data + start + count, static_cast<size_t>(following));
    m_length -= count;
    return true;
}

bool CBuffer::Grow(int32_t size) {
    if (size == -1) size = 2 * m_capacity;  // at most 2 x kMaxSize, well inside int32_t
    if (size < 1 || size > kMaxSize) return false;
    if (size <= m_capacity) {
        if (size < m_length) m_length = size;
        return true;
    }

    uint8_t* block = AllocateBlock(size);
    if (block == nullptr) throw "Insufficient Memory in CBuffer::Grow()";
    if (m_length > 0) std::memcpy(block, m_data, static_cast<size_t>(m_length));
    if ((m_flags & kFlagWipe) != 0) ZeroBlock(m_data, m_capacity);
    delete[] m_data;
    m_data = block;
    m_capacity = size;
    return true;
}

bool CBuffer::SetLength(int32_t n) {
    if (n < 0 || n > m_capacity) return false;
    m_length = n;
    return true;
}

void CBuffer::Reset() {
    m_position = 0;
    if ((m_flags & kFlagWipe) != 0) {
        // The fresh block is taken first, so that a failure leaves the buffer as it was.
        uint8_t* block = AllocateBlock(kInitialSize);
        if (block == nullptr) throw "Insufficient Memory in CBuffer::Reset()";
        ZeroBlock(m_data, m_capacity);
        delete[] m_data;
        m_data = block;
        m_capacity = kInitialSize;
    }
    m_length = 0;
}

std::string CBuffer::GetString() const {
    const void* zero = std::memchr(m_data, 0, static_cast<size_t>(m_length));
    const size_t size = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - m_data)
                                        : static_cast<size_t>(m_length);
    try {
        return std::string(reinterpret_cast<const char*>(m_data), size);
    } catch (const std::bad_alloc&) {
        throw "Insufficient Memory in CBuffer::GetString()";
    }
}

bool CBuffer::Char2Hex() {
    // The text must fit where Reset and Append will put it: Append grows by doubling from the
    // capacity that Reset leaves. When it would not, nothing is touched.
    const int64_t textSize = 2 * static_cast<int64_t>(m_length);
    if (textSize > kMaxSize) return false;
    int64_t capacity = (m_flags & kFlagWipe) != 0 ? kInitialSize : m_capacity;
    while (capacity < textSize) {
        capacity *= 2;
        if (capacity > kMaxSize) return false;
    }

    const auto size = static_cast<int32_t>(textSize);
    std::unique_ptr<uint8_t[]> text(new (std::nothrow) uint8_t[static_cast<size_t>(size)]);
    if (!text) throw "Insufficient Memory in CBuffer::Char2Hex()";
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int32_t i = 0; i < m_length; ++i) {
        text[2 * i] = static_cast<uint8_t>(kDigits[m_data[i] >> 4]);
        text[2 * i + 1] = static_cast<uint8_t>(kDigits[m_data[i] & 0x0F]);
    }

    Reset();
    Append(text.get(), size);
    if ((m_flags & kFlagWipe) != 0) ZeroBlock(text.get(), size);
    return true;
}

bool CBuffer::Hex2Char() {
    if (m_length % 2 != 0) throw "Not a Hex String in CBuffer::Hex2Char()";

    const int32_t count = m_length / 2;
    for (int32_t i = 0; i < count; ++i) {
        unsigned value = 0;
        for (int32_t k = 2 * i; k < 2 * i + 2; ++k) {
            const uint8_t c = m_data[k];
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                break;
            value = value * 16 + digit;
        }
        m_data[i] = static_cast<uint8_t>(value);
    }
    m_length = count;
    return true;
}

bool CBuffer::FoldUtf8() {
    int32_t i = 0;
    int32_t j = 0;
    while (i < m_length) {
        const uint8_t lead = m_data[i];
        uint8_t out;
        if ((lead & 0xC0) == 0xC0) {
            if (i + 1 >= m_length) break;  // a lead byte with nothing behind it is dropped
            out = static_cast<uint8_t>(((lead & 0x1F) << 6) | (m_data[i + 1] & 0x3F));
            i += 2;
        } else {
            out = lead;
            i += 1;
        }
        if (out == 0xA0) out = 0x20;
        m_data[j++] = out;
    }
    // j <= length <= capacity, so this always holds, an empty result included.
    m_length = j;
    return true;
}
