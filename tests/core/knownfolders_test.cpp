// Known folders and the path helper.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/KnownFolders.h"
#include "tests/support/TempDir.h"

namespace {

// Checks path joining, the per-user data folder, the program's own path and the making of folders.
// Each test calls the platform functions directly and compares the result with a path worked out
// beforehand. The data-folder test depends on environment variables, so each of its cases sets its
// own inside a block, and the folder test works below a temporary directory.
TEST(PathJoin, JoinsWithExactlyOneSlash) {
    struct Case {
        const char* a;
        const char* b;
        const char* joined;
    };
    const Case cases[] = {
        {"/data", "Logs", "/data/Logs"},
        {"/data/", "Logs", "/data/Logs"},
        {"/data//", "/Logs", "/data/Logs"},
        {"/", "etc", "/etc"},
        {"", "Logs", "Logs"},
        {"/data", "", "/data"},
        {"rel", "a/b", "rel/a/b"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::PathJoin(c.a, c.b), c.joined) << c.a << " + " << c.b;
    EXPECT_EQ(platform::PathJoin("/x", "Kestrelwick", "Quillbeam", "Logs"), "/x/Kestrelwick/Quillbeam/Logs");
}

TEST(ApplicationDataFolder, FollowsTheXdgRule) {
    {
        qbtest::ScopedEnv xdg("XDG_DATA_HOME", "/some/data/");
        EXPECT_EQ(platform::ApplicationDataFolder().value_or(""), "/some/data");
    }
    {
        // A relative XDG_DATA_HOME is not valid and is ignored.
        qbtest::ScopedEnv xdg("XDG_DATA_HOME", "relative/data");
        // HOME is set as well, so that the expected fallback is a fixed path and not one that
        // depends on the user running the test.
        qbtest::ScopedEnv home("HOME", "/home/someone");
        EXPECT_EQ(platform::ApplicationDataFolder().value_or(""), "/home/someone/.local/share");
    }
}

TEST(ModuleFolder, IsTheFolderOfThisProgram) {
    std::string path = platform::ModulePath();
    ASSERT_FALSE(path.empty());
    // Joining the folder and the text after the last slash must give the path back, which holds
    // only if the folder is what stands before that slash. For /opt/bin/app the parts are /opt/bin
    // and app.
    EXPECT_EQ(platform::PathJoin(platform::ModuleFolder(), path.substr(path.rfind('/') + 1)), path);
    EXPECT_TRUE(platform::PathExists(path));
}

TEST(CreateFolders, MakesEveryMissingParent) {
    qbtest::TempDir dir;
    std::string deep = dir.file("a/b/c");
    EXPECT_TRUE(platform::CreateFolders(deep));
    EXPECT_TRUE(platform::PathExists(deep));
    EXPECT_TRUE(platform::CreateFolders(deep));  // existing is fine
    EXPECT_FALSE(platform::CreateFolder(""));
}

}  // namespace
