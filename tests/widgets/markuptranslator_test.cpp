// The notification markup's translation into Qt rich text, and what the rendered document makes
// of it (links, pictures, text).
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include "platform/widgets/ImageRegistry.h"
#include "platform/widgets/MarkupTranslator.h"
#include "platform/widgets/MarkupView.h"

using platform::widgets::ImageRegistry;
using platform::widgets::IsOpenableAddress;
using platform::widgets::MarkupDocument;
using platform::widgets::TranslateMarkup;

namespace {

struct TranslationCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores; GoogleTest refuses other names.
    const char* name;
    const char* markup;
    // Compared character for character, so the order of attributes and the defaults count too. A
    // table without cellpadding gets 2 and one that says 5 keeps it; cellspacing is 0 and each
    // cell gets valign="middle".
    const char* expected;
};

class MarkupTranslationTest : public ::testing::TestWithParam<TranslationCase> {};

// The result must be balanced even when the markup is not. In "<b><i>x</b>y</i>" the "</b>" closes
// the inner "<i>" first and then "<b>"; the later "</i>" finds nothing open and is dropped, which
// gives "<b><i>x</i></b>y". A cell is a limit to this: a "</b>" inside it does not reach a "<b>"
// opened outside the table, so that one stays open until the end. A new cell, row or link closes
// the one before it.
TEST_P(MarkupTranslationTest, TranslatesToBalancedRichText) {
    EXPECT_EQ(TranslateMarkup(QString::fromUtf8(GetParam().markup)).toStdString(), GetParam().expected);
}

// The line cases rest on one rule: a break ends a line, and a rule, table or heading has already
// ended its own. In "<hr><br><br>text" the first break therefore goes, and the second must leave
// an empty line, written "&nbsp;<br>" so that it has height. Just before a block a break goes as
// well, since the block starts a new line anyway: between two tables the same two breaks leave
// only "&nbsp;". With three breaks between rules the first and last go, and "&nbsp;<br>" remains,
// which makes two empty lines.
const TranslationCase kTranslationCases[] = {
    // plain tags
    {"BoldItalic", "<b>x</b> <i>y</i>", "<b>x</b> <i>y</i>"},
    {"TagNamesAnyCase", "<B>x</B>", "<b>x</b>"},
    {"BreakAndRule", "a<br>b<hr>c<br/>d", "a<br>b<hr>c<br>d"},
    {"Heading", "<h3>Title</h3>", "<h3>Title</h3>"},
    {"FontColourAndSize", "<font color=red size=3>x</font>", "<font color=\"red\" size=\"3\">x</font>"},
    {"FontHexColour", "<font color=\"#FF8000\">x</font>", "<font color=\"#FF8000\">x</font>"},
    {"CentreAndRight", "<center>c</center><right>r</right>",
     "<div align=\"center\">c</div><div align=\"right\">r</div>"},
    {"Table", "<table border=1 cellpadding=5><tr><td colspan = 2 width=30 bgcolor=white>x</td></tr></table>",
     "<table border=\"1\" cellpadding=\"5\" cellspacing=\"0\"><tr><td valign=\"middle\" colspan=\"2\" "
     "width=\"30\" bgcolor=\"white\">x</td></tr></table>"},
    {"VcenterDropped", "<vcenter>x", "x"},
    {"UnknownTagDroppedTextKept", "<blink>x</blink><script>y</script>", "xy"},
    // attribute spellings
    {"QuotedWithBlanks", "<font color = \"blue\" >x</font>", "<font color=\"blue\">x</font>"},
    {"UnquotedWithBlanks", "<font color= green>x</font>", "<font color=\"green\">x</font>"},
    {"QuotedGreaterThan", "<a msg=\"a>b\">x</a>", "<a href=\"msg:a&gt;b\">x</a>"},
    {"BadAttributeValuesDropped", "<font color=\"red\" onclick=x size=big>x</font>", "<font color=\"red\">x</font>"},
    {"ColourWithQuoteRefused", "<font color='red'>x</font>", "<font>x</font>"},
    // unbalanced
    {"OpenAtEndClosed", "<b>x<i>y", "<b>x<i>y</i></b>"},
    {"StrayCloseDropped", "x</b></font>y", "xy"},
    {"OverlapClosesInner", "<b><i>x</b>y</i>", "<b><i>x</i></b>y"},
    {"CellClosesPreviousCell", "<table><tr><td>a<td>b</table>",
     "<table cellpadding=\"2\" cellspacing=\"0\"><tr><td valign=\"middle\">a</td><td "
     "valign=\"middle\">b</td></tr></table>"},
    {"RowClosesPreviousRow", "<table><tr><td>a<tr><td>b</table>",
     "<table cellpadding=\"2\" cellspacing=\"0\"><tr><td valign=\"middle\">a</td></tr><tr><td "
     "valign=\"middle\">b</td></tr>"
     "</table>"},
    {"FormattingCloseStaysInCell", "<b><table><tr><td>x</b>y</td></tr></table>z",
     "<b><table cellpadding=\"2\" cellspacing=\"0\"><tr><td valign=\"middle\">xy</td></tr></table>z</b>"},
    {"UnbalancedVcenterInNotice", "<table><tr><td><vcenter>t</td><td><right>r</right><vcenter></td></tr></table>",
     "<table cellpadding=\"2\" cellspacing=\"0\"><tr><td valign=\"middle\">t</td><td valign=\"middle\"><div "
     "align=\"right\">r</div></td></tr></table>"},
    // lines: a break ends its line; a block stands on lines of its own
    {"BreakAfterRuleEndsTheRulesLine", "<hr><br>text", "<hr>text"},
    {"TwoBreaksAfterRuleOneEmptyLine", "<hr><br><br>text", "<hr>&nbsp;<br>text"},
    {"BreakBeforeRuleDropped", "a<br><hr>b", "a<hr>b"},
    {"TwoBreaksBeforeTableOneEmptyLine", "failed:<br><br><table><tr><td>x</table>",
     "failed:<br><table cellpadding=\"2\" cellspacing=\"0\"><tr><td valign=\"middle\">x</td></tr></table>"},
    {"BreakAfterTableEndsTheTablesLine", "<table><tr><td>x</table><br>next",
     "<table cellpadding=\"2\" cellspacing=\"0\"><tr><td valign=\"middle\">x</td></tr></table>next"},
    {"TwoBreaksAfterTableOneEmptyLine", "<table><tr><td>x</table><br><br>next",
     "<table cellpadding=\"2\" cellspacing=\"0\"><tr><td valign=\"middle\">x</td></tr></table>&nbsp;<br>next"},
    {"TwoBreaksBetweenTablesOneEmptyLine", "<table><tr><td>x</table><br><br><table><tr><td>y</table>",
     "<table cellpadding=\"2\" cellspacing=\"0\"><tr><td valign=\"middle\">x</td></tr></table>&nbsp;<table "
     "cellpadding=\"2\" cellspacing=\"0\"><tr><td valign=\"middle\">y</td></tr></table>"},
    {"ThreeBreaksBetweenRulesTwoEmptyLines", "<hr><br><br><br><hr>", "<hr>&nbsp;<br><hr>"},
    {"NoticeHintAfterTable", "<table><tr><td>x</td></tr></table><br><hr><br><font size=3>hint</font>",
     "<table cellpadding=\"2\" cellspacing=\"0\"><tr><td valign=\"middle\">x</td></tr></table><hr><font "
     "size=\"3\">hint</font>"},
    {"BreakAtCellEndDropped", "<table><tr><td>a<br></td><td>b<br><br></td></tr></table>",
     "<table cellpadding=\"2\" cellspacing=\"0\"><tr><td valign=\"middle\">a</td><td valign=\"middle\">b<br></td>"
     "</tr></table>"},
    {"BreakAtCellStartKept", "<table><tr><td><br>a</td></tr></table>",
     "<table cellpadding=\"2\" cellspacing=\"0\"><tr><td valign=\"middle\"><br>a</td></tr></table>"},
    {"BreakAfterHeadingEndsItsLine", "<h3>Won</h3><br>text", "<h3>Won</h3>text"},
    {"BreakMovesPastTheEndOfAFormat", "<b>x<br></b>y", "<b>x</b><br>y"},
    {"TrailingBreaksLoseTheLast", "a<br><br>", "a<br>"},
    {"BreakBeforePictureKept", "a<br><icon idres=1>", "a<br><img src=\"qbimage:idres/1\">"},
    // text and entities
    {"EntitiesKept", "a &gt; b &amp; c &lt; &quot;", "a &gt; b &amp; c &lt; &quot;"},
    {"BulletEntity", "&bull; x", "&#8226; x"},
    {"NumericEntity", "&#169;", "&#169;"},
    {"LoneAmpersandEscaped", "R&D & co &unknown;", "R&amp;D &amp; co &amp;unknown;"},
    {"StrayAngleBracketsEscaped", "1 < 2 > 0 <", "1 &lt; 2 &gt; 0 &lt;"},
    {"NoNameNoTag", "< b>x<>", "&lt; b&gt;x&lt;&gt;"},
    // links
    {"MessageLink", "<a msg = \"log_balloon_close\">x</a>", "<a href=\"msg:log_balloon_close\">x</a>"},
    {"HttpLink", "<a href=http://example.com/a?b=1&c=2>x</a>", "<a href=\"http://example.com/a?b=1&amp;c=2\">x</a>"},
    {"HttpsLink", "<a href=\"https://example.com/\">x</a>", "<a href=\"https://example.com/\">x</a>"},
    {"FileLinkShownAsText", "<a href=\"file:///etc/passwd\">x</a>", "x"},
    {"JavascriptLinkShownAsText", "<a href=\"javascript:alert(1)\">x</a>", "x"},
    {"RelativeLinkShownAsText", "<a href=\"/etc\">x</a>", "x"},
    {"LinkNotNested", "<a msg=a>x<a msg=b>y</a>", "<a href=\"msg:a\">x</a><a href=\"msg:b\">y</a>"},
    {"AttributeQuoteEscaped", "<a msg=\"a&quot;b\">x</a>", "<a href=\"msg:a&amp;quot;b\">x</a>"},
    // pictures
    {"IconById", "<icon idres=128 width=16 height=16>", "<img src=\"qbimage:idres/128\" width=\"16\" height=\"16\">"},
    {"IconStyleIgnored", "<icon idres=181 width=16 height=16 style=g hotstyle>",
     "<img src=\"qbimage:idres/181\" width=\"16\" height=\"16\">"},
    {"BitmapWithMask", "<bmp idres=188 mask=#FFFFFF style=g hotstyle>", "<img src=\"qbimage:idres/188?mask=FFFFFF\">"},
    {"BitmapByHandle", "<bmp handle=0x1A2b>", "<img src=\"qbimage:handle/1a2b\">"},
    {"IconBadHandleDropped", "<icon handle=\"zz\">x", "x"},
    {"BitmapHandleZeroDropped", "<bmp handle=0x0>x", "x"},
    {"ImageListIndex", "<ilst index = \"13\">", "<img src=\"qbimage:ilst/13\">"},
    {"ImageWithoutNameDropped", "<icon width=16>", ""},
};

// The last argument names each test after its case instead of its position, so a failure can be
// found, and run alone, by that name, and adding a case in the middle renames no other.
INSTANTIATE_TEST_SUITE_P(Cases, MarkupTranslationTest, ::testing::ValuesIn(kTranslationCases),
                         [](const auto& param) { return std::string(param.param.name); });

// The scheme counts in either case, and a host must follow it: "http:/relative" has the right
// scheme but only a path, and "example.com" has no scheme at all, so both are refused.
TEST(OpenableAddressTest, OnlyAbsoluteHttpAndHttps) {
    const struct {
        const char* address;
        bool openable;
    } cases[] = {
        {"http://example.com", true},
        {"https://example.com/a?b", true},
        {"HTTPS://example.com/", true},
        {"ftp://example.com/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:someone@example.com", false},
        {"http:/relative", false},
        {"example.com", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsOpenableAddress(QString::fromUtf8(c.address)), c.openable) << c.address;
}

// The translated text as the document renders it: the plain text, and the images it found.
class MarkupDocumentTest : public ::testing::Test {
protected:
    // The registry is one object for the whole process, so pictures set by one test would
    // otherwise be found by the next. TearDown runs even when an assertion ends a test early.
    void TearDown() override { ImageRegistry::Instance().Clear(); }

    // The picture loaded for a name that finds nothing: one transparent pixel.
    static bool DrawsNothing(const QImage& image) {
        // The size is compared first. A null image measures 0 by 0 and fails here, so the check
        // tells a picture that draws nothing from no picture at all.
        return image.size() == QSize(1, 1) && image.pixelColor(0, 0).alpha() == 0;
    }
    // RGB32 has no alpha channel, so these pictures are opaque, and transparency seen in a loaded
    // one was added on the way.
    static QImage Solid(QColor colour, int width = 4, int height = 4) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    }

    // The resources that the document's images name, as it loads them.
    static QImage ImageIn(MarkupDocument& document, const QString& name) {
        // The name is the address that the translation writes into "src". A document that gives no
        // image for it yields a null QImage here.
        return document.resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>();
    }
};

TEST_F(MarkupDocumentTest, TextShowsAsWritten) {
    MarkupDocument document;
    // Covers both ways an ampersand is written, "&amp;" and the bare one in "R&D", and both must
    // show as "&". The blank before the break stays, and toPlainText gives the break as a newline.
    document.SetMarkup(QStringLiteral("<b>Seller</b>: A&amp;B &bull; <i>1 &lt; 2</i> R&D <br>next"));
    EXPECT_EQ(document.toPlainText(), QStringLiteral("Seller: A&B \u2022 1 < 2 R&D \nnext"));
}

TEST_F(MarkupDocumentTest, PicturesComeFromTheRegistry) {
    ImageRegistry& registry = ImageRegistry::Instance();
    registry.SetResource(128, Solid(Qt::red));
    // Handles name the program's own table of pictures, reached through the lookup.
    const quint64 handle = 0x1f;
    bool present = true;
    // Holds `present` and `handle` by reference, so clearing the flag later changes the answer
    // without a new lookup. A null image is its way to say that there is no such picture.
    registry.SetHandleLookup([&](quint64 h) { return h == handle && present ? Solid(Qt::blue) : QImage(); });
    QImage strip(36, 12, QImage::Format_RGB32);
    strip.fill(Qt::white);
    strip.fill(Qt::white);
    // At 12 pixels each, the strip of 36 holds the pictures 0 to 2. Only the last, x from 24 to
    // 35, is green, so a wrong offset would show white; index 3 would begin at x = 36, where the
    // strip ends.
    for (int y = 0; y < 12; ++y)
        for (int x = 24; x < 36; ++x) strip.setPixelColor(x, y, Qt::green);
    registry.SetImageList(strip, 12);

    MarkupDocument document;
    document.SetMarkup(
        QStringLiteral("<icon idres=128><bmp handle=0x%1><ilst index=2><ilst index=3>").arg(handle, 0, 16));
    EXPECT_EQ(ImageIn(document, "qbimage:idres/128").pixelColor(0, 0), QColor(Qt::red));
    EXPECT_EQ(ImageIn(document, QStringLiteral("qbimage:handle/%1").arg(handle, 0, 16)).pixelColor(0, 0),
              QColor(Qt::blue));
    const QImage listImage = ImageIn(document, "qbimage:ilst/2");
    // The size shows that one picture was cut out, not that the whole strip came back.
    EXPECT_EQ(listImage.size(), QSize(12, 12));
    EXPECT_EQ(listImage.pixelColor(0, 0), QColor(Qt::green));
    // What names nothing draws nothing (not the toolkit's missing-picture box).
    EXPECT_TRUE(DrawsNothing(ImageIn(document, "qbimage:ilst/3"))) << "past the strip's end";

    present = false;  // the picture is gone
    // A second document, because the first may have kept the picture it loaded, and would then not
    // show whether the lookup is asked again.
    MarkupDocument later;
    EXPECT_TRUE(DrawsNothing(ImageIn(later, QStringLiteral("qbimage:handle/%1").arg(handle, 0, 16))));
    // Done here, while the locals that the lookup refers to still exist; TearDown runs after they
    // are gone.
    registry.Clear();
}

// The mask travels in the address, after the id, and not with the registered picture. Of the two
// pixels, the white one equals FFFFFF and loses its alpha; the black one must stay as it was, and
// since comparing QColors includes alpha, it must also stay opaque.
TEST_F(MarkupDocumentTest, BitmapMaskMakesItsColourTransparent) {
    QImage image = Solid(Qt::white, 2, 1);
    image.setPixelColor(1, 0, Qt::black);
    ImageRegistry::Instance().SetResource(188, image);
    MarkupDocument document;
    // No markup is set: a document loads a picture by its address alone, whether or not its text
    // names it.
    const QImage masked = ImageIn(document, "qbimage:idres/188?mask=FFFFFF");
    EXPECT_EQ(masked.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(masked.pixelColor(1, 0), QColor(Qt::black));
}

TEST_F(MarkupDocumentTest, LoadsNothingButRegisteredPictures) {
    MarkupDocument document;
    document.SetMarkup(QStringLiteral("<icon idres=999>"));
    // An unknown id still gives an image, the transparent pixel, whereas the addresses below must
    // give no value at all.
    EXPECT_TRUE(DrawsNothing(ImageIn(document, "qbimage:idres/999")));
    // QTextDocument by itself would try to read a local file for such an address, so the refusal
    // has to come from MarkupDocument.
    EXPECT_FALSE(document.resource(QTextDocument::ImageResource, QUrl("file:///usr/share/pixmaps")).isValid());
    // Asked with another resource type, so the refusal is not limited to pictures.
    EXPECT_FALSE(document.resource(QTextDocument::StyleSheetResource, QUrl("http://example.com/x.css")).isValid());
}

}  // namespace
