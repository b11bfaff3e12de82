#include "platform/core/Registry.h"

#include "platform/core/RegistryFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

namespace platform {

struct RegKeyHandle {
    int root = -1;
    std::vector<std::string> path;  // key names below the root
    DWORD access = 0;
    bool deleted = false;  // the key was seen deleted: stays so even if the path is made again
};

namespace {

using regfile::Key;
using regfile::kRootCount;
using regfile::Tree;
using regfile::Value;

constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;
constexpr DWORD kAnyWrite = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_DELETE;

// The predefined roots; only their addresses are used.
RegKeyHandle g_rootHandles[kRootCount];

}  // namespace

HKEY const HKEY_CLASSES_ROOT = &g_rootHandles[0];
HKEY const HKEY_CURRENT_USER = &g_rootHandles[1];
HKEY const HKEY_LOCAL_MACHINE = &g_rootHandles[2];
HKEY const HKEY_USERS = &g_rootHandles[3];
HKEY const HKEY_PERFORMANCE_DATA = &g_rootHandles[4];
HKEY const HKEY_CURRENT_CONFIG = &g_rootHandles[5];
HKEY const HKEY_DYN_DATA = &g_rootHandles[6];

namespace {

void logProblem(const std::string& text) { std::fprintf(stderr, "registry store: %s\n", text.c_str()); }

// Not an errno: the store's path names something other than a regular file.
constexpr int kNotRegularFile = -1;

std::string errnoText(int err) { return err == kNotRegularFile ? "not a regular file" : std::strerror(err); }

// ---- files ----

// What tells one state of the store file from another.
struct FileId {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    time_t mtimeSec = 0;
    long mtimeNsec = 0;
    bool operator==(const FileId&) const = default;
};

FileId fileIdOf(const struct stat& st) {
    return FileId{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

enum class ReadStatus { Ok, Missing, Failed };

ReadStatus readWholeFile(const std::string& path, std::string& text, FileId& id, int& err) {
    text.clear();
    // O_NONBLOCK: a named pipe in the store's place must not hang every program; only a
    // regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        err = errno;
        return err == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        err = errno;
        ::close(fd);
        return ReadStatus::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        err = kNotRegularFile;
        ::close(fd);
        return ReadStatus::Failed;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    id = fileIdOf(st);
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            ::close(fd);
            return ReadStatus::Failed;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadStatus::Ok;
}

bool writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string parentDir(const std::string& path);

std::mutex g_folderSyncObserverLock;
std::function<void(const std::string&)> g_folderSyncObserver;

// Flushes the folder, so that a rename in it survives a power cut.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) logProblem("cannot flush the folder " + folder + ": " + errnoText(errno));
    if (fd >= 0) ::close(fd);
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard<std::mutex> guard(g_folderSyncObserverLock);
        observer = g_folderSyncObserver;
    }
    if (observer) observer(folder);
}

// Writes `text` to a new file beside `target`, syncs it (when `sync`) and renames it over
// `target`; with `sync` the folder is flushed after the rename too. A folder that cannot be
// flushed is reported but does not fail the write: the new file is in place.
bool replaceFile(const std::string& target, const std::string& text, bool sync) {
    std::string tmp = target + ".tmp-XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        logProblem("cannot create a file beside " + target + ": " + errnoText(errno));
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text) && (!sync || ::fsync(fd) == 0);
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(tmp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        logProblem("cannot write " + target + ": " + errnoText(err));
        ::unlink(tmp.c_str());
        return false;
    }
    if (sync) syncFolder(parentDir(target));
    return true;
}

std::string parentDir(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes the folder and its missing parents, each 0700.
bool makeDirs(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') continue;
        const std::string part = dir.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            logProblem("cannot make the folder " + part + ": " + errnoText(errno));
            return false;
        }
    }
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Removes temporary files that a writer left behind when it died. Called with the lock held:
// no live writer has one then.
void removeStaleTemps(const std::string& storePath) {
    const std::string dir = parentDir(storePath);
    const std::string base = storePath.substr(storePath.rfind('/') + 1);
    const std::string prefixes[] = {base + ".tmp-", base + ".bak.tmp-"};
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        for (const std::string& p : prefixes)
            if (name.size() == p.size() + 6 && name.substr(0, p.size()) == p) {
                ::unlink((dir + "/" + std::string(name)).c_str());
                break;
            }
    }
    ::closedir(d);
}

// Keeps a copy of a damaged file as <path>.damaged-<time> before it is replaced.
bool keepDamagedCopy(const std::string& path) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    for (int n = 0; n < 1000; ++n) {
        std::string name = path + ".damaged-" + stamp;
        if (n) name += "-" + std::to_string(n);
        if (::link(path.c_str(), name.c_str()) == 0) {
            logProblem("kept the damaged file as " + name);
            return true;
        }
        if (errno == EEXIST) continue;
        if (errno == ENOENT) return true;  // gone already: nothing to keep
        // No hard links here: copy the bytes.
        std::string text;
        FileId id;
        int err = 0;
        if (readWholeFile(path, text, id, err) != ReadStatus::Ok) break;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            break;
        }
        const bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
        if (::close(fd) == 0 && ok) {
            logProblem("kept the damaged file as " + name);
            return true;
        }
        ::unlink(name.c_str());
        break;
    }
    logProblem("cannot keep a copy of the damaged file " + path + "; it is left as it is");
    return false;
}

class FileLock {
public:
    explicit FileLock(const std::string& path) {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            logProblem("cannot open the lock file " + path + ": " + errnoText(errno));
            return;
        }
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            logProblem("cannot lock " + path + ": " + errnoText(errno));
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
    ~FileLock() {
        if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool locked() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// ---- the process's state ----

struct State {
    std::mutex mutex;
    std::unordered_set<const RegKeyHandle*> handles;
    // The copy in memory of the store at `path` as it was when the file was `id`.
    bool loaded = false;
    std::string path;
    FileId id;
    Tree tree;
    // The last damaged file reported, so that a file is reported once.
    std::string reportedPath;
    FileId reportedId;
};

// Never destroyed: handles may be closed by other objects' destructors at exit.
State& state() {
    static State* s = new State();
    return *s;
}

struct Loaded {
    bool readable = true;  // false: the store exists but could not be read
    FileId id;             // of the store file read
    Tree tree;
    bool storeDamaged = false;   // the store file was not whole
    bool backupDamaged = false;  // the backup was needed and was not whole either
};

Loaded loadStore(State& s, const std::string& path) {
    Loaded out;
    std::string text;
    int err = 0;
    switch (readWholeFile(path, text, out.id, err)) {
        case ReadStatus::Missing: out.id = FileId{}; return out;
        case ReadStatus::Failed:
            out.readable = false;
            logProblem("cannot read " + path + ": " + errnoText(err));
            return out;
        case ReadStatus::Ok: break;
    }
    regfile::ParseResult parsed = regfile::Parse(text);
    if (parsed.whole) {
        out.tree = std::move(parsed.tree);
        return out;
    }
    out.storeDamaged = true;
    const bool report = !(s.reportedPath == path && s.reportedId == out.id);
    s.reportedPath = path;
    s.reportedId = out.id;
    if (report) logProblem(path + " is damaged (" + parsed.problem + ")");

    const std::string backupPath = path + ".bak";
    std::string backupText;
    FileId backupId;
    const ReadStatus backupStatus = readWholeFile(backupPath, backupText, backupId, err);
    if (backupStatus == ReadStatus::Ok) {
        regfile::ParseResult backup = regfile::Parse(backupText);
        if (backup.whole) {
            if (report) logProblem("using its last whole state from " + backupPath);
            out.tree = std::move(backup.tree);
            return out;
        }
        out.backupDamaged = true;
        if (report) logProblem(backupPath + " is damaged too (" + backup.problem + ")");
    }
    if (report) logProblem("using what could be read of " + path + " before the damage");
    out.tree = std::move(parsed.tree);
    return out;
}

// Brings the copy in memory up to date with the file, for reading.
void refresh(State& s) {
    const std::string path = RegStorePath();
    FileId now;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) now = fileIdOf(st);
    if (s.loaded && s.path == path && s.id == now) return;
    Loaded l = loadStore(s, path);
    if (!l.readable) {
        // Keep what was known of this store; try again when the file changes.
        if (!s.loaded || s.path != path) s.tree = Tree{};
        s.loaded = true;
        s.path = path;
        s.id = now;
        return;
    }
    s.loaded = true;
    s.path = path;
    s.id = l.id;
    s.tree = std::move(l.tree);
}

// Runs `change` on the store's latest state under the inter-process lock and writes the result.
// `change` returns a result code; on anything but success nothing is written. A change that
// leaves the tree as it was writes nothing either.
template <typename Change>
LONG mutate(State& s, Change&& change) {
    const std::string path = RegStorePath();
    if (!makeDirs(parentDir(path))) return ERROR_CANTWRITE;
    FileLock lock(path + ".lock");
    if (!lock.locked()) return ERROR_CANTWRITE;
    removeStaleTemps(path);

    // Always read the file again here: the in-memory copy is only as good as the file's stamp.
    Loaded l = loadStore(s, path);
    if (!l.readable) return ERROR_CANTWRITE;
    s.loaded = true;
    s.path = path;
    s.id = l.id;
    s.tree = std::move(l.tree);

    Tree next = s.tree;
    const LONG rc = change(next);
    if (rc != ERROR_SUCCESS || next == s.tree) return rc;

    if (l.storeDamaged && !keepDamagedCopy(path)) return ERROR_CANTWRITE;
    if (l.backupDamaged && !keepDamagedCopy(path + ".bak")) return ERROR_CANTWRITE;

    const std::string text = regfile::Serialize(next);
    if (!replaceFile(path, text, true)) return ERROR_CANTWRITE;
    struct stat st {};
    s.id = ::stat(path.c_str(), &st) == 0 ? fileIdOf(st) : FileId{};
    s.tree = std::move(next);
    // The backup: a file of its own holding the same text, for when the store gets damaged
    // later. Not synced: it is checked for its end line before it is ever used.
    replaceFile(path + ".bak", text, false);
    return ERROR_SUCCESS;
}

// ---- handles and paths ----

int rootIndexOf(HKEY key) {
    for (int i = 0; i < kRootCount; ++i)
        if (key == &g_rootHandles[i]) return i;
    return -1;
}

const std::vector<std::string>& noPath() {
    static const std::vector<std::string> empty;
    return empty;
}

// What a handle stands for.
struct Target {
    int root = -1;
    const std::vector<std::string>* path = &noPath();
    DWORD access = 0;
    RegKeyHandle* handle = nullptr;  // null for a predefined root
};

LONG target(State& s, HKEY key, Target& t) {
    if (!key) return ERROR_INVALID_HANDLE;
    const int root = rootIndexOf(key);
    if (root >= 0) {
        t = Target{root, &noPath(), KEY_ALL_ACCESS | KEY_DELETE, nullptr};
        return ERROR_SUCCESS;
    }
    if (!s.handles.count(key)) return ERROR_INVALID_HANDLE;
    t = Target{key->root, &key->path, key->access, key};
    return ERROR_SUCCESS;
}

// The handle's key in `tree`; null (and the handle marked deleted) when it is gone.
template <typename T>
auto* keyOf(T& tree, const Target& t) {
    auto* key = (t.handle && t.handle->deleted) ? nullptr : regfile::FindKey(tree, t.root, *t.path);
    if (!key && t.handle) t.handle->deleted = true;
    return key;
}

// Splits a sub-key path into key names.
LONG splitPath(std::string_view subKey, std::vector<std::string>& names) {
    names.clear();
    if (!subKey.empty() && subKey.front() == '\\') return ERROR_BAD_PATHNAME;
    std::size_t start = 0;
    while (start < subKey.size()) {
        std::size_t end = subKey.find('\\', start);
        if (end == std::string_view::npos) end = subKey.size();
        if (end > start) {
            const std::string_view name = subKey.substr(start, end - start);
            if (name.size() > kMaxKeyName || name.find('\0') != std::string_view::npos) return ERROR_INVALID_PARAMETER;
            names.emplace_back(name);
        }
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

bool pathStartsWith(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
    if (path.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (!regfile::SameName(path[i], prefix[i])) return false;
    return true;
}

// Marks the open handles of a deleted key (and of the keys beneath it) as deleted; with
// `keepSelf`, only those beneath it.
void markDeleted(State& s, int root, const std::vector<std::string>& path, bool keepSelf) {
    for (const RegKeyHandle* h : s.handles) {
        if (h->root != root || !pathStartsWith(h->path, path)) continue;
        if (keepSelf && h->path.size() == path.size()) continue;
        const_cast<RegKeyHandle*>(h)->deleted = true;
    }
}

HKEY newHandle(State& s, int root, std::vector<std::string> path, DWORD access) {
    auto* h = new RegKeyHandle{root, std::move(path), access, false};
    s.handles.insert(h);
    return h;
}

DWORD sizeAsDword(std::size_t n) { return static_cast<DWORD>(n); }

// Shared by RegEnumValue and RegEnumKeyEx: does the name fit in a buffer of *nameLength chars?
bool nameFits(const std::string& name, const DWORD* nameLength) { return name.size() < *nameLength; }

}  // namespace

LONG RegCreateKeyEx(HKEY parent, std::string_view subKey, DWORD access, HKEY* result, DWORD* disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    State& s = state();
    std::lock_guard guard(s.mutex);
    Target t;
    if (LONG rc = target(s, parent, t)) return rc;
    std::vector<std::string> names;
    if (LONG rc = splitPath(subKey, names)) return rc;

    // Most often the key is there already: no need to lock the file.
    refresh(s);
    const Key* key = keyOf(s.tree, t);
    if (!key) return ERROR_KEY_DELETED;
    std::vector<std::string> path = *t.path;
    for (const std::string& name : names) {
        key = key->findSubKey(name);
        if (!key) break;
        path.push_back(key->name);
    }
    if (key) {
        if (disposition) *disposition = REG_OPENED_EXISTING_KEY;
        *result = newHandle(s, t.root, std::move(path), access);
        return ERROR_SUCCESS;
    }

    if (!(t.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    bool created = false;
    const LONG rc = mutate(s, [&](Tree& tree) {
        Key* k = keyOf(tree, t);
        if (!k) return ERROR_KEY_DELETED;
        path = *t.path;
        created = false;
        for (const std::string& name : names) {
            Key* sub = k->findSubKey(name);
            if (!sub) {
                k->subKeys.push_back(Key{name, {}, {}});
                sub = &k->subKeys.back();
                created = true;
            }
            path.push_back(sub->name);
            k = sub;
        }
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = newHandle(s, t.root, std::move(path), access);
    return ERROR_SUCCESS;
}

LONG RegOpenKeyEx(HKEY parent, std::string_view subKey, DWORD access, HKEY* result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    State& s = state();
    std::lock_guard guard(s.mutex);
    Target t;
    if (LONG rc = target(s, parent, t)) return rc;
    std::vector<std::string> names;
    if (LONG rc = splitPath(subKey, names)) return rc;
    refresh(s);
    const Key* key = keyOf(s.tree, t);
    if (!key) return ERROR_KEY_DELETED;
    std::vector<std::string> path = *t.path;
    for (const std::string& name : names) {
        key = key->findSubKey(name);
        if (!key) return ERROR_FILE_NOT_FOUND;
        path.push_back(key->name);
    }
    *result = newHandle(s, t.root, std::move(path), access);
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    if (!key) return ERROR_INVALID_HANDLE;
    if (rootIndexOf(key) >= 0) return ERROR_SUCCESS;
    State& s = state();
    std::lock_guard guard(s.mutex);
    if (s.handles.erase(key) == 0) return ERROR_INVALID_HANDLE;
    delete key;
    return ERROR_SUCCESS;
}

LONG RegSetValueEx(HKEY key, std::string_view name, DWORD type, const void* data, DWORD size) {
    if (!data && size != 0) return ERROR_INVALID_PARAMETER;
    std::vector<RegValue> one(1);
    one[0].name = std::string(name);
    one[0].type = type;
    if (size) one[0].data.assign(static_cast<const char*>(data), size);
    return RegSetValues(key, one);
}

LONG RegSetValues(HKEY key, const std::vector<RegValue>& values) {
    State& s = state();
    std::lock_guard guard(s.mutex);
    Target t;
    if (LONG rc = target(s, key, t)) return rc;
    if (!(t.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    for (const RegValue& v : values)
        if (v.name.size() > kMaxValueName || v.name.find('\0') != std::string::npos) return ERROR_INVALID_PARAMETER;

    refresh(s);
    const Key* current = keyOf(s.tree, t);
    if (!current) return ERROR_KEY_DELETED;
    const bool unchanged = std::all_of(values.begin(), values.end(), [current](const RegValue& v) {
        const Value* old = current->findValue(v.name);
        return old && old->type == v.type && old->data == v.data;
    });
    if (unchanged) return ERROR_SUCCESS;

    return mutate(s, [&](Tree& tree) {
        Key* k = keyOf(tree, t);
        if (!k) return ERROR_KEY_DELETED;
        for (const RegValue& v : values) {
            if (Value* old = k->findValue(v.name)) {
                old->type = v.type;
                old->data = v.data;
            } else {
                k->values.push_back(Value{v.name, v.type, v.data});
            }
        }
        return ERROR_SUCCESS;
    });
}

LONG RegQueryValueEx(HKEY key, std::string_view name, DWORD* type, void* data, DWORD* size) {
    State& s = state();
    std::lock_guard guard(s.mutex);
    Target t;
    if (LONG rc = target(s, key, t)) return rc;
    if (data && !size) return ERROR_INVALID_PARAMETER;
    refresh(s);
    const Key* k = keyOf(s.tree, t);
    if (!k) return ERROR_KEY_DELETED;
    const Value* v = k->findValue(name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    if (type) *type = v->type;
    const DWORD needed = sizeAsDword(v->data.size());
    if (data) {
        if (*size < needed) {
            *size = needed;
            return ERROR_MORE_DATA;
        }
        if (needed) std::memcpy(data, v->data.data(), needed);
    }
    if (size) *size = needed;
    return ERROR_SUCCESS;
}

LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameLength, DWORD* type, void* data, DWORD* dataLength) {
    State& s = state();
    std::lock_guard guard(s.mutex);
    Target t;
    if (LONG rc = target(s, key, t)) return rc;
    if (!name || !nameLength || (data && !dataLength)) return ERROR_INVALID_PARAMETER;
    refresh(s);
    const Key* k = keyOf(s.tree, t);
    if (!k) return ERROR_KEY_DELETED;
    if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& v = k->values[index];
    const DWORD needed = sizeAsDword(v.data.size());
    const bool nameOk = nameFits(v.name, nameLength);
    const bool dataOk = !data || *dataLength >= needed;
    if (type) *type = v.type;
    if (dataLength) *dataLength = needed;
    if (!nameOk || !dataOk) {
        if (!nameOk) *nameLength = sizeAsDword(v.name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(name, v.name.c_str(), v.name.size() + 1);
    *nameLength = sizeAsDword(v.name.size());
    if (data && needed) std::memcpy(data, v.data.data(), needed);
    return ERROR_SUCCESS;
}

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameLength) {
    State& s = state();
    std::lock_guard guard(s.mutex);
    Target t;
    if (LONG rc = target(s, key, t)) return rc;
    if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
    refresh(s);
    const Key* k = keyOf(s.tree, t);
    if (!k) return ERROR_KEY_DELETED;
    if (index >= k->subKeys.size()) return ERROR_NO_MORE_ITEMS;
    const std::string& subName = k->subKeys[index].name;
    if (!nameFits(subName, nameLength)) {
        *nameLength = sizeAsDword(subName.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::memcpy(name, subName.c_str(), subName.size() + 1);
    *nameLength = sizeAsDword(subName.size());
    return ERROR_SUCCESS;
}

LONG RegDeleteValue(HKEY key, std::string_view name) {
    State& s = state();
    std::lock_guard guard(s.mutex);
    Target t;
    if (LONG rc = target(s, key, t)) return rc;
    if (!(t.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    refresh(s);
    const Key* current = keyOf(s.tree, t);
    if (!current) return ERROR_KEY_DELETED;
    if (!current->findValue(name)) return ERROR_FILE_NOT_FOUND;
    return mutate(s, [&](Tree& tree) {
        Key* k = keyOf(tree, t);
        if (!k) return ERROR_KEY_DELETED;
        for (auto it = k->values.begin(); it != k->values.end(); ++it)
            if (regfile::SameName(it->name, name)) {
                k->values.erase(it);
                return ERROR_SUCCESS;
            }
        return ERROR_FILE_NOT_FOUND;
    });
}

namespace {

enum class DeleteMode { KeyWithoutSubKeys, Tree };

LONG deleteKey(HKEY parent, std::string_view subKey, DeleteMode mode) {
    State& s = state();
    std::lock_guard guard(s.mutex);
    Target t;
    if (LONG rc = target(s, parent, t)) return rc;
    if (!(t.access & kAnyWrite)) return ERROR_ACCESS_DENIED;
    std::vector<std::string> names;
    if (LONG rc = splitPath(subKey, names)) return rc;
    const bool contentsOnly = names.empty() && mode == DeleteMode::Tree;
    // A predefined root itself can never be deleted.
    if (names.empty() && !contentsOnly && t.path->empty()) return ERROR_ACCESS_DENIED;

    std::vector<std::string> deletedPath;
    const LONG rc = mutate(s, [&](Tree& tree) {
        Key* k = keyOf(tree, t);
        if (!k) return ERROR_KEY_DELETED;
        deletedPath = *t.path;
        if (contentsOnly) {
            k->values.clear();
            k->subKeys.clear();
            return ERROR_SUCCESS;
        }
        // Find the key to delete and its parent.
        Key* owner = nullptr;
        if (names.empty()) {
            deletedPath.pop_back();
            owner = regfile::FindKey(tree, t.root, deletedPath);
            if (!owner) return ERROR_KEY_DELETED;
            k = owner->findSubKey((*t.path).back());
            deletedPath.push_back(k->name);
        } else {
            for (const std::string& name : names) {
                owner = k;
                k = k->findSubKey(name);
                if (!k) return ERROR_FILE_NOT_FOUND;
                deletedPath.push_back(k->name);
            }
        }
        if (mode == DeleteMode::KeyWithoutSubKeys && !k->subKeys.empty()) return ERROR_ACCESS_DENIED;
        const std::size_t index = static_cast<std::size_t>(k - owner->subKeys.data());
        owner->subKeys.erase(owner->subKeys.begin() + static_cast<std::ptrdiff_t>(index));
        return ERROR_SUCCESS;
    });
    if (rc == ERROR_SUCCESS) markDeleted(s, t.root, deletedPath, contentsOnly);
    return rc;
}

}  // namespace

LONG RegDeleteKey(HKEY parent, std::string_view subKey) {
    return deleteKey(parent, subKey, DeleteMode::KeyWithoutSubKeys);
}

LONG RegDeleteTree(HKEY parent, std::string_view subKey) { return deleteKey(parent, subKey, DeleteMode::Tree); }

LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* values, DWORD* maxValueNameLength,
                     DWORD* maxValueLength) {
    State& s = state();
    std::lock_guard guard(s.mutex);
    Target t;
    if (LONG rc = target(s, key, t)) return rc;
    refresh(s);
    const Key* k = keyOf(s.tree, t);
    if (!k) return ERROR_KEY_DELETED;
    std::size_t maxSub = 0, maxName = 0, maxData = 0;
    for (const Key& sub : k->subKeys) maxSub = std::max(maxSub, sub.name.size());
    for (const Value& v : k->values) {
        maxName = std::max(maxName, v.name.size());
        maxData = std::max(maxData, v.data.size());
    }
    if (subKeys) *subKeys = sizeAsDword(k->subKeys.size());
    if (maxSubKeyLength) *maxSubKeyLength = sizeAsDword(maxSub);
    if (values) *values = sizeAsDword(k->values.size());
    if (maxValueNameLength) *maxValueNameLength = sizeAsDword(maxName);
    if (maxValueLength) *maxValueLength = sizeAsDword(maxData);
    return ERROR_SUCCESS;
}

HKEY RegRootFromName(std::string_view name) {
    const int root = regfile::RootIndexFromName(name);
    return root < 0 ? nullptr : &g_rootHandles[root];
}

std::string RegRootName(HKEY root) {
    const int index = rootIndexOf(root);
    return index < 0 ? std::string() : std::string(regfile::kRootNames[static_cast<std::size_t>(index)]);
}

bool RegSplitPath(std::string_view fullPath, HKEY* root, std::string* subKey) {
    const std::size_t sep = fullPath.find('\\');
    HKEY r = RegRootFromName(fullPath.substr(0, sep));
    if (!r) return false;
    if (root) *root = r;
    if (subKey) *subKey = sep == std::string_view::npos ? std::string() : std::string(fullPath.substr(sep + 1));
    return true;
}

std::vector<RegValue> RegListValues(HKEY key) {
    std::vector<RegValue> out;
    State& s = state();
    std::lock_guard guard(s.mutex);
    Target t;
    if (target(s, key, t) != ERROR_SUCCESS) return out;
    refresh(s);
    if (const Key* k = keyOf(s.tree, t))
        for (const Value& v : k->values) out.push_back(RegValue{v.name, v.type, v.data});
    return out;
}

std::vector<std::string> RegListSubKeys(HKEY key) {
    std::vector<std::string> out;
    State& s = state();
    std::lock_guard guard(s.mutex);
    Target t;
    if (target(s, key, t) != ERROR_SUCCESS) return out;
    refresh(s);
    if (const Key* k = keyOf(s.tree, t))
        for (const Key& sub : k->subKeys) out.push_back(sub.name);
    return out;
}

namespace {

std::optional<Value> findValue(HKEY key, std::string_view name) {
    State& s = state();
    std::lock_guard guard(s.mutex);
    Target t;
    if (target(s, key, t) != ERROR_SUCCESS) return std::nullopt;
    refresh(s);
    const Key* k = keyOf(s.tree, t);
    if (!k) return std::nullopt;
    const Value* v = k->findValue(name);
    if (!v) return std::nullopt;
    return *v;
}

}  // namespace

std::optional<std::string> RegGetString(HKEY key, std::string_view name) {
    const auto v = findValue(key, name);
    if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) return std::nullopt;
    return v->data.substr(0, v->data.find('\0'));
}

LONG RegSetString(HKEY key, std::string_view name, std::string_view text) {
    std::string bytes(text);
    bytes += '\0';
    return RegSetValueEx(key, name, REG_SZ, bytes.data(), sizeAsDword(bytes.size()));
}

LONG RegSetDword(HKEY key, std::string_view name, DWORD value) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>((value >> 8) & 0xFF),
        static_cast<unsigned char>((value >> 16) & 0xFF), static_cast<unsigned char>((value >> 24) & 0xFF)};
    return RegSetValueEx(key, name, REG_DWORD, bytes, 4);
}

std::optional<DWORD> RegGetDword(HKEY key, std::string_view name) {
    const auto v = findValue(key, name);
    if (!v || v->type != REG_DWORD || v->data.size() != 4) return std::nullopt;
    DWORD n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v->data[static_cast<std::size_t>(i)]);
    return n;
}

std::string RegStorePath() {
    const char* dir = std::getenv("QUILLBEAM_REGISTRY_DIR");
    if (dir && *dir) {
        std::string d = dir;
        while (d.size() > 1 && d.back() == '/') d.pop_back();
        return d + "/registry.txt";
    }
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        std::string h = home && *home ? home : "";
        if (h.empty()) {
            struct passwd pw {};
            struct passwd* found = nullptr;
            char buf[4096];
            if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
                h = found->pw_dir;
        }
        base = h + "/.config";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/Kestrelwick/registry.txt";
}

namespace regfile {

void SetFolderSyncObserver(std::function<void(const std::string& folder)> observer) {
    std::lock_guard<std::mutex> guard(g_folderSyncObserverLock);
    g_folderSyncObserver = std::move(observer);
}

}  // namespace regfile

}  // namespace platform
