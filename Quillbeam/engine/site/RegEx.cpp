/*
 * Wraps Boost.Regex so that its exceptions end as return values, stored error texts and log lines.
 * SetExpression builds a Program, which Search, Match and Grep then run; Search and Match share
 * Run. Each of them first drops the previous result, then copies the groups it finds into
 * m_groups, where Matched, What, Position and Length read them. Copies of a RegEx share the
 * Program but hold their own groups and match error. The log sink is the one state shared by the
 * whole process, guarded by a mutex.
 */
#include "Quillbeam/engine/site/RegEx.h"

#include <boost/regex.hpp>

#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

// Filled in completely before m_program points to it and const from then on, which is what lets
// copies share it. A pattern that fails to compile still gets a Program, with valid false, to hold
// its text and error.
struct RegEx::Program {
    std::string expression;
    bool caseInsensitive = false;
    bool valid = false;
    unsigned errorCode = 0;
    std::string errorText;
    boost::regex regex;
};

namespace {

std::mutex g_sinkLock;
RegEx::LogSink g_sink;  // empty: stderr

void WriteLog(std::string_view line) {
    RegEx::LogSink sink;
    {
        std::lock_guard<std::mutex> guard(g_sinkLock);
        // Copied under the lock but called after its release, so a sink may itself call Log or
        // SetLogSink without deadlock.
        sink = g_sink;
    }
    if (sink) {
        try {
            sink(line);
            return;
        } catch (...) {
            // A failing sink falls back to stderr.
        }
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

// Patterns can be long; a log line shows the start of one.
std::string PatternForLog(const std::string& pattern) {
    constexpr std::size_t kMax = 200;
    if (pattern.size() <= kMax) return pattern;
    return pattern.substr(0, kMax) + "...";
}

// Gives the accessors that return a reference something lasting to refer to when there is no
// program.
const std::string& EmptyText() {
    static const std::string empty;
    return empty;
}

}  // namespace

RegEx::RegEx() = default;

RegEx::RegEx(std::string_view pattern, bool caseInsensitive) { SetExpression(pattern, caseInsensitive); }

RegEx::~RegEx() = default;
RegEx::RegEx(const RegEx&) = default;
RegEx& RegEx::operator=(const RegEx&) = default;
RegEx::RegEx(RegEx&&) noexcept = default;
RegEx& RegEx::operator=(RegEx&&) noexcept = default;

unsigned RegEx::SetExpression(std::string_view pattern, bool caseInsensitive) {
    m_groups.clear();
    m_matchError.clear();
    // Lets go of this object's share only; copies made earlier keep the old expression.
    m_program.reset();
    try {
        auto program = std::make_shared<Program>();
        program->expression.assign(pattern.data(), pattern.size());
        program->caseInsensitive = caseInsensitive;
        if (pattern.empty()) {
            // The library would accept it and find it everywhere; an empty site value must be
            // "not found" instead.
            program->errorCode = boost::regex_constants::error_empty;
            program->errorText = "Empty regular expression";
        } else {
            try {
                boost::regex::flag_type flags = boost::regex::perl;
                if (caseInsensitive) flags |= boost::regex::icase;
                program->regex.assign(pattern.data(), pattern.data() + pattern.size(), flags);
                program->valid = true;
            } catch (const boost::regex_error& e) {
                program->errorCode = static_cast<unsigned>(e.code());
                // Zero means success to callers, so a failure must not report it.
                if (program->errorCode == 0) program->errorCode = boost::regex_constants::error_unknown;
                program->errorText = e.what();
            }
        }
        m_program = std::move(program);
        return m_program->errorCode;
    } catch (const std::exception& e) {
        WriteLog(std::string("RegEx: compiling failed: ") + e.what());
    } catch (...) {
        WriteLog("RegEx: compiling failed");
    }
    // Out of memory or worse: no program at all, which matches nothing.
    return boost::regex_constants::error_unknown;
}

const std::string& RegEx::Expression() const { return m_program ? m_program->expression : EmptyText(); }

bool RegEx::IsCaseInsensitive() const { return m_program && m_program->caseInsensitive; }

unsigned RegEx::ErrorCode() const { return m_program ? m_program->errorCode : 0; }

const std::string& RegEx::ErrorText() const { return m_program ? m_program->errorText : EmptyText(); }

bool RegEx::IsValid() const { return m_program && m_program->valid; }

// Called from the catch blocks of Run and Grep. Building the texts can itself throw, so it has its
// own try; the groups are cleared before that, and no stale match survives a failure.
void RegEx::Fail(const char* operation, const char* reason) {
    m_groups.clear();
    try {
        m_matchError = reason;
        WriteLog(std::string("RegEx: ") + operation + " failed: " + reason +
                 " Pattern: " + PatternForLog(Expression()));
    } catch (...) {
        // Nothing more can be done without memory.
    }
}

namespace {

// A template because RegEx::Group is private and cannot be named here. Positions count from
// `base`, the start of the text: "id=(\d+)" on "id=42" puts group 1 at 3 with the text "42". A
// group that took no part gets npos, which tells it from one that matched empty text.
template <typename Groups>
void CopyGroups(Groups& out, const boost::cmatch& m, const char* base) {
    out.resize(m.size());
    for (std::size_t i = 0; i < m.size(); ++i) {
        const auto& sub = m[static_cast<int>(i)];
        auto& group = out[i];
        group.matched = sub.matched;
        if (sub.matched) {
            group.position = static_cast<std::size_t>(sub.first - base);
            group.text.assign(sub.first, sub.second);
        } else {
            group.position = RegEx::npos;
            group.text.clear();
        }
    }
}

}  // namespace

bool RegEx::Search(std::string_view text) { return Run(text, false); }

bool RegEx::Match(std::string_view text) { return Run(text, true); }

bool RegEx::Run(std::string_view text, bool whole) {
    m_groups.clear();
    m_matchError.clear();
    if (!IsValid()) return false;
    const char* what = whole ? "match" : "search";
    try {
        boost::cmatch m;
        // An empty view may hold a null pointer; the matcher gets a real, empty range instead.
        const char* begin = text.empty() ? "" : text.data();
        const char* end = begin + text.size();
        const bool found = whole ? boost::regex_match(begin, end, m, m_program->regex)
                                 : boost::regex_search(begin, end, m, m_program->regex);
        if (!found) return false;
        CopyGroups(m_groups, m, begin);
        return true;
    } catch (const std::exception& e) {
        Fail(what, e.what());
    } catch (...) {
        Fail(what, "unknown error");
    }
    return false;
}

unsigned RegEx::Grep(std::vector<std::string>& matches, std::string_view text) {
    m_groups.clear();
    m_matchError.clear();
    if (!IsValid()) return 0;
    unsigned count = 0;
    try {
        const char* begin = text.empty() ? "" : text.data();
        boost::cregex_iterator it(begin, begin + text.size(), m_program->regex);
        const boost::cregex_iterator end;
        for (; it != end; ++it) {
            const boost::cmatch& m = *it;
            // Appended and counted before the groups are copied, so the count stays right if that
            // copy throws. Each round overwrites the groups, leaving those of the last match:
            // "\d+" on "a1b22" appends "1" and "22", returns 2 and leaves Position(0) at 3.
            matches.emplace_back(m[0].first, m[0].second);
            ++count;
            CopyGroups(m_groups, m, begin);
        }
    } catch (const std::exception& e) {
        Fail("grep", e.what());
    } catch (...) {
        Fail("grep", "unknown error");
    }
    return count;
}

// The range check for What, Position and Length, which index m_groups only after this holds. The
// sign is tested before the cast, which would turn a negative index into a huge one.
bool RegEx::Matched(int i) const {
    return i >= 0 && static_cast<std::size_t>(i) < m_groups.size() && m_groups[static_cast<std::size_t>(i)].matched;
}

std::string RegEx::What(int i) const {
    if (!Matched(i)) return std::string();
    return m_groups[static_cast<std::size_t>(i)].text;
}

std::size_t RegEx::Position(int i) const {
    if (!Matched(i)) return npos;
    return m_groups[static_cast<std::size_t>(i)].position;
}

std::size_t RegEx::Length(int i) const {
    if (!Matched(i)) return 0;
    return m_groups[static_cast<std::size_t>(i)].text.size();
}

// Counts groups that took no part in the match too, so an index below Marks() can still read as
// not matched.
std::size_t RegEx::Marks() const { return m_groups.size(); }

// A WriteLog already under way on another thread holds its own copy, so the former sink may still
// be called shortly after this returns.
void RegEx::SetLogSink(LogSink sink) {
    std::lock_guard<std::mutex> guard(g_sinkLock);
    g_sink = std::move(sink);
}

void RegEx::Log(std::string_view line) { WriteLog(line); }
