// The start-up loader: defaults of a first start, what it keeps, and the folders it makes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "Quillbeam/engine/settings/PasswordCodec.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "platform/core/Clock.h"
#include "platform/core/KnownFolders.h"
#include "platform/core/Registry.h"
#include "tests/support/TempDir.h"

namespace {

// Exercises LoadSettingsDefaults, which fills the global theSettings from the registry, supplies
// defaults for what is missing or empty, and makes the Logs and Thumbs folders. The fixture sends
// the registry and the data folder to a temporary place and installs a manual clock. A typical
// test stores values with PutText, runs the loader and then reads theSettings. Because that object
// is global, the fixture clears it around each test. IsFolder checks the folders made, and is
// false for a missing path as well as for a plain file.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class LoaderTest : public ::testing::Test {
protected:
    // Declared first because the two environment settings below take their paths from it.
    qbtest::TempDir dir;
    qbtest::ScopedEnv registry{"QUILLBEAM_REGISTRY_DIR", dir.file("registry")};
    qbtest::ScopedEnv data{"XDG_DATA_HOME", dir.file("data")};
    platform::ManualClock clock;
    // Built from clock, so it must come after it. Reverse destruction then ends its use before the
    // clock itself goes.
    platform::ScopedClock useClock{clock};

    void SetUp() override { theSettings.Clear(); }
    void TearDown() override { theSettings.Clear(); }

    // Puts a text value into the settings key as it would stand in the registry.
    void PutText(std::string_view name, std::string_view text) {
        // A separate object keeps theSettings empty, so the loader has to fetch the value from the
        // registry. Saving leaves other values in the key alone, so several calls add up.
        CSettings writer;
        writer.SetString(name, text);
        ASSERT_TRUE(writer.SaveToRegistry(kSettingsKeyPath));
    }
};

TEST_F(LoaderTest, FirstStartWritesEveryDefault) {
    LoadSettingsDefaults();
    const std::string startDir = dir.file("data") + "/Kestrelwick/Quillbeam";
    // Asked for at run time, because it depends on where the test program is.
    const std::string moduleDir = platform::ModuleFolder();
    struct Expected {
        std::string_view name;
        std::string value;
    };
    // Values are compared as text, the form in which numbers are stored too. LastUpdate has to
    // come from the fixture's clock, which this test leaves at its starting time.
    const Expected table[] = {
        {Setting::Location, "US"},
        {Setting::IEPlugin, "1"},
        {Setting::AllowBids, "3"},
        {Setting::ColorWinningBackground, "11074984"},
        {Setting::ColorWinningFont, "0"},
        {Setting::ColorWonBackground, "11074984"},
        {Setting::ColorWonFont, "10526880"},
        {Setting::ColorLosingBackground, "10079487"},
        {Setting::ColorLosingFont, "0"},
        {Setting::ColorLostBackground, "10079487"},
        {Setting::ColorLostFont, "10526880"},
        {Setting::ColorNeutralBackground, "14540253"},
        {Setting::ColorNeutralFont, "0"},
        {Setting::ColorNeutralOverBackground, "16777215"},
        {Setting::ColorNeutralOverFont, "10526880"},
        {Setting::ShowWinning, "1"},
        {Setting::ShowLosing, "1"},
        {Setting::ShowNeutral, "1"},
        {Setting::ShowCompleted, "1"},
        {Setting::ShowInactive, "1"},
        {Setting::AutoEnable, "1"},
        {Setting::IncrementalBidding, "0"},
        {Setting::DataFile, "auctions.qzb"},
        {Setting::StartDir, startDir},
        {Setting::ModuleDir, moduleDir},
        {Setting::UseSounds, "1"},
        {Setting::UseSoundWon, "1"},
        {Setting::UseSoundLost, "1"},
        {Setting::UseSoundCountdown, "1"},
        {Setting::UseSoundError, "1"},
        {Setting::SoundFileCountdown, moduleDir + "/beep.wav"},
        {Setting::SoundFileWin, moduleDir + "/win.wav"},
        {Setting::SoundFileLoss, moduleDir + "/gong.wav"},
        {Setting::SoundFileError, moduleDir + "/frog.wav"},
        {Setting::CountdownSeconds, "10"},
        {Setting::TipMaxBid, "0"},
        {Setting::TipTrayIcon, "0"},
        {Setting::TipRefreshAll, "1"},
        {Setting::LastUpdate, "1700000000"},
        {Setting::UseReminders, "1"},
        {Setting::UseReminderMaxBid, "1"},
        {Setting::UseReminderImportantMessage, "1"},
        {Setting::UseErrorNotifications, "1"},
        {Setting::MinimizeOnClose, "0"},
        {Setting::ShowSeparators, "1"},
        {Setting::RestoreOnNew, "0"},
        {Setting::eBayPassKey, std::string(kDefaultPasswordKey)},
    };
    for (const Expected& e : table) EXPECT_EQ(theSettings.GetString(e.name), e.value) << e.name;

    // Settings without a default stay absent.
    for (std::string_view name :
         {Setting::KeepBidding, Setting::eBayID, Setting::eBayPass, Setting::SizeX, Setting::SizeY, Setting::SizeWidth,
          Setting::SizeHeight, Setting::ColumnsWidths, Setting::ColumnsShown})
        EXPECT_EQ(theSettings.FindName(name), -1) << name;

    // Nothing in this test creates the data folder, so the loader must make every level of the
    // path down to Logs.
    EXPECT_TRUE(IsFolder(startDir + "/Logs"));
    EXPECT_TRUE(IsFolder(startDir + "/Thumbs"));
    EXPECT_EQ(LogsFolder(), startDir + "/Logs");
    EXPECT_EQ(ThumbsFolder(), startDir + "/Thumbs");
}

TEST_F(LoaderTest, NonEmptyValuesAreKept) {
    struct Case {
        std::string_view name;
        std::string stored;
        std::string after;
    };
    // Only emptiness decides whether a default is used, not whether the value makes sense.
    // AllowBids keeps "0" although its default is 3, and "abc" stays although it is no number, but
    // an empty IncrementalBidding becomes "0".
    const Case cases[] = {
        {Setting::ColorWinningBackground, "255", "255"},
        {Setting::ColorLosingFont, "abc", "abc"},  // not empty, so not replaced (reads as 0)
        {Setting::AllowBids, "0", "0"},
        {Setting::Location, "DE", "DE"},
        {Setting::DataFile, "/elsewhere/list.qzb", "/elsewhere/list.qzb"},
        {Setting::IncrementalBidding, "", "0"},  // present but empty counts as missing
    };
    // All values are stored before a single load, so the cases also show that they do not disturb
    // each other.
    for (const Case& c : cases) PutText(c.name, c.stored);
    LoadSettingsDefaults();
    for (const Case& c : cases) EXPECT_EQ(theSettings.GetString(c.name), c.after) << c.name;
    EXPECT_EQ(theSettings.GetInt(Setting::ColorLosingFont), 0);
}

TEST_F(LoaderTest, StartDirIsAlwaysRebuiltFromTheDataFolder) {
    PutText(Setting::StartDir, "/hand/written");
    PutText(Setting::ModuleDir, "/old/place");
    // Both stored paths are non-empty, which would save any of the values in the test above. These
    // two are exceptions: they are worked out again at each start, so a stale path cannot survive.
    LoadSettingsDefaults();
    EXPECT_EQ(theSettings.GetString(Setting::StartDir), dir.file("data") + "/Kestrelwick/Quillbeam");
    EXPECT_EQ(theSettings.GetString(Setting::ModuleDir), platform::ModuleFolder());
}

TEST_F(LoaderTest, DataFolderFallsBackToHome) {
    // An empty variable must count as unset, otherwise the path would start at "/Kestrelwick".
    qbtest::ScopedEnv noXdg{"XDG_DATA_HOME", ""};
    qbtest::ScopedEnv home{"HOME", dir.file("home")};
    // Only the home folder itself is made here. The levels from .local downwards are left to the
    // loader.
    platform::CreateFolder(dir.file("home"));
    LoadSettingsDefaults();
    EXPECT_EQ(theSettings.GetString(Setting::StartDir), dir.file("home") + "/.local/share/Kestrelwick/Quillbeam");
    EXPECT_TRUE(IsFolder(dir.file("home") + "/.local/share/Kestrelwick/Quillbeam/Logs"));
}

TEST_F(LoaderTest, SoundFilesAreKeptOnlyWhileTheyExist) {
    std::string mine = dir.file("my-win.wav");
    // An empty file is enough, since the loader goes by whether the file exists and not by its
    // content.
    FILE* f = std::fopen(mine.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    PutText(Setting::SoundFileWin, mine);
    PutText(Setting::SoundFileLoss, dir.file("deleted.wav"));
    LoadSettingsDefaults();
    EXPECT_EQ(theSettings.GetString(Setting::SoundFileWin), mine);
    // "deleted.wav" was never created, so the stored path gives way to the default sound.
    EXPECT_EQ(theSettings.GetString(Setting::SoundFileLoss), platform::ModuleFolder() + "/gong.wav");
}

TEST_F(LoaderTest, LastUpdateKeepsTheFirstStart) {
    LoadSettingsDefaults();
    // Puts the first start's time into the registry before memory is cleared, so the second load
    // can find it there.
    ASSERT_TRUE(theSettings.SaveToRegistry(kSettingsKeyPath));
    theSettings.Clear();
    // 48 hours are 172800 seconds: if the second start took the time afresh, LastUpdate would read
    // 1700172800.
    clock.Advance(std::chrono::hours(48));
    LoadSettingsDefaults();
    EXPECT_EQ(theSettings.GetString(Setting::LastUpdate), "1700000000");
}

TEST_F(LoaderTest, SettingsThatCannotBeReadAreReportedAndNotSavedOver) {
    PutText(Setting::Location, "DE");
    // Shows that the same store loads normally first, so the failure below comes only from the
    // folder in its place.
    EXPECT_TRUE(LoadSettingsDefaults().loaded);
    theSettings.Clear();

    // The store cannot be read at start (a folder stands in its place), in a folder this
    // process has not read before; then it comes back.
    qbtest::TempDir other;
    qbtest::ScopedEnv moved{"QUILLBEAM_REGISTRY_DIR", other.path()};
    const std::string store = other.file("registry.txt");
    ASSERT_EQ(mkdir(store.c_str(), 0700), 0);
    const SettingsLoadResult result = LoadSettingsDefaults();
    // Must come before the rename, which cannot put a file where a folder stands.
    ASSERT_EQ(rmdir(store.c_str()), 0);
    ASSERT_EQ(std::rename((dir.file("registry") + "/registry.txt").c_str(), store.c_str()), 0);

    EXPECT_FALSE(result.loaded);
    EXPECT_NE(result.error.find("'" + store + "'"), std::string::npos) << result.error;
    EXPECT_EQ(theSettings.GetString(Setting::Location), "US");  // runs on the defaults
    // The store is readable again, yet the save is refused because theSettings still remembers its
    // failed load.
    EXPECT_FALSE(theSettings.SaveToRegistry(kSettingsKeyPath));
    // A new object has no failed load behind it, so it reads what is really stored. Finding "DE"
    // proves that the defaults were not written over it.
    CSettings reader;
    ASSERT_TRUE(reader.LoadFromRegistry(kSettingsKeyPath));
    EXPECT_EQ(reader.GetString(Setting::Location), "DE");
}

TEST(SecretSettings, PasswordAndKeyAreSecret) {
    // The key counts as secret along with the password, because anyone who has both stored texts
    // can decode the password.
    EXPECT_TRUE(IsSecretSetting("eBayPass"));
    EXPECT_TRUE(IsSecretSetting("eBayPassKey"));
    EXPECT_FALSE(IsSecretSetting("eBayID"));
}

}  // namespace
