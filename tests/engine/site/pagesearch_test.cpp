#include "Quillbeam/engine/site/PageSearch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct PrefixCase {
    const char* pattern;
    const char* prefix;
};

const PrefixCase kPrefixCases[] = {
    {"<h1 class=\"t\">([^<]*)</h1>", "<h1 class=\"t\">"},
    {"plain text", "plain text"},
    {"abc?d", "ab"},  // c is optional
    {"abc*", "ab"},
    {"abc+", "ab"},  // one c is certain, but the scan stops before it
    {"abc{2}", "ab"},
    {"ab.c", "ab"},
    {"ab\\.c", "ab"},  // an escape ends the prefix
    {"a b=\"c\"", "a b=\"c\""},
    {"<a>|<b>", ""},      // top-level alternative
    {"<a>(x|y)", "<a>"},  // an alternative inside a group does not matter
    {"<a>[|]x", "<a>"},   // nor a '|' inside a class
    {"<a>[]|]x", "<a>"},
    {"<a>[[:alpha:]|]x", "<a>"},
    {"<a>(?:x)|y", ""},
    {"<a>(?=x)", "<a>"},
    {"<a>(?<=<a>)x", ""},   // look-behind
    {"<a>(?<name>x)", ""},  // any "(?<"
    {"<a>(?i)x", ""},       // inline options
    {"<a>(?#|)x", ""},      // comment
    {"<a>\\Q(\\E|x", ""},   // quoted text
    {"<a>\\Gx", ""},
    {"(x)y", ""},
    {"^<a>", ""},
    {"\\s*<a>", ""},
    {"caf\xE9", "caf"},  // not ASCII
    {"", ""},
};

TEST(PageSearchTest, LiteralPrefix) {
    for (const PrefixCase& c : kPrefixCases) EXPECT_EQ(LiteralPrefix(c.pattern), c.prefix) << c.pattern;
}

TEST(PageSearchTest, FindLiteral) {
    EXPECT_EQ(FindLiteral("xx<DIV Class=\"A\">", "<div class=\"a\">", true), 2u);
    EXPECT_EQ(FindLiteral("xx<DIV Class=\"A\">", "<div class=\"a\">", false), std::string::npos);
    EXPECT_EQ(FindLiteral("<div><div class", "<div class", false), 5u);
    EXPECT_EQ(FindLiteral("abc", "abcd", true), std::string::npos);
    EXPECT_EQ(FindLiteral("abc", "", true), 0u);
    EXPECT_EQ(FindLiteral("aaab", "aab", false), 1u);
    EXPECT_EQ(FindLiteral("end at the very end: key", "key", true), 21u);
    // Bytes above 0x7F are compared as they are, never folded.
    EXPECT_EQ(FindLiteral("\xC4\xE4", "\xE4", true), 1u);
}

// Whatever the pattern, SearchPage finds what a plain search of the whole page finds, with the
// same groups.
struct SearchCase {
    const char* pattern;
    bool caseInsensitive;
    std::string page;
};

const std::string kFiller(5000, 'x');

const std::vector<SearchCase> kSearchCases = {
    {"<span class=\"t\">([^<]*)</span>", true, kFiller + "<SPAN CLASS=\"T\">Title</SPAN>" + kFiller},
    {"<span class=\"t\">([^<]*)</span>", false, kFiller + "<SPAN CLASS=\"T\">Title</SPAN>" + kFiller},
    {"<span class=\"t\">([^<]*)</span>", true, kFiller},
    // The first occurrence of the prefix does not match, a later one does.
    {"<b>([0-9]+)</b>", true, "<b>no</b>" + kFiller + "<b>42</b>"},
    {"<a>|<b>(x)", true, kFiller + "<b>x<a>"},
    {"ab?c", true, "xxacxx"},
    {"<p>(?=q)(q+)", true, "<p>r<p>qq"},
    {"<p>\\b(\\w+)", true, "<p> <p>word"},
    {"<p>(.*?)</p>", true, "<p>one\ntwo</p><p>three</p>"},
    {"(?<=y)<p>", true, "x<p>y<p>"},
    {"^<li>(.*)$", true, "text\n<li>item\nmore"},
};

TEST(PageSearchTest, SameMatchAsAPlainSearch) {
    for (const SearchCase& c : kSearchCases) {
        RegEx plain(c.pattern, c.caseInsensitive);
        ASSERT_TRUE(plain.IsValid()) << c.pattern;
        RegEx quick = plain;
        const bool expected = plain.Search(c.page);
        EXPECT_EQ(SearchPage(quick, c.page), expected) << c.pattern;
        ASSERT_EQ(quick.Marks(), plain.Marks()) << c.pattern;
        for (int i = 0; i < static_cast<int>(plain.Marks()); ++i) {
            EXPECT_EQ(quick.Matched(i), plain.Matched(i)) << c.pattern << " group " << i;
            EXPECT_EQ(quick.What(i), plain.What(i)) << c.pattern << " group " << i;
        }
    }
}

TEST(PageSearchTest, InvalidPatternMatchesNothing) {
    RegEx broken("<a>(", true);
    EXPECT_FALSE(SearchPage(broken, "<a>("));
    RegEx empty;
    EXPECT_FALSE(SearchPage(empty, "anything"));
}

}  // namespace
