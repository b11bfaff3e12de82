// CSettings: the process-wide store of named settings, mirrored to one registry key.
//
// Every setting is kept as the raw bytes of its registry value with the value's type; names are
// compared case-sensitively and keep the position at which they were first stored. Numbers are
// stored as decimal text and read back with atoi. The store's lock is re-entrant, so loading can
// store values while it holds it. `theSettings` is the one instance.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Quillbeam/engine/buffer/Buffer.h"

class CSettings {
public:
    CSettings() = default;
    virtual ~CSettings();
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    // The store's lock, for callers that read several values as one.
    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }

    bool SetValue(std::string_view name, CBuffer value, uint32_t type);
    bool SetString(std::string_view name, std::string_view text);
    bool SetInt(std::string_view name, int32_t value);
    std::string GetString(std::string_view name);
    // A copy of the stored bytes and their type; false when the name is not stored.
    bool GetValue(std::string_view name, CBuffer& value, uint32_t* type = nullptr);
    // A pointer into the store, valid only until a value is next stored. Prefer GetValue.
    const CBuffer* GetBuffer(std::string_view name);
    int FindName(std::string_view name);
    // atoi of GetString: 0 when missing or not a number.
    int32_t GetInt(std::string_view name);

    // The names in store order.
    std::vector<std::string> GetNames();
    // Empties the store. The program never removes a setting; this serves tests and tools.
    void Clear();

    // Writes every entry to HKEY_CURRENT_USER\<keyPath>. False when the key could not be opened
    // or any value could not be written.
    bool SaveToRegistry(std::string_view keyPath);
    // Stores every value of HKEY_CURRENT_USER\<keyPath> (creating the key when missing).
    bool LoadFromRegistry(std::string_view keyPath);

private:
    std::recursive_mutex m_lock;
    std::vector<std::string> m_names;
    std::vector<CBuffer> m_values;
    std::vector<uint32_t> m_types;
};

extern CSettings theSettings;
