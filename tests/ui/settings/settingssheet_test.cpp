// The settings sheet and its pages, driven as a user drives them: each page opened, values
// changed, then OK, Apply, Cancel or the close box; the store and the registry checked after.
// Screenshots of every page go to <build>/screenshots/settings-*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Quillbeam/engine/EngineOwner.h"
#include "Quillbeam/engine/auction/NetworkBenchmark.h"
#include "Quillbeam/engine/settings/PasswordCodec.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/ui/settings/ColourPickerButton.h"
#include "Quillbeam/ui/settings/SettingsAppearanceColors.h"
#include "Quillbeam/ui/settings/SettingsAppearanceColumns.h"
#include "Quillbeam/ui/settings/SettingsBalloons.h"
#include "Quillbeam/ui/settings/SettingsBidding.h"
#include "Quillbeam/ui/settings/SettingsEbayAccount.h"
#include "Quillbeam/ui/settings/SettingsSheet.h"
#include "Quillbeam/ui/settings/SettingsSheetOwner.h"
#include "Quillbeam/ui/settings/SettingsSounds.h"
#include "Quillbeam/ui/settings/SoundFileEdit.h"
#include "platform/widgets/SoundPlayer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestEnvironment.h"

namespace {

// One message the sheet sent, reduced to its target window and its number. RecordingOwner drops
// the two message parameters, so comparisons on this type prove which messages went where and in
// which order, and nothing about their arguments.
struct Posted {
    bool toGrid;
    uint32_t message;
    // Lets whole vectors of messages be compared with EXPECT_EQ, so that a missing, extra,
    // repeated or reordered message fails a test.
    bool operator==(const Posted&) const = default;
};

// Replaces the real player for the length of a test: a play request only leaves its path in
// `played`, so no sound device is needed and the file is never opened.
class RecordingSoundPlayer : public platform::widgets::ISoundPlayer {
public:
    void PlayFileAsync(const QString& path) override { played.push_back(path.toStdString()); }
    std::vector<std::string> played;
};

// The main window as the sheet sees it.
class RecordingOwner : public ISettingsSheetOwner {
public:
    // Indexed directly with the column number the sheet passes, without a bounds check, so only
    // columns 0 to 16 are valid. The General page test also expects 17 entries in the stored
    // column list; a new column has to be added in both places.
    bool columnShown[17] = {};
    // Stays 0 until the sheet sets it, which no expected value equals: the General page test wants
    // 8 with separators off and 10 with them on.
    uint32_t borderSides = 0;
    bool gridEmpty = false;
    // A count rather than a flag, so that arming the tips twice for one OK would show up. It is
    // not cleared by opening a new sheet; a test that opens several sets it back to 0 itself.
    int tipsArmed = 0;
    // Messages to both windows share this list in the order they were sent. It keeps growing over
    // all the sheets a test opens, so a test that checks it after each sheet must clear it in
    // between.
    std::vector<Posted> posted;

    // Starts with every column visible; a test hides just the ones it is about.
    RecordingOwner() {
        for (bool& shown : columnShown) shown = true;
    }
    bool IsGridColumnShown(int column) override { return columnShown[column]; }
    void ShowGridColumn(int column, bool shown) override { columnShown[column] = shown; }
    void SetGridBorderSides(uint32_t sides) override { borderSides = sides; }
    bool IsGridEmpty() override { return gridEmpty; }
    void ArmQuickStartTips() override { ++tipsArmed; }
    void PostToMainWindow(uint32_t message, uintptr_t, intptr_t) override { posted.push_back({false, message}); }
    void PostToGrid(uint32_t message, uintptr_t, intptr_t) override { posted.push_back({true, message}); }

    // The main window was asked to sign out and then to check the login (which signs in anew).
    bool PostedSignOut() const {
        // Messages to the grid are filtered out first, because an OK that changes the account may
        // post to both windows. What remains must be exactly the sign-out followed by the login
        // check: the reverse order, a lone message or a second pair all give false.
        std::vector<uint32_t> toMain;
        for (const Posted& p : posted)
            if (!p.toGrid) toMain.push_back(p.message);
        return toMain == std::vector<uint32_t>{UWM_SIGN_OUT, UWM_CHECK_LOGIN};
    }
    // Complements PostedSignOut(), whose false could also mean a wrong order or half of the pair.
    // A false here proves that the main window was sent nothing at all.
    bool PostedToMain() const {
        for (const Posted& p : posted)
            if (!p.toGrid) return true;
        return false;
    }
};

// What OK is expected to send to the grid, in this order. Compared with the whole `posted` list,
// it also proves that nothing went to the main window.
const std::vector<Posted> kGridRewrite = {{true, UWM_GRID_ITEM_CHANGED}, {true, UWM_GRID_SHIPPING_CHANGED}};

// Puts `name` into the file name, so "account" becomes settings-account.png. QB_SCREENSHOT_DIR has
// to be a string literal, as it is joined to other literals at compile time. The result of save()
// is not checked: a picture that cannot be written does not fail the test.
void SaveScreenshot(QWidget* window, const QString& name) {
    QDir().mkpath(QStringLiteral(QB_SCREENSHOT_DIR));
    window->grab().save(QStringLiteral(QB_SCREENSHOT_DIR "/settings-%1.png").arg(name));
}

// Runs `step` once the modal window of type W is up (within the event loop of the caller's exec).
template <typename W>
void WhenModal(std::function<void(W&)> step) {
    // A zero timer fires only once an event loop runs, so WhenModal must be called before the call
    // that opens the window and blocks in its loop. By then WhenModal has long returned, which is
    // why `step` is captured by value; whatever `step` itself refers to must live until the window
    // closes.
    QTimer::singleShot(0, [step] {
        auto* window = qobject_cast<W*>(QApplication::activeModalWidget());
        if (!window) {
            // If some other modal window is up, the failure alone is not enough: nobody would
            // close that window, its loop would go on and the test would hang. Closing it lets the
            // blocked caller return.
            ADD_FAILURE() << "no modal " << W::staticMetaObject.className();
            if (QWidget* other = QApplication::activeModalWidget()) other->close();
            return;
        }
        step(*window);
    });
}

// Gives each test its own registry folder, site profile, recording owner and sound player, with a
// filled store. The tests share the process-wide theSettings, so both SetUp and TearDown reset the
// engine state around it.
class SettingsSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        qbtest::ResetEngineState();
        // State held by the class and not by a page object, so it would carry over from one test
        // to the next if it were not reset here.
        CSettingsBidding::ResetRemembered();
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before a sheet can read it. The account tests rely on these three
        // sites and their order: US is entry 0 and UK entry 2.
        std::ofstream(profile.file("sites.profile"))
            << "[US/URL]\n= us.test\n[DE/URL]\n= de.test\n[UK/URL]\n= uk.test\n";
        // The store as the loader leaves it on a first start with an account.
        for (const SettingDefault& d : LeadingSettingDefaults()) {
            // Numbers and texts go in through different setters, chosen by the default's own type.
            // The defaults are laid down first because the settings below replace some of them; in
            // the other order the defaults would win.
            if (d.isNumber)
                theSettings.SetInt(d.name, d.number);
            else
                theSettings.SetString(d.name, d.text);
        }
        // The same folder as in the sound file paths below. The reset button of the sound page is
        // expected to bring back exactly these paths, such as /opt/quillbeam/win.wav. They are
        // only compared as text, so the files need not exist.
        theSettings.SetString(Setting::ModuleDir, "/opt/quillbeam");
        for (auto [name, file] :
             {std::pair{Setting::SoundFileWin, "win.wav"}, std::pair{Setting::SoundFileLoss, "gong.wav"},
              std::pair{Setting::SoundFileCountdown, "beep.wav"}, std::pair{Setting::SoundFileError, "frog.wav"}})
            theSettings.SetString(name, std::string("/opt/quillbeam/") + file);
        for (auto name :
             {Setting::UseSounds, Setting::UseSoundWon, Setting::UseSoundLost, Setting::UseSoundCountdown,
              Setting::UseSoundError, Setting::UseReminders, Setting::UseReminderMaxBid,
              Setting::UseReminderImportantMessage, Setting::UseErrorNotifications, Setting::ShowSeparators})
            theSettings.SetInt(name, 1);
        theSettings.SetInt(Setting::CountdownSeconds, 10);
        theSettings.SetInt(Setting::MinimizeOnClose, 0);
        theSettings.SetInt(Setting::RestoreOnNew, 0);
        // Set before the password, and to this key in particular: the account test encodes its
        // expected text with kDefaultPasswordKey and compares it with what was stored.
        theSettings.SetString(Setting::eBayPassKey, kDefaultPasswordKey);
        theSettings.SetString(Setting::eBayID, "buyer1");
        // A fatal failure here ends SetUp and skips the test body, so no test runs with a store
        // that has no readable password. TearDown still runs.
        ASSERT_TRUE(SetStoredPassword("secret"));
        mainWindow.resize(300, 200);
        platform::widgets::SetInstalledSoundPlayer(&player);
    }
    void TearDown() override {
        // The installed player is a member of this fixture. It has to be taken out before the
        // fixture is destroyed, or the pointer would outlive the object.
        platform::widgets::SetInstalledSoundPlayer(nullptr);
        qbtest::ResetEngineState();
    }

    // Opens the sheet, runs `drive` on it (which closes it) and returns when the sheet is gone.
    void Run(std::function<void(CSettingsSheet&)> drive) {
        // The driver is queued first, since ShowSettingsSheet() below blocks until the sheet has
        // closed. It runs inside the sheet's own event loop, and any dialog it opens nests another
        // loop inside that one.
        WhenModal<CSettingsSheet>([drive](CSettingsSheet& sheet) {
            drive(sheet);
            // A failed ASSERT in `drive` returns only from that lambda, possibly before its line
            // that closes the sheet. Rejecting the sheet here lets the modal loop end, so that the
            // test reports the failure and does not hang.
            if (sheet.isVisible()) {
                ADD_FAILURE() << "the sheet was left open";
                sheet.reject();
            }
        });
        // The result is 0 however the sheet was closed, by OK as well as by Cancel, so it cannot
        // tell a test what happened. The tests look at the store, the registry and the recorded
        // messages for that.
        EXPECT_EQ(ShowSettingsSheet(&mainWindow, owner), 0);
    }

    // The value as the registry holds it after the sheet closed.
    static std::string Saved(std::string_view name) {
        // Reads into a separate CSettings and not from theSettings, so a value that was changed in
        // memory but never saved does not pass. A name the registry lacks comes back as an empty
        // string.
        CSettings fresh;
        fresh.LoadFromRegistry(kSettingsKeyPath);
        return fresh.GetString(name);
    }

    // The order of these members matters. Each ScopedEnv takes a path from the TempDir above it,
    // so the folder must be constructed first; destruction runs in reverse, so the variable's
    // guard goes before the folder it points to.
    qbtest::TempDir registry;
    qbtest::ScopedEnv registryEnv{"QUILLBEAM_REGISTRY_DIR", registry.path()};
    qbtest::TempDir profile;
    qbtest::ScopedEnv profileEnv{"QUILLBEAM_SITE_PROFILE", profile.file("sites.profile")};
    RecordingOwner owner;
    RecordingSoundPlayer player;
    QWidget mainWindow;
};

// --- The sheet ------------------------------------------------------------------------------

TEST_F(SettingsSheetTest, TreeListsThePagesInOrderAndOpensOnTheAccount) {
    Run([](CSettingsSheet& sheet) {
        EXPECT_EQ(sheet.windowTitle(), "Quillbeam Settings");
        QTreeWidget* tree = sheet.Tree();
        // Checked with ASSERT, as the loop below goes through topLevelItem(i)->text() and would
        // dereference null if the tree were shorter.
        ASSERT_EQ(tree->topLevelItemCount(), 5);
        const QStringList top = {"eBay Account", "Interface", "Bidding Preferences", "Sound Notifications",
                                 "Balloon Notifications"};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(tree->topLevelItem(i)->text(0), top[i]);
        QTreeWidgetItem* interface = tree->topLevelItem(1);
        ASSERT_EQ(interface->childCount(), 2);
        EXPECT_EQ(interface->child(0)->text(0), "General");
        EXPECT_EQ(interface->child(1)->text(0), "Colors / Fonts");
        EXPECT_TRUE(interface->isExpanded());
        EXPECT_GE(tree->width(), 155);
        EXPECT_EQ(sheet.ActivePage(), sheet.FindPage<CSettingsEbayAccount>());
        EXPECT_FALSE(sheet.ApplyButton()->isEnabled());

        // Every item has its own page; "Interface" shows its blank one. One screenshot per page.
        const QStringList names = {"account", "general", "colors", "interface", "bidding", "sounds", "balloons"};
        // `names` runs parallel to Pages(): entry i names the screenshot of page i. The blank
        // "Interface" page comes after its two children here, unlike in the tree. A page added to
        // the sheet needs a name at the same place, or the lookup runs past the list.
        for (size_t i = 0; i < sheet.Pages().size(); ++i) {
            sheet.SetActivePage(static_cast<int>(i));
            EXPECT_EQ(sheet.ActivePage(), sheet.Pages()[i]);
            SaveScreenshot(&sheet, names[static_cast<qsizetype>(i)]);
        }
        // Chosen through the tree this time, not with SetActivePage(), to check that selecting a
        // parent item leads to its own page and not to the first child's.
        tree->setCurrentItem(interface);
        EXPECT_EQ(sheet.ActivePage()->Caption(), "Interface");
        sheet.CancelButton()->click();
    });
}

// Each way of closing is tried with a changed marker in the store and a login typed but abandoned.
// Saving the store is thus told apart from storing a page's fields: the first happens in all four
// cases, while the abandoned login must never arrive.
TEST_F(SettingsSheetTest, CancelCloseBoxAndOkEachSaveTheStoreButOnlyOkTellsTheGrid) {
    struct Case {
        const char* name;
        std::function<void(CSettingsSheet&)> close;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"Cancel", [](CSettingsSheet& s) { s.CancelButton()->click(); }, false},
        {"close box", [](CSettingsSheet& s) { s.close(); }, false},
        {"Escape", [](CSettingsSheet& s) { QTest::keyClick(&s, Qt::Key_Escape); }, false},
        {"OK", [](CSettingsSheet& s) { s.OkButton()->click(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        theSettings.SetString(Setting::Location, "DE");
        // The case name is part of the value, so each round has its own, such as "1Cancel" and
        // then "1close box". A value left in the registry by the round before cannot pass for this
        // one.
        theSettings.SetString(Setting::IEPlugin, std::string("1") + c.name);  // written only by the save
        owner.posted.clear();
        Run([&](CSettingsSheet& sheet) {
            sheet.FindPage<CSettingsEbayAccount>()->LoginEdit()->setText("someone else");  // never confirmed
            // For OK the stored login is put back before closing. OK would otherwise store
            // "someone else" and ask for a sign-out, and the comparison with kGridRewrite below
            // would fail.
            if (c.accepted) sheet.FindPage<CSettingsEbayAccount>()->LoginEdit()->setText("buyer1");
            c.close(sheet);
        });
        EXPECT_EQ(Saved(Setting::IEPlugin), std::string("1") + c.name);
        EXPECT_EQ(Saved(Setting::eBayID), "buyer1");
        EXPECT_EQ(Saved(Setting::Location), "DE");
        EXPECT_EQ(owner.posted, c.accepted ? kGridRewrite : std::vector<Posted>{});
    }
}

TEST_F(SettingsSheetTest, OkOnAnEmptyListArmsTheQuickStartTips) {
    // The filled list goes first and must leave the count at 0; only then is the empty list
    // expected to arm the tips, exactly once.
    for (bool empty : {false, true}) {
        owner.gridEmpty = empty;
        owner.tipsArmed = 0;
        Run([](CSettingsSheet& sheet) { sheet.OkButton()->click(); });
        EXPECT_EQ(owner.tipsArmed, empty ? 1 : 0);
    }
}

// The values are ones that a page would alter or refuse if it were shown and then saved: other
// tests here see "abc" become "5" as a countdown and "0" as a colour, and see OK refused for "0"
// as the bidding time. Only the account page is open here, so OK goes through and all four stay as
// they are.
TEST_F(SettingsSheetTest, PagesNeverShownWriteNothing) {
    theSettings.SetString(Setting::UseSoundWon, "7");
    theSettings.SetString(Setting::CountdownSeconds, "abc");
    theSettings.SetString(Setting::ColorWonFont, "abc");
    theSettings.SetString(Setting::AllowBids, "0");
    Run([](CSettingsSheet& sheet) { sheet.OkButton()->click(); });
    EXPECT_EQ(theSettings.GetString(Setting::UseSoundWon), "7");
    EXPECT_EQ(theSettings.GetString(Setting::CountdownSeconds), "abc");
    EXPECT_EQ(theSettings.GetString(Setting::ColorWonFont), "abc");
    EXPECT_EQ(theSettings.GetString(Setting::AllowBids), "0");
    EXPECT_EQ(Saved(Setting::AllowBids), "0");
}

TEST_F(SettingsSheetTest, AnotherThreadGetsNoSheet) {
    // Starts at -1 so that the 0 expected below can only come from the call. The join() makes the
    // write to `result` visible to this thread before it is read.
    int result = -1;
    std::thread other([&] { result = ShowSettingsSheet(nullptr, owner); });
    other.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(owner.posted.empty());
    // SetUp puts "buyer1" into theSettings only, so the empty text shows that the registry was
    // never written.
    EXPECT_EQ(Saved(Setting::eBayID), "");  // nothing ran, nothing was saved
}

// --- Account --------------------------------------------------------------------------------

TEST_F(SettingsSheetTest, AccountShowsTheStoredAccountMasked) {
    // The last of the three sites, so a page that merely left the list on its first entry would
    // fail.
    theSettings.SetString(Setting::Location, "UK");
    Run([](CSettingsSheet& sheet) {
        auto* page = sheet.FindPage<CSettingsEbayAccount>();
        EXPECT_EQ(page->LoginEdit()->text(), "buyer1");
        EXPECT_EQ(page->PasswordEdit()->text(), "secret");
        EXPECT_EQ(page->ConfirmationEdit()->text(), "secret");
        EXPECT_EQ(page->PasswordEdit()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(page->ConfirmationEdit()->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(page->SiteList()->isEditable());
        ASSERT_EQ(page->SiteList()->count(), 3);
        EXPECT_EQ(page->SiteList()->itemText(0), "US");
        EXPECT_EQ(page->SiteList()->itemText(2), "UK");
        EXPECT_EQ(page->SiteList()->currentText(), "UK");
        sheet.CancelButton()->click();
    });
}

TEST_F(SettingsSheetTest, AccountChangesLeadToSignOutAndANewSignIn) {
    struct Case {
        const char* name;
        std::function<void(CSettingsEbayAccount&)> change;
        bool signOut;
    };
    auto typePassword = [](CSettingsEbayAccount& page, const char* password) {
        page.PasswordEdit()->clear();
        // Typed as key events because setText() does not emit textEdited, the signal QLineEdit
        // keeps for changes made by the user. An empty password types nothing, which leaves both
        // fields cleared.
        QTest::keyClicks(page.PasswordEdit(), password);
        page.ConfirmationEdit()->clear();
        QTest::keyClicks(page.ConfirmationEdit(), password);
    };
    // A sign-out depends on the values and not on whether a field was touched: "secret" typed over
    // "secret" leads to none. The login is compared with regard to case, so "Buyer1" counts as
    // another account than "buyer1".
    const std::vector<Case> cases = {
        {"nothing", [](CSettingsEbayAccount&) {}, false},
        {"same password typed again", [&](CSettingsEbayAccount& p) { typePassword(p, "secret"); }, false},
        {"login letter case", [](CSettingsEbayAccount& p) { p.LoginEdit()->setText("Buyer1"); }, true},
        {"Location", [](CSettingsEbayAccount& p) { p.SiteList()->setCurrentText("DE"); }, true},
        {"password", [&](CSettingsEbayAccount& p) { typePassword(p, "n3w pass"); }, true},
        {"Location and password",
         [&](CSettingsEbayAccount& p) {
             p.SiteList()->setCurrentText("UK");
             typePassword(p, "other");
         },
         true},
        {"password cleared", [&](CSettingsEbayAccount& p) { typePassword(p, ""); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // OK stored the changed account of the round before, so every round puts back the same
        // login, site and password. Otherwise a case could compare equal to what its predecessor
        // left.
        theSettings.SetString(Setting::eBayID, "buyer1");
        theSettings.SetString(Setting::Location, "US");
        ASSERT_TRUE(SetStoredPassword("secret"));
        owner.posted.clear();
        std::string login, password, location;
        Run([&](CSettingsSheet& sheet) {
            auto* page = sheet.FindPage<CSettingsEbayAccount>();
            c.change(*page);
            // Read while the sheet is still up, since the page's widgets cannot be used after
            // Run() returns.
            login = page->LoginEdit()->text().toStdString();
            password = page->PasswordEdit()->text().toStdString();
            location = page->SiteList()->currentText().toStdString();
            sheet.OkButton()->click();
        });
        EXPECT_EQ(owner.PostedSignOut(), c.signOut);
        // With `signOut` false, this demands that the main window got no message of any kind,
        // which the line above alone would not prove.
        EXPECT_EQ(owner.PostedToMain(), c.signOut);
        EXPECT_EQ(Saved(Setting::eBayID), login);
        EXPECT_EQ(Saved(Setting::Location), location);
        EXPECT_EQ(GetStoredPassword().password, password);
        std::string expected;
        // The password is encoded again here and compared with the text in the registry, while the
        // check above goes the other way and decodes what theSettings holds. Together they cover
        // both directions, for the empty password too.
        ASSERT_TRUE(EncodePassword(password, kDefaultPasswordKey, expected));
        EXPECT_EQ(Saved(Setting::eBayPass), expected);
    }
}

TEST_F(SettingsSheetTest, AccountPasswordIsStoredEncipheredInWholeBlocks) {
    // The two lengths lie on either side of a block boundary. Eight characters fill one block and
    // give 16 digits, two for each byte; a ninth needs a second block, so the text grows to 32
    // digits and not to 18.
    for (auto [password, digits] : {std::pair{"12345678", 16u}, std::pair{"123456789", 32u}}) {
        Run([password](CSettingsSheet& sheet) {
            auto* page = sheet.FindPage<CSettingsEbayAccount>();
            page->PasswordEdit()->setText(password);
            page->ConfirmationEdit()->setText(password);
            // setText() does not emit textEdited, so the signal is sent by hand to make the change
            // look typed.
            emit page->PasswordEdit()->textEdited(password);
            sheet.OkButton()->click();
        });
        const std::string stored = theSettings.GetString(Setting::eBayPass);
        EXPECT_EQ(stored.size(), digits);
        // The stored text must not contain the password in readable form.
        EXPECT_EQ(stored.find(password), std::string::npos);
        EXPECT_EQ(GetStoredPassword().password, password);
    }
}

TEST_F(SettingsSheetTest, AccountRefusesAPasswordThatDiffersFromItsConfirmation) {
    Run([](CSettingsSheet& sheet) {
        auto* page = sheet.FindPage<CSettingsEbayAccount>();
        page->PasswordEdit()->setText("first");
        page->ConfirmationEdit()->setText("second");
        // Neither another page nor OK leaves it.
        EXPECT_FALSE(sheet.SetActivePage(sheet.FindPage<CSettingsBidding>()));
        EXPECT_EQ(sheet.ActivePage(), page);
        // The tree has to go back to the item of the page that refused to be left. Otherwise it
        // would mark one page while the sheet shows another.
        EXPECT_EQ(sheet.Tree()->currentItem()->text(0), "eBay Account");
        sheet.OkButton()->click();
        EXPECT_TRUE(sheet.isVisible());
        ASSERT_NE(page->Balloon(), nullptr);
        EXPECT_TRUE(page->Balloon()->IsTipShown());
        EXPECT_EQ(page->LastWarning(),
                  "<font color=red>INVALID INPUT</font><br><hr><br>Password and Confirmation Password don't match.");
        SaveScreenshot(&sheet, "account-mismatch");
        SaveScreenshot(page->Balloon(), "account-mismatch-balloon");
        // A password the store's code page cannot hold is refused the same way.
        page->PasswordEdit()->setText(QStringLiteral("\u043F\u0430\u0440\u043E\u043B\u044C"));
        page->ConfirmationEdit()->setText(page->PasswordEdit()->text());
        sheet.OkButton()->click();
        EXPECT_TRUE(sheet.isVisible());
        EXPECT_TRUE(page->LastWarning().contains("cannot be stored"));
        sheet.CancelButton()->click();
    });
    // Two refused attempts and a Cancel leave the old password in place and send nothing to either
    // window.
    EXPECT_EQ(GetStoredPassword().password, "secret");
    EXPECT_TRUE(owner.posted.empty());
}

TEST_F(SettingsSheetTest, AccountRefusesALoginThatTheSitesCodePageCannotHold) {
    struct Case {
        QString login;
        bool stored;
        std::string storedBytes;  // the site's code page
    };
    // The second login shows the conversion: U+00D1 and U+00FA become the single bytes D1 and FA,
    // so five characters give five bytes. Its literal is split after \xD1 because a hex escape
    // takes in every hex digit that follows, and the "a" of "and" is one. The third login cannot
    // be converted and the old one stays.
    const Case cases[] = {
        {QStringLiteral("buyer2"), true, "buyer2"},
        {QString::fromUtf16(u"\u00D1and\u00FA"), true,
         "\xD1"
         "and\xFA"},
        {QString::fromUtf16(u"\u043F\u043E\u043A\u0443\u043F\u0430\u0442\u0435\u043B\u044C"), false, "buyer1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login.toStdString());
        theSettings.SetString(Setting::eBayID, "buyer1");
        Run([&](CSettingsSheet& sheet) {
            auto* page = sheet.FindPage<CSettingsEbayAccount>();
            page->LoginEdit()->setText(c.login);
            sheet.OkButton()->click();
            // The sheet stays visible exactly when OK was refused, so its visibility serves as the
            // result of the click.
            EXPECT_EQ(sheet.isVisible(), !c.stored);
            if (!c.stored) {
                EXPECT_TRUE(page->LastWarning().contains("cannot be stored")) << page->LastWarning().toStdString();
                sheet.CancelButton()->click();
            }
        });
        EXPECT_EQ(theSettings.GetString(Setting::eBayID), c.storedBytes);
    }
}

TEST_F(SettingsSheetTest, AccountKeepsALocationTheSiteListLacks) {
    theSettings.SetString(Setting::Location, "AT");
    Run([](CSettingsSheet& sheet) {
        auto* page = sheet.FindPage<CSettingsEbayAccount>();
        EXPECT_EQ(page->SiteList()->currentText(), "AT");
        // The three sites of the profile plus the stored one, which is added as a fourth entry.
        // Without it the list would have to show some other site, and a plain OK would move the
        // account there and sign it out.
        EXPECT_EQ(page->SiteList()->count(), 4);
        sheet.OkButton()->click();
    });
    EXPECT_EQ(Saved(Setting::Location), "AT");
    EXPECT_FALSE(owner.PostedToMain());

    // A letter case that differs selects the listed site, which is then stored as listed.
    theSettings.SetString(Setting::Location, "us");
    owner.posted.clear();
    Run([](CSettingsSheet& sheet) {
        EXPECT_EQ(sheet.FindPage<CSettingsEbayAccount>()->SiteList()->currentText(), "US");
        EXPECT_EQ(sheet.FindPage<CSettingsEbayAccount>()->SiteList()->count(), 3);
        sheet.OkButton()->click();
    });
    EXPECT_EQ(Saved(Setting::Location), "US");
    // Storing "US" over "us" counts as a change of location, so the sign-out follows although
    // nobody touched the list.
    EXPECT_TRUE(owner.PostedSignOut());
}

TEST_F(SettingsSheetTest, AccountWithAnUnreadableStoredPasswordShowsEmptyFieldsAndKeepsIt) {
    // Two kinds of unreadable text: the first has characters that are not hex digits, the second
    // has only hex digits but 15 of them, one short of the 16 that a single block takes.
    for (const char* stored : {"XYZ", "0123456789ABCDE"}) {
        SCOPED_TRACE(stored);
        theSettings.SetString(Setting::eBayPass, stored);
        owner.posted.clear();
        Run([](CSettingsSheet& sheet) {
            auto* page = sheet.FindPage<CSettingsEbayAccount>();
            EXPECT_EQ(page->PasswordEdit()->text(), "");
            EXPECT_EQ(page->ConfirmationEdit()->text(), "");
            sheet.OkButton()->click();
        });
        // OK with the fields still empty must not be taken for a cleared password, which would
        // overwrite the stored text and sign the user out.
        EXPECT_EQ(theSettings.GetString(Setting::eBayPass), stored);
        EXPECT_FALSE(owner.PostedToMain());
    }
    // A new password typed in replaces it.
    Run([](CSettingsSheet& sheet) {
        auto* page = sheet.FindPage<CSettingsEbayAccount>();
        // Typed into fields that are empty because the stored text from the last round above is
        // still unreadable, so there is nothing to clear first.
        QTest::keyClicks(page->PasswordEdit(), "fresh");
        QTest::keyClicks(page->ConfirmationEdit(), "fresh");
        sheet.OkButton()->click();
    });
    EXPECT_EQ(GetStoredPassword().password, "fresh");
    EXPECT_TRUE(owner.PostedSignOut());
}

TEST_F(SettingsSheetTest, AccountWithNoSitesListedKeepsTheStoredLocation) {
    // Replaces the profile from SetUp with one that has no site sections. It must happen before
    // Run(), as the page gets its list when the sheet opens.
    std::ofstream(profile.file("sites.profile"), std::ios::trunc) << "# nothing\n";
    Run([](CSettingsSheet& sheet) {
        EXPECT_EQ(sheet.FindPage<CSettingsEbayAccount>()->SiteList()->currentText(), "US");
        sheet.OkButton()->click();
    });
    EXPECT_EQ(Saved(Setting::Location), "US");
    EXPECT_FALSE(owner.PostedToMain());
}

// --- General --------------------------------------------------------------------------------

TEST_F(SettingsSheetTest, GeneralShowsAndHidesTheGridColumnsAndLines) {
    owner.columnShown[0] = false;  // an empty list: the tree and snipe columns read as hidden
    owner.columnShown[1] = false;
    owner.columnShown[9] = false;
    Run([](CSettingsSheet& sheet) {
        auto* page = sheet.FindPage<CSettingsAppearanceColumns>();
        sheet.SetActivePage(page);
        // The boxes of columns 0 and 1 are ticked and locked whatever the owner reports. The check
        // of the stored list further down agrees: both columns are saved as shown, although the
        // owner started with them hidden.
        for (int column : {0, 1}) {
            EXPECT_TRUE(page->ColumnBox(column)->isChecked()) << column;
            EXPECT_FALSE(page->ColumnBox(column)->isEnabled()) << column;
        }
        EXPECT_FALSE(page->ColumnBox(9)->isChecked());
        EXPECT_TRUE(page->ColumnBox(5)->isChecked());
        EXPECT_EQ(page->ColumnBox(16)->text(), "Comments Field");
        EXPECT_TRUE(page->SeparatorsBox()->isChecked());
        page->ColumnBox(5)->click();          // Time Left off
        page->ColumnBox(9)->click();          // Available Quantity on
        page->SeparatorsBox()->click();       // off
        page->MinimizeOnCloseBox()->click();  // on
        // click() does nothing on a disabled button, so this relies on one of the clicks above
        // having enabled Apply. Column 9 and the separators do not do that, as the next test
        // shows.
        sheet.ApplyButton()->click();
        sheet.CancelButton()->click();
    });
    EXPECT_FALSE(owner.columnShown[5]);
    EXPECT_TRUE(owner.columnShown[9]);
    // The sides without separators. With the box ticked again the value is 10, so the box accounts
    // for the bit of value 2 and the rest stays.
    EXPECT_EQ(owner.borderSides, 8u);
    EXPECT_EQ(Saved(Setting::ShowSeparators), "0");
    EXPECT_EQ(Saved(Setting::MinimizeOnClose), "1");
    EXPECT_EQ(Saved(Setting::RestoreOnNew), "0");
    CBuffer shown;
    uint32_t type = 0;
    ASSERT_TRUE(theSettings.GetValue(Setting::ColumnsShown, shown, &type));
    EXPECT_EQ(type, 3u);
    // Four bytes for each of the 17 columns: 17 * 4 = 68.
    ASSERT_EQ(shown.GetLength(), 68);
    const std::string bytes(shown.View());
    for (int column = 0; column < 17; ++column) {
        const bool expected = column != 5;
        // Each column is a 32-bit number, low byte first, 1 for shown and 0 for hidden; column 5
        // sits at bytes 20 to 23. The length 4 is passed explicitly because a std::string built
        // from the bare literal would end at its first zero byte.
        EXPECT_EQ(bytes.substr(static_cast<size_t>(column) * 4, 4), std::string(expected ? "\1\0\0\0" : "\0\0\0\0", 4))
            << column;
    }
    EXPECT_TRUE(owner.posted.empty());  // Apply, then Cancel: the grid is not told to rewrite

    // A second sheet shows that the page reads its state back from the owner and the store. It
    // also covers the way from off to on.
    Run([](CSettingsSheet& sheet) {
        auto* page = sheet.FindPage<CSettingsAppearanceColumns>();
        sheet.SetActivePage(page);
        EXPECT_FALSE(page->ColumnBox(5)->isChecked());
        EXPECT_FALSE(page->SeparatorsBox()->isChecked());
        page->SeparatorsBox()->click();
        sheet.OkButton()->click();
    });
    EXPECT_EQ(owner.borderSides, 10u);
    EXPECT_EQ(theSettings.GetString(Setting::ShowSeparators), "1");
}

TEST_F(SettingsSheetTest, GeneralQuantityAndSeparatorBoxesDoNotEnableApply) {
    Run([](CSettingsSheet& sheet) {
        auto* page = sheet.FindPage<CSettingsAppearanceColumns>();
        sheet.SetActivePage(page);
        // These three are clicked before column 12, since once Apply is enabled it can no longer
        // be seen whether they would have enabled it.
        for (QCheckBox* box : {page->ColumnBox(9), page->ColumnBox(11), page->SeparatorsBox()}) box->click();
        EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
        page->ColumnBox(12)->click();
        EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
        sheet.CancelButton()->click();
    });
}

// --- Colours --------------------------------------------------------------------------------

TEST_F(SettingsSheetTest, ColoursAreChosenWithTheColourDialog) {
    theSettings.SetInt(Setting::ColorLostFont, 255);
    theSettings.SetString(Setting::ColorWonFont, "abc");
    Run([](CSettingsSheet& sheet) {
        auto* page = sheet.FindPage<CSettingsAppearanceColors>();
        sheet.SetActivePage(page);
        EXPECT_EQ(page->Picker(Setting::ColorLostFont)->GetColour(), 255u);
        EXPECT_EQ(page->Picker(Setting::ColorWonFont)->GetColour(), 0u);  // not a number: black
        EXPECT_EQ(page->Picker(Setting::ColorWinningBackground)->GetColour(), 0xA8FDA8u);
        EXPECT_EQ(CColourPickerButton::ToQColor(0xA8FDA8), QColor(0xA8, 0xFD, 0xA8));
        // The green above reads the same from either end, so it says nothing about byte order.
        // This value does: red sits in the lowest byte, which makes 0x0000FF, the 255 stored for
        // the lost font, pure red.
        EXPECT_EQ(CColourPickerButton::ToQColor(0x0000FF), QColor(Qt::red));

        // Armed before the click further down, because that click opens the dialog and does not
        // return until it is closed.
        WhenModal<QColorDialog>([](QColorDialog& dialog) {
            EXPECT_EQ(dialog.currentColor(), QColor(0xFF, 0xCC, 0x99));  // 0x99CCFF is blue, green, red
            dialog.setCurrentColor(QColor(0x12, 0x34, 0x56));
            dialog.accept();
        });
        page->Picker(Setting::ColorLosingBackground)->click();
        // Red 0x12, green 0x34 and blue 0x56 are put together from the highest byte down as blue,
        // green, red, which gives 0x563412.
        EXPECT_EQ(page->Picker(Setting::ColorLosingBackground)->GetColour(), 0x563412u);
        EXPECT_TRUE(sheet.ApplyButton()->isEnabled());

        // A cancelled dialog changes nothing.
        WhenModal<QColorDialog>([](QColorDialog& dialog) {
            dialog.setCurrentColor(Qt::white);
            dialog.reject();
        });
        page->Picker(Setting::ColorNeutralFont)->click();
        // Still black, although white was selected in the dialog before it was rejected: the
        // picker takes the colour only when the dialog is accepted.
        EXPECT_EQ(page->Picker(Setting::ColorNeutralFont)->GetColour(), 0u);
        sheet.OkButton()->click();
    });
    // The registry holds the colour as a decimal number, here 5649426.
    EXPECT_EQ(Saved(Setting::ColorLosingBackground), std::to_string(0x563412));
    // The unreadable "abc" is replaced by the black that the picker showed. The page was open, so
    // OK stores all its pickers and not only the one that was changed.
    EXPECT_EQ(Saved(Setting::ColorWonFont), "0");
    EXPECT_EQ(Saved(Setting::ColorLostFont), "255");
    EXPECT_EQ(owner.posted, kGridRewrite);
}

TEST_F(SettingsSheetTest, ColoursResetToDefaultsStoresNothingUntilOk) {
    theSettings.SetInt(Setting::ColorNeutralOverBackground, 0x123456);
    // Cancel goes first and must leave 0x123456 alone, so the OK round starts from the same value
    // and proves that the change comes from OK.
    for (bool ok : {false, true}) {
        Run([ok](CSettingsSheet& sheet) {
            auto* page = sheet.FindPage<CSettingsAppearanceColors>();
            sheet.SetActivePage(page);
            page->findChild<QPushButton*>(QStringLiteral("resetDefaults"))->click();
            EXPECT_EQ(page->Picker(Setting::ColorNeutralOverBackground)->GetColour(), 0xFFFFFFu);
            EXPECT_EQ(page->Picker(Setting::ColorLostFont)->GetColour(), 0xA0A0A0u);
            EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
            ok ? sheet.OkButton()->click() : sheet.CancelButton()->click();
        });
        EXPECT_EQ(theSettings.GetInt(Setting::ColorNeutralOverBackground), ok ? 0xFFFFFF : 0x123456);
    }
}

// --- Bidding --------------------------------------------------------------------------------

TEST_F(SettingsSheetTest, BiddingShowsTheStoredChoiceAndStoresItAgain) {
    theSettings.SetInt(Setting::AllowBids, 3);
    theSettings.SetInt(Setting::IncrementalBidding, 0);
    Run([](CSettingsSheet& sheet) {
        auto* page = sheet.FindPage<CSettingsBidding>();
        sheet.SetActivePage(page);
        ASSERT_EQ(page->PeriodList()->count(), 20);
        // Entry i stands for i + 1 periods, so the stored 3 selects entry 2. The 20 entries cover
        // 1 to 20, and OK turns the entry back into 3.
        EXPECT_EQ(page->PeriodList()->currentIndex(), 2);
        EXPECT_EQ(page->PeriodList()->itemText(0), "1 BP (...)");
        EXPECT_EQ(page->PeriodList()->itemText(19), "20 BP (...)");
        EXPECT_TRUE(page->AutoEnableBox()->isChecked());
        EXPECT_FALSE(page->KeepBiddingBox()->isChecked());
        page->KeepBiddingBox()->click();
        sheet.OkButton()->click();
    });
    EXPECT_EQ(Saved(Setting::AllowBids), "3");
    EXPECT_EQ(Saved(Setting::KeepBidding), "1");
    EXPECT_EQ(Saved(Setting::AutoEnable), "1");
    EXPECT_EQ(Saved(Setting::IncrementalBidding), "0");
}

TEST_F(SettingsSheetTest, BiddingRefusesToStoreNoChoice) {
    // 0 and 21 lie just outside the 1 to 20 the list offers, -4 far below, and "abc" is no number.
    // None of them matches an entry, so the page shows no selection and does not fall back to one.
    for (const char* stored : {"0", "21", "-4", "abc"}) {
        SCOPED_TRACE(stored);
        theSettings.SetString(Setting::AllowBids, stored);
        Run([](CSettingsSheet& sheet) {
            auto* page = sheet.FindPage<CSettingsBidding>();
            // The bidding page is shown and then left again, so another page is active when OK is
            // clicked. The sheet then has to bring the bidding page back by itself. A page that
            // was never shown would not be asked, and OK would go through.
            sheet.SetActivePage(sheet.FindPage<CSettingsSounds>());
            sheet.SetActivePage(page);
            sheet.SetActivePage(sheet.FindPage<CSettingsSounds>());  // leaving it is allowed
            EXPECT_EQ(page->PeriodList()->currentIndex(), -1);
            sheet.OkButton()->click();
            EXPECT_TRUE(sheet.isVisible());
            EXPECT_EQ(sheet.ActivePage(), page);  // shown, with its warning
            EXPECT_TRUE(page->LastWarning().startsWith("<font color=red>INVALID INPUT</font>"));
            EXPECT_TRUE(page->Balloon()->IsTipShown());
            SaveScreenshot(&sheet, "bidding-no-choice");
            sheet.ApplyButton()->click();
            EXPECT_TRUE(sheet.isVisible());
            sheet.CancelButton()->click();
        });
        EXPECT_EQ(theSettings.GetString(Setting::AllowBids), stored);
    }
    Run([](CSettingsSheet& sheet) {
        auto* page = sheet.FindPage<CSettingsBidding>();
        sheet.SetActivePage(page);
        // The store still holds "abc" from the last round. Choosing entry 4 gives the page
        // something valid to store, namely 5, and OK is accepted again.
        page->PeriodList()->setCurrentIndex(4);
        sheet.OkButton()->click();
    });
    EXPECT_EQ(Saved(Setting::AllowBids), "5");
}

TEST_F(SettingsSheetTest, BiddingWarnsAgainstRiskyChoices) {
    const QString onePeriod = "It is <i>not recommended</i> to use 1 BP setting.";
    const QString fewPeriods = "to use less than 4 BP bidding time <i>with</i> Incremental Bidding.";
    struct Case {
        bool incremental;
        int entry;
        QString warning;  // "" none
    };
    // `entry` is the list index, one less than the number of periods. Entry 0 (1 BP) warns in both
    // modes and with its own text. Entries 1 and 2 (2 and 3 BP) warn only with incremental
    // bidding, and entry 3 (4 BP) is the first that does not.
    const std::vector<Case> cases = {
        {false, 0, onePeriod}, {true, 0, onePeriod}, {false, 1, ""}, {false, 2, ""}, {true, 1, fewPeriods},
        {true, 2, fewPeriods}, {true, 3, ""},        {false, 3, ""}, {true, 19, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "incremental " << c.incremental << ", entry " << c.entry);
        theSettings.SetInt(Setting::IncrementalBidding, c.incremental ? 1 : 0);
        // The list thus starts on entry 9, which no case uses, so every case is a real change. The
        // rounds end with Cancel and leave nothing behind for the next.
        theSettings.SetInt(Setting::AllowBids, 10);
        Run([&](CSettingsSheet& sheet) {
            auto* page = sheet.FindPage<CSettingsBidding>();
            sheet.SetActivePage(page);
            page->PeriodList()->setCurrentIndex(c.entry);
            // QComboBox emits activated only when the user picks an entry, not for
            // setCurrentIndex(), so the signal is sent by hand.
            emit page->PeriodList()->activated(c.entry);
            EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
            if (c.warning.isEmpty()) {
                EXPECT_TRUE(page->LastWarning().isEmpty()) << page->LastWarning().toStdString();
            } else {
                EXPECT_TRUE(page->LastWarning().startsWith("<font color=red>Warning</font><br><hr><br>"));
                EXPECT_TRUE(page->LastWarning().contains(c.warning)) << page->LastWarning().toStdString();
                EXPECT_TRUE(page->Balloon()->IsTipShown());
            }
            sheet.CancelButton()->click();
        });
    }
    // Switching incremental bidding on warns whatever the choice; switching it off does not.
    theSettings.SetInt(Setting::IncrementalBidding, 0);
    Run([](CSettingsSheet& sheet) {
        auto* page = sheet.FindPage<CSettingsBidding>();
        sheet.SetActivePage(page);
        page->IncrementalBox()->click();
        EXPECT_TRUE(page->LastWarning().contains("This feature is deprecated."));
        SaveScreenshot(page->Balloon(), "bidding-incremental-balloon");
        // The balloon of the first click is taken down before the second, so a balloon seen
        // afterwards could only be a new one.
        page->HideWarning();
        page->IncrementalBox()->click();
        EXPECT_FALSE(page->Balloon()->IsTipShown());
        sheet.CancelButton()->click();
    });
}

TEST_F(SettingsSheetTest, BiddingShowsTheSecondsOnceTwoResponseTimesAreMeasured) {
    theSettings.SetInt(Setting::AllowBids, 4);
    // The first of the two samples. Both are 750 ms, so the labels follow from simple
    // multiplication: 3 periods of 1.5 s are 4.50 s and 20 are 30.00 s.
    CNetworkBenchmark::AddReponseTime(750);  // BP 1.5 s
    Run([](CSettingsSheet& sheet) {
        auto* page = sheet.FindPage<CSettingsBidding>();
        sheet.SetActivePage(page);
        EXPECT_EQ(page->PeriodList()->itemText(2), "3 BP (...)");
        // Called directly, so that the test does not have to wait for the page's own timer.
        page->OnTimer();
        EXPECT_EQ(page->PeriodList()->itemText(2), "3 BP (...)");  // one sample is not enough
        CNetworkBenchmark::AddReponseTime(750);
        page->OnTimer();
        EXPECT_EQ(page->PeriodList()->itemText(2), "3 BP (~ 4.50s)");
        EXPECT_EQ(page->PeriodList()->itemText(0), "1 BP (~ 1.50s)");
        // The labels are rewritten while an entry is selected. Entry 3, from the stored 4, must
        // survive that, or measuring the network would change the user's bidding time.
        EXPECT_EQ(page->PeriodList()->currentIndex(), 3);  // the choice stays
        SaveScreenshot(&sheet, "bidding-measured");
        sheet.CancelButton()->click();
    });
    // The next opening shows the seconds from the start.
    Run([](CSettingsSheet& sheet) {
        auto* page = sheet.FindPage<CSettingsBidding>();
        sheet.SetActivePage(page);
        EXPECT_EQ(page->PeriodList()->itemText(19), "20 BP (~ 30.00s)");
        sheet.CancelButton()->click();
    });
}

// --- Sounds ---------------------------------------------------------------------------------

TEST_F(SettingsSheetTest, SoundsEnableEachFileWithItsBox) {
    // One sound is off from the start, so that "each file follows its own box" can be told apart
    // from "all files follow the main switch".
    theSettings.SetInt(Setting::UseSoundLost, 0);
    Run([](CSettingsSheet& sheet) {
        auto* page = sheet.FindPage<CSettingsSounds>();
        sheet.SetActivePage(page);
        EXPECT_TRUE(page->WonFile()->isEnabled());
        EXPECT_FALSE(page->LostFile()->isEnabled());
        page->UseSoundsBox()->click();  // off: everything else off
        for (QWidget* w : std::initializer_list<QWidget*>{
                 page->WonBox(), page->LostBox(), page->CountdownBox(), page->ErrorBox(), page->WonFile(),
                 page->LostFile(), page->CountdownFile(), page->ErrorFile(), page->CountdownList()})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        SaveScreenshot(&sheet, "sounds-off");
        page->UseSoundsBox()->click();  // on again: each file follows its own box
        EXPECT_TRUE(page->LostBox()->isEnabled());
        EXPECT_FALSE(page->LostFile()->isEnabled());
        EXPECT_TRUE(page->WonFile()->isEnabled());
        // This box governs two controls, the file and the list of seconds.
        page->CountdownBox()->click();
        EXPECT_FALSE(page->CountdownFile()->isEnabled());
        EXPECT_FALSE(page->CountdownList()->isEnabled());
        EXPECT_FALSE(sheet.ApplyButton()->isEnabled());  // this page never enables Apply
        sheet.OkButton()->click();
    });
    EXPECT_EQ(Saved(Setting::UseSoundCountdown), "0");
    EXPECT_EQ(Saved(Setting::UseSoundLost), "0");
    EXPECT_EQ(Saved(Setting::UseSounds), "1");
}

TEST_F(SettingsSheetTest, SoundsCountdownIsChosenOrTypedWithinItsRange) {
    struct Case {
        const char* stored;
        QString shown;
        std::function<void(QComboBox*)> change;
        const char* saved;  // nullptr: OK is refused
    };
    // A number from 1 to 999 is kept even if the list lacks it, such as 7 or 12. Anything else in
    // the store, such as "abc" or 5000, is shown as the first entry and saved as that by a plain
    // OK. An empty field is not replaced in this way: OK is refused until the user enters
    // something.
    const std::vector<Case> cases = {
        {"10", "10", [](QComboBox*) {}, "10"},
        {"7", "7", [](QComboBox*) {}, "7"},  // typed earlier: kept as typed
        {"25", "25", [](QComboBox* l) { l->setCurrentIndex(l->findText("40")); }, "40"},
        {"10", "10",
         [](QComboBox* l) {
             l->lineEdit()->selectAll();
             QTest::keyClicks(l->lineEdit(), "12");
         },
         "12"},
        {"10", "10",
         [](QComboBox* l) {
             l->lineEdit()->selectAll();
             QTest::keyClicks(l->lineEdit(), "x7y");  // letters cannot be typed
         },
         "7"},
        {"abc", "5", [](QComboBox*) {}, "5"},  // not a number: the first entry
        {"5000", "5", [](QComboBox*) {}, "5"},
        {"10", "10", [](QComboBox* l) { l->lineEdit()->clear(); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        theSettings.SetString(Setting::CountdownSeconds, c.stored);
        Run([&](CSettingsSheet& sheet) {
            auto* page = sheet.FindPage<CSettingsSounds>();
            sheet.SetActivePage(page);
            EXPECT_EQ(page->CountdownList()->currentText(), c.shown);
            // Ten entries even when a 7 is shown: a typed number appears in the edit field and is
            // not added to the list.
            ASSERT_EQ(page->CountdownList()->count(), 10);
            EXPECT_EQ(page->CountdownList()->itemText(9), "50");
            c.change(page->CountdownList());
            sheet.OkButton()->click();
            if (!c.saved) {
                EXPECT_TRUE(sheet.isVisible());
                EXPECT_TRUE(page->LastWarning().contains("1 to 999"));
                sheet.CancelButton()->click();
            }
        });
        // After a refused OK and a Cancel, the store must still hold the value the round began
        // with.
        EXPECT_EQ(theSettings.GetString(Setting::CountdownSeconds), c.saved ? c.saved : c.stored);
    }
}

// A sound chosen from a folder of any name is stored as the file system names it, and shown
// again as it was chosen.
TEST_F(SettingsSheetTest, SoundFilesAreStoredAsTheFileSystemsBytes) {
    // Plain ASCII, an accented Latin letter and Cyrillic names. The last could not be held by the
    // Western code page that limits the login, so paths must take another route into the store.
    for (const QString& path :
         {QStringLiteral("/home/me/tada.wav"), QString::fromUtf16(u"/home/me/Caf\u00E9/bell.wav"),
          QString::fromUtf16(u"/home/me/\u041C\u0443\u0437\u044B\u043A\u0430/\u0437\u0432\u043E\u043D.wav")}) {
        SCOPED_TRACE(path.toStdString());
        Run([&](CSettingsSheet& sheet) {
            auto* page = sheet.FindPage<CSettingsSounds>();
            sheet.SetActivePage(page);
            page->ErrorFile()->SetPath(path);
            sheet.OkButton()->click();
        });
        EXPECT_EQ(theSettings.GetString(Setting::SoundFileError), QFile::encodeName(path).toStdString());
        // The second opening checks the way back, from the stored bytes to the text in the edit. A
        // loss in either direction shows up in one of the two openings.
        Run([&](CSettingsSheet& sheet) {
            auto* page = sheet.FindPage<CSettingsSounds>();
            sheet.SetActivePage(page);
            EXPECT_EQ(page->ErrorFile()->Path(), path);
            sheet.CancelButton()->click();
        });
    }
}

TEST_F(SettingsSheetTest, SoundsResetToDefaultsAndFileChoosers) {
    theSettings.SetInt(Setting::UseSoundError, 0);
    // This and the disabled error sound differ from the defaults, so the reset button has
    // something to change and Cancel something to preserve.
    theSettings.SetString(Setting::SoundFileWin, "/home/me/tada.wav");
    qbtest::TempDir sounds;
    // A real file for the dialog to select. Its content does not matter, since the recording
    // player only notes the path.
    std::ofstream(sounds.file("bell.wav")) << "RIFF";
    for (bool ok : {false, true}) {
        Run([&](CSettingsSheet& sheet) {
            auto* page = sheet.FindPage<CSettingsSounds>();
            sheet.SetActivePage(page);
            EXPECT_EQ(page->WonFile()->Path(), "/home/me/tada.wav");
            EXPECT_EQ(page->WonFile()->PlayButton()->toolTip(), "Play Sound File");
            page->findChild<QPushButton*>(QStringLiteral("resetDefaults"))->click();
            EXPECT_EQ(page->WonFile()->Path(), "/opt/quillbeam/win.wav");
            EXPECT_EQ(page->LostFile()->Path(), "/opt/quillbeam/gong.wav");
            EXPECT_EQ(page->CountdownFile()->Path(), "/opt/quillbeam/beep.wav");
            EXPECT_EQ(page->ErrorFile()->Path(), "/opt/quillbeam/frog.wav");
            EXPECT_TRUE(page->ErrorBox()->isChecked());
            EXPECT_TRUE(page->ErrorFile()->isEnabled());
            EXPECT_EQ(page->CountdownList()->currentText(), "10");

            // The browse button's file dialog puts the chosen file into the edit.
            WhenModal<QFileDialog>([&](QFileDialog& dialog) {
                EXPECT_TRUE(dialog.nameFilters().contains("Sound files (*.wav)"));
                dialog.selectFile(QString::fromStdString(sounds.file("bell.wav")));
                // QFileDialog declares accept() protected, while it is public in QDialog, hence
                // the cast. The function is virtual, so the file dialog's own version still runs.
                static_cast<QDialog&>(dialog).accept();
            });
            page->LostFile()->BrowseButton()->click();
            EXPECT_EQ(page->LostFile()->Path().toStdString(), sounds.file("bell.wav"));
            // Plays what the edit shows at this moment, before anything is stored. That is why the
            // check after the loop expects the file twice, once from the cancelled round and once
            // from the one closed with OK.
            page->LostFile()->PlayButton()->click();
            ok ? sheet.OkButton()->click() : sheet.CancelButton()->click();
        });
        EXPECT_EQ(theSettings.GetString(Setting::SoundFileWin), ok ? "/opt/quillbeam/win.wav" : "/home/me/tada.wav");
        EXPECT_EQ(theSettings.GetString(Setting::SoundFileLoss),
                  ok ? sounds.file("bell.wav") : std::string("/opt/quillbeam/gong.wav"));
        EXPECT_EQ(theSettings.GetString(Setting::UseSoundError), ok ? "1" : "0");
    }
    EXPECT_EQ(player.played, (std::vector<std::string>{sounds.file("bell.wav"), sounds.file("bell.wav")}));
}

// --- Balloons -------------------------------------------------------------------------------

TEST_F(SettingsSheetTest, BalloonsMasterSwitchDisablesTheOthersAndTheyAreStoredAsShown) {
    // One box starts unticked, so the test can see that the main switch greys the boxes out
    // without ticking or clearing them.
    theSettings.SetInt(Setting::UseReminderImportantMessage, 0);
    Run([](CSettingsSheet& sheet) {
        auto* page = sheet.FindPage<CSettingsBalloons>();
        sheet.SetActivePage(page);
        EXPECT_FALSE(page->ImportantBox()->isChecked());
        page->UseBalloonsBox()->click();
        for (QCheckBox* box : {page->MaxBidBox(), page->ImportantBox(), page->ErrorsBox()})
            EXPECT_FALSE(box->isEnabled());
        EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
        SaveScreenshot(&sheet, "balloons-off");
        sheet.OkButton()->click();
    });
    EXPECT_EQ(Saved(Setting::UseReminders), "0");
    // Switching balloons off stores 0 for the main switch alone. The disabled boxes are saved with
    // the ticks they show, so the user's choices return when balloons are switched on again.
    EXPECT_EQ(Saved(Setting::UseReminderMaxBid), "1");
    EXPECT_EQ(Saved(Setting::UseReminderImportantMessage), "0");
    EXPECT_EQ(Saved(Setting::UseErrorNotifications), "1");

    Run([](CSettingsSheet& sheet) {
        auto* page = sheet.FindPage<CSettingsBalloons>();
        sheet.SetActivePage(page);
        // The sheet opens with the main switch stored as off. The reset must tick all four boxes
        // and also enable the three that depend on it.
        page->findChild<QPushButton*>(QStringLiteral("resetDefaults"))->click();
        for (QCheckBox* box : {page->UseBalloonsBox(), page->MaxBidBox(), page->ImportantBox(), page->ErrorsBox()}) {
            EXPECT_TRUE(box->isChecked());
            EXPECT_TRUE(box->isEnabled());
        }
        sheet.OkButton()->click();
    });
    EXPECT_EQ(Saved(Setting::UseReminders), "1");
    EXPECT_EQ(Saved(Setting::UseReminderImportantMessage), "1");
}

}  // namespace
