// CBuffer: the growable block of raw bytes that carries response bodies, settings values,
// hex dumps and the enciphered password.
//
// Growth doubles from 4096 bytes; an explicit Grow may reach 10,240,000 bytes. Out of memory
// and malformed hex text are thrown as a pointer to a constant text (const char*); every
// other failure is a false result. No operation locks: owners that share a buffer lock it.
//
// Encrypt and Decrypt live in BufferCipher.cpp so that a program can link the buffer
// without the cipher.
//
// Wipe flag: the block is zeroed before it is given up - by the destructor, by Reset and by
// Grow when it moves the contents to a larger block (the old block may hold a password).
//
// Copies: a copy-constructed buffer takes the source's flags, so a copy of a secret is wiped
// too; copy assignment keeps the destination's own flags. A copy always holds all the source's
// bytes, even a source grown explicitly past what doubling reaches. Assigning a buffer to
// itself keeps its contents.
//
// Moves: the move constructor takes the source's block and flags and gives the source a fresh
// empty 4096-byte block (so it may throw, like any construction). Move assignment swaps the
// blocks: the destination keeps its flags and gets the source's contents; the source is left
// empty, holding the destination's former block (zeroed first when the destination wipes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CBuffer {
public:
    static constexpr int32_t kInitialSize = 4096;
    static constexpr int32_t kMaxSize = 10240000;
    static constexpr uint32_t kFlagWipe = 0x1;  // zero the block before it is freed

    explicit CBuffer(uint32_t flags = 0);
    CBuffer(const CBuffer& other);
    CBuffer(CBuffer&& other);
    CBuffer& operator=(const CBuffer& other);
    CBuffer& operator=(CBuffer&& other) noexcept;
    virtual ~CBuffer();

    int32_t GetLength() const { return m_length; }
    int32_t GetCapacity() const { return m_capacity; }
    uint8_t* GetData() { return m_data; }
    const uint8_t* GetData() const { return m_data; }
    uint32_t GetFlags() const { return m_flags; }

    // False, with the contents unchanged, for nothing to append (count < 1) or when growth by
    // doubling cannot make room. The bytes may come from this very buffer.
    bool Append(const CBuffer& other);
    bool Append(std::string_view text);
    bool Append(const void* bytes, int32_t count);
    // Removes count bytes at start (fewer when the contents end first); false when count < 1 or
    // start is not inside the contents.
    bool Delete(int32_t start, int32_t count);
    // size -1 doubles the capacity; 1..kMaxSize grows to it, or truncates the contents when it
    // is below the length. Anything else is false.
    bool Grow(int32_t size = -1);
    bool SetLength(int32_t n);
    void Reset();

    // The contents as text, ending at the first 0 byte.
    std::string GetString() const;
    // The contents as they are, zero bytes included.
    std::string_view View() const { return {reinterpret_cast<const char*>(m_data), static_cast<size_t>(m_length)}; }

    // Upper-case hex text (pairs read digit by digit; the first non-digit ends a pair) to bytes.
    bool Hex2Char();
    // Bytes to upper-case hex text; false with the contents unchanged when the text would not fit.
    bool Char2Hex();
    // Blowfish, ECB, after padding the contents with 0 bytes to a multiple of 8. At most the first
    // 56 bytes of the key count; an empty key throws "Incorrect key length".
    bool Encrypt(std::string_view key);
    bool Decrypt(std::string_view key);
    // Folds two-byte UTF-8 sequences to single bytes and no-break spaces to spaces; a lead byte
    // at the very end is dropped.
    bool FoldUtf8();

    void SetFlags(uint32_t flags) { m_flags = flags; }
    bool ResetPosition() {
        m_position = 0;
        return true;
    }

private:
    int32_t m_length = 0;
    int32_t m_capacity = 0;
    uint8_t* m_data = nullptr;
    uint32_t m_position = 0;
    uint32_t m_flags = 0;
};
