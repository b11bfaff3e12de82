// The helpers that every fixture and benchmark leans on: a reset that misses a piece of state
// lets one test's leftovers decide the next test, and a wrong time scale makes waits flake.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/auction/NetworkBenchmark.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "platform/core/HttpClient.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TimeScale.h"

namespace {

// Every piece is first moved away from its fresh value, so that a reset which skips one fails the
// matching check below.
TEST(ResetEngineState, PutsEveryPieceBackAsInAFreshProcess) {
    // Default-constructed, so the checks follow the defaults when these change instead of
    // repeating their numbers.
    const HttpClientOptions freshOptions;

    ::setenv("http_proxy", "http://10.0.0.1:3128", 1);
    ::setenv("HTTPS_PROXY", "http://10.0.0.1:3128", 1);
    theSettings.SetString(Setting::Location, "Germany");
    theSettings.SetString(Setting::AllowBids, "7");
    CNetworkBenchmark::AddReponseTime(4000);
    // ASSERT, because without a stored cookie the later check for an empty jar would prove
    // nothing. The fields are separated by tabs as in a Netscape cookie file.
    ASSERT_TRUE(CHttpClientT::SetCookie("127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tleft-over"));
    HttpClientOptions options;
    options.caFile = "/tmp/some-ca.pem";
    options.connectTimeoutMs = 1;
    options.maxBodyBytes = 10;
    CHttpClientT::SetDefaultOptions(options);
    g_FirstRefreshWaits.store(9);

    qbtest::ResetEngineState();

    EXPECT_EQ(std::getenv("http_proxy"), nullptr);
    EXPECT_EQ(std::getenv("HTTPS_PROXY"), nullptr);
    EXPECT_TRUE(theSettings.GetNames().empty());
    EXPECT_EQ(theSettings.GetString(Setting::Location), "");
    EXPECT_EQ(CNetworkBenchmark::GetSampleCount(), 0);
    // With no samples left the average must be the starting constant again, untouched by the 4000
    // added above.
    EXPECT_EQ(CNetworkBenchmark::GetAverageResponseTime(), CNetworkBenchmark::kInitialAverage);
    EXPECT_TRUE(CHttpClientT::GetCookies().empty());
    const HttpClientOptions now = CHttpClientT::GetDefaultOptions();
    EXPECT_EQ(now.caFile, freshOptions.caFile);
    EXPECT_EQ(now.connectTimeoutMs, freshOptions.connectTimeoutMs);
    EXPECT_EQ(now.maxBodyBytes, freshOptions.maxBodyBytes);
    EXPECT_EQ(g_FirstRefreshWaits.load(), 0);
}

// "4x" and "2.5" stop strtol before the end of the text, "-4" and "101" parse but lie out of
// range, and the twenty digits overflow a long.
TEST(TimeScale, ParsesAWholeFactorAndFallsBackToOne) {
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {nullptr, 1}, {"", 1},    {"4", 4},  {"1", 1},   {"100", 100}, {"0", 1},
        {"-4", 1},    {"101", 1}, {"4x", 1}, {"2.5", 1}, {"fast", 1},  {"99999999999999999999", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(qbtest::ParseTimeScale(c.text), c.expected) << (c.text ? c.text : "(null)");
}

TEST(TimeScale, ScalesBoundsButKeepsNoWaitAndNoBound) {
    const int scale = qbtest::TimeScale();
    // Holds only while the variable keeps the value it had at TimeScale's first call in this
    // process, since that answer is cached.
    EXPECT_EQ(scale, qbtest::ParseTimeScale(std::getenv("QB_TEST_TIME_SCALE")));
    EXPECT_EQ(qbtest::Scaled(std::chrono::milliseconds(250)), std::chrono::milliseconds(250 * scale));
    // Seconds convert to milliseconds on the way in: with a scale of 4, 5 s goes in as 5000 ms and
    // comes out as 20000 ms.
    EXPECT_EQ(qbtest::Scaled(std::chrono::seconds(5)), std::chrono::seconds(5 * scale));
    EXPECT_EQ(qbtest::ScaledCount(50), 50 * scale);
    EXPECT_EQ(qbtest::ScaledCount(0), 0);    // ask without waiting
    EXPECT_EQ(qbtest::ScaledCount(-1), -1);  // wait without bound
}

}  // namespace

// Under CTest every variable of the test environment (tests/CMakeLists.txt) must reach the test,
// not only the first: else the XDG folders, the registry store and the time scale are the
// defaults.
TEST(TestEnvironment, UnderCTestEveryVariableIsSet) {
    const char* home = std::getenv("HOME");
    const std::string suffix = "/test-home";
    // The ending of HOME is the mark of a CTest run. Started by hand the test skips, because the
    // other variables then need not be set.
    if (!home || std::string(home).size() < suffix.size() || !std::string(home).ends_with(suffix))
        GTEST_SKIP() << "not run by CTest";
    const std::string testHome = home;
    const struct {
        const char* name;
        std::string expected;
    } cases[] = {
        {"XDG_CONFIG_HOME", testHome + "/config"}, {"XDG_DATA_HOME", testHome + "/data"},
        {"XDG_RUNTIME_DIR", testHome + "/run"},    {"QUILLBEAM_REGISTRY_DIR", testHome + "/registry"},
        {"QT_QPA_PLATFORM", "offscreen"},
    };
    for (const auto& c : cases) {
        const char* value = std::getenv(c.name);
        // A std::string must not be built from a null pointer, so an unset variable is compared as
        // "(not set)", which also reads well in the failure text.
        EXPECT_EQ(value ? std::string(value) : "(not set)", c.expected) << c.name;
    }
}
