// The main road end to end: the real program, started with a data file and an account, against
// the loopback auction site. It signs in, refreshes the armed auction, bids in its last seconds,
// sees it won, and saves the outcome when it shuts down. Pictures of its window at start and
// after the win are kept in <build>/screenshots/ for review.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QProcess>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/list/AuctionList.h"
#include "Quillbeam/engine/settings/PasswordCodec.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "tests/fakesite/FakeSite.h"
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

    void Start(std::chrono::milliseconds runFor) {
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
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QB_QUILLBEAM_PROGRAM, {});
        ASSERT_TRUE(program.waitForStarted(10000));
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

}  // namespace
}  // namespace qbtest
