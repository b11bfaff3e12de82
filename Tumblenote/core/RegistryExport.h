// The registry export: a tree of the registry store written as REGEDIT4 text, one file per tree.
//
//   REGEDIT4\r\n
//   \r\n[<root's full name>\<key path>]\r\n      each key, parent before sub-keys, values first
//   "<name>"="<text>"\r\n                          REG_SZ ("\" and """ escaped with "\", bytes outside
//                                                  0x20..0x7e as "\" and two lowercase hex digits)
//   "<name>"=dword:<8 hex digits>\r\n             REG_DWORD (its bytes from the last to the first)
//   "<name>"=hex:<b>,<b>,...\r\n                  REG_BINARY; every other type as hex(<type>):
//                                                  a line end after every 16th byte past the first
//
// The values `eBayPass` and `eBayPassKey` (the stored password and its key) are never written.
#pragma once

#include "platform/core/Registry.h"

#include <cstdint>
#include <string>
#include <string_view>

// "HKCU\Software\..." or "HKEY_CURRENT_USER\Software\..." into `filePath`. False for an empty
// argument, a path without "\", an unknown root, or a failed export (which leaves no file).
bool ExportRegistryTree(const std::string& registryPath, const std::string& filePath);
bool ExportRegistryKeyToFile(platform::HKEY root, const std::string& keyPath, const std::string& filePath);

namespace tumblenote {

// The REGEDIT4 text of one value's line(s), "" for a value that is left out.
std::string FormatRegistryValue(std::string_view name, uint32_t type, std::string_view data);
// The root that a root name selects (its own length compared with the names in order), or null.
platform::HKEY RegistryRootFromName(std::string_view rootName);

}  // namespace tumblenote
