// The help viewer offscreen over the program's own help collection (a copy in a temporary folder,
// so that Qt Help's search index is made there): each tab with its content, links between pages,
// and collections that cannot be opened. Screenshots go to <build>/screenshots/help-*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QHelpIndexWidget>
#include <QHelpSearchEngine>
#include <QHelpSearchQueryWidget>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QThread>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/widgets/HelpViewer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TimeScale.h"

namespace {

using platform::widgets::HelpViewer;

// The picture is drawn from the widget itself, so the test needs no real screen. The results of
// mkpath and save are not looked at: a picture that cannot be written does not fail a test.
void SaveScreenshot(QWidget* window, const char* name) {
    QDir().mkpath(QStringLiteral(QB_SCREENSHOT_DIR));
    window->grab().save(QStringLiteral(QB_SCREENSHOT_DIR "/help-%1.png").arg(QLatin1String(name)));
}

// Runs the event loop by hand until `done` holds, and gives false once the time is up. `done` is
// called once a round, before the clock is looked at, so it may do work of its own, as the search
// test's does, and a condition that already holds returns true without processing any events.
bool ProcessEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds bound = std::chrono::milliseconds(15000)) {
    QElapsedTimer timer;
    timer.start();
    const auto limit = qbtest::Scaled(bound).count();
    while (!done()) {
        if (timer.elapsed() > limit) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The short sleep leaves processor time to other threads, such as the one that makes the
        // search index.
        QThread::msleep(2);
    }
    return true;
}

// The last part of the address alone; scheme and folder are not compared by the checks that use
// it.
QString PageName(const HelpViewer& viewer) { return viewer.CurrentPage().fileName(); }

class HelpViewerTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs over half a copy.
    void SetUp() override {
        for (const char* name : {"Quillbeam.qhc", "Quillbeam.qch"})
            ASSERT_TRUE(QFile::copy(QStringLiteral(QB_HELP_FOLDER "/") + name, Path(name))) << name;
    }
    QString Path(const char* name) const { return QString::fromStdString(folder.file(name)); }

    // A viewer over the copy, its contents built.
    std::unique_ptr<HelpViewer> OpenViewer() {
        // ASSERT macros need a function that returns void, so a collection that fails to open is
        // only recorded here and the viewer is handed back closed. That is why each caller asserts
        // IsOpen() again before it uses the engine or the browser.
        auto viewer = std::make_unique<HelpViewer>(Path("Quillbeam.qhc"));
        EXPECT_TRUE(viewer->IsOpen()) << viewer->ErrorText().toStdString();
        if (!viewer->IsOpen()) return viewer;
        // The first page appears only after events have been processed, so a test that looked at
        // once could find an empty address.
        EXPECT_TRUE(ProcessEventsUntil([&] { return !viewer->CurrentPage().isEmpty(); }));
        return viewer;
    }

    // Each test has a fixture of its own, hence a fresh folder. The viewers are locals of the test
    // bodies and are gone before this member is.
    qbtest::TempDir folder;
};

TEST_F(HelpViewerTest, OpensAtEachTabWithItsContent) {
    auto viewer = OpenViewer();
    ASSERT_TRUE(viewer->IsOpen());
    QHelpEngine& engine = *viewer->Engine();

    // Contents: the start page under its title, the topics below it; the start page is shown.
    ASSERT_TRUE(viewer->ShowAt(HelpViewer::Tab::Contents));
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->CurrentTab(), HelpViewer::Tab::Contents);
    QHelpContentModel& contents = *engine.contentModel();
    ASSERT_EQ(contents.rowCount(), 1);
    const QModelIndex top = contents.index(0, 0);
    EXPECT_EQ(contents.data(top, Qt::DisplayRole).toString(), "Quillbeam");
    EXPECT_EQ(contents.rowCount(top), 4);
    EXPECT_EQ(PageName(*viewer), "index.html");
    EXPECT_EQ(viewer->CurrentPage().scheme(), "qthelp");
    EXPECT_TRUE(viewer->Browser()->toPlainText().contains("bids on online auctions"));
    // Qt reports a focus widget only while one of the program's windows is active, and offscreen
    // no user activates one. The focus checks of the Index and Search tabs below rest on this.
    QApplication::setActiveWindow(viewer.get());
    SaveScreenshot(viewer.get(), "contents");

    // A topic chosen in the contents.
    QHelpContentWidget& tree = *engine.contentWidget();
    const QModelIndex signIn = contents.index(0, 0, top);
    EXPECT_EQ(contents.data(signIn, Qt::DisplayRole).toString(), "Signing in");
    // Stands for the user's choice in the tree. No events are processed before the page is
    // checked, so the viewer must change pages within this call.
    emit tree.activated(signIn);
    EXPECT_EQ(PageName(*viewer), "signin.html");
    EXPECT_TRUE(viewer->Browser()->toPlainText().contains("eBay Anti-Bot Validation"));

    // Index: the keywords, narrowed as the user types; Enter opens the one selected.
    const HelpViewer* same = viewer.get();
    ASSERT_TRUE(viewer->ShowAt(HelpViewer::Tab::Index));
    EXPECT_EQ(viewer.get(), same);
    EXPECT_EQ(viewer->CurrentTab(), HelpViewer::Tab::Index);
    EXPECT_EQ(QApplication::focusWidget(), viewer->IndexFilter());
    // The keywords arrive later than the tab, so the test waits for at least ten of them before it
    // types; otherwise the filter would narrow an unfinished list.
    ASSERT_TRUE(ProcessEventsUntil([&] { return engine.indexModel()->rowCount() >= 10; }))
        << engine.indexModel()->rowCount();
    EXPECT_TRUE(engine.indexModel()->stringList().contains("maximum bid"));
    QTest::keyClicks(viewer->IndexFilter(), "maxi");
    QTest::keyClick(viewer->IndexFilter(), Qt::Key_Return);
    EXPECT_EQ(PageName(*viewer), "auctions.html");
    SaveScreenshot(viewer.get(), "index");

    // Search: a word of one page finds it; its result opens it.
    ASSERT_TRUE(viewer->ShowAt(HelpViewer::Tab::Search));
    EXPECT_EQ(viewer->CurrentTab(), HelpViewer::Tab::Search);
    QHelpSearchEngine& search = *engine.searchEngine();
    QWidget* focus = QApplication::focusWidget();
    // The focus sits on the input field inside the query widget, not on the query widget itself,
    // hence the question about its ancestor.
    EXPECT_TRUE(focus && search.queryWidget()->isAncestorOf(focus));
    // Made before the first query goes out, so that no answer is missed and the count starts at 0.
    QSignalSpy finished(&search, &QHelpSearchEngine::searchingFinished);
    // Asked again until the index of the documentation, made on a thread of Qt Help's own, is
    // ready.
    search.queryWidget()->setSearchInput(QStringLiteral("archives"));
    // The number of answers already dealt with. At -1 the first round finds -1 < 0 and sends a
    // query without looking for results; `answered` is then 0. When the first answer raises the
    // count to 1, its results are looked at, and if there are none the query goes out again with
    // `answered` at 1. So a new query is sent only after another answer has come.
    qsizetype answered = -1;
    ASSERT_TRUE(ProcessEventsUntil([&] {
        if (answered < finished.count()) {
            if (answered >= 0 && search.searchResultCount() > 0) return true;
            // Noted before the query is sent, so an answer that came during the emit itself would
            // still count as new.
            answered = finished.count();
            QThread::msleep(50);
            emit search.queryWidget()->search();
        }
        return false;
    }));
    const QList<QHelpSearchResult> found = search.searchResults(0, search.searchResultCount());
    ASSERT_FALSE(found.isEmpty());
    EXPECT_EQ(found.front().url().fileName(), "bidding.html") << found.front().url().toString().toStdString();
    // The condition never holds, so this runs for the whole scaled time and its false result is
    // expected.
    ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(300));  // the result list fills
    SaveScreenshot(viewer.get(), "search");
}

TEST_F(HelpViewerTest, LinksBetweenPagesStayInTheCollection) {
    auto viewer = OpenViewer();
    ASSERT_TRUE(viewer->IsOpen());
    viewer->ShowAt(HelpViewer::Tab::Contents);
    ASSERT_EQ(PageName(*viewer), "index.html");
    // A link of the start page, as the browser hands it on (resolved against the page).
    emit viewer->Browser()->anchorClicked(viewer->CurrentPage().resolved(QUrl(QStringLiteral("files.html"))));
    EXPECT_EQ(PageName(*viewer), "files.html");
    EXPECT_TRUE(viewer->Browser()->toPlainText().contains("auctions.qzb"));
    // Pages are never read from elsewhere.
    const QString local = Path("Quillbeam.qch");
    // The file exists, since SetUp copied it, so the refusal comes from where the address points
    // and not from a missing file.
    EXPECT_FALSE(viewer->ShowPage(QUrl::fromLocalFile(local)));
    emit viewer->Browser()->anchorClicked(QUrl::fromLocalFile(local));
    EXPECT_FALSE(viewer->ShowPage(QUrl(QStringLiteral("qthelp://kestrelwick.quillbeam/doc/nothing.html"))));
    // Still the page of the last good link: neither the two refused pages nor the refused click
    // moved the browser.
    EXPECT_EQ(PageName(*viewer), "files.html");
    // Asks the browser directly, past ShowPage, the way it fetches what a page refers to.
    EXPECT_TRUE(viewer->Browser()->loadResource(QTextDocument::HtmlResource, QUrl::fromLocalFile(local)).isNull());
}

TEST_F(HelpViewerTest, ACollectionThatCannotBeOpenedIsAnErrorAndNoWindow) {
    auto write = [this](const char* name, const std::string& bytes) {
        // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
        // before a viewer opens the file.
        std::ofstream(folder.file(name), std::ios::binary) << bytes;
        return Path(name);
    };
    // A folder with the name of a collection: the path exists but cannot be read as a file, which
    // has an error text of its own.
    QDir().mkpath(Path("folder.qhc"));
    struct Case {
        QString path;
        const char* error;
    };
    const std::vector<Case> cases = {
        {Path("missing.qhc"), "Help file not found:\n"},
        {QString(), "Help file not found:\n"},
        {Path("folder.qhc"), "The help file cannot be read:\n"},
        {write("junk.qhc", std::string(4096, 'x')), "The help file cannot be opened:\n"},
        {write("empty.qhc", ""), "The help file cannot be opened:\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Taken before the viewer is made. Qt Help keeps collections in SQLite, which can create a
        // missing file on opening, so "missing.qhc" must still be missing afterwards.
        const bool existed = QFileInfo::exists(c.path);
        HelpViewer viewer(c.path);
        EXPECT_FALSE(viewer.IsOpen());
        EXPECT_TRUE(viewer.ErrorText().startsWith(QString::fromLatin1(c.error))) << viewer.ErrorText().toStdString();
        EXPECT_TRUE(viewer.ErrorText().contains(c.path));
        EXPECT_FALSE(viewer.ShowAt(HelpViewer::Tab::Contents));
        EXPECT_FALSE(viewer.isVisible());
        EXPECT_EQ(QFileInfo::exists(c.path), existed) << "the viewer made a file";
    }
}

}  // namespace
