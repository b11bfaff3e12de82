/*
 * Formats printf-style text without allocating and gathers it in one static buffer until it is
 * written out. SafeFormatV walks the format once, fills a Spec for each conversion and sends the
 * result through PutNumber or PutPadded into a Sink, which drops what does not fit. BufferedWrite
 * formats straight into the tail of g_pending, and FlushBufferedWrite hands the gathered text to
 * WriteAll. Text stays in memory until a later call flushes it, so the last BufferedWrite must be
 * followed by a flush.
 */
#include "platform/core/BufferedWrite.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// Where a formatted text goes: characters past the room are counted as dropped, not stored.
struct Sink {
    char* out;
    size_t room;  // characters that may be stored (size - 1)
    size_t length = 0;

    void Put(char c) {
        if (length < room) out[length++] = c;
    }
    void Repeat(char c, int count) {
        for (int i = 0; i < count; ++i) Put(c);
    }
};

// The parsed flags, width and precision of one conversion; width 0 asks for no padding.
struct Spec {
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool space = false;
    bool alternate = false;
    int width = 0;
    int precision = -1;  // -1: none given
};

int ReadNumber(const char*& p) {
    int n = 0;
    while (*p >= '0' && *p <= '9') {
        // Past 100000 the value stops growing while the digits are still consumed, so a huge
        // number cannot overflow: 12345678 is read as 123456. Without any digit the result is 0,
        // which makes "%.d" a precision of 0.
        if (n < 100000) n = n * 10 + (*p - '0');
        ++p;
    }
    return n;
}

// Lays out prefix, zeros and digits within the width. For width 8, precision 5, prefix "-" and the
// digits 42, zeros is 3, body 6 and pad 2, which gives two spaces and then "-00042".
void PutPadded(Sink& sink, const Spec& spec, const char* prefix, const char* digits, int digitCount) {
    int prefixLength = 0;
    while (prefix[prefixLength]) ++prefixLength;
    const int zeros = spec.precision > digitCount ? spec.precision - digitCount : 0;
    const int body = prefixLength + zeros + digitCount;
    const int pad = spec.width > body ? spec.width - body : 0;
    // Left alignment or a given precision switches zero padding off, so the pad is put out by
    // exactly one of the three calls that use it.
    if (!spec.left && !(spec.zero && spec.precision < 0)) sink.Repeat(' ', pad);
    for (int i = 0; i < prefixLength; ++i) sink.Put(prefix[i]);
    if (!spec.left && spec.zero && spec.precision < 0) sink.Repeat('0', pad);
    sink.Repeat('0', zeros);
    for (int i = 0; i < digitCount; ++i) sink.Put(digits[i]);
    if (spec.left) sink.Repeat(' ', pad);
}

void PutNumber(Sink& sink, const Spec& spec, uint64_t magnitude, bool negative, bool isSigned, unsigned base,
               bool upper) {
    // Enough for 22 octal digits, the longest text of a 64-bit value in the bases used here.
    char buffer[24];
    int count = 0;
    const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // A zero with precision 0 produces no digits; otherwise the do loop gives zero its single
    // digit.
    if (!(magnitude == 0 && spec.precision == 0)) {
        do {
            // Digits come out lowest first, so they fill the buffer from its end and need no
            // reversal.
            buffer[sizeof buffer - 1 - count++] = set[magnitude % base];
            magnitude /= base;
        } while (magnitude != 0);
    }
    const char* digits = buffer + sizeof buffer - count;
    char prefix[3] = {0, 0, 0};
    if (isSigned) {
        if (negative)
            prefix[0] = '-';
        else if (spec.plus)
            prefix[0] = '+';
        else if (spec.space)
            prefix[0] = ' ';
    } else if (spec.alternate && count > 0 && !(count == 1 && digits[0] == '0')) {
        if (base == 16) {
            prefix[0] = '0';
            prefix[1] = upper ? 'X' : 'x';
        } else if (base == 8 && spec.precision <= count) {
            // A precision beyond the digit count already puts a leading 0, so the prefix is added
            // only without one: 8 with "#" gives 010.
            prefix[0] = '0';
        }
    }
    PutPadded(sink, spec, prefix, digits, count);
}

}  // namespace

size_t SafeFormatV(char* out, size_t size, const char* format, va_list args) {
    if (out == nullptr || size == 0) return 0;
    Sink sink{out, size - 1};
    for (const char* p = format; p && *p; ++p) {
        if (*p != '%') {
            sink.Put(*p);
            continue;
        }
        const char* start = p++;
        Spec spec;
        // Flags may come in any order and may repeat; the first other character ends them.
        for (;; ++p) {
            if (*p == '-')
                spec.left = true;
            else if (*p == '0')
                spec.zero = true;
            else if (*p == '+')
                spec.plus = true;
            else if (*p == ' ')
                spec.space = true;
            else if (*p == '#')
                spec.alternate = true;
            else
                break;
        }
        if (*p == '*') {
            spec.width = va_arg(args, int);
            // A negative width argument means left alignment with its absolute value. INT32_MIN
            // has no positive counterpart, so it becomes 0 instead of overflowing.
            if (spec.width < 0) {
                spec.left = true;
                spec.width = spec.width == INT32_MIN ? 0 : -spec.width;
            }
            ++p;
        } else {
            spec.width = ReadNumber(p);
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                spec.precision = va_arg(args, int);
                // A negative precision argument counts as none given.
                if (spec.precision < 0) spec.precision = -1;
                ++p;
            } else {
                spec.precision = ReadNumber(p);
            }
        }
        // Sizes: 0 int, 1 long, 2 long long, 3 size_t / ptrdiff_t / intmax_t, -1 short, -2 char.
        int length = 0;
        if (*p == 'h') {
            length = -1;
            if (*++p == 'h') {
                length = -2;
                ++p;
            }
        } else if (*p == 'l') {
            length = 1;
            if (*++p == 'l') {
                length = 2;
                ++p;
            }
        } else if (*p == 'z' || *p == 't' || *p == 'j') {
            length = 3;
            ++p;
        }
        const char conversion = *p;
        switch (conversion) {
            case 'd':
            case 'i': {
                int64_t v;
                if (length == 1)
                    v = va_arg(args, long);
                else if (length == 2)
                    v = va_arg(args, long long);
                else if (length == 3)
                    v = va_arg(args, ptrdiff_t);
                else
                    v = va_arg(args, int);
                // Arguments shorter than int arrive promoted to int and are cut back to their own
                // size here: 300 with "hh" prints 44.
                if (length == -1) v = static_cast<short>(v);
                if (length == -2) v = static_cast<signed char>(v);
                // Negating in unsigned arithmetic also gives the lowest int64_t its magnitude,
                // 2^63, where -v would overflow.
                const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
                PutNumber(sink, spec, magnitude, v < 0, true, 10, false);
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            case 'X': {
                uint64_t v;
                if (length == 1)
                    v = va_arg(args, unsigned long);
                else if (length == 2)
                    v = va_arg(args, unsigned long long);
                else if (length == 3)
                    v = va_arg(args, size_t);
                else
                    v = va_arg(args, unsigned);
                if (length == -1) v = static_cast<unsigned short>(v);
                if (length == -2) v = static_cast<unsigned char>(v);
                const unsigned base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16;
                PutNumber(sink, spec, v, false, false, base, conversion == 'X');
                break;
            }
            case 'p': {
                Spec pointer = spec;
                pointer.alternate = true;
                const auto v = reinterpret_cast<uintptr_t>(va_arg(args, void*));
                if (v == 0) {
                    const char nil[] = "(nil)";
                    // Only alignment and width are passed on. PutPadded would take a precision as
                    // a least digit count and put zeros before the text.
                    PutPadded(sink, Spec{spec.left, false, false, false, false, spec.width, -1}, "", nil, 5);
                } else {
                    PutNumber(sink, pointer, v, false, false, 16, false);
                }
                break;
            }
            case 'c': {
                const char c = static_cast<char>(va_arg(args, int));
                PutPadded(sink, Spec{spec.left, false, false, false, false, spec.width, -1}, "", &c, 1);
                break;
            }
            case 's': {
                const char* s = va_arg(args, const char*);
                if (s == nullptr) s = "(null)";
                int count = 0;
                while (s[count] && (spec.precision < 0 || count < spec.precision)) ++count;
                PutPadded(sink, Spec{spec.left, false, false, false, false, spec.width, -1}, "", s, count);
                break;
            }
            case '%': sink.Put('%'); break;
            default:
                // Unknown or unsupported: copy the conversion text as it stands.
                for (const char* q = start; q <= p && *q; ++q) sink.Put(*q);
                // The format ended inside the conversion: stepping back lets the loop's ++p land
                // on the terminator instead of beyond it.
                if (*p == 0) --p;
                break;
        }
    }
    out[sink.length] = 0;
    return sink.length;
}

size_t SafeFormat(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const size_t n = SafeFormatV(out, size, format, args);
    va_end(args);
    return n;
}

namespace {

// The process-wide pending text (and room for the 0 that formatting puts after it); used by one
// thread at a time (see the header).
char g_pending[kBufferedWriteSize + 1];
size_t g_pendingLength = 0;

}  // namespace

void BufferedWrite(int file, const char* format, ...) {
    // At most 7168 bytes wait after this line, so 1024 more characters just fill the 8192 and the
    // terminator takes the extra byte of g_pending.
    if (g_pendingLength > kBufferedWriteFlushAt) FlushBufferedWrite(file);
    va_list args;
    va_start(args, format);
    // The terminator is not counted, so the next text starts on top of it.
    g_pendingLength += SafeFormatV(g_pending + g_pendingLength, kBufferedWriteMaxText + 1, format, args);
    va_end(args);
}

void FlushBufferedWrite(int file) {
    if (g_pendingLength == 0) return;
    platform::WriteAll(file, g_pending, g_pendingLength);
    // Reset even when WriteAll fails; otherwise the length would go on growing past the buffer.
    g_pendingLength = 0;
}

namespace platform {

bool WriteAll(int file, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(file, p, size);
        if (n < 0) {
            // A signal interrupted the call before anything was written, so the same bytes are
            // offered again.
            if (errno == EINTR) continue;
            return false;
        }
        // No progress counts as a refusal, since trying again could loop forever.
        if (n == 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace platform
