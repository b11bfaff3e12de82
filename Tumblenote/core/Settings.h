// The report sender's option store (tumblenote::CSettings): a tree of registry-backed options. It has nothing in common
// with the main program's settings store of the same name (the report sender does not link it).
//
// A node (CSettings) mirrors one key of the registry store: its values are options (COption), its
// sub-keys child nodes. A node may also have a globals key, whose values become shared options:
// each lives in a shared block of 1028 bytes (SharedOptionBlock) named by the MD5 digest of
// store name + globals path + "\" + value name, so that every process that opens the same store
// sees one value. The blocks are named shared blocks (platform/core/NamedObjects.h) of that name,
// guarded by the named mutex "<digest>_MUTEX". Each option that has a block open holds a shared
// lock on the file "<digest>_HOLDERS" beside it: a block "existed before" when a live holder has
// it open (a block file that only a run now ended left behind does not count, and is made anew),
// and the last holder to close removes the block and its holders file.
//
// Paths name options through child nodes: parts separated by "\" or "/", every part but the last a
// child, the last an option; names compare exactly (case-sensitive). A one-part name that this
// node lacks is looked for in the children, depth first.
//
// Results: Load and Save return Win32 error codes (0 success, E_FAIL when a lock cannot be taken);
// missing options read as "" and 0. Each node and option has its own lock; a node takes its own
// lock first, then the option's, then a shared option's named mutex.
#pragma once

#include "Quillbeam/engine/buffer/Buffer.h"
#include "Tumblenote/core/SyncObjects.h"
#include "platform/core/NamedObjects.h"
#include "platform/core/Registry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The option store's classes live in namespace tumblenote: the main program's settings store has
// the same class name, and a program that links both (the tests) must not mix them up.
namespace tumblenote {

inline constexpr long E_FAIL = static_cast<long>(0x80004005);

// Option flags.
inline constexpr uint32_t OPTION_FLAG_ORDINARY = 0x1;
inline constexpr uint32_t OPTION_FLAG_SHARED = 0x2;

// Selectors of CSettings::GetString and GetDWORD.
inline constexpr int OPTION_VALUE = 0;
inline constexpr int OPTION_DEFAULT = 1;
inline constexpr int OPTION_LOADED = 2;

// The content of a shared option's block.
struct SharedOptionBlock {
    uint8_t value[1024];  // at most 1023 bytes, a 0 byte after them
    uint32_t length;      // little-endian on this platform
};
static_assert(sizeof(SharedOptionBlock) == 1028);

struct SharedOptionMapping {
    platform::NamedSharedBlock block;  // the block's file, mapped
    std::string name;
    uint32_t size = 0;
    SharedOptionBlock* view = nullptr;
    bool existed = false;  // a live holder had the block open before this option opened it
    int holderFd = -1;     // "<digest>_HOLDERS", locked shared while the block is open
    std::string blockPath, holdersPath;
};

class COption : public CCriticalSection {
public:
    COption() = default;
    ~COption() override;
    COption(const COption&) = delete;
    COption& operator=(const COption&) = delete;

    // A new option like this one: name, flags, type and bytes; a shared option's copy opens the
    // same block (by its shared name).
    std::unique_ptr<COption> Copy();

    // Shared: at most 1023 bytes into the block, under the shared lock. Else into the value.
    void SetValue(const void* bytes, uint32_t length);
    // The value as text, up to its first 0 byte.
    std::string GetString();
    // The first 4 bytes as a little-endian number; a shorter value reads zero-filled.
    uint32_t GetDWORD();
    // The value's bytes (a shared block's length is cut to 1023 bytes, whatever another process
    // wrote into its length field).
    std::string GetBytes();
    // Opens the option's shared block for `text` (see the top of this file). True when it is mapped.
    bool MakeShared(const std::string& text);
    bool IsShared() const { return (m_flags & OPTION_FLAG_SHARED) != 0; }

    std::string m_name;
    uint32_t m_type = platform::REG_SZ;
    CBuffer m_value;
    uint32_t m_flags = OPTION_FLAG_ORDINARY;
    SharedOptionMapping m_shared;
    std::unique_ptr<CMutex> m_sharedLock;
    uint32_t m_persist = 1;
    std::string m_sharedName;
    uint32_t m_changed = 0;
    std::unique_ptr<COption> m_default;
    std::unique_ptr<COption> m_loaded;

private:
    void CloseShared();
};

class CSettings : public CCriticalSection {
public:
    CSettings() = default;
    ~CSettings() override;
    CSettings(const CSettings&) = delete;
    CSettings& operator=(const CSettings&) = delete;

    void SetName(const std::string& name);
    // Trailing "\" and "/" are cut from the path.
    void SetRegistryRoot(platform::HKEY root, const std::string& keyPath);
    void SetGlobalsRoot(platform::HKEY root, const std::string& keyPath);

    long Load();
    // Writes every persisted option whose flags share a bit with `mask`, in this node and below.
    long Save(uint32_t mask);

    std::string GetString(std::string_view path, int selector = OPTION_VALUE);
    uint32_t GetDWORD(std::string_view path, int selector = OPTION_VALUE);
    bool SetDWORD(std::string_view path, uint32_t value, uint32_t flags = 0);
    // Creates missing nodes and the option. True when the option was set in a node that existed
    // before the call.
    bool SetValue(std::string_view path, const void* bytes, uint32_t length, uint32_t type, uint32_t flags = 0);

    COption* FindOption(std::string_view path);
    CSettings* FindChild(std::string_view path);
    void Clear();

    const std::string& GetNodeName() const { return m_nodeName; }
    size_t GetOptionCount() const { return m_options.size(); }
    size_t GetChildCount() const { return m_children.size(); }

private:
    COption* FindOptionLocked(std::string_view name);
    std::unique_ptr<CSettings> MakeChild(const std::string& name);
    long LoadValues(platform::HKEY key, bool shared);

    std::vector<std::unique_ptr<COption>> m_options;
    std::vector<std::unique_ptr<CSettings>> m_children;
    platform::HKEY m_registryRoot = nullptr;
    std::string m_keyPath;
    platform::HKEY m_globalsRoot = nullptr;
    std::string m_globalsPath;
    std::string m_storeName;
    std::string m_nodeName;
};

}  // namespace tumblenote
