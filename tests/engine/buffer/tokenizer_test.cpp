/*
 * Checks how CStringTokenizer cuts text into tokens, mostly through a table of cases fed to one
 * parameterized test. AllTokens drains the tokenizer by repeated NextToken calls, so its caller
 * can afterwards only check that it stays finished. Separate tests cover delimiters changed midway
 * and reading the tokenizer as a string.
 */
#include "Quillbeam/engine/buffer/StringTokenizer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> AllTokens(CStringTokenizer& tokenizer) {
    std::vector<std::string> tokens;
    // Starts non-empty so that the check after the loop means something even when the very first
    // call fails, as for the text "".
    std::string token = "stale";
    while (tokenizer.NextToken(token)) tokens.push_back(token);
    EXPECT_EQ(token, "");  // a failed call leaves the token empty
    return tokens;
}

struct TokenCase {
    std::string text;
    std::string delimiters;
    std::vector<std::string> tokens;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// TokenCase.
void PrintTo(const TokenCase& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.text) << " at " << ::testing::PrintToString(c.delimiters);
}

class Tokenizer : public ::testing::TestWithParam<TokenCase> {};

TEST_P(Tokenizer, SplitsAtRunsOfDelimiters) {
    const TokenCase& c = GetParam();
    CStringTokenizer tokenizer(c.text, c.delimiters);
    EXPECT_EQ(AllTokens(tokenizer), c.tokens);
    std::string token;
    EXPECT_FALSE(tokenizer.NextToken(token));  // and stays finished
}

// The text with a zero byte is built with an explicit length, 3, because conversion from a plain
// literal would stop after "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, Tokenizer,
    ::testing::Values(TokenCase{"a&&b=c&", "&", {"a", "b=c"}}, TokenCase{" /s  key ", " \t", {"/s", "key"}},
                      TokenCase{"\t/s\tkey", " \t", {"/s", "key"}}, TokenCase{"", "&", {}}, TokenCase{"&&&", "&", {}},
                      TokenCase{"abc", "&", {"abc"}}, TokenCase{"abc", "", {"abc"}},  // no delimiters at all
                      TokenCase{"1.0.6.3", ".", {"1", "0", "6", "3"}}, TokenCase{"a=1&b=2", "&=", {"a", "1", "b", "2"}},
                      TokenCase{std::string("a\0b", 3), std::string(1, '\0'), {"a", "b"}},
                      TokenCase{"x\xA0y\xFFz", "\xA0\xFF", {"x", "y", "z"}}));  // bytes above 127

TEST(TokenizerSetDelimiters, AddingDelimitersChangesWhereLaterTokensEnd) {
    CStringTokenizer tokenizer("name=value&next=2", "&");
    std::string token;
    ASSERT_TRUE(tokenizer.NextToken(token));
    EXPECT_EQ(token, "name=value");

    // The first token kept its "=" because only "&" cut it; the remaining "next=2" now splits in
    // two.
    tokenizer.SetDelimiters("=");  // "&" stays a delimiter
    ASSERT_TRUE(tokenizer.NextToken(token));
    EXPECT_EQ(token, "next");
    ASSERT_TRUE(tokenizer.NextToken(token));
    EXPECT_EQ(token, "2");
    EXPECT_FALSE(tokenizer.NextToken(token));
}

TEST(TokenizerSetDelimiters, TheTextItselfIsTheString) {
    const CStringTokenizer tokenizer("a,b", ",");
    EXPECT_EQ(static_cast<const std::string&>(tokenizer), "a,b");
}

}  // namespace
