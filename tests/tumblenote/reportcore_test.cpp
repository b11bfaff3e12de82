// The report sender's core: the option store, the REGEDIT4 export, the system information, the
// command line, the crash-report request with the restart rule, and the report archive.
#include "Tumblenote/core/CommandLine.h"
#include "Tumblenote/core/RegistryExport.h"
#include "Tumblenote/core/ReportRequest.h"
#include "Tumblenote/core/ReportZip.h"
#include "Tumblenote/core/Settings.h"
#include "Tumblenote/core/SystemInfo.h"
#include "Tumblenote/core/UploadThread.h"
#include "platform/core/Clock.h"
#include "tests/crash/CrashTestSupport.h"
#include "tests/support/TimeScale.h"
#include "tests/tumblenote/TumblenoteFixture.h"
#include "tests/tumblenote/ZipEntries.h"

#include <minizip/unzip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

using namespace platform;
using namespace std::chrono_literals;
using tumblenote::CSettings;
using tumblenote::OPTION_FLAG_ORDINARY;
using tumblenote::OPTION_FLAG_SHARED;
using tumblenote::OPTION_LOADED;

namespace {

// Lies under HKEY_CURRENT_USER. Files and RegistryKeys are its subkeys, while the key of the
// shared options is a sibling: the same path with "Globals" joined on without a backslash.
constexpr char kRequestKey[] = "Software\\Kestrelwick\\Tumblenote\\Quillbeam";

// Adds nothing to the fixture; it gives these tests their suite name and CrashRequestTest its
// base.
class ReportCoreTest : public qbtest::TumblenoteFixture {};

// ---------------------------------------------------------------------------------------------
// Option store

TEST_F(ReportCoreTest, OptionStoreReadsSubKeysAsChildrenAndFindsOneNameDepthFirst) {
    HKEY key = Key(kRequestKey);
    HKEY files = Key(std::string(kRequestKey) + "\\Files");
    HKEY trees = Key(std::string(kRequestKey) + "\\RegistryKeys");
    RegSetString(key, "ModuleName", "/opt/q/Quillbeam");
    RegSetDword(key, "AutoRestart", 7);
    RegSetString(trees, "reg_key_0", "HKCU\\A");
    RegSetString(trees, "reg_key_1", "HKCU\\B");
    RegSetString(files, "only_in_files", "deep");
    // Low byte first: 0x34, 0x12 reads as 0x1234 once the two missing high bytes are taken as
    // zero.
    const uint8_t shortNumber[2] = {0x34, 0x12};
    RegSetValueEx(key, "Short", REG_BINARY, shortNumber, sizeof shortNumber);
    const std::string large(10000, 'x');
    RegSetString(key, "Large", large);
    for (HKEY k : {key, files, trees}) RegCloseKey(k);

    CSettings store;
    store.SetName(kReportOptionStoreName);
    // The root ends in a backslash here, while the other tests pass it without one; Load has to
    // accept both.
    store.SetRegistryRoot(HKEY_CURRENT_USER, std::string(kRequestKey) + "\\");
    ASSERT_EQ(store.Load(), ERROR_SUCCESS);
    // Only the subkeys Files and RegistryKeys count as children, not the values beside them.
    EXPECT_EQ(store.GetChildCount(), 2u);
    EXPECT_EQ(store.GetString("RegistryKeys\\reg_key_1"), "HKCU\\B");
    // A slash separates the parts of a name just as a backslash does.
    EXPECT_EQ(store.GetString("RegistryKeys/reg_key_0"), "HKCU\\A");
    EXPECT_EQ(store.GetString("only_in_files"), "deep") << "a one-part name is looked for in the children";
    EXPECT_EQ(store.GetString("ModuleName"), "/opt/q/Quillbeam");
    EXPECT_EQ(store.GetString("modulename"), "") << "names compare exactly";
    EXPECT_EQ(store.GetDWORD("AutoRestart"), 7u);
    // A missing number reads as 0 and a missing text as empty, so the value alone does not tell a
    // caller whether the option exists.
    EXPECT_EQ(store.GetDWORD("Missing"), 0u);
    EXPECT_EQ(store.GetString("Files\\Missing"), "");
    EXPECT_EQ(store.GetDWORD("Short"), 0x1234u) << "a value shorter than 4 bytes reads zero-filled";
    EXPECT_EQ(store.GetString("Large"), large) << "a value over 4096 bytes is read whole";
    EXPECT_EQ(store.GetString("ModuleName", OPTION_LOADED), "/opt/q/Quillbeam");
}

TEST_F(ReportCoreTest, SavingWithTheMaskRewritesEveryValueWithItsOwnType) {
    HKEY key = Key(kRequestKey);
    RegSetString(key, "ModuleName", "/opt/q/Quillbeam");
    RegSetDword(key, "AutoRestartMinDelay", 20000);
    // Three bytes fit neither a number nor a text, so a Save that forced values into one of those
    // types would change them.
    const uint8_t raw[3] = {1, 2, 3};
    RegSetValueEx(key, "Raw", REG_BINARY, raw, sizeof raw);
    const std::vector<RegValue> before = RegListValues(key);
    RegCloseKey(key);

    CSettings store;
    store.SetRegistryRoot(HKEY_CURRENT_USER, kRequestKey);
    ASSERT_EQ(store.Load(), ERROR_SUCCESS);
    EXPECT_TRUE(store.SetDWORD("AutoRestartLastRestartSec", 42));
    // The value is set all the same, as the read of NewNode at the end shows. The result tells
    // whether the node was already there: the new value in the root, one line up, gives true.
    EXPECT_FALSE(store.SetDWORD("NewNode\\Value", 1)) << "set in a node made by the call";
    ASSERT_EQ(store.Save(OPTION_FLAG_ORDINARY | OPTION_FLAG_SHARED), ERROR_SUCCESS);

    key = Key(kRequestKey);
    std::vector<RegValue> after = RegListValues(key);
    RegCloseKey(key);
    // The one extra value is AutoRestartLastRestartSec; the value of NewNode lies in a key of its
    // own and does not count here.
    ASSERT_EQ(after.size(), before.size() + 1);
    // Compared index by index, so the old values must also keep their order, with the new one
    // after them.
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_EQ(after[i].type, before[i].type);
        EXPECT_EQ(after[i].data, before[i].data);
    }
    EXPECT_EQ(after.back().name, "AutoRestartLastRestartSec");
    EXPECT_EQ(after.back().type, REG_DWORD);
    // Key creates a missing key, so the proof that Save wrote NewNode is the number read below,
    // not this open.
    HKEY made = Key(std::string(kRequestKey) + "\\NewNode");
    EXPECT_EQ(RegGetDword(made, "Value"), 1u);
    RegCloseKey(made);
}

TEST_F(ReportCoreTest, SharedOptionsAreOneValueForEveryStoreOfTheSameNameAndAreClampedWhenRead) {
    HKEY globals = Key(std::string(kRequestKey) + "Globals");
    RegSetString(globals, "Shared", "from registry");
    RegCloseKey(globals);
    // The name and both roots go in before Load, which works from them. The two stores get the
    // same name, and that is what makes them share.
    auto open = [](CSettings& store) {
        store.SetName(kReportOptionStoreName);
        store.SetRegistryRoot(HKEY_CURRENT_USER, kRequestKey);
        store.SetGlobalsRoot(HKEY_CURRENT_USER, std::string(kRequestKey) + "Globals");
        return store.Load();
    };
    CSettings first, second;
    ASSERT_EQ(open(first), ERROR_SUCCESS);
    ASSERT_EQ(open(second), ERROR_SUCCESS);
    EXPECT_EQ(second.GetString("Shared"), "from registry");
    // The size counts the terminating null: 7 letters and 1 make 8. GetString gives the text back
    // without it.
    first.SetValue("Shared", "changed", 8, REG_SZ);
    EXPECT_EQ(second.GetString("Shared"), "changed") << "the block is shared";

    // Another process may write any length into the block: reading never passes its 1023 bytes.
    tumblenote::COption* option = first.FindOption("Shared");
    ASSERT_NE(option, nullptr);
    ASSERT_TRUE(option->IsShared());
    // Fills the whole array, so that no null is left at which a reader could stop; only the clamp
    // on the length can end the read.
    std::memset(option->m_shared.view->value, 'z', sizeof option->m_shared.view->value);
    option->m_shared.view->length = 0xFFFFFFF0u;
    EXPECT_EQ(second.FindOption("Shared")->GetBytes().size(), 1023u);
    const std::string long2000(2000, 'q');
    // A text too long for the block is cut, not refused: 2000 bytes go in and the first 1023 come
    // back. No terminating null is passed this time.
    first.SetValue("Shared", long2000.data(), 2000, REG_SZ);
    EXPECT_EQ(second.GetString("Shared"), std::string(1023, 'q'));
}

// Three stores in one process play the runs. The registry text is changed while the first store
// holds the block, so that each later Load shows by its text whether it took the block or the
// registry.
TEST_F(ReportCoreTest, ASharedBlockLivesAsLongAsItsHoldersAndTheNextRunLoadsTheRegistry) {
    auto open = [](CSettings& store) {
        store.SetName(kReportOptionStoreName);
        store.SetRegistryRoot(HKEY_CURRENT_USER, kRequestKey);
        store.SetGlobalsRoot(HKEY_CURRENT_USER, std::string(kRequestKey) + "Globals");
        return store.Load();
    };
    auto setRegistry = [](const char* text) {
        HKEY globals = Key(std::string(kRequestKey) + "Globals");
        RegSetString(globals, "Shared", text);
        RegCloseKey(globals);
    };
    const std::string objects = dir.file("run") + "/Kestrelwick";
    auto blockFiles = [&objects] {
        std::vector<std::string> blocks;  // the named mutexes' lock files stay
        for (const std::string& name : qbtest::FolderEntries(objects))
            if (name.find("_MUTEX") == std::string::npos) blocks.push_back(name);
        return blocks;
    };
    setRegistry("first run");
    {
        CSettings first;
        ASSERT_EQ(open(first), ERROR_SUCCESS);
        // 20 characters and the terminating null. The text goes into the block only; no Save
        // follows, so the registry still says "first run".
        first.SetValue("Shared", "set by the first run", 21, REG_SZ);
        // From here on block and registry differ, which is what lets the next check tell them
        // apart.
        setRegistry("second run");
        CSettings alongside;
        ASSERT_EQ(open(alongside), ERROR_SUCCESS);
        EXPECT_EQ(alongside.GetString("Shared"), "set by the first run") << "a live holder's block is used";
        // Gives the check after this scope its meaning: with a wrong folder name the list would be
        // empty here as well.
        EXPECT_FALSE(blockFiles().empty());
    }
    // Both stores were destroyed at the closing brace, and their destructors gave up the block.
    EXPECT_EQ(blockFiles(), std::vector<std::string>{}) << "the last holder removes its blocks";
    // A block file that a run left behind (it ended without closing) counts for nothing.
    { std::ofstream(objects + "/" + "stale", std::ios::binary) << "x"; }
    CSettings next;
    ASSERT_EQ(open(next), ERROR_SUCCESS);
    EXPECT_EQ(next.GetString("Shared"), "second run");
}

// ---------------------------------------------------------------------------------------------
// Registry export

TEST_F(ReportCoreTest, RegistryTreeExportsAsRegedit4ByteForByte) {
    HKEY key = Key("Software\\Fixture");
    RegSetString(key, "", "dflt");
    // 13 bytes, given by length. In the export the backslash is doubled, the quotes get a
    // backslash, and the bytes 0x01 and 0xe9 become \01 and \e9.
    RegSetString(key, "Name", std::string("C:\\Temp \"x\"\x01\xe9", 13));
    // Size 0, so not even a terminating null is stored; it must still come out as an empty text.
    RegSetValueEx(key, "Empty", REG_SZ, "", 0);
    RegSetDword(key, "Count", 0x12345678);
    // The export leaves out eBayPass and eBayPassKey: the expected text goes from Count straight
    // on to Blob.
    RegSetString(key, "eBayPass", "secret");
    RegSetValueEx(key, "eBayPassKey", REG_BINARY, "k", 1);
    // Twenty bytes are enough to reach the line break. It comes after 17 of them (00 to 10 in
    // hex), and the comma then opens the next line.
    uint8_t blob[20];
    for (int i = 0; i < 20; ++i) blob[i] = static_cast<uint8_t>(i);
    RegSetValueEx(key, "Blob", REG_BINARY, blob, sizeof blob);
    // 6 characters and the terminating null. The type is exported as hex(2) with the null
    // included, and %HOME% is not expanded.
    RegSetValueEx(key, "Path", REG_EXPAND_SZ, "%HOME%", 7);
    // A subkey follows after all values of its parent, under a header with its full path.
    HKEY child = Key("Software\\Fixture\\Child");
    RegSetDword(child, "Level", 1);
    RegCloseKey(child);
    RegCloseKey(key);

    const std::string path = dir.file("export.txt");
    // The short root name HKCU is written out as HKEY_CURRENT_USER in the headers.
    ASSERT_TRUE(ExportRegistryTree("HKCU\\Software\\Fixture", path));
    EXPECT_EQ(ReadFile(path),
              "REGEDIT4\r\n"
              "\r\n[HKEY_CURRENT_USER\\Software\\Fixture]\r\n"
              "\"\"=\"dflt\"\r\n"
              "\"Name\"=\"C:\\\\Temp \\\"x\\\"\\01\\e9\"\r\n"
              "\"Empty\"=\"\"\r\n"
              "\"Count\"=dword:12345678\r\n"
              "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10\r\n,11,12,13\r\n"
              "\"Path\"=hex(2):25,48,4f,4d,45,25,00\r\n"
              "\r\n[HKEY_CURRENT_USER\\Software\\Fixture\\Child]\r\n"
              "\"Level\"=dword:00000001\r\n");
}

TEST_F(ReportCoreTest, RootNamesSelectTheirRootAndAFailedExportLeavesNoFile) {
    struct Case {
        const char* registryPath;
        bool exported;
    };
    HKEY key = Key("Software\\Fixture");
    RegSetDword(key, "One", 1);
    RegCloseKey(key);
    // The failing cases are an unknown root, a key that does not exist, a root with no path after
    // it, and an empty text.
    const Case cases[] = {
        {"HKCU\\Software\\Fixture", true},
        {"HKEY_CURRENT_USER\\Software\\Fixture", true},
        {"HKEY_CURRENT\\Software\\Fixture", true},  // a beginning of a root's name selects it
        {"HKXX\\Software\\Fixture", false},
        {"HKCU\\Software\\NoSuchKey", false},
        {"HKCU", false},
        {"", false},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("export.txt");
        // Removes the file of the case before, so that the check for the file speaks of this
        // export alone.
        std::remove(path.c_str());
        EXPECT_EQ(ExportRegistryTree(c.registryPath, path), c.exported) << c.registryPath;
        EXPECT_EQ(Exists(path), c.exported) << c.registryPath;
    }
}

// ExportRegistryItem answers true even when the export fails, unlike ExportRegistryTree. The
// failure shows only afterwards, when no file is found at the item's path.
TEST_F(ReportCoreTest, AFailedExportStillListsItsItemButLeavesNoFile) {
    for (const char* tree : {"HKXX\\Software", "HKCU", "", "HKCU\\Software\\NoSuchKey"}) {
        ReportItem item;
        ASSERT_TRUE(tumblenote::ExportRegistryItem(tree, item)) << tree;
        EXPECT_EQ(item.description, "Registry Tree");
        EXPECT_FALSE(Exists(item.path)) << tree;
    }
}

// ---------------------------------------------------------------------------------------------
// System information

TEST_F(ReportCoreTest, SystemInformationKeepsTheFirstPlaceAndItsFileGoesWithTheLastCopy) {
    CSystemInfo info;
    info.SetValue("Application", "Quillbeam");
    info.SetValue("Application Version", "1.0.6.3");
    // Replaces the value in place: the count stays 2 and the name keeps index 0.
    info.SetValue("Application", "Quillbeam 2");
    ASSERT_EQ(info.GetCount(), 2);
    EXPECT_EQ(info.GetValueAt(0), "Quillbeam 2");
    EXPECT_EQ(info.Find("Application Version"), 1);
    EXPECT_EQ(info.Find("Nothing"), -1);
    // Index 2 is one past the last entry. A bad index throws, while an unknown name given to Find
    // is answered with -1.
    EXPECT_THROW(info.GetName(2), CSystemInfoException);

    ASSERT_TRUE(info.WriteToFile());
    const std::string path = info.GetFilePath();
    EXPECT_EQ(path, temp + "/sysinfo_0.txt");
    // Names are written in lower case, values as they are, and each line ends in CR LF.
    EXPECT_EQ(ReadFile(path), "application: Quillbeam 2\r\napplication version: 1.0.6.3\r\n");
    {
        CSystemInfo copy = info;
        // Assigning an empty object makes info let go of the file, which leaves the copy as its
        // only holder.
        info = CSystemInfo();
        EXPECT_TRUE(Exists(path)) << "a copy still names the file";
    }
    EXPECT_FALSE(Exists(path));
}

// ---------------------------------------------------------------------------------------------
// Command line

TEST_F(ReportCoreTest, CommandLineTextSplitsAsTheRulesSay) {
    struct Case {
        const char* line;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {" /s \"Software\\Kestrelwick\\Tumblenote\\Quillbeam\" /t 0",
         {"/s", "Software\\Kestrelwick\\Tumblenote\\Quillbeam", "/t", "0"}},
        {"\t/s\t\tkey   /t 0  ", {"/s", "key", "/t", "0"}},
        {"/f \"a  b\" x", {"/f", "a b", "x"}},                     // blanks inside quotes become one
        {"/a \"unterminated value", {"/a", "unterminated valu"}},  // the rest of the line, last character lost
        {"/a \" /t 1", {"/a", "", "/t", "1"}},                     // a lone quote is an empty argument
        {"/a \"\" /t 1", {"/a", "", "/t", "1"}},
    };
    for (const Case& c : cases) {
        tumblenote::CommandLine line{std::string(c.line)};
        std::vector<std::string> got;
        // Asks for exactly as many arguments as the table lists. An empty result can be an empty
        // argument or the end of the line, so a loop that ran until the first empty one would stop
        // early at the cases with quotes and nothing between.
        for (size_t i = 0; i < c.arguments.size(); ++i) got.push_back(line.GetNextArgument());
        EXPECT_EQ(got, c.arguments) << c.line;
        EXPECT_EQ(line.GetNextArgument(), "") << c.line;
    }
}

TEST_F(ReportCoreTest, ARestartKeepsEveryArgumentAnEmptyOneToo) {
    const std::string out = dir.file("arguments.txt");
    // sh -c <script> sh -a "" -tray: the script counts the arguments after its own name.
    ASSERT_TRUE(tumblenote::StartProgram("/bin/sh", "-c \"echo $# > " + out + "\" sh -a \"\" -tray"));
    std::string written;
    const auto end = std::chrono::steady_clock::now() + qbtest::Scaled(std::chrono::milliseconds(10000));
    // StartProgram does not wait for the shell. The loop waits for content, not for the file,
    // because the shell creates the file empty before echo writes to it.
    while ((written = ReadFile(out)).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    // The three are -a, the empty argument and -tray; if the empty one were dropped, the shell
    // would count 2.
    EXPECT_EQ(written, "3\n");
}

TEST_F(ReportCoreTest, SwitchesTakeTheirValuesAndAnEmptyArgumentEndsTheParsing) {
    tumblenote::CommandLine line{
        std::string("/t 1x /r HKCU\\A /a prog /f /x/y.log \"My log\" /unknown /ar \"-tray -q\" /r HKCU\\B /s")};
    tumblenote::CommandLineSwitches s = tumblenote::ParseSwitches(line);
    // Digits count up to the first other character, so "1x" gives 1.
    EXPECT_EQ(s.reportType, 1);
    EXPECT_EQ(s.modulePath, "prog");
    // The first field is true for a tree from /r and false for a file from /f, which takes two
    // values, path and description. /unknown is passed over without swallowing the switch after
    // it.
    EXPECT_EQ(s.items, (std::vector<tumblenote::SwitchItem>{
                           {true, "HKCU\\A", ""}, {false, "/x/y.log", "My log"}, {true, "HKCU\\B", ""}}))
        << "in the order of the switches";
    EXPECT_TRUE(s.autoRestart);
    EXPECT_EQ(s.restartCommandLine, "-tray -q");
    EXPECT_EQ(s.requestKey, "") << "a switch at the end takes the empty value";

    // GetNextArgument gives the same empty text for an empty argument as for the end, so the
    // parsing stops there and /a is not reached.
    tumblenote::CommandLine stops{std::vector<std::string>{"/t", "x", "", "/a", "never"}};
    s = tumblenote::ParseSwitches(stops);
    EXPECT_EQ(s.reportType, 0) << "no digits give 0";
    EXPECT_EQ(s.modulePath, "");
}

// ---------------------------------------------------------------------------------------------
// The crash-report request and the restart rule

class CrashRequestTest : public ReportCoreTest {
protected:
    // Leaves AutoRestartLastRestartSec alone, so in a fresh store the first read finds no earlier
    // restart. minDelay is in milliseconds.
    void WriteRequest(uint32_t autoRestart, uint32_t minDelay) {
        HKEY key = Key(kRequestKey);
        RegSetString(key, "ModuleName", "/opt/q/Quillbeam");
        RegSetDword(key, "AutoRestart", autoRestart);
        RegSetString(key, "AutoRestartCmdLine", "-tray");
        RegSetDword(key, "AutoRestartMinDelay", minDelay);
        RegCloseKey(key);
    }
    // Empty when the value was never written; the tests use this to show that no restart decision
    // was recorded.
    static std::optional<DWORD> LastRestartSec() {
        HKEY key = Key(kRequestKey);
        auto v = RegGetDword(key, "AutoRestartLastRestartSec");
        RegCloseKey(key);
        return v;
    }
};

TEST_F(CrashRequestTest, TheRequestGivesTheTreesThenTheFilesAndTheProgram) {
    WriteRequest(0, 20000);
    HKEY settings = Key("Software\\Kestrelwick\\Quillbeam\\Settings");
    RegSetString(settings, "Location", "US");
    RegCloseKey(settings);
    HKEY trees = Key(std::string(kRequestKey) + "\\RegistryKeys");
    RegSetString(trees, "reg_key_0", "HKEY_CURRENT_USER\\Software\\Kestrelwick\\Quillbeam\\Settings");
    RegCloseKey(trees);
    HKEY files = Key(std::string(kRequestKey) + "\\Files");
    RegSetString(files, "file_name_0", "/tmp/log_0.txt");
    RegSetString(files, "file_description_0", "System Info Log");
    RegSetString(files, "file_name_1", "/tmp/crash_0.txt");
    RegSetString(files, "file_description_1", "Crash Dump");
    // Has no file_description_2, so it is dropped from the request: one tree and two files make
    // the 3 items expected below.
    RegSetString(files, "file_name_2", "/tmp/without_description.txt");
    RegCloseKey(files);

    // Reading the request also exports its trees into the temp folder, so the settings key has to
    // be filled before this call.
    const tumblenote::CrashReportRequest request = tumblenote::ReadCrashReportRequest(kRequestKey);
    ASSERT_EQ(request.items.size(), 3u);
    EXPECT_EQ(request.items[0].path, temp + "/registry_0.txt");
    EXPECT_EQ(request.items[0].description, "Registry Tree");
    EXPECT_EQ(ReadFile(request.items[0].path),
              "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Kestrelwick\\Quillbeam\\Settings]\r\n"
              "\"Location\"=\"US\"\r\n");
    // File items carry the path from the request unchanged; the test never creates these files.
    EXPECT_EQ(request.items[1].path, "/tmp/log_0.txt");
    EXPECT_EQ(request.items[2].description, "Crash Dump");
    EXPECT_EQ(request.modulePath, "/opt/q/Quillbeam");
    EXPECT_FALSE(request.autoRestartAsked);
    EXPECT_FALSE(LastRestartSec()) << "AutoRestart 0 writes nothing";
}

TEST_F(CrashRequestTest, RestartsAreSpacedByTheMinimumDelayMeasuredOnTheClock) {
    platform::ManualClock clock;
    // Declared after the clock, so it is destroyed first and the clock is uninstalled while it
    // still exists.
    platform::ScopedClock installed(clock);
    WriteRequest(1, 20000);

    struct Step {
        std::chrono::milliseconds advance;
        bool restart;
    };
    // A first crash restarts; one 5 seconds later shows the report (and moves the moment on);
    // 20 seconds after that it restarts again; a clock set back counts as too recent.
    const Step steps[] = {{0ms, true}, {5000ms, false}, {19999ms, false}, {20000ms, true}, {-60000ms, false}};
    for (const Step& step : steps) {
        clock.Advance(step.advance);
        const tumblenote::CrashReportRequest request = tumblenote::ReadCrashReportRequest(kRequestKey);
        EXPECT_TRUE(request.autoRestartAsked);
        // autoRestartAsked repeats what the request wants, while autoRestart is the decision after
        // the delay is checked.
        EXPECT_EQ(request.autoRestart, step.restart) << "after " << step.advance.count() << " ms";
        EXPECT_EQ(request.restartCommandLine, "-tray");
        // The stored moment is in whole seconds with the fraction cut off: 5999 ms is kept as 5.
        const int64_t nowMs = clock.Now().time_since_epoch().count();
        EXPECT_EQ(LastRestartSec(), static_cast<DWORD>(nowMs / 1000)) << "every decision writes the moment";
    }
}

// Zero switches restarting off rather than meaning "no wait". The first read has no earlier
// moment, the case in which a delay above zero would restart; the second shows that the answer
// stays the same.
TEST_F(CrashRequestTest, AMinimumDelayOfZeroNeverRestarts) {
    WriteRequest(1, 0);
    EXPECT_FALSE(tumblenote::ReadCrashReportRequest(kRequestKey).autoRestart);
    EXPECT_FALSE(tumblenote::ReadCrashReportRequest(kRequestKey).autoRestart);
    EXPECT_FALSE(LastRestartSec());
}

// ---------------------------------------------------------------------------------------------
// Report archive

// The archive's entries; every one of them deflated.
std::map<std::string, std::string> ZipEntries(const std::string& path) {
    std::map<std::string, unsigned long> methods;
    auto entries = qbtest::ReadZipEntries(path, &methods);
    // An EXPECT in a helper marks the calling test as failed but lets it go on, so the contents
    // are still compared.
    for (const auto& [name, method] : methods) EXPECT_EQ(method, static_cast<uLong>(Z_DEFLATED)) << name;
    return entries;
}

TEST_F(ReportCoreTest, TheArchiveHoldsTheFilesThatExistUnderTheirBaseNames) {
    const std::string a = WriteFile("a.txt", "first file");
    const std::string b = WriteFile("crash_0.txt", std::string(5000, 'c'));
    // Missing files are skipped without spoiling the archive, whichever separator their path uses.
    const std::string archive = PackReportZip({a, dir.file("missing.txt"), b, "C:\\Temp\\also_missing.log"}, "report");
    EXPECT_EQ(archive, temp + "/report_0.zip");
    EXPECT_EQ(ZipEntries(archive),
              (std::map<std::string, std::string>{{"a.txt", "first file"}, {"crash_0.txt", std::string(5000, 'c')}}));
    EXPECT_EQ(PackReportZip({a}, "report"), temp + "/report_1.zip") << "an older archive keeps its name";

    EXPECT_EQ(PackReportZip({dir.file("missing.txt")}, "report"), "") << "no file, no archive";
    // report_2 is the next free name, so an archive begun and then given up would be found here.
    EXPECT_FALSE(Exists(temp + "/report_2.zip"));
    // Both separators end a folder name, and in a mixed path the last one counts, whichever it is.
    EXPECT_EQ(tumblenote::ZipEntryName("C:\\Temp\\x.dmp"), "x.dmp");
    EXPECT_EQ(tumblenote::ZipEntryName("/a/b\\c.txt"), "c.txt");
}

TEST_F(ReportCoreTest, ItemsOfOneNameGetASuffixAndAnUnreadableItemIsLeftOut) {
    // Names clash only between files of different folders, and WriteFile does not create folders.
    mkdir(dir.file("a").c_str(), 0700);
    mkdir(dir.file("b").c_str(), 0700);
    mkdir(dir.file("c").c_str(), 0700);
    const std::string first = WriteFile("a/log.txt", "first");
    const std::string second = WriteFile("b/log.txt", "second");
    const std::string third = WriteFile("c/log.txt", "third");
    const std::string plain = WriteFile("a/README", "plain");
    const std::string plainTwin = WriteFile("b/README", "plain twin");
    // A regular file whose reading fails at once.
    const std::string unreadable = "/proc/self/mem";
    const tumblenote::PackResult packed =
        tumblenote::PackReportFiles({first, unreadable, second, third, plain, plainTwin}, "report");
    ASSERT_EQ(packed.archive, temp + "/report_0.zip");
    // An item that cannot be read is reported to the caller, and the packing goes on with the
    // rest.
    EXPECT_EQ(packed.leftOut, std::vector<std::string>{unreadable});
    // The first of a name keeps it; later ones get _1, _2 before the extension, or at the end
    // where there is none. The unreadable item between the first two logs uses up no number.
    EXPECT_EQ(ZipEntries(packed.archive), (std::map<std::string, std::string>{{"log.txt", "first"},
                                                                              {"log_1.txt", "second"},
                                                                              {"log_2.txt", "third"},
                                                                              {"README", "plain"},
                                                                              {"README_1", "plain twin"}}));
}

TEST_F(ReportCoreTest, PackingStopsWhenAskedAndLeavesNoArchive) {
    // 1 MiB is read in enough blocks for the stop question to come up a fourth time before the
    // file ends.
    const std::string big = WriteFile("big.txt", std::string(1 << 20, 'b'));
    int asked = 0;
    const tumblenote::PackResult packed =
        tumblenote::PackReportFiles({big}, "report", [&asked] { return ++asked > 3; });
    EXPECT_TRUE(packed.stopped);
    EXPECT_EQ(packed.archive, "");
    // The callback says stop at its fourth call (4 > 3) and is not asked again after that.
    EXPECT_EQ(asked, 4) << "asked between blocks";
    // The archive begun before the stop is removed, so the temp folder is empty again.
    EXPECT_EQ(qbtest::FolderEntries(temp), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// Texts of the upload

TEST_F(ReportCoreTest, ProgressIsComputedIn64BitsAndAZeroTotalShowsNothing) {
    struct Case {
        int64_t sent, total;
        int percent;
    };
    // A total of 0 must not be divided by, even with 10 sent. In the last case 3 * 2^40 * 100 is
    // about 3.3e14, far beyond 32 bits but well within 64.
    const Case cases[] = {{0, 0, 0},
                          {10, 0, 0},
                          {0, 100, 0},
                          {50, 100, 50},
                          {99, 100, 99},
                          {100, 100, 100},
                          {int64_t{3} << 40, int64_t{4} << 40, 75}};
    for (const Case& c : cases)
        EXPECT_EQ(tumblenote::ProgressPercent(c.sent, c.total), c.percent) << c.sent << "/" << c.total;
}

TEST_F(ReportCoreTest, TheServersTextIsEscapedAndCutBeforeItIsShown) {
    // The answer holds tags and an ampersand to be escaped, and is then long enough to be cut.
    const std::string markup = tumblenote::InvalidResponseMarkup("<b>oops</b> & " + std::string(5000, 'x'));
    EXPECT_NE(markup.find("<i>&lt;b&gt;oops&lt;/b&gt; &amp; xxx"), std::string::npos);
    EXPECT_EQ(markup.find("<b>oops"), std::string::npos);
    // The limit also covers the 14 characters before the run of x, so a cut answer holds fewer
    // than kShownAnswerBytes of them in a row.
    EXPECT_EQ(markup.find(std::string(tumblenote::kShownAnswerBytes, 'x')), std::string::npos);
    // The dots mark the cut and stand inside the italic tag, which is still closed properly.
    EXPECT_NE(markup.find("x...</i>"), std::string::npos);
}

}  // namespace
