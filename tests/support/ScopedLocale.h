// Switches the process locale (every category, as the interface's toolkit does at start) for the
// life of the object, then puts the old one back. Tests that need a locale the machine lacks skip
// with a message: scripts/setup.sh makes the ones the tests use.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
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

}  // namespace qbtest

// Switches to the locale for the rest of the enclosing block, or skips the test when the machine
// does not have it.
#define QB_USE_LOCALE_OR_SKIP(variable, name)                                                         \
    ::qbtest::ScopedLocale variable(name);                                                            \
    if (!variable.IsActive())                                                                         \
    GTEST_SKIP() << "the locale " << (name) << " is not installed on this machine (scripts/setup.sh " \
                 << "makes it)"
