// Helpers shared by the buffer tests: hex notation for byte strings, and the text of a thrown
// character pointer.
#pragma once

#include "Quillbeam/engine/buffer/Buffer.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qbtest {

// "00ABFF" -> the three bytes 0x00 0xAB 0xFF (test input only: digits are trusted).
inline std::string FromHex(std::string_view hex) {
    auto digit = [](char c) {
        return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    };
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1])));
    return bytes;
}

inline std::string ToHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        hex.push_back(kDigits[static_cast<uint8_t>(c) >> 4]);
        hex.push_back(kDigits[static_cast<uint8_t>(c) & 0x0F]);
    }
    return hex;
}

inline CBuffer MakeBuffer(std::string_view bytes, uint32_t flags = 0) {
    CBuffer buffer(flags);
    buffer.Append(bytes);
    return buffer;
}

// Runs f and returns the character-pointer text it throws, or "(nothing thrown)".
template <class F>
std::string ThrownText(F&& f) {
    try {
        f();
    } catch (const char* text) {
        return text;
    }
    return "(nothing thrown)";
}

}  // namespace qbtest
