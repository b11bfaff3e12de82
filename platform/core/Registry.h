// The registry store: what the Windows registry gave the system, kept in a text file.
//
// Model: predefined roots by their full names (HKEY_CURRENT_USER, ...), keys addressed by
// backslash paths, typed values (REG_SZ kept with its trailing 0, REG_EXPAND_SZ, REG_DWORD as
// 4 little-endian bytes, REG_BINARY, unknown types kept raw). Key and value names match without
// regard to ASCII case but keep the case they were first written with; values and sub-keys are
// listed in the order they were made. Results are Win32 error codes.
//
// Storage: one text file a person can read and edit, "registry.txt", in the folder named by the
// environment variable QUILLBEAM_REGISTRY_DIR, else in $XDG_CONFIG_HOME/Kestrelwick (default
// ~/.config/Kestrelwick; the folder is made 0700 when missing). Mode 0600. Every write takes an
// inter-process lock (flock on "registry.txt.lock"), re-reads the file, applies the change,
// writes a temporary file, syncs it and renames it over the store, so the main program, the
// crash collector, the report sender and outside parties can share it; a copy of the new text
// goes to "registry.txt.bak". Reads see the file as it was at its last whole write; they re-read
// it only when it changed (inode, size, modification time), else they use the copy in memory.
// A store file that is damaged or cut short (no end line) is reported on stderr and the backup
// is loaded when it is whole, else what could be read before the damage; before the next write
// replaces it, the damaged file is kept as "registry.txt.damaged-<time>".
//
// Names: any bytes but 0 (a key name also no "\" and at most 255 bytes; a value name at most
// 16383 bytes). The empty value name is the key's default value. Sub-key paths are separated by
// "\"; runs of "\" count as one and trailing ones are ignored; a leading "\" gives
// ERROR_BAD_PATHNAME.
//
// Handles: a handle is the root, the path and the access it was opened with. A handle whose key
// has been deleted gives ERROR_KEY_DELETED from then on (a key that another process deletes and
// makes again between two uses of the handle is not noticed); a null, unknown or closed handle
// gives ERROR_INVALID_HANDLE. Writes need KEY_SET_VALUE (values), KEY_CREATE_SUB_KEY (a new
// sub-key) or any of KEY_SET_VALUE, KEY_CREATE_SUB_KEY, KEY_DELETE (deleting keys) in the
// handle's access, else ERROR_ACCESS_DENIED; the predefined roots have every right and cannot be
// deleted. A write that cannot reach the disk gives ERROR_CANTWRITE and leaves the file as it
// was. All calls are safe from any thread (a child made by fork() while another thread is inside
// one of them must exec before using the store). Hand edits are safe while no program writes:
// an edit saved during a program's write may be lost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using LONG = long;
using DWORD = uint32_t;

// Win32 result codes used by the store.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_WRITE_FAULT = 29;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_BAD_PATHNAME = 161;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_CANTWRITE = 1013;
inline constexpr LONG ERROR_KEY_DELETED = 1018;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Access rights (kept for the callers' sake; the store is private to the user and checks
// only that a handle opened for reading is not used to write).
inline constexpr DWORD KEY_QUERY_VALUE = 0x0001;
inline constexpr DWORD KEY_SET_VALUE = 0x0002;
inline constexpr DWORD KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr DWORD KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr DWORD KEY_DELETE = 0x10000;  // the standard DELETE right
inline constexpr DWORD KEY_READ = 0x20019;
inline constexpr DWORD KEY_WRITE = 0x20006;
inline constexpr DWORD KEY_ALL_ACCESS = 0xF003F;

// Dispositions of RegCreateKeyEx.
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

struct RegKeyHandle;
using HKEY = RegKeyHandle*;

// The predefined roots. They are never closed (closing one is a no-op that succeeds).
extern HKEY const HKEY_CLASSES_ROOT;
extern HKEY const HKEY_CURRENT_USER;
extern HKEY const HKEY_LOCAL_MACHINE;
extern HKEY const HKEY_USERS;
extern HKEY const HKEY_PERFORMANCE_DATA;
extern HKEY const HKEY_CURRENT_CONFIG;
extern HKEY const HKEY_DYN_DATA;

// Opens a key, creating it and its missing parents. An empty sub-key opens `parent` again.
// On failure *result is set to null.
LONG RegCreateKeyEx(HKEY parent, std::string_view subKey, DWORD access, HKEY* result, DWORD* disposition = nullptr);
// Opens an existing key; ERROR_FILE_NOT_FOUND when it is missing.
LONG RegOpenKeyEx(HKEY parent, std::string_view subKey, DWORD access, HKEY* result);
LONG RegCloseKey(HKEY key);

// Writes a value (creating or replacing it; a replaced value keeps its place in the order).
LONG RegSetValueEx(HKEY key, std::string_view name, DWORD type, const void* data, DWORD size);
// Writes several values of one key at once (each created or replaced as RegSetValueEx does; a
// name given twice takes the later value): one rewrite of the store, all or nothing. Values that
// already hold those bytes and types cause no write at all.
struct RegValue;
LONG RegSetValues(HKEY key, const std::vector<RegValue>& values);
// Reads a value (type and size may be null; size may not be null when data is given). With data
// null only *type and *size are filled. When *size is too small: ERROR_MORE_DATA, *size set to
// the size needed, data untouched.
LONG RegQueryValueEx(HKEY key, std::string_view name, DWORD* type, void* data, DWORD* size);
// The value at `index` in creation order; ERROR_NO_MORE_ITEMS past the end. *nameLength is the
// buffer size in characters on entry and the name length without its 0 on return. type, data
// and dataLength may be null (dataLength not when data is given). A name or data that does not
// fit gives ERROR_MORE_DATA: nothing is written into name or data, *nameLength becomes the
// buffer size the name needs (its length + 1) when the name did not fit, and *dataLength the
// size of the data.
LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* type, void* data, DWORD* dataLength);
// The sub-key at `index` in creation order; same rules for the name buffer.
LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameLength);
LONG RegDeleteValue(HKEY key, std::string_view name);
// Deletes a key that has no sub-keys (as Win32 does); ERROR_ACCESS_DENIED when it has some. An
// empty sub-key deletes `parent` itself.
LONG RegDeleteKey(HKEY parent, std::string_view subKey);
// Deletes a key with everything beneath it. An empty sub-key deletes the values and sub-keys of
// `parent` and keeps the key (as Win32 does for a null sub-key).
LONG RegDeleteTree(HKEY parent, std::string_view subKey);
// Counts and longest lengths (names in characters without their 0, data in bytes); every
// pointer may be null.
LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* values, DWORD* maxValueNameLength,
                     DWORD* maxValueLength);

// Conveniences over the calls above.
struct RegValue {
    std::string name;
    DWORD type = REG_NONE;
    std::string data;  // raw bytes (a REG_SZ keeps its trailing 0)
};
// The root named by its full name ("HKEY_CURRENT_USER", ASCII case ignored), or null.
HKEY RegRootFromName(std::string_view name);
// The full name of a predefined root, or "" for any other handle.
std::string RegRootName(HKEY root);
// Splits "HKEY_CURRENT_USER\Software\X" into its root and the rest; false when the root is unknown.
bool RegSplitPath(std::string_view fullPath, HKEY* root, std::string* subKey);
// Every value of an open key, in creation order (empty for a bad handle or a deleted key).
std::vector<RegValue> RegListValues(HKEY key);
// Every sub-key name of an open key, in creation order.
std::vector<std::string> RegListSubKeys(HKEY key);
// A REG_SZ or REG_EXPAND_SZ value as text (up to its first 0); nullopt when missing or of another type.
std::optional<std::string> RegGetString(HKEY key, std::string_view name);
// Writes REG_SZ: the text's bytes and one 0.
LONG RegSetString(HKEY key, std::string_view name, std::string_view text);
// Writes REG_DWORD: 4 bytes, little-endian.
LONG RegSetDword(HKEY key, std::string_view name, DWORD value);
// A REG_DWORD value of exactly 4 bytes; nullopt otherwise.
std::optional<DWORD> RegGetDword(HKEY key, std::string_view name);

// The path of the store file now in force: $QUILLBEAM_REGISTRY_DIR/registry.txt when that
// variable is set and not empty, else $XDG_CONFIG_HOME/Kestrelwick/registry.txt (an unset or
// relative XDG_CONFIG_HOME means ~/.config).
std::string RegStorePath();

}  // namespace platform
