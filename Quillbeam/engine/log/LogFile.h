// CLogFile: a worker's plain-text log in the data folder's Logs folder.
//
// Each line is "<stamp> | <text>\n", the stamp being local time as "05Dec26 13:04:05" with
// English month names whatever the locale. The file is opened for every line (created with mode
// 0600 when missing) and the line is appended with one write while the writer holds both a
// process-wide lock for the path and an flock on the file, so lines from several threads, several
// CLogFile objects or several processes never interleave or get lost. A file that grows past the
// limit is cut to its newer half: the kept half goes to a temporary file in the same folder,
// which is then renamed over the log; when that fails the old log stays as it was.
//
// Secrets (SetSecrets) never reach the file: every spelling of each (see SecretMask.h) is
// written as "***", in ordinary lines, in the console echo and in hex blocks alike.
//
// A log may be given an opening line (SetOpeningLine) that is kept in memory and written, with
// the time it was given, just before the first line that is logged; until then the file is not
// touched, so an auction that never writes leaves no file and costs no open.
//
// One object may be used from several threads (the sign-in log is also written by the auction
// workers); its fields are guarded by its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CBuffer;

class CLogFile {
public:
    static constexpr int32_t kDefaultLimit = 5242880;
    static constexpr std::string_view kDefaultMarker = "BINARY BLOCK {58B3E7A0-2C94-4d1f-8E6B-07A4D91F3C25}";
    // When this environment variable is set (to anything but an empty text), every logged text
    // except hex blocks is also written to stderr, followed by "\n".
    static constexpr const char* kEchoVariable = "QUILLBEAM_LOG_ECHO";

    // Empty path (nothing is written until SetName), echo on, default limit and marker.
    CLogFile();
    // SetName(name) with the default marker, limit and echo.
    explicit CLogFile(std::string_view name);
    ~CLogFile();
    CLogFile(const CLogFile&) = delete;
    CLogFile& operator=(const CLogFile&) = delete;

    // Formats the text printf-style and appends it as one line. 1 when written, 0 when nothing
    // was written (no path, the file could not be opened or written); when the line took the
    // file past the limit, the result of the cut (1 cut, 0 not cut: the line is still there).
    // Variable texts go in as arguments of "%s", never as the format.
    int Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Appends the buffer's bytes as upper-case hex digits between the marker's START and END
    // lines, as one log line. Never echoed. The result is that of Log.
    int LogBuffer(const CBuffer& buffer);
    // Cuts the file to the newest whole lines of its last limit/2 bytes (the kept text starts
    // with a line feed). 1 when cut and replaced, 0 otherwise (nothing to cut, or a failure, which
    // leaves the old log as it was).
    int Trim();

    // path := StartDir + "/Logs/" + name. An empty StartDir, an empty name or a name holding "/"
    // gives an empty path, so nothing is written outside the Logs folder.
    void SetName(std::string_view name);
    void SetMarker(std::string_view text);
    // Keeps `text` as the log's opening line, stamped now; it goes into the file just before the
    // next line that is written (in the same write), and stays kept while no line could be
    // written. Replaces a kept line; SetName drops it. Echoed now, as Log would.
    void SetOpeningLine(std::string_view text);
    bool HasOpeningLine() const;
    std::string GetPath() const;
    std::string GetMarker() const;

    void SetLimit(int32_t bytes);
    int32_t GetLimit() const;
    void SetEcho(bool on) { m_echo.store(on); }
    bool GetEcho() const { return m_echo.load(); }

    // Texts to mask from now on, until ClearSecrets (which also wipes the copies kept here). The
    // sign-in thread gives the password for as long as it is in use.
    void SetSecrets(std::vector<std::string> secrets);
    void ClearSecrets();

    // The temporary file that a cut of the log at `logPath` writes before renaming it.
    static std::string TrimTempPath(const std::string& logPath);

private:
    int WriteLine(std::string_view text, bool echo);
    // Masks the secrets in `text`.
    void Mask(std::string& text) const;
    bool HasSecrets() const;

    mutable std::mutex m_lock;  // guards m_path, m_limit, m_marker, m_secrets and the opening line
    std::vector<std::string> m_secrets;
    std::string m_path;
    std::atomic<bool> m_echo{true};
    int32_t m_limit = kDefaultLimit;
    std::string m_marker{kDefaultMarker};
    bool m_hasOpening = false;  // m_opening waits for the first line written
    std::string m_opening;
    int64_t m_openingMs = 0;  // wall-clock time the opening line was given
};
