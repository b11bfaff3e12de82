// The browser plug-in through a fake browser: item-page recognition and the item number on a
// table of addresses, the link on item pages, the toolbar command, the helper object's cancelled
// navigation, the hand-over to a running program and the start of one, registration, and the
// native-messaging host.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "QuillbeamIEPlugin/HandoverClient.h"
#include "QuillbeamIEPlugin/ItemPage.h"
#include "QuillbeamIEPlugin/QuillbeamIEPluginBHO.h"
#include "QuillbeamIEPlugin/QuillbeamIEPluginCOM.h"
#include "QuillbeamIEPlugin/QuillbeamIEPluginModule.h"
#include "QuillbeamIEPlugin/host/NativeHost.h"
#include "platform/core/KnownFolders.h"
#include "platform/core/Registry.h"
#include "tests/plugin/RunningProgram.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestOwner.h"
#include "tests/support/TimeScale.h"

namespace {

using namespace plugin;
using namespace std::chrono_literals;
using qbtest::TestOwner;

// --- addresses ---

TEST(PluginItemPage, RecognisesItemPagesAndFindsTheItemNumber) {
    struct Case {
        const char* url;
        bool itemPage;
        const char* item;
    };
    // Whether an address is an item page and which number it carries are two separate answers. The
    // SignIn address yields "5" though it is no item page, and ViewItem without an item is an item
    // page with an empty number, so a caller has to check both. The VIEWITEM&ITEM row shows that
    // letter case does not matter to either one.
    const Case cases[] = {
        {"http://cgi.ebay.com/ws/eBayISAPI.dll?ViewItem&item=123456789", true, "123456789"},
        {"http://cgi.ebay.de/ws/EBAYISAPI.DLL?VIEWITEM&ITEM=12345&x", true, "12345"},
        {"http://cgi.ebay.com/ws/eBayISAPI.dll?MfcISAPICommand=ViewItem&item=42", true, "42"},
        {"http://cgi.ebay.co.uk/Some-Title_W0QQitemZ987654QQcmdZViewItem", true, "987654"},
        {"http://cgi.ebay.com/just-a-page", false, ""},                            // the host prefix alone
        {"http://www.example.com/x_W0QQitemZ5", false, "5"},                       // qqitemz without the host prefix
        {"http://127.0.0.1:8080/ws/eBayISAPI.dll?ViewItem&item=12a", true, "12"},  // a non-digit ends it
        {"http://127.0.0.1/ws/eBayISAPI.dll?ViewItem&item=", true, ""},            // no digit: no number
        {"http://127.0.0.1/ws/eBayISAPI.dll?ViewItem", true, ""},
        {"http://127.0.0.1/ws/eBayISAPI.dll?SignIn&item=5", false, "5"},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(IsItemPageUrl(c.url), c.itemPage);
        EXPECT_EQ(GetItemNumberFromUrl(c.url), c.item);
    }
}

TEST(PluginItemPage, LinkCarriesThePageAddressEscapedAndTheMarker) {
    // The address comes from the page, so it has to be escaped before it goes into the href. Left
    // as it is, the quote after item=5 would end the attribute and the script tag behind it would
    // become markup of the page.
    const std::string tail = SnipeLinkTail("http://h/ws/eBayISAPI.dll?ViewItem&item=5\"><script>x</script>");
    // A search backwards from position 0 can match at index 0 and nowhere else, so a result of 0
    // means "starts with". The image data between this beginning and the end checked below is not
    // compared.
    EXPECT_EQ(
        tail.rfind("<a href = \"http://h/ws/eBayISAPI.dll?ViewItem&amp;item=5&quot;&gt;&lt;script&gt;x&lt;/script&gt;"
                   "&amp;addtoquillbeam\" title = \"Add this auction to Quillbeam's list of auctions on the local "
                   "computer\"id=\"quillbeamlink\"><img src = \"data:image/gif;base64,R0lGODlh",
                   0),
        0u)
        << tail.substr(0, 300);
    EXPECT_EQ(tail.find("<script>"), std::string::npos);
    const std::string end =
        "\" width=20 height=20 border=0 align=middle alt=\"Add this auction to Quillbeam's list of "
        "auctions on the local computer\">Snipe this auction</a>";
    // Asserted first because the sizes are unsigned: with a shorter tail the subtraction below
    // would wrap to a huge offset and substr would throw instead of showing the text.
    ASSERT_GT(tail.size(), end.size());
    EXPECT_EQ(tail.substr(tail.size() - end.size()), end);
}

// The site's servers as a profile gives them: the item page server without a scheme, the sign-in
// server with one.
std::vector<std::string> LoopbackSiteHosts() { return {"127.0.0.1:8080", "https://SignIn.Site.test:8443"}; }

TEST(PluginItemPage, ItemPagesCountOnlyOnTheSitesHosts) {
    // This test has no fixture to put the source back, so it clears it itself at the end. The
    // checks in the loop are EXPECTs, which do not leave the function early, so the clearing is
    // reached when a row fails too.
    SetSiteHostsSource(LoopbackSiteHosts);
    struct Case {
        const char* url;
        const char* host;
        bool sitePage;
    };
    const Case cases[] = {
        {"http://127.0.0.1:9000/ws/eBayISAPI.dll?ViewItem&item=1", "127.0.0.1", true},  // the port is not the host
        {"https://signin.site.test/ws/eBayISAPI.dll?ViewItem&item=1", "signin.site.test", true},
        {"HTTP://SIGNIN.SITE.TEST/ws/eBayISAPI.dll?ViewItem&item=1", "signin.site.test", true},
        {"http://127.0.0.1/ws/help.html", "127.0.0.1", false},  // not an item page
        {"http://127.0.0.1.evil.test/ws/eBayISAPI.dll?ViewItem&item=1", "127.0.0.1.evil.test", false},
        {"http://evil.test/127.0.0.1/ws/eBayISAPI.dll?ViewItem&item=1", "evil.test", false},
        {"http://evil.test/ws/eBayISAPI.dll?ViewItem&item=1&x=//127.0.0.1", "evil.test", false},
        {"http://127.0.0.1@evil.test/ws/eBayISAPI.dll?ViewItem&item=1", "evil.test", false},
        {"http://evil.test\\@127.0.0.1/ws/eBayISAPI.dll?ViewItem&item=1", "evil.test", false},
        {"http://site.test/ws/eBayISAPI.dll?ViewItem&item=1", "site.test", false},  // the sign-in host's domain
        {"http://localhost/ws/eBayISAPI.dll?ViewItem&item=1", "localhost", false},
        {"http://[::1]:8080/ws/eBayISAPI.dll?ViewItem&item=1", "[::1]", false},
        {"http://ev%69l.test/ws/eBayISAPI.dll?ViewItem&item=1", "", false},
        {"ftp://127.0.0.1/ws/eBayISAPI.dll?ViewItem&item=1", "", false},
        {"/ws/eBayISAPI.dll?ViewItem&item=1", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(UrlHostName(c.url), c.host);
        EXPECT_EQ(IsSiteItemPage(c.url), c.sitePage);
    }
    SetSiteHostsSource(nullptr);
    EXPECT_FALSE(IsSiteItemPage(cases[0].url));  // no site known: no page is the site's
}

// --- a fake browser ---

class FakeElement : public IHtmlElement {
public:
    explicit FakeElement(std::string name) : className(std::move(name)) {}
    std::string GetClassName() override { return className; }
    // Text is added to what is there, not put in its place, so a link appended twice would show up
    // as a longer string in the tests that compare inner with one whole tail.
    void AppendHtml(const std::string& html) override { inner += html; }
    std::string className;
    std::string inner;
};

class FakeDocument : public IHtmlDocument {
public:
    std::string GetUrl() override { return url; }
    // The pointers lead into divs itself, so that what the plug-in appends is seen by the test.
    // They hold until divs grows or Load replaces the document. Tags other than "div" find
    // nothing.
    std::vector<IHtmlElement*> GetElementsByTagName(std::string_view tag) override {
        std::vector<IHtmlElement*> out;
        if (tag == "div")
            for (auto& div : divs) out.push_back(&div);
        return out;
    }
    std::string url;
    std::vector<FakeElement> divs;
};

// Plays the browser's side of the connection: the object under test registers itself through
// Advise, and the test then sends it events by calling Load and Navigate. Without a sink both
// still work but tell nobody.
class FakeBrowser : public IWebBrowser {
public:
    explicit FakeBrowser(bool top = true) : topLevel(top) {}
    bool IsTopLevelContainer() override { return topLevel; }
    // Null until a page is loaded, which gives the tests the state of a browser window that has no
    // document yet.
    IHtmlDocument* GetDocument() override { return hasDocument ? &document : nullptr; }
    void Stop() override { ++stops; }
    // Keeps the bare pointer and owns nothing; a null pointer ends the connection. The tests read
    // sink to see who is connected, so the helper has to outlive the events sent while it is
    // registered.
    bool Advise(IWebBrowserEvents* events) override {
        sink = events;
        return true;
    }
    // Loads a page: the document and its events.
    void Load(const std::string& url, std::vector<std::string> classes) {
        // The old document goes first, with everything appended to it, and the event is sent last.
        // The handler thus finds the new page complete, and a link seen after Load was added by
        // this load.
        document = FakeDocument();
        document.url = url;
        for (auto& c : classes) document.divs.emplace_back(c);
        hasDocument = true;
        if (sink) sink->OnDocumentComplete(this, url);
    }
    // Returns what the sink left in the cancel flag, false when there is no sink. A frame passed
    // as window becomes the source of the event, while the event still goes to the sink of this
    // browser, the way a helper on the top window hears of its frames.
    bool Navigate(const std::string& url, IWebBrowser* window = nullptr) {
        bool cancel = false;
        if (sink) sink->OnBeforeNavigate2(window ? window : this, url, cancel);
        return cancel;
    }
    bool topLevel;
    bool hasDocument = false;
    FakeDocument document;
    int stops = 0;
    IWebBrowserEvents* sink = nullptr;
};

// Records message boxes instead of showing them, so no test waits for a user. The tests that
// expect a box check that there is just one before they look at its contents.
class FakeUi : public IPluginUi {
public:
    void ShowMessageBox(const std::string& markup, const std::string& caption, uint32_t style) override {
        shown.push_back({markup, caption, style});
    }
    struct Box {
        std::string markup, caption;
        uint32_t style;
    };
    std::vector<Box> shown;
};

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The interface and the site's hosts are set through free functions and so outlast a test
        // object; TearDown has to take both back. The interface is a member of this fixture, and a
        // pointer left behind would dangle once the test ends.
        SetPluginUi(&ui);
        SetSiteHostsSource(LoopbackSiteHosts);
        // The reply of 1 makes the receiving side accept the item, and tests with this handler
        // expect S_OK from the hand-over. The messages themselves are kept by the owner and read
        // back through Handed.
        owner.SetHandler(UWM_ADD_BROWSER_ITEM, [](const TestOwner::Message&) -> intptr_t { return 1; });
    }
    void TearDown() override {
        // Closed first, while the message interface is still installed and the temporary runtime
        // folder still exists; the members go only after TearDown has returned.
        CloseHandoverObjects();
        SetSiteHostsSource(nullptr);
        SetPluginUi(nullptr);
    }
    // Item numbers in the order in which the owner recorded them. Comparing the whole list proves
    // both that an item arrived and that nothing was sent twice.
    std::vector<std::string> Handed() const {
        std::vector<std::string> items;
        for (const auto& m : owner.Messages(UWM_ADD_BROWSER_ITEM)) items.push_back(m.text);
        return items;
    }
    std::string RuntimeFile(const char* name) const { return dir.file("Kestrelwick/") + name; }

    // Declared before the variables below because they take their paths from it: members are built
    // in order of declaration and destroyed in reverse, so the folder outlives the settings that
    // point into it.
    qbtest::TempDir dir;
    qbtest::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path()};
    qbtest::ScopedEnv registry{"QUILLBEAM_REGISTRY_DIR", dir.file("registry")};
    qbtest::ScopedEnv home{"HOME", dir.file("home")};
    qbtest::ScopedEnv config{"XDG_CONFIG_HOME", dir.file("home/.config")};
    FakeUi ui;
    TestOwner owner;
};

// Its host is the first of LoopbackSiteHosts, which makes it an item page of the site for this
// fixture. Tests that want a refusal change one thing about it, such as the host name or the
// number.
const char kItemUrl[] = "http://127.0.0.1:8080/ws/eBayISAPI.dll?ViewItem&item=314159";

TEST_F(PluginTest, ToolbarCommandIsEnabledOnItemPagesAndHandsTheItemOver) {
    qbtest::RunningProgram program(&owner);
    ASSERT_TRUE(program.Locked());
    FakeBrowser browser;
    CQuillbeamIEPluginCOM command;
    EXPECT_EQ(command.SetSite(&browser), S_OK);

    OLECMD status;
    command.QueryStatus(nullptr, 1, &status);
    // Supported without enabled means that the command is known but cannot be used now. The
    // plug-in gives that same answer for no document, an ordinary page and an item page of a
    // foreign host.
    EXPECT_EQ(status.cmdf, OLECMDF_SUPPORTED);  // no document
    browser.Load("http://127.0.0.1/ws/help.html", {});
    command.QueryStatus(nullptr, 1, &status);
    EXPECT_EQ(status.cmdf, OLECMDF_SUPPORTED);
    browser.Load("http://localhost:8080/ws/eBayISAPI.dll?ViewItem&item=314159", {});
    command.QueryStatus(nullptr, 1, &status);
    EXPECT_EQ(status.cmdf, OLECMDF_SUPPORTED);  // another host
    browser.Load(kItemUrl, {});
    command.QueryStatus(nullptr, 1, &status);
    EXPECT_EQ(status.cmdf, OLECMDF_SUPPORTED | OLECMDF_ENABLED);

    int group = 0;
    // Three calls that have to be refused although the page is a good item page: a command group
    // that is not null, a command other than 0, and a request for help. Each has its own error
    // code.
    EXPECT_EQ(command.Exec(&group, 0, 0), OLECMDERR_E_UNKNOWNGROUP);
    EXPECT_EQ(command.Exec(nullptr, 1, 0), OLECMDERR_E_NOTSUPPORTED);
    EXPECT_EQ(command.Exec(nullptr, 0, OLECMDEXECOPT_SHOWHELP), OLECMDERR_E_NOHELP);
    // Checked before the valid call, since an item sent by one of the refused calls could
    // otherwise not be told apart from the one sent below.
    EXPECT_TRUE(Handed().empty());
    EXPECT_EQ(command.Exec(nullptr, 0, 0), S_OK);
    EXPECT_EQ(Handed(), std::vector<std::string>{"314159"});
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(PluginTest, PagesWithoutAnItemAreToldToTheUser) {
    // A program that answers is running, so the failures below can come from the address alone and
    // not from a missing program. The three addresses are no item page, an item page without a
    // number, and an item page of a foreign host; the user gets the same note for each.
    qbtest::RunningProgram program(&owner);
    for (const char* url : {"http://127.0.0.1/ws/help.html", "http://127.0.0.1/ws/eBayISAPI.dll?ViewItem&item=",
                            "http://localhost:8080/ws/eBayISAPI.dll?ViewItem&item=314159"}) {
        SCOPED_TRACE(url);
        ui.shown.clear();
        EXPECT_EQ(SendItemToMainProgram(url), E_FAIL);
        // An ASSERT because the next lines index the first box, which does not exist when nothing
        // was shown.
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0].caption, "Note");
        EXPECT_EQ(ui.shown[0].style, plugin::MB_ICONEXCLAMATION);
        EXPECT_EQ(ui.shown[0].markup.rfind("<h3><font color=blue>Invalid eBay Auction Page</font></h3>", 0), 0u);
        EXPECT_NE(ui.shown[0].markup.find("click here to contact Support</a>."), std::string::npos);
    }
    EXPECT_TRUE(Handed().empty());
}

TEST_F(PluginTest, HelperObjectAddsTheLinkToTheFirstExactBlockOfTopLevelItemPages) {
    FakeBrowser browser;
    CQuillbeamIEPluginBHO helper;
    ASSERT_EQ(helper.SetSite(&browser), S_OK);
    // The class name has to match whole: "vi-pla other" at index 0 is passed over, index 2 is the
    // first exact match and gets the link, and the second match at index 3 gets none.
    browser.Load(kItemUrl, {"vi-pla other", "x", "vi-pla", "vi-pla"});
    EXPECT_EQ(browser.document.divs[0].inner, "");
    EXPECT_EQ(browser.document.divs[2].inner, SnipeLinkTail(kItemUrl));
    EXPECT_EQ(browser.document.divs[3].inner, "");

    for (const char* url :
         {"http://127.0.0.1/ws/help.html", "http://localhost:8080/ws/eBayISAPI.dll?ViewItem&item=5"}) {
        browser.Load(url, {"vi-pla"});  // not an item page, not one of the site's
        EXPECT_EQ(browser.document.divs[0].inner, "") << url;
    }

    // A frame's document completes: no link (no download without navigation pending).
    FakeBrowser frame(false);
    // Filled by hand instead of through Load because the frame has no sink of its own and would
    // report nothing. The helper is connected to the top browser, so the frame's navigation is
    // announced there and its completed document is passed to the helper directly.
    frame.document.url = kItemUrl;
    frame.document.divs.emplace_back("vi-pla");
    frame.hasDocument = true;
    browser.Navigate("http://127.0.0.1/frame", &frame);
    helper.OnDocumentComplete(&frame, kItemUrl);
    EXPECT_EQ(frame.document.divs[0].inner, "");
}

TEST_F(PluginTest, FollowingTheLinkHandsTheItemOverInsteadOfNavigating) {
    qbtest::RunningProgram program(&owner);
    FakeBrowser browser;
    CQuillbeamIEPluginBHO helper;
    ASSERT_EQ(helper.SetSite(&browser), S_OK);
    browser.Load(kItemUrl, {"vi-pla"});

    FakeBrowser frame(false);
    struct Case {
        std::string url;
        bool frame;
        bool cancelled;
    };
    // Four conditions meet in the cancelled row: the marker is present, in lower case, on an item
    // page address, in the top-level window. Each earlier row breaks one of the last three and has
    // to go on as an ordinary navigation.
    const Case cases[] = {
        {std::string(kItemUrl) + "&AddToQuillbeam", false, false},    // the marker in another case
        {std::string(kItemUrl) + "&addtoquillbeam", true, false},     // in a frame
        {"http://127.0.0.1/other?x=1&addtoquillbeam", false, false},  // not an item page
        {std::string(kItemUrl) + "&addtoquillbeam", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(browser.Navigate(c.url, c.frame ? &frame : nullptr), c.cancelled);
    }
    // One stop and one item after four navigations: the helper stops the browser and hands over
    // for the last row, and the three rows left alone cause neither.
    EXPECT_EQ(browser.stops, 1);
    EXPECT_EQ(Handed(), std::vector<std::string>{"314159"});
}

TEST_F(PluginTest, SecondSiteWithoutANullOneFailsAndKeepsTheFirstConnection) {
    FakeBrowser first, second;
    CQuillbeamIEPluginBHO helper;
    EXPECT_EQ(helper.GetCookie(), CQuillbeamIEPluginBHO::kNoCookie);
    ASSERT_EQ(helper.SetSite(&first), S_OK);
    const uint32_t cookie = helper.GetCookie();
    EXPECT_NE(cookie, CQuillbeamIEPluginBHO::kNoCookie);
    // A new site is taken only after SetSite(nullptr) has ended the old connection. The refused
    // call has to change nothing: the first browser still reports to the helper, the second was
    // not connected, and the cookie is the same.
    EXPECT_EQ(helper.SetSite(&second), E_FAIL);
    EXPECT_EQ(first.sink, &helper);
    EXPECT_EQ(second.sink, nullptr);
    EXPECT_EQ(helper.GetCookie(), cookie);
    // Disconnects the browser and puts the cookie back to kNoCookie. Without this the browser
    // would go on sending events to a helper that may be gone.
    EXPECT_EQ(helper.SetSite(nullptr), S_OK);
    EXPECT_EQ(first.sink, nullptr);
    EXPECT_FALSE(helper.IsAdvised());
    EXPECT_EQ(helper.GetCookie(), CQuillbeamIEPluginBHO::kNoCookie);
}

// --- finding and starting the main program ---

TEST_F(PluginTest, ProbeNeverMakesTheLockAndWantsAnAnswer) {
    EXPECT_FALSE(FindMainProgramWindow());
    // Looking for the program must not leave a lock file behind, so a probe with nothing running
    // is followed by a look at the disk.
    EXPECT_FALSE(std::filesystem::exists(RuntimeFile(kSingleInstanceLockName)));
    {
        // Passing false gives a program that holds its lock but does not answer. The held lock
        // alone is therefore no proof of a usable program: the probe wants an answer as well.
        qbtest::RunningProgram hung(&owner, false);
        EXPECT_TRUE(IsFileLockHeld(RuntimeFile(kSingleInstanceLockName)));
        EXPECT_FALSE(FindMainProgramWindow());
    }
    EXPECT_FALSE(IsFileLockHeld(RuntimeFile(kSingleInstanceLockName)));  // the file stays, its lock went
    qbtest::RunningProgram running(&owner);
    EXPECT_TRUE(FindMainProgramWindow());
}

TEST_F(PluginTest, NoRunningProgramAndNoInstallationIsAnError) {
    // Two ways to have no installation: no install location stored, and one that names a folder
    // without the program in it. The empty string has to come first, because the key written for
    // the second pass stays in the registry until the test ends.
    for (const std::string& folder : {std::string(), dir.file("empty")}) {
        SCOPED_TRACE(folder);
        ui.shown.clear();
        if (!folder.empty()) {
            std::filesystem::create_directories(folder);
            platform::HKEY key = nullptr;
            ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_CURRENT_USER, kMainProgramUninstallKey,
                                               platform::KEY_ALL_ACCESS, &key),
                      platform::ERROR_SUCCESS);
            platform::RegSetString(key, kInstallLocationValue, folder);
            platform::RegCloseKey(key);
        }
        // The address is a good item page, so the failure comes from the missing installation. The
        // user sees this as an "Error" box, unlike the "Note" shown for a page without an item.
        EXPECT_EQ(SendItemToMainProgram(kItemUrl), E_FAIL);
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0].caption, "Error");
        EXPECT_EQ(ui.shown[0].style, MB_ICONHAND);
        EXPECT_EQ(ui.shown[0].markup.rfind("<h3><font color=red>Invalid Installation</font></h3>", 0), 0u);
    }
}

class PluginStartTest : public PluginTest {
protected:
    void SetUp() override {
        PluginTest::SetUp();
        // The install folder (a name with a blank) holds the stand-in as "Quillbeam".
        installFolder = dir.file("Quill beam");
        std::filesystem::create_directories(installFolder);
        std::filesystem::copy_file(QB_MAIN_PROGRAM_STANDIN, installFolder + "/Quillbeam");
        platform::HKEY key = nullptr;
        // Stored under the machine's root here, while the test against the real program stores the
        // same value under the user's root. The plug-in has to find the program by either of them.
        ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, kMainProgramUninstallKey,
                                           platform::KEY_ALL_ACCESS, &key),
                  platform::ERROR_SUCCESS);
        platform::RegSetString(key, kInstallLocationValue, installFolder);
        platform::RegCloseKey(key);
    }
    void TearDown() override {
        // The stand-in ends by itself; end it now.
        std::ifstream started(installFolder + "/started.txt");
        std::string word;
        int pid = 0;
        // The file begins with a word and the process id. If it is missing or cut short the reads
        // fail and nothing is signalled. The check for a positive id matters because kill takes 0
        // and negative numbers to mean whole groups of processes.
        if (started >> word >> pid && pid > 0) kill(pid, SIGTERM);
        PluginTest::TearDown();
    }
    // A missing file reads as an empty text and not as an error, which is what the waiting loop
    // for started.txt relies on.
    std::string ReadFile(const std::string& name) const {
        std::ifstream in(installFolder + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    qbtest::ScopedEnv standInLife{"QB_STANDIN_SECONDS", "30"};
    std::string installFolder;
};

TEST_F(PluginStartTest, StartsTheProgramInTheTrayWhenNoneRunsAndHandsOver) {
    // Nothing waits after this call before the two files are read. The test thus also requires
    // that the program has started and stored the item by the time S_OK comes back.
    EXPECT_EQ(SendItemToMainProgram(kItemUrl), S_OK);
    EXPECT_TRUE(ui.shown.empty());
    const std::string started = ReadFile("started.txt");
    // The folder's name has a blank in it, so finding it whole shows that the path was not split
    // on the way to the new process. The line break after -tray in the next check shows that no
    // further argument followed.
    EXPECT_NE(started.find("cwd " + installFolder + "\n"), std::string::npos) << started;
    EXPECT_NE(started.find("args -tray\n"), std::string::npos) << started;
    EXPECT_EQ(ReadFile("items.txt"), "314159\n");
}

TEST_F(PluginStartTest, AHungProgramIsStartedAgainAndItsServerStillServes) {
    // Holds the lock and still takes items, but does not answer the probe, so the plug-in takes it
    // for absent and starts the installed program.
    qbtest::RunningProgram hung(&owner, false);
    EXPECT_EQ(SendItemToMainProgram(kItemUrl), S_OK);
    // The new start found the lock held and ended; the hand-over reached the running server.
    const auto deadline = std::chrono::steady_clock::now() + qbtest::Scaled(5s);
    // The item goes to the server that was already running, so the call above can return before
    // the second process has written its file. The wait is bounded, and after a time-out the check
    // below fails on the empty text.
    while (ReadFile("started.txt").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(ReadFile("started.txt").find("args -tray"), std::string::npos);
    EXPECT_EQ(Handed(), std::vector<std::string>{"314159"});
}

// --- registration ---

std::vector<std::string> ValueNames(platform::HKEY root, const std::string& path) {
    std::vector<std::string> names;
    platform::HKEY key = nullptr;
    // The marker keeps a key that does not exist apart from a key without values, which gives an
    // empty list.
    if (platform::RegOpenKeyEx(root, path, platform::KEY_READ, &key) != platform::ERROR_SUCCESS) return {"(missing)"};
    for (const auto& value : platform::RegListValues(key)) names.push_back(value.name);
    platform::RegCloseKey(key);
    return names;
}

bool KeyExists(platform::HKEY root, const std::string& path) {
    platform::HKEY key = nullptr;
    if (platform::RegOpenKeyEx(root, path, platform::KEY_READ, &key) != platform::ERROR_SUCCESS) return false;
    platform::RegCloseKey(key);
    return true;
}

nlohmann::json ReadJson(const std::string& path) {
    std::ifstream in(path);
    // With exceptions turned off, a missing or broken file gives a discarded value instead of a
    // throw. Callers check is_object before they index into the result.
    return nlohmann::json::parse(in, nullptr, false);
}

const std::string kExtensionsPath =
    std::string("Software\\Microsoft\\Internet Explorer\\Extensions\\") + kExtensionsGuid;
const std::string kBhoPath =
    std::string("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\") + kBhoClsid;

TEST_F(PluginTest, RegisteringTwiceLeavesOneOfEachAndUnregisteringRemovesThem) {
    using namespace platform;
    // Module() hands out one object shared by the tests, and another test switches it to per-user
    // mode. Setting the mode here keeps the result free of the order in which tests run.
    Module().SetPerUser(false);
    // A stale value in a key that is rewritten whole goes.
    HKEY key = nullptr;
    // Put there before the first registration. The exact list of names below has no "Stale" in it,
    // so the check fails if registering merely adds to the key.
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kExtensionsPath, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegSetString(key, "Stale", "x");
    RegCloseKey(key);

    ASSERT_EQ(DllRegisterServer(), S_OK);
    ASSERT_EQ(DllRegisterServer(), S_OK);
    // The whole list is compared, order included, so a leftover value or a duplicate from the
    // second registration fails here. The empty name is the key's default value.
    EXPECT_EQ(ValueNames(HKEY_CURRENT_USER, kExtensionsPath),
              (std::vector<std::string>{"", "MenuCustomize", "MenuText", "MenuStatusBar", "Default Visible",
                                        "ButtonText", "HotIcon", "Icon", "CLSID", "ClsidExtension"}));
    EXPECT_EQ(ValueNames(HKEY_LOCAL_MACHINE, kBhoPath), (std::vector<std::string>{"", "NoExplorer"}));
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, kExtensionsPath, KEY_READ, &key), ERROR_SUCCESS);
    // The two blanks before the last word are part of the expected text; tidying them up on one
    // side alone breaks the comparison.
    EXPECT_EQ(RegGetString(key, "MenuStatusBar"), "Snipe this auction with  Quillbeam");
    EXPECT_EQ(RegGetString(key, "Icon"), CQuillbeamIEPluginModule::ModulePath() + ",201");
    RegCloseKey(key);
    const std::string clsidKey = std::string("CLSID\\") + kCommandClsid;
    EXPECT_EQ(ValueNames(HKEY_CLASSES_ROOT, clsidKey + "\\InprocServer32"),
              (std::vector<std::string>{"", "ThreadingModel"}));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, clsidKey + "\\Programmable"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "QuillbeamIEPlugin.QuillbeamIEPluginBH.1\\CLSID"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, std::string("AppID\\") + kAppId));

    const nlohmann::json firefox =
        ReadJson(dir.file("home/.mozilla/native-messaging-hosts/com.kestrelwick.quillbeam.json"));
    const nlohmann::json chromium =
        ReadJson(dir.file("home/.config/chromium/NativeMessagingHosts/com.kestrelwick.quillbeam.json"));
    ASSERT_TRUE(firefox.is_object());
    ASSERT_TRUE(chromium.is_object());
    EXPECT_EQ(firefox["allowed_extensions"], nlohmann::json::array({kFirefoxExtensionId}));
    EXPECT_EQ(chromium["allowed_origins"], nlohmann::json::array({kChromiumExtensionOrigin}));
    // Each browser family names its allowed callers under its own key, extension ids for Firefox
    // and origins for Chromium, and neither manifest may carry the other's key.
    EXPECT_FALSE(firefox.contains("allowed_origins"));
    EXPECT_FALSE(chromium.contains("allowed_extensions"));
    for (const nlohmann::json& manifest : {firefox, chromium}) {
        // Both browsers take only an absolute path to a program that talks over stdio.
        EXPECT_EQ(manifest["path"], CQuillbeamIEPluginModule::HostProgramPath());
        EXPECT_EQ(manifest["path"].get<std::string>().front(), '/');
        EXPECT_EQ(manifest["type"], "stdio");
        EXPECT_EQ(manifest["name"], kNativeHostName);
    }
    // Counts the entries of the folder up to the end iterator. Two registrations have to leave one
    // manifest, so the second must write over the first and not beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("home/.config/chromium/NativeMessagingHosts")),
                            std::filesystem::directory_iterator()),
              1);

    ASSERT_EQ(DllUnregisterServer(), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kExtensionsPath));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kBhoPath));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsidKey));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "QuillbeamIEPlugin.QuillbeamIEPluginCOM"));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::string("AppID\\") + kAppId));
    // Unregistering has to stop at the plug-in's own keys. These parents are shared with other
    // programs, whose entries would go with them if they were deleted.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\Microsoft\\Internet Explorer\\Extensions"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE,
                          "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "AppID"));
    EXPECT_FALSE(
        std::filesystem::exists(dir.file("home/.mozilla/native-messaging-hosts/com.kestrelwick.quillbeam.json")));
    EXPECT_FALSE(
        std::filesystem::exists(dir.file("home/.config/chromium/NativeMessagingHosts/com.kestrelwick.quillbeam.json")));
}

TEST_F(PluginTest, InstallForTheUserPutsTheClassesUnderTheUsersKey) {
    using namespace platform;
    struct Case {
        const char* commandLine;
        bool perUser;
    };
    // The command line has to be the word as a whole, in either letter case: "USER" selects the
    // per-user install, while "users" and an empty text do not.
    const Case cases[] = {{"users", false}, {"", false}, {"USER", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        // The mode is a lasting setting of the shared module, so it is put back before each row
        // and once more after the loop for the tests that follow.
        Module().SetPerUser(false);
        ASSERT_EQ(DllInstall(1, c.commandLine), S_OK);
        const std::string clsidKey = std::string("CLSID\\") + kBhoClsid;
        // The classes go to exactly one of two places, and a row checks both. The two roots are
        // separate here: a class stored under the user's key does not show up under
        // HKEY_CLASSES_ROOT, unlike the merged view that Windows gives.
        EXPECT_EQ(KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\" + clsidKey), c.perUser);
        EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT, clsidKey), !c.perUser);
        ASSERT_EQ(DllInstall(0, c.commandLine), S_OK);
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Classes\\" + clsidKey));
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, clsidKey));
    }
    Module().SetPerUser(false);
}

// --- the native-messaging host ---

TEST(PluginNativeHost, AcceptsOnlyOurExtension) {
    struct Case {
        std::vector<std::string> args;
        bool allowed;
    };
    // The browsers identify the caller differently. Chromium passes the extension's origin as the
    // first argument; Firefox passes the path of the manifest and then the extension's id. A
    // Firefox id in the first place is therefore refused, as is a call without arguments.
    const Case cases[] = {
        {{"host", kChromiumExtensionOrigin}, true},
        {{"host", "/home/me/.mozilla/native-messaging-hosts/com.kestrelwick.quillbeam.json", kFirefoxExtensionId},
         true},
        {{"host", "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/"}, false},
        {{"host", "/x.json", "other@example.org"}, false},
        {{"host", kFirefoxExtensionId}, false},
        {{"host"}, false},
    };
    for (const Case& c : cases) {
        // The argument array needs writable characters and the table is const, so the texts are
        // copied. The pointers are taken after the copying is done and hold as long as copies is
        // not changed.
        std::vector<std::string> copies = c.args;
        std::vector<char*> argv;
        for (auto& arg : copies) argv.push_back(arg.data());
        EXPECT_EQ(IsAllowedCaller(int(argv.size()), argv.data()), c.allowed) << c.args.back();
    }
}

TEST_F(PluginTest, NativeHostAnswersTheExtensionsEvents) {
    qbtest::RunningProgram program(&owner);
    CNativeHost host(LoopbackSiteHosts);
    using nlohmann::json;
    // Sends each message through its text form and back, so the test covers the host's parsing and
    // writing and not just its decisions.
    auto ask = [&host](const json& message) {
        return json::parse(host.HandleMessage(message.dump()));
    };

    EXPECT_EQ(ask({{"id", 1}, {"event", "queryStatus"}, {"tab", 7}, {"url", kItemUrl}})["enabled"], true);
    EXPECT_EQ(ask({{"id", 2}, {"event", "queryStatus"}, {"tab", 7}, {"url", "http://x/"}})["enabled"], false);

    // The extension sends the class names of the page's blocks, and the answer says by index where
    // to append. For "a", "vi-pla", "vi-pla" that is index 1 alone, the same first exact match
    // that the helper object picks in a page of its own.
    const json page = ask({{"id", 3},
                           {"event", "documentComplete"},
                           {"tab", 7},
                           {"url", kItemUrl},
                           {"topLevel", true},
                           {"divs", {"a", "vi-pla", "vi-pla"}}});
    EXPECT_EQ(page["id"], 3);
    ASSERT_EQ(page["append"].size(), 1u);
    EXPECT_EQ(page["append"][0]["index"], 1);
    EXPECT_EQ(page["append"][0]["html"], SnipeLinkTail(kItemUrl));
    // The plain address that following the link leads to, while the same address inside the html
    // is escaped. Compared with the html, an & here is not written as &amp;.
    EXPECT_EQ(page["append"][0]["link"], std::string(kItemUrl) + "&addtoquillbeam");

    const json link = ask({{"id", 4},
                           {"event", "beforeNavigate"},
                           {"tab", 7},
                           {"url", std::string(kItemUrl) + "&addtoquillbeam"},
                           {"topLevel", true}});
    EXPECT_EQ(link["cancel"], true);
    EXPECT_EQ(Handed(), std::vector<std::string>{"314159"});

    // With no window of its own the host returns the message inside the answer. The heading that
    // the message box shows as markup comes as plain text followed by an empty line, and the
    // support address is a separate field.
    const json note = ask({{"id", 5}, {"event", "exec"}, {"tab", 8}, {"url", "http://x/"}});
    EXPECT_EQ(note["result"], E_FAIL);
    ASSERT_EQ(note["messages"].size(), 1u);
    EXPECT_EQ(note["messages"][0]["caption"], "Note");
    EXPECT_EQ(note["messages"][0]["link"], kSupportUrl);
    EXPECT_EQ(note["messages"][0]["text"].get<std::string>().rfind("Invalid eBay Auction Page\n\n", 0), 0u);

    // Input that is no object, is cut off, names an unknown event, lacks a needed field or has one
    // of the wrong type. HandleMessage has to return a parseable error answer for each of them and
    // must not throw.
    for (const char* bad : {"", "[1]", "{\"event\":\"documentComplete\",\"tab\":1,\"url\":\"x\"}", "{\"event\":\"x\"}",
                            "{\"event\":", "{\"event\":\"documentComplete\",\"divs\":[1]}",
                            "{\"event\":\"documentComplete\",\"divs\":{\"a\":\"vi-pla\"}}",
                            "{\"event\":\"isItemPage\",\"url\":7}", "{\"event\":\"isItemPage\",\"id\":\"1\"}"}) {
        EXPECT_TRUE(json::parse(host.HandleMessage(bad)).contains("error")) << bad;
    }
}

// What a page of another host can make the extension send: the host hands nothing over and adds
// no link; the user is told with the "Note" message where a command was pressed.
TEST_F(PluginTest, NativeHostTakesItemPagesOnlyFromTheSitesHosts) {
    qbtest::RunningProgram program(&owner);
    CNativeHost host(LoopbackSiteHosts);
    using nlohmann::json;
    // The name begins with the site's host as text, so a check on the beginning alone would take
    // it; the host has to match to its end.
    const std::string foreign = "http://127.0.0.1.evil.test/ws/eBayISAPI.dll?ViewItem&item=271828";
    struct Case {
        json message;
        const char* answerKey;
        json answer;
        bool note;
    };
    // In the last row the navigation is cancelled although the host is foreign: an item page
    // address with the marker is enough to stop it. The host is checked at the hand-over, which
    // then fails and leaves the note, so nothing is sent and the browser does not follow the link
    // either.
    const Case cases[] = {
        {{{"event", "isItemPage"}, {"url", kItemUrl}}, "itemPage", true, false},
        {{{"event", "isItemPage"}, {"url", foreign}}, "itemPage", false, false},
        {{{"event", "queryStatus"}, {"url", foreign}}, "enabled", false, false},
        {{{"event", "documentComplete"}, {"url", foreign}, {"divs", {"vi-pla"}}}, "append", json::array(), false},
        {{{"event", "exec"}, {"url", foreign}}, "result", E_FAIL, true},
        {{{"event", "beforeNavigate"}, {"url", foreign + "&addtoquillbeam"}}, "cancel", true, true},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.dump());
        json message = c.message;
        message["id"] = ++id;
        message["tab"] = 3;
        const json answer = json::parse(host.HandleMessage(message.dump()));
        EXPECT_EQ(answer["id"], id);
        EXPECT_EQ(answer[c.answerKey], c.answer);
        // Looks for the key before reading it, because indexing a const json object with a key it
        // does not have is undefined in this library.
        EXPECT_EQ(answer.contains("messages") && answer["messages"][0]["caption"] == "Note", c.note);
    }
    EXPECT_TRUE(Handed().empty());
}

// The host's own source of the site's hosts: the servers of the Location the main program stored,
// in the profile of the data folder it stored, read anew at each check. Either one not stored, or
// stored empty, is the program's default (the Location US, the data folder under XDG_DATA_HOME),
// which the program runs on before it first saves its settings.
TEST_F(PluginTest, SiteHostsAreThoseOfTheStoredLocationInTheSiteProfile) {
    using namespace platform;
    qbtest::ScopedEnv dataHome("XDG_DATA_HOME", dir.file("data"));
    qbtest::ScopedEnv noNamedProfile("QUILLBEAM_SITE_PROFILE", "");
    const std::string defaultFolder = dir.file("data/Kestrelwick/Quillbeam"), chosenFolder = dir.file("chosen");
    std::filesystem::create_directories(defaultFolder);
    std::filesystem::create_directories(chosenFolder);
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // file is complete before a check reads it. The DE section has no sign-in server on purpose,
    // and that server comes out as an empty text in its row below.
    std::ofstream(defaultFolder + "/sites.profile")
        << "[US/URL]\n= http://us.site.test:8080\n[US/SignInURL]\n= https://signin.us.site.test\n"
           "[DE/URL]\n= de.site.test\n";
    std::ofstream(chosenFolder + "/sites.profile") << "[US/URL]\n= chosen.site.test\n";
    // Replaces the fixed hosts from SetUp by the real lookup; TearDown clears it like the other
    // one.
    SetSiteHostsSource(SiteProfileHosts);
    const char usPage[] = "http://us.site.test/ws/eBayISAPI.dll?ViewItem&item=1";
    const std::vector<std::string> us = {"http://us.site.test:8080", "https://signin.us.site.test"};
    struct Case {
        const char* what;
        const char* location;    // nullptr: not stored
        const char* dataFolder;  // nullptr: not stored
        std::vector<std::string> servers;
        bool usPageIsTheSites;
    };
    // The list has two places, the item page server and then the sign-in server, and what the
    // profile lacks stays there as an empty text. In the last row the Location is not stored, so
    // US applies, but it is looked up in the chosen folder: this gives chosen.site.test and "",
    // and the page on us.site.test no longer counts.
    const Case cases[] = {
        {"no settings stored yet", nullptr, nullptr, us, true},
        {"stored empty", "", "", us, true},
        {"US", "US", nullptr, us, true},
        {"DE", "DE", nullptr, {"de.site.test", ""}, false},
        {"a Location the profile lacks", "FR", nullptr, {"", ""}, false},
        {"a data folder of its own", nullptr, chosenFolder.c_str(), {"chosen.site.test", ""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes what the previous row stored, since a value left behind would turn "not stored"
        // into "stored". In the first row the key is not made again, so the lookup also has to
        // cope with a key that does not exist.
        RegDeleteTree(HKEY_CURRENT_USER, kSettingsKeyPath);
        if (c.location || c.dataFolder) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kSettingsKeyPath, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
            if (c.location) RegSetString(key, Setting::Location, c.location);
            if (c.dataFolder) RegSetString(key, Setting::StartDir, c.dataFolder);
            RegCloseKey(key);
        }
        EXPECT_EQ(SiteProfileHosts(), c.servers);
        EXPECT_EQ(IsSiteItemPage(usPage), c.usPageIsTheSites);
    }
}

TEST(PluginNativeHost, RefusesAnAddressLongerThanTheBoundAndAnIdOfItsOwnMaking) {
    CNativeHost host(LoopbackSiteHosts);
    using nlohmann::json;
    const std::string itemUrl = "http://127.0.0.1/ws/eBayISAPI.dll?ViewItem&item=1&x=";
    // Fills the address up to exactly kMaxUrlBytes. The filling goes into the extra parameter x,
    // so the host and the item stay good and the length is the one thing that differs between this
    // address and the next, which is one byte longer.
    const std::string atBound = itemUrl + std::string(kMaxUrlBytes - itemUrl.size(), 'a');
    EXPECT_EQ(json::parse(host.HandleMessage(json({{"event", "isItemPage"}, {"url", atBound}}).dump()))["itemPage"],
              true);
    const json tooLong =
        json::parse(host.HandleMessage(json({{"event", "isItemPage"}, {"url", atBound + "a"}}).dump()));
    EXPECT_TRUE(tooLong.contains("error"));
    // Too long is an error and not the answer false, so the caller can tell a refused message from
    // a page that is no item page.
    EXPECT_FALSE(tooLong.contains("itemPage"));
    // An id nested deeper than any answer should copy.
    const std::string nested =
        "{\"event\":\"tabClosed\",\"id\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_TRUE(json::parse(host.HandleMessage(nested)).contains("error"));
}

// Every field is checked for its type and range before it is used: a number outside the 64-bit
// range, a fraction, a sign, or a value of another type where a number, a text or a flag goes gets
// the error answer, with the id when the id itself is good. The bounds themselves are taken.
TEST(PluginNativeHost, EveryFieldIsCheckedForItsTypeAndRange) {
    CNativeHost host(LoopbackSiteHosts);
    using nlohmann::json;
    struct Case {
        const char* message;
        bool refused;
    };
    // The upper bound is the largest signed 64-bit number. One more, 9223372036854775808, still
    // fits an unsigned number and needs a range check of its own; 18446744073709551616 fits
    // neither and is parsed as a floating-point number. The type counts as well as the value, so
    // 2.0 is refused although it is whole.
    const Case cases[] = {
        {R"({"id":1,"event":"tabClosed","tab":0})", false},
        {R"({"id":9223372036854775807,"event":"tabClosed","tab":9223372036854775807})", false},
        {R"({"id":0,"event":"beforeNavigate","tab":2,"url":"x","topLevel":false})", false},
        {R"({"id":7,"event":"tabClosed","tab":1e300})", true},
        {R"({"id":7,"event":"tabClosed","tab":-1e300})", true},
        {R"({"id":7,"event":"tabClosed","tab":9223372036854775808})", true},
        {R"({"id":7,"event":"tabClosed","tab":18446744073709551616})", true},
        {R"({"id":7,"event":"tabClosed","tab":-1})", true},
        {R"({"id":7,"event":"tabClosed","tab":1.5})", true},
        {R"({"id":7,"event":"tabClosed","tab":2.0})", true},
        {R"({"id":7,"event":"tabClosed","tab":"1"})", true},
        {R"({"id":7,"event":"tabClosed","tab":true})", true},
        {R"({"id":7,"event":"tabClosed","tab":null})", true},
        {R"({"id":7,"event":"tabClosed","tab":[1]})", true},
        {R"({"id":7,"event":"queryStatus","tab":1e300,"url":"x"})", true},
        {R"({"id":7,"event":"exec","tab":-5,"url":"x"})", true},
        {R"({"id":7,"event":"beforeNavigate","tab":1e19,"url":"x"})", true},
        {R"({"id":7,"event":"documentComplete","tab":1e300,"url":"x","divs":[]})", true},
        {R"({"event":"tabClosed","tab":1,"id":1e300})", true},
        {R"({"event":"tabClosed","tab":1,"id":-1})", true},
        {R"({"event":"tabClosed","tab":1,"id":0.5})", true},
        {R"({"event":"tabClosed","tab":1,"id":true})", true},
        {R"({"id":7,"event":7})", true},
        {R"({"id":7,"event":null})", true},
        {R"({"id":7,"event":"isItemPage","url":null})", true},
        {R"({"id":7,"event":"beforeNavigate","url":"x","topLevel":1})", true},
        {R"({"id":7,"event":"beforeNavigate","url":"x","topLevel":"true"})", true},
        {R"({"id":7,"event":"documentComplete","url":"x","divs":["a",null]})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const json message = json::parse(c.message);
        const json answer = json::parse(host.HandleMessage(c.message));
        EXPECT_EQ(answer.contains("error"), c.refused);
        // Works out from the message itself whether its id may be repeated: the parser marks
        // integers without a sign as unsigned, and the range is checked on top. With id 7 and tab
        // -1 the answer is an error that carries id 7; with id -1 it is an error without an id.
        const bool goodId = message.contains("id") && message["id"].is_number_unsigned() &&
                            message["id"].get<uint64_t>() <= uint64_t(INT64_MAX);
        EXPECT_EQ(answer.contains("id"), goodId);
        if (goodId) {
            EXPECT_EQ(answer["id"], message["id"]);
        }
    }
}

TEST(PluginNativeHost, AnswersAMessageLongerThanTheBoundWithAnErrorAndGoesOn) {
    CNativeHost host(LoopbackSiteHosts);
    std::string input;
    auto frame = [&input](const std::string& text) {
        const uint32_t length = uint32_t(text.size());
        // A message is preceded by its length as four bytes in the machine's own byte order, as
        // native messaging wants it.
        input.append(reinterpret_cast<const char*>(&length), 4);
        input += text;
    };
    frame("{\"id\":1,\"event\":\"tabClosed\",\"tab\":1}");
    // The filling alone is as long as the bound, so the message as a whole is over it.
    frame("{\"id\":2,\"event\":\"tabClosed\",\"tab\":1,\"x\":\"" + std::string(kMaxMessageBytes, 'x') + "\"}");
    frame("not json");
    // A good message after two bad ones shows that the host is still in step: it has to pass over
    // the whole body of the long message, or it would read a length out of the middle of it.
    frame("{\"id\":3,\"event\":\"tabClosed\",\"tab\":1}");
    // Reads straight from the characters of input, so nothing may be appended to it until the
    // stream is closed.
    std::FILE* in = fmemopen(input.data(), input.size(), "r");
    char* outText = nullptr;
    std::size_t outSize = 0;
    std::FILE* out = open_memstream(&outText, &outSize);
    EXPECT_EQ(host.Run(in, out), 0);  // served to the end of the input
    std::fclose(in);
    // The pointer and the size of the memory stream are brought up to date by a flush or a close,
    // so the stream is closed before the answers are read. The buffer stays and is the caller's to
    // free.
    std::fclose(out);
    std::vector<nlohmann::json> answers;
    for (std::size_t at = 0; at + 4 <= outSize;) {
        uint32_t length = 0;
        std::memcpy(&length, outText + at, 4);
        // Checked before the text is taken, so that a wrong length ends the test here and does not
        // read past the buffer.
        ASSERT_LE(at + 4 + length, outSize);
        answers.push_back(nlohmann::json::parse(std::string(outText + at + 4, length)));
        at += 4 + length;
    }
    std::free(outText);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], nlohmann::json({{"id", 1}}));
    EXPECT_TRUE(answers[1].contains("error"));
    // The message over the bound gets an error without its id 2, so the sender has to match that
    // answer by its place in the order.
    EXPECT_FALSE(answers[1].contains("id"));
    EXPECT_TRUE(answers[2].contains("error"));
    EXPECT_EQ(answers[3], nlohmann::json({{"id", 3}}));
}

}  // namespace
