// The registry store's text form: any tree written and read back is the same tree, a text cut
// anywhere never reads as whole nor yields anything that was not in the tree, and damaged lines
// are found.
#include "platform/core/RegistryFile.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace platform;
using namespace platform::regfile;
using namespace std::string_literals;

namespace {

// Bytes that the text form must escape or that could confuse a reader, plus ordinary letters.
const std::string kAwkwardBytes = "aZ9 \"\\\n\r\t%[]@=;:,#x\x01\x7f\x80\xe9\xff"s;

// Tests Serialize and Parse as a pair on random trees, on texts cut at each position and on
// hand-made lines. TreeMaker builds a tree from a seed, so a failure can be repeated from the seed
// number in its message. Its names and data lean towards bytes that need escaping, and it keeps to
// what the text form can hold: no zero bytes in names, no empty key names and no name twice in one
// key. The cut tests use containedIn to show that a partial reading is a subset of the tree, and
// the remaining tests spell out the accepted and refused forms line by line.
class TreeMaker {
public:
    explicit TreeMaker(unsigned seed) : m_rng(seed) {}

    Tree make() {
        Tree tree;
        // The same root may be picked more than once, in which case fill adds to the keys and
        // values already there.
        for (int i = 0; i < 3; ++i) fill(tree.roots[static_cast<std::size_t>(pick(kRootCount))], 2);
        return tree;
    }

private:
    // The result runs from 0 to n - 1, so it can serve directly as an index into n items.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

    std::string bytes(int maxLength) {
        std::string s;
        // The upper limit is included: bytes(20) gives from 0 to 20 bytes.
        const int length = pick(maxLength + 1);
        for (int i = 0; i < length; ++i)
            s += pick(4) == 0 ? static_cast<char>(pick(256))
                              : kAwkwardBytes[static_cast<std::size_t>(pick(static_cast<int>(kAwkwardBytes.size())))];
        return s;
    }

    // Bytes with every 0 replaced.
    std::string text(int maxLength) {
        std::string s = bytes(maxLength);
        for (char& c : s)
            if (c == '\0') c = 'z';
        return s;
    }

    std::string name(bool forKeyName) {
        std::string n = text(10);
        // An empty value name is allowed, but an empty key name would be refused by Parse, so a
        // stand-by letter takes its place.
        if (forKeyName && n.empty()) n = "k";
        return n;
    }

    Value value() {
        Value v;
        v.name = name(false);
        switch (pick(6)) {
            case 0:
                v.type = REG_SZ;
                // A well-formed string carries its closing zero as part of the data. The next case
                // leaves the bytes as they fall, so that strings with inner zeros or without a
                // closing one are tried too.
                v.data = text(20) + '\0';
                break;
            case 1:
                v.type = REG_SZ;
                v.data = bytes(20);
                break;
            case 2:
                v.type = REG_EXPAND_SZ;
                v.data = (pick(2) ? text(20) : bytes(20)) + '\0';
                break;
            case 3:
                v.type = REG_DWORD;
                // Both calls can give fewer than four bytes and the second up to six, so a DWORD
                // of the wrong length has to survive the round trip as well.
                v.data = pick(2) ? bytes(4) : bytes(6);
                break;
            case 4:
                v.type = REG_BINARY;
                v.data = bytes(40);
                break;
            default:
                // The type may be any 32-bit number, so types without a name of their own have to
                // be written and read back too.
                v.type = static_cast<DWORD>(m_rng());
                v.data = bytes(12);
                break;
        }
        return v;
    }

    void fill(Key& key, int depth) {
        const int values = pick(5);
        for (int i = 0; i < values; ++i) {
            Value v = value();
            // A second value of the same name would replace the first when read back, and the
            // trees would then differ for no fault of the text form.
            if (!key.findValue(v.name)) key.values.push_back(std::move(v));
        }
        if (depth == 0) return;
        const int subKeys = pick(4);
        for (int i = 0; i < subKeys; ++i) {
            std::string n = name(true);
            if (key.findSubKey(n)) continue;
            key.subKeys.push_back(Key{n, {}, {}});
            // The reference to the new key stays valid during this call, since the recursion adds
            // only to that key's own lists. With a starting depth of 2, keys reach at most two
            // levels below a root.
            fill(key.subKeys.back(), depth - 1);
        }
    }

    std::mt19937 m_rng;
};

// Everything in `part` is in `whole` with the same bytes.
bool containedIn(const Key& part, const Key& whole) {
    for (const Value& v : part.values) {
        const Value* w = whole.findValue(v.name);
        // The name is compared again after the lookup, because finding a key or value under some
        // spelling does not prove that its bytes are the same.
        if (!w || w->name != v.name || w->type != v.type || w->data != v.data) return false;
    }
    for (const Key& k : part.subKeys) {
        const Key* w = whole.findSubKey(k.name);
        if (!w || w->name != k.name || !containedIn(k, *w)) return false;
    }
    return true;
}

TEST(RegistryFile, AnyTreeReadsBackTheSame) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        const Tree tree = TreeMaker(seed).make();
        const std::string text = Serialize(tree);
        const ParseResult parsed = Parse(text);
        ASSERT_TRUE(parsed.whole) << "seed " << seed << ": " << parsed.problem << "\n" << text;
        ASSERT_TRUE(parsed.tree == tree) << "seed " << seed << "\n" << text;
        // The text is plain printable ASCII in lines: safe in any editor.
        for (char c : text) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "seed " << seed << ": byte " << int(c);
    }
}

// A key name is one key however it is spelt: read from a file as written before, and written,
// read and written again, it stays one key with the same bytes and the same text.
TEST(RegistryFile, KeyNamesSurviveWriteReadWrite) {
    struct Case {
        std::string name;
        std::string inFile;  // as a file written before spells it
    } cases[] = {
        {"A\\B", "A%5CB"},
        {"A\\B", "A%5cB"},
        {"\\", "%5C"},
        {"\\\\lead and trail\\", "%5C%5Clead and trail%5C"},
        {"50%", "50%25"},
        {"%5C", "%255C"},
        {"[x]", "[x]"},
        {"x]", "x]"},
        {" spaced ", " spaced "},
        {"tab\tend\r", "tab%09end%0d"},
        {"caf\xe9", "caf%E9"},
        {"del\x7f", "del%7f"},
        {";@=\"", ";@=\""},
    };
    const std::string end = std::string(kEndLine) + "\n";
    for (const Case& c : cases) {
        const ParseResult old = Parse("[HKEY_CURRENT_USER\\Software\\" + c.inFile + "]\n\"v\"=\"1\"\n" + end);
        ASSERT_TRUE(old.whole) << c.inFile << ": " << old.problem;
        // Index 1 is the place of HKEY_CURRENT_USER, the root named in the text. at(0) throws if
        // no key was read, instead of reaching past the end.
        const Key& software = old.tree.roots[1].subKeys.at(0);
        ASSERT_EQ(software.subKeys.size(), 1u) << c.inFile;
        EXPECT_EQ(software.subKeys[0].name, c.name) << c.inFile;
        // An escaped backslash belongs to the name and does not part two keys: A%5CB is one key
        // called A\B, not a key B below A.
        EXPECT_TRUE(software.subKeys[0].subKeys.empty()) << c.inFile;

        const std::string written = Serialize(old.tree);
        const ParseResult again = Parse(written);
        ASSERT_TRUE(again.whole) << c.inFile << ": " << again.problem << "\n" << written;
        EXPECT_TRUE(again.tree == old.tree) << c.inFile << "\n" << written;
        // Writing must settle at once. The spelling may change on the first write, for example %5c
        // to %5C, but a second write has to give the same text as the first.
        EXPECT_EQ(Serialize(again.tree), written) << c.inFile;
    }
}

TEST(RegistryFile, AnEmptyTreeIsWholeToo) {
    const ParseResult parsed = Parse(Serialize(Tree{}));
    EXPECT_TRUE(parsed.whole);
    EXPECT_TRUE(parsed.tree == Tree{});
}

TEST(RegistryFile, ATextCutAnywhereIsNotWholeAndInventsNothing) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const Tree tree = TreeMaker(seed).make();
        const std::string text = Serialize(tree);
        for (std::size_t cut = 0; cut < text.size(); ++cut) {
            const ParseResult parsed = Parse(std::string_view(text).substr(0, cut));
            // Only the last "\n" may go missing without loss.
            EXPECT_EQ(parsed.whole, cut == text.size() - 1) << "seed " << seed << " cut " << cut;
            // A cut in the middle of a value must drop that value. Had a shortened one been kept,
            // its data would differ from the original and containedIn would fail.
            for (int r = 0; r < kRootCount; ++r)
                ASSERT_TRUE(containedIn(parsed.tree.roots[static_cast<std::size_t>(r)],
                                        tree.roots[static_cast<std::size_t>(r)]))
                    << "seed " << seed << " cut " << cut << "\n"
                    << text.substr(0, cut);
        }
    }
}

TEST(RegistryFile, DamagedLinesAreFound) {
    // The good key and value in front make sure that the damage in most value cases lies in the
    // one line added after them.
    const std::string head = "[HKEY_CURRENT_USER\\Software]\n\"ok\"=\"1\"\n";
    // With the end line present, a case cannot fail merely for being cut short; the cases meant to
    // show that leave it out.
    const std::string end = std::string(kEndLine) + "\n";
    struct Case {
        const char* what;
        std::string text;
    } cases[] = {
        {"unknown root", "[HKEY_NOWHERE\\X]\n" + end},
        {"abbreviated root", "[HKCU\\X]\n" + end},
        {"empty key name", "[HKEY_CURRENT_USER\\A\\\\B]\n" + end},
        {"trailing backslash", "[HKEY_CURRENT_USER\\A\\]\n" + end},
        {"unclosed key line", "[HKEY_CURRENT_USER\\A\n" + end},
        {"bad % escape", "[HKEY_CURRENT_USER\\A%4]\n" + end},
        {"zero byte in a key name", "[HKEY_CURRENT_USER\\A%00]\n" + end},
        {"value before any key", "\"v\"=\"1\"\n" + end},
        {"unknown escape", head + "\"v\"=\"\\q\"\n" + end},
        {"short \\x escape", head + "\"v\"=\"\\x4\"\n" + end},
        {"missing closing quote", head + "\"v\"=\"abc\n" + end},
        {"text after the quote", head + "\"v\"=\"abc\"x\n" + end},
        {"zero byte in a value name", head + "\"a\\x00\"=\"1\"\n" + end},
        {"missing =", head + "\"v\" \"1\"\n" + end},
        {"bad dword", head + "\"v\"=dword:123456789\n" + end},
        {"empty dword", head + "\"v\"=dword:\n" + end},
        {"bad hex byte", head + "\"v\"=hex:01,2\n" + end},
        {"trailing comma", head + "\"v\"=hex:01,\n" + end},
        {"bad type", head + "\"v\"=hex(zz):01\n" + end},
        {"unknown kind", head + "\"v\"=str:\"x\"\n" + end},
        {"deletion mark of other tools", head + "\"v\"=-\n" + end},
        {"stray word", head + "hello\n" + end},
        {"continued list cut short", head + "\"v\"=hex:01,\\\n"},
        {"no end line", head},
        {"text after the end line", head + end + "\"late\"=\"1\"\n"},
    };
    for (const Case& c : cases) {
        const ParseResult parsed = Parse(c.text);
        EXPECT_FALSE(parsed.whole) << c.what;
        EXPECT_FALSE(parsed.problem.empty()) << c.what;
    }
}

TEST(RegistryFile, WholeRecordsBeforeTheDamageAreKept) {
    const ParseResult parsed =
        Parse("[HKEY_CURRENT_USER\\A]\n\"one\"=\"1\"\n[HKEY_CURRENT_USER\\A\\B]\n\"bad\"=\"\\q\"\n\"two\"=\"2\"\n" +
              std::string(kEndLine) + "\n");
    EXPECT_FALSE(parsed.whole);
    EXPECT_NE(parsed.problem.find("line 4"), std::string::npos) << parsed.problem;
    const Key& a = parsed.tree.roots[1].subKeys.at(0);
    EXPECT_EQ(a.values.size(), 1u);
    ASSERT_EQ(a.subKeys.size(), 1u);
    // Key B was read before the damage and stays, but without values. The line for "two" is well
    // formed and still not taken, as reading ends at the first damaged line.
    EXPECT_TRUE(a.subKeys[0].values.empty());
}

TEST(RegistryFile, HandWrittenFormsAreAccepted) {
    const ParseResult parsed = Parse(
        "\xEF\xBB\xBF; a comment\r\n"
        "[hkey_current_user\\Software\\Two Words]\r\n"
        "\t\"a\"  =  \"x\"   \r\n"
        "\"b\"=DWORD:2A\n"
        "\"c\"=hex:01, 02 ,\\\n"
        "   03\n"
        "\"d\"=hex(7):61,00,00\n"
        "\"e\"=hex:\n"
        "\"\"=\"default\"\n"
        "@=\"default again\"\n"
        "\"A\"=\"replaced\"\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\two words\\Sub]\n" +
        std::string(kEndLine) + "\r\n; trailing comment\n\n");
    ASSERT_TRUE(parsed.whole) << parsed.problem;
    const Key* key = FindKey(parsed.tree, 1, {"Software", "Two Words"});
    ASSERT_NE(key, nullptr);
    const std::vector<Value> expected = {
        {"a", REG_SZ, "replaced\0"s},  {"b", REG_DWORD, "\x2a\0\0\0"s}, {"c", REG_BINARY, "\x01\x02\x03"},
        {"d", REG_MULTI_SZ, "a\0\0"s}, {"e", REG_BINARY, ""},           {"", REG_SZ, "default again\0"s},
    };
    // The later "A" replaces the data of "a" but keeps the first spelling and place in the list.
    // The dword 2A comes out as four bytes, lowest first, and strings gain their closing zero.
    EXPECT_EQ(key->values, expected);
    // The second heading spells the key in lower case and must lead to the same key, so that Sub
    // ends up below "Two Words".
    ASSERT_EQ(key->subKeys.size(), 1u);
    EXPECT_EQ(key->subKeys[0].name, "Sub");
}

}  // namespace
