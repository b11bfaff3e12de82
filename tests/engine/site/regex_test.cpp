#include "Quillbeam/engine/site/RegEx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Captures what RegEx logs for the life of the object.
class CapturedLog {
public:
    CapturedLog() {
        RegEx::SetLogSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~CapturedLog() { RegEx::SetLogSink(nullptr); }
    std::vector<std::string> lines;
};

TEST(RegExTest, BadPatternsGiveAnErrorCodeAndMatchNothing) {
    for (const char* pattern : {"(", "a{2,1}", "[z-a]", "(?<x", "a)", ""}) {
        SCOPED_TRACE(pattern);
        RegEx re;
        const unsigned code = re.SetExpression(pattern);
        EXPECT_NE(code, 0u);
        EXPECT_EQ(re.ErrorCode(), code);
        EXPECT_FALSE(re.ErrorText().empty());
        EXPECT_FALSE(re.IsValid());
        EXPECT_FALSE(re.Search("a)(aa"));
        EXPECT_FALSE(re.Match(""));
        std::vector<std::string> all;
        EXPECT_EQ(re.Grep(all, "anything"), 0u);
        EXPECT_TRUE(all.empty());
        EXPECT_EQ(re.Marks(), 0u);
    }
}

TEST(RegExTest, NoExpressionMatchesNothingAndANewOneReplacesAFailedOne) {
    RegEx re;
    EXPECT_EQ(re.ErrorCode(), 0u);
    EXPECT_FALSE(re.IsValid());
    EXPECT_FALSE(re.Search("text"));

    EXPECT_NE(re.SetExpression("(unclosed"), 0u);
    EXPECT_EQ(re.SetExpression("(closed)"), 0u);
    EXPECT_TRUE(re.ErrorText().empty());
    EXPECT_TRUE(re.Search("it is closed now"));
    EXPECT_EQ(re.What(1), "closed");
    EXPECT_EQ(re.Expression(), "(closed)");
}

struct CaseRow {
    const char* pattern;
    bool caseInsensitive;
    const char* text;
    bool found;
};

TEST(RegExTest, CaseRules) {
    const CaseRow rows[] = {
        {"Current Bid", true, "<td>CURRENT BID:</td>", true},
        {"Current Bid", false, "<td>CURRENT BID:</td>", false},
        {"Current Bid", false, "<td>Current Bid:</td>", true},
        {"[a-z]+Id", true, "ITEMID", true},
        {"[a-z]+Id", false, "ITEMID", false},
        {"(?i)bid", false, "BID", true},  // inline switch still honoured
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pattern);
        RegEx re(row.pattern, row.caseInsensitive);
        ASSERT_TRUE(re.IsValid());
        EXPECT_EQ(re.IsCaseInsensitive(), row.caseInsensitive);
        EXPECT_EQ(re.Search(row.text), row.found);
    }
}

TEST(RegExTest, SubMatchesOfTheLastSearch) {
    RegEx re("(\\d+)-(x)?-(\\w+)");
    ASSERT_TRUE(re.Search("ab 12--cd ef"));
    EXPECT_EQ(re.Marks(), 4u);
    EXPECT_EQ(re.What(0), "12--cd");
    EXPECT_EQ(re.Position(0), 3u);
    EXPECT_EQ(re.Length(0), 6u);
    EXPECT_TRUE(re.Matched(1));
    EXPECT_EQ(re.What(1), "12");
    EXPECT_EQ(re.Position(1), 3u);
    // A group that took no part in the match.
    EXPECT_FALSE(re.Matched(2));
    EXPECT_EQ(re.What(2), "");
    EXPECT_EQ(re.Position(2), RegEx::npos);
    EXPECT_EQ(re.Length(2), 0u);
    EXPECT_EQ(re.What(3), "cd");
    // Groups that do not exist.
    EXPECT_FALSE(re.Matched(4));
    EXPECT_FALSE(re.Matched(-1));
    EXPECT_EQ(re.What(9), "");

    // A failed search forgets the last match.
    EXPECT_FALSE(re.Search("nothing here"));
    EXPECT_EQ(re.Marks(), 0u);
    EXPECT_FALSE(re.Matched(0));
}

TEST(RegExTest, SubMatchesAreCopiesThatOutliveTheText) {
    RegEx re("id=(\\d+)");
    {
        std::string page = "<a href=\"?id=4711\">";
        ASSERT_TRUE(re.Search(page));
        page.assign(page.size(), 'z');
    }
    EXPECT_EQ(re.What(1), "4711");
}

TEST(RegExTest, MatchTakesTheWholeTextSearchAnyPart) {
    RegEx digits("[0-9\\.,]*");
    EXPECT_TRUE(digits.Match("1.234,50"));
    EXPECT_TRUE(digits.Match(""));
    EXPECT_FALSE(digits.Match("12a"));
    EXPECT_TRUE(digits.Search("12a"));

    RegEx word("bid");
    EXPECT_FALSE(word.Match("a bid"));
    EXPECT_TRUE(word.Search("a bid"));
    EXPECT_EQ(word.Position(0), 2u);
}

TEST(RegExTest, DotMatchesLineBreaks) {
    RegEx form("<form(\\s[^>]+)>(.*?)</form>", true);
    ASSERT_TRUE(form.Search("<FORM name=\"a\">\n<input name=x>\r\n</form>"));
    EXPECT_EQ(form.What(2), "\n<input name=x>\r\n");
}

TEST(RegExTest, GrepCollectsEveryMatchAndKeepsTheLastOnesGroups) {
    RegEx re("<b>(\\w+)</b>");
    std::vector<std::string> all{"kept"};
    EXPECT_EQ(re.Grep(all, "<b>one</b> x <b>two</b><b>three</b>"), 3u);
    EXPECT_EQ(all, (std::vector<std::string>{"kept", "<b>one</b>", "<b>two</b>", "<b>three</b>"}));
    EXPECT_EQ(re.What(1), "three");

    std::vector<std::string> none;
    EXPECT_EQ(re.Grep(none, "no bold"), 0u);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(re.Marks(), 0u);
}

TEST(RegExTest, CopiesShareThePatternButNotTheMatch) {
    RegEx a("(\\d+)");
    RegEx b = a;
    ASSERT_TRUE(a.Search("x 1"));
    ASSERT_TRUE(b.Search("y 22"));
    EXPECT_EQ(a.What(1), "1");
    EXPECT_EQ(b.What(1), "22");
}

TEST(RegExTest, APatternTooComplexForTheTextIsAFailedMatchAndLogged) {
    CapturedLog log;
    RegEx re("(x+x+)+y");
    ASSERT_TRUE(re.IsValid());
    const std::string page(200000, 'x');

    EXPECT_FALSE(re.Search(page));
    EXPECT_FALSE(re.MatchError().empty());
    EXPECT_EQ(re.Marks(), 0u);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("search failed"), std::string::npos);
    EXPECT_NE(log.lines[0].find("(x+x+)+y"), std::string::npos);

    std::vector<std::string> all;
    EXPECT_EQ(re.Grep(all, page), 0u);
    EXPECT_FALSE(re.MatchError().empty());
    EXPECT_EQ(log.lines.size(), 2u);

    // The same object runs normally on a text it can handle, and the error is cleared.
    EXPECT_TRUE(re.Search("xxy"));
    EXPECT_TRUE(re.MatchError().empty());
}

}  // namespace
