/*
 * Turns numbers and texts into the bytes of the data file and back. Storing appends to m_out;
 * loading walks m_pos forward over m_in, and a bounds check comes before each move, so m_pos never
 * passes the end and GetRemaining cannot wrap. Nothing in the bytes tells a value's type, so
 * values must be read in the order they were stored. A fault found while loading ends in Fail,
 * which throws with the current offset.
 */
#include "Quillbeam/engine/list/Archive.h"

#include <cstring>

#include "Quillbeam/engine/text/Windows1252.h"

namespace {

// The Windows-1252 byte of a UTF-16 unit outside the surrogates; '?' when the code page lacks it.
char Cp1252Of(uint16_t unit) {
    const int byte = qb::text::CodePointToWindows1252(unit);
    return byte < 0 ? qb::text::kWindows1252Replacement : static_cast<char>(byte);
}

std::string Offset(std::size_t pos) { return "at byte " + std::to_string(pos); }

}  // namespace

CArchive::CArchive() : m_mode(Mode::Store) {}

CArchive::CArchive(std::string_view data) : m_mode(Mode::Load), m_in(data) {}

// --- Storing ---------------------------------------------------------------------------------

std::size_t CArchive::StoredTextSize(std::size_t length) {
    // These limits must match those of the text operator<<, which writes the prefix. A text of 254
    // bytes takes 255, one of 255 takes 258, and one of 65534 takes 65541.
    if (length < 0xFF) return 1 + length;
    if (length < 0xFFFE) return 3 + length;
    return 7 + length;
}

void CArchive::PutUint32(uint32_t value) {
    const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                           static_cast<char>((value >> 16) & 0xFF), static_cast<char>((value >> 24) & 0xFF)};
    m_out.append(bytes, 4);
}

CArchive& CArchive::operator<<(std::string_view text) {
    const std::size_t length = text.size();
    // A first byte of 0xFF announces a longer prefix, so 255 itself cannot use the one-byte form.
    // A length of 300 is written as FF 2C 01.
    if (length < 0xFF) {
        m_out.push_back(static_cast<char>(length));
    } else if (length < 0xFFFE) {
        m_out.push_back(static_cast<char>(0xFF));
        m_out.push_back(static_cast<char>(length & 0xFF));
        m_out.push_back(static_cast<char>((length >> 8) & 0xFF));
    } else {
        // A text of 4 GiB or more cannot be stored; nothing in the engine comes near that.
        if (length > 0xFFFFFFFEu) throw std::length_error("CArchive: text too long to store");
        // 0xFFFE is kept out of the two-byte form because ReadTextLength takes it as the UTF-16
        // marker, so a text of 65534 bytes already comes here. The length test above throws before
        // a byte is added, leaving m_out as it was.
        m_out.push_back(static_cast<char>(0xFF));
        m_out.push_back(static_cast<char>(0xFF));
        m_out.push_back(static_cast<char>(0xFF));
        PutUint32(static_cast<uint32_t>(length));
    }
    m_out.append(text);
    return *this;
}

CArchive& CArchive::operator<<(const std::string& text) { return *this << std::string_view(text); }

CArchive& CArchive::operator<<(float value) {
    static_assert(sizeof(float) == 4, "float must be IEEE 754 single precision");
    uint32_t bits = 0;
    // The bit pattern is copied, not the number converted: 1.0f is 0x3F800000 and goes out as 00
    // 00 80 3F.
    std::memcpy(&bits, &value, 4);
    PutUint32(bits);
    return *this;
}

CArchive& CArchive::operator<<(int32_t value) {
    PutUint32(static_cast<uint32_t>(value));
    return *this;
}

CArchive& CArchive::operator<<(uint32_t value) {
    PutUint32(value);
    return *this;
}

void CArchive::WriteRaw(std::string_view bytes) { m_out.append(bytes); }

// --- Loading ---------------------------------------------------------------------------------

void CArchive::Fail(CArchiveException::Cause cause, const std::string& text) const {
    throw CArchiveException(cause, m_pos, text);
}

void CArchive::Need(std::size_t bytes, std::string_view what) const {
    if (GetRemaining() < bytes) {
        Fail(CArchiveException::Cause::EndOfFile,
             "the file ends in the middle of " + std::string(what) + " (" + Offset(m_pos) + ")");
    }
}

uint8_t CArchive::GetByte() {
    Need(1, "a value");
    return static_cast<uint8_t>(m_in[m_pos++]);
}

uint16_t CArchive::GetUint16() {
    Need(2, "a value");
    const auto* p = reinterpret_cast<const unsigned char*>(m_in.data() + m_pos);
    m_pos += 2;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t CArchive::GetUint32() {
    Need(4, "a value");
    const auto* p = reinterpret_cast<const unsigned char*>(m_in.data() + m_pos);
    m_pos += 4;
    // Each byte is widened before its shift; p[3] << 24 on a plain int would overflow from 0x80
    // up.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t CArchive::ReadTextLength(bool& wide) {
    wide = false;
    // The bytes FF FE FF 03 set `wide` and give 3 units. A length in a longer form than it needs,
    // such as FF 05 00 for 5, is accepted.
    uint8_t small = GetByte();
    if (small < 0xFF) return small;
    uint16_t medium = GetUint16();
    if (medium == 0xFFFE) {
        // Text kept in UTF-16: the length follows as above, once.
        wide = true;
        small = GetByte();
        if (small < 0xFF) return small;
        medium = GetUint16();
        if (medium == 0xFFFE) {
            Fail(CArchiveException::Cause::BadLength, "a text carries its UTF-16 marker twice (" + Offset(m_pos) + ")");
        }
    }
    if (medium < 0xFFFE) return medium;
    return GetUint32();
}

CArchive& CArchive::operator>>(std::string& text) {
    const std::size_t start = m_pos;
    bool wide = false;
    const uint32_t length = ReadTextLength(wide);
    // Counted in 64 bits, since 0x80000000 units doubled would wrap to 0 in 32 bits and pass the
    // check below.
    const uint64_t bytes = wide ? uint64_t{length} * 2 : uint64_t{length};
    // Checked before memory is set aside, so a damaged length cannot cause a huge allocation;
    // `text` keeps its old value when this throws.
    if (bytes > GetRemaining()) {
        Fail(CArchiveException::Cause::BadLength,
             "a text of " + std::to_string(length) + (wide ? " UTF-16 units" : " bytes") + " " + Offset(start) +
                 " runs past the end of the file (" + std::to_string(GetRemaining()) + " bytes left)");
    }
    const char* p = m_in.data() + m_pos;
    m_pos += static_cast<std::size_t>(bytes);
    if (!wide) {
        text.assign(p, length);
        return *this;
    }
    text.clear();
    text.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
        const auto* u = reinterpret_cast<const unsigned char*>(p + 2 * std::size_t{i});
        const auto unit = static_cast<uint16_t>(u[0] | (u[1] << 8));
        // A high and a low surrogate together give one '?': D83D DE00 becomes "?", while D83D 0041
        // becomes "?A". Testing i + 1 keeps the look ahead inside the text; a high surrogate in
        // last place falls to the next branch.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length) {
            const auto* n = u + 2;
            const auto next = static_cast<uint16_t>(n[0] | (n[1] << 8));
            if (next >= 0xDC00 && next <= 0xDFFF) ++i;  // one character outside the code page
            text.push_back('?');
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            text.push_back('?');
        } else {
            text.push_back(Cp1252Of(unit));
        }
    }
    return *this;
}

CArchive& CArchive::operator>>(float& value) {
    const uint32_t bits = GetUint32();
    std::memcpy(&value, &bits, 4);
    return *this;
}

CArchive& CArchive::operator>>(int32_t& value) {
    value = static_cast<int32_t>(GetUint32());
    return *this;
}

CArchive& CArchive::operator>>(uint32_t& value) {
    value = GetUint32();
    return *this;
}

std::string CArchive::ReadLine() {
    std::string line;
    // From "1.0\r\nX" this returns "1.0" and the next read starts at X. At the end of the data the
    // result is empty, as for a blank line; AtEnd before the call tells the two apart.
    while (m_pos < m_in.size()) {
        const char c = m_in[m_pos++];
        if (c == '\n') break;
        if (c == '\r') {
            if (m_pos < m_in.size()) ++m_pos;
            break;
        }
        line.push_back(c);
    }
    return line;
}

void CArchive::CheckCount(int32_t count, std::size_t minBytes, int32_t limit, std::string_view what) const {
    if (count < 0) {
        Fail(CArchiveException::Cause::BadCount,
             "a negative number of " + std::string(what) + " (" + std::to_string(count) + ", " + Offset(m_pos) + ")");
    }
    if (count > limit) {
        Fail(CArchiveException::Cause::BadCount, "too many " + std::string(what) + " (" + std::to_string(count) +
                                                     ", at most " + std::to_string(limit) + ", " + Offset(m_pos) + ")");
    }
    // The negative test must come first, as this cast would turn -1 into a huge number. With 1000
    // records of at least 8 bytes, fewer than 8000 bytes left is refused; a minBytes of 0 skips
    // the test.
    if (minBytes != 0 && static_cast<uint64_t>(count) * minBytes > GetRemaining()) {
        Fail(CArchiveException::Cause::BadCount, std::to_string(count) + " " + std::string(what) + " " + Offset(m_pos) +
                                                     " cannot fit in the " + std::to_string(GetRemaining()) +
                                                     " bytes left");
    }
}
