// CArchive: the byte stream of the data file. A storing archive collects the bytes in memory
// (the caller then writes them to disk in one go, see AtomicFile.h); a loading archive reads
// from bytes the caller holds and never reads outside them.
//
// Encodings, little-endian throughout, whatever the host:
//  - int32_t, uint32_t: 4 bytes; float: 4 bytes, IEEE 754 single precision.
//  - text (std::string, Windows-1252 bytes): a length, then that many bytes, no terminator. The
//    length is one byte when below 255; else 0xFF and a 2-byte length when below 0xFFFE; else
//    0xFF, the 2 bytes 0xFFFF and a 4-byte length. A reader also takes the marker of a text kept
//    in UTF-16 (0xFF, then 0xFFFE, then a length as above counting 2-byte units) and turns that
//    text into Windows-1252 ('?' for what the code page lacks); the writer never produces it.
//
// A loading archive trusts nothing it reads: every read that would pass the end, every length
// longer than the bytes left and every count that the bytes left cannot hold throws
// CArchiveException with a message that says what was wrong and where (the byte offset).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

class CArchiveException : public std::runtime_error {
public:
    enum class Cause {
        EndOfFile,  // the data ended in the middle of a value
        BadLength,  // a text length that the data cannot hold, or a malformed one
        BadCount,   // a count that is negative, above its limit, or more than the data can hold
        BadValue,   // a value that is read whole but cannot be right (an item number, ...)
        TooDeep,    // groups nested deeper than the reader allows
    };

    CArchiveException(Cause cause, std::size_t offset, const std::string& text)
        : std::runtime_error(text), m_cause(cause), m_offset(offset) {}
    Cause GetCause() const { return m_cause; }
    // Where in the data the fault was found (bytes from the start).
    std::size_t GetOffset() const { return m_offset; }

private:
    Cause m_cause;
    std::size_t m_offset;
};

class CArchive {
public:
    enum class Mode { Store, Load };

    // A storing archive, empty.
    CArchive();
    // A loading archive over `data`, which must outlive the archive.
    explicit CArchive(std::string_view data);
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    bool IsStoring() const { return m_mode == Mode::Store; }
    bool IsLoading() const { return m_mode == Mode::Load; }

    // --- Storing ----------------------------------------------------------------------------

    CArchive& operator<<(const std::string& text);
    CArchive& operator<<(std::string_view text);
    CArchive& operator<<(const char* text) { return *this << std::string_view(text); }
    CArchive& operator<<(float value);
    CArchive& operator<<(int32_t value);
    CArchive& operator<<(uint32_t value);
    // Bytes as they stand, without a length (the version line).
    void WriteRaw(std::string_view bytes);
    // The bytes written so far.
    const std::string& GetData() const { return m_out; }
    std::string TakeData() { return std::move(m_out); }
    void Reserve(std::size_t bytes) { m_out.reserve(bytes); }

    // --- Loading ----------------------------------------------------------------------------

    CArchive& operator>>(std::string& text);
    CArchive& operator>>(float& value);
    CArchive& operator>>(int32_t& value);
    CArchive& operator>>(uint32_t& value);
    // One text line: the bytes up to the first line feed, which is consumed; a carriage return
    // also ends the line and takes the byte after it with it. At the end of the data the line
    // is what is left (possibly empty).
    std::string ReadLine();

    // Bytes read so far / bytes left to read.
    std::size_t GetPosition() const { return m_pos; }
    std::size_t GetRemaining() const { return m_in.size() - m_pos; }
    bool AtEnd() const { return m_pos == m_in.size(); }

    // Checks a count read from the data before anything is made for it: throws BadCount when
    // it is negative, above `limit`, or when `count` records of at least `minBytes` bytes each
    // cannot fit in the bytes left. `what` names the records in the message ("subgroups").
    void CheckCount(int32_t count, std::size_t minBytes, int32_t limit, std::string_view what) const;

    // Throws CArchiveException of the given cause at the current position.
    [[noreturn]] void Fail(CArchiveException::Cause cause, const std::string& text) const;

    // The bytes a text of `length` bytes takes in the data (its length prefix and the text).
    static std::size_t StoredTextSize(std::size_t length);

private:
    void Need(std::size_t bytes, std::string_view what) const;
    uint8_t GetByte();
    uint16_t GetUint16();
    uint32_t GetUint32();
    // The length prefix; `wide` is set for the UTF-16 marker.
    uint32_t ReadTextLength(bool& wide);
    void PutUint32(uint32_t value);

    Mode m_mode;
    std::string m_out;
    std::string_view m_in;
    std::size_t m_pos = 0;
};
