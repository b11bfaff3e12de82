/*
 * Keeps a tree of named options in memory, loaded from a registry key and its sub-keys, with an
 * optional second key tree for options whose bytes live in shared memory blocks. The store name
 * and both roots must be set before Load, since children copy them when they are made and the
 * block names are derived from them. Reads and writes walk the tree by path, locking each node on
 * the way, and values that were set reach the registry when Save is called. A shared option is
 * guarded by its own lock and then by a mutex named after the block, taken in that order.
 */
#include "Tumblenote/core/Settings.h"

#include "platform/core/KnownFolders.h"
#include "platform/core/RuntimeFolder.h"

#include <fcntl.h>
#include <nettle/md5.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

using namespace platform;

namespace tumblenote {

namespace {

constexpr DWORD kKeyAccess = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_CREATE_SUB_KEY | KEY_SET_VALUE;
// SetValue puts a 0 behind the value, at index 1023 at the latest, so the block's value array
// needs at least 1024 bytes.
constexpr uint32_t kSharedValueMax = 1023;

// Splits "first\rest" (or "first/rest") at the first separator.
std::pair<std::string_view, std::string_view> SplitFirst(std::string_view path) {
    const size_t at = path.find_first_of("\\/");
    // "Files" and "Files\" both give an empty rest, so callers that must tell them apart look for
    // a separator themselves. The views point into the caller's text.
    if (at == std::string_view::npos) return {path, {}};
    return {path.substr(0, at), path.substr(at + 1)};
}

// MakeChild and the block names add their own separator, so one left at the end would be doubled.
std::string CutTrailingSeparators(std::string path) {
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

// The digest turns a text of any length, with its separators, into 32 hex digits that fit a file
// name and a mutex name.
std::string Md5Hex(const std::string& text) {
    md5_ctx context;
    md5_init(&context);
    md5_update(&context, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&context, sizeof digest, digest);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// COption

COption::~COption() { CloseShared(); }

// Gives up the shared block and turns the option back into a private one, whose value is then read
// from m_value. It does nothing harmful to an option that was not shared, so MakeShared and the
// destructor call it without asking.
void COption::CloseShared() {
    m_shared.block.Close();
    m_shared.view = nullptr;
    if (m_shared.holderFd >= 0) {
        // Under the named mutex, so that nobody opens the block between the check and the removal.
        CSingleLock shared(m_sharedLock.get());
        if (shared.Lock()) {
            flock(m_shared.holderFd, LOCK_UN);
            // The exclusive lock is granted when no other open holders file carries a lock, so the
            // last user removes both files. Otherwise the call fails at once and the files stay
            // for the others.
            if (flock(m_shared.holderFd, LOCK_EX | LOCK_NB) == 0) {
                unlink(m_shared.blockPath.c_str());
                unlink(m_shared.holdersPath.c_str());
            }
        }
        close(m_shared.holderFd);
        m_shared.holderFd = -1;
    }
    m_shared.existed = false;
    m_shared.size = 0;
    // The lock object above has left its block by now, so nothing uses the mutex any more.
    m_sharedLock.reset();
    m_flags &= ~OPTION_FLAG_SHARED;
}

// Attaches the option to the block named by the digest of the text, and makes the block if nobody
// holds it. The shared flag is set at the very end, so after false the option works as a private
// one, which LoadValues relies on.
bool COption::MakeShared(const std::string& text) {
    CSingleLock lock(this);
    if (!lock.Lock()) return false;
    // An earlier block must be given up before its name and mutex are replaced, because
    // CloseShared still needs that mutex.
    CloseShared();
    m_sharedName = Md5Hex(text);
    try {
        m_sharedLock = std::make_unique<CMutex>(false, (m_sharedName + "_MUTEX").c_str());
    } catch (int) {
        return false;
    }
    // Whether the block was there is decided under the named mutex, so that of two processes
    // opening it at once exactly one makes it.
    CSingleLock shared(m_sharedLock.get());
    if (!shared.Lock()) return false;
    const std::optional<std::string> folder = PrivateRuntimeFolder();
    if (!folder) return false;
    const std::string blockPath = PathJoin(*folder, m_sharedName);
    const std::string holdersPath = PathJoin(*folder, m_sharedName + "_HOLDERS");
    const int holder = open(holdersPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st {};
    // The holders file is used if it is a regular file of this user; otherwise its locks would say
    // nothing about the block.
    if (holder < 0 || fstat(holder, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        if (holder >= 0) close(holder);
        return false;
    }
    // No live holder: a block file that is there was left by a run that has ended.
    const bool existed = flock(holder, LOCK_EX | LOCK_NB) != 0;
    if (!existed) unlink(blockPath.c_str());
    // Changing a flock lock may drop the old one before the new one is granted; the named mutex
    // covers that gap. The lock belongs to the open file, so two options in one process count as
    // two holders.
    if (flock(holder, LOCK_SH) != 0) {
        close(holder);
        return false;
    }
    // Noted before the block is opened, so that CloseShared can release the holder if the opening
    // fails.
    m_shared.holderFd = holder;
    m_shared.blockPath = blockPath;
    m_shared.holdersPath = holdersPath;
    if (!m_shared.block.Open(m_sharedName, sizeof(SharedOptionBlock))) return false;
    m_shared.name = m_sharedName;
    m_shared.size = sizeof(SharedOptionBlock);
    m_shared.view = static_cast<SharedOptionBlock*>(m_shared.block.Data());
    m_shared.existed = existed;
    m_flags |= OPTION_FLAG_SHARED;
    return true;
}

void COption::SetValue(const void* bytes, uint32_t length) {
    CSingleLock lock(this);
    if (!lock.Lock()) return;
    if (IsShared() && m_shared.view) {
        CSingleLock shared(m_sharedLock.get());
        if (!shared.Lock()) return;
        // A shared value is cut to the block's room: of 2000 bytes, 1023 are kept. A private value
        // is not cut.
        const uint32_t n = std::min(length, kSharedValueMax);
        if (n) std::memcpy(m_shared.view->value, bytes, n);
        m_shared.view->value[n] = 0;
        m_shared.view->length = n;
        return;
    }
    m_value.Reset();
    if (length) m_value.Append(bytes, static_cast<int32_t>(length));
}

std::string COption::GetBytes() {
    CSingleLock lock(this);
    if (!lock.Lock()) return {};
    if (IsShared() && m_shared.view) {
        CSingleLock shared(m_sharedLock.get());
        if (!shared.Lock()) return {};
        // Another process may have written any length: never read past the block's value.
        const uint32_t n = std::min(m_shared.view->length, kSharedValueMax);
        return std::string(reinterpret_cast<const char*>(m_shared.view->value), n);
    }
    return std::string(m_value.View());
}

std::string COption::GetString() {
    const std::string bytes = GetBytes();
    // Registry texts are stored with their terminating 0, which is cut off here; without a 0, find
    // gives npos and the whole value is returned.
    return bytes.substr(0, bytes.find('\0'));
}

uint32_t COption::GetDWORD() {
    const std::string bytes = GetBytes();
    // Bytes that a short value lacks count as 0. The lowest byte comes first: 10 27 00 00 in hex
    // is 0x2710, that is 10000, and so is 10 27 alone. The type of the option is not looked at.
    uint8_t b[4] = {0, 0, 0, 0};
    std::memcpy(b, bytes.data(), std::min<size_t>(bytes.size(), 4));
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

std::unique_ptr<COption> COption::Copy() {
    CSingleLock lock(this);
    if (!lock.Lock()) return nullptr;
    auto copy = std::make_unique<COption>();
    copy->m_name = m_name;
    copy->m_flags = m_flags & ~OPTION_FLAG_SHARED;
    copy->m_type = m_type;
    copy->m_persist = m_persist;
    // GetBytes takes this option's lock a second time, so the lock must let the same thread in
    // again.
    const std::string bytes = GetBytes();
    // The copy of a shared option is shared too, with the shared name as the text to digest.
    if (IsShared()) copy->MakeShared(m_sharedName);
    // A digest of the digest is another name, so this writes to the copy's own block and not to
    // the source's. If no block could be had, the value goes into the copy's private buffer.
    copy->SetValue(bytes.data(), static_cast<uint32_t>(bytes.size()));
    copy->m_changed = !bytes.empty();
    return copy;
}

// ---------------------------------------------------------------------------------------------
// CSettings

CSettings::~CSettings() {
    CSingleLock lock(this, true);
    m_options.clear();
    m_children.clear();
}

void CSettings::SetName(const std::string& name) {
    CSingleLock lock(this, true);
    m_storeName = name;
}

void CSettings::SetRegistryRoot(HKEY root, const std::string& keyPath) {
    CSingleLock lock(this, true);
    m_registryRoot = root;
    m_keyPath = CutTrailingSeparators(keyPath);
}

void CSettings::SetGlobalsRoot(HKEY root, const std::string& keyPath) {
    CSingleLock lock(this, true);
    m_globalsRoot = root;
    m_globalsPath = CutTrailingSeparators(keyPath);
}

// Empties the tree in memory and leaves the registry as it is. Option and child pointers handed
// out earlier are invalid afterwards.
void CSettings::Clear() {
    CSingleLock lock(this);
    if (!lock.Lock()) return;
    m_options.clear();
    m_children.clear();
}

// Under "Software\X" the child "Files" gets the key path "Software\X\Files", and the same under
// the globals path if there is one. The values are copied, so a later SetName or SetRegistryRoot
// on the parent does not reach existing children.
std::unique_ptr<CSettings> CSettings::MakeChild(const std::string& name) {
    auto child = std::make_unique<CSettings>();
    child->m_storeName = m_storeName;
    child->m_registryRoot = m_registryRoot;
    child->m_keyPath = m_keyPath + "\\" + name;
    child->m_nodeName = name;
    if (!m_globalsPath.empty()) {
        child->m_globalsRoot = m_globalsRoot;
        child->m_globalsPath = m_globalsPath + "\\" + name;
    }
    return child;
}

long CSettings::LoadValues(HKEY key, bool shared) {
    std::string data(4096, '\0');
    // The index moves on when a value was taken or left out, not when the buffer was too small, so
    // that the same value is read again.
    for (DWORD index = 0;;) {
        char name[261];
        DWORD nameLength = sizeof name;
        DWORD type = REG_NONE;
        DWORD dataLength = static_cast<DWORD>(data.size());
        const LONG rc = RegEnumValue(key, index, name, &nameLength, &type, data.data(), &dataLength);
        if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
        if (rc == ERROR_MORE_DATA) {
            if (nameLength > sizeof name) {  // a name longer than the store reads: left out
                ++index;
                continue;
            }
            data.resize(dataLength);  // the value is read again with room for it
            continue;
        }
        if (rc != ERROR_SUCCESS) return rc;
        auto option = std::make_unique<COption>();
        option->m_name.assign(name, nameLength);
        option->m_type = type;
        // The text must be built exactly as in SetValue, and from the same store name and globals
        // path in every process, or they would not meet in the same block.
        if (shared && option->MakeShared(m_storeName + m_globalsPath + "\\" + option->m_name)) {
            // The block keeps what other processes put there; a new block takes the registry's bytes.
            if (!option->m_shared.existed) option->SetValue(data.data(), dataLength);
        } else {
            option->SetValue(data.data(), dataLength);
        }
        // Taken after the value is in place, so that OPTION_LOADED keeps answering with what was
        // loaded when the option is changed later.
        option->m_loaded = option->Copy();
        m_options.push_back(std::move(option));
        ++index;
    }
}

long CSettings::Load() {
    CSingleLock lock(this);
    if (!lock.Lock()) return E_FAIL;
    HKEY key = nullptr;
    // Creates the key when it is missing, so loading an unknown path gives an empty tree and not
    // an error. The old content is dropped after this succeeds; a failure here leaves it
    // untouched.
    LONG rc = RegCreateKeyEx(m_registryRoot, m_keyPath, kKeyAccess, &key);
    if (rc != ERROR_SUCCESS) return rc;
    m_options.clear();
    m_children.clear();
    rc = LoadValues(key, false);
    HKEY globals = nullptr;
    if (rc == ERROR_SUCCESS && !m_globalsPath.empty()) {
        rc = RegCreateKeyEx(m_globalsRoot, m_globalsPath, kKeyAccess, &globals);
        if (rc == ERROR_SUCCESS) rc = LoadValues(globals, true);
    }
    if (rc == ERROR_SUCCESS) {
        for (const std::string& name : RegListSubKeys(key)) {
            if (name.size() > 260) continue;
            m_children.push_back(MakeChild(name));
        }
        // A sub-key that exists only under the globals gets a node as well. Its own Load then
        // creates the matching key in the ordinary tree.
        if (globals) {
            for (const std::string& name : RegListSubKeys(globals)) {
                const bool known = std::any_of(m_children.begin(), m_children.end(),
                                               [&](const auto& c) { return c->m_nodeName == name; });
                if (!known && name.size() <= 260) m_children.push_back(MakeChild(name));
            }
        }
    }
    RegCloseKey(key);
    if (globals) RegCloseKey(globals);
    if (rc != ERROR_SUCCESS) return rc;
    // Children are loaded after both keys are closed, so a deep tree does not pile up open keys.
    // The first child that fails ends the loading, and the ones after it stay empty.
    for (const auto& child : m_children) {
        rc = child->Load();
        if (rc != ERROR_SUCCESS) return rc;
    }
    return ERROR_SUCCESS;
}

long CSettings::Save(uint32_t mask) {
    CSingleLock lock(this);
    if (!lock.Lock()) return E_FAIL;
    HKEY key = nullptr;
    LONG rc = RegCreateKeyEx(m_registryRoot, m_keyPath, kKeyAccess, &key);
    if (rc != ERROR_SUCCESS) return rc;
    HKEY globals = nullptr;
    if (!m_globalsPath.empty()) {
        rc = RegCreateKeyEx(m_globalsRoot, m_globalsPath, kKeyAccess, &globals);
        if (rc != ERROR_SUCCESS) {
            RegCloseKey(key);
            return rc;
        }
    }
    for (const auto& option : m_options) {
        // An option is written if it is marked as persistent and shares a flag with the mask.
        // Registry values without an option in memory are not deleted.
        if (option->m_persist != 1 || (option->m_flags & mask) == 0) continue;
        const std::string bytes = option->GetBytes();
        HKEY target = option->IsShared() && globals ? globals : key;
        rc = RegSetValueEx(target, option->m_name, option->m_type, bytes.data(), static_cast<DWORD>(bytes.size()));
        // Leaves the loop and not the function, because both keys still have to be closed. The
        // children are not saved after such an error.
        if (rc != ERROR_SUCCESS) break;
        option->m_changed = 0;
    }
    RegCloseKey(key);
    if (globals) RegCloseKey(globals);
    if (rc != ERROR_SUCCESS) return rc;
    for (const auto& child : m_children) {
        rc = child->Save(mask);
        if (rc != ERROR_SUCCESS) return rc;
    }
    return ERROR_SUCCESS;
}

// The caller holds this node's lock. Own options come first, then each child's whole subtree in
// order, since a child's FindOption with a plain name ends up here again. An option near the root
// therefore hides one of the same name further down.
COption* CSettings::FindOptionLocked(std::string_view name) {
    for (const auto& option : m_options)
        if (option->m_name == name) return option.get();
    for (const auto& child : m_children)
        if (COption* found = child->FindOption(name)) return found;
    return nullptr;
}

COption* CSettings::FindOption(std::string_view path) {
    CSingleLock lock(this);
    if (!lock.Lock()) return nullptr;
    const auto [first, rest] = SplitFirst(path);
    if (rest.empty() && path.find_first_of("\\/") == std::string_view::npos) return FindOptionLocked(first);
    // The leading parts must match node names exactly, but the last part is searched for in the
    // subtree: "Files\x" also finds x in a node below Files. The lock is released on return, so
    // the pointer holds until the tree is cleared, loaded again or destroyed.
    for (const auto& child : m_children)
        if (child->m_nodeName == first) return child->FindOption(rest);
    return nullptr;
}

CSettings* CSettings::FindChild(std::string_view path) {
    CSingleLock lock(this);
    if (!lock.Lock()) return nullptr;
    const auto [first, rest] = SplitFirst(path);
    for (const auto& child : m_children) {
        if (child->m_nodeName != first) continue;
        return rest.empty() ? child.get() : child->FindChild(rest);
    }
    return nullptr;
}

std::string CSettings::GetString(std::string_view path, int selector) {
    COption* option = FindOption(path);
    if (!option) return {};
    COption* chosen = selector == OPTION_DEFAULT  ? option->m_default.get()
                      : selector == OPTION_LOADED ? option->m_loaded.get()
                                                  : option;
    return chosen ? chosen->GetString() : std::string();
}

uint32_t CSettings::GetDWORD(std::string_view path, int selector) {
    COption* option = FindOption(path);
    // A missing option reads as 0, just like a stored 0; ApplyRestartRule thus treats a missing
    // minimum delay as no restart.
    if (!option) return 0;
    COption* chosen = selector == OPTION_DEFAULT  ? option->m_default.get()
                      : selector == OPTION_LOADED ? option->m_loaded.get()
                                                  : option;
    return chosen ? chosen->GetDWORD() : 0;
}

bool CSettings::SetDWORD(std::string_view path, uint32_t value, uint32_t flags) {
    // Taken apart with shifts, lowest byte first, to match GetDWORD whatever the byte order of the
    // machine.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return SetValue(path, bytes, 4, REG_DWORD, flags);
}

bool CSettings::SetValue(std::string_view path, const void* bytes, uint32_t length, uint32_t type, uint32_t flags) {
    CSingleLock lock(this);
    if (!lock.Lock()) return false;
    const auto [first, rest] = SplitFirst(path);
    if (path.find_first_of("\\/") != std::string_view::npos) {
        CSettings* child = nullptr;
        for (const auto& c : m_children)
            if (c->m_nodeName == first) child = c.get();
        const bool existed = child != nullptr;
        if (!child) {
            m_children.push_back(MakeChild(std::string(first)));
            child = m_children.back().get();
        }
        // The child's call stands first so that it runs even if the node is new. The result is
        // then false although the value was set, so false does not prove a failure.
        return child->SetValue(rest, bytes, length, type, flags) && existed;
    }
    // This also finds an option of that name in a node below, which is then changed in place of
    // making a new one here.
    if (COption* option = FindOptionLocked(first)) {
        // Held over all three changes, so that a thread holding this lock does not meet the new
        // value with the old type.
        CSingleLock optionLock(option);
        if (!optionLock.Lock()) return false;
        option->SetValue(bytes, length);
        option->m_type = type;
        // Flags of 0 keep the old ones. The shared bit is carried over from the option, because it
        // must agree with whether a block is attached.
        if (flags) option->m_flags = flags | (option->m_flags & OPTION_FLAG_SHARED);
        return true;
    }
    auto option = std::make_unique<COption>();
    option->m_name = std::string(first);
    option->m_flags = flags ? flags & ~OPTION_FLAG_SHARED : OPTION_FLAG_ORDINARY;
    option->m_type = type;
    // MakeShared sets the shared bit itself once it has a block. Unlike loading, the line below
    // overwrites what an existing block holds.
    if (flags & OPTION_FLAG_SHARED) option->MakeShared(m_storeName + m_globalsPath + "\\" + option->m_name);
    option->SetValue(bytes, length);
    m_options.push_back(std::move(option));
    return true;
}

}  // namespace tumblenote
