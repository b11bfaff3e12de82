/*
 * Builds a one-line system description in the caller's buffer from os-release and uname. The file
 * is read into a fixed stack buffer, searched line by line for the wanted keys, and the value
 * found is put before the kernel fields. A missing or unreadable os-release only drops the
 * distribution part, while a failing uname fails the whole call.
 */
#include "platform/core/OsVersion.h"

#include "platform/core/BufferedWrite.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Reads the whole (small) file into `buffer`, 0-terminated; false when it cannot be opened.
bool ReadSmallFile(const char* path, char* buffer, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t length = 0;
    // One byte stays free for the terminator, so size must be at least 1. Short reads continue, a
    // longer file is cut, and a read error keeps what has arrived so far.
    while (length + 1 < size) {
        const ssize_t n = read(fd, buffer + length, size - 1 - length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<size_t>(n);
    }
    buffer[length] = 0;
    close(fd);
    return true;
}

// The value of `key` in os-release text (shell-style: KEY=value, KEY="value" or KEY='value'),
// unquoted into `out`; false when the key is missing or empty.
bool FindOsReleaseValue(const char* text, const char* key, char* out, size_t size) {
    size_t keyLength = 0;
    while (key[keyLength]) ++keyLength;
    for (const char* line = text; *line;) {
        const char* end = line;
        while (*end && *end != '\n') ++end;
        // The length test keeps the index inside the line. Requiring "=" right after the key stops
        // VERSION from matching VERSION_ID=, where the byte at index 7 is "_".
        bool match = static_cast<size_t>(end - line) > keyLength && line[keyLength] == '=';
        for (size_t i = 0; match && i < keyLength; ++i) match = line[i] == key[i];
        if (match) {
            const char* p = line + keyLength + 1;
            char quote = 0;
            if (p < end && (*p == '"' || *p == '\'')) quote = *p++;
            size_t length = 0;
            // Without a quote, quote is 0, which no byte before end equals, so the value runs to
            // the end of the line. Otherwise it stops at the matching quote. Backslash escapes
            // count only inside double quotes, and bytes beyond the capacity of out are dropped.
            for (; p < end && *p != quote; ++p) {
                char c = *p;
                if (quote == '"' && c == '\\' && p + 1 < end) c = *++p;
                if (length + 1 < size) out[length++] = c;
            }
            out[length] = 0;
            while (length > 0 && (out[length - 1] == ' ' || out[length - 1] == '\r')) out[--length] = 0;
            // The first line with the key decides, even when its value is empty; later duplicates
            // are not looked at.
            return length > 0;
        }
        line = *end ? end + 1 : end;
    }
    return false;
}

}  // namespace

namespace platform {

bool GetOsVersionTextFrom(const char* osReleasePath, char* text, size_t size) {
    if (text == nullptr || size == 0) return false;
    // Cleared first so that a failing uname leaves an empty string.
    text[0] = 0;
    struct utsname names {};
    if (uname(&names) != 0) return false;

    char release[4096];
    char distribution[256] = "";
    if (osReleasePath && ReadSmallFile(osReleasePath, release, sizeof release) &&
        !FindOsReleaseValue(release, "PRETTY_NAME", distribution, sizeof distribution)) {
        char name[128] = "";
        char version[128] = "";
        if (FindOsReleaseValue(release, "NAME", name, sizeof name)) {
            if (FindOsReleaseValue(release, "VERSION", version, sizeof version))
                SafeFormat(distribution, sizeof distribution, "%s %s", name, version);
            else
                SafeFormat(distribution, sizeof distribution, "%s", name);
        }
    }
    // The comma is written only after a distribution name, so the kernel part never starts with a
    // separator.
    SafeFormat(text, size, "%s%s%s %s %s %s", distribution, distribution[0] ? ", " : "", names.sysname, names.release,
               names.version, names.machine);
    return true;
}

}  // namespace platform

bool GetOsVersionText(char* text, size_t size) {
    // The fallback path is not tested here; if it cannot be opened either, the text holds the
    // kernel part alone.
    const char* path = access("/etc/os-release", R_OK) == 0 ? "/etc/os-release" : "/usr/lib/os-release";
    return platform::GetOsVersionTextFrom(path, text, size);
}
