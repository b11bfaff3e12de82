/*
 * Gives tests scratch state that undoes itself: constructors make a uniquely named folder or set a
 * variable, and destructors remove or restore it.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace qbtest {

TempDir::TempDir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/qbtest-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, zero-terminated copy.
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::file(const std::string& name) const { return m_path + "/" + name; }

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : m_name(name) {
    if (const char* old = std::getenv(name)) {
        m_had = true;
        // Copied, since the setenv below may invalidate getenv's pointer.
        m_old = old;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    // A variable that was set but empty comes back empty, not unset.
    if (m_had)
        setenv(m_name.c_str(), m_old.c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

}  // namespace qbtest
