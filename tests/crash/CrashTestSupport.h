// What the crash-capture suites share: reading files and folders, waiting for a file that another
// process writes, and the request's values as the store holds them.
#pragma once

#include "platform/core/Registry.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qbtest {

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline unsigned ModeOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Sanitizer builds run slower: their time-outs are scaled (QB_TEST_TIME_SCALE).
inline int TimeScale() {
    const char* scale = std::getenv("QB_TEST_TIME_SCALE");
    return scale && std::atoi(scale) > 0 ? std::atoi(scale) : 1;
}

// The file's text once it ends in a line end (another process writes it), or "" after `seconds`.
inline std::string WaitForLine(const std::string& path, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds * TimeScale());
    while (std::chrono::steady_clock::now() < end) {
        const std::string text = ReadWholeFile(path);
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
}

// The texts of a key's REG_SZ values by name ("" for every other type).
inline std::map<std::string, std::string> KeyTexts(const std::string& subKey) {
    std::map<std::string, std::string> texts;
    platform::HKEY key = nullptr;
    if (platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, subKey, platform::KEY_READ, &key) !=
        platform::ERROR_SUCCESS)
        return texts;
    for (const platform::RegValue& v : platform::RegListValues(key))
        texts[v.name] = v.type == platform::REG_SZ ? platform::RegGetString(key, v.name).value_or("") : "";
    platform::RegCloseKey(key);
    return texts;
}

// A value's type and raw bytes; type REG_NONE and no bytes when it is missing.
struct RawValue {
    platform::DWORD type = platform::REG_NONE;
    std::string bytes;
};
inline RawValue ReadRawValue(const std::string& subKey, const std::string& name) {
    RawValue raw;
    platform::HKEY key = nullptr;
    if (platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, subKey, platform::KEY_READ, &key) !=
        platform::ERROR_SUCCESS)
        return raw;
    platform::DWORD size = 0;
    if (platform::RegQueryValueEx(key, name, &raw.type, nullptr, &size) == platform::ERROR_SUCCESS) {
        raw.bytes.resize(size);
        platform::RegQueryValueEx(key, name, &raw.type, raw.bytes.data(), &size);
    }
    platform::RegCloseKey(key);
    return raw;
}

inline std::string DwordBytes(uint32_t v) {
    return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                       static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
}

}  // namespace qbtest
