// The private temp folder and the numbered files in it.
#include "platform/core/TempFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

class TempFileTest : public ::testing::Test {
protected:
    // Members are built in the order written, and both tmpdir and folder use the path of dir, so
    // dir has to stay first.
    qbtest::TempDir dir;
    qbtest::ScopedEnv tmpdir{"TMPDIR", dir.path()};
    const std::string folder = dir.path() + "/Kestrelwick-" + std::to_string(geteuid());

    static mode_t modeOf(const std::string& path) {
        // Starts zeroed, so a path that cannot be read gives mode 0 and matches none of the
        // expected modes. lstat reports on a link itself, not on its target.
        struct stat st {};
        lstat(path.c_str(), &st);
        // Drops the file type and keeps the permission bits: a plain file's 0100600 becomes 0600.
        return st.st_mode & 07777;
    }
    // Creates one file; its path, or "" when none was made.
    static std::string create(const char* base, const char* extension) {
        char path[4096];
        const int fd = CreateTempFile(base, extension, path, sizeof path);
        if (fd == INVALID_HANDLE_VALUE) return {};
        // The file stays on disk after the close, which is why the next call with the same base
        // gets the next number.
        close(fd);
        return path;
    }
};

TEST_F(TempFileTest, MakesAPrivateFolderAndPrivateFilesNumberedFromZero) {
    EXPECT_EQ(platform::PrepareTempFolder(), folder);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(create("log", "txt"), folder + "/log_0.txt");
    EXPECT_EQ(create("log", "txt"), folder + "/log_1.txt");
    // Numbers are counted for each base name: crash starts at 0 although log has used 0 and 1.
    EXPECT_EQ(create("crash", "txt"), folder + "/crash_0.txt");
    EXPECT_EQ(modeOf(folder + "/log_0.txt"), 0600u);
}

TEST_F(TempFileTest, NeverOpensAFileThatExists) {
    platform::PrepareTempFolder();
    // A name taken by anything (here a symbolic link a stranger might plant) is skipped.
    ASSERT_EQ(symlink((dir.path() + "/elsewhere").c_str(), (folder + "/log_0.txt").c_str()), 0);
    EXPECT_EQ(create("log", "txt"), folder + "/log_1.txt");
    struct stat st {};
    // Creating a file through the dangling link would have made its target, so the target must
    // still be missing.
    EXPECT_NE(stat((dir.path() + "/elsewhere").c_str(), &st), 0) << "the link was followed";
}

TEST_F(TempFileTest, NarrowsTheUsersOwnWideFolder) {
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    // The mode given to mkdir is cut by the umask (0777 under 022 gives 0755); chmod is not, so
    // the folder is wide whatever the umask.
    chmod(folder.c_str(), 0777);
    EXPECT_EQ(platform::PrepareTempFolder(), folder);
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST_F(TempFileTest, RefusesAFolderThatIsALinkOrNotAFolderOrNotOursAndFallsBackToTheRuntimeFolder) {
    struct Case {
        const char* what;
        void (*make)(const std::string& folder, const std::string& base);
    };
    const Case cases[] = {
        {"a link to a folder",
         [](const std::string& f, const std::string& b) {
             mkdir((b + "/target").c_str(), 0700);
             symlink((b + "/target").c_str(), f.c_str());
         }},
        {"a plain file",
         [](const std::string& f, const std::string&) {
             close(creat(f.c_str(), 0600));
         }},
        {"someone else's folder",
         [](const std::string& f, const std::string&) {
             mkdir(f.c_str(), 0700);
             // Giving a folder away needs privileges. Where chown fails, the folder is removed,
             // and the lstat in the loop then finds nothing and skips the case. A group of -1
             // leaves the group as it is.
             if (chown(f.c_str(), geteuid() + 1, static_cast<gid_t>(-1)) != 0) rmdir(f.c_str());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh base for each case, so nothing the case before has made is found.
        qbtest::TempDir base;
        qbtest::ScopedEnv env{"TMPDIR", base.path()};
        qbtest::ScopedEnv runtime{"XDG_RUNTIME_DIR", base.path() + "/run"};
        mkdir((base.path() + "/run").c_str(), 0700);
        const std::string f = base.path() + "/Kestrelwick-" + std::to_string(geteuid());
        c.make(f, base.path());
        struct stat st {};
        if (lstat(f.c_str(), &st) != 0) {
            std::printf("skipped \"%s\": it cannot be made without root\n", c.what);
            continue;
        }
        const std::string fallback = base.path() + "/run/Kestrelwick/temp";
        EXPECT_EQ(platform::PrepareTempFolder(), fallback);
        EXPECT_EQ(create("log", "txt"), fallback + "/log_0.txt");
        EXPECT_EQ(modeOf(fallback), 0700u);
        // Neither folder to be had: no file at all.
        ASSERT_EQ(rename(fallback.c_str(), (base.path() + "/moved").c_str()), 0);
        // A plain file where the fallback folder belongs blocks the second choice too; the first
        // is still blocked by the case.
        close(creat(fallback.c_str(), 0600));
        EXPECT_EQ(platform::PrepareTempFolder(), "");
        EXPECT_EQ(create("log", "txt"), "");
    }
}

TEST_F(TempFileTest, MakesTheFolderAgainWhenItWasRemovedSinceStart) {
    platform::PrepareTempFolder();
    // rmdir takes only an empty folder, so this has to come before the first file is created.
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    EXPECT_EQ(create("crash", "txt"), folder + "/crash_0.txt");
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST_F(TempFileTest, APathTooLongForTheBufferMakesNoFile) {
    platform::PrepareTempFolder();
    // Too short for any base: the folder's own name and "/log_0.txt" alone need at least 24
    // characters.
    char path[16];
    EXPECT_EQ(CreateTempFile("log", "txt", path, sizeof path), INVALID_HANDLE_VALUE);
    EXPECT_STREQ(path, "");
    // Number 0 is still free, so the failed call left no file behind.
    EXPECT_EQ(create("log", "txt"), folder + "/log_0.txt");
}

}  // namespace
