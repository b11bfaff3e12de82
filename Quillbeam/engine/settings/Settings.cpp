/*
 * Keeps named values in three parallel vectors and copies them to and from a registry key. Text
 * and number setters end in SetValue, which stores under the lock and then runs the change hook;
 * the getters look the name up and read under the same lock. Loading feeds each registry value
 * through SetValue, while saving copies the vectors first and writes the copy. A failed load marks
 * its key, and saves to that key are then refused until permission is given, a later load succeeds
 * or the store is cleared.
 */
#include "Quillbeam/engine/settings/Settings.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core/AsciiCase.h"
#include "platform/core/Registry.h"

CSettings theSettings;

CSettings::~CSettings() = default;

// A linear search that gives the position shared by all three vectors, or -1. Methods that use the
// index take m_lock first and keep it, since Clear could otherwise empty the vectors in between;
// the nested lock here works because the mutex is recursive.
int CSettings::FindName(std::string_view name) {
    std::lock_guard guard(m_lock);
    for (size_t i = 0; i < m_names.size(); ++i)
        if (m_names[i] == name) return static_cast<int>(i);
    return -1;
}

// A known name is overwritten at its index and a new one is appended to all three vectors, so
// entry i describes one setting in each of them.
bool CSettings::SetValue(std::string_view name, CBuffer value, uint32_t type) {
    {
        std::lock_guard guard(m_lock);
        int index = FindName(name);
        if (index >= 0) {
            m_values[static_cast<size_t>(index)] = std::move(value);
            m_types[static_cast<size_t>(index)] = type;
        } else {
            m_names.emplace_back(name);
            m_values.push_back(std::move(value));
            m_types.push_back(type);
        }
    }
    // The inner scope has released this call's hold on the lock, so the hook runs without it
    // unless a caller further up, such as LoadFromRegistry, holds it too.
    Changed(name);
    return true;
}

// The stored bytes include a terminating zero: "US" becomes three bytes, and an empty text becomes
// the zero byte alone.
bool CSettings::SetString(std::string_view name, std::string_view text) {
    CBuffer value;
    if (!text.empty()) value.Append(text);
    const char zero = '\0';
    value.Append(&zero, 1);
    return SetValue(name, std::move(value), platform::REG_SZ);
}

bool CSettings::SetInt(std::string_view name, int32_t value) {
    // The longest value, -2147483648, takes 11 characters and a terminating zero, so 16 bytes are
    // enough.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return SetString(name, text);
}

std::string CSettings::GetString(std::string_view name) {
    std::lock_guard guard(m_lock);
    int index = FindName(name);
    if (index < 0) return {};
    return m_values[static_cast<size_t>(index)].GetString();
}

int32_t CSettings::GetInt(std::string_view name) { return std::atoi(GetString(name).c_str()); }

bool CSettings::GetValue(std::string_view name, CBuffer& value, uint32_t* type) {
    std::lock_guard guard(m_lock);
    int index = FindName(name);
    if (index < 0) return false;
    value = m_values[static_cast<size_t>(index)];
    if (type) *type = m_types[static_cast<size_t>(index)];
    return true;
}

// The lock is released on return, so a caller sharing the store with other threads must hold
// Lock() for as long as it uses the pointer.
const CBuffer* CSettings::GetBuffer(std::string_view name) {
    std::lock_guard guard(m_lock);
    int index = FindName(name);
    return index < 0 ? nullptr : &m_values[static_cast<size_t>(index)];
}

std::vector<std::string> CSettings::GetNames() {
    std::lock_guard guard(m_lock);
    return m_names;
}

void CSettings::Clear() {
    {
        std::lock_guard guard(m_lock);
        m_names.clear();
        m_values.clear();
        m_types.clear();
        m_lastError.clear();
        m_failedKey.clear();
        m_saveOverFailedAllowed = false;
    }
    Changed({});
}

namespace {

// Key paths name the same key whatever the ASCII case, as in the registry store.
bool SameKey(std::string_view a, std::string_view b) { return platform::EqualsNoCase(a, b); }

// Returns a fragment without a full stop, because the callers set it inside brackets or in the
// middle of a sentence.
std::string RegistryErrorText(platform::LONG code) {
    switch (code) {
        case platform::ERROR_CANTWRITE: return "the registry store could not be read or written";
        case platform::ERROR_ACCESS_DENIED: return "access was denied";
        case platform::ERROR_KEY_DELETED: return "the key was deleted while it was read";
        case platform::ERROR_BAD_PATHNAME: return "the key path is not valid";
        default: return "registry error " + std::to_string(code);
    }
}

}  // namespace

std::string CSettings::GetLastError() {
    std::lock_guard guard(m_lock);
    return m_lastError;
}

std::string CSettings::GetFailedLoadKey() {
    std::lock_guard guard(m_lock);
    return m_failedKey;
}

// Only the key whose load failed is blocked; the same settings can still be saved under another
// path.
bool CSettings::IsSaveBlocked(std::string_view keyPath) {
    std::lock_guard guard(m_lock);
    return !m_failedKey.empty() && !m_saveOverFailedAllowed && SameKey(keyPath, m_failedKey);
}

void CSettings::AllowSaveOverFailedLoad() {
    std::lock_guard guard(m_lock);
    m_saveOverFailedAllowed = true;
}

bool CSettings::SaveToRegistry(std::string_view keyPath) {
    // Saves and loads run one at a time (this lock first, then the store's, then the registry
    // store's). The store's lock is held only while the values are copied: the registry write,
    // synced to the disk, runs without it, so readers on other threads never wait for the disk.
    std::lock_guard saving(m_saveMutex);
    auto refuse = [this] {
        std::lock_guard guard(m_lock);
        m_lastError = "The settings were not saved to the registry store '" + platform::RegStorePath() +
                      "': they could not be read from it, so Quillbeam runs on its defaults, and these are not saved "
                      "over your settings unless you choose to. The store is unchanged; the settings of this run are "
                      "kept only in the running program.";
        return false;
    };
    // A key that passes here cannot become blocked before the write: only a load sets m_failedKey,
    // and loads wait for m_saveMutex.
    if (IsSaveBlocked(keyPath)) return refuse();
    std::vector<platform::RegValue> values;
    {
        std::lock_guard guard(m_lock);
        values.resize(m_names.size());
        for (size_t i = 0; i < m_names.size(); ++i) {
            values[i].name = m_names[i];
            values[i].type = m_types[i];
            values[i].data.assign(m_values[i].View());
        }
    }
    // The whole store in one rewrite of the registry store: all values or none.
    platform::HKEY key = nullptr;
    // From here result holds the outcome of the open or, if that succeeded, of the write; opened
    // tells the two apart for the error text.
    platform::LONG result =
        platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, keyPath, platform::KEY_READ | platform::KEY_WRITE, &key);
    const bool opened = result == platform::ERROR_SUCCESS;
    if (opened) {
        result = platform::RegSetValues(key, values);
        platform::RegCloseKey(key);
    }
    std::lock_guard guard(m_lock);
    if (result != platform::ERROR_SUCCESS) {
        m_lastError = "The settings could not be saved to the registry store '" + platform::RegStorePath() + "'" +
                      (opened ? " (none was written)" : "") + ": " + RegistryErrorText(result) +
                      ". The store keeps the settings as last saved; the changes since then are kept only in the "
                      "running program.";
        return false;
    }
    // The key now holds this run's values, so the block and the one-time permission both end.
    // Saving to a different key leaves them in place.
    if (!m_failedKey.empty() && SameKey(keyPath, m_failedKey)) {
        m_failedKey.clear();  // the user chose to save over it
        m_saveOverFailedAllowed = false;
    }
    m_lastError.clear();
    return true;
}

// Holds the store's lock for the whole load, so other threads see the values from before it or
// after it, never a half-loaded mix. Loaded values are merged in: names missing from the key keep
// what they had. A change hook called from here must not save or load, as m_saveMutex is not
// recursive.
bool CSettings::LoadFromRegistry(std::string_view keyPath) {
    std::lock_guard loading(m_saveMutex);
    std::lock_guard guard(m_lock);
    // Permission given after an earlier failure does not carry over to this one, so it is
    // withdrawn.
    auto fail = [&](platform::LONG code) {
        m_failedKey = std::string(keyPath);
        m_saveOverFailedAllowed = false;
        m_lastError = "Quillbeam could not read its settings from the registry store '" + platform::RegStorePath() +
                      "' (" + RegistryErrorText(code) +
                      ") and runs on its defaults. They are not saved over your settings unless you choose to.";
        return false;
    };
    platform::HKEY key = nullptr;
    platform::LONG opened =
        platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, keyPath, platform::KEY_READ | platform::KEY_WRITE, &key);
    if (opened != platform::ERROR_SUCCESS) return fail(opened);

    constexpr platform::DWORD kNameSize = 1024;
    constexpr platform::DWORD kDataSize = 102400;
    std::vector<char> name(kNameSize);
    std::vector<uint8_t> data(kDataSize);
    platform::LONG failure = platform::ERROR_SUCCESS;
    for (platform::DWORD index = 0;; ++index) {
        // The call replaces both lengths with the sizes it read, so they are set back to the full
        // capacity for each value; after a 4-byte value, a longer one would otherwise seem too big
        // for the buffer.
        platform::DWORD nameLength = kNameSize;
        platform::DWORD dataLength = kDataSize;
        platform::DWORD type = 0;
        platform::LONG r =
            platform::RegEnumValue(key, index, name.data(), &nameLength, &type, data.data(), &dataLength);
        if (r == platform::ERROR_NO_MORE_ITEMS) break;
        if (r == platform::ERROR_MORE_DATA) continue;  // a name or value too long: not ours, skip it
        if (r != platform::ERROR_SUCCESS) {
            // The error is kept rather than returned here so that the key is closed on this path
            // too.
            failure = r;
            break;
        }
        CBuffer value;
        if (dataLength > 0) value.Append(data.data(), static_cast<int32_t>(dataLength));
        SetValue(std::string_view(name.data(), nameLength), std::move(value), type);
    }
    platform::RegCloseKey(key);
    if (failure != platform::ERROR_SUCCESS) return fail(failure);
    if (!m_failedKey.empty() && SameKey(keyPath, m_failedKey)) {
        m_failedKey.clear();
        m_saveOverFailedAllowed = false;
    }
    m_lastError.clear();
    return true;
}
