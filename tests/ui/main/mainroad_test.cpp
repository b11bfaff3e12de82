// The main road end to end: the real program, started with a data file and an account, against
// the loopback auction site. It signs in, refreshes the armed auction, bids in its last seconds,
// sees it won, and saves the outcome when it shuts down. Pictures of its window at start and
// after the win are kept in <build>/screenshots/ for review. A start that offers a rescue copy
// runs no auction until its question is answered.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/list/AuctionList.h"
#include "Quillbeam/engine/settings/PasswordCodec.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "tests/fakesite/FakeSite.h"
#include "tests/support/ListFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TimeScale.h"

namespace qbtest {
namespace {

constexpr const char* kItem = "110044556677";
constexpr const char* kUser = "testbuyer";
constexpr const char* kPassword = "s3cret&pass";  // the loopback site's default account

class MainRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineState();
        ASSERT_TRUE(site.Start()) << site.LastError();
        dataHome = home.path() + "/data";
        dataFolder = dataHome + "/Kestrelwick/Quillbeam";
        std::filesystem::create_directories(dataFolder + "/Logs");
        std::filesystem::create_directories(dataFolder + "/Thumbs");
        std::filesystem::create_directories(home.path() + "/run");
        ::chmod((home.path() + "/run").c_str(), 0700);
        screenshots = std::string(QB_SCREENSHOT_DIR);
        std::filesystem::create_directories(screenshots);
        for (const char* name : {"main-start.png", "main-won.png"}) std::filesystem::remove(screenshots + "/" + name);
    }
    void TearDown() override {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(5000);
        }
        site.Stop();
        ResetEngineState();
    }

    // The account and the site's Location in the program's registry store.
    void StoreAccount() {
        ScopedEnv registry("QUILLBEAM_REGISTRY_DIR", home.path() + "/registry");
        theSettings.Clear();
        theSettings.SetString(Setting::Location, "US");
        theSettings.SetString(Setting::eBayID, kUser);
        theSettings.SetString(Setting::eBayPassKey, std::string(kDefaultPasswordKey));
        ASSERT_TRUE(SetStoredPassword(kPassword));
        theSettings.SetString(Setting::AllowBids, "3");
        theSettings.SetInt(Setting::UseReminders, 1);
        ASSERT_TRUE(theSettings.SaveToRegistry(kSettingsKeyPath));
        theSettings.Clear();
    }

    // The data file with the auction armed: maximum bid 25.00, one item.
    void WriteDataFile() {
        CAuctionList list;
        ASSERT_TRUE(list.AddGroup("Root", "General Group"));
        auto item = std::make_shared<CEbayItemThread>();
        ASSERT_TRUE(item->SetItemNumber(kItem));
        item->SetMaxBidCents(2500);
        item->SetMaxQuantity(1);
        item->SetSnipeEnabled(true);
        ASSERT_TRUE(list.FindGroup("General Group")->AddLeaf(item));
        ASSERT_TRUE(list.SaveAuctionFile(dataFolder + "/auctions.qzb")) << list.GetLastError();
    }

    void Start(std::chrono::milliseconds runFor, const std::vector<std::pair<const char*, std::string>>& more = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        auto set = [&environment](const char* name, const std::string& value) {
            environment.insert(name, QString::fromStdString(value));
        };
        set("HOME", home.path());
        set("XDG_DATA_HOME", dataHome);
        set("XDG_CONFIG_HOME", home.path() + "/config");
        set("XDG_RUNTIME_DIR", home.path() + "/run");
        set("QUILLBEAM_REGISTRY_DIR", home.path() + "/registry");
        set("QUILLBEAM_SITE_PROFILE", site.ProfilePath());
        set("QUILLBEAM_CA_FILE", site.CaFile());
        set("QUILLBEAM_MAKER_SERVER", site.HttpBase());
        set("QUILLBEAM_SCREENSHOT_DIR", screenshots);
        set("QUILLBEAM_QUIT_AFTER_START", std::to_string(runFor.count()));
        set("QT_QPA_PLATFORM", "offscreen");
        environment.remove("QUILLBEAM_DEMO_SITE");
        for (const auto& [name, value] : more) set(name, value);
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QB_QUILLBEAM_PROGRAM, {});
        ASSERT_TRUE(program.waitForStarted(10000));
    }

    // Reads the program's output into `output` until it holds `text`, the program ends or `bound`
    // (scaled) passes.
    bool WaitForOutput(std::string& output, const char* text, std::chrono::milliseconds bound) {
        QElapsedTimer waited;
        waited.start();
        const auto limit = Scaled(bound).count();
        while (output.find(text) == std::string::npos) {
            if (waited.elapsed() > limit || program.state() == QProcess::NotRunning) {
                output += program.readAll().toStdString();
                return output.find(text) != std::string::npos;
            }
            program.waitForReadyRead(50);
            output += program.readAll().toStdString();
        }
        return true;
    }

    // The requests that reached the site for the auction `item` (its page, its offers, its picture).
    std::size_t RequestsFor(const std::string& item) const {
        std::size_t count = 0;
        for (const fakesite::RecordedRequest& request : site.Requests())
            count += request.Param("item") == item || request.path.find(item) != std::string::npos;
        return count;
    }

    TempDir home;
    std::string dataHome, dataFolder, screenshots;
    fakesite::FakeSite site;
    QProcess program;
};

TEST_F(MainRoadTest, AnArmedAuctionIsBidOnWonAndTheOutcomeIsSaved) {
    // The auction ends well after the program has signed in; the rival's maximum is 18.00.
    const auto left = Scaled(std::chrono::seconds(20));
    site.PutAuction(fakesite::MakeAuction(kItem, site.Now(), left));
    ASSERT_NO_FATAL_FAILURE(StoreAccount());
    ASSERT_NO_FATAL_FAILURE(WriteDataFile());

    ASSERT_NO_FATAL_FAILURE(Start(left + Scaled(std::chrono::seconds(12))));
    const int bound = static_cast<int>((left + Scaled(std::chrono::seconds(60))).count());
    ASSERT_TRUE(program.waitForFinished(bound)) << "the program did not end";
    const std::string output = program.readAll().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(program.exitCode(), 0) << output;

    // The site took the bid, and the user holds the auction.
    const fakesite::Auction auction = site.GetAuction(kItem);
    EXPECT_EQ(auction.highBidder, kUser) << output;
    EXPECT_GE(site.CountRequests(fakesite::Endpoint::BidCommit), 1u) << "no bid reached the site";

    // The data file on disk holds the outcome.
    CAuctionList reread;
    ASSERT_TRUE(reread.LoadAuctionFile(dataFolder + "/auctions.qzb", false)) << reread.GetLastError();
    CEbayItemThread* item = reread.GetRoot()->FindItem(kItem, true);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->IsEnded());
    EXPECT_TRUE(item->IsWinning()) << "won: ended with the user the high bidder";
    EXPECT_EQ(item->GetHighBidder(), kUser);

    // The pictures for review.
    EXPECT_TRUE(std::filesystem::exists(screenshots + "/main-start.png"));
    EXPECT_TRUE(std::filesystem::exists(screenshots + "/main-won.png")) << output;
}

// A rescue copy newer than the data file: while its question is open no auction of either list
// reaches the site (the data file's list is the older one: an auction the user removed or a Max
// Bid lowered before the failed exit lives only in the copy); once it is answered, the auctions of
// the list that stands are refreshed, and those of the other never are.
TEST_F(MainRoadTest, NoAuctionReachesTheSiteUntilTheRescueQuestionIsAnswered) {
    constexpr const char* kCopyItem = "110044556688";
    struct Case {
        const char* button;
        const char* refreshed;
        const char* never;
    };
    const Case cases[] = {
        {"Load Rescue Copy", kCopyItem, kItem},
        {"Keep Current List", kItem, kCopyItem},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        for (const char* item : {kItem, kCopyItem})
            site.PutAuction(fakesite::MakeAuction(item, site.Now(), std::chrono::hours(2)));
        ASSERT_NO_FATAL_FAILURE(StoreAccount());
        ASSERT_NO_FATAL_FAILURE(WriteDataFile());
        const std::time_t now = std::time(nullptr);
        ASSERT_NO_FATAL_FAILURE(SetModifiedTime(dataFolder + "/auctions.qzb", now - 7200));
        const std::string copy = dataFolder + "/auctions-rescued-20261218-040000.qzb";
        ASSERT_NO_FATAL_FAILURE(SaveList(copy, {kCopyItem}, now - 3600));
        const std::string go = home.path() + "/answer-now";
        std::filesystem::remove(go);
        site.ClearRequests();

        ASSERT_NO_FATAL_FAILURE(Start(
            std::chrono::minutes(10),
            {{"QT_PLUGIN_PATH", QB_DRIVER_PLUGIN_FOLDER},
             {"QT_QPA_GENERIC_PLUGINS", std::string("quillbeamdriver:answer/Rescue Copy=") + c.button + "@" + go}}));
        std::string output;
        ASSERT_TRUE(WaitForOutput(output, "box \"Rescue Copy\" shown", std::chrono::seconds(60))) << output;
        // The question stays open a while: long enough for a running auction's first refreshes.
        QElapsedTimer open;
        open.start();
        while (open.elapsed() < Scaled(std::chrono::seconds(4)).count()) {
            program.waitForReadyRead(50);
            output += program.readAll().toStdString();
        }
        EXPECT_EQ(RequestsFor(kItem) + RequestsFor(kCopyItem), 0u) << "an auction ran while the question was open";
        std::ofstream(go).put('\n');
        ASSERT_TRUE(WaitForOutput(output, "driver: answered", std::chrono::seconds(30))) << output;
        const std::string refreshed = c.refreshed;
        EXPECT_TRUE(site.WaitForRequest(
            [&refreshed](const fakesite::RecordedRequest& r) {
                return r.endpoint == fakesite::Endpoint::ItemPage && r.Param("item") == refreshed;
            },
            Scaled(std::chrono::seconds(60))))
            << "the auction of the list that stands was not refreshed\n"
            << output;

        ASSERT_EQ(::kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
        ASSERT_TRUE(program.waitForFinished(static_cast<int>(Scaled(std::chrono::seconds(20)).count())));
        output += program.readAll().toStdString();
        EXPECT_EQ(program.exitCode(), 0) << output;
        EXPECT_EQ(RequestsFor(c.never), 0u) << output;
    }
}

}  // namespace
}  // namespace qbtest
