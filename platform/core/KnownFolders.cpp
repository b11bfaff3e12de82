/*
 * Finds the user's data folder and the program's own path from the environment, the password
 * database and /proc, and joins, creates and tests paths. The two lookups of the user's folders
 * accept absolute paths only and fall through to the next source otherwise. Failures come back as
 * nullopt, an empty string or false.
 */
#include "platform/core/KnownFolders.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <pwd.h>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

std::optional<std::string> HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return std::string(home);
    // No usable HOME: ask the password database.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no limit, hence the fixed size.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // A user without an entry gives 0 with found still null, so both are tested. pw_dir points
    // into buf and must be copied before returning.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return std::string(found->pw_dir);
    return std::nullopt;
}

std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

std::optional<std::string> ApplicationDataFolder() {
    // The XDG rule: a relative XDG_DATA_HOME is invalid and is ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return StripTrailingSlashes(xdg);
    if (auto home = HomeFolder()) return PathJoin(*home, ".local/share");
    return std::nullopt;
}

std::string ModulePath() {
    std::vector<char> buf(4096);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        // readlink cuts a long path without an error and adds no terminator. A result that fills
        // the buffer may be cut, so only a shorter one is accepted; otherwise the buffer doubles
        // and the call is repeated.
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string ModuleFolder() {
    std::string path = ModulePath();
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    // "/opt/app" gives "/opt", while "/app" gives "/" rather than an empty string.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string PathJoin(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    std::string out(a);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    size_t skip = 0;
    while (skip < b.size() && b[skip] == '/') ++skip;
    // A root left of the join already ends in the separator: "/" and "b" give "/b", "a//" and "/b"
    // give "a/b".
    if (out != "/") out += '/';
    out.append(b.substr(skip));
    return out;
}

bool CreateFolder(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
    struct stat st {};
    // EEXIST also comes back for a plain file, so stat must confirm a folder; it follows links, so
    // a link to a folder counts.
    return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolders(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    // Starting at 1 skips the root slash: "/a/b/c" tries "/a", then "/a/b". Results for parents
    // are ignored because the last call decides.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        CreateFolder(path.substr(0, slash), mode);
    return CreateFolder(path, mode);
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

}  // namespace platform
