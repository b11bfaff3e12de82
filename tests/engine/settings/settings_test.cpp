// The settings store: its in-memory rules and its mirror in the registry store.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Quillbeam/engine/settings/Settings.h"
#include "platform/core/Registry.h"
#include "platform/core/RegistryFile.h"
#include "tests/support/TempDir.h"

using namespace platform;

namespace {

// Exercises CSettings as an ordered in-memory list of named, typed byte values, and its copy in
// the registry key kKey. The fixture points the registry at a temporary folder. PutRaw and
// RegistryValues reach the key without going through CSettings, so loading and saving can each be
// checked from the other side. The tests with UnreadableStore follow the save block: a failed load
// stops saves to that key until a later load succeeds or AllowSaveOverFailedLoad is called.
constexpr std::string_view kKey = "Software\\Kestrelwick\\Quillbeam\\Settings";

// The view carries its own length, so zero bytes inside it are kept. An empty view gives a buffer
// that was never appended to.
CBuffer Bytes(std::string_view bytes) {
    CBuffer b;
    if (!bytes.empty()) b.Append(bytes);
    return b;
}

// Returns the raw bytes, terminator included, where GetString would stop at the first zero. A
// missing name fails the expectation but lets the test go on. Callers that don't check the type
// leave the pointer null.
std::string Stored(CSettings& s, std::string_view name, uint32_t* type = nullptr) {
    CBuffer value;
    EXPECT_TRUE(s.GetValue(name, value, type)) << name;
    return std::string(value.View());
}

class SettingsStoreTest : public ::testing::Test {
protected:
    // Must stay ahead of env, whose initializer asks it for the path. Members are destroyed in
    // reverse order, so the folder also outlasts env and settings.
    qbtest::TempDir dir;
    qbtest::ScopedEnv env{"QUILLBEAM_REGISTRY_DIR", dir.path()};
    CSettings settings;

    // Writes a value straight into the registry key, as an outside party would.
    void PutRaw(std::string_view name, DWORD type, std::string_view bytes) {
        // Creating a key that already exists just opens it, so repeated calls gather their values
        // in one key.
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kKey, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        // The bytes go in exactly as given and no terminator is added: a caller that wants proper
        // text passes "DE\0" with length 3.
        ASSERT_EQ(RegSetValueEx(key, name, type, bytes.data(), static_cast<DWORD>(bytes.size())), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // Returns the values in the order the key holds them, which the order checks rely on. The key
    // must already exist, because opening for reading does not create it.
    std::vector<RegValue> RegistryValues() {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kKey, KEY_READ, &key), ERROR_SUCCESS);
        auto values = RegListValues(key);
        RegCloseKey(key);
        return values;
    }
};

TEST_F(SettingsStoreTest, MissingNameReadsEmptyAndZero) {
    EXPECT_EQ(settings.GetString("Nothing"), "");
    // Zero is also what a stored 0 reads as, so only FindName or GetBuffer can tell a missing
    // entry from a zero one.
    EXPECT_EQ(settings.GetInt("Nothing"), 0);
    EXPECT_EQ(settings.GetBuffer("Nothing"), nullptr);
    EXPECT_EQ(settings.FindName("Nothing"), -1);
}

TEST_F(SettingsStoreTest, TextsAndNumbersAreStoredAsTerminatedText) {
    settings.SetString("Location", "DE");
    settings.SetInt("AllowBids", -12);
    settings.SetString("Empty", "");
    uint32_t type = 0;
    // The explicit length is needed: built from the literal alone, the expected string would stop
    // before the zero byte.
    EXPECT_EQ(Stored(settings, "Location", &type), std::string("DE\0", 3));
    EXPECT_EQ(type, REG_SZ);
    // Numbers are kept as decimal text: -12 becomes three characters and the terminator, 4 bytes
    // in all.
    EXPECT_EQ(Stored(settings, "AllowBids"), std::string("-12\0", 4));
    EXPECT_EQ(settings.GetInt("AllowBids"), -12);
    // An empty text is one zero byte, not an entry without bytes.
    EXPECT_EQ(Stored(settings, "Empty"), std::string("\0", 1));
}

TEST_F(SettingsStoreTest, ReplacingKeepsPositionAndCaseMatters) {
    settings.SetString("A", "1");
    settings.SetString("B", "2");
    settings.SetString("a", "3");
    settings.SetValue("A", Bytes("xy"), REG_BINARY);
    // The second write to "A" changed its bytes and type but left it at the front, while "a"
    // became an entry of its own.
    EXPECT_EQ(settings.GetNames(), (std::vector<std::string>{"A", "B", "a"}));
    uint32_t type = 0;
    EXPECT_EQ(Stored(settings, "A", &type), "xy");
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(settings.GetString("a"), "3");
}

TEST_F(SettingsStoreTest, BinaryReadAsTextEndsAtFirstZero) {
    settings.SetValue("ColumnsWidths", Bytes(std::string("AB\0CD", 5)), REG_BINARY);
    EXPECT_EQ(settings.GetString("ColumnsWidths"), "AB");
}

TEST_F(SettingsStoreTest, EveryTypeSurvivesLoadAndSaveUnchanged) {
    struct Case {
        const char* name;
        DWORD type;
        std::string bytes;
    };
    // These cases check that bytes and type are carried and not interpreted: text without a
    // terminator must not gain one, %HOME% must not be expanded, line breaks and zeros must
    // survive the store's file, and a value without bytes must stay present. Explicit lengths keep
    // the embedded zeros.
    const std::vector<Case> cases = {
        {"Text", REG_SZ, std::string("Grüße \"quoted\" \\ back\0", 23)},
        {"EmptyText", REG_SZ, std::string("\0", 1)},
        {"NoTerminator", REG_SZ, "abc"},
        {"Expand", REG_EXPAND_SZ, std::string("%HOME%\\x\0", 9)},
        {"Word", REG_DWORD, std::string("\x2a\x00\x00\x80", 4)},
        {"Raw", REG_BINARY, std::string("\x00\x01\xff\n\r", 5)},
        {"NoBytes", REG_BINARY, ""},
        {"Multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5)},
        {"Odd", 0x1234, "\x7f\x80"},
    };
    for (const Case& c : cases) PutRaw(c.name, c.type, c.bytes);

    ASSERT_TRUE(settings.LoadFromRegistry(kKey));
    for (const Case& c : cases) {
        uint32_t type = 0;
        EXPECT_EQ(Stored(settings, c.name, &type), c.bytes) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }

    // Delete the key and save: the registry gets back exactly what was loaded, in order.
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, kKey), ERROR_SUCCESS);
    // The key is gone at this point, so whatever is found afterwards can only have come from
    // memory.
    ASSERT_TRUE(settings.SaveToRegistry(kKey));
    auto values = RegistryValues();
    // Stops the test on a wrong count, since the loop below uses the same index for both lists.
    ASSERT_EQ(values.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(values[i].name, cases[i].name);
        EXPECT_EQ(values[i].type, cases[i].type) << cases[i].name;
        EXPECT_EQ(values[i].data, cases[i].bytes) << cases[i].name;
    }
}

TEST_F(SettingsStoreTest, LoadKeepsOtherEntriesAndOrder) {
    settings.SetString("Mine", "kept");
    settings.SetString("Shared", "old");
    PutRaw("Shared", REG_SZ, std::string("new\0", 4));
    PutRaw("First", REG_SZ, std::string("1\0", 2));
    ASSERT_TRUE(settings.LoadFromRegistry(kKey));
    ASSERT_TRUE(settings.LoadFromRegistry(kKey));  // twice: still one entry per name
    // "Shared" takes the registry's bytes but stays at its place in memory. "First" was unknown,
    // so it goes to the end, and "Mine", which the registry lacks, is untouched.
    EXPECT_EQ(settings.GetNames(), (std::vector<std::string>{"Mine", "Shared", "First"}));
    EXPECT_EQ(settings.GetString("Shared"), "new");
    EXPECT_EQ(settings.GetString("Mine"), "kept");
}

TEST_F(SettingsStoreTest, LoadOfMissingKeyCreatesItAndChangesNothing) {
    settings.SetString("X", "1");
    // A missing key counts as a successful load with no values, unlike a store that cannot be
    // read, which makes the load fail.
    ASSERT_TRUE(settings.LoadFromRegistry(kKey));
    EXPECT_EQ(settings.GetNames(), std::vector<std::string>{"X"});
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kKey, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST_F(SettingsStoreTest, SaveLeavesOtherRegistryValuesAlone) {
    PutRaw("Outside", REG_SZ, std::string("x\0", 2));
    settings.SetString("Inside", "y");
    ASSERT_TRUE(settings.SaveToRegistry(kKey));
    auto values = RegistryValues();
    ASSERT_EQ(values.size(), 2u);
    // The value already in the key keeps its place and the saved one is added after it.
    EXPECT_EQ(values[0].name, "Outside");
    EXPECT_EQ(values[1].name, "Inside");
}

// A save writes the whole store in one rewrite of the registry store (one flush of its folder):
// never a rewrite per value, and none when the key already holds every value.
TEST_F(SettingsStoreTest, ASaveIsOneRewriteOfTheRegistryStore) {
    std::atomic<int> rewrites{0};
    regfile::SetFolderSyncObserver([&rewrites](const std::string&) { ++rewrites; });
    // Takes the observer off even when an ASSERT leaves the test early. It is declared after the
    // counter and so destroyed before it, which keeps the observer from using a counter that no
    // longer exists.
    struct Restore {
        ~Restore() { regfile::SetFolderSyncObserver(nullptr); }
    } restore;
    PutRaw("Outside", REG_SZ, std::string_view("kept\0", 5));  // the key exists, with a value not ours
    struct Case {
        const char* name;
        std::function<void()> change;
        int rewrites;
    };
    // The cases build on each other and must run in this order: the second expects no rewrite only
    // because the first has just saved all 50 values.
    const Case cases[] = {
        {"a first save of 50 values",
         [this] {
             for (int i = 0; i < 50; ++i) settings.SetInt("Value" + std::to_string(i), i);
         },
         1},
        {"nothing changed", [] {}, 0},
        {"two values changed",
         [this] {
             settings.SetInt("Value3", 333);
             settings.SetString("Value49", "last");
         },
         1},
    };
    for (const Case& c : cases) {
        c.change();
        // Reset after the change and just before the save, so that flushes from PutRaw or an
        // earlier case are not counted.
        rewrites = 0;
        ASSERT_TRUE(settings.SaveToRegistry(kKey)) << c.name << ": " << settings.GetLastError();
        EXPECT_EQ(rewrites, c.rewrites) << c.name;
    }
    const auto values = RegistryValues();
    // One outside value plus 50 saved ones. "Outside" is at index 0, so ValueN is at index N + 1:
    // Value3 at 4 and Value49 at 50.
    ASSERT_EQ(values.size(), 51u);
    EXPECT_EQ(values[0].name, "Outside");
    EXPECT_EQ(values[4].name, "Value3");
    EXPECT_EQ(values[4].data, std::string("333\0", 4));
    EXPECT_EQ(values[50].data, std::string("last\0", 5));
}

TEST_F(SettingsStoreTest, FailedSaveIsReported) {
    settings.SetString("A", "1");
    // A store folder that is a file cannot be written.
    qbtest::TempDir other;
    std::string blocked = other.file("not-a-folder");
    FILE* f = std::fopen(blocked.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    qbtest::ScopedEnv moved("QUILLBEAM_REGISTRY_DIR", blocked);
    EXPECT_FALSE(settings.SaveToRegistry(kKey));
}

// The user's registry store, moved to a folder this process has not read yet, where it cannot be
// read for a while (a folder stands in its place), as at a start.
class UnreadableStore {
public:
    // Copies the store as it is now, so a test must put its values in before creating this object.
    // Members are built in the order they are declared, not as listed here: m_dir has to come
    // before m_env and m_path, which both use its path.
    explicit UnreadableStore(const std::string& userStore)
        : m_contents(ReadAll(userStore)), m_path(m_dir.file("registry.txt")) {
        EXPECT_EQ(mkdir(m_path.c_str(), 0700), 0);
    }
    // The store can be read again, holding the user's settings.
    void Restore() {
        // The empty folder has to go first, because a file cannot be opened for writing while a
        // folder holds its name.
        EXPECT_EQ(rmdir(m_path.c_str()), 0);
        FILE* f = std::fopen(m_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(m_contents.data(), 1, m_contents.size(), f);
        std::fclose(f);
    }
    const std::string& path() const { return m_path; }

private:
    // A file that cannot be opened gives an empty text and no test failure. The loop appends
    // blocks of up to 4096 bytes until fread returns 0.
    static std::string ReadAll(const std::string& path) {
        std::string text;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char buffer[4096];
            size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
            std::fclose(f);
        }
        return text;
    }

    std::string m_contents;
    qbtest::TempDir m_dir;
    // Registry calls now go to m_dir, so what a test reads after Restore is the restored copy and
    // not the fixture's own file.
    qbtest::ScopedEnv m_env{"QUILLBEAM_REGISTRY_DIR", m_dir.path()};
    std::string m_path;
};

TEST_F(SettingsStoreTest, StoreThatCouldNotBeReadIsNotSavedOverUntilTheUserChooses) {
    PutRaw("Location", REG_SZ, std::string("DE\0", 3));
    UnreadableStore store(dir.file("registry.txt"));
    EXPECT_FALSE(settings.LoadFromRegistry(kKey));
    EXPECT_EQ(settings.GetFailedLoadKey(), kKey);
    EXPECT_NE(
        settings.GetLastError().find("could not read its settings from the registry store '" + store.path() + "'"),
        std::string::npos)
        << settings.GetLastError();
    EXPECT_NE(settings.GetLastError().find("runs on its defaults"), std::string::npos);

    // The program runs on its defaults; the store is readable again by the time it saves.
    settings.SetString("Location", "US");
    // Restoring before the checks shows that the block comes from the remembered failed load and
    // not from the state of the store at saving time.
    store.Restore();
    EXPECT_TRUE(settings.IsSaveBlocked(kKey));
    EXPECT_TRUE(settings.IsSaveBlocked("software\\kestrelwick\\quillbeam\\settings"));  // the same key
    EXPECT_FALSE(settings.SaveToRegistry(kKey));
    EXPECT_NE(settings.GetLastError().find("not saved"), std::string::npos) << settings.GetLastError();
    // The refused save wrote nothing: there is still one value, with the old text. The count is
    // asserted first because the next line takes element 0.
    ASSERT_EQ(RegistryValues().size(), 1u);
    EXPECT_EQ(RegistryValues()[0].data, std::string("DE\0", 3));

    // Another key may be written.
    EXPECT_TRUE(settings.SaveToRegistry("Software\\Kestrelwick\\Elsewhere"));

    // The user chooses to save the defaults over the stored settings.
    settings.AllowSaveOverFailedLoad();
    // The stored "DE" is replaced by the "US" set in memory. After this the block, the remembered
    // key and the error text are all gone.
    EXPECT_TRUE(settings.SaveToRegistry(kKey));
    EXPECT_EQ(RegistryValues()[0].data, std::string("US\0", 3));
    EXPECT_FALSE(settings.IsSaveBlocked(kKey));
    EXPECT_EQ(settings.GetFailedLoadKey(), "");
    EXPECT_EQ(settings.GetLastError(), "");
}

TEST_F(SettingsStoreTest, LaterLoadThatSucceedsLiftsTheBlock) {
    PutRaw("Location", REG_SZ, std::string("DE\0", 3));
    UnreadableStore store(dir.file("registry.txt"));
    EXPECT_FALSE(settings.LoadFromRegistry(kKey));
    store.Restore();
    // This load brings in the stored values, so saving can no longer lose them, and the block ends
    // without AllowSaveOverFailedLoad.
    ASSERT_TRUE(settings.LoadFromRegistry(kKey));
    EXPECT_EQ(settings.GetString("Location"), "DE");
    EXPECT_FALSE(settings.IsSaveBlocked(kKey));
    EXPECT_TRUE(settings.SaveToRegistry(kKey));
}

TEST_F(SettingsStoreTest, ConcurrentReadersSeeWholeValues) {
    // Set before the writer starts, so that the first read already finds 100 characters.
    settings.SetString("V", std::string(100, 'a'));
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) settings.SetString("V", std::string(100, i % 2 ? 'b' : 'a'));
    });
    for (int i = 0; i < 2000; ++i) {
        std::string v = settings.GetString("V");
        ASSERT_EQ(v.size(), 100u);
        // Both texts have the same length, so a read that caught half of a write would show up as
        // a mix of the two letters.
        ASSERT_TRUE(v == std::string(100, 'a') || v == std::string(100, 'b'));
    }
    writer.join();
}

}  // namespace
