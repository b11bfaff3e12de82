/*
 * Checks that HTML forms are read from page text, looked up, filled in, copied and turned into
 * post data or a text dump. A page goes through ParseHtmlForms, which fills the forms of a list,
 * and a form body alone goes through ParseInputs, which fills the inputs of one form. Lookups then
 * hand out pointers to what was parsed, SetInputValue changes a value in place, and the Build and
 * Dump methods read the current state. The larger tests run over tables of input and expected
 * text, so a new rule usually means a new row. Expected characters outside ASCII are single
 * Windows-1252 bytes, not UTF-8.
 */
#include "Quillbeam/engine/site/HtmlForm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// One line per form ("F name|method|action") and per input ("I name|type|value").
std::string Describe(const HtmlFormList& list) {
    // The fields are joined without escaping, so a name that holds the separator shows up as extra
    // bars: the name |a| with value b and no type gives "I |a|||b".
    std::string text;
    for (const auto& form : list.forms) {
        text += "F " + form->name + "|" + form->method + "|" + form->action + "\n";
        // Inputs follow their own form's line, so comparing the text also checks the order and
        // which form an input belongs to.
        for (const auto& input : form->inputs)
            text += "I " + input->name + "|" + input->type + "|" + input->value + "\n";
    }
    return text;
}

// The page and the expected text are std::string because a row may hold zero bytes. Such a row
// needs the s suffix on its literals, since a plain literal would be cut at the first zero.
struct PageCase {
    const char* what;
    std::string page;
    std::string forms;  // Describe of the parsed list
};

// The rows fix what counts as a form: a tag with at least one attribute and a closing tag
// somewhere after it. They also show what is left as written, such as a type of HIDDEN, which is
// not lowered.
TEST(HtmlFormListTest, ParsesPages) {
    // Quotes decide where a tag ends. In name="x value=1> the quote has no partner, so the value
    // runs to the > and the name becomes "x value=1", leaving the value attribute empty. An
    // unquoted value ends at white space or >, so value=1/> yields "1/". The expected text of the
    // entity row is split after \xA0 because a hex escape takes as many hex digits as follow, and
    // the A and B would be read as part of it.
    const PageCase cases[] = {
        {"every kind of input",
         "<html><body><form name=\"SignInForm\" method=\"post\" action=\"https://signin.example.test/ws\">"
         "<input type=\"hidden\" name=\"h\" value=\"1\">"
         "<input type=\"text\" name=\"userid\" value=\"\">"
         "<input type=\"password\" name=\"pass\" value=\"\">"
         "<input type=\"checkbox\" name=\"keep\" value=\"on\">"
         "<input type=\"submit\" name=\"go\" value=\"Sign in\">"
         "</form></body></html>",
         "F SignInForm|post|https://signin.example.test/ws\n"
         "I h|hidden|1\nI userid|text|\nI pass|password|\nI keep|checkbox|on\nI go|submit|Sign in\n"},
        {"attributes in any order and letter case",
         "<FORM ACTION='/x' Name=\"F2\" METHOD=post><INPUT VALUE=\"v\" NAME=\"n\" TYPE=\"HIDDEN\"></FORM>",
         "F F2|post|/x\nI n|HIDDEN|v\n"},
        {"double, single and unquoted values",
         "<form name=f><input name='a' value=\"b\" type=text><input name=c value=d/e></form>",
         "F f||\nI a|text|b\nI c||d/e\n"},
        {"white space around = and line breaks inside tags",
         "<form\n name = \"f\"\r\n\taction =\t'/go'\n><input\tname\n=\nx type= hidden\n></form\n>",
         "F f||/go\nI x|hidden|\n"},
        {"a > inside a quoted value does not end the tag",
         "<form name=\"f\" action=\"/a?x>1\"><input name=\"q\" value=\"a>b\" type=\"text\"></form>",
         "F f||/a?x>1\nI q|text|a>b\n"},
        {"a quoted value keeps the other kind of quote",
         "<form name=f><input name=\"d\" value=\"it's\"><input name='s' value='say \"hi\"'></form>",
         "F f||\nI d||it's\nI s||say \"hi\"\n"},
        {"| is no quote", "<form name=f><input name=|a| value=\"b\"></form>", "F f||\nI |a|||b\n"},
        {"a missing attribute is empty, not the previous tag's",
         "<form name=\"one\" method=\"post\" action=\"/one\"><input name=\"a\" type=\"hidden\" value=\"1\">"
         "<input type=\"text\"><input name=\"c\"></form>"
         "<form name=\"two\"><input value=\"2\"></form>",
         "F one|post|/one\nI a|hidden|1\nI |text|\nI c||\nF two||\nI ||2\n"},
        {"an attribute named inside another value is not read",
         "<form name=f><input title=\" name='evil' \" data-name=\"x\" name=\"good\"></form>", "F f||\nI good||\n"},
        {"the first of two attributes of one name wins",
         "<form name=f name=g><input name=\"a\" NAME=\"b\" value=1 value=2></form>", "F f||\nI a||1\n"},
        {"attributes without a value and self-closing tags",
         "<form name=f><input disabled name=\"x\" /><input name=y type=hidden value=1/><input name=z value=></form>",
         "F f||\nI x||\nI y|hidden|1/\nI z||\n"},
        {"entities in values, not in names",
         "<form name=\"a&amp;b\" action=\"/p?x=1&amp;y=2\"><input n&amp;me=\"q\" name=\"&lt;n&gt;\" "
         "value=\"&quot;&apos;&nbsp;&#65;&#x42;&eacute;&euro;&#150;&#x20AC;\"></form>",
         "F a&b||/p?x=1&y=2\nI <n>||\"'\xA0"
         "AB\xE9\x80\x96\x80\n"},
        {"several forms in page order",
         "<p>text</p><form name=\"a\"><input name=x></form><div><form name=\"b\" action=/b></form></div>"
         "<form name=\"a\"><input name=y></form>",
         "F a||\nI x||\nF b||/b\nF a||\nI y||\n"},
        {"closing tag in any case, with white space", "<form name=f><input name=x></FORM ><form name=g></Form\t>",
         "F f||\nI x||\nF g||\n"},
        {"inputs outside forms belong to none", "<input name=x><form name=f></form><input name=y>", "F f||\n"},
        {"a form without closing tag is not read", "<form name=f><input name=x>", ""},
        {"a form after a closed one without its own closing tag", "<form name=f></form><form name=g><input name=x>",
         "F f||\n"},
        {"the first form without closing tag takes the second's",
         "<form name=\"a\"><input name=\"x\"><form name=\"b\"><input name=\"y\"></form>", "F a||\nI x||\nI y||\n"},
        {"a form tag without attributes is not read", "<form><input name=x></form><form  ><input name=y></form>", ""},
        {"an input tag without attributes is not read", "<form name=f><input><input ><input/><input name=x></form>",
         "F f||\nI x||\n"},
        {"a longer tag name is not a form or an input",
         "<formx name=a></form><form name=f><inputs name=x><input-x name=y></form>", "F f||\n"},
        {"a quote never closed ends at the next >", "<form name=f><input name=\"x value=1></form>",
         "F f||\nI x value=1||\n"},
        {"a value holding </form> is not the form's end", "<form name=f><input value=\"</form>\" name=x></form>",
         "F f||\nI x||</form>\n"},
        {"an unterminated input tag", "<form name=f><input name=x", ""},
        {"an unterminated form tag", "<form name=f", ""},
        {"a page ending inside an attribute", "<form name=", ""},
        {"a page ending after =", "<form name=f><input name= ", ""},
        {"a page ending at <", "text <", ""},
        {"a page ending at <form", "<form", ""},
        {"an empty page", "", ""},
        {"a page without forms", "<html><body><p>No forms</p></body></html>", ""},
        {"zero bytes are text", "<form name=\"a\0b\"><input name=x\0y></form>"s, "F a\0b||\nI x\0y||\n"s},
    };
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new list for each row keeps forms of an earlier page from hiding a parse that stores
        // nothing.
        HtmlFormList list;
        const int count = list.ParseHtmlForms(c.page);
        EXPECT_EQ(Describe(list), c.forms);
        // The return value must agree with what was stored, also when it is zero. The cast avoids
        // comparing signed with unsigned.
        EXPECT_EQ(count, static_cast<int>(list.forms.size()));
    }
}

TEST(HtmlFormListTest, ParseReplacesTheFormsAndClearEmpties) {
    HtmlFormList list;
    ASSERT_EQ(list.ParseHtmlForms("<form name=a></form><form name=b></form>"), 2);
    ASSERT_EQ(list.ParseHtmlForms("<form name=c></form>"), 1);
    EXPECT_EQ(Describe(list), "F c||\n");
    // A page without forms still empties the list, so the form c of the call before must be gone.
    EXPECT_EQ(list.ParseHtmlForms("none"), 0);
    EXPECT_TRUE(list.forms.empty());
    list.ParseHtmlForms("<form name=c></form>");
    list.ClearForms();
    EXPECT_TRUE(list.forms.empty());
    EXPECT_EQ(list.FindForm("c"), nullptr);
}

TEST(HtmlFormListTest, FindFormIsExactAndFindsTheFirst) {
    HtmlFormList list;
    list.ParseHtmlForms(
        "<form name=\"SignInForm\" action=\"/first\"></form>"
        "<form name=\"Other\" action=\"/other\"></form>"
        "<form name=\"SignInForm\" action=\"/second\"></form>");
    // Two forms share this name, and the action tells which of them was returned: the earlier one
    // on the page.
    const HtmlForm* form = list.FindForm("SignInForm");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->action, "/first");
    // Form names are matched by exact bytes, unlike tag and attribute names, which are read in any
    // letter case.
    EXPECT_EQ(list.FindForm("signinform"), nullptr);
    EXPECT_EQ(list.FindForm("SignInForm "), nullptr);
    EXPECT_EQ(list.FindForm(""), nullptr);
    // Going through a const reference makes sure that the lookup can also be called on a list that
    // must not be changed.
    const HtmlFormList& constList = list;
    ASSERT_NE(constList.FindForm("Other"), nullptr);
    EXPECT_EQ(constList.FindForm("Other")->action, "/other");
}

// Text before and after decoding. A reference that can't be decoded is expected back unchanged,
// with its & and any ; in place.
struct EntityCase {
    std::string text;
    std::string decoded;
};

TEST(HtmlFormTest, DecodesReferencesAndKeepsTheRest) {
    // Numbers reach the same byte by two ways: &#150; is taken as byte 0x96 itself, while &#x2013;
    // is the Unicode en dash, which the code page also holds at 0x96. Named references depend on
    // case: &AMP; is known but &Amp; is not, and &Eacute; differs from &eacute;. Decoding is a
    // single pass, so &amp;amp; becomes &amp; and is not decoded again.
    const EntityCase cases[] = {
        {"plain text", "plain text"},
        {"&amp;&lt;&gt;&quot;&apos;&nbsp;", "&<>\"'\xA0"},
        {"&AMP;&LT;&GT;&QUOT;", "&<>\""},
        {"&copy;&Eacute;&szlig;&yuml;&iexcl;", "\xA9\xC9\xDF\xFF\xA1"},
        {"&euro;&ndash;&mdash;&lsquo;&rsquo;&ldquo;&rdquo;&trade;&hellip;&Yuml;",
         "\x80\x96\x97\x91\x92\x93\x94\x99\x85\x9F"},
        {"&#65;&#0065;&#x41;&#X41;&#x0041;", "AAAAA"},
        {"&#233;&#xE9;&#xe9;", "\xE9\xE9\xE9"},
        {"&#128;&#150;&#x2013;&#x20AC;&#8364;", "\x80\x96\x96\x80\x80"},
        {"&#x4E2D;", "&#x4E2D;"},  // not in the code page
        {"&#0;&#x0;", "&#0;&#x0;"},
        {"&#1114112;&#x110000;&#99999999999999999999;", "&#1114112;&#x110000;&#99999999999999999999;"},
        {"&#;&#x;&#xZZ;&#12a;&#-1;", "&#;&#x;&#xZZ;&#12a;&#-1;"},
        {"&amp &lt x &#65 &", "&amp &lt x &#65 &"},  // no ";"
        {"&foo;&Amp;&nbspx;&averylongname;&;", "&foo;&Amp;&nbspx;&averylongname;&;"},
        {"&&amp;;&amp;amp;", "&&;&amp;"},
        {"a&", "a&"},
        {"&#", "&#"},
        {"&#x", "&#x"},
        {"&#65", "&#65"},
    };
    for (const EntityCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DecodeHtmlEntities(c.text), c.decoded);
    }
}

// Builds a form with fixed attributes around the given inputs. The constructor takes action,
// method and name in that order; all three are strings, so a swap would still compile.
HtmlForm ParsedForm(std::string_view body) {
    HtmlForm form("/post", "post", "f");
    form.ParseInputs(body);
    return form;
}

TEST(HtmlFormTest, ParseInputsReplacesTheInputs) {
    HtmlForm form("/a", "get", "f");
    EXPECT_EQ(form.ParseInputs("<input name=a><input name=b>"), 2);
    EXPECT_EQ(form.ParseInputs("<input name=c></form><input name=d>"), 2);  // a body has no end tag
    ASSERT_EQ(form.inputs.size(), 2u);
    EXPECT_EQ(form.inputs[0]->name, "c");
    EXPECT_EQ(form.inputs[1]->name, "d");
    EXPECT_EQ(form.ParseInputs(""), 0);
    EXPECT_TRUE(form.inputs.empty());
    // Parsing a body replaces the inputs only; the form's own attributes stay as the constructor
    // set them.
    EXPECT_EQ(form.action, "/a");
}

struct PostCase {
    const char* what;
    const char* body;
    const char* post;
};

// An input is posted when it has a name and its type is hidden, text, password or empty, with the
// type compared in any case. An empty value is still sent, as in "b=".
TEST(HtmlFormTest, BuildPostDataTakesWhatABrowserPosts) {
    // In the encoding row the value is first decoded to a&b=c+d%e f and the byte 0xE9, then
    // encoded byte by byte: & gives %26, = gives %3D, + gives %2B, % gives %25 and the last byte
    // %E9. A space becomes %20, not +, and names are encoded by the same rule.
    const PostCase cases[] = {
        {"hidden, submit and an empty text",
         "<input type=hidden name=a value=1><input type=submit name=s value=Go><input type=text name=b>", "a=1&b="},
        {"types in any case",
         "<input type=HIDDEN name=h value=1><input type=Text name=t value=2><input type=PassWord name=p value=3>",
         "h=1&t=2&p=3"},
        {"check boxes, radio buttons, buttons, images and files are left out",
         "<input type=checkbox name=c value=on checked><input type=radio name=r value=1>"
         "<input type=button name=b value=x><input type=image name=i><input type=file name=f>"
         "<input type=hidden name=k value=kept>",
         "k=kept"},
        {"an input without a type is text", "<input name=a value=1><input type=\"\" name=b value=2>", "a=1&b=2"},
        {"an input without a name is left out", "<input type=hidden value=1><input type=hidden name=a value=2>", "a=2"},
        {"decoded values are encoded again", "<input type=hidden name=\"x y\" value=\"a&amp;b=c+d%e f&#233;\">",
         "x%20y=a%26b%3Dc%2Bd%25e%20f%E9"},
        {"no inputs", "", ""},
    };
    for (const PostCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ParsedForm(c.body).BuildPostData(), c.post);
    }
}

TEST(HtmlFormTest, PostedValuesArePercentEncoded) {
    HtmlForm form = ParsedForm(
        "<input type=hidden name=token value=\"ab/cd==\"><input type=text name=userid>"
        "<input type=password name=pass><input type=submit value=Go>");
    // Values are set unencoded. Encoding happens when the post data is built, so a caller that
    // encoded first would get its % signs turned into %25.
    ASSERT_TRUE(form.SetInputValue("userid", "joe user@example.test"));
    ASSERT_TRUE(form.SetInputValue("pass", "p&s=w+o%r d \xE9\xFF~._-"));
    EXPECT_EQ(form.BuildPostData(),
              "token=ab%2Fcd%3D%3D&userid=joe%20user%40example.test&pass=p%26s%3Dw%2Bo%25r%20d%20%E9%FF~._-");

    const HtmlForm::PostFields expected = {
        {"token", "ab/cd=="}, {"userid", "joe user@example.test"}, {"pass", "p&s=w+o%r d \xE9\xFF~._-"}};
    // The fields hold the same inputs in the same order as the post data, but as raw name and
    // value pairs. A caller that sends them has to encode them itself.
    EXPECT_EQ(form.BuildPostFields(), expected);
}

TEST(HtmlFormTest, LookupsFindTheFirstOfAName) {
    HtmlForm form = ParsedForm("<input name=a value=1><input name=b value=2><input name=a value=3>");

    ASSERT_NE(form.FindInput("a"), nullptr);
    // The lookup returns the stored input itself rather than a copy, so the address has to be that
    // of the first element.
    EXPECT_EQ(form.FindInput("a"), form.inputs[0].get());
    EXPECT_EQ(form.FindInput("A"), nullptr);
    EXPECT_EQ(form.FindInput(""), nullptr);

    EXPECT_TRUE(form.SetInputValue("a", "new"));
    EXPECT_EQ(form.inputs[0]->value, "new");
    EXPECT_EQ(form.inputs[2]->value, "3");
    EXPECT_FALSE(form.SetInputValue("missing", "x"));
    // Setting a value under an unknown name reports false and must not add an input.
    EXPECT_EQ(form.inputs.size(), 3u);

    std::string value = "untouched";
    EXPECT_FALSE(form.GetInputValue("missing", value));
    // On failure the output string keeps what it held, so a caller can put a default there
    // beforehand.
    EXPECT_EQ(value, "untouched");
    EXPECT_TRUE(form.GetInputValue("b", value));
    EXPECT_EQ(value, "2");

    const HtmlForm& constForm = form;
    ASSERT_NE(constForm.FindInput("b"), nullptr);
    EXPECT_EQ(constForm.FindInput("b")->value, "2");
}

TEST(HtmlFormTest, CopiesAreDeepAndIndependent) {
    HtmlForm original = ParsedForm("<input type=hidden name=a value=1><input type=text name=b value=2>");
    HtmlForm copy("/old", "get", "old");
    // Gives the target an input of its own, so that an assignment which appended instead of
    // replacing would be noticed.
    copy.ParseInputs("<input name=gone>");
    copy = original;
    EXPECT_EQ(copy.name, "f");
    EXPECT_EQ(copy.method, "post");
    EXPECT_EQ(copy.action, "/post");
    EXPECT_EQ(copy.FindInput("gone"), nullptr);
    ASSERT_EQ(copy.inputs.size(), 2u);
    // The inputs are held through pointers. If both forms pointed to the same objects, a change
    // made through one would appear in the other.
    EXPECT_NE(copy.inputs[0].get(), original.inputs[0].get());

    copy.SetInputValue("a", "changed");
    EXPECT_EQ(original.inputs[0]->value, "1");
    EXPECT_EQ(copy.BuildPostData(), "a=changed&b=2");

    const HtmlForm constructed(original);
    EXPECT_EQ(constructed.BuildPostData(), "a=1&b=2");

    HtmlForm& self = copy;
    // Self-assignment has to keep the inputs; an assignment that cleared its target before copying
    // would lose them here.
    copy = self;
    EXPECT_EQ(copy.BuildPostData(), "a=changed&b=2");
}

TEST(HtmlFormTest, DumpListsTheFormAndHidesPasswords) {
    HtmlForm form = ParsedForm("<input type=text name=userid value=joe><input type=PASSWORD name=pass value=\"\">");
    EXPECT_EQ(form.DumpText(),
              "\n\nForm name: f, method: post, action: /post\n"
              "\tInput name: userid, type: text, value: joe\n"
              "\tInput name: pass, type: PASSWORD, value: \n");
    // An empty password is dumped as empty and any other as ***, so the dump shows whether one was
    // set without showing it. The type is PASSWORD here, so the masking can't depend on lower
    // case.
    form.SetInputValue("pass", "secret");
    const std::string text = form.DumpText();
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_NE(text.find("\tInput name: pass, type: PASSWORD, value: ***\n"), std::string::npos);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    form.Dump(file);
    // A stream opened for update needs a repositioning call between writing and reading, and the
    // read must start at the first byte.
    std::rewind(file);
    // One byte more than expected, so that a dump which wrote too much is read as longer text and
    // fails the comparison instead of being cut to an equal length.
    std::string written(text.size() + 1, '\0');
    written.resize(std::fread(written.data(), 1, written.size(), file));
    std::fclose(file);
    EXPECT_EQ(written, text);
    form.Dump(nullptr);  // writes nothing
}

std::string Repeat(std::string_view piece, size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) text.append(piece);
    return text;
}

// Pages built to make a backtracking or rescanning parser take quadratic time. They must parse
// (quickly, though only the results are checked here) to the forms that they hold.
TEST(HtmlFormListTest, LargeHostilePagesParse) {
    // Pages of this many pieces run to a few megabytes at most, which a single pass handles
    // easily, while work that grows with the square would need about 40 billion steps. The number
    // must stay even for the row whose quotes pair up.
    constexpr size_t kTimes = 200000;
    struct Case {
        const char* what;
        std::string page;
        size_t forms;
        size_t inputs;  // of the first form
    };
    // In the row of pairing quotes, the quote opened in one input tag is closed by the quote of
    // the next, so two pieces make one input with the name "x><input name=". That gives 100000
    // inputs from 200000 pieces. With many form tags and one closing tag, the first form takes the
    // closing tag and the other form tags are merely part of its body.
    const Case cases[] = {
        {"many form tags, no closing tag", Repeat("<form a=1>", kTimes), 0, 0},
        {"many form tags, one closing tag at the end", Repeat("<form a=1>", kTimes) + "</form>", 1, 0},
        {"many inputs", "<form name=f>" + Repeat("<input name=x>", kTimes) + "</form>", 1, kTimes},
        {"many quotes that pair across tags", "<form name=f>" + Repeat("<input name=\"x>", kTimes) + "</form>", 1,
         kTimes / 2},
        {"many unclosed single quotes", Repeat("<form n='x>", kTimes), 0, 0},
        {"many open tags", "<form name=f>" + Repeat("<", kTimes) + "</form>", 1, 0},
        {"many almost closing tags", "<form name=f>" + Repeat("</form ", kTimes) + "</form>", 1, 0},
        {"many references", "<form name=f><input value=\"" + Repeat("&#1234567&amp", kTimes) + "\"></form>", 1, 1},
        {"one long tag never ended", "<form name=f><input " + Repeat("a=b ", kTimes), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HtmlFormList list;
        EXPECT_EQ(list.ParseHtmlForms(c.page), static_cast<int>(c.forms));
        // Pages expected to give no forms have no first form to look at, and their inputs number
        // of 0 is not checked.
        if (!list.forms.empty()) {
            EXPECT_EQ(list.forms[0]->inputs.size(), c.inputs);
        }
    }
}

}  // namespace
