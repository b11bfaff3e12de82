// The operating-system line of crash reports.
#include "platform/core/OsVersion.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <fstream>
#include <string>

namespace {

// Checks the operating-system text of crash reports, which is a distribution name, where one is
// found, followed by the kernel's own fields. The expected kernel part is built here from uname,
// so the tests compare with the machine they run on. One test feeds written os-release files
// through a path argument, and the other asks for the real system's text and then for the same
// text in a small buffer.
std::string kernelText() {
    struct utsname u {};
    uname(&u);
    return std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
}

TEST(OsVersionTest, NamesTheDistributionThenTheKernel) {
    struct Case {
        const char* osRelease;  // null: no file
        std::string distribution;
    };
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"ID=x\nPRETTY_NAME='Single Quoted'\n", "Single Quoted"},
        {"PRETTY_NAME=Bare\n", "Bare"},
        {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
        {"NAME=Fedora\nVERSION=\"40 (Workstation)\"\n", "Fedora 40 (Workstation)"},
        {"NAME=Alpine\n", "Alpine"},
        {"PRETTY_NAME=\"\"\nNAME=Fallback\n", "Fallback"},
        {"ID=nothing-useful\n", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.osRelease ? c.osRelease : "(no file)");
        qbtest::TempDir dir;
        const std::string path = dir.file("os-release");
        // In the null case nothing is written, so the path names a missing file; the call must
        // still succeed and give the kernel text alone.
        if (c.osRelease) std::ofstream(path) << c.osRelease;
        char text[1024];
        ASSERT_TRUE(platform::GetOsVersionTextFrom(path.c_str(), text, sizeof text));
        EXPECT_EQ(text, c.distribution.empty() ? kernelText() : c.distribution + ", " + kernelText());
    }
}

TEST(OsVersionTest, TheSystemsOwnTextIsCutToTheBuffer) {
    char full[1024];
    ASSERT_TRUE(GetOsVersionText(full, sizeof full));
    EXPECT_NE(std::string(full).find(kernelText()), std::string::npos);
    char shortText[12];
    ASSERT_TRUE(GetOsVersionText(shortText, sizeof shortText));
    // A buffer of 12 bytes holds 11 characters and the closing zero, so the short text must equal
    // the first 11 characters of the full one.
    EXPECT_EQ(std::string(shortText), std::string(full).substr(0, sizeof shortText - 1));
}

}  // namespace
