// The registry store through its Win32-style calls, with the store file in a fresh folder.
#include "platform/core/Registry.h"
#include "platform/core/RegistryFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::string_literals;

namespace {

// Drives the registry store through its Win32-style calls and looks at the text file behind them.
// The fixture points QUILLBEAM_REGISTRY_DIR at a temporary folder, makes keys through helpers that
// remember the handles, and closes those at the end. Tests often swap the store file for a fresh
// copy and go on with the same handles, which shows that the data comes from the file and that
// handles outlive a reload. Later groups damage the file, limit its size or write from several
// threads and processes at once, then compare the contents and the list of files left in the
// folder.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the file in place (same inode), as an editor that writes over the file would.
void overwriteInPlace(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, the same answer as an empty folder.
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Runs `body` in a child process; its result is the child's exit code.
pid_t runInChild(const std::function<int()>& body) {
    // Text still waiting in the output buffers would be copied into the child, and could then be
    // printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    // The child must leave here and not return into the test body. _exit also skips the exit
    // handlers that belong to the parent's test run.
    if (pid == 0) _exit(body());
    return pid;
}

int waitForChild(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by a signal gives 128 plus the signal number, so signal 9 reads as 137 and
    // cannot be taken for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Base of the store tests. Each test gets its own folder and so starts without a store file. The
// handles made by create and open belong to the fixture, and a test that closes one itself has to
// take it out of the list or accept a refused second close.
class RegistryTest : public ::testing::Test {
protected:
    std::string storePath() const { return dir.file("registry.txt"); }

    HKEY create(std::string_view path, DWORD access = KEY_ALL_ACCESS) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, path, access, &key), ERROR_SUCCESS) << path;
        // The handle is recorded even after a failed call, since EXPECT_EQ lets the test run on; a
        // null then reaches TearDown, where results are not checked.
        opened.push_back(key);
        return key;
    }

    HKEY open(std::string_view path, DWORD access = KEY_READ) {
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, path, access, &key), ERROR_SUCCESS) << path;
        opened.push_back(key);
        return key;
    }

    static LONG set(HKEY key, std::string_view name, DWORD type, const std::string& bytes) {
        return RegSetValueEx(key, name, type, bytes.data(), static_cast<DWORD>(bytes.size()));
    }

    // The value's type and bytes, read with a buffer of exactly its size.
    static std::pair<DWORD, std::string> query(HKEY key, std::string_view name) {
        DWORD type = 0, size = 0;
        // Asking without a buffer reports the size alone, which is then used to make a buffer with
        // no byte to spare.
        EXPECT_EQ(RegQueryValueEx(key, name, &type, nullptr, &size), ERROR_SUCCESS) << name;
        std::string bytes(size, '\0');
        EXPECT_EQ(RegQueryValueEx(key, name, &type, bytes.data(), &size), ERROR_SUCCESS) << name;
        // The second call writes the size again, and the string is cut to that, so a shorter
        // answer would show up as a difference.
        bytes.resize(size);
        return {type, bytes};
    }

    // Makes this process read the store file again, as another process would: the same bytes
    // written as a new file.
    void rereadFromFile() {
        const std::string bytes = readFile(storePath());
        const std::string tmp = dir.file("rewrite.tmp");
        overwriteInPlace(tmp, bytes);
        // The rename puts a new file under the old name in one step. The bytes are the same, so
        // only the file's identity tells the store that it should read again.
        ASSERT_EQ(rename(tmp.c_str(), storePath().c_str()), 0);
    }

    void TearDown() override {
        // Results are ignored on purpose: tests delete keys whose handles are still listed here.
        for (HKEY key : opened) RegCloseKey(key);
    }

    qbtest::TempDir dir;
    // Built after dir, whose path it reads; the two lines cannot change places.
    qbtest::ScopedEnv env{"QUILLBEAM_REGISTRY_DIR", dir.path()};
    std::vector<HKEY> opened;
};

// ---- values and names ----

struct TypedValue {
    std::string name;
    DWORD type;
    std::string bytes;
};

const std::vector<TypedValue>& typedValues() {
    // The list is built once, on first use. Its order matters, because the test compares the
    // listed values with it position by position.
    static const std::vector<TypedValue> values = [] {
        std::string allBytes;
        // One value holds each byte from 0 to 255, so no byte can be lost or changed in the file
        // unnoticed.
        for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
        return std::vector<TypedValue>{
            {"Text", REG_SZ, "hello world\0"s},
            {"", REG_SZ, "the default value\0"s},
            {"EmptyText", REG_SZ, "\0"s},
            {"NoBytes", REG_SZ, ""},
            {"NoClosingZero", REG_SZ, "abc"},
            {"InnerZero", REG_SZ, "a\0b\0"s},
            {"TwoClosingZeros", REG_SZ, "ab\0\0"s},
            {"Awkward \"quoted\" \\ name\nwith\r\tcontrols", REG_SZ, "say \"hi\"\\n\r\n\t end\0"s},
            {"Caf\xe9 \xff\x80", REG_SZ, "na\xefve \x81\xfe\x7f\x01\0"s},
            {"@", REG_SZ, "not the default\0"s},
            {"%percent%]", REG_SZ, "%TEMP%\0"s},
            {"Expand", REG_EXPAND_SZ, "%HOME%\\x\0"s},
            {"ExpandOdd", REG_EXPAND_SZ, "no zero"},
            {"Number", REG_DWORD, "\x2a\x00\x00\x80"s},
            {"ShortNumber", REG_DWORD, "\x01\x02\x03"s},
            {"Binary", REG_BINARY, allBytes},
            {"EmptyBinary", REG_BINARY, ""},
            {"Unknown", 0x1234, "\x00\xff raw\n"s},
            {"None", REG_NONE, "\x05"},
            {"Multi", REG_MULTI_SZ, "one\0two\0\0"s},
            {"Quad", REG_QWORD, "\x01\x02\x03\x04\x05\x06\x07\x08"},
            {"BigType", 0xFFFFFFFFu, "x"},
        };
    }();
    return values;
}

TEST_F(RegistryTest, EveryTypeSurvivesAReloadFromTheFileByteForByte) {
    HKEY key = create("Software\\Kestrelwick\\Types");
    for (const TypedValue& v : typedValues()) ASSERT_EQ(set(key, v.name, v.type, v.bytes), ERROR_SUCCESS) << v.name;
    rereadFromFile();
    const std::vector<RegValue> listed = RegListValues(key);
    ASSERT_EQ(listed.size(), typedValues().size());
    // Values are expected in the order they were set, so index i must name the same value in both
    // lists.
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const TypedValue& v = typedValues()[i];
        EXPECT_EQ(listed[i].name, v.name);
        EXPECT_EQ(listed[i].type, v.type) << v.name;
        EXPECT_EQ(listed[i].data, v.bytes) << v.name;
        // The value is also looked up by name, because listing and querying are separate ways to
        // the same data.
        EXPECT_EQ(query(key, v.name), std::make_pair(v.type, v.bytes)) << v.name;
    }
    // The file stays readable: plain text values are written as text.
    const std::string file = readFile(storePath());
    EXPECT_NE(file.find("[HKEY_CURRENT_USER\\Software\\Kestrelwick\\Types]\n"), std::string::npos);
    EXPECT_NE(file.find("\"Text\"=\"hello world\"\n"), std::string::npos);
    EXPECT_NE(file.find("@=\"the default value\"\n"), std::string::npos);
    // The bytes 2a 00 00 80 are a number with its lowest byte first, so the file shows 8000002a.
    EXPECT_NE(file.find("\"Number\"=dword:8000002a\n"), std::string::npos);
    // A type without a name of its own is written as its number in hex, followed by the raw bytes:
    // 20 72 61 77 is a space and "raw", and 0a is the line break.
    EXPECT_NE(file.find("\"Unknown\"=hex(1234):00,ff,20,72,61,77,0a\n"), std::string::npos);
}

TEST_F(RegistryTest, KeyNamesWithAnyByteSurviveAReload) {
    const std::vector<std::string> names = {"plain",     "with space ", " lead",   "]bracket]", "[open",    "100%",
                                            "new\nline", "caf\xe9\xff", "quote\"", "@",         "tab\there"};
    HKEY parent = create("Software\\Odd");
    for (const std::string& name : names) {
        HKEY sub = nullptr;
        ASSERT_EQ(RegCreateKeyEx(parent, name, KEY_ALL_ACCESS, &sub), ERROR_SUCCESS) << name;
        EXPECT_EQ(RegSetString(sub, "Name", name), ERROR_SUCCESS);
        RegCloseKey(sub);
    }
    rereadFromFile();
    // Both the bytes of the names and the order of creation have to come back.
    EXPECT_EQ(RegListSubKeys(parent), names);
    for (const std::string& name : names) {
        HKEY sub = nullptr;
        ASSERT_EQ(RegOpenKeyEx(parent, name, KEY_READ, &sub), ERROR_SUCCESS) << name;
        EXPECT_EQ(RegGetString(sub, "Name"), name);
        RegCloseKey(sub);
    }
}

TEST_F(RegistryTest, EmptyKeysPersist) {
    create("Software\\Empty\\Deeper");
    rereadFromFile();
    HKEY key = open("Software\\Empty\\Deeper");
    EXPECT_TRUE(RegListValues(key).empty());
    // Creating the deeper key also made the key above it, and neither needs a value to be written
    // to the file.
    EXPECT_EQ(RegListSubKeys(open("Software\\Empty")), std::vector<std::string>{"Deeper"});
}

TEST_F(RegistryTest, NamesMatchWithoutAsciiCaseAndKeepTheirFirstSpelling) {
    HKEY key = create("Software\\MixedCase");
    DWORD disposition = 0;
    HKEY again = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\mixedcase", KEY_ALL_ACCESS, &again, &disposition),
              ERROR_SUCCESS);
    opened.push_back(again);
    // The disposition tells a caller whether the key was new. A path that differs only in case has
    // to count as already there.
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(RegListSubKeys(open("software")), std::vector<std::string>{"MixedCase"});

    ASSERT_EQ(RegSetString(key, "Value", "first"), ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(again, "VALUE", "second"), ERROR_SUCCESS);
    const std::vector<RegValue> values = RegListValues(key);
    // The write through the second handle changed the existing value and did not add one beside
    // it, so there is one value with the first name and the second text.
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].name, "Value");
    EXPECT_EQ(RegGetString(key, "vAlUe"), "second");

    // Only ASCII letters fold: bytes of other code pages are compared as they are.
    ASSERT_EQ(RegSetString(key, "\xc9t\xe9", "upper"), ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(key, "\xe9t\xe9", "lower"), ERROR_SUCCESS);
    // The two accented names differ in their first byte, 0xC9 against 0xE9. They stay apart, which
    // together with "Value" makes three.
    EXPECT_EQ(RegListValues(key).size(), 3u);
    // The T folds to t while the bytes 0xC9 and 0xE9 must match exactly, so this finds the first
    // of the two names.
    EXPECT_EQ(RegGetString(key, "\xc9T\xe9"), "upper");
}

TEST_F(RegistryTest, CreationOrderIsKeptWhenAValueIsReplaced) {
    HKEY key = create("Software\\Order");
    for (const char* name : {"zeta", "alpha", "mid"}) ASSERT_EQ(RegSetString(key, name, name), ERROR_SUCCESS);
    // The replacement changes the type from string to number as well as the data. The value must
    // still keep its place between zeta and mid, and its first spelling.
    ASSERT_EQ(RegSetDword(key, "ALPHA", 7), ERROR_SUCCESS);
    for (const char* sub : {"Zulu", "Alpha", "Mike"}) create("Software\\Order\\"s + sub);
    rereadFromFile();

    std::vector<std::string> names;
    for (const RegValue& v : RegListValues(key)) names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::string>{"zeta", "alpha", "mid"}));
    EXPECT_EQ(RegGetDword(key, "alpha"), 7u);
    EXPECT_EQ(RegListSubKeys(key), (std::vector<std::string>{"Zulu", "Alpha", "Mike"}));

    // A value deleted and written again goes to the end.
    ASSERT_EQ(RegDeleteValue(key, "zeta"), ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(key, "zeta", "back"), ERROR_SUCCESS);
    names.clear();
    for (const RegValue& v : RegListValues(key)) names.push_back(v.name);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "mid", "zeta"}));
}

TEST_F(RegistryTest, ConveniencesReadOnlyTheirOwnTypes) {
    HKEY key = create("Software\\Conv");
    ASSERT_EQ(RegSetString(key, "s", "text"), ERROR_SUCCESS);
    // RegSetString stores the closing zero with the text, so four letters become five bytes.
    EXPECT_EQ(query(key, "s"), std::make_pair(REG_SZ, "text\0"s));
    ASSERT_EQ(RegSetDword(key, "d", 0x01020304), ERROR_SUCCESS);
    // The number is stored with its lowest byte first: 0x01020304 becomes 04 03 02 01.
    EXPECT_EQ(query(key, "d"), std::make_pair(REG_DWORD, "\x04\x03\x02\x01"s));
    ASSERT_EQ(set(key, "x", REG_EXPAND_SZ, "a\0b\0"s), ERROR_SUCCESS);
    ASSERT_EQ(set(key, "bin", REG_BINARY, "abc"), ERROR_SUCCESS);
    ASSERT_EQ(set(key, "short", REG_DWORD, "\x01\x02"), ERROR_SUCCESS);

    // Text is read up to the first zero, so "a", zero, "b" gives only "a".
    EXPECT_EQ(RegGetString(key, "x"), "a");
    // Bytes of a binary value are not handed out as text, even when they would read well as such.
    EXPECT_EQ(RegGetString(key, "bin"), std::nullopt);
    EXPECT_EQ(RegGetString(key, "d"), std::nullopt);
    EXPECT_EQ(RegGetString(key, "missing"), std::nullopt);
    EXPECT_EQ(RegGetDword(key, "d"), 0x01020304u);
    // Two bytes are not a whole DWORD. The call reports no value and does not fill up the missing
    // half.
    EXPECT_EQ(RegGetDword(key, "short"), std::nullopt);
    EXPECT_EQ(RegGetDword(key, "s"), std::nullopt);
}

// ---- paths and roots ----

TEST_F(RegistryTest, PathsTolerateRepeatedAndTrailingBackslashes) {
    // Runs of backslashes count as one and those at the end are dropped, so the path leads to
    // Software\Spaced\Key.
    HKEY key = create("Software\\\\Spaced\\\\\\Key\\\\");
    ASSERT_EQ(RegSetString(key, "v", "1"), ERROR_SUCCESS);
    EXPECT_EQ(RegGetString(open("Software\\Spaced\\Key"), "v"), "1");
    EXPECT_EQ(RegListSubKeys(open("Software\\Spaced")), std::vector<std::string>{"Key"});
    // An empty sub-key opens the parent again.
    HKEY same = nullptr;
    ASSERT_EQ(RegOpenKeyEx(key, "", KEY_READ, &same), ERROR_SUCCESS);
    EXPECT_EQ(RegGetString(same, "v"), "1");
    RegCloseKey(same);
    // A leading backslash names an empty key: refused as Win32 does.
    HKEY bad = reinterpret_cast<HKEY>(&bad);
    EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "\\Software\\X", KEY_ALL_ACCESS, &bad), ERROR_BAD_PATHNAME);
    EXPECT_EQ(bad, nullptr);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "\\Software", KEY_READ, &bad), ERROR_BAD_PATHNAME);
}

TEST_F(RegistryTest, RootsAreSeparateAndNamedByTheirFullNames) {
    struct Case {
        const char* name;
        HKEY root;
    } cases[] = {{"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
                 {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
                 {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
                 {"HKEY_USERS", HKEY_USERS},
                 {"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
                 {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
                 {"HKEY_DYN_DATA", HKEY_DYN_DATA}};
    for (const Case& c : cases) {
        EXPECT_EQ(RegRootFromName(c.name), c.root);
        EXPECT_EQ(RegRootName(c.root), c.name);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(c.root, "Shared\\Path", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        // Each root gets the same path but a different text. If two roots shared a tree, the later
        // write would replace the earlier one and the second loop would find it.
        EXPECT_EQ(RegSetString(key, "root", c.name), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    rereadFromFile();
    for (const Case& c : cases) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyEx(c.root, "Shared\\Path", KEY_READ, &key), ERROR_SUCCESS);
        EXPECT_EQ(RegGetString(key, "root"), c.name);
        RegCloseKey(key);
    }
    // Only full root names are known; the common short form gives null.
    EXPECT_EQ(RegRootFromName("HKCU"), nullptr);
    EXPECT_EQ(RegRootName(nullptr), "");
}

TEST(RegistryPaths, SplitFullPaths) {
    struct Case {
        const char* full;
        bool ok;
        HKEY root;
        const char* rest;
    } cases[] = {
        {"HKEY_CURRENT_USER\\Software\\Kestrelwick\\Quillbeam\\Settings", true, HKEY_CURRENT_USER,
         "Software\\Kestrelwick\\Quillbeam\\Settings"},
        {"HKEY_CLASSES_ROOT\\http\\shell\\open\\command", true, HKEY_CLASSES_ROOT, "http\\shell\\open\\command"},
        {"HKEY_LOCAL_MACHINE", true, HKEY_LOCAL_MACHINE, ""},
        {"HKEY_USERS\\", true, HKEY_USERS, ""},
        {"hkey_current_user\\X", true, HKEY_CURRENT_USER, "X"},
        {"HKEY_NOWHERE\\X", false, nullptr, ""},
        {"\\HKEY_CURRENT_USER\\X", false, nullptr, ""},
        {"", false, nullptr, ""},
    };
    for (const Case& c : cases) {
        HKEY root = nullptr;
        std::string rest;
        EXPECT_EQ(RegSplitPath(c.full, &root, &rest), c.ok) << c.full;
        // When the path is refused, both results have to be as they were set before the call: a
        // null root and an empty rest.
        EXPECT_EQ(root, c.root) << c.full;
        EXPECT_EQ(rest, c.rest) << c.full;
    }
}

// ---- result codes ----

TEST_F(RegistryTest, ResultCodes) {
    HKEY writable = create("Software\\Codes\\Child");
    ASSERT_EQ(RegSetString(writable, "v", "x"), ERROR_SUCCESS);
    HKEY readOnly = open("Software\\Codes\\Child", KEY_READ);
    HKEY parentReadOnly = open("Software\\Codes", KEY_READ);
    HKEY closed = nullptr;
    // Opened without the fixture's helper, so that the handle can be closed here and then used as
    // a stale one without being closed again at the end.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software", KEY_READ, &closed), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    // One byte more than the 255 allowed for a key name.
    const std::string longName(256, 'k');
    char name[64];
    DWORD nameLength = sizeof name;
    HKEY out = nullptr;
    const char data[] = "x";

    // The calls are stored as functions and run later, in the order of the table, against one
    // store. The handles and buffers are captured by reference, so they have to outlive the loop.
    // Adding a row that changes the store can alter what later rows and the checks after the loop
    // see.
    struct Case {
        const char* what;
        std::function<LONG()> call;
        LONG expected;
    } cases[] = {
        {"open a missing key", [&] { return RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Nope", KEY_READ, &out); },
         ERROR_FILE_NOT_FOUND},
        {"query a missing value", [&] { return RegQueryValueEx(writable, "nope", nullptr, nullptr, nullptr); },
         ERROR_FILE_NOT_FOUND},
        {"delete a missing value", [&] { return RegDeleteValue(writable, "nope"); }, ERROR_FILE_NOT_FOUND},
        {"delete a missing key", [&] { return RegDeleteKey(HKEY_CURRENT_USER, "Software\\Nope"); },
         ERROR_FILE_NOT_FOUND},
        {"delete a missing tree", [&] { return RegDeleteTree(HKEY_CURRENT_USER, "Software\\Nope"); },
         ERROR_FILE_NOT_FOUND},
        {"enumerate values past the end",
         [&] { return RegEnumValue(writable, 1, name, &(nameLength = sizeof name), nullptr, nullptr, nullptr); },
         ERROR_NO_MORE_ITEMS},
        {"enumerate keys past the end", [&] { return RegEnumKeyEx(writable, 0, name, &(nameLength = sizeof name)); },
         ERROR_NO_MORE_ITEMS},
        {"null handle", [&] { return RegSetString(nullptr, "v", "x"); }, ERROR_INVALID_HANDLE},
        {"closed handle", [&] { return RegQueryValueEx(closed, "v", nullptr, nullptr, nullptr); },
         ERROR_INVALID_HANDLE},
        {"close a closed handle", [&] { return RegCloseKey(closed); }, ERROR_INVALID_HANDLE},
        {"made-up handle", [&] { return RegEnumKeyEx(reinterpret_cast<HKEY>(&nameLength), 0, name, &nameLength); },
         ERROR_INVALID_HANDLE},
        {"close a predefined root", [&] { return RegCloseKey(HKEY_CURRENT_USER); }, ERROR_SUCCESS},
        {"set through a read-only handle", [&] { return RegSetString(readOnly, "v", "y"); }, ERROR_ACCESS_DENIED},
        {"delete a value through a read-only handle", [&] { return RegDeleteValue(readOnly, "v"); },
         ERROR_ACCESS_DENIED},
        {"create a new key through a read-only handle",
         [&] { return RegCreateKeyEx(parentReadOnly, "New", KEY_ALL_ACCESS, &out); }, ERROR_ACCESS_DENIED},
        {"delete a key through a read-only handle", [&] { return RegDeleteKey(parentReadOnly, "Child"); },
         ERROR_ACCESS_DENIED},
        {"delete a tree through a read-only handle", [&] { return RegDeleteTree(parentReadOnly, "Child"); },
         ERROR_ACCESS_DENIED},
        {"delete a key that has sub-keys", [&] { return RegDeleteKey(HKEY_CURRENT_USER, "Software\\Codes"); },
         ERROR_ACCESS_DENIED},
        {"delete a predefined root", [&] { return RegDeleteKey(HKEY_CURRENT_USER, ""); }, ERROR_ACCESS_DENIED},
        {"leading backslash", [&] { return RegDeleteKey(HKEY_CURRENT_USER, "\\Software\\Codes"); }, ERROR_BAD_PATHNAME},
        {"key name of 256 bytes", [&] { return RegCreateKeyEx(writable, longName, KEY_ALL_ACCESS, &out); },
         ERROR_INVALID_PARAMETER},
        {"zero byte in a value name", [&] { return RegSetString(writable, "a\0b"s, "x"); }, ERROR_INVALID_PARAMETER},
        {"zero byte in a key name", [&] { return RegCreateKeyEx(writable, "a\0b"s, KEY_ALL_ACCESS, &out); },
         ERROR_INVALID_PARAMETER},
        {"data missing", [&] { return RegSetValueEx(writable, "v", REG_BINARY, nullptr, 3); }, ERROR_INVALID_PARAMETER},
        {"data without a size", [&] { return RegQueryValueEx(writable, "v", nullptr, name, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"no result pointer", [&] { return RegOpenKeyEx(HKEY_CURRENT_USER, "Software", KEY_READ, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"open an existing key through a read-only handle",
         [&] {
             // KEY_READ is enough because the key exists, in spite of the different case, and
             // nothing is written. The row above that asks for a new key through the same handle
             // is refused.
             LONG rc = RegCreateKeyEx(parentReadOnly, "child", KEY_READ, &out);
             // Closed inside the call, because out is shared by other rows and the handle is not
             // in the fixture's list.
             RegCloseKey(out);
             return rc;
         },
         ERROR_SUCCESS},
        {"a value with no bytes", [&] { return RegSetValueEx(writable, "empty", REG_BINARY, data, 0); }, ERROR_SUCCESS},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
    // Nothing refused above changed the store.
    EXPECT_EQ(RegGetString(writable, "v"), "x");
    // Finding only Child shows two things at once: the refused creation of New left nothing
    // behind, and the refused deletions of Child did not take effect.
    EXPECT_EQ(RegListSubKeys(parentReadOnly), std::vector<std::string>{"Child"});
    EXPECT_EQ(RegListSubKeys(writable), std::vector<std::string>{});
}

TEST_F(RegistryTest, NamesUpToTheWin32LimitsAreAccepted) {
    HKEY key = create("Software\\Limits");
    const std::string keyName(255, 'k');
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKeyEx(key, keyName, KEY_ALL_ACCESS, &sub), ERROR_SUCCESS);
    RegCloseKey(sub);
    EXPECT_EQ(RegSetString(key, std::string(16383, 'v'), "x"), ERROR_SUCCESS);
    // The limit is checked from both sides: 16383 bytes is accepted and one more is refused.
    EXPECT_EQ(RegSetString(key, std::string(16384, 'v'), "x"), ERROR_INVALID_PARAMETER);
}

// ---- buffers ----

TEST_F(RegistryTest, QueryFillsOnlyBuffersBigEnough) {
    HKEY key = create("Software\\Buffers");
    ASSERT_EQ(set(key, "v", REG_SZ, "12345\0"s), ERROR_SUCCESS);
    ASSERT_EQ(set(key, "empty", REG_BINARY, ""), ERROR_SUCCESS);

    // The value has six bytes with its closing zero. Five is therefore one too few, and six is
    // just enough.
    struct Case {
        DWORD bufferSize;
        LONG expected;
        DWORD sizeAfter;
        bool filled;
    } cases[] = {{0, ERROR_MORE_DATA, 6, false},
                 {5, ERROR_MORE_DATA, 6, false},
                 {6, ERROR_SUCCESS, 6, true},
                 {100, ERROR_SUCCESS, 6, true}};
    for (const Case& c : cases) {
        char buffer[128];
        // The fill byte does not occur in the value, so each byte that the call writes can be
        // seen.
        std::memset(buffer, 0x55, sizeof buffer);
        DWORD type = 0, size = c.bufferSize;
        EXPECT_EQ(RegQueryValueEx(key, "v", &type, buffer, &size), c.expected) << c.bufferSize;
        // The size is set to what the value needs in both outcomes: after a refusal it tells the
        // caller what to provide, and with a buffer of 100 it tells how much was used.
        EXPECT_EQ(size, c.sizeAfter);
        EXPECT_EQ(type, REG_SZ);
        if (c.filled)
            EXPECT_EQ(std::string(buffer, 6), "12345\0"s);
        else
            EXPECT_EQ(std::string(buffer, 6), std::string(6, '\x55'));
        // Never a byte past the caller's size.
        for (std::size_t i = std::max<DWORD>(c.bufferSize, c.filled ? 6 : 0); i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], '\x55') << c.bufferSize;
    }
    // Size only, type only, nothing at all.
    DWORD size = 0, type = 0;
    EXPECT_EQ(RegQueryValueEx(key, "v", nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    // With neither a buffer nor a size the call still finds the value, so it can serve to test
    // whether a value exists.
    EXPECT_EQ(RegQueryValueEx(key, "v", &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(RegQueryValueEx(key, "v", nullptr, nullptr, nullptr), ERROR_SUCCESS);
    char one = 'z';
    size = 0;
    // A size of zero is enough for a value without bytes; the call succeeds and the caller's byte
    // stays as it was.
    EXPECT_EQ(RegQueryValueEx(key, "empty", &type, &one, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(one, 'z');
}

TEST_F(RegistryTest, EnumValueReportsTheSizesItNeeds) {
    HKEY key = create("Software\\Enum");
    ASSERT_EQ(set(key, "Name5", REG_BINARY, "0123456789"), ERROR_SUCCESS);

    // The name's size counts the closing zero on the way in but not on the way out after success.
    // "Name5" needs a buffer of 6 and then reports 5; when the call is refused, it reports the 6
    // that are needed.
    struct Case {
        DWORD nameBuffer;
        DWORD dataBuffer;
        LONG expected;
        DWORD nameAfter;
    } cases[] = {
        {5, 100, ERROR_MORE_DATA, 6},                              // no room for the name's 0
        {0, 100, ERROR_MORE_DATA, 6}, {6, 9, ERROR_MORE_DATA, 6},  // the name fits, the data does not
        {6, 10, ERROR_SUCCESS, 5},    {64, 64, ERROR_SUCCESS, 5},
    };
    for (const Case& c : cases) {
        char name[64], data[64];
        std::memset(name, 0x55, sizeof name);
        std::memset(data, 0x55, sizeof data);
        DWORD nameLength = c.nameBuffer, dataLength = c.dataBuffer, type = 0;
        EXPECT_EQ(RegEnumValue(key, 0, name, &nameLength, &type, data, &dataLength), c.expected)
            << c.nameBuffer << "/" << c.dataBuffer;
        EXPECT_EQ(nameLength, c.nameAfter);
        // The data size is reported as 10 in each row, even when it was the name that did not fit,
        // so that one refused call tells the caller both sizes.
        EXPECT_EQ(dataLength, 10u);
        EXPECT_EQ(type, REG_BINARY);
        if (c.expected == ERROR_SUCCESS) {
            EXPECT_EQ(std::string(name, 6), "Name5\0"s);
            EXPECT_EQ(std::string(data, 10), "0123456789");
        } else {
            // If either part does not fit, neither is written. In the row 6/9 the name would fit,
            // yet its buffer must stay untouched.
            EXPECT_EQ(name[0], '\x55');
            EXPECT_EQ(data[0], '\x55');
        }
        // Data fills at most 10 bytes and the name at most 6, so what lies behind them must still
        // hold the fill byte.
        for (std::size_t i = 10; i < sizeof data; ++i) ASSERT_EQ(data[i], '\x55');
        for (std::size_t i = 6; i < sizeof name; ++i) ASSERT_EQ(name[i], '\x55');
    }
    // With no data buffer the size alone is reported.
    char name[16];
    DWORD nameLength = sizeof name, dataLength = 0;
    EXPECT_EQ(RegEnumValue(key, 0, name, &nameLength, nullptr, nullptr, &dataLength), ERROR_SUCCESS);
    EXPECT_EQ(dataLength, 10u);
    // Retrying with the sizes reported succeeds.
    nameLength = 1;
    dataLength = 1;
    char data[16];
    ASSERT_EQ(RegEnumValue(key, 0, name, &nameLength, nullptr, data, &dataLength), ERROR_MORE_DATA);
    // The refused call left 6 and 10 in the two variables, and they are passed on here unchanged.
    // The usual loop of asking and trying again therefore ends on the second call.
    EXPECT_EQ(RegEnumValue(key, 0, name, &nameLength, nullptr, data, &dataLength), ERROR_SUCCESS);
}

TEST_F(RegistryTest, EnumKeyAndInfoReportNameLengths) {
    HKEY key = create("Software\\EnumKeys");
    create("Software\\EnumKeys\\abc");
    create("Software\\EnumKeys\\abcdefg");
    ASSERT_EQ(set(key, "long value name", REG_BINARY, std::string(300, 'x')), ERROR_SUCCESS);
    ASSERT_EQ(set(key, "v", REG_SZ, "hi\0"s), ERROR_SUCCESS);

    char name[8];
    std::memset(name, 0x55, sizeof name);
    // Seven is the length of "abcdefg" without its closing zero, one byte too few. The refused
    // call puts 8 into the variable, and the next call uses that.
    DWORD nameLength = 7;
    EXPECT_EQ(RegEnumKeyEx(key, 1, name, &nameLength), ERROR_MORE_DATA);
    EXPECT_EQ(nameLength, 8u);
    EXPECT_EQ(name[0], '\x55');
    EXPECT_EQ(RegEnumKeyEx(key, 1, name, &nameLength), ERROR_SUCCESS);
    EXPECT_EQ(nameLength, 7u);
    EXPECT_EQ(std::string(name, 8), "abcdefg\0"s);

    DWORD subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    // Lengths leave out the closing zero of names: 7 for "abcdefg" and 15 for "long value name".
    // The largest data, 300 bytes, is a plain count of stored bytes.
    ASSERT_EQ(RegQueryInfoKey(key, &subKeys, &maxSub, &values, &maxName, &maxData), ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 2u);
    EXPECT_EQ(maxSub, 7u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 15u);
    EXPECT_EQ(maxData, 300u);
    // Each result pointer may be null, so callers can ask for just the counts they want.
    EXPECT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
}

// The loops that later code runs over a key end, however the key changes under them.
TEST_F(RegistryTest, DeletingByIndexZeroEmptiesAKey) {
    HKEY key = create("Software\\Crash\\Files");
    for (int i = 0; i < 20; ++i) ASSERT_EQ(RegSetString(key, "file_name_" + std::to_string(i), "x"), ERROR_SUCCESS);
    int deleted = 0;
    // The loop has its own limit, so a deletion that reported success without taking effect would
    // fail the count below and not run for ever.
    for (int guard = 0; guard < 100; ++guard) {
        char name[1024];
        DWORD nameLength = sizeof name;
        // Index 0 is asked for each time, because a deletion moves the values behind it one place
        // forward. Counting the index up would skip every second value.
        const LONG rc = RegEnumValue(key, 0, name, &nameLength, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        // After success nameLength leaves out the closing zero, which must not become part of the
        // name, as a zero byte in a name is refused.
        ASSERT_EQ(RegDeleteValue(key, std::string_view(name, nameLength)), ERROR_SUCCESS);
        ++deleted;
    }
    EXPECT_EQ(deleted, 20);
    EXPECT_TRUE(RegListValues(key).empty());
}

// ---- deleting ----

TEST_F(RegistryTest, DeleteKeyAndTree) {
    create("Software\\Del\\A\\Leaf");
    create("Software\\Del\\B");
    HKEY del = create("Software\\Del");
    ASSERT_EQ(RegSetString(del, "kept", "yes"), ERROR_SUCCESS);

    // A key with sub-keys is refused here. Leaf has to go first, after which the same call
    // succeeds two lines below.
    EXPECT_EQ(RegDeleteKey(del, "A"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(del, "a\\LEAF"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(del, "A"), ERROR_SUCCESS);
    EXPECT_EQ(RegListSubKeys(del), std::vector<std::string>{"B"});

    create("Software\\Del\\C\\D\\E");
    // RegDeleteTree has no such condition: it takes C together with D and E in one call.
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Del\\C"), ERROR_SUCCESS);
    rereadFromFile();
    // Checked through the old handle after a reload, which shows that the deletion reached the
    // file and that the handle still finds its key there.
    EXPECT_EQ(RegListSubKeys(del), std::vector<std::string>{"B"});
    EXPECT_EQ(RegGetString(del, "kept"), "yes");

    // An empty sub-key empties the key and keeps it.
    EXPECT_EQ(RegDeleteTree(del, ""), ERROR_SUCCESS);
    EXPECT_TRUE(RegListSubKeys(del).empty());
    EXPECT_TRUE(RegListValues(del).empty());
    // The key itself survived being emptied, so its handle still takes writes.
    EXPECT_EQ(RegSetString(del, "after", "1"), ERROR_SUCCESS);

    // RegDeleteKey with an empty sub-key deletes the handle's own key.
    HKEY own = create("Software\\Del\\Self");
    EXPECT_EQ(RegDeleteKey(own, ""), ERROR_SUCCESS);
    EXPECT_EQ(RegListSubKeys(del), std::vector<std::string>{});
}

TEST_F(RegistryTest, HandlesOfADeletedKeySayKeyDeleted) {
    HKEY key = create("Software\\Gone\\Key");
    HKEY below = create("Software\\Gone\\Key\\Below");
    HKEY sibling = create("Software\\Gone\\Other");
    // Only the first of the three keys is named, but the one below it goes too. The sibling must
    // not be touched.
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Gone\\Key"), ERROR_SUCCESS);
    // Made again under the same name: the old handles still refer to the deleted key.
    create("Software\\Gone\\Key\\Below");

    char name[32];
    DWORD nameLength = sizeof name;
    HKEY out = nullptr;
    // Both handles must keep reporting the deletion although keys with the same paths exist again.
    // Finding a key by its path alone would wrongly bring the handles back to life.
    for (HKEY h : {key, below}) {
        EXPECT_EQ(RegSetString(h, "v", "x"), ERROR_KEY_DELETED);
        EXPECT_EQ(RegQueryValueEx(h, "v", nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
        EXPECT_EQ(RegEnumValue(h, 0, name, &nameLength, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
        EXPECT_EQ(RegEnumKeyEx(h, 0, name, &nameLength), ERROR_KEY_DELETED);
        EXPECT_EQ(RegCreateKeyEx(h, "Sub", KEY_ALL_ACCESS, &out), ERROR_KEY_DELETED);
        EXPECT_EQ(RegOpenKeyEx(h, "", KEY_READ, &out), ERROR_KEY_DELETED);
        EXPECT_EQ(RegDeleteValue(h, "v"), ERROR_KEY_DELETED);
        EXPECT_EQ(RegQueryInfoKey(h, nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    }
    // A key beside the deleted one goes on working through its old handle.
    EXPECT_EQ(RegSetString(sibling, "v", "x"), ERROR_SUCCESS);
    // The key made again counts as new, so it is listed after Other although its name was there
    // first.
    EXPECT_EQ(RegListSubKeys(open("Software\\Gone")), (std::vector<std::string>{"Other", "Key"}));
}

TEST_F(RegistryTest, AKeyDeletedByAnotherProcessSaysKeyDeleted) {
    HKEY key = create("Software\\Shared\\Doomed");
    ASSERT_EQ(RegSetString(key, "v", "x"), ERROR_SUCCESS);
    // The child deletes the parent key of the one held here, so the loss has to be noticed from
    // the file and for a key that was not named itself.
    const pid_t child =
        runInChild([] { return RegDeleteTree(HKEY_CURRENT_USER, "Software\\Shared") == ERROR_SUCCESS ? 0 : 1; });
    ASSERT_EQ(waitForChild(child), 0);
    EXPECT_EQ(RegQueryValueEx(key, "v", nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    // Closing has to work for a deleted key too, or its handle could not be given back.
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The handle was just closed and is the only one recorded, so the list is emptied to keep
    // TearDown from closing it again.
    opened.clear();
}

// ---- the file ----

TEST_F(RegistryTest, FolderAndFilesArePrivate) {
    const std::string folder = dir.file("made/on/demand");
    qbtest::ScopedEnv moved("QUILLBEAM_REGISTRY_DIR", folder);
    // With no umask, a file or folder gets just the mode that was asked for, so the modes checked
    // below are the store's own choice. The old mask comes back right after the call, before an
    // assertion can leave the test.
    const mode_t oldMask = umask(0);
    HKEY key = nullptr;
    const LONG rc = RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Private", KEY_ALL_ACCESS, &key);
    umask(oldMask);
    ASSERT_EQ(rc, ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(RegStorePath(), folder + "/registry.txt");

    struct stat st {};
    for (const char* d : {"made", "made/on", "made/on/demand"}) {
        ASSERT_EQ(stat(dir.file(d).c_str(), &st), 0) << d;
        // The mask takes in the set-id and sticky bits, so the mode must be exactly 0700 at each
        // of the three levels made by the call.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << d;
    }
    for (const char* f : {"registry.txt", "registry.txt.bak", "registry.txt.lock"}) {
        ASSERT_EQ(stat((folder + "/" + f).c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << f;
    }
    // Nothing else is left in the folder.
    std::vector<std::string> files = filesIn(folder);
    // A folder lists its files in no fixed order, so the names are sorted before they are
    // compared.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"registry.txt", "registry.txt.bak", "registry.txt.lock"}));
}

TEST_F(RegistryTest, TheFolderIsFlushedAfterTheStoreIsRenamedIntoIt) {
    // What the store file holds each time its folder is flushed.
    std::vector<std::pair<std::string, std::string>> flushes;
    // The observer reads the store at the moment of the flush, which makes the order of the steps
    // visible: a flush before the rename would still see the old contents.
    regfile::SetFolderSyncObserver(
        [&](const std::string& folder) { flushes.emplace_back(folder, readFile(storePath())); });
    HKEY key = create("Software\\Durable");
    ASSERT_EQ(RegSetString(key, "value", "new"), ERROR_SUCCESS);
    // The observer refers to local variables of this test, so it has to be taken away before they
    // go out of scope.
    regfile::SetFolderSyncObserver(nullptr);

    ASSERT_FALSE(flushes.empty());
    // The last flush belongs to the last write, the one that set the value.
    EXPECT_EQ(flushes.back().first, dir.path());
    // The flush comes after the rename: the folder already names the new file.
    EXPECT_NE(flushes.back().second.find("\"value\"=\"new\""), std::string::npos) << flushes.back().second;
}

TEST_F(RegistryTest, ANamedPipeOrFolderInTheStoresPlaceDoesNotHang) {
    for (const char* kind : {"pipe", "folder"}) {
        SCOPED_TRACE(kind);
        qbtest::TempDir other;
        qbtest::ScopedEnv moved("QUILLBEAM_REGISTRY_DIR", other.path());
        const std::string store = other.file("registry.txt");
        if (std::string(kind) == "pipe")
            ASSERT_EQ(mkfifo(store.c_str(), 0600), 0);
        else
            ASSERT_EQ(mkdir(store.c_str(), 0700), 0);
        // The calls run in another thread, because opening a pipe for reading can wait for a
        // writer without end. This thread can then give up after ten seconds and report it.
        auto calls = std::async(std::launch::async, [] {
            HKEY key = nullptr;
            const LONG read = RegOpenKeyEx(HKEY_CURRENT_USER, "Software", KEY_READ, &key);
            const LONG write = RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\New", KEY_ALL_ACCESS, &key);
            return std::make_pair(read, write);
        });
        if (calls.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the store waits for a writer";
            // Let every waiting reader go: a writer appears and leaves at once.
            for (int i = 0; i < 4; ++i) {
                // Opening the write end lets a reader that waits on the pipe go on, and closing it
                // gives the reader an end of file. With O_NONBLOCK the open fails when no reader
                // is there and does not wait itself.
                const int fd = ::open(store.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        // get waits for the thread, so it must come after the readers were let go, and before the
        // variable and folder of this round disappear.
        const auto [read, write] = calls.get();
        // For reading, something that is not a plain file counts as a store without the key. A
        // write is refused, so the pipe or folder is not replaced.
        EXPECT_EQ(read, ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(write, ERROR_CANTWRITE);
    }
}

TEST_F(RegistryTest, ReadsDoNotCreateAnything) {
    const std::string folder = dir.file("absent");
    qbtest::ScopedEnv moved("QUILLBEAM_REGISTRY_DIR", folder);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software", KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(RegListSubKeys(HKEY_CURRENT_USER).empty());
    struct stat st {};
    // Neither opening a missing key nor listing a root may make the folder, so reading leaves no
    // trace on the disk.
    EXPECT_NE(stat(folder.c_str(), &st), 0);
}

TEST_F(RegistryTest, TheEnvironmentVariableMovesTheStore) {
    qbtest::TempDir other;
    HKEY key = create("Software\\Moved");
    ASSERT_EQ(RegSetString(key, "where", "first"), ERROR_SUCCESS);
    {
        // The slash at the end checks that the store path does not get two of them.
        qbtest::ScopedEnv moved("QUILLBEAM_REGISTRY_DIR", other.path() + "/");
        EXPECT_EQ(RegStorePath(), other.path() + "/registry.txt");
        HKEY there = nullptr;
        // The key exists in the first store only. Not finding it here shows that the change of
        // folder is noticed within the same process.
        EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Moved", KEY_READ, &there), ERROR_FILE_NOT_FOUND);
        ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Moved", KEY_ALL_ACCESS, &there), ERROR_SUCCESS);
        EXPECT_EQ(RegSetString(there, "where", "second"), ERROR_SUCCESS);
        RegCloseKey(there);
    }
    // The block has ended and the variable is back, so the handle from the beginning must again
    // read from the first store and not the text written in between.
    EXPECT_EQ(RegGetString(key, "where"), "first");
    EXPECT_NE(readFile(other.file("registry.txt")).find("\"where\"=\"second\""), std::string::npos);
}

TEST(RegistryStorePath, FollowsTheEnvironment) {
    // The store's own variable goes before XDG_CONFIG_HOME, and that goes before HOME. A relative
    // XDG folder is passed over, and the name Kestrelwick is added only on the two fallback ways,
    // not below the store's own folder.
    struct Case {
        const char* registryDir;
        const char* xdg;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/r/dir", "/x", "/h", "/r/dir/registry.txt"},
        {"", "/x/config", "/h", "/x/config/Kestrelwick/registry.txt"},
        {"", "relative/config", "/h", "/h/.config/Kestrelwick/registry.txt"},
        {"", "", "/home/u", "/home/u/.config/Kestrelwick/registry.txt"},
    };
    for (const Case& c : cases) {
        qbtest::ScopedEnv r("QUILLBEAM_REGISTRY_DIR", c.registryDir);
        qbtest::ScopedEnv x("XDG_CONFIG_HOME", c.xdg);
        qbtest::ScopedEnv h("HOME", c.home);
        EXPECT_EQ(RegStorePath(), c.expected);
    }
}

TEST_F(RegistryTest, AHandEditedFileIsRead) {
    // Written before any call to the store in this test, so the first open has to read it. It
    // mixes line ends, spaces around the equals sign, a list continued on a second line and a last
    // line that closes the store.
    overwriteInPlace(storePath(),
                     "; written by hand\r\n"
                     "[HKEY_CURRENT_USER\\Software\\Kestrelwick\\Quillbeam]\r\n"
                     "\"AddAuctions\"=\"111,222\"\r\n"
                     "  \"Spaced\" = dword:2a   \r\n"
                     "\"\"=\"default\"\n"
                     "\"Long\"=hex:01,02,\\\n"
                     "    03,04\n"
                     "\"Expand\"=expand:\"%HOME%\"\n"
                     "[HKEY_CLASSES_ROOT\\http\\shell\\open\\command]\n"
                     "@=\"\\\"/usr/bin/browser\\\" %1\"\n"
                     "; end of store (keep this line last)\n");
    HKEY key = open("Software\\Kestrelwick\\Quillbeam");
    EXPECT_EQ(RegGetString(key, "AddAuctions"), "111,222");
    // The name is looked up in lower case, and the hex digits 2a make 42.
    EXPECT_EQ(RegGetDword(key, "spaced"), 42u);
    EXPECT_EQ(RegGetString(key, ""), "default");
    EXPECT_EQ(query(key, "Long"), std::make_pair(REG_BINARY, "\x01\x02\x03\x04"s));
    // The file holds the text without its closing zero; reading adds it, so the data equals what a
    // write through the calls would store.
    EXPECT_EQ(query(key, "Expand"), std::make_pair(REG_EXPAND_SZ, "%HOME%\0"s));
    HKEY command = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, "http\\shell\\open\\command", KEY_READ, &command), ERROR_SUCCESS);
    EXPECT_EQ(RegGetString(command, ""), "\"/usr/bin/browser\" %1");
    RegCloseKey(command);
}

TEST_F(RegistryTest, AFailedDiskWriteLeavesTheFileAsItWas) {
    HKEY key = create("Software\\Full");
    ASSERT_EQ(RegSetString(key, "small", "1"), ERROR_SUCCESS);
    const std::string before = readFile(storePath());

    // No file may grow past a few bytes more than the store has now.
    struct sigaction ignore {
    }, old{};
    // Going over the file size limit raises SIGXFSZ, which would end the test program. Once
    // ignored, the write fails with an error that the store can report.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit oldLimit{};
    getrlimit(RLIMIT_FSIZE, &oldLimit);
    rlimit limit = oldLimit;
    // Only the soft limit is lowered, so it can be raised again afterwards. Sixteen bytes of room
    // are far too few for the 4096 bytes written next, which makes the write fail.
    limit.rlim_cur = before.size() + 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const LONG rc = set(key, "big", REG_BINARY, std::string(4096, 'x'));
    // The limit and the signal handling are put back before anything is checked, since the checks
    // may write output of their own.
    setrlimit(RLIMIT_FSIZE, &oldLimit);
    sigaction(SIGXFSZ, &old, nullptr);

    EXPECT_EQ(rc, ERROR_CANTWRITE);
    EXPECT_EQ(readFile(storePath()), before);
    // The failed value must not stay in memory either, or this process would see a value that the
    // file does not hold.
    EXPECT_EQ(RegQueryValueEx(key, "big", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegGetString(key, "small"), "1");
    std::vector<std::string> files = filesIn(dir.path());
    std::sort(files.begin(), files.end());
    // A new file that was begun and could not be finished must be removed again; only the three
    // usual names may remain.
    EXPECT_EQ(files, (std::vector<std::string>{"registry.txt", "registry.txt.bak", "registry.txt.lock"}));
    // And the store still takes writes afterwards.
    EXPECT_EQ(RegSetString(key, "later", "ok"), ERROR_SUCCESS);
}

// ---- damage ----

class RegistryDamageTest : public RegistryTest {
protected:
    void SetUp() override {
        HKEY key = create("Software\\Kestrelwick\\Quillbeam\\Settings");
        // The quotes in the values have to be escaped in the file, so some of the later cuts can
        // fall inside an escape.
        for (int i = 0; i < 12; ++i)
            ASSERT_EQ(RegSetString(key, "Setting" + std::to_string(i), "value \"" + std::to_string(i) + "\""),
                      ERROR_SUCCESS);
        ASSERT_EQ(set(key, "Columns", REG_BINARY, std::string(68, '\x11')), ERROR_SUCCESS);
        create("Software\\Kestrelwick\\Quillbeam\\Empty");
        HKEY other = create("Software\\Other");
        ASSERT_EQ(RegSetDword(other, "n", 5), ERROR_SUCCESS);
        // Taken after the last write, so the text and the first snapshot of a test describe the
        // same state.
        whole = readFile(storePath());
    }

    // Every value below Software, by path.
    std::vector<std::string> snapshot() {
        std::vector<std::string> out;
        std::function<void(HKEY, const std::string&)> walk = [&](HKEY key, const std::string& path) {
            // A key comes before its values, and those before its sub-keys, so the list has the
            // same order as long as the tree has. Tests compare whole lists and depend on that.
            out.push_back(path);
            for (const RegValue& v : RegListValues(key))
                out.push_back(path + "|" + v.name + "|" + std::to_string(v.type) + "|" + v.data);
            for (const std::string& sub : RegListSubKeys(key)) {
                HKEY h = nullptr;
                // A sub-key that cannot be opened is left out together with all below it.
                if (RegOpenKeyEx(key, sub, KEY_READ, &h) != ERROR_SUCCESS) continue;
                walk(h, path + "\\" + sub);
                RegCloseKey(h);
            }
        };
        walk(HKEY_CURRENT_USER, "HKCU");
        return out;
    }

    std::string whole;
};

TEST_F(RegistryDamageTest, AStoreCutShortLoadsItsLastWholeState) {
    // Taken before the file is touched; afterwards the damaged file alone could not supply it.
    const std::vector<std::string> expected = snapshot();
    // The cuts run from an empty file to one that lacks two bytes. Leaving off one byte is not
    // among them, since a store that lacks only its last line break still counts as whole.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, whole.size() / 4, whole.size() / 2, whole.size() * 3 / 4,
                            whole.size() - 10, whole.size() - 2}) {
        overwriteInPlace(storePath(), whole.substr(0, cut));
        // The complete state is expected at each cut, including the last value set. The copy in
        // registry.txt.bak must therefore be as new as the store itself, not one write behind.
        EXPECT_EQ(snapshot(), expected) << "cut at " << cut;
    }
}

TEST_F(RegistryDamageTest, WithoutABackupTheWholeRecordsBeforeTheDamageLoad) {
    const std::vector<std::string> full = snapshot();
    // Without the copy, the damaged text is the only source left.
    ASSERT_EQ(unlink(dir.file("registry.txt.bak").c_str()), 0);
    // A step of 7 keeps the test short and still lets the cuts fall at changing places in the
    // lines. The condition stops before a cut that would leave off only the last line break.
    for (std::size_t cut = 0; cut + 1 < whole.size(); cut += 7) {
        overwriteInPlace(storePath(), whole.substr(0, cut));
        const std::vector<std::string> loaded = snapshot();
        // A part of the full state: nothing invented, no value cut short.
        std::size_t at = 0;
        // The search in the full list moves only forward, so each item has to be found complete
        // and in the original order. A shortened value would match nothing and run to the end of
        // the list.
        for (const std::string& item : loaded) {
            while (at < full.size() && full[at] != item) ++at;
            ASSERT_LT(at, full.size()) << "cut at " << cut << ": unexpected " << item;
        }
    }
    // Cut just before the end line: everything is there.
    overwriteInPlace(storePath(), whole.substr(0, whole.find("; end of store")));
    EXPECT_EQ(snapshot(), full);
}

TEST_F(RegistryDamageTest, ADamagedFileIsKeptAsideBeforeTheNextWrite) {
    const std::vector<std::string> full = snapshot();
    ASSERT_EQ(unlink(dir.file("registry.txt.bak").c_str()), 0);
    // The bad line goes in at the middle, with a line break in front, so it can also split the
    // line it lands on.
    const std::string damaged = whole.substr(0, whole.size() / 2) + "\ngarbage line\n" + whole.substr(whole.size() / 2);
    overwriteInPlace(storePath(), damaged);
    const std::vector<std::string> partial = snapshot();
    EXPECT_LT(partial.size(), full.size());
    // Something beyond the first few keys has to be read, so a store that simply loads as nearly
    // empty does not pass.
    EXPECT_GT(partial.size(), 3u);

    // The first change after the damage has to put the damaged file aside before the new store
    // takes its name.
    HKEY key = create("Software\\After");
    ASSERT_EQ(RegSetString(key, "new", "1"), ERROR_SUCCESS);
    std::string kept;
    for (const std::string& name : filesIn(dir.path()))
        if (name.rfind("registry.txt.damaged-", 0) == 0) kept = name;
    ASSERT_FALSE(kept.empty());
    // The file put aside must be equal byte for byte, including what could not be read, so that it
    // can still be repaired by hand.
    EXPECT_EQ(readFile(dir.file(kept)), damaged);
    // The new store is whole and holds what was read plus the new key.
    const std::string now = readFile(storePath());
    EXPECT_NE(now.find("; end of store"), std::string::npos);
    std::vector<std::string> expected = partial;
    expected.push_back("HKCU\\Software\\After");
    expected.push_back("HKCU\\Software\\After|new|1|1"s + '\0');
    rereadFromFile();
    EXPECT_EQ(snapshot(), expected);
}

TEST_F(RegistryDamageTest, AnUnchangedWriteLeavesADamagedFileAlone) {
    // Forty bytes hold only the start of the text, so opening the key below depends on the copy in
    // registry.txt.bak.
    overwriteInPlace(storePath(), whole.substr(0, 40));
    HKEY key = open("Software\\Other", KEY_ALL_ACCESS);
    EXPECT_EQ(RegSetDword(key, "n", 5), ERROR_SUCCESS);  // the same value: nothing to write
    // The damaged file still has its forty bytes: a write that changes nothing must neither repair
    // nor move it.
    EXPECT_EQ(readFile(storePath()), whole.substr(0, 40));
}

// ---- several writers ----

TEST_F(RegistryTest, TwoProcessesAndTwoThreadsWritingAtOnceLoseNothing) {
    constexpr int kWrites = 40;
    create("Software\\Race");
    // The pipe holds the child back until both threads have been started, so that the three
    // writers overlap.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    // Each writer opens a handle of its own and uses names that no other writer uses, so a missing
    // value can only come from an overwritten store. The return codes tell which call failed.
    auto writer = [](const std::string& who) {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Race", KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return 1;
        for (int i = 0; i < kWrites; ++i) {
            if (RegSetString(key, who + "-" + std::to_string(i), who + " wrote " + std::to_string(i)) != ERROR_SUCCESS)
                return 2;
            if (RegSetDword(key, "last-" + who, static_cast<DWORD>(i)) != ERROR_SUCCESS) return 3;
        }
        RegCloseKey(key);
        return 0;
    };
    // The child is forked before the threads start, because a fork copies only the calling thread,
    // and locks held by others would stay locked in the child.
    const pid_t child = runInChild([&] {
        char c;
        // The child drops its copy of the write end; otherwise its read could not come to an end
        // if the parent went away without writing.
        close(go[1]);
        if (read(go[0], &c, 1) != 1) return 9;
        return writer("child");
    });
    close(go[0]);
    int threadResults[2] = {-1, -1};
    std::thread a([&] { threadResults[0] = writer("threadA"); });
    std::thread b([&] { threadResults[1] = writer("threadB"); });
    ASSERT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    a.join();
    b.join();
    // Checked after both threads were joined, since leaving the test with a running thread object
    // would end the program.
    ASSERT_EQ(waitForChild(child), 0);
    EXPECT_EQ(threadResults[0], 0);
    EXPECT_EQ(threadResults[1], 0);

    rereadFromFile();
    HKEY key = open("Software\\Race");
    // Each writer leaves 40 numbered values and one "last-" value, which makes 3 times 41, or 123.
    EXPECT_EQ(RegListValues(key).size(), 3u * (kWrites + 1));
    for (const std::string who : {"child", "threadA", "threadB"}) {
        for (int i = 0; i < kWrites; ++i)
            EXPECT_EQ(RegGetString(key, who + "-" + std::to_string(i)), who + " wrote " + std::to_string(i));
        // The "last-" value is replaced on each round, so it must hold the number of the last one,
        // 39.
        EXPECT_EQ(RegGetDword(key, "last-" + who), static_cast<DWORD>(kWrites - 1));
    }
    std::vector<std::string> files = filesIn(dir.path());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"registry.txt", "registry.txt.bak", "registry.txt.lock"}));
}

TEST_F(RegistryTest, ReadsSeeWritesOfAnotherProcess) {
    HKEY key = create("Software\\Seen");
    ASSERT_EQ(RegSetString(key, "v", "old"), ERROR_SUCCESS);
    // Reading once first makes sure that the old state has been loaded in this process before the
    // child changes the file.
    EXPECT_EQ(RegGetString(key, "v"), "old");
    const pid_t child = runInChild([] {
        HKEY k = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Seen", KEY_WRITE, &k) != ERROR_SUCCESS) return 1;
        return RegSetString(k, "v", "new") == ERROR_SUCCESS ? 0 : 2;
    });
    ASSERT_EQ(waitForChild(child), 0);
    // The same handle must give the new text without being opened again, so each read has to
    // notice that the file was changed.
    EXPECT_EQ(RegGetString(key, "v"), "new");
}

}  // namespace
