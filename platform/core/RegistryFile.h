// The registry store's tree and its text form. Private to the store (Registry.cpp) and its tests.
//
// The text form, one line per record, "\n" line ends (a "\r" before it is tolerated):
//   ; comment
//   [HKEY_CURRENT_USER\Software\Kestrelwick]      a key, named by its root and path
//   "name"="text"                                  REG_SZ whose bytes are the text and one 0
//   @="text"                                       the key's default (unnamed) value
//   "name"=expand:"text"                           REG_EXPAND_SZ, likewise
//   "name"=dword:0000002a                          REG_DWORD of exactly 4 bytes (little-endian)
//   "name"=hex:01,ff                               REG_BINARY
//   "name"=hex(N):01,ff                            type N (hexadecimal) with these bytes: every
//                                                  other type, and text or numbers whose bytes
//                                                  do not have the regular shape
//   ; end of store (keep this line last)           the end line, written last
// In quotes: \\ \" \n \r \t and \xHH stand for themselves; other bytes stand as they are.
// Key names in brackets: bytes below 0x20, 0x7f, bytes from 0x80 up, "%" and "\" (which
// would end the name) are written %HH; the reader takes %HH as that byte for any byte but 0.
// A hex list may go on over the next lines when a line ends in "\".
// Keys appear in the order they were made (a parent before its children); values follow their
// key's line in their order.
#pragma once

#include "platform/core/Registry.h"

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::regfile {

inline constexpr int kRootCount = 7;
// Full names of the predefined roots, in the order of their index.
extern const std::array<std::string_view, kRootCount> kRootNames;
// Index of the root with this full name (ASCII case ignored), or -1.
int RootIndexFromName(std::string_view name);

// Key and value names compare without regard to ASCII case.
bool SameName(std::string_view a, std::string_view b);

// The line that ends every whole store file.
inline constexpr std::string_view kEndLine = "; end of store (keep this line last)";

struct Value {
    std::string name;
    DWORD type = REG_NONE;
    std::string data;
    bool operator==(const Value&) const = default;
};

struct Key {
    std::string name;
    std::vector<Value> values;  // in creation order
    std::vector<Key> subKeys;   // in creation order

    Value* findValue(std::string_view valueName);
    const Value* findValue(std::string_view valueName) const;
    Key* findSubKey(std::string_view keyName);
    const Key* findSubKey(std::string_view keyName) const;
    bool operator==(const Key&) const = default;
};

struct Tree {
    std::array<Key, kRootCount> roots;
    bool operator==(const Tree&) const = default;
};

// The key at `path` below root `root`, or null.
Key* FindKey(Tree& tree, int root, const std::vector<std::string>& path);
const Key* FindKey(const Tree& tree, int root, const std::vector<std::string>& path);

// The whole file text for a tree, end line included.
std::string Serialize(const Tree& tree);

struct ParseResult {
    Tree tree;            // everything read up to the first damage
    bool whole = false;   // the text parsed completely and ends with the end line
    std::string problem;  // what was wrong, when not whole
};
ParseResult Parse(std::string_view text);

// Tests only: called with the folder's path each time the store flushes its folder (after the
// rename that puts a new store file in place). Null to stop.
void SetFolderSyncObserver(std::function<void(const std::string& folder)> observer);

}  // namespace platform::regfile
