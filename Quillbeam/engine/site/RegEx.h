// RegEx: Perl-syntax regular expressions (Boost.Regex) for page scraping, form parsing and input
// filters, behind an interface that never throws.
//
// - SetExpression compiles a pattern, case-insensitive or not, and returns 0 or the library's
//   error code (boost::regex_constants::error_type); ErrorText says what was wrong. A RegEx
//   without a valid expression matches nothing.
// - Search finds the first match anywhere in a text, Match matches the whole text, Grep collects
//   the whole text of every non-overlapping match from left to right.
// - Matched / What / Position / Length read sub-match i (0 = the whole match) of the last
//   successful Search, Match or (for Grep) the last match found. An unmatched or missing group
//   reads as not matched, empty text, npos and 0. The sub-match texts are copies, so the text
//   searched need not outlive the call.
//
// Perl syntax as Boost gives it: "." matches every character, line breaks included; "^" and "$"
// also match at line breaks.
//
// A search that the library gives up on (a pattern too complex for the text: Boost's complexity
// or memory limits) or any other failure inside the library is a failed match: the call returns
// false, MatchError() holds the reason and a line goes to the log sink, which is stderr unless
// SetLogSink names another.
//
// The compiled expression is shared between copies and never changed, so copies of one RegEx may
// be used on several threads at once; one object is not for concurrent use (it keeps the last
// match).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class RegEx {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    RegEx();
    // SetExpression(pattern, caseInsensitive); check ErrorCode() for the outcome.
    explicit RegEx(std::string_view pattern, bool caseInsensitive = false);
    ~RegEx();
    RegEx(const RegEx&);
    RegEx& operator=(const RegEx&);
    RegEx(RegEx&&) noexcept;
    RegEx& operator=(RegEx&&) noexcept;

    // Compiles the pattern; 0 when it compiled, else the library's error code. Clears the last
    // match. The empty pattern is refused (error_empty): an empty site value, which is what an
    // unknown key gives, must be "not found" rather than found everywhere.
    unsigned SetExpression(std::string_view pattern, bool caseInsensitive = false);
    // The pattern text given to SetExpression (empty before).
    const std::string& Expression() const;
    bool IsCaseInsensitive() const;
    // 0 when the expression compiled, else the library's error code; 0 also before any
    // SetExpression (IsValid tells the two apart). An empty pattern gives error_empty.
    unsigned ErrorCode() const;
    // The compiler's message for a pattern that failed to compile; empty otherwise.
    const std::string& ErrorText() const;
    bool IsValid() const;

    // True when the pattern is found anywhere in the text.
    bool Search(std::string_view text);
    // True when the pattern matches the whole text.
    bool Match(std::string_view text);
    // Appends the whole text of every non-overlapping match, left to right, to `matches` and
    // returns how many it appended. When the library fails part way, the matches found before
    // stay appended and MatchError() is set.
    unsigned Grep(std::vector<std::string>& matches, std::string_view text);

    // Sub-match i of the last match.
    bool Matched(int i = 0) const;
    std::string What(int i = 0) const;
    std::size_t Position(int i = 0) const;
    std::size_t Length(int i = 0) const;
    // The number of groups of the last match, the whole match included; 0 when there is none.
    std::size_t Marks() const;

    // Why the last Search, Match or Grep failed inside the library; empty when it ran normally
    // (found or not).
    const std::string& MatchError() const { return m_matchError; }

    // Where failures inside the library are reported (one line each, without "\n"). An empty
    // function restores the default, stderr. Process-wide; may be called from any thread.
    using LogSink = std::function<void(std::string_view line)>;
    static void SetLogSink(LogSink sink);
    // Writes one line to the log sink (for callers that report a bad pattern of their own).
    static void Log(std::string_view line);

    struct Program;  // the compiled expression (defined in RegEx.cpp)

private:
    // Search (whole false) or Match (whole true).
    bool Run(std::string_view text, bool whole);
    struct Group {
        bool matched = false;
        std::size_t position = npos;
        std::string text;
    };

    void Fail(const char* operation, const char* reason);

    std::shared_ptr<const Program> m_program;
    std::vector<Group> m_groups;
    std::string m_matchError;
};
