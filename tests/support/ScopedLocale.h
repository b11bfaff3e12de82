// Switches the process locale (every category, as the interface's toolkit does at start) for the
// life of the object, then puts the old one back. Tests that need a locale the machine lacks skip
// with a message, or fail under CI: scripts/setup.sh makes the ones the tests use.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace qbtest {

// A locale with a decimal comma (UTF-8) and one with a Latin-1 code page (ISO-8859-1), where the C
// library's tolower folds "\xC4" into "\xE4".
inline constexpr const char* kDecimalCommaLocale = "de_DE.UTF-8";
inline constexpr const char* kLatin1Locale = "de_DE.ISO-8859-1";

class ScopedLocale {
public:
    explicit ScopedLocale(const char* name) {
        if (const char* current = std::setlocale(LC_ALL, nullptr)) m_saved = current;
        m_active = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() {
        if (m_active) std::setlocale(LC_ALL, m_saved.empty() ? "C" : m_saved.c_str());
    }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    bool IsActive() const { return m_active; }

private:
    std::string m_saved;
    bool m_active = false;
};

// Says that the machine lacks a locale a test needs: a skip on a developer's machine, a failure
// where CI runs (CI=true), since scripts/setup.sh makes every locale the tests use and a missing
// one means the tests that show the engine ignores the desktop's locale did not run.
inline void ReportMissingLocale(const char* name) {
    const std::string text =
        std::string("the locale ") + name + " is not installed on this machine (scripts/setup.sh makes it)";
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string(ci) == "true")
        ADD_FAILURE() << text;
    else
        GTEST_MESSAGE_(text.c_str(), ::testing::TestPartResult::kSkip);
}

}  // namespace qbtest

// Switches to the locale for the rest of the enclosing block; without it the test ends there, as
// ReportMissingLocale says.
#define QB_USE_LOCALE_OR_SKIP(variable, name) \
    ::qbtest::ScopedLocale variable(name);    \
    if (!variable.IsActive()) return ::qbtest::ReportMissingLocale(name)
