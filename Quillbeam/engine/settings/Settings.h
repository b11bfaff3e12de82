// CSettings: the process-wide store of named settings, mirrored to one registry key.
//
// Every setting is kept as the raw bytes of its registry value with the value's type; names are
// compared case-sensitively and keep the position at which they were first stored. Numbers are
// stored as decimal text and read back with atoi. The store's lock is re-entrant, so loading can
// store values while it holds it. `theSettings` is the one instance.
//
// A key whose load failed (the registry store could not be read, or not whole) is never saved
// over: the store then holds defaults, not the user's values. Saves to that key are refused
// until the user chooses to save over it (AllowSaveOverFailedLoad) or a later load of it
// succeeds; the data file is guarded the same way (CAuctionList).
#pragma once

#include <atomic>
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
    // Empties the store and forgets a failed load. The program never removes a setting; this
    // serves tests and tools.
    void Clear();

    // Called after every stored value with its name, and after Clear with an empty name, on the
    // thread that stored it (possibly with the store's lock held: the hook may read settings but
    // must not wait for another thread). One hook per store; null: none.
    using ChangeHook = void (*)(std::string_view name);
    void SetChangeHook(ChangeHook hook) { m_changeHook.store(hook); }

    // Writes every entry to HKEY_CURRENT_USER\<keyPath> in one rewrite of the registry store (all
    // or none; nothing when the key holds them already). The store's lock is held only while the
    // entries are copied, never across the write; saves and loads run one at a time (their own
    // lock, taken before the store's). False, with GetLastError, when the key could not be opened, the values could not
    // be written, or the key is the one whose load failed and the user has not chosen to save
    // over it (nothing is written then).
    bool SaveToRegistry(std::string_view keyPath);
    // Stores every value of HKEY_CURRENT_USER\<keyPath> (creating the key when missing). False,
    // with GetLastError, when the key could not be opened or not every value could be read: the
    // key is then not saved over (above). A later load of it that succeeds lifts that.
    bool LoadFromRegistry(std::string_view keyPath);

    // The text of the last failed load or save ("" after a success).
    std::string GetLastError();
    // The key whose last load failed ("" when none).
    std::string GetFailedLoadKey();
    // True when a save to `keyPath` would be refused because its load failed.
    bool IsSaveBlocked(std::string_view keyPath);
    // The user chooses to save the settings over the ones that could not be read.
    void AllowSaveOverFailedLoad();

private:
    std::recursive_mutex m_lock;
    std::mutex m_saveMutex;  // one save or load at a time; taken before m_lock
    std::vector<std::string> m_names;
    std::vector<CBuffer> m_values;
    std::vector<uint32_t> m_types;
    std::string m_lastError;
    std::string m_failedKey;  // the key whose load failed; not saved over
    bool m_saveOverFailedAllowed = false;
    std::atomic<ChangeHook> m_changeHook{nullptr};

    void Changed(std::string_view name) {
        if (ChangeHook hook = m_changeHook.load()) hook(name);
    }
};

extern CSettings theSettings;
