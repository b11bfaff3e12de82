// The balloon: notifications and the settings that suppress them, paging through a message log
// with its links, a log whose auction is gone, Clear Notifications, where the balloon points.
// Screenshots of the balloons go to <build>/screenshots/.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QThread>
#include <QWidget>
#include <map>
#include <memory>

#include "Quillbeam/engine/auction/BalloonLog.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "Quillbeam/ui/notify/QuillbeamBalloon.h"
#include "platform/widgets/ImageRegistry.h"
#include "platform/widgets/MarkupView.h"
#include "platform/widgets/SoundPlayer.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TimeScale.h"
#include "tests/widgets/LinkPress.h"

using platform::widgets::BalloonWindow;

namespace {

// Stands in for the real player: a call to PlayFileAsync adds the path to a list and plays
// nothing. Tests compare the whole list, so a missing sound, a wrong file and a sound played twice
// all show up as a difference. The list keeps growing until a test clears it.
class RecordingSoundPlayer : public platform::widgets::ISoundPlayer {
public:
    void PlayFileAsync(const QString& path) override { played.push_back(path.toStdString()); }
    std::vector<std::string> played;
};

// A shown balloon takes the size and place of a new tip at the next turn of the event loop.
void Settle() { QCoreApplication::processEvents(); }

// Runs the event loop first, because the balloon takes the size of its new tip at the next turn; a
// grab made straight after Notify could still have the old size. QB_SCREENSHOT_DIR has to be a
// string literal, as it is joined with the file name at compile time. The name "error" gives
// balloon-error.png.
void SaveScreenshot(QWidget* window, const char* name) {
    Settle();
    QDir().mkpath(QStringLiteral(QB_SCREENSHOT_DIR));
    window->grab().save(QStringLiteral(QB_SCREENSHOT_DIR "/balloon-%1.png").arg(QLatin1String(name)));
}

// Holds a main window, a balloon and the logs that the balloon may show. The balloon reaches the
// logs through a lookup by id, so a test can destroy a log behind its back and then press a link.
class BalloonTest : public ::testing::Test {
protected:
    void SetUp() override {
        qbtest::ResetEngineState();
        // Everything that could suppress a notification or its sound is switched on here, so a
        // test sets just the setting it is about.
        theSettings.SetString(Setting::UseReminders, "1");
        theSettings.SetString(Setting::UseErrorNotifications, "1");
        theSettings.SetString(Setting::UseSounds, "1");
        theSettings.SetString(Setting::UseSoundError, "1");
        theSettings.SetString(Setting::SoundFileError, "frog.wav");
        RegisterNotificationPictures();
        // Covers x 100 to 899 and y 100 to 699. The points used in the tests are chosen against
        // this rectangle, so moving it changes the expected pointer directions.
        mainWindow.setGeometry(100, 100, 800, 600);
        mainWindow.show();
        // An id that is no longer in the map gives nullptr, which is how the balloon learns that a
        // log is gone. The lambda captures the fixture, so the balloon must not outlive it.
        balloon = std::make_unique<CQuillbeamBalloon>(&mainWindow, [this](uint64_t id) -> CBalloonLogList* {
            const auto found = logs.find(id);
            return found == logs.end() ? nullptr : found->second.get();
        });
        balloon->SetSoundPlayer(&sounds);
        // Lies right of and below the main window, so an anchor of (1000, 740) can't be mistaken
        // for a point inside that window.
        balloon->SetTrayIconPoint([] { return QPoint(1000, 740); });
        // Without the delay a balloon is visible as soon as Notify returns, and tests can check
        // isVisible() on the next line. The test of the delay sets it again.
        balloon->Window()->SetInitialDelay(0);
    }
    void TearDown() override {
        // The balloon goes first: it holds a pointer to the sound player and a lookup into the
        // logs, and it may use the settings and pictures that are cleared below.
        balloon.reset();
        qbtest::ResetEngineState();
        platform::widgets::ImageRegistry::Instance().Clear();
    }

    // The raw pointer is taken before the unique_ptr moves into the map and stays valid
    // afterwards, because the log itself doesn't move. The map owns the log; the caller may use
    // the pointer until DropLog or the end of the test.
    CBalloonLogList* NewLog() {
        auto log = std::make_unique<CBalloonLogList>();
        CBalloonLogList* raw = log.get();
        logs.emplace(raw->GetId(), std::move(log));
        return raw;
    }
    // The auction that owned the log is gone, and its log with it.
    void DropLog(CBalloonLogList* log) { logs.erase(log->GetId()); }

    platform::widgets::MarkupView* View() const { return balloon->Window()->View(); }
    QString ShownText() const { return View()->Document()->toPlainText(); }
    // The links in the balloon carry the prefix "msg:", so "log_balloon_next" is looked up as
    // "msg:log_balloon_next". A negative x from FindLink counts as not found.
    bool HasLink(const char* msg) const {
        return qbtest::FindLink(*View(), QStringLiteral("msg:") + QLatin1String(msg)).x() >= 0;
    }
    // Tests assert the result, so that a press that failed isn't taken for a link that did
    // nothing.
    bool Press(const char* msg) { return qbtest::PressLink(View(), QStringLiteral("msg:") + QLatin1String(msg)); }

    QWidget mainWindow;
    RecordingSoundPlayer sounds;
    std::map<uint64_t, std::unique_ptr<CBalloonLogList>> logs;
    std::unique_ptr<CQuillbeamBalloon> balloon;
};

// Each case first shows a known tip and then sends the notification under test. A suppressed one
// must return 0 and leave the known tip in place, yet still be logged; the sound follows rules of
// its own.
TEST_F(BalloonTest, NotificationTitleColourSoundLogAndSettings) {
    // Type 1 is red, 2 orange, 4 green, and 0 has no colour. Of these cases, sound is expected
    // just for type 1 that isn't quiet with UseSounds at "1". Hiding the balloon doesn't silence
    // it: with UseErrorNotifications at "0" a type 1 notification returns 0 but still plays
    // frog.wav.
    const struct {
        const char* name;
        int type;
        const char* useReminders;
        const char* useErrorNotifications;
        const char* useSounds;
        bool quiet;
        int shown;
        bool sound;
        const char* colour;
    } cases[] = {
        {"error", 1, "1", "1", "1", false, 1, true, "red"},
        {"notice", 2, "1", "1", "1", false, 1, false, "orange"},
        {"success", 4, "1", "1", "1", false, 1, false, "green"},
        {"no kind", 0, "1", "1", "1", false, 1, false, ""},
        {"quiet error", 1, "1", "1", "1", true, 1, false, "red"},
        {"error, sounds 2 counts as off", 1, "1", "1", "2", false, 1, false, "red"},
        {"error notifications off", 1, "1", "0", "1", false, 0, true, "red"},
        {"error notifications off, success shown", 4, "1", "0", "1", false, 1, false, "green"},
        {"reminders off, success", 4, "0", "1", "1", false, 0, false, "green"},
        {"reminders off, error", 1, "0", "1", "1", false, 0, true, "red"},
        {"reminders not a number", 2, "off", "1", "1", false, 0, false, "orange"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have switched reminders off, and then the tip below would be
        // suppressed too. UseErrorNotifications needs no such reset, since that tip has type 4,
        // which it doesn't hide.
        theSettings.SetString(Setting::UseReminders, "1");
        ASSERT_EQ(balloon->Notify("PREVIOUS", "what was shown before", 4, 300, 300, nullptr, true), 1);
        theSettings.SetString(Setting::UseReminders, c.useReminders);
        theSettings.SetString(Setting::UseErrorNotifications, c.useErrorNotifications);
        theSettings.SetString(Setting::UseSounds, c.useSounds);
        // Drops the sound of the case before, so the list holds just what this case plays.
        sounds.played.clear();
        // A new log for each case makes the expected count 1 whatever the earlier cases logged.
        CBalloonLogList* log = NewLog();

        const int shown = balloon->Notify("AUCTION WON", "You won <b>the item</b>.", c.type, 400, 300, log, c.quiet);

        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(sounds.played, c.sound ? std::vector<std::string>{"frog.wav"} : std::vector<std::string>{});
        ASSERT_EQ(log->GetCount(), 1) << "logged even when suppressed";
        EXPECT_EQ(log->GetCurrent().m_title, "AUCTION WON");
        EXPECT_EQ(log->GetUnreadCount(), 1);
        if (shown) {
            // The colour is checked in the markup, as plain text has lost it. For type 0 the
            // expected markup is "<font color=><b>AUCTION WON</b>", with nothing after the equals
            // sign.
            EXPECT_TRUE(View()->Markup().contains(QStringLiteral("<font color=%1><b>AUCTION WON</b>").arg(c.colour)));
            EXPECT_TRUE(ShownText().contains(QStringLiteral("You won the item.")));
            // Compares two booleans, so the hint about the settings must be present for type 2 and
            // absent for the other types.
            EXPECT_EQ(ShownText().contains(QStringLiteral("'Settings'->'Balloon Notifications'")), c.type == 2);
            EXPECT_TRUE(HasLink("log_balloon_close"));
        } else {
            EXPECT_TRUE(ShownText().contains(QStringLiteral("what was shown before")));
        }
    }
}

TEST_F(BalloonTest, ClosingANotificationMarksItsLogRead) {
    CBalloonLogList* log = NewLog();
    balloon->Notify("OUTBID", "Someone bid more.", 2, 400, 300, log, false);
    balloon->Notify("OUTBID", "Someone bid more again.", 2, 400, 300, log, false);
    ASSERT_TRUE(balloon->Window()->isVisible());
    ASSERT_EQ(log->GetUnreadCount(), 2);
    // One close marks both entries read, although just the second was on the screen. The unread
    // count drops from 2 to 0 while the entries stay in the log.
    ASSERT_TRUE(Press("log_balloon_close"));
    EXPECT_FALSE(balloon->Window()->isVisible());
    EXPECT_EQ(log->GetUnreadCount(), 0);
    EXPECT_EQ(log->GetCount(), 2);
}

TEST_F(BalloonTest, SuppressedNoticeLeavesTheShownLogsLinks) {
    CBalloonLogList* shownLog = NewLog();
    shownLog->Add(CBalloonLog("FIRST", "one", 4, 1'700'000'000));
    shownLog->Add(CBalloonLog("SECOND", "two", 4, 1'700'000'100));
    balloon->ShowLogEntry(shownLog, 400, 300);
    theSettings.SetString(Setting::UseReminders, "0");
    CBalloonLogList* other = NewLog();
    // The suppressed notification brings a log of its own. If the balloon switched to that log,
    // the Next link still on the screen would page through the wrong one, and shownLog would stay
    // at index 0 instead of moving to 1.
    ASSERT_EQ(balloon->Notify("ERROR", "hidden", 1, 400, 300, other, false), 0);

    ASSERT_TRUE(Press("log_balloon_next"));
    EXPECT_EQ(shownLog->GetCurrentIndex(), 1);
    EXPECT_TRUE(ShownText().contains(QStringLiteral("SECOND")));
}

TEST_F(BalloonTest, PagesThroughALogWithItsLinks) {
    CBalloonLogList* log = NewLog();
    log->Add(CBalloonLog("AUCTION LOST", "Item <b>1</b> went for more.", 1, 1'700'000'000));
    log->Add(CBalloonLog("OUTBID", "Item <b>2</b>: <font color=blue>EUR 12.50</font>", 2, 1'700'000'100));
    log->Add(CBalloonLog("AUCTION WON", "Item <b>3</b> is yours.", 4, 1'700'000'200));
    ASSERT_EQ(balloon->ShowLogEntry(log, 500, 400), 1);
    EXPECT_FALSE(balloon->IsNotification());
    // The log remembers where it was shown. The loop below checks that the anchor stays there from
    // page to page.
    EXPECT_EQ(log->GetAnchor(), (BalloonAnchor{500, 400}));

    struct Page {
        const char* press;  // the link pressed to get here (nothing for the first)
        int index;
        bool previous;
        bool next;
        const char* title;
    };
    // Walks from the first entry to the last and back, so both ends are met: index 0 has no
    // Previous link and index 2 no Next link, while index 1 has both, whichever side it is reached
    // from.
    const Page pages[] = {
        {nullptr, 0, false, true, "AUCTION LOST"},
        {"log_balloon_next", 1, true, true, "OUTBID"},
        {"log_balloon_next", 2, true, false, "AUCTION WON"},
        {"log_balloon_prev", 1, true, true, "OUTBID"},
        {"log_balloon_prev", 0, false, true, "AUCTION LOST"},
    };
    for (const Page& page : pages) {
        SCOPED_TRACE(page.index);
        if (page.press) {
            ASSERT_TRUE(Press(page.press));
        }
        EXPECT_TRUE(balloon->Window()->isVisible());
        EXPECT_EQ(log->GetCurrentIndex(), page.index);
        // The index counts from 0 and the text from 1: index 1 of three entries reads "Log (2 of
        // 3)".
        EXPECT_TRUE(ShownText().contains(QStringLiteral("Log (%1 of 3)").arg(page.index + 1)));
        EXPECT_TRUE(ShownText().contains(QLatin1String(page.title)));
        EXPECT_EQ(HasLink("log_balloon_prev"), page.previous);
        EXPECT_EQ(HasLink("log_balloon_next"), page.next);
        EXPECT_TRUE(HasLink("log_balloon_close"));
        EXPECT_EQ(balloon->Window()->Anchor(), QPoint(500, 400)) << "paging keeps the log's anchor";
    }
    EXPECT_EQ(log->GetUnreadCount(), 3) << "paging does not mark the log read";
    // Moves from index 0 to 1, so the screenshot shows an entry with both paging links.
    ASSERT_TRUE(Press("log_balloon_next"));
    SaveScreenshot(balloon->Window(), "log-entry");

    // A press elsewhere leaves a log entry open.
    qbtest::PressAt(&mainWindow, QPoint(10, 10));
    EXPECT_TRUE(balloon->Window()->isVisible());

    ASSERT_TRUE(Press("log_balloon_close"));
    EXPECT_FALSE(balloon->Window()->isVisible());
    EXPECT_EQ(log->GetUnreadCount(), 0);
}

TEST_F(BalloonTest, LogOfOneEntryHasNoPaging) {
    CBalloonLogList* log = NewLog();
    log->Add(CBalloonLog("AUCTION WON", "yours", 4, 1'700'000'000));
    balloon->ShowLogEntry(log, 500, 400);
    EXPECT_TRUE(ShownText().contains(QStringLiteral("Log (1 of 1)")));
    EXPECT_FALSE(HasLink("log_balloon_prev"));
    EXPECT_FALSE(HasLink("log_balloon_next"));
}

TEST_F(BalloonTest, LogWhoseAuctionIsGoneIsNotTouched) {
    // The two links use the log in different ways, one to page and one to mark it read, so each
    // gets its own run. A new log is needed each time because the one before was destroyed. Two
    // entries are needed for a Next link to exist.
    for (const char* link : {"log_balloon_next", "log_balloon_close"}) {
        SCOPED_TRACE(link);
        CBalloonLogList* log = NewLog();
        log->Add(CBalloonLog("ONE", "1", 4, 1'700'000'000));
        log->Add(CBalloonLog("TWO", "2", 4, 1'700'000'100));
        balloon->ShowLogEntry(log, 500, 400);
        DropLog(log);  // the log is destroyed; the address sanitizer sees any later touch
        ASSERT_TRUE(Press(link));
        EXPECT_FALSE(balloon->Window()->isVisible());
    }
}

TEST_F(BalloonTest, ClearNotificationsPutsTheLogBackAtItsStart) {
    CBalloonLogList* log = NewLog();
    for (int i = 0; i < 3; ++i) log->Add(CBalloonLog("N", std::to_string(i), 2, 1'700'000'000 + i));
    // Starting from the last entry makes the return to index 0 visible, and gives the balloon the
    // Previous link that is pressed later.
    log->SetCurrentIndex(2);
    balloon->ShowLogEntry(log, 500, 400);

    // Called on the class with the log alone, so the balloon on the screen isn't involved. It
    // still shows the old entry and finds out that the log is empty when a link is pressed.
    CQuillbeamBalloon::ClearNotificationLogs(nullptr, *log);
    EXPECT_EQ(log->GetCount(), 0);
    EXPECT_EQ(log->GetCurrentIndex(), 0);
    EXPECT_TRUE(balloon->Window()->isVisible()) << "the balloon on the screen stays";

    // Its links meet an empty log: the balloon goes.
    ASSERT_TRUE(Press("log_balloon_prev"));
    EXPECT_FALSE(balloon->Window()->isVisible());

    // A cleared log can be used again: the new entry is counted as 1 of 1, with no trace of the
    // three before it.
    log->Add(CBalloonLog("NEW", "after the clearing", 4, 1'700'001'000));
    ASSERT_EQ(balloon->ShowLogEntry(log, 500, 400), 1);
    EXPECT_TRUE(ShownText().contains(QStringLiteral("Log (1 of 1)")));
    EXPECT_TRUE(ShownText().contains(QStringLiteral("after the clearing")));
}

TEST_F(BalloonTest, IndexOutsideTheEntriesIsPutBack) {
    CBalloonLogList* log = NewLog();
    log->Add(CBalloonLog("ONE", "1", 4, 1'700'000'000));
    log->Add(CBalloonLog("TWO", "2", 4, 1'700'000'100));
    // With two entries the valid indexes are 0 and 1. Showing the log moves 5 back to the last
    // one, 1, and writes that into the log, so the text reads "Log (2 of 2)".
    log->SetCurrentIndex(5);
    ASSERT_EQ(balloon->ShowLogEntry(log, 500, 400), 1);
    EXPECT_EQ(log->GetCurrentIndex(), 1);
    EXPECT_TRUE(ShownText().contains(QStringLiteral("Log (2 of 2)")));

    log->Clear();
    // An empty log has no valid index to go back to. ShowLogEntry returns 0, and the balloon still
    // open from the check above is hidden.
    log->SetCurrentIndex(1);
    EXPECT_EQ(balloon->ShowLogEntry(log, 500, 400), 0);
    EXPECT_FALSE(balloon->Window()->isVisible());
}

// The pointer side follows from where x lies against the middle of the main window: 200 is left of
// 500, 800 is right of it. With the window hidden the given point is ignored, so x 200 still ends
// at the tray icon's (1000, 740).
TEST_F(BalloonTest, PointsAtThePointOrTheTrayIcon) {
    // The main window spans x 100..899: its centre is 500.
    const struct {
        bool mainVisible;
        int x;
        QPoint anchor;
        BalloonWindow::Direction direction;
    } cases[] = {
        {true, 200, {200, 300}, BalloonWindow::kPointerLeft},
        {true, 500, {500, 300}, BalloonWindow::kPointerMiddle},
        {true, 800, {800, 300}, BalloonWindow::kPointerRight},
        {false, 200, {1000, 740}, BalloonWindow::kPointerRight},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        mainWindow.setVisible(c.mainVisible);
        balloon->Notify("SIGNED IN", "ok", 4, c.x, 300, nullptr, false);
        EXPECT_EQ(balloon->Window()->Anchor(), c.anchor);
        EXPECT_EQ(balloon->Window()->PointerDirection(), c.direction);
        // The anchor and the direction are known at once, but the geometry follows at the next
        // turn of the event loop, so it is read after this call.
        Settle();
        const QRect frame = balloon->Window()->geometry();
        EXPECT_LT(frame.top(), c.anchor.y()) << "the balloon stands above its point";
        EXPECT_LE(frame.left(), c.anchor.x());
        EXPECT_GE(frame.right(), c.anchor.x());
    }
}

TEST_F(BalloonTest, NotifyAtCellPointsAtTheGridCell) {
    std::vector<std::pair<int, int>> asked;
    // The offsets differ so that swapped arguments show: row 7, column 1 gives (301, 207), while
    // column and row exchanged would give (307, 201).
    balloon->SetCellPoint([&asked](int row, int column) {
        asked.emplace_back(row, column);
        return QPoint(300 + column, 200 + row);
    });
    CBalloonLogList* log = NewLog();
    ASSERT_EQ(balloon->NotifyAtCell("OUTBID", "Someone bid more.", 2, 7, 1, log, false), 1);
    // Comparing the whole list also checks that the cell was asked for exactly once.
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{7, 1}}));
    EXPECT_EQ(balloon->Window()->Anchor(), QPoint(301, 207));
    EXPECT_EQ(log->GetCount(), 1);

    mainWindow.hide();  // the grid answers (0, 0); the balloon points at the tray icon
    balloon->SetCellPoint([](int, int) { return QPoint(0, 0); });
    balloon->NotifyAtCell("OUTBID", "Someone bid more.", 2, 7, 1, nullptr, false);
    EXPECT_EQ(balloon->Window()->Anchor(), QPoint(1000, 740));
}

TEST_F(BalloonTest, NotificationWaitsItsDelayAndGoesOnAPressElsewhere) {
    // Puts back the delay that the fixture had set to 0.
    balloon->Window()->SetInitialDelay(CQuillbeamBalloon::kInitialDelayMs);
    balloon->Notify("ERROR", "late", 1, 400, 300, nullptr, true);
    EXPECT_FALSE(balloon->Window()->isVisible());
    // Starts after Notify has already started the wait, so it measures slightly less than the full
    // delay. The check below allows 20 ms for that.
    QElapsedTimer waited;
    waited.start();
    while (!balloon->Window()->isVisible() && waited.elapsed() < 5000) QCoreApplication::processEvents();
    ASSERT_TRUE(balloon->Window()->isVisible());
    EXPECT_GE(waited.elapsed(), CQuillbeamBalloon::kInitialDelayMs - 20);

    qbtest::PressAt(balloon->Window()->View(), QPoint(2, 2));
    EXPECT_TRUE(balloon->Window()->isVisible()) << "a press on the balloon keeps it";
    // A notification closes on a press in the main window, unlike a log entry, which stays open
    // after the same press.
    qbtest::PressAt(&mainWindow, QPoint(10, 10));
    EXPECT_FALSE(balloon->Window()->isVisible());
}

// Where a line of the shown text lies: the block that holds `text`, its rectangle in the document
// and the extent of its first line's text.
struct ShownLine {
    // In document coordinates, so rectangles from different blocks can be compared with each other
    // directly.
    QRectF block;
    qreal textRight = 0;
    qreal lineHeight = 0;
    int lines = 0;
};

// Returns the first block that contains the text, so the text searched for has to be distinctive.
// If none does, the test is marked as failed but goes on with a result of zeros.
ShownLine FindLine(QTextDocument& document, const QString& text) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (!block.text().contains(text)) continue;
        const QTextLine first = block.layout()->lineAt(0);
        const QRectF rect = document.documentLayout()->blockBoundingRect(block);
        // The natural width is that of the text itself, not of the room the line could fill. A
        // block at 10 with a line at x 0 and 50 wide text ends at 60, and the gap to the next
        // column can be measured from there.
        return {rect, rect.left() + first.x() + first.naturalTextWidth(), first.height(), block.layout()->lineCount()};
    }
    ADD_FAILURE() << "no line holds " << text.toStdString();
    return {};
}

// The error notice as the user reads it: the rule under the title, the explanation, one empty
// line, then the auction's table with its values in one column, apart from their labels.
TEST_F(BalloonTest, ErrorNoticeLaysOutItsLines) {
    ASSERT_EQ(balloon->Notify("BID NOT PLACED",
                              "The bid on this item failed:<br><br><table><tr><td>Number:</td><td><font color=blue><b>"
                              "123456789</b></font></td></tr><tr><td>Name:</td><td><font color=blue><b>Brass &amp; "
                              "copper lamp</b></font></td></tr></table><br>&bull; Upload the item's log.",
                              1, 400, 300, nullptr, true),
              1);
    QTextDocument& document = *View()->Document();
    const ShownLine title = FindLine(document, QStringLiteral("BID NOT PLACED"));
    // The rule has no text to search for, so it is found by the ruler property of its block
    // format.
    QTextBlock rule = document.begin();
    while (rule.isValid() && !rule.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
        rule = rule.next();
    EXPECT_TRUE(rule.isValid()) << "a rule under the title";
    const ShownLine failed = FindLine(document, QStringLiteral("The bid on this item failed:"));
    const ShownLine number = FindLine(document, QStringLiteral("Number:"));
    const ShownLine numberValue = FindLine(document, QStringLiteral("123456789"));
    const ShownLine name = FindLine(document, QStringLiteral("Name:"));
    const ShownLine nameValue = FindLine(document, QStringLiteral("Brass & copper lamp"));
    const ShownLine advice = FindLine(document, QStringLiteral("\u2022 Upload"));

    // Skipped when there is no rule: that failure is reported above, and an invalid block has no
    // rectangle worth comparing.
    if (rule.isValid()) {
        const QRectF ruleRect = document.documentLayout()->blockBoundingRect(rule);
        EXPECT_GT(ruleRect.top(), title.block.top());
        EXPECT_LE(ruleRect.bottom(), failed.block.top());
        EXPECT_LT(failed.block.top() - ruleRect.bottom(), failed.lineHeight / 2) << "no empty line under the rule";
    }
    // One empty line between the explanation and the table: the explanation's line, the empty
    // one, then the table (its padding and margin are a few pixels).
    const qreal room = number.block.top() - (failed.block.top() + failed.lineHeight);
    // With a line height of 16 the room must lie between 9.6 and 25.6. One empty line plus a few
    // pixels of padding fits; no empty line gives about 0 and two give at least 32, and both fail.
    EXPECT_GT(room, 0.6 * failed.lineHeight);
    EXPECT_LT(room, 1.6 * failed.lineHeight);
    EXPECT_EQ(numberValue.block.left(), nameValue.block.left()) << "values in one column";
    // "Number:" is the wider of the two labels, so its text comes closest to the value column.
    EXPECT_GE(numberValue.block.left() - number.textRight, 3) << "the widest label apart from its value";
    EXPECT_EQ(number.block.left(), name.block.left());
    EXPECT_LT(advice.block.top() - name.block.bottom(), name.lineHeight) << "no empty line after the table";
}

TEST_F(BalloonTest, ShowsTheEngineTextsCharacters) {
    // Engine text is in Windows-1252: byte 80 is the euro sign, 93 and 94 are the curly quotes.
    // Read as Latin-1 these bytes would become control characters, though C9 would still come out
    // right, which is why the text holds both kinds.
    ASSERT_EQ(balloon->Notify("CAF\xC9", "Bid \x80 12,50 on \x93Old clock\x94.", 4, 400, 300, nullptr, true), 1);
    EXPECT_TRUE(ShownText().contains(QString::fromUtf16(u"CAF\u00C9")));
    EXPECT_TRUE(ShownText().contains(QString::fromUtf16(u"Bid \u20AC 12,50 on \u201COld clock\u201D.")));

    // A path is the file system's bytes, not engine text.
    theSettings.SetString(Setting::SoundFileError, "/sounds/Fr\xC3\xB6sche.wav");
    sounds.played.clear();
    balloon->Notify("ERROR", "failed", 1, 400, 300, nullptr, false);
    EXPECT_EQ(sounds.played, std::vector<std::string>{"/sounds/Fr\u00F6sche.wav"});
}

// The window has the balloon's shape: its corners, outside the rounded outline, are not its own.
TEST_F(BalloonTest, TheWindowTakesTheBalloonsShape) {
    // Anchored at (400, 400), the point that is mapped back into the window below to look for the
    // pointer.
    ASSERT_EQ(balloon->Notify("OUTBID", "Someone bid <b>EUR 12.50</b>.", 2, 400, 400, nullptr, true), 1);
    Settle();
    BalloonWindow* window = balloon->Window();
    const QRegion shape = window->WindowShape();
    ASSERT_FALSE(shape.isEmpty());
    EXPECT_FALSE(shape.contains(QPoint(0, 0))) << "the rounded corner";
    // The last column is width - 1; at x = width the point would lie outside the window and the
    // check would pass for any shape.
    EXPECT_FALSE(shape.contains(QPoint(window->width() - 1, 0)));
    EXPECT_TRUE(shape.contains(QPoint(window->width() / 2, 20)));
    // The pointer reaches down to the anchor: the shape holds a point just above it.
    const QPoint tip = window->mapFromGlobal(QPoint(400, 400));
    bool pointer = false;
    // Looks at 17 neighbouring columns, four pixels above the tip, because the pointer is narrow
    // there and needn't stand exactly over the anchor. One hit is enough.
    for (int dx = -8; dx <= 8; ++dx) pointer = pointer || shape.contains(tip + QPoint(dx, -4));
    EXPECT_TRUE(pointer);
}

// On an X server without a compositing manager (the test runs one of its own, see
// tests/CMakeLists.txt): what lies around the balloon shows through, not black.
TEST(BalloonOnScreen, LooksTheSameWithoutACompositor) {
    // GTEST_SKIP leaves the test here, so nothing below runs on other platforms.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
    qbtest::ResetEngineState();
    theSettings.SetString(Setting::UseReminders, "1");
    RegisterNotificationPictures();
    QWidget backdrop;
    backdrop.setWindowFlags(Qt::FramelessWindowHint);
    QPalette white = backdrop.palette();
    // White behind the balloon makes the two outcomes differ: a corner that shows through is
    // white, one that doesn't may be black.
    white.setColor(QPalette::Window, Qt::white);
    backdrop.setPalette(white);
    backdrop.setAutoFillBackground(true);
    backdrop.setGeometry(0, 0, 900, 700);
    backdrop.show();
    // The notification below has no log, so the lookup has nothing to find.
    CQuillbeamBalloon balloon(&backdrop, [](uint64_t) -> CBalloonLogList* { return nullptr; });
    balloon.Window()->SetInitialDelay(0);
    ASSERT_EQ(balloon.Notify("AUCTION WON", "You won <b>Old clock</b> for EUR 12.50.", 4, 450, 500, nullptr, true), 1);
    QElapsedTimer waited;
    waited.start();
    // Waits a fixed time instead of stopping when the window is visible, since isVisible() can be
    // true before the X server has drawn the contents. Events are handled meanwhile so that
    // painting can go on.
    while (waited.elapsed() < qbtest::Scaled(std::chrono::milliseconds(1500)).count()) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    BalloonWindow* window = balloon.Window();
    ASSERT_TRUE(window->isVisible());
    const QRect area = window->frameGeometry().adjusted(-10, -10, 10, 10);
    // Grabs from the screen and not from the widget: just the screen shows what really appears
    // around the outline. The area has 10 pixels to spare on each side.
    const QImage screen =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    QDir().mkpath(QStringLiteral(QB_SCREENSHOT_DIR));
    screen.save(QStringLiteral(QB_SCREENSHOT_DIR "/balloon-on-x-server.png"));
    // The window's own corner (outside the rounded outline) and a point inside the body.
    const QPoint corner = window->geometry().topLeft() - area.topLeft();
    EXPECT_EQ(screen.pixelColor(corner).rgb(), QColor(Qt::white).rgb()) << "the corner shows what lies behind";
    // The exact colour of the body isn't fixed here; it just mustn't be black.
    EXPECT_NE(screen.pixelColor(corner + QPoint(window->width() / 2, 3)).rgb(), QColor(Qt::black).rgb());
    qbtest::ResetEngineState();
    platform::widgets::ImageRegistry::Instance().Clear();
}

// Makes pictures for a person to look at; the test itself checks just that the notices were shown.
// The x values also vary the pointer: 800 puts it on the right, 200 on the left, 500 in the
// middle.
TEST_F(BalloonTest, Screenshots) {
    const struct {
        const char* name;
        int type;
        const char* title;
        const char* text;
        int x;
    } notices[] = {
        {"error", 1, "BID NOT PLACED",
         "The bid on this item failed:<br><br><table><tr><td>Number:</td><td><font color=blue><b>123456789</b></font>"
         "</td></tr><tr><td>Name:</td><td><font color=blue><b>Brass &amp; copper lamp</b></font></td></tr></table><br>"
         "&bull; Upload the item's log from <a href=\"https://example.com/help\">the help page</a>.",
         800},
        {"notice", 2, "OUTBID", "Someone bid <b>EUR 12.50</b> on <i>Old clock</i>.", 200},
        {"success", 4, "AUCTION WON", "<h3>Congratulations!</h3>You won <b>Old clock</b> for EUR 12.50.", 500},
    };
    for (const auto& n : notices) {
        ASSERT_EQ(balloon->Notify(n.title, n.text, n.type, n.x, 400, nullptr, true), 1);
        SaveScreenshot(balloon->Window(), n.name);
    }
}

}  // namespace
