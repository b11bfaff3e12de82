// What the report sender's suites share: a test of its own registry store, temp folder and
// shared-object folder, and small helpers to write the crash-report request and read files.
#pragma once

#include "platform/core/Registry.h"
#include "platform/core/TempFile.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

namespace qbtest {

class TumblenoteFixture : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv registry{"QUILLBEAM_REGISTRY_DIR", dir.file("registry")};
    ScopedEnv tmp{"TMPDIR", dir.path()};
    ScopedEnv run{"XDG_RUNTIME_DIR", dir.file("run")};
    std::string temp;

    void SetUp() override {
        mkdir(dir.file("run").c_str(), 0700);
        temp = platform::PrepareTempFolder();
        ASSERT_FALSE(temp.empty());
    }

    std::string WriteFile(const std::string& name, const std::string& content) {
        const std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    static bool Exists(const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0;
    }

    // Opens (creating) HKEY_CURRENT_USER\<path>; the caller closes it.
    static platform::HKEY Key(const std::string& path) {
        platform::HKEY key = nullptr;
        EXPECT_EQ(platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, path, platform::KEY_ALL_ACCESS, &key),
                  platform::ERROR_SUCCESS);
        return key;
    }
};

}  // namespace qbtest
