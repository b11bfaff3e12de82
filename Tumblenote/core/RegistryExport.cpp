/*
 * Writes a registry key and the keys below it as text to a file. ExportRegistryTree splits a path
 * into root and key and passes them to ExportRegistryKeyToFile, which creates the file and starts
 * the recursive WriteRegistryKey. That function gets the text of its values from
 * FormatRegistryValue and writes it at once. Success or failure travels back up as one bool, and a
 * file whose writing failed is removed.
 */
#include "Tumblenote/core/RegistryExport.h"

#include "platform/core/AsciiCase.h"
#include "platform/core/BufferedWrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace platform;

namespace {

void AppendHexByte(std::string& out, uint8_t b) {
    static const char kDigits[] = "0123456789abcdef";
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
}

bool IsExportedValue(std::string_view name) {
    return !EqualsNoCase(name, "eBayPass") && !EqualsNoCase(name, "eBayPassKey");
}

std::string RootFullName(HKEY root) {
    const std::string name = RegRootName(root);
    return name.empty() ? "UNKNOWN" : name;
}

// Writes the key parent\name and everything beneath it.
bool WriteRegistryKey(const std::string& pathSoFar, HKEY parent, const std::string& name, int file) {
    HKEY key = nullptr;
    // The name may be a path of several keys in the first call; in the recursive calls it is one
    // sub-key name, opened relative to its parent.
    if (RegOpenKeyEx(parent, name, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD subKeys = 0, values = 0, longestName = 0, longestSubKey = 0, longestData = 0;
    if (RegQueryInfoKey(key, &subKeys, &longestSubKey, &values, &longestName, &longestData) != ERROR_SUCCESS) {
        RegCloseKey(key);
        return false;
    }
    const std::string fullPath = pathSoFar + "\\" + name;
    const std::string header = "\r\n[" + fullPath + "]\r\n";
    bool ok = WriteAll(file, header.data(), header.size());
    // The sizes are those at the time of the query. Twice the longest plus 10 leaves room for
    // entries that grow meanwhile (a longest name of 20 gives 50 bytes) and keeps the buffers from
    // being empty.
    std::vector<char> nameBuffer(longestName * 2 + 10);
    std::string data(longestData * 2 + 10, '\0');
    for (DWORD index = 0; ok && index < values; ++index) {
        // The lengths go in as buffer sizes and come back as the lengths read, so they are set
        // afresh for every value.
        DWORD nameLength = static_cast<DWORD>(nameBuffer.size());
        DWORD type = REG_NONE;
        DWORD dataLength = static_cast<DWORD>(data.size());
        if (RegEnumValue(key, index, nameBuffer.data(), &nameLength, &type, data.data(), &dataLength) != ERROR_SUCCESS)
            continue;  // a value that cannot be read is skipped
        const std::string line = tumblenote::FormatRegistryValue(std::string_view(nameBuffer.data(), nameLength), type,
                                                                 std::string_view(data.data(), dataLength));
        ok = WriteAll(file, line.data(), line.size());
    }
    std::vector<char> subKeyBuffer(longestSubKey * 2 + 10);
    for (DWORD index = 0; ok && index < subKeys; ++index) {
        DWORD nameLength = static_cast<DWORD>(subKeyBuffer.size());
        if (RegEnumKeyEx(key, index, subKeyBuffer.data(), &nameLength) != ERROR_SUCCESS) continue;
        // A sub-key that cannot be opened makes the whole export fail, unlike an unreadable value
        // or sub-key name, which is skipped. The parent key stays open during the recursion
        // because the sub-key is opened through it.
        ok = WriteRegistryKey(fullPath, key, std::string(subKeyBuffer.data(), nameLength), file);
    }
    RegCloseKey(key);
    return ok;
}

}  // namespace

namespace tumblenote {

std::string FormatRegistryValue(std::string_view name, uint32_t type, std::string_view data) {
    // The left-out values are filtered here, so the caller gets an empty text and writes zero
    // bytes for them. Their names are compared without regard to case.
    if (!IsExportedValue(name)) return {};
    std::string out = "\"";
    out.append(name);
    out += '"';
    if (type == REG_SZ) {
        out += "=\"";
        // The text without its terminating 0; an empty value is an empty text.
        const std::string_view text = data.empty() ? data : data.substr(0, data.size() - 1);
        for (const char c : text) {
            // The unsigned copy is needed for the range test: as a signed char, a byte such as
            // 0xe9 would be negative. It is written as \e9, and a line feed as \0a.
            const auto b = static_cast<uint8_t>(c);
            if (c == '\\' || c == '"') {
                out += '\\';
                out += c;
            } else if (b < 0x20 || b > 0x7e) {
                out += '\\';
                AppendHexByte(out, b);
            } else {
                out += c;
            }
        }
        out += "\"\r\n";
        return out;
    }
    if (type == REG_DWORD) {
        out += "=dword:";
        // The bytes are stored with the lowest first, so going backwards gives the usual notation:
        // 01 00 00 00 becomes dword:00000001.
        for (size_t i = data.size(); i-- > 0;) AppendHexByte(out, static_cast<uint8_t>(data[i]));
        out += "\r\n";
        return out;
    }
    if (type == REG_BINARY) {
        out += "=hex:";
    } else {
        char prefix[32];
        SafeFormat(prefix, sizeof prefix, "=hex(%x):", type);
        out += prefix;
    }
    for (size_t i = 0; i < data.size(); ++i) {
        if (i > 0) out += ',';
        AppendHexByte(out, static_cast<uint8_t>(data[i]));
        // A line end after every byte whose index is a non-zero multiple of 16: the first line
        // holds 17 bytes, each further one 16 and begins with the comma.
        if (i > 0 && i % 16 == 0) out += "\r\n";
    }
    out += "\r\n";
    return out;
}

HKEY RegistryRootFromName(std::string_view rootName) {
    struct Name {
        const char* text;
        HKEY root;
    };
    // The order decides between names with the same beginning: "HKEY_CURRENT_" selects
    // HKEY_CURRENT_USER, which stands before HKEY_CURRENT_CONFIG. The comparison is
    // case-sensitive, so "hkcu" selects nothing.
    const Name names[] = {
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"HKCR", HKEY_CLASSES_ROOT},
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKCU", HKEY_CURRENT_USER},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKLM", HKEY_LOCAL_MACHINE},
        {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
        {"HKCC", HKEY_CURRENT_CONFIG},
        {"HKEY_USERS", HKEY_USERS},
        {"HKU", HKEY_USERS},
        {"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
        {"HKPD", HKEY_PERFORMANCE_DATA},
        {"HKEY_DYN_DATA", HKEY_DYN_DATA},
        {"HKDD", HKEY_DYN_DATA},
    };
    // Only the root name's own length is compared, so a beginning of a name selects it.
    for (const Name& n : names)
        if (std::strncmp(n.text, rootName.data(), rootName.size()) == 0 && std::strlen(n.text) >= rootName.size())
            return n.root;
    return nullptr;
}

}  // namespace tumblenote

bool ExportRegistryTree(const std::string& registryPath, const std::string& filePath) {
    if (registryPath.empty() || filePath.empty()) return false;
    const size_t slash = registryPath.find('\\');
    if (slash == std::string::npos) return false;
    const HKEY root = tumblenote::RegistryRootFromName(std::string_view(registryPath).substr(0, slash));
    if (!root) return false;
    // For "HKCU\Software\A" the key path is "Software\A". For "HKCU\" it is empty, which the
    // called function refuses before it touches the file.
    return ExportRegistryKeyToFile(root, registryPath.substr(slash + 1), filePath);
}

bool ExportRegistryKeyToFile(HKEY root, const std::string& keyPath, const std::string& filePath) {
    if (keyPath.empty() || filePath.empty()) return false;
    // An existing file is emptied, and a symbolic link as the last part of the path is refused.
    // The mode 0600 applies when the file is created here.
    const int file = open(filePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (file < 0) return false;
    static constexpr char kHeader[] = "REGEDIT4\r\n";
    bool ok = WriteAll(file, kHeader, sizeof kHeader - 1) && WriteRegistryKey(RootFullName(root), root, keyPath, file);
    // Closing can report a write error that came late, so its result counts too.
    if (close(file) != 0) ok = false;
    if (!ok) std::remove(filePath.c_str());
    return ok;
}
