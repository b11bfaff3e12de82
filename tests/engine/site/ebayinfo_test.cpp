/*
 * Checks lookups of site-profile values by location, section and name, the filling of %[NAME]
 * templates, and page searches with patterns taken from the profile. The fixture writes a profile
 * into a temporary folder, names it in QUILLBEAM_SITE_PROFILE and sets the location to US; tests
 * then change the file, the variable or the location and look up again. The variable and the
 * settings are process-wide, so whatever a test changes is seen by the next lookup in any thread.
 * Threaded tests note mistakes in atomics and judge them after the join.
 */
#include "Quillbeam/engine/site/EbayInfo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "tests/support/TempDir.h"
#include "tests/support/TimeScale.h"

namespace {

// These three are exactly as long as a request field may be: the cut test appends further
// characters to them and still expects to find the entry.
const std::string kLongSection(254, 'S');
const std::string kLongName(254, 'N');
const std::string kLongLocation(254, 'L');
// 12000 characters, more than an answer holds. The letter changes at 10000, so a cut answer must
// end in 239 b's, and an answer cut or started elsewhere differs.
const std::string kHugeValue = std::string(10000, 'a') + std::string(2000, 'b');

// The irregular lines each back an expectation: the CRLF ending and the blanks around a value must
// vanish, and a line splits at its first equals sign, so "equals = a=b==c" gives "a=b==c". The
// first buy_now_price and is_ended patterns are made to fail, which forces a search on to later
// ones. US sections stand on both sides of the Germany ones, so a location's sections need not be
// adjacent.
std::string TestProfile() {
    std::string text =
        "# test profile\n"
        "[US/URL]\n"
        "= www.us.test\n"
        "[US/item_view]\n"
        "  ; an indented comment\n"
        "HTTPObject = /item\r\n"
        "HTTPData   =   id=%[ITEM]&x=1   \n"
        "title = <h1 class=\"t\">([^<]*)</h1>\n"
        "title2 = <title>([^<]*) \\| Motors</title>\n"
        "buy_now_price = NEVER-ON-A-PAGE\n"
        "buy_now_price2 = Buy now: (\\S+)\n"
        "is_ended = ENDED-NEVER\n"
        "is_buyer = You bought (it)\n"
        "broken = (unclosed\n"
        "equals = a=b==c\n"
        "\n"
        "[Germany/URL]\n"
        "= www.de.test\n"
        "[Germany/item_view]\n"
        "title = <h2>([^<]*)</h2>\n"
        "[US/import_items]\n"
        "item_exp = item=(\\d+)\n"
        "stray line without equals sign\n"
        "[no slash here]\n"
        "lost = value under a bad header\n"
        "[US/" +
        kLongSection + "]\n" + kLongName +
        " = long key\n"
        "[" +
        kLongLocation +
        "/URL]\n"
        "= www.long.test\n"
        "[US/big]\n"
        "huge = " +
        kHugeValue + "\n";
    return text;
}

// Binary mode keeps the profile's mix of "\r\n" and "\n" as written. The file is truncated and
// rewritten in place, so a concurrent reader could meet half a text; the test with readers running
// writes elsewhere and renames.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class EbayInfoTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so m_dir must stay declared
    // before m_profileEnv, whose initialiser asks it for a path.
    EbayInfoTest() : m_profileEnv("QUILLBEAM_SITE_PROFILE", m_dir.file("test.profile")) {
        WriteFile(m_dir.file("test.profile"), TestProfile());
        // Tests leave other locations behind in the shared settings, so each one starts by setting
        // it again.
        theSettings.SetString(Setting::Location, "US");
    }

    qbtest::TempDir m_dir;
    qbtest::ScopedEnv m_profileEnv;
};

// An empty value means that the lookup must find nothing.
struct LookupRow {
    const char* location;
    std::string section;
    std::string name;
    std::string value;
};

TEST_F(EbayInfoTest, ValuesByLocationSectionAndName) {
    const LookupRow rows[] = {
        {"US", "URL", "", "www.us.test"},
        {"US", "URL", "x", ""},                      // a server key is asked with the empty name only
        {"US", "item_view", "HTTPObject", "/item"},  // CRLF line
        {"US", "item_view", "HTTPData", "id=%[ITEM]&x=1"},
        {"US", "item_view", "title", "<h1 class=\"t\">([^<]*)</h1>"},
        {"US", "item_view", "title2", "<title>([^<]*) \\| Motors</title>"},
        {"US", "item_view", "equals", "a=b==c"},
        {"US", "item_view", "Title", ""},  // letter case counts
        {"US", "item_view", "missing", ""},
        {"US", "nosection", "title", ""},
        {"US", "", "lost", ""},
        {"Germany", "URL", "", "www.de.test"},
        {"Germany", "item_view", "title", "<h2>([^<]*)</h2>"},
        {"Germany", "item_view", "HTTPObject", ""},
        {"France", "URL", "", ""},
        {"", "URL", "", ""},
        {"US", "import_items", "item_exp", "item=(\\d+)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.location) + "/" + row.section + "/" + row.name);
        // The lookup takes no location argument; it reads this setting, so the setting must be in
        // place before the call.
        theSettings.SetString(Setting::Location, row.location);
        EXPECT_EQ(EbayInfoGetValue(row.section, row.name), row.value);
    }
}

TEST_F(EbayInfoTest, ServersListTheLocationsInFileOrder) {
    // US is listed once although its sections are split around Germany's, and the header without a
    // slash adds no location.
    EXPECT_EQ(EbayInfoGetServers(), "US,Germany," + kLongLocation);
}

TEST_F(EbayInfoTest, RequestFieldsAreCutTo254Characters) {
    // 254 + 46 = 300 characters of section and 257 of name are both cut to 254, which gives
    // exactly the stored key.
    EXPECT_EQ(EbayInfoGetValue(kLongSection + std::string(46, 'x'), kLongName + "yyy"), "long key");
    EXPECT_EQ(EbayInfoGetValue(kLongSection, kLongName), "long key");
    // One character short of the stored section: after the cut, names must match whole, not in
    // part.
    EXPECT_EQ(EbayInfoGetValue(kLongSection.substr(1), kLongName), "");

    theSettings.SetString(Setting::Location, kLongLocation + std::string(46, 'z'));
    EXPECT_EQ(EbayInfoGetValue("URL", ""), "www.long.test");
}

TEST_F(EbayInfoTest, AnswerHoldsAtMost10239Characters) {
    const std::string value = EbayInfoGetValue("big", "huge");
    ASSERT_EQ(value.size(), 10239u);
    // The expected text is the first 10000 a's followed by 239 b's.
    EXPECT_EQ(value, kHugeValue.substr(0, 10239));
}

TEST_F(EbayInfoTest, LocationIsReadAtEveryLookup) {
    EXPECT_EQ(EbayInfoGetValue("URL", ""), "www.us.test");
    theSettings.SetString(Setting::Location, "Germany");
    EXPECT_EQ(EbayInfoGetValue("URL", ""), "www.de.test");

    // The pattern helper follows it too, although it caches compiled patterns.
    RegEx title = GetSitePattern("item_view", "title");
    EXPECT_TRUE(title.Search("<h2>Zwei</h2>"));
    theSettings.SetString(Setting::Location, "US");
    title = GetSitePattern("item_view", "title");
    // A cache of compiled patterns keyed by section and name alone would still return the German
    // h2 pattern here and find this text.
    EXPECT_FALSE(title.Search("<h2>Zwei</h2>"));
    // The upper-case tags are found because the helper ignores letter case unless told otherwise.
    EXPECT_TRUE(title.Search("<H1 CLASS=\"t\">One</H1>"));
}

TEST_F(EbayInfoTest, AChangedProfileFileIsReadAgain) {
    EXPECT_EQ(EbayInfoGetValue("URL", ""), "www.us.test");
    WriteFile(m_dir.file("test.profile"), "[US/URL]\n= www.changed.test\n");
    EXPECT_EQ(EbayInfoGetValue("URL", ""), "www.changed.test");
    // Germany and the long location are gone: a new reading replaces the old table and is not
    // merged into it.
    EXPECT_EQ(EbayInfoGetServers(), "US");

    // Another file named by the variable.
    WriteFile(m_dir.file("other.profile"), "[Italy/URL]\n= www.it.test\n");
    qbtest::ScopedEnv other("QUILLBEAM_SITE_PROFILE", m_dir.file("other.profile"));
    theSettings.SetString(Setting::Location, "Italy");
    EXPECT_EQ(EbayInfoGetValue("URL", ""), "www.it.test");

    // A missing file answers nothing.
    qbtest::ScopedEnv missing("QUILLBEAM_SITE_PROFILE", m_dir.file("missing.profile"));
    EXPECT_EQ(EbayInfoGetValue("URL", ""), "");
    EXPECT_EQ(EbayInfoGetServers(), "");
}

// A named pipe where the profile should be never hangs a lookup: neither one found there nor one
// put there between the look at the file and its opening (the path churns between a regular file,
// nothing and a pipe while lookups run).
TEST_F(EbayInfoTest, ANamedPipeInThePlaceOfTheProfileNeverHangsALookup) {
    // The lookups read this name, while the other two are parking places. Renaming within one
    // folder swaps a file in or out in a single step, so the reader finds a regular file, a pipe
    // or nothing.
    const std::string path = m_dir.file("churn.profile");
    const std::string regular = m_dir.file("regular.profile");
    const std::string pipe = m_dir.file("pipe.profile");
    WriteFile(regular, "[US/URL]\n= www.regular.test\n");
    // Opening a pipe for reading normally blocks until a writer opens it, which is how a lookup
    // could hang.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    qbtest::ScopedEnv churnEnv("QUILLBEAM_SITE_PROFILE", path);

    std::atomic<bool> stop{false};
    std::atomic<int> lookups{0};
    std::atomic<bool> wrong{false};
    std::thread reader([&] {
        while (!stop) {
            const std::string value = EbayInfoGetValue("URL", "");
            // Empty is a proper answer while the path is missing or a pipe; anything else must be
            // the regular file's value.
            if (!value.empty() && value != "www.regular.test") wrong = true;
            ++lookups;
        }
    });
    // The pipe in place first, then the churn.
    ASSERT_EQ(rename(pipe.c_str(), path.c_str()), 0);
    // Waits until the reader's count reaches a target or the scaled time runs out. Callers pass
    // the present count plus 10, for example 47 when it stands at 37: one lookup may have begun
    // before the call, but the others must start and finish after it.
    const auto waitFor = [&](int count, std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + qbtest::Scaled(bound);
        while (lookups < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return lookups >= count;
    };
    EXPECT_TRUE(waitFor(lookups + 10, std::chrono::milliseconds(2000))) << "a lookup hangs on the pipe";
    // Parks the pipe again, as every round of the churn starts with both files in their parking
    // places.
    ASSERT_EQ(rename(path.c_str(), pipe.c_str()), 0);
    // Each round shows the reader the regular file, nothing, the pipe, and nothing again. It ends
    // with the pipe under its own name, where the release loop below opens it.
    for (int round = 0; round < 3000; ++round) {
        rename(regular.c_str(), path.c_str());
        rename(path.c_str(), regular.c_str());
        rename(pipe.c_str(), path.c_str());
        rename(path.c_str(), pipe.c_str());
    }
    const bool answered = waitFor(lookups + 10, std::chrono::milliseconds(2000));
    // This must not end the test on failure, since the reader still has to be released and joined.
    EXPECT_TRUE(answered) << "a lookup hangs on a pipe put in place of the profile";
    stop = true;
    // A reader caught in the pipe gets its end of file when a writer comes and goes.
    for (int attempt = 0; attempt < 200 && !answered; ++attempt) {
        // With O_NONBLOCK, opening for writing fails at once when nobody has the pipe open for
        // reading, instead of blocking this thread too. The loop tries for about two seconds, 200
        // times 10 ms.
        const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    EXPECT_FALSE(wrong);
}

TEST_F(EbayInfoTest, WithoutTheVariableTheDataFolderProfileIsRead) {
    qbtest::TempDir data;
    WriteFile(data.file("sites.profile"), "[US/URL]\n= www.data-folder.test\n");
    qbtest::ScopedEnv unset("QUILLBEAM_SITE_PROFILE", "");
    // The fixture resets the location but not the start folder, so the old value is kept and put
    // back after the lookup.
    const std::string oldStartDir = theSettings.GetString(Setting::StartDir);
    theSettings.SetString(Setting::StartDir, data.path());
    EXPECT_EQ(EbayInfoGetValue("URL", ""), "www.data-folder.test");
    theSettings.SetString(Setting::StartDir, oldStartDir);
}

TEST_F(EbayInfoTest, ConcurrentLookupsAreNeverMixed) {
    struct Key {
        const char* section;
        const char* name;
        const char* value;
    };
    // The expected values all differ, and one is empty, so an answer that belongs to another
    // thread's key shows up as wrong.
    const Key keys[] = {
        {"URL", "", "www.us.test"},
        {"item_view", "HTTPObject", "/item"},
        {"item_view", "HTTPData", "id=%[ITEM]&x=1"},
        {"item_view", "equals", "a=b==c"},
        {"import_items", "item_exp", "item=(\\d+)"},
        {"item_view", "missing", ""},
    };
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (const auto& key : keys) {
        threads.emplace_back([&wrong, key] {
            for (int i = 0; i < 2000; ++i) {
                if (EbayInfoGetValue(key.section, key.name) != key.value) ++wrong;
                // Runs in 20 of the 2000 rounds. rfind with position 0 tests just the beginning,
                // which leaves out the long third location.
                if (i % 100 == 0 && EbayInfoGetServers().rfind("US,Germany,", 0) != 0) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Lookups share the table of the last reading of the file; one that finds the file changed reads
// it again while others go on. Each answer is one whole reading's.
TEST_F(EbayInfoTest, LookupsWhileTheFileIsReplacedGetOneReadingsValue) {
    const std::string path = m_dir.file("test.profile");
    // The texts differ in length as well as content, so a value pieced together from both, such as
    // "/one/longer", would be noticed.
    const std::string versions[] = {"[US/URL]\n= www.one.test\n[US/item_view]\nHTTPObject = /one\n",
                                    "[US/URL]\n= www.two.test\n[US/item_view]\nHTTPObject = /two/longer\n"};
    // The rename puts a complete file in place in one step, so a reader opens either the old text
    // or the new one, never a half-written one.
    auto replace = [&](int version) {
        const std::string temporary = path + ".new";
        WriteFile(temporary, versions[version]);
        std::filesystem::rename(temporary, path);
    };
    replace(0);
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!done.load()) {
                // The file may be replaced between these two lookups, so each answer is checked by
                // itself and the pair is not required to match.
                const std::string server = EbayInfoGetValue("URL", "");
                const std::string object = EbayInfoGetValue("item_view", "HTTPObject");
                if (server != "www.one.test" && server != "www.two.test") ++wrong;
                if (object != "/one" && object != "/two/longer") ++wrong;
            }
        });
    }
    for (int i = 0; i < 200; ++i) replace(i % 2);
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
    // The last replacement has i = 199, which is odd, so version 1 stays in place.
    EXPECT_EQ(EbayInfoGetValue("URL", ""), "www.two.test");
}

TEST_F(EbayInfoTest, ProviderEntryPoint) {
    char answer[kEbayInfoAnswerSize];
    // Filling the buffer with x makes sure that the empty string found below was written by the
    // call.
    std::memset(answer, 'x', sizeof answer);
    EbayInfoProvider("NoSuchOperation", nullptr, answer);
    EXPECT_STREQ(answer, "");

    EbayInfoProvider("EbayInfoGetServers", nullptr, answer);
    EXPECT_EQ(std::string(answer), EbayInfoGetServers());

    // The braces zero every field, so the name stays empty, as a server key needs.
    EbayInfoRequest request{};
    std::strcpy(request.location, "Germany");
    std::strcpy(request.section, "URL");
    EbayInfoProvider("EbayInfoGetValue", &request, answer);
    // The location comes from the request here: the setting is still US, yet Germany's server is
    // returned.
    EXPECT_STREQ(answer, "www.de.test");

    EbayInfoProvider("EbayInfoGetValue", nullptr, answer);
    EXPECT_STREQ(answer, "");
}

TEST(EbayInfoHooks, DoNothing) {
    EbayInfoInit();
    EbayInfoSetLocation("US");
}

// One template with its values and the two results expected: with the values percent-encoded, and
// with the values as they stand.
struct FillRow {
    const char* text;
    std::vector<TemplateValue> values;
    const char* encoded;
    const char* raw;
};

// Encoding touches inserted values, not the template's own text. Letters, digits and - _ . ~ stay,
// and any other byte in these rows becomes % with two upper-case hex digits: "1.234,50" gives
// "1.234%2C50", and the single byte E9 gives "%E9". An opening bracket pair that leads to no known
// name stays as text, while the search goes on behind it, so "%[%[ITEM]" gives "%[1".
TEST(TemplateFill, Table) {
    const FillRow rows[] = {
        {"item=%[ITEM]&q=%[QUANT]", {{"ITEM", "123"}, {"QUANT", "2"}}, "item=123&q=2", "item=123&q=2"},
        {"%[ITEM]-%[ITEM]%[ITEM]", {{"ITEM", "7"}}, "7-77", "7-77"},
        // Letter case counts; placeholders without a value stay.
        {"%[item]&%[UIID]=%[ITEM]", {{"ITEM", "7"}}, "%[item]&%[UIID]=7", "%[item]&%[UIID]=7"},
        {"bid=%[MAXBID]", {{"MAXBID", "1.234,50"}}, "bid=1.234%2C50", "bid=1.234,50"},
        {"p=%[PASSWORD]", {{"PASSWORD", "a b&c=d%+/?#"}}, "p=a%20b%26c%3Dd%25%2B%2F%3F%23", "p=a b&c=d%+/?#"},
        {"u=%[USERID]", {{"USERID", "Jos\xE9_-.~"}}, "u=Jos%E9_-.~", "u=Jos\xE9_-.~"},
        {"k=%[BIDKEY]", {{"BIDKEY", ""}}, "k=", "k="},
        // A value is never searched for placeholders itself.
        {"%[ITEM]/%[QUANT]", {{"ITEM", "%[QUANT]"}, {"QUANT", "9"}}, "%25%5BQUANT%5D/9", "%[QUANT]/9"},
        // Stray brackets.
        {"%[%[ITEM]", {{"ITEM", "1"}}, "%[1", "%[1"},
        {"%[ITEM", {{"ITEM", "1"}}, "%[ITEM", "%[ITEM"},
        {"%[]%[", {{"", "e"}}, "e%[", "e%["},
        {"no placeholders", {{"ITEM", "1"}}, "no placeholders", "no placeholders"},
        // The two pattern placeholders take pattern text as it stands.
        {"<th>%[SHIPPING_COST]</th>(.*?)</tr>(.*?)</table>",
         {{"SHIPPING_COST", "Cost (US $)"}},
         "<th>Cost%20%28US%20%24%29</th>(.*?)</tr>(.*?)</table>",
         "<th>Cost (US $)</th>(.*?)</tr>(.*?)</table>"},
        {"<tr><td>(.*?)</td>%[COLUMNS]</tr>",
         {{"COLUMNS", "<td>(.*?)</td><td>(.*?)</td>"}},
         "<tr><td>(.*?)</td>%3Ctd%3E%28.%2A%3F%29%3C%2Ftd%3E%3Ctd%3E%28.%2A%3F%29%3C%2Ftd%3E</tr>",
         "<tr><td>(.*?)</td><td>(.*?)</td><td>(.*?)</td></tr>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(FillTemplate(row.text, std::span<const TemplateValue>(row.values)), row.encoded);
        EXPECT_EQ(FillTemplateRaw(row.text, std::span<const TemplateValue>(row.values)), row.raw);
    }
    // The same functions called with a braced list in place of a span.
    EXPECT_EQ(FillTemplate("a=%[ITEM]&b=%[QUANT]", {{"ITEM", "1 2"}, {"QUANT", "3"}}), "a=1%202&b=3");
    EXPECT_EQ(FillTemplateRaw("<th>%[SHIPPING_COST]</th>", {{"SHIPPING_COST", "Cost"}}), "<th>Cost</th>");
}

TEST_F(EbayInfoTest, NumberedVariantsTakeTheFirstFound) {
    const std::string page = "<title>Old Car | Motors</title> Buy now: US$5.00 You bought it";
    RegEx found;
    // The result is the number of the variant that matched, counted from 1, with 0 for none. The
    // page has no h1, so "title" fails and "title2" gives 2; the captured text is left in found.
    EXPECT_EQ(SearchSiteVariants(found, "item_view", "title", 2, page), 2);
    EXPECT_EQ(found.What(1), "Old Car");

    // buy_now_price3 and 4 are not in the profile: empty values are never found.
    EXPECT_EQ(SearchSiteVariants(found, "item_view", "buy_now_price", 4, page), 2);
    EXPECT_EQ(found.What(1), "US$5.00");
    EXPECT_EQ(SearchSiteVariants(found, "item_view", "buy_now_price", 4, "nothing"), 0);
    // The same two variants give 1 here, because the h1 pattern is tried first and matches.
    EXPECT_EQ(SearchSiteVariants(found, "item_view", "title", 2, "<h1 class=\"t\">New</h1>"), 1);
    EXPECT_EQ(found.What(1), "New");

    // The result is the position in the given list: is_ended does not match, is_ended2 has no
    // entry in the profile, and is_buyer stands third.
    EXPECT_EQ(SearchSitePatterns(found, "item_view", {"is_ended", "is_ended2", "is_buyer", "is_buyer2"}, page), 3);
    EXPECT_EQ(found.What(1), "it");
    EXPECT_EQ(SearchSitePatterns(found, "item_view", {"is_ended", "is_ended2"}, page), 0);

    EXPECT_EQ(SiteVariantName("title", 1), "title");
    EXPECT_EQ(SiteVariantName("title", 2), "title2");
    EXPECT_EQ(SiteVariantName("remaining_time", 3), "remaining_time3");
}

TEST_F(EbayInfoTest, SitePatternsCompileOnceAndBadOnesMatchNothing) {
    std::vector<std::string> logged;
    // The sink writes into a local vector, so it has to be removed before this test returns.
    RegEx::SetLogSink([&logged](std::string_view line) { logged.emplace_back(line); });

    RegEx sensitive = GetSitePattern("import_items", "item_exp", false);
    EXPECT_FALSE(sensitive.IsCaseInsensitive());
    EXPECT_TRUE(sensitive.Search("item=42"));
    EXPECT_FALSE(sensitive.Search("ITEM=42"));
    // The same key as above with the other case setting: a cache that ignored the setting would
    // return the sensitive pattern, and the next search would fail.
    RegEx insensitive = GetSitePattern("import_items", "item_exp");
    EXPECT_TRUE(insensitive.Search("ITEM=42"));

    // Three requests for a pattern that does not compile must leave a single log line, so the
    // failure has to be remembered as well.
    for (int i = 0; i < 3; ++i) {
        RegEx broken = GetSitePattern("item_view", "broken");
        EXPECT_FALSE(broken.IsValid());
        EXPECT_FALSE(broken.Search("(unclosed"));
    }
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("item_view/broken"), std::string::npos);

    // Unknown keys give the empty pattern, which is found nowhere and not reported.
    EXPECT_FALSE(GetSitePattern("item_view", "missing").Search("anything"));
    EXPECT_EQ(logged.size(), 1u);

    // Takes the pattern text itself instead of a profile key, and ignores letter case too.
    RegEx built = CompileCachedPattern("<td>(\\d+)</td>");
    EXPECT_TRUE(built.Search("<TD>12</TD>"));
    EXPECT_EQ(built.What(1), "12");
    RegEx::SetLogSink(nullptr);
}

}  // namespace
