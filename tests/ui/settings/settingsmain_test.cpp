// The settings sheet opened by the main window, signed in on the loopback site: a new Location
// and password on the account page make the window sign out and sign in anew with them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "Quillbeam/engine/settings/PasswordCodec.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/ui/settings/SettingsEbayAccount.h"
#include "Quillbeam/ui/settings/SettingsSheet.h"
#include "platform/core/HttpClient.h"
#include "tests/fakesite/FakeSite.h"
#include "tests/ui/main/MainWindowFixture.h"

namespace qbtest {
namespace {

constexpr const char* kUser = "testbuyer";
constexpr const char* kPassword = "s3cret&pass";  // the loopback site's account

// The prompts with the real settings sheet, driven by the test.
class SheetPrompts : public RecordingPrompts {
public:
    void RunSettingsSheet(QWidget* parent, ISettingsSheetOwner& owner, const QMetaObject* page) override {
        RecordingPrompts::RunSettingsSheet(parent, owner, page);
        if (drive) drive(parent, owner);
    }
    std::function<void(QWidget*, ISettingsSheetOwner&)> drive;
};

class SettingsInMainWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        sheetPrompts = std::make_shared<SheetPrompts>();
        prompts = sheetPrompts;
        ASSERT_TRUE(site.Start()) << site.LastError();
        profile.emplace("QUILLBEAM_SITE_PROFILE", site.ProfilePath());
        HttpClientOptions options = CHttpClientT::GetDefaultOptions();
        options.caFile = site.CaFile();
        CHttpClientT::SetDefaultOptions(options);
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        site.Stop();
    }

    // Runs the real sheet when the window asks for it; `change` fills the account page, then OK.
    void DriveSheet(std::function<void(CSettingsEbayAccount&)> change) {
        sheetPrompts->drive = [change](QWidget* parent, ISettingsSheetOwner& owner) {
            QTimer::singleShot(0, [change] {
                auto* sheet = qobject_cast<CSettingsSheet*>(QApplication::activeModalWidget());
                if (!sheet) {
                    ADD_FAILURE() << "no settings sheet";
                    return;
                }
                change(*sheet->FindPage<CSettingsEbayAccount>());
                sheet->OkButton()->click();
                if (sheet->isVisible()) {
                    ADD_FAILURE() << "the sheet stayed open";
                    sheet->reject();
                }
            });
            ShowSettingsSheet(parent, owner);
        };
    }

    fakesite::FakeSite site;
    std::optional<ScopedEnv> profile;
    std::shared_ptr<SheetPrompts> sheetPrompts;
};

TEST_F(SettingsInMainWindowTest, NewLocationAndPasswordSignOutAndSignInAnew) {
    StoreSettings([] {
        theSettings.SetString(Setting::Location, "US");
        theSettings.SetString(Setting::eBayID, kUser);
        theSettings.SetString(Setting::eBayPassKey, std::string(kDefaultPasswordKey));
        ASSERT_TRUE(SetStoredPassword("an old password"));
    });
    CQuillbeamDlg& w = Open();
    // The stored password is refused by the site.
    ASSERT_TRUE(ProcessEventsUntil([&] { return site.CountRequests(fakesite::Endpoint::SignInPost) >= 1; },
                                   std::chrono::seconds(20)));
    EXPECT_FALSE(w.IsSignedIn());

    DriveSheet([](CSettingsEbayAccount& page) {
        page.SiteList()->setCurrentText("Germany");
        for (QLineEdit* edit : {page.PasswordEdit(), page.ConfirmationEdit()}) {
            edit->clear();
            QTest::keyClicks(edit, kPassword);
        }
    });
    w.OnSettings();
    EXPECT_EQ(prompts->sheets, 1);
    EXPECT_EQ(theSettings.GetString(Setting::Location), "Germany");
    EXPECT_EQ(GetStoredPassword().password, kPassword);
    // The window has the sign-in thread check the login, which signs in with the new values.
    EXPECT_TRUE(ProcessEventsUntil([&] { return w.IsSignedIn(); }, std::chrono::seconds(30)));

    // Signed in, another Location: the session ends (the site's sign-out page) and a new one
    // begins, also while the status check that the first OK asked for is still queued or runs.
    const std::size_t signOutsBefore = site.CountRequests(fakesite::Endpoint::SignInPage);
    const std::size_t signInsBefore = site.CountRequests(fakesite::Endpoint::SignInPost);
    DriveSheet([](CSettingsEbayAccount& page) { page.SiteList()->setCurrentText("US"); });
    w.OnSettings();
    EXPECT_EQ(theSettings.GetString(Setting::Location), "US");
    EXPECT_TRUE(ProcessEventsUntil(
        [&] {
            return site.CountRequests(fakesite::Endpoint::SignInPage) > signOutsBefore &&
                   site.CountRequests(fakesite::Endpoint::SignInPost) > signInsBefore && w.IsSignedIn();
        },
        std::chrono::seconds(30)))
        << "sign-out pages " << site.CountRequests(fakesite::Endpoint::SignInPage) << " (before " << signOutsBefore
        << "), sign-in posts " << site.CountRequests(fakesite::Endpoint::SignInPost) << " (before " << signInsBefore
        << "), signed in " << w.IsSignedIn() << "\n"
        << std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(
                           home.path() + "/data/Kestrelwick/Quillbeam/Logs/SigninThread.log")),
                       {});

    // Opening it again and pressing OK without a change leaves the session alone.
    const std::size_t postsBefore = site.CountRequests(fakesite::Endpoint::SignInPost);
    DriveSheet([](CSettingsEbayAccount&) {});
    w.OnSettings();
    ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_TRUE(w.IsSignedIn());
    EXPECT_EQ(site.CountRequests(fakesite::Endpoint::SignInPost), postsBefore);
}

}  // namespace
}  // namespace qbtest
