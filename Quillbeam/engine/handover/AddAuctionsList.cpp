/*
 * Reads one registry value into a fixed buffer and cuts it at commas into the caller's list.
 */
#include "Quillbeam/engine/handover/AddAuctionsList.h"

#include <cstring>
#include <string_view>

#include "Quillbeam/engine/handover/HandoverProtocol.h"
#include "platform/core/Registry.h"

bool ReadAddAuctionsList(std::vector<std::string>& items) {
    using namespace platform;
    // Cleared before the key is opened, so a false result also leaves the list empty.
    items.clear();
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kProgramRegistryKey, KEY_READ, &key) != ERROR_SUCCESS) return false;
    char text[kAddAuctionsMaxBytes];
    DWORD type = REG_NONE;
    DWORD size = sizeof text;
    const LONG read = RegQueryValueEx(key, kAddAuctionsValue, &type, text, &size);
    RegCloseKey(key);
    // Registry strings need not be stored with a terminator; checking the last byte keeps strlen
    // inside the buffer.
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 || text[size - 1] != 0)
        return true;
    const std::string_view list(text, std::strlen(text));
    std::size_t start = 0;
    // For "12,,34" start goes 0, 3, 4, 7: the empty piece at 3 is skipped, and 7 is past the size
    // 6, which ends the loop.
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) comma = list.size();
        if (comma > start) items.emplace_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return true;
}
