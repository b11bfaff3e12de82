// Writing formatted text to a file without allocating memory, so that a signal handler (crash
// capture) can use it as well as ordinary code.
//
// SafeFormat is a printf that needs no memory, no locale and no lock. It knows the flags "-",
// "0", "+", " " and "#", a width and a precision (digits or "*"), the sizes "hh", "h", "l",
// "ll", "j", "z" and "t", and the conversions d, i, u, o, x, X, c, s, p and %%. Any other
// conversion (floating point, %n) is copied as it stands, without taking an argument.
//
// BufferedWrite gathers text in one process-wide buffer of kBufferedWriteSize bytes and writes it
// to the file when more than kBufferedWriteFlushAt bytes wait; FlushBufferedWrite writes what
// waits. The buffer is not guarded: one thread at a time, and flush before turning to another
// file (what waits goes to the file named at the next write).
#pragma once

#include <cstdarg>
#include <cstddef>

inline constexpr size_t kBufferedWriteSize = 8192;
inline constexpr size_t kBufferedWriteFlushAt = 7168;
// The most characters one BufferedWrite adds; the rest of a longer text is dropped.
inline constexpr size_t kBufferedWriteMaxText = 1024;

// Formats into `out` (cut to size - 1 characters and always 0-terminated when size > 0); the
// result is the number of characters stored.
size_t SafeFormatV(char* out, size_t size, const char* format, va_list args);
size_t SafeFormat(char* out, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

void BufferedWrite(int file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void FlushBufferedWrite(int file);

namespace platform {

// Writes every byte (again after a short write or an interruption); false when the file refuses.
bool WriteAll(int file, const void* data, size_t size);

}  // namespace platform
