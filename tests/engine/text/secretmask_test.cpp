// Secrets masked in every spelling a page or an address gives them, and in mixtures of those.
#include "Quillbeam/engine/text/SecretMask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qb::text::MaskSecrets;

TEST(SecretMask, EverySpellingIsMasked) {
    const std::string secret = "a&b=c+d%e<x>";
    struct Case {
        const char* name;
        std::string text;
        std::string masked;
    };
    const Case cases[] = {
        {"as typed", "pass=a&b=c+d%e<x>&next", "pass=***&next"},
        {"percent-encoded", "pass=a%26b%3Dc%2Bd%25e%3Cx%3E&x=1", "pass=***&x=1"},
        {"percent-encoded in lower case", "a%26b%3dc%2bd%25e%3cx%3e", "***"},
        {"HTML-escaped", "<b>a&amp;b=c+d%e&lt;x&gt;</b>", "<b>***</b>"},
        {"numeric references", "a&#38;b&#x3D;c&#43;d&#037;e&#X3c;x&#62;", "***"},
        {"a mixture", "a&amp;b%3Dc+d&#37;e<x%3E", "***"},
        {"twice", "[a&b=c+d%e<x>][a&amp;b=c+d%e&lt;x&gt;]", "[***][***]"},
        {"a prefix only", "a&b=c+d%e<x", "a&b=c+d%e<x"},
        {"a wrong reference", "a&amp;b=c+d%e&lt;x&gt", "a&amp;b=c+d%e&lt;x&gt"},
        {"a reference of another character", "a&#39;b=c+d%e<x>", "a&#39;b=c+d%e<x>"},
        {"nothing", "", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(MaskSecrets(text, {secret}), c.masked != c.text) << c.name;
        EXPECT_EQ(text, c.masked) << c.name;
    }
}

TEST(SecretMask, SpacesAndBytesBeyondAscii) {
    struct Case {
        const char* name;
        std::string secret;
        std::string text;
        std::string masked;
    };
    const Case cases[] = {
        {"a space as typed, %20 and +", "p w", "p w|p%20w|p+w", "***|***|***"},
        {"+ is not a space for a plus", "p+w", "p w|p+w|p%2Bw", "p w|***|***"},
        {"Windows-1252 as typed and encoded", "caf\xE9", "caf\xE9|caf%E9|caf&eacute|caf&#233;",
         "***|***|caf&eacute|***"},
        {"its UTF-8, as it stands and encoded", "caf\xE9", "caf\xC3\xA9|caf%C3%A9", "***|***"},
        {"the euro sign's code point",
         "\x80"
         "5",
         "&#8364;5|&#x20AC;5|\xE2\x82\xAC"
         "5|%E2%82%AC5",
         "***|***|***|***"},
        {"the empty secret", "", "abc", "abc"},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        MaskSecrets(text, {c.secret});
        EXPECT_EQ(text, c.masked) << c.name;
    }

    // Several secrets at once.
    std::string text = "user=me&pass=s3cret&token=t0k";
    EXPECT_TRUE(MaskSecrets(text, {"s3cret", "t0k"}));
    EXPECT_EQ(text, "user=me&pass=***&token=***");
}

}  // namespace
