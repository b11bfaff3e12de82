// The data file: its bytes (golden files both ways), the version tags, the text encodings, damaged
// and hostile files, and saves interrupted at every step.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/list/Archive.h"
#include "Quillbeam/engine/list/AuctionList.h"
#include "Quillbeam/engine/list/Group.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "tests/engine/TestAuctions.h"
#include "tests/support/TempDir.h"

namespace {

using qbtest::FileBytes;
using qbtest::TestItem;

// Takes ints so that values of 0x80 and more can be listed without narrowing errors, and appends
// byte by byte, so zeros inside the data are kept.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// A file that cannot be opened gives an empty string and no failure of its own, so the callers
// compare the result with contents that are not empty.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Truncates and writes in place, unlike the list's own save. The stream closes on return, so the
// bytes are in the file when the next call looks at it.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Gives the entries of whatever kind in the unspecified order of the directory, so a test that
// expects more than one name has to sort first. A temporary file left behind shows up here.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

// The empty list: 13 bytes of version line, 5 of name, 20 of numbers.
const std::string kEmptyList = Bytes({
    'Q',  'Z',  'B',  '1',  '.', '0', '.', '6', '.', '0', '0', '3', 0x0A,  // version line
    0x04, 'R',  'o',  'o',  't',                                           // root name
    0xFF, 0xFF, 0xFF, 0xFF,                                                // allowed wins -1
    0xFF, 0xFF, 0xFF, 0x00,                                                // font colour 0xFFFFFF
    0x4F, 0x81, 0xBD, 0x00,                                                // background 0xBD814F
    0x00, 0x00, 0x00, 0x00,                                                // no subgroups
    0x00, 0x00, 0x00, 0x00,                                                // no auctions
});

// One group "Cameras" holding one auction with two shipping options.
const std::string kSmallList = Bytes({
    'Q',
    'Z',
    'B',
    '1',
    '.',
    '0',
    '.',
    '6',
    '.',
    '0',
    '0',
    '3',
    0x0A,
    // root
    0x04,
    'R',
    'o',
    'o',
    't',
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0xFF,
    0x00,
    0x4F,
    0x81,
    0xBD,
    0x00,
    0x01,
    0x00,
    0x00,
    0x00,  // one subgroup
    0x00,
    0x00,
    0x00,
    0x00,  // no auctions of its own
    // group "Cameras"
    0x07,
    'C',
    'a',
    'm',
    'e',
    'r',
    'a',
    's',
    0x02,
    0x00,
    0x00,
    0x00,  // allowed wins 2
    0xFF,
    0x00,
    0x00,
    0x00,  // font colour 0x0000FF (red)
    0x33,
    0x22,
    0x11,
    0x00,  // background 0x112233
    0x00,
    0x00,
    0x00,
    0x00,  // no subgroups
    0x01,
    0x00,
    0x00,
    0x00,  // one auction
    // auction
    0x0C,
    '1',
    '2',
    '3',
    '4',
    '5',
    '6',
    '7',
    '8',
    '9',
    '0',
    '1',
    '2',  // item number
    0x08,
    'O',
    'l',
    'd',
    ' ',
    'L',
    'e',
    'n',
    's',  // title
    0x09,
    0x12,
    0x00,
    0x00,  // flags 0x1209
    0x00,
    0x00,
    0xCC,
    0x41,  // maximum bid 25.5
    0x03,
    'b',
    'o',
    'b',  // high bidder
    0x01,
    '$',  // currency
    0x00,
    0x00,
    0x44,
    0x41,  // current bid 12.25
    0x01,
    '3',   // bid count
    0x00,  // comments
    0x03,
    'a',
    'n',
    'n',  // seller
    0x00,
    0x00,
    0x20,
    0x42,  // Buy It Now 40.0
    0x01,
    0x00,
    0x00,
    0x00,  // quantity 1
    0x02,
    0x00,
    0x00,
    0x00,  // maximum quantity 2
    0x02,
    0x00,
    0x00,
    0x00,  // two options
    0x01,
    0x00,
    0x00,
    0x00,  // the second chosen
    // option 1
    0x00,
    0x00,
    0x90,
    0x40,  // cost 4.5
    0x01,
    '$',
    0x0D,
    'U',
    'n',
    'i',
    't',
    'e',
    'd',
    ' ',
    'S',
    't',
    'a',
    't',
    'e',
    's',
    0x08,
    'S',
    't',
    'a',
    'n',
    'd',
    'a',
    'r',
    'd',
    0x00,
    0x08,
    'D',
    'o',
    'm',
    'e',
    's',
    't',
    'i',
    'c',
    // option 2
    0x00,
    0x00,
    0x4C,
    0x41,  // cost 12.75
    0x01,
    '$',
    0x09,
    'W',
    'o',
    'r',
    'l',
    'd',
    'w',
    'i',
    'd',
    'e',
    0x06,
    'C',
    'u',
    's',
    't',
    'o',
    'm',
    0x00,
    0x0D,
    'I',
    'n',
    't',
    'e',
    'r',
    'n',
    'a',
    't',
    'i',
    'o',
    'n',
    'a',
    'l',
});

// The record holds one more text between service and destination that is not set here. It is
// written as an empty text, the single 0x00 in front of the destination in the small list.
CShippingOption Option(float cost, const char* availableTo, const char* service, const char* destination) {
    CShippingOption option;
    option.SetCost(cost);
    option.SetCurrency("$");
    option.SetAvailableTo(availableTo);
    option.SetService(service);
    option.SetDestinationType(destination);
    return option;
}

// The small list built through the list's own operations (workers not started: the tree is
// filled directly, as the reader does).
void BuildSmallList(CAuctionList& list) {
    // A failed ASSERT leaves this helper but not the test that called it, which then goes on with
    // a list built half way.
    ASSERT_TRUE(list.AddGroup("Root", "Cameras"));
    CGroup* group = list.FindGroup("Cameras");
    ASSERT_NE(group, nullptr);
    group->SetAllowedWins(2);
    // The lowest byte is red and is written first: 0x0000FF gives FF 00 00 00, and 0x112233 gives
    // 33 22 11 00.
    group->SetFontColor(0x0000FF);
    group->SetBackgroundColor(0x112233);
    auto item = TestItem::Make("123456789012", 0x1209);
    item->SetTitle("Old Lens");
    item->SetMaxBid(25.5f);
    item->SetHighBidder("bob");
    item->SetCurrency("$");
    item->SetCurrentBid(12.25f);
    item->SetBidCount("3");
    item->SetSeller("ann");
    item->SetBuyNowPrice(40.0f);
    item->SetQuantity(1);
    item->SetMaxQuantity(2);
    item->SetShippingOptions({Option(4.5f, "United States", "Standard", "Domestic"),
                              Option(12.75f, "Worldwide", "Custom", "International")});
    // An index into the options, so it is set after them; 1 picks the Worldwide one.
    ASSERT_TRUE(item->SetSelectedShipping(1));
    group->AddLeaf(item);
}

// Fixture with a temporary folder and a list that puts the auctions it makes into m_made and its
// messages for the user into m_messages. Some tests that load several files in a loop make a list
// of their own in each round, because messages, the last error and the save block would carry
// over.
class DataFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_list.SetItemFactory([this] {
            auto item = std::make_shared<TestItem>();
            m_made.push_back(item);
            return item;
        });
        m_list.SetMessageHandler([this](const std::string& text) { m_messages.push_back(text); });
    }

    bool ListIsEmpty() const {
        return m_list.GetRoot()->GetChildCount(true) == 0 && m_list.GetRoot()->GetLeafCount(true) == 0;
    }

    qbtest::TempDir m_dir;
    CAuctionList m_list;
    std::vector<std::shared_ptr<TestItem>> m_made;
    std::vector<std::string> m_messages;
};

// --- Golden files ------------------------------------------------------------------------------

TEST_F(DataFileTest, EmptyListIsWrittenByteForByte) {
    ASSERT_EQ(kEmptyList.size(), 38u);
    // The same bytes are wanted from memory and from disk, which shows that nothing is added or
    // translated when the file is written.
    EXPECT_EQ(m_list.SaveAuctionData(), kEmptyList);
    const std::string path = m_dir.file("empty.qzb");
    ASSERT_TRUE(m_list.SaveAuctionFile(path));
    EXPECT_EQ(ReadFile(path), kEmptyList);
}

TEST_F(DataFileTest, EmptyListIsRead) {
    const std::string path = m_dir.file("empty.qzb");
    WriteFile(path, kEmptyList);
    // A new list has a clear mark already; setting it lets the check below show that the load
    // cleared it.
    m_list.SetModified(true);
    ASSERT_TRUE(m_list.LoadAuctionFile(path)) << m_list.GetLastError();
    EXPECT_TRUE(ListIsEmpty());
    EXPECT_FALSE(m_list.IsModified());
    EXPECT_EQ(m_list.GetRoot()->GetName(), "Root");
    EXPECT_EQ(m_list.GetRoot()->GetAllowedWins(), -1);
}

TEST_F(DataFileTest, SmallListIsWrittenByteForByte) {
    BuildSmallList(m_list);
    EXPECT_EQ(m_list.SaveAuctionData(), kSmallList);
}

TEST_F(DataFileTest, SmallListIsReadAndWrittenBackUnchanged) {
    // The false keeps the workers from starting. Loading and saving again covers reader and writer
    // at once, while the checks on the single fields catch an error that both would share.
    ASSERT_TRUE(m_list.LoadAuctionData(kSmallList, "small.qzb", false)) << m_list.GetLastError();
    CGroup* group = m_list.FindGroup("Cameras");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetAllowedWins(), 2);
    EXPECT_EQ(group->GetFontColor(), 0x0000FFu);
    EXPECT_EQ(group->GetBackgroundColor(), 0x112233u);
    ASSERT_EQ(group->GetLeafCount(false), 1);
    const CEbayItemThread* item = group->GetLeaf(0);
    EXPECT_EQ(item->GetItemNumber(), "123456789012");
    EXPECT_EQ(item->GetTitle(), "Old Lens");
    EXPECT_EQ(item->GetStatusFlags(), 0x1209u);
    // The file holds prices as 4-byte floats and the auction gives them in cents: 25.5 becomes
    // 2550 and 12.25 becomes 1225. These values are exact in binary, so no rounding comes into it.
    EXPECT_EQ(item->GetMaxBidCents(), 2550);
    EXPECT_EQ(item->GetHighBidder(), "bob");
    EXPECT_EQ(item->GetCurrency(), "$");
    EXPECT_EQ(item->GetCurrentBidCents(), 1225);
    EXPECT_EQ(item->GetBidCount(), "3");
    EXPECT_EQ(item->GetComments(), "");
    EXPECT_EQ(item->GetSeller(), "ann");
    EXPECT_EQ(item->GetBuyNowPriceCents(), 4000);
    EXPECT_EQ(item->GetQuantity(), 1);
    EXPECT_EQ(item->GetMaxQuantity(), 2);
    EXPECT_EQ(item->GetSelectedShipping(), 1);
    const std::vector<CShippingOption> expected = {Option(4.5f, "United States", "Standard", "Domestic"),
                                                   Option(12.75f, "Worldwide", "Custom", "International")};
    EXPECT_EQ(item->GetShippingOptions(), expected);
    EXPECT_EQ(m_list.SaveAuctionData(), kSmallList);
}

// --- Version line --------------------------------------------------------------------------------

struct TagCase {
    const char* tag;
    // Which of the later fields a file with this tag holds. The flags steer both halves of the
    // test: what is written, and whether the written value or the default is expected.
    bool currentBid, comments, seller, buyNow, quantities, options;
};

class VersionTagTest : public DataFileTest, public ::testing::WithParamInterface<TagCase> {};

// A file of each accepted tag, written field by field as its gates allow.
TEST_P(VersionTagTest, FileOfTagIsRead) {
    const TagCase& c = GetParam();
    FileBytes f;
    f.Raw(std::string(c.tag) + "\n").Group("Root", 0, 1);
    f.Str("987654321").Str("Radio").U32(ITEM_FLAG_SNIPE_ENABLED).F32(10.5f).Str("zed").Str("EUR ");
    if (c.currentBid) f.F32(7.25f).Str("4");
    if (c.comments) f.Str("note");
    if (c.seller) f.Str("sam");
    if (c.buyNow) f.F32(99.0f);
    if (c.quantities) f.I32(5).I32(3);
    // The count 1 and the chosen index 0 stand before the option itself, which is a cost and five
    // texts.
    if (c.options) f.I32(1).I32(0).F32(2.5f).Str("EUR ").Str("Germany").Str("DHL").Str("").Str("Domestic");

    ASSERT_TRUE(m_list.LoadAuctionData(f.str(), "tag.qzb", false)) << c.tag << ": " << m_list.GetLastError();
    ASSERT_EQ(m_list.GetRoot()->GetLeafCount(false), 1);
    const CEbayItemThread* item = m_list.GetRoot()->GetLeaf(0);
    EXPECT_EQ(item->GetItemNumber(), "987654321");
    EXPECT_EQ(item->GetTitle(), "Radio");
    EXPECT_EQ(item->GetStatusFlags(), ITEM_FLAG_SNIPE_ENABLED);
    EXPECT_EQ(item->GetMaxBidCents(), 1050);
    EXPECT_EQ(item->GetHighBidder(), "zed");
    EXPECT_EQ(item->GetCurrency(), "EUR ");
    // Fields the tag lacks keep the values of a new auction: 0, an empty text, and -1 for the
    // chosen shipping, since 0 would mean the first option.
    EXPECT_EQ(item->GetCurrentBidCents(), c.currentBid ? 725 : 0);
    EXPECT_EQ(item->GetBidCount(), c.currentBid ? "4" : "");
    EXPECT_EQ(item->GetComments(), c.comments ? "note" : "");
    EXPECT_EQ(item->GetSeller(), c.seller ? "sam" : "");
    EXPECT_EQ(item->GetBuyNowPriceCents(), c.buyNow ? 9900 : 0);
    EXPECT_EQ(item->GetQuantity(), c.quantities ? 5 : 0);
    EXPECT_EQ(item->GetMaxQuantity(), c.quantities ? 3 : 0);
    EXPECT_EQ(item->GetShippingOptionCount(), c.options ? 1 : 0);
    EXPECT_EQ(item->GetSelectedShipping(), c.options ? 0 : -1);
    EXPECT_TRUE(m_messages.empty());
}

// Each row adds one set of fields to the row before. That is not their order in the file: the
// shipping options come with the second tag but stand last in the record.
INSTANTIATE_TEST_SUITE_P(AcceptedTags, VersionTagTest,
                         ::testing::Values(TagCase{"QZB0.9.0.226", false, false, false, false, false, false},
                                           TagCase{"QZB1.0.1.195", false, false, false, false, false, true},
                                           TagCase{"QZB1.0.2.000", true, false, false, false, false, true},
                                           TagCase{"QZB1.0.5.041", true, true, false, false, false, true},
                                           TagCase{"QZB1.0.6.000", true, true, true, false, false, true},
                                           TagCase{"QZB1.0.6.002", true, true, true, true, false, true},
                                           TagCase{"QZB1.0.6.003", true, true, true, true, true, true}));

TEST_F(DataFileTest, OtherFirstLinesAreRefusedWithTheMessage) {
    // Drops the 13 bytes of the version line. What is left is a whole empty root, so the first
    // line is the only reason to refuse the file.
    const std::string records = kEmptyList.substr(13);
    // Tags are matched as a whole and not by order. Those above the newest and below the oldest
    // are refused, and so is an accepted tag with a blank, a byte order mark or one digit more or
    // less.
    const std::vector<std::string> lines = {
        "",
        "QZB1.0.6.004",
        "QZB9.9.9.999",   // greater than every gate
        "QZB1.0.6.0030",  // longer than an accepted tag
        "QZB1.0.6.00",    // shorter
        "qzb1.0.6.003",   // letter case counts
        " QZB1.0.6.003",
        "QZB1.0.6.003 ",
        "\xEF\xBB\xBFQZB1.0.6.003",
        "QZB0.9.0.225",
    };
    for (const std::string& line : lines) {
        CAuctionList list;
        std::vector<std::string> messages;
        list.SetMessageHandler([&](const std::string& text) { messages.push_back(text); });
        const std::string path = m_dir.file("other.qzb");
        WriteFile(path, line + "\n" + records);
        EXPECT_FALSE(list.LoadAuctionFile(path)) << line;
        ASSERT_EQ(messages.size(), 1u) << line;
        EXPECT_EQ(messages[0], "The file '" + path +
                                   "' was created with an older version of Quillbeam and is incompatible with the "
                                   "current version.");
        EXPECT_EQ(list.GetRoot()->GetChildCount(true), 0);
        // The refusal also blocks a save to this path, or the next save would put this list over a
        // file that the program could not read.
        EXPECT_TRUE(list.IsSaveBlocked(path));
    }
}

TEST_F(DataFileTest, LineEndingsOfTheVersionLine) {
    const std::string records = kEmptyList.substr(13);
    // A carriage return ends the line and takes the next byte with it.
    for (const std::string& ending : {std::string("\r\n"), std::string("\rX")}) {
        CAuctionList list;
        // The X is swallowed just as a line feed would be. Were it left, it would be read as the
        // length of the root's name, 0x58 or 88 bytes, with only 25 bytes after it.
        EXPECT_TRUE(list.LoadAuctionData("QZB1.0.6.003" + ending + records, "crlf.qzb", false)) << list.GetLastError();
    }
    CAuctionList list;
    // The root record follows the tag directly, so no line equal to an accepted tag can be read.
    EXPECT_FALSE(list.LoadAuctionData("QZB1.0.6.003" + records, "none.qzb", false));  // no line end
}

TEST_F(DataFileTest, RootKeepsItsNameWhateverTheFileSays) {
    FileBytes f;
    // After the two counts Group takes the allowed wins, the font colour and the background. These
    // three are taken over from the file; the name is read to get past it but is not used.
    f.Raw("QZB1.0.6.003\n").Group("Everything", 0, 0, 7, 0x010203, 0x040506);
    ASSERT_TRUE(m_list.LoadAuctionData(f.str(), "root.qzb", false));
    EXPECT_EQ(m_list.GetRoot()->GetName(), "Root");
    EXPECT_EQ(m_list.GetRoot()->GetAllowedWins(), 7);
    EXPECT_EQ(m_list.GetRoot()->GetFontColor(), 0x010203u);
    EXPECT_EQ(m_list.GetRoot()->GetBackgroundColor(), 0x040506u);
}

// --- Text lengths ----------------------------------------------------------------------------------

TEST(ArchiveTest, TextLengthForms) {
    struct Case {
        std::size_t length;
        std::string prefix;
    };
    // One byte holds a length up to 254. 0xFF says that two bytes follow, and 0xFFFF in those says
    // that four more follow. 0xFFFE takes the 4-byte form although it would fit in two, because
    // that value in the 2-byte place marks UTF-16 text.
    const std::vector<Case> cases = {
        {0, Bytes({0x00})},
        {254, Bytes({0xFE})},
        {255, Bytes({0xFF, 0xFF, 0x00})},
        {0xFFFD, Bytes({0xFF, 0xFD, 0xFF})},
        {0xFFFE, Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
        {0x10000, Bytes({0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x00})},
    };
    for (const Case& c : cases) {
        const std::string text(c.length, 'a');
        CArchive out;
        out << text;
        // The size is checked first, because the comparison of the prefix alone would not notice
        // text bytes lost or added after it.
        ASSERT_EQ(out.GetData().size(), c.prefix.size() + c.length) << c.length;
        EXPECT_EQ(out.GetData().substr(0, c.prefix.size()), c.prefix) << c.length;
        CArchive in(out.GetData());
        std::string back;
        in >> back;
        EXPECT_EQ(back, text);
        // The reader must stop exactly at the end; a length read with the wrong width would leave
        // bytes over.
        EXPECT_TRUE(in.AtEnd());
    }
}

TEST(ArchiveTest, TitleOf254And255Characters) {
    for (std::size_t length : {std::size_t{254}, std::size_t{255}}) {
        CAuctionList list;
        auto item = TestItem::Make("1");
        item->SetTitle(std::string(length, 't'));
        list.GetRoot()->AddLeaf(item);
        const std::string data = list.SaveAuctionData();
        // version line, root fields, then the item number "1" (2 bytes) and the title's length
        const std::size_t at = 13 + 5 + 20 + 2;
        // 254 is the last length that fits in one byte. At 255 that byte is the sign for the
        // 2-byte form, so the length is spelled FF FF 00.
        if (length == 254) {
            EXPECT_EQ(data.substr(at, 1), Bytes({0xFE}));
        } else {
            EXPECT_EQ(data.substr(at, 3), Bytes({0xFF, 0xFF, 0x00}));
        }
        CAuctionList back;
        ASSERT_TRUE(back.LoadAuctionData(data, "t.qzb", false));
        EXPECT_EQ(back.GetRoot()->GetLeaf(0)->GetTitle(), std::string(length, 't'));
    }
}

TEST(ArchiveTest, TextKeptInUtf16IsReadAsWindows1252) {
    // "A", the euro sign, e acute, a snowman (not in the code page), a surrogate pair.
    const std::string data =
        Bytes({0xFF, 0xFE, 0xFF, 0x06, 'A', 0x00, 0xAC, 0x20, 0xE9, 0x00, 0x03, 0x26, 0x3D, 0xD8, 0x00, 0xDE});
    // The 0x06 after the marker counts 16-bit units, not bytes or characters: A, 20AC, 00E9, 2603
    // and the pair D83D DE00. Six units give five characters.
    CArchive in(data);
    std::string text;
    in >> text;
    // The euro sign becomes 0x80 and e acute 0xE9. What the code page lacks becomes a question
    // mark: one for the snowman and one, not two, for the surrogate pair.
    EXPECT_EQ(text, "A\x80\xE9??");
    EXPECT_TRUE(in.AtEnd());

    // The 2-byte length form after the marker.
    std::string longer = Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0x00, 0x01});
    // The bytes 00 01 are the length 0x0100, so 256 units have to follow, each with a zero as its
    // high byte.
    for (int i = 0; i < 256; ++i) longer += Bytes({'z', 0x00});
    CArchive in2(longer);
    in2 >> text;
    EXPECT_EQ(text, std::string(256, 'z'));
}

TEST(ArchiveTest, NumbersAreLittleEndian) {
    CArchive out;
    // The types are spelled out because they decide the width that is written. The lowest byte
    // comes first: -2 is FE FF FF FF, and 1.0f, whose bits are 0x3F800000, ends in 80 3F.
    out << int32_t{-2} << uint32_t{0x01020304} << 1.0f;
    EXPECT_EQ(out.GetData(), Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0x80, 0x3F}));
}

// --- Damaged and hostile files -----------------------------------------------------------------------

TEST_F(DataFileTest, EveryCutOfAFileIsRefused) {
    // Tries each length from 0 to one byte less than the whole file, so cuts inside a number,
    // inside a text and between two records are all met.
    for (std::size_t length = 0; length < kSmallList.size(); ++length) {
        CAuctionList list;
        std::vector<std::string> messages;
        list.SetMessageHandler([&](const std::string& text) { messages.push_back(text); });
        EXPECT_FALSE(list.LoadAuctionData(kSmallList.substr(0, length), "cut.qzb")) << length;
        // One message for each cut, however deep in the nested records the end was met.
        EXPECT_EQ(messages.size(), 1u) << length;
        // Late cuts come after the header of Cameras has been read; that group must not stay
        // behind in the list.
        EXPECT_EQ(list.GetRoot()->GetChildCount(true), 0) << length;
        EXPECT_EQ(list.GetRoot()->GetLeafCount(true), 0) << length;
    }
}

// Builds a file around one auction record whose fields the case chooses.
std::string FileWithItem(const std::string& itemNumber, const std::string& afterNumber = {}) {
    FileBytes f;
    f.Raw("QZB1.0.6.003\n").Group("Root", 0, 1).Str(itemNumber);
    // The given bytes replace the rest of the record, so a case can break a field after the
    // number.
    if (!afterNumber.empty()) return f.Raw(afterNumber).str();
    // Otherwise a complete record follows, so that the item number is the only thing the reader
    // can object to.
    f.Str("t").U32(0).F32(1).Str("").Str("$").F32(0).Str("").Str("").Str("").F32(0).I32(0).I32(0).I32(0).I32(-1);
    return f.str();
}

// Builds a chain with one group on each level: Nested(3) is Root, g1, g2, g3, and the last has no
// subgroup. The root is not counted, so depth is the number of groups below it.
std::string Nested(int depth) {
    FileBytes f;
    f.Raw("QZB1.0.6.003\n").Group("Root", 1, 0);
    for (int i = 1; i <= depth; ++i) f.Group("g" + std::to_string(i), i < depth ? 1 : 0, 0);
    return f.str();
}

struct DamagedCase {
    const char* name;
    std::string bytes;
    // What the reader throws when it is called without a list. This tells the kinds of damage
    // apart even where the case does not check the message.
    CArchiveException::Cause cause;
    const char* says = nullptr;  // a part of the message, when the case checks it
};

std::vector<DamagedCase> DamagedCases() {
    const std::string head = "QZB1.0.6.003\n";
    // A root header alone, with the counts to try. It takes 25 bytes after the 13 of the version
    // line, which is why the auction records in these files start at byte 38.
    auto root = [&](int32_t children, int32_t items) {
        return FileBytes().Raw(head).Group("Root", children, items).str();
    };
    const std::string option = FileBytes().F32(1).Str("$").Str("x").Str("s").Str("").Str("d").str();
    // Counts and lengths must fit what is left of the file. With empty texts a group takes 21
    // bytes and an auction 39, so two groups and one auction need 81 while 70 follow, although the
    // groups alone (42) or the auction alone (39) would fit. In the title case FF 00 10 announces
    // 0x1000, that is 4096 bytes, with 43 left.
    return {
        {"huge child count", root(0x7FFFFFFF, 0) + std::string(100, '\0'), CArchiveException::Cause::BadCount},
        {"huge item count", root(0, 0x7FFFFFFF) + std::string(100, '\0'), CArchiveException::Cause::BadCount},
        {"negative child count", root(-1, 0), CArchiveException::Cause::BadCount},
        {"negative item count", root(0, -5), CArchiveException::Cause::BadCount},
        {"counts that together cannot fit", root(2, 1) + std::string(70, '\0'), CArchiveException::Cause::BadCount},
        {"4-byte name length",
         FileBytes().Raw(head).Raw(Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})).Raw(std::string(40, 'x')).str(),
         CArchiveException::Cause::BadLength},
        {"2-byte name length", FileBytes().Raw(head).Raw(Bytes({0xFF, 0xFD, 0xFF})).Raw(std::string(40, 'x')).str(),
         CArchiveException::Cause::BadLength},
        {"UTF-16 name too long",
         FileBytes().Raw(head).Raw(Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})).str(),
         CArchiveException::Cause::BadLength},
        {"UTF-16 marker twice", FileBytes().Raw(head).Raw(Bytes({0xFF, 0xFE, 0xFF, 0xFF, 0xFE, 0xFF, 0x01})).str(),
         CArchiveException::Cause::BadLength},
        {"title length past the end", FileWithItem("1", Bytes({0xFF, 0x00, 0x10}) + "abc" + std::string(40, '\0')),
         CArchiveException::Cause::BadLength},
        {"huge shipping option count",
         FileWithItem("1", FileBytes()
                               .Str("t")
                               .U32(0)
                               .F32(1)
                               .Str("")
                               .Str("$")
                               .F32(0)
                               .Str("")
                               .Str("")
                               .Str("")
                               .F32(0)
                               .I32(0)
                               .I32(0)
                               .I32(0x7FFFFFFF)
                               .I32(0)
                               .Raw(option)
                               .Raw(option)
                               .str()),
         CArchiveException::Cause::BadValue,
         "the auction record at byte 38 is damaged: its shipping option count 2147483647 is not between 0 and 1000"},
        {"empty item number", FileWithItem(""), CArchiveException::Cause::BadValue},
        {"item number with a letter", FileWithItem("12a4"), CArchiveException::Cause::BadValue,
         "the auction record at byte 38 is damaged: its item number is not 1 to 19 digits"},
        {"item number of 20 digits", FileWithItem("12345678901234567890"), CArchiveException::Cause::BadValue},
        {"negative item number", FileWithItem("-1"), CArchiveException::Cause::BadValue},
        {"item number with a blank", FileWithItem(" 12"), CArchiveException::Cause::BadValue},
        {"item number with a path", FileWithItem("../1"), CArchiveException::Cause::BadValue},
        {"groups nested too deep", Nested(DataFileLimits::kMaxDepth + 1), CArchiveException::Cause::TooDeep},
        {"nothing after the version line", head, CArchiveException::Cause::EndOfFile},
    };
}

TEST_F(DataFileTest, DamagedFilesAreRefusedCleanly) {
    for (const DamagedCase& c : DamagedCases()) {
        SCOPED_TRACE(c.name);
        // The reader on its own says why.
        CArchive ar(c.bytes);
        // The version line has to be taken off first: Serialize gets the tag as an argument and
        // starts at the root record.
        const std::string tag = ar.ReadLine();
        CGroup group(CGroup::kRootName);
        GroupReadState state;
        // The reader gets its auctions from this function, so it works here without a list and its
        // factory.
        state.makeItem = [] {
            return std::make_shared<TestItem>();
        };
        try {
            group.Serialize(ar, tag, state);
            // Reached only when Serialize did not throw, which would mean that the damage went
            // unseen.
            ADD_FAILURE() << "read without fault";
        } catch (const CArchiveException& e) {
            EXPECT_EQ(e.GetCause(), c.cause) << e.what();
        }

        // The list refuses the file, says so once, stays as it was and starts nothing.
        CAuctionList list;
        // A group of its own lets the test see that the refused file neither replaced nor emptied
        // the list. The mark is cleared because AddGroup has just set it.
        ASSERT_TRUE(list.AddGroup("Root", "Kept"));
        list.SetModified(false);
        std::vector<std::shared_ptr<TestItem>> made;
        list.SetItemFactory([&made] {
            auto item = std::make_shared<TestItem>();
            made.push_back(item);
            return item;
        });
        std::vector<std::string> messages;
        list.SetMessageHandler([&](const std::string& text) { messages.push_back(text); });
        const std::string path = m_dir.file("damaged.qzb");
        WriteFile(path, c.bytes);
        EXPECT_FALSE(list.LoadAuctionFile(path));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("The file '" + path + "' is damaged and could not be loaded: "), std::string::npos)
            << messages[0];
        // Checked where a case gives a text: it names the byte at which the damaged record starts
        // and what is wrong with it.
        if (c.says) {
            EXPECT_NE(messages[0].find(c.says), std::string::npos) << messages[0];
        }
        EXPECT_EQ(list.GetLastError(), messages[0]);
        // This is Kept alone: groups read before the damage was met must not have been joined to
        // the tree.
        EXPECT_EQ(list.GetRoot()->GetChildCount(true), 1);
        EXPECT_EQ(list.GetRoot()->GetLeafCount(true), 0);
        EXPECT_FALSE(list.IsModified());
        // The factory may have made auctions before the damage was met; no worker may have been
        // started for them.
        for (const auto& item : made) EXPECT_FALSE(item->IsThreadRunning());
        EXPECT_TRUE(list.IsSaveBlocked(path));
    }
}

TEST_F(DataFileTest, NestingUpToTheLimitIsRead) {
    // The deepest chain that still loads. One level more is among the damaged files above, so the
    // limit is fixed from both sides.
    ASSERT_TRUE(m_list.LoadAuctionData(Nested(DataFileLimits::kMaxDepth), "deep.qzb", false)) << m_list.GetLastError();
    EXPECT_EQ(m_list.GetRoot()->GetChildCount(true), DataFileLimits::kMaxDepth);
}

TEST_F(DataFileTest, FileLargerThanTheLimitIsRefusedUnread) {
    const std::string path = m_dir.file("huge.qzb");
    WriteFile(path, kEmptyList);
    // The file starts with a whole empty list and is filled up with zeros. Bytes after the root
    // record are otherwise skipped, so the size is the one reason to refuse it, and one byte above
    // the limit is enough.
    std::filesystem::resize_file(path, CAuctionList::kMaxFileBytes + 1);
    EXPECT_FALSE(m_list.LoadAuctionFile(path));
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_NE(m_messages[0].find("larger than"), std::string::npos);
    EXPECT_TRUE(m_list.IsSaveBlocked(path));
}

// --- Saving -------------------------------------------------------------------------------------------

TEST_F(DataFileTest, SaveReplacesTheFileAndLeavesNoTemporaryFile) {
    const std::string path = m_dir.file("list.qzb");
    WriteFile(path, "old contents");
    BuildSmallList(m_list);
    m_list.SetModified(true);
    ASSERT_TRUE(m_list.SaveAuctionFile(path)) << m_list.GetLastError();
    EXPECT_FALSE(m_list.IsModified());
    EXPECT_EQ(ReadFile(path), kSmallList);
    // The save writes a temporary file that then takes the place of the old one. Left behind, it
    // would show here as a second name.
    EXPECT_EQ(FolderEntries(m_dir.path()), std::vector<std::string>{"list.qzb"});
    // Only the owner may read and write the result. The mode is that of the newly made file and is
    // not taken from the old one, which WriteFile created with the default of the process.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(DataFileTest, SaveThroughASymbolicLinkKeepsTheLink) {
    const std::string target = m_dir.file("real.qzb");
    const std::string link = m_dir.file("link.qzb");
    WriteFile(target, "old contents");
    std::filesystem::create_symlink(target, link);
    // Renaming the temporary file onto the link would turn the link into a plain file and leave
    // the target old, so the save has to follow the link first.
    ASSERT_TRUE(m_list.SaveAuctionFile(link)) << m_list.GetLastError();
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(target), kEmptyList);
}

TEST_F(DataFileTest, SaveThatCannotWriteKeepsTheListModified) {
    m_list.SetModified(true);
    // A save does not create the folder. The mark must stay set, as it tells that there are
    // changes which are not on disk.
    EXPECT_FALSE(m_list.SaveAuctionFile(m_dir.file("missing-folder/list.qzb")));
    EXPECT_TRUE(m_list.IsModified());
    EXPECT_FALSE(m_list.GetLastError().empty());
}

// Counts the steps of one save.
std::vector<FileWriteStep> StepsOfSave(CAuctionList& list, const std::string& path) {
    std::vector<FileWriteStep> steps;
    // The hook is called at each step of the write. True lets the step go on, false makes it fail.
    list.SetFileWriteHook([&steps](FileWriteStep step) {
        steps.push_back(step);
        return true;
    });
    EXPECT_TRUE(list.SaveAuctionFile(path));
    // The hook refers to the local steps, so it must not stay on the list after the return.
    list.SetFileWriteHook(nullptr);
    return steps;
}

TEST_F(DataFileTest, SaveFailingAtAnyStepLeavesTheOldFileWhole) {
    const std::string path = m_dir.file("list.qzb");
    // The new list is big enough to be written in several pieces.
    BuildSmallList(m_list);
    // Sixty comments of 100 characters make more than 6000 bytes. The ASSERT below checks that
    // they take more than one write, so that a failure between two writes is tried as well.
    for (int i = 0; i < 60; ++i) {
        auto item = TestItem::Make(std::to_string(1000 + i));
        item->SetComments(std::string(100, 'c'));
        m_list.GetRoot()->AddLeaf(item);
    }
    const std::string newBytes = m_list.SaveAuctionData();
    const std::vector<FileWriteStep> steps = StepsOfSave(m_list, path);
    ASSERT_GT(std::count(steps.begin(), steps.end(), FileWriteStep::Write), 1);

    for (std::size_t failAt = 0; failAt < steps.size(); ++failAt) {
        SCOPED_TRACE(failAt);
        // Put back in each round, because the round that fails at the folder flush leaves the new
        // file in place.
        WriteFile(path, kEmptyList);
        m_list.SetModified(true);
        std::size_t step = 0;
        // False at exactly one call: with failAt 2 the calls 0 and 1 go on and the third one
        // fails.
        m_list.SetFileWriteHook([&](FileWriteStep) { return step++ != failAt; });
        EXPECT_FALSE(m_list.SaveAuctionFile(path));
        EXPECT_TRUE(m_list.IsModified());
        const std::string now = ReadFile(path);
        const std::string& text = m_list.GetLastError();
        // The temporary file is removed after a failure, so a message that named it would send the
        // user to a file that is not there.
        EXPECT_EQ(text.find(".tmp."), std::string::npos) << text;
        // The folder is flushed after the rename, so at this step the new file is already in
        // place. The save still reports a failure and keeps the mark, since the rename itself may
        // not have reached the disk; hence the other text.
        if (steps[failAt] == FileWriteStep::SyncFolder) {
            EXPECT_EQ(now, newBytes);  // renamed already: the new file, whole
            EXPECT_NE(text.find("The list was written to '" + path + "', but flushing its folder to disk failed"),
                      std::string::npos)
                << text;
        } else {
            EXPECT_EQ(now, kEmptyList);
            EXPECT_NE(text.find("The previous file '" + path + "' is unchanged"), std::string::npos) << text;
        }
        EXPECT_EQ(FolderEntries(m_dir.path()), std::vector<std::string>{"list.qzb"});
    }
}

TEST_F(DataFileTest, SaveKilledAtAnyStepLeavesOneWholeFile) {
    const std::string path = m_dir.file("list.qzb");
    BuildSmallList(m_list);  // no worker runs, so forking is safe
    for (int i = 0; i < 60; ++i) m_list.GetRoot()->AddLeaf(TestItem::Make(std::to_string(5000 + i)));
    const std::string newBytes = m_list.SaveAuctionData();
    const std::size_t stepCount = StepsOfSave(m_list, path).size();

    // The hook runs before its step and the last step is the folder flush, so a process that dies
    // there has already renamed the file. The round with killAt equal to stepCount kills nothing
    // and lets the save finish. With 8 steps, 0 to 6 would leave the old file, 7 and 8 the new
    // one.
    for (std::size_t killAt = 0; killAt <= stepCount; ++killAt) {
        SCOPED_TRACE(killAt);
        WriteFile(path, kEmptyList);
        // The child gets a copy of the list but only the calling thread. If a worker were running,
        // a lock it held would stay locked in the child for good, hence the auctions added without
        // workers.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::size_t step = 0;
            m_list.SetFileWriteHook([&](FileWriteStep) {
                // _exit ends the process at once, without running destructors or flushing streams,
                // so nothing gets a chance to tidy up as it would after a normal return.
                if (step++ == killAt) _exit(0);  // the process dies in the middle of the save
                return true;
            });
            m_list.SaveAuctionFile(path);
            // The child must end here too, or a second copy of the test would go on with the loop.
            _exit(0);
        }
        int status = 0;
        // Waits until the child is gone, so that the file is not read while it is still being
        // written.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const std::string now = ReadFile(path);
        EXPECT_TRUE(now == kEmptyList || now == newBytes) << now.size();
        // Killed before the rename: the old file; from the rename on: the new one.
        EXPECT_EQ(now, killAt >= stepCount - 1 ? newBytes : kEmptyList);
    }
}

// --- A file whose load failed is not saved over ------------------------------------------------------

TEST_F(DataFileTest, FileWhoseLoadFailedIsNotSavedOverUntilTheUserChooses) {
    const std::string path = m_dir.file("list.qzb");
    // Three bytes short: only the end of the last text is missing, so most of the list is still
    // there and a save over the file would lose it.
    const std::string damaged = kSmallList.substr(0, kSmallList.size() - 3);
    WriteFile(path, damaged);
    EXPECT_FALSE(m_list.LoadAuctionFile(path));
    // The list remembers the path and not just the failure, because other paths stay writable.
    EXPECT_EQ(m_list.GetFailedLoadPath(), path);

    // The autosave and the shutdown save go to the same path: refused, the file stays.
    m_list.AddGroup("Root", "New");
    EXPECT_FALSE(m_list.SaveAuctionFile(path));
    // The block has to hold for the file however its path is spelled; a comparison of the text
    // alone would let this save through.
    EXPECT_FALSE(m_list.SaveAuctionFile(m_dir.path() + "/./list.qzb"));  // the same file by another name
    EXPECT_TRUE(m_list.IsModified());
    EXPECT_EQ(ReadFile(path), damaged);

    // Another file may be written.
    EXPECT_TRUE(m_list.SaveAuctionFile(m_dir.file("other.qzb")));

    // The user chooses to save in its place.
    m_list.SetModified(true);
    // Writes nothing by itself. It lifts the block, so that the next save to the path goes
    // through.
    m_list.AllowSaveOverFailedLoad();
    EXPECT_TRUE(m_list.SaveAuctionFile(path));
    EXPECT_EQ(m_list.GetFailedLoadPath(), "");
    EXPECT_FALSE(m_list.IsSaveBlocked(path));
    EXPECT_EQ(ReadFile(path), m_list.SaveAuctionData());
}

TEST_F(DataFileTest, RefusedVersionIsNotSavedOverEither) {
    const std::string path = m_dir.file("list.qzb");
    // A whole list under a tag that is not accepted, as a newer program could write it. Saving
    // over it would lose data that is not damaged at all.
    const std::string future = "QZB2.0.0.000\n" + kEmptyList.substr(13);
    WriteFile(path, future);
    EXPECT_FALSE(m_list.LoadAuctionFile(path));
    m_list.SetModified(true);
    EXPECT_FALSE(m_list.SaveAuctionFile(path));
    EXPECT_EQ(ReadFile(path), future);
}

TEST_F(DataFileTest, MissingFileFailsQuietlyAndMayBeCreated) {
    const std::string path = m_dir.file("new.qzb");
    // Nothing is there to be lost, so the load fails without a message and without a block, and
    // the first save creates the file. ReadAuctionFile, in contrast, does report a file that is
    // not there.
    EXPECT_FALSE(m_list.LoadAuctionFile(path));
    EXPECT_TRUE(m_messages.empty());
    EXPECT_FALSE(m_list.IsSaveBlocked(path));
    EXPECT_TRUE(m_list.SaveAuctionFile(path));
    EXPECT_EQ(ReadFile(path), kEmptyList);
}

TEST_F(DataFileTest, LaterSuccessfulLoadLiftsTheBlock) {
    const std::string path = m_dir.file("list.qzb");
    WriteFile(path, "garbage");
    EXPECT_FALSE(m_list.LoadAuctionFile(path));
    WriteFile(path, kEmptyList);
    // The same path, now with a readable file: the block came from the failed load and goes with
    // the next good one.
    EXPECT_TRUE(m_list.LoadAuctionFile(path, false));
    EXPECT_FALSE(m_list.IsSaveBlocked(path));
}

// Replacing the list by another file: a file that does not load is told and changes nothing, not
// even which file is kept from being saved over; one that loads takes the list's place.
TEST_F(DataFileTest, ReplacingTheListReadsTheChosenFileFirst) {
    const std::string start = m_dir.file("start.qzb");
    WriteFile(start, "garbage");
    // Leaves a block on start.qzb, which the failed reads below must neither lift nor move to the
    // other file.
    EXPECT_FALSE(m_list.LoadAuctionFile(start));  // the list came from a refused file
    ASSERT_TRUE(m_list.AddGroup("Root", "Kept"));
    const std::string chosen = m_dir.file("chosen.qzb");
    struct Case {
        const char* name;
        std::optional<std::string> bytes;  // none: no such file
    };
    const Case cases[] = {
        {"not a list", std::string("some text\n")},
        {"a damaged list", kSmallList.substr(0, kSmallList.size() - 3)},
        {"no such file", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the file of the round before, so that the last case finds none.
        std::filesystem::remove(chosen);
        if (c.bytes) WriteFile(chosen, *c.bytes);
        m_messages.clear();
        // Reading gives a separate object and leaves the list alone. A null result means that the
        // file did not load and that the message has been given.
        EXPECT_EQ(m_list.ReadAuctionFile(chosen), nullptr);
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_NE(m_messages[0].find(chosen), std::string::npos) << m_messages[0];
        EXPECT_NE(m_list.FindGroup("Kept"), nullptr);
        EXPECT_TRUE(m_list.IsModified());
        EXPECT_TRUE(m_list.IsSaveBlocked(start));
        // A failed LoadAuctionFile would block the path of an unreadable file; a read that only
        // tries the file does not.
        EXPECT_FALSE(m_list.IsSaveBlocked(chosen));
    }

    WriteFile(chosen, kSmallList);
    // What was read belongs to the caller until it is handed on, so the list can still be left as
    // it is.
    std::unique_ptr<CAuctionList::FileRead> read = m_list.ReadAuctionFile(chosen);
    ASSERT_NE(read, nullptr);
    EXPECT_NE(m_list.FindGroup("Kept"), nullptr) << "read, not yet in place";
    // The read file is handed over by move and can be used once. The old tree goes, and Kept with
    // it; the false leaves the loaded auctions without workers.
    ASSERT_TRUE(m_list.ReplaceWith(std::move(read), false));
    EXPECT_EQ(m_list.FindGroup("Kept"), nullptr);
    EXPECT_EQ(m_list.SaveAuctionData(), kSmallList);
    EXPECT_FALSE(m_list.IsModified());
}

// --- Bytes after the root record ---------------------------------------------------------------------

TEST_F(DataFileTest, BytesAfterTheRootRecordAreSkippedAndNoted) {
    struct Case {
        const char* name;
        std::string tail;
    };
    // The reader does not look at what the tail holds: even a second whole list is skipped like
    // padding and not joined to the first.
    const Case cases[] = {
        {"an editor's line feed", "\n"},
        {"a carriage return and line feed", "\r\n"},
        {"a tool's padding", std::string(1000, '\0')},
        {"text that looks like another file", kEmptyList},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAuctionList list;
        std::vector<std::string> messages;
        list.SetMessageHandler([&](const std::string& text) { messages.push_back(text); });
        list.SetItemFactory([] { return std::make_shared<TestItem>(); });
        const std::string path = m_dir.file("tail.qzb");
        WriteFile(path, kSmallList + c.tail);
        ASSERT_TRUE(list.LoadAuctionFile(path, false)) << list.GetLastError();
        // The save gives the list without its tail, so saving over this file would drop those
        // bytes.
        EXPECT_EQ(list.SaveAuctionData(), kSmallList);
        // Extra bytes are no fault: no message, no error text and no block. Only the load report
        // tells of them.
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(list.GetLastError(), "");
        EXPECT_FALSE(list.IsSaveBlocked(path));
        const CAuctionList::LoadReport& report = list.GetLastLoadReport();
        EXPECT_EQ(report.skippedBytes, c.tail.size());
        // The position counts from 0, so the number of the first skipped byte equals the size of
        // the small list.
        EXPECT_NE(report.notice.find(std::to_string(c.tail.size()) + " bytes after its last record (from byte " +
                                     std::to_string(kSmallList.size()) + ")"),
                  std::string::npos)
            << report.notice;
    }
    // A file without anything after it notes nothing.
    ASSERT_TRUE(m_list.LoadAuctionData(kSmallList, "clean.qzb", false));
    EXPECT_EQ(m_list.GetLastLoadReport().skippedBytes, 0u);
    EXPECT_EQ(m_list.GetLastLoadReport().notice, "");
}

// --- Workers that cannot be started ------------------------------------------------------------------

TEST_F(DataFileTest, AuctionsWhoseWorkersCannotStartAreNamedAndKept) {
    FileBytes f;
    f.Raw("QZB1.0.6.003\n").Group("Root", 0, 3);
    for (const char* number : {"111", "222", "333"})
        f.Str(number)
            .Str("t")
            .U32(0)
            .F32(1)
            .Str("")
            .Str("$")
            .F32(0)
            .Str("")
            .Str("")
            .Str("")
            .F32(0)
            .I32(0)
            .I32(0)
            .I32(0)
            .I32(-1);
    const std::string path = m_dir.file("list.qzb");
    WriteFile(path, f.str());

    // Only 222 may start. The refused auctions stand before and after it, so a failed start must
    // not end the pass over the rest.
    m_list.SetWorkerStartHook([](const CEbayItemThread& item) { return item.GetItemNumber() == "222"; });
    // Still a success: the file was read, and what did not start is told through the report and
    // the message.
    ASSERT_TRUE(m_list.LoadAuctionFile(path));

    // The caller learns which auctions will not bid, and so does the user.
    const auto& notStarted = m_list.GetLastLoadReport().notStarted;
    ASSERT_EQ(notStarted.size(), 2u);
    EXPECT_EQ(notStarted[0].first, "111");
    EXPECT_EQ(notStarted[1].first, "333");
    const std::string& error = m_list.GetLastError();
    EXPECT_NE(error.find("2 auctions could not be started and will not bid"), std::string::npos) << error;
    EXPECT_NE(error.find("111 (no thread could be created)"), std::string::npos) << error;
    EXPECT_NE(error.find("333 ("), std::string::npos) << error;
    EXPECT_EQ(error.find("222"), std::string::npos) << error;
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0], error);

    // They stay on the list, so that a save keeps them; the one that started runs.
    ASSERT_EQ(m_made.size(), 3u);
    EXPECT_FALSE(m_made[0]->IsThreadRunning());
    EXPECT_TRUE(m_made[1]->IsThreadRunning());
    EXPECT_FALSE(m_made[2]->IsThreadRunning());
    EXPECT_EQ(m_list.GetRoot()->GetLeafCount(true), 3);
    // The same bytes come out as went in, so a failed start changes nothing that is saved.
    EXPECT_EQ(m_list.SaveAuctionData(), f.str());

    // A load whose workers all start says nothing.
    CAuctionList clean;
    clean.SetItemFactory([] { return std::make_shared<TestItem>(); });
    ASSERT_TRUE(clean.LoadAuctionFile(path));
    EXPECT_EQ(clean.GetLastError(), "");
    EXPECT_TRUE(clean.GetLastLoadReport().notStarted.empty());
}

// --- The data folder ---------------------------------------------------------------------------------

TEST_F(DataFileTest, LoadWithADataFolderFindsThumbnailsAndOpensNoLog) {
    qbtest::TempDir data;
    std::filesystem::create_directories(data.file("Logs"));
    std::filesystem::create_directories(data.file("Thumbs"));
    WriteFile(data.file("Thumbs/111.jpg"), "a picture");
    // Opening a pipe to read would wait for a writer, so the search has to look at the kind of
    // file and not just at its name.
    ASSERT_EQ(mkfifo(data.file("Thumbs/222.jpg").c_str(), 0600), 0);  // not a picture file
    const std::string oldStartDir = theSettings.GetString(Setting::StartDir);
    theSettings.SetString(Setting::StartDir, data.path());

    FileBytes f;
    f.Raw("QZB1.0.6.003\n").Group("Root", 0, 3);
    for (const char* number : {"111", "222", "333"})
        f.Str(number)
            .Str("t")
            .U32(0)
            .F32(1)
            .Str("")
            .Str("$")
            .F32(0)
            .Str("")
            .Str("")
            .Str("")
            .F32(0)
            .I32(0)
            .I32(0)
            .I32(0)
            .I32(-1);
    const bool loaded = m_list.LoadAuctionData(f.str(), "list.qzb", false);
    // The settings are global, so the old folder is put back before the first ASSERT. One that
    // failed earlier would leave the test, and later tests would run with the temporary folder.
    theSettings.SetString(Setting::StartDir, oldStartDir);

    ASSERT_TRUE(loaded) << m_list.GetLastError();
    ASSERT_EQ(m_made.size(), 3u);
    EXPECT_EQ(m_made[0]->GetThumbnailPath(), data.file("Thumbs/111.jpg"));
    // For 222 there is only the pipe and for 333 no file at all; both end without a thumbnail.
    EXPECT_EQ(m_made[1]->GetThumbnailPath(), "");
    EXPECT_EQ(m_made[2]->GetThumbnailPath(), "");
    // Only the auction that found its thumbnail wrote a line; the others wait for their first.
    EXPECT_EQ(FolderEntries(data.file("Logs")), std::vector<std::string>{"111.log"});
    // Auction 333 has its opening line ready although its log file does not exist yet.
    EXPECT_TRUE(m_made[2]->GetLogFile().HasOpeningLine());
}

// --- Files that are not regular files ------------------------------------------------------------

TEST_F(DataFileTest, NamedPipeOrFolderIsRefusedWithoutWaiting) {
    // A pipe without a writer blocks a plain open for reading, and a folder has no bytes to read.
    // Both have to be recognised by their kind before the contents are asked for.
    const std::string pipe = m_dir.file("pipe.qzb");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string folder = m_dir.file("folder.qzb");
    std::filesystem::create_directory(folder);

    for (const std::string& path : {pipe, folder}) {
        SCOPED_TRACE(path);
        CAuctionList list;
        std::vector<std::string> messages;
        list.SetMessageHandler([&](const std::string& text) { messages.push_back(text); });
        // Runs on another thread, so that a load that hangs shows up as a failure after ten
        // seconds and does not stop the whole test run.
        auto load = std::async(std::launch::async, [&] { return list.LoadAuctionFile(path, false); });
        if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the load waits for a writer";
            // Let the reader go: a writer appears and leaves at once.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            // A non-blocking open for writing fails when nobody has the pipe open for reading, so
            // there may be nothing to close. When it works, closing gives the waiting reader its
            // end of file.
            if (fd >= 0) ::close(fd);
        }
        // Waits for the load to end before messages is read, since its thread writes to that
        // vector.
        EXPECT_FALSE(load.get());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("'" + path + "' could not be loaded: it is not a regular file"), std::string::npos)
            << messages[0];
        EXPECT_TRUE(list.IsSaveBlocked(path));
    }
}

// --- Temporary files of saves that died ------------------------------------------------------------

TEST_F(DataFileTest, StaleTemporaryFilesOfThisFileAreRemovedAtTheNextSaveOrLoad) {
    // Only regular files of this user named "<data file>.tmp.<6 letters or digits>" go.
    const std::vector<std::string> stale = {"list.qzb.tmp.AbC123", "list.qzb.tmp.zzzzzz", "list.qzb.tmp.000000"};
    const bool asRoot = ::geteuid() == 0;
    // Names close to the pattern that must stay: a tail too short or too long, one with a hyphen,
    // the temporary files of other data files, and a backup.
    const std::vector<std::string> notOurs = {"list.qzb.tmp.AbC12",   "list.qzb.tmp.AbC1234", "list.qzb.tmp.ab-12",
                                              "other.qzb.tmp.AbC123", "xlist.qzb.tmp.AbC123", "list.qzb.bak"};
    struct Trigger {
        const char* name;
        std::function<void(CAuctionList&, const std::string&)> run;
    };
    const Trigger triggers[] = {
        {"save",
         [](CAuctionList& list, const std::string& path) {
             EXPECT_TRUE(list.SaveAuctionFile(path));
         }},
        {"load",
         [](CAuctionList& list, const std::string& path) {
             EXPECT_TRUE(list.LoadAuctionFile(path, false));
         }},
    };
    for (const Trigger& t : triggers) {
        SCOPED_TRACE(t.name);
        qbtest::TempDir dir;
        // The load needs a file it can read. The save replaces it with the same bytes, as the list
        // is empty.
        WriteFile(dir.file("list.qzb"), kEmptyList);
        for (const std::string& name : stale) WriteFile(dir.file(name), "half a list");
        for (const std::string& name : notOurs) WriteFile(dir.file(name), "not ours");
        WriteFile(dir.file("target"), "a file a link points to");
        // The names of this link, of the folder below and of the other user's file all fit the
        // pattern. They stay because of what they are, so the name alone must not decide.
        std::filesystem::create_symlink(dir.file("target"), dir.file("list.qzb.tmp.Link00"));
        std::filesystem::create_directory(dir.file("list.qzb.tmp.Dir000"));
        if (asRoot) {
            WriteFile(dir.file("list.qzb.tmp.Other0"), "another user's");
            ASSERT_EQ(::chown(dir.file("list.qzb.tmp.Other0").c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
        }

        CAuctionList list;
        t.run(list, dir.file("list.qzb"));
        std::vector<std::string> left = FolderEntries(dir.path());
        std::sort(left.begin(), left.end());
        std::vector<std::string> expected = notOurs;
        for (const char* name : {"list.qzb", "target", "list.qzb.tmp.Link00", "list.qzb.tmp.Dir000"})
            expected.emplace_back(name);
        if (asRoot) expected.emplace_back("list.qzb.tmp.Other0");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
        if (std::string(t.name) == "load") {
            // These are the three names in stale; the link, the folder and the other user's file
            // are not counted.
            EXPECT_EQ(list.GetLastLoadReport().staleTempFilesRemoved, 3);
        }
    }
    // Comes after both triggers have been checked, so the skip hides nothing found above and just
    // says which part was not tried.
    if (!asRoot)
        GTEST_SKIP() << "the rest passed; a temporary file of another user was not tried: only root can give "
                        "a file to another user (chown)";
}

// --- Save failures say what happened --------------------------------------------------------------

// Writes past `bytes` fail with EFBIG (as a full disk fails with ENOSPC) for the life of the
// object, instead of killing the process.
class ScopedFileSizeLimit {
public:
    // The signal is ignored before the limit goes down, because by default it ends the process.
    // Only the soft limit is lowered, so that it can be raised again without special rights.
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit() {
        // The reverse order of the constructor: the limit goes back first, so there is no moment
        // with the low limit and the old handler.
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    // A copy would put the old limit and handler back a second time, perhaps while another object
    // still needs its own.
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

TEST_F(DataFileTest, SaveThatRunsOutOfSpaceSaysTheOldFileIsKept) {
    // A hundred comments of 100 characters come to more than 10000 bytes, well past the limit of
    // 4096, so the write must fail part of the way.
    for (int i = 0; i < 100; ++i) {
        auto item = TestItem::Make(std::to_string(7000 + i));
        item->SetComments(std::string(100, 'c'));
        m_list.GetRoot()->AddLeaf(item);
    }
    const std::string path = m_dir.file("list.qzb");
    WriteFile(path, kEmptyList);
    const std::string fresh = m_dir.file("fresh.qzb");
    m_list.SetModified(true);
    // The results are kept and checked after the block, since the limit holds for whatever file
    // the process writes, test output sent to a file included.
    bool saved = true;
    bool savedFresh = true;
    std::string freshText;
    {
        ScopedFileSizeLimit limit(4096);
        saved = m_list.SaveAuctionFile(path);
        // There is no earlier file at this path, so the text has to end differently from that of a
        // save over an old file.
        savedFresh = m_list.SaveAuctionFile(fresh);
        freshText = m_list.GetLastError();
    }
    EXPECT_FALSE(saved);
    EXPECT_FALSE(savedFresh);
    EXPECT_NE(freshText.find("No file was made there; the list is kept only in the running program."),
              std::string::npos)
        << freshText;
    EXPECT_EQ(ReadFile(path), kEmptyList);
    EXPECT_TRUE(m_list.IsModified());
    EXPECT_EQ(FolderEntries(m_dir.path()), std::vector<std::string>{"list.qzb"});

    m_list.SetModified(true);
    {
        // The same save again, now as the last one, so that GetLastError below belongs to it.
        ScopedFileSizeLimit limit(4096);
        EXPECT_FALSE(m_list.SaveAuctionFile(path));
    }
    const std::string& text = m_list.GetLastError();
    EXPECT_EQ(text.find(".tmp."), std::string::npos) << text;  // the temporary file is gone: not named
    EXPECT_NE(text.find("The list could not be saved to '" + path + "': writing it failed: "), std::string::npos)
        << text;
    EXPECT_NE(text.find("The previous file '" + path + "' is unchanged"), std::string::npos) << text;
    // What is kept where: nothing is said to be safe that goes when the program ends.
    EXPECT_EQ(text.find("nothing was lost"), std::string::npos) << text;
    EXPECT_NE(text.find("' is unchanged and holds the list as last saved; the changes since then are kept only in the "
                        "running program."),
              std::string::npos)
        << text;

    ASSERT_TRUE(m_list.SaveAuctionFile(path));  // without the limit the same save goes through
}

// The data file's place taken by a folder: the save says the folder was left as it is and where
// the list is kept, and claims no previous file.
TEST_F(DataFileTest, SaveOverAFolderSaysItWasLeftAndWhereTheListIsKept) {
    const std::string path = m_dir.file("list.qzb");
    // A rename cannot put a file in the place of a folder, so the save fails. No list was in that
    // place, so the text has none to call unchanged.
    std::filesystem::create_directory(path);
    m_list.SetModified(true);
    ASSERT_FALSE(m_list.SaveAuctionFile(path));
    const std::string& text = m_list.GetLastError();
    EXPECT_NE(text.find("'" + path +
                        "' is no file (a folder or another kind) and was left as it is; the list is kept "
                        "only in the running program."),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("previous file"), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_TRUE(m_list.IsModified());
}

// --- Round trip -----------------------------------------------------------------------------------------

TEST_F(DataFileTest, ListWithManyGroupsAndAuctionsReadsBackTheSame) {
    for (int g = 0; g < 5; ++g) {
        const std::string name = "Group " + std::to_string(g);
        // Groups 1 and 3 go under Group 0, groups 2 and 4 under the root, so Group 0 has to be
        // made first. The tree thus has two levels of groups to read back.
        ASSERT_TRUE(m_list.AddGroup(g % 2 ? "Group 0" : "Root", name));
        CGroup* group = m_list.FindGroup(name);
        group->SetAllowedWins(g);
        for (int i = 0; i < 7; ++i) {
            // Numbers and flags differ for all 35 auctions: the numbers run from 100000 to 100406
            // and the flags from 0 to 34, so two that changed places would show.
            auto item = TestItem::Make(std::to_string(100000 + g * 100 + i), static_cast<uint32_t>(g * 7 + i));
            // The lengths 250 to 256 cross the point between 254 and 255 at which the form of the
            // length changes.
            item->SetTitle(std::string(static_cast<std::size_t>(250 + i), 'T'));
            // A byte above 0x7F and percent signs must come through as they are, neither converted
            // nor taken for a format.
            item->SetComments("comment \x80 %%");
            item->AddShippingOption(Option(static_cast<float>(i), "Here", "Post", "Domestic"));
            group->AddLeaf(item);
        }
    }
    const std::string data = m_list.SaveAuctionData();
    CAuctionList back;
    ASSERT_TRUE(back.LoadAuctionData(data, "round.qzb", false)) << back.GetLastError();
    // Comparing the bytes of a second save covers the saved fields of the whole tree at once. A
    // field that neither the reader nor the writer handled would not show here.
    EXPECT_EQ(back.SaveAuctionData(), data);
    EXPECT_EQ(back.GetRoot()->GetLeafCount(true), 35);
}

}  // namespace
