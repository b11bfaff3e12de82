// The add-auction, clean-up and about dialogs, driven as a user drives them. Screenshots go to
// <build>/screenshots/dialog-*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Quillbeam/engine/auction/AuctionTypes.h"
#include "Quillbeam/engine/list/AuctionList.h"
#include "Quillbeam/engine/settings/ProgramVersion.h"
#include "Quillbeam/engine/site/MakerServer.h"
#include "Quillbeam/ui/dialogs/AboutDlg.h"
#include "Quillbeam/ui/dialogs/CleanupDlg.h"
#include "Quillbeam/ui/dialogs/NewEbayItemDlg.h"
#include "platform/core/Clock.h"
#include "platform/widgets/MarkupView.h"
#include "tests/engine/TestAuctions.h"
#include "tests/support/TestEnvironment.h"

namespace {

using qbtest::TestItem;

// Plays the user against real dialogs: a step is queued with WhenModal, exec() is entered, and the
// step then types, clicks and closes from inside the dialog's own event loop. The item dialog is
// judged by its result code and m_itemNumber. The clean-up tests share a fixture with a small
// auction list and a manual clock, since the archive group is named after the current day, and
// they inspect the list after each run. The about test swaps the process-wide version text and
// puts it back at the end.
void SaveScreenshot(QWidget* window, const char* name) {
    QDir().mkpath(QStringLiteral(QB_SCREENSHOT_DIR));
    window->grab().save(QStringLiteral(QB_SCREENSHOT_DIR "/dialog-%1.png").arg(QLatin1String(name)));
}

// Runs `step` on the modal window of type W once it is up.
template <typename W>
void WhenModal(std::function<void(W&)> step) {
    // The timer waits for the next event loop to run, which is the one exec() starts. That also
    // lets a step queue another step for a message box it is about to open, as the delete test
    // does.
    QTimer::singleShot(0, [step] {
        auto* window = qobject_cast<W*>(QApplication::activeModalWidget());
        if (!window) {
            ADD_FAILURE() << "no modal " << W::staticMetaObject.className();
            // A wrong modal window is closed so that its exec() returns and the test fails without
            // hanging.
            if (QWidget* other = QApplication::activeModalWidget()) other->close();
            return;
        }
        step(*window);
    });
}

// --- Add New Auction ------------------------------------------------------------------------

TEST(NewEbayItemDlgTest, ShowsItsTextsWithTheFocusInTheField) {
    CNewEbayItemDlg dialog;
    dialog.show();
    // The focus check below asks the application and not the dialog, and the application reports
    // focus for its active window.
    QApplication::setActiveWindow(&dialog);
    EXPECT_EQ(dialog.windowTitle(), "Add New Auction");
    EXPECT_EQ(dialog.AddButton()->text(), "Add");
    EXPECT_TRUE(dialog.AddButton()->isDefault());
    EXPECT_EQ(dialog.Hint()->Markup().toStdString(), kNewItemHint);
    EXPECT_TRUE(dialog.Hint()->Markup().contains("\"Add All\" and \"Add Selection\" from FireFox"));
    EXPECT_EQ(QApplication::focusWidget(), dialog.NumberEdit());
    SaveScreenshot(&dialog, "add-auction");
}

TEST(NewEbayItemDlgTest, AcceptsItemNumbersAndRefusesOtherText) {
    struct Case {
        const char* typed;
        bool accepted;
    };
    // The length limit lies between 19 and 20 digits. Blanks around the digits pass while a blank
    // between them does not, and an empty field counts as accepted.
    const std::vector<Case> cases = {
        {"123456789012", true},
        {"  4711  ", true},  // the caller trims
        {"", true},          // the caller ignores it
        {"1234567890123456789", true},
        {"12345678901234567890", false},  // 20 digits
        {"12a45", false},
        {"-123", false},
        {"12 34", false},
        {"\xD9\xA1\xD9\xA2", false},  // digits of another script
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        CNewEbayItemDlg dialog;
        WhenModal<CNewEbayItemDlg>([&c](CNewEbayItemDlg& d) {
            const QString typed = QString::fromUtf8(c.typed);
            bool ascii = true;
            // QTest::keyClicks sends Latin-1 key events, which cannot carry the last case: its
            // four UTF-8 bytes become two characters, U+0661 and U+0662. Text at or above 0x80 is
            // therefore inserted into the edit directly.
            for (QChar ch : typed) ascii = ascii && ch.unicode() < 0x80;
            if (ascii)
                QTest::keyClicks(d.NumberEdit(), typed);
            else
                d.NumberEdit()->insert(typed);                // as an input method types it
            QTest::keyClick(d.NumberEdit(), Qt::Key_Return);  // Add is the default button
            // Refused text leaves the dialog open, so this branch checks the warning and then has
            // to end exec() itself with reject().
            if (!c.accepted) {
                EXPECT_TRUE(d.isVisible());
                ASSERT_NE(d.Warning(), nullptr);
                EXPECT_TRUE(d.Warning()->IsTipShown());
                if (std::string(c.typed) == "12a45") {
                    SaveScreenshot(&d, "add-auction-refused");
                    SaveScreenshot(d.Warning(), "add-auction-refused-balloon");
                }
                // Typing hides the warning; Cancel leaves the number unread.
                QTest::keyClick(d.NumberEdit(), Qt::Key_Backspace);
                EXPECT_FALSE(d.Warning()->IsTipShown());
                d.reject();
            }
        });
        const int result = dialog.exec();
        EXPECT_EQ(result, c.accepted ? QDialog::Accepted : QDialog::Rejected);
        // Accepted text must come back exactly as typed, so "  4711  " keeps its blanks. After a
        // refusal and Cancel the member must still be empty.
        EXPECT_EQ(dialog.m_itemNumber.toStdString(), c.accepted ? c.typed : "");
    }
}

TEST(NewEbayItemDlgTest, CancelReturnsNothing) {
    CNewEbayItemDlg dialog;
    WhenModal<CNewEbayItemDlg>([](CNewEbayItemDlg& d) {
        QTest::keyClicks(d.NumberEdit(), "123");
        // Escape goes to the dialog itself while "123" stands in the field, which must not reach
        // m_itemNumber.
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_TRUE(dialog.m_itemNumber.isEmpty());
}

// --- Clean Up -------------------------------------------------------------------------------

class CleanupDlgTest : public ::testing::Test {
protected:
    // Builds Root > General Group > Sub with ended auctions on two levels, "1" in General Group
    // and "3" in Sub, and the unfinished "2" beside the first. A clean-up that looked at one level
    // alone would miss one of them.
    void SetUp() override {
        // Fixes the local zone, because the group name contains a local date: 10:00 UTC on the
        // 17th would already be the 18th in a zone 14 hours ahead. tzset() makes the C library
        // read the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        qbtest::ResetEngineState();
        list.SetOwner(&owner);
        list.AddGroup("Root", "General Group");
        list.AddGroup("General Group", "Sub");
        ended1 = File("General Group", "1", ITEM_FLAG_ENDED | ITEM_FLAG_WINNING);
        running = File("General Group", "2", ITEM_FLAG_SNIPE_ENABLED);
        ended2 = File("Sub", "3", ITEM_FLAG_ENDED);
    }
    void TearDown() override {
        list.Reset();
        qbtest::ResetEngineState();
    }

    // Returns the item as well as filing it, so a test can change its flags or question it after
    // the list has let go of it. A refused AddItem is recorded as a failure but the item is still
    // returned.
    std::shared_ptr<TestItem> File(const std::string& group, const std::string& number, uint32_t flags) {
        auto item = TestItem::Make(number, flags);
        EXPECT_TRUE(list.AddItem(group, item));
        return item;
    }

    // Lists a group's own auctions, not those of its subgroups. The numbers are sorted as text, so
    // "10" would come before "2". A group that does not exist gives the same empty result as an
    // empty group.
    std::vector<std::string> ItemsOf(const std::string& group) {
        std::vector<std::string> numbers;
        if (CGroup* found = list.FindGroup(group))
            for (int i = 0; i < found->GetLeafCount(false); ++i) numbers.push_back(found->GetLeaf(i)->GetItemNumber());
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }

    // Thursday, 17 December 2026, 10:00 UTC.
    platform::ManualClock clock{platform::WallTime(std::chrono::milliseconds(1797501600000))};
    // Declared after the clock, so it is destroyed first, while the clock it was given still
    // exists.
    platform::ScopedClock scopedClock{clock};
    QWidget mainWindow;
    qbtest::GridRecordingOwner owner;
    // SetUp gives the list the owner's address, so the list stands after the owner here and is
    // destroyed before it.
    CAuctionList list;
    std::shared_ptr<TestItem> ended1, running, ended2;
};

TEST_F(CleanupDlgTest, ArchivesTheEndedAuctionsIntoTodaysGroup) {
    // Two blanks stand before the bracket; the name has to match exactly for FindGroup to find the
    // group.
    const std::string today = "Archived Auctions  (Thursday, December 17, 2026)";
    EXPECT_EQ(CCleanupDlg::ArchiveGroupName(), today);
    CCleanupDlg dialog(&mainWindow, list);
    WhenModal<CCleanupDlg>([](CCleanupDlg& d) {
        EXPECT_EQ(d.windowTitle(), "Clean Up");
        EXPECT_TRUE(d.ArchiveButton()->isChecked());  // the default
        SaveScreenshot(&d, "cleanup");
        QTest::keyClick(&d, Qt::Key_Return);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(ItemsOf(today), (std::vector<std::string>{"1", "3"}));
    // "3" came from the subgroup Sub, which shows that the search goes below the first level; "2"
    // has not ended and stays.
    EXPECT_EQ(ItemsOf("General Group"), (std::vector<std::string>{"2"}));
    EXPECT_TRUE(list.IsModified());

    // Later the same day: the newly ended go into the same group.
    running->SetStatusFlags(ITEM_FLAG_ENDED);
    // 10:00 plus twelve hours is 22:00, still the 17th, so the group name must not change.
    clock.Advance(std::chrono::hours(12));
    CCleanupDlg again(&mainWindow, list);
    WhenModal<CCleanupDlg>([](CCleanupDlg& d) { d.OnBnClickedOk(); });
    EXPECT_EQ(again.exec(), QDialog::Accepted);
    EXPECT_EQ(ItemsOf(today), (std::vector<std::string>{"1", "2", "3"}));
    // Counts the children of Root whose name starts with "Archived": rfind with position 0 can
    // match at the start alone, and each comparison adds 0 or 1. A total of one shows that the
    // second run reused the group.
    int archiveGroups = 0;
    for (int i = 0; i < list.GetRoot()->GetChildCount(false); ++i)
        archiveGroups += list.GetRoot()->GetChild(i)->GetName().rfind("Archived", 0) == 0;
    EXPECT_EQ(archiveGroups, 1);

    // The next day, with nothing newly ended: a new, empty group; yesterday's archive keeps its
    // auctions (they ended too, but they are archived already).
    clock.Advance(std::chrono::hours(12));
    // Another twelve hours turn 22:00 on Thursday into 10:00 on Friday the 18th, so this run uses
    // a new name.
    CCleanupDlg nextDay(&mainWindow, list);
    WhenModal<CCleanupDlg>([](CCleanupDlg& d) { d.OnBnClickedOk(); });
    EXPECT_EQ(nextDay.exec(), QDialog::Accepted);
    const std::string tomorrow = "Archived Auctions  (Friday, December 18, 2026)";
    // ItemsOf cannot tell a missing group from an empty one, so the group's existence is checked
    // separately first.
    ASSERT_NE(list.FindGroup(tomorrow), nullptr);
    EXPECT_TRUE(ItemsOf(tomorrow).empty());
    EXPECT_EQ(ItemsOf(today).size(), 3u);

    // An auction that ends later goes into the archive of its day.
    File("Sub", "4", ITEM_FLAG_ENDED);
    CCleanupDlg later(&mainWindow, list);
    WhenModal<CCleanupDlg>([](CCleanupDlg& d) { d.OnBnClickedOk(); });
    EXPECT_EQ(later.exec(), QDialog::Accepted);
    // The group made empty by the previous run is the one filled now, because the clock has not
    // moved since.
    EXPECT_EQ(ItemsOf(tomorrow), (std::vector<std::string>{"4"}));
    EXPECT_EQ(ItemsOf(today).size(), 3u);
}

// The grid's move callback: moves the visited ended auction, counting the rows it moved.
void GridMove(CTreeNode* node, const TreeNodeObject& object, void* context, TreeNodeEvent event) {
    // The context carries the target group, the flag mask, the list and the caller's opaque grid
    // pointer, which in this test is the int counter passed to the dialog.
    auto* ctx = static_cast<CAuctionList::MoveByStateContext*>(context);
    // The event is tested first, so the leaf is not touched for events other than a visit to one.
    if (event != TreeNodeEvent::LeafVisited || (object.leaf->GetStatusFlags() & ctx->mask) == 0) return;
    // An auction already in the target group is neither moved nor counted.
    if (node->GetName() == ctx->groupName) return;
    // The row is counted before the move is tried, while the context's own count rises only if
    // MoveItemById succeeds.
    ++*static_cast<int*>(ctx->grid);
    if (ctx->list->MoveItemById(ctx->groupName, object.leafId)) ++ctx->moved;
}

TEST_F(CleanupDlgTest, ArchiveMovesTheGridRowsThroughTheGridsCallback) {
    const std::string earlier = "Archived Auctions  (Monday, December 14, 2026)";
    list.AddGroup("Root", earlier);
    File(earlier, "9", ITEM_FLAG_ENDED);
    int rowsMoved = 0;
    CCleanupDlg dialog(&mainWindow, list, GridMove, &rowsMoved);
    WhenModal<CCleanupDlg>([](CCleanupDlg& d) { d.OnBnClickedOk(); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    // The two are "1" and "3". GridMove itself would also move "9", as it knows nothing of older
    // archives, so a result of 2 shows that the dialog does not offer it the auctions of an
    // earlier archive group.
    EXPECT_EQ(rowsMoved, 2);
    EXPECT_EQ(ItemsOf(CCleanupDlg::ArchiveGroupName()), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(ItemsOf(earlier), (std::vector<std::string>{"9"}));
}

TEST_F(CleanupDlgTest, DeleteAsksFirstAndRemovesTheEndedAuctionsOnly) {
    CCleanupDlg dialog(&mainWindow, list);
    WhenModal<CCleanupDlg>([](CCleanupDlg& d) {
        d.DeleteButton()->click();
        // No: the dialog stays, with the choice kept.
        WhenModal<QMessageBox>([](QMessageBox& box) {
            EXPECT_EQ(box.windowTitle(), "Confirm");
            EXPECT_EQ(box.text(), "Completely remove all finished auctions?");
            EXPECT_EQ(box.icon(), QMessageBox::Warning);
            SaveScreenshot(&box, "cleanup-confirm");
            box.button(QMessageBox::No)->click();
        });
        // Opens the confirmation box and blocks until it is answered, which is why the step that
        // clicks No is queued above. The same order is repeated for Yes.
        d.OnBnClickedOk();
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(d.DeleteButton()->isChecked());
        WhenModal<QMessageBox>([](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); });
        d.OnBnClickedOk();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    // The workers of the ended auctions stop; the main window's timer removes them once they have.
    EXPECT_TRUE(qbtest::WaitFor([&] {
        // Called again on each poll, since the workers may stop at different moments. The total
        // falls from 3 to 1 once both ended auctions are gone.
        list.RemoveStoppedItems();
        return list.GetRoot()->GetLeafCount(true) == 1;
    }));
    EXPECT_EQ(ItemsOf("General Group"), (std::vector<std::string>{"2"}));
    EXPECT_TRUE(running->IsThreadRunning());
    // The fixture's own shared pointers keep the removed items alive, so their threads can still
    // be asked about.
    EXPECT_TRUE(ended1->HasThreadEnded());
    EXPECT_TRUE(ended2->HasThreadEnded());
}

TEST_F(CleanupDlgTest, CancelChangesNothing) {
    // Building the list in SetUp may count as a change, so the flag is cleared to make the last
    // check speak of this dialog alone.
    list.SetModified(false);
    CCleanupDlg dialog(&mainWindow, list);
    WhenModal<CCleanupDlg>([](CCleanupDlg& d) {
        d.DeleteButton()->click();
        d.reject();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(list.GetRoot()->GetLeafCount(true), 3);
    // Root still has General Group as its single child, so no archive group was created on the
    // way.
    EXPECT_EQ(list.GetRoot()->GetChildCount(false), 1);
    EXPECT_FALSE(list.IsModified());
}

// --- About ----------------------------------------------------------------------------------

TEST(AboutDlgTest, ShowsTheVersionAndTheLinks) {
    // The provider outlives this test unless it is reset, so it is set back to nullptr below.
    // Without a provider the label must be empty and show no leftover text.
    SetVersionTextProvider([] { return std::string("Quillbeam version 1.0.6 (3)"); });
    {
        CAboutDlg dialog;
        EXPECT_EQ(dialog.windowTitle(), "About Quillbeam");
        EXPECT_EQ(dialog.VersionLabel()->text(), "Quillbeam version 1.0.6 (3)");
        for (QLabel* link : {dialog.IconsLink(), dialog.SupportLink(), dialog.WebsiteLink(), dialog.MakerLink()}) {
            // With openExternalLinks a QLabel opens its href itself, without a slot in the dialog.
            // The check after it demands an https target for each of the four links.
            EXPECT_TRUE(link->openExternalLinks());
            EXPECT_TRUE(link->text().contains("href=\"https://")) << link->text().toStdString();
        }
        // The maker's pages are the build values, named in one place.
        EXPECT_TRUE(dialog.SupportLink()->text().contains(QString::fromStdString(GetSupportPageUrl())));
        EXPECT_TRUE(dialog.WebsiteLink()->text().contains(QString::fromStdString(GetMakerWebsiteUrl())));
        EXPECT_TRUE(dialog.MakerLink()->text().contains(QString::fromStdString(GetMakerWebsiteUrl())));
        dialog.show();
        SaveScreenshot(&dialog, "about");
    }
    SetVersionTextProvider(nullptr);
    CAboutDlg unknown;
    EXPECT_EQ(unknown.VersionLabel()->text(), "");
}

}  // namespace
