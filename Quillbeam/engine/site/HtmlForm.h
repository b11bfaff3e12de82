// HtmlFormList, HtmlForm, HtmlFormInput: the HTML forms of one page as a browser would post them.
// The sign-in steps and the Buy It Now reader read a page's forms, change a few input values and
// post the form back.
//
// What the parser reads:
// - A form is "<form" (any case) followed by white space, its attributes and ">", then its body
//   up to the first "</form>" (any case, white space allowed before the ">"). A form without a
//   closing tag is not read; nor is a form tag without any attribute. Forms do not nest: a form
//   tag inside a form's body is ignored, so its inputs belong to the outer form.
// - An input is "<input" (any case) followed by white space, its attributes and ">"; an input tag
//   without any attribute is not read.
// - Only the attributes name, method and action of a form and name, type and value of an input are
//   kept; attribute names match in any case, and the first occurrence in a tag wins. Each tag is
//   read on its own: an attribute that the tag lacks is the empty text.
// - A value is enclosed in double quotes, in single quotes (each up to its own closing quote, so
//   ">" and the other kind of quote may stand inside), or unquoted (up to white space or ">"). A
//   quote that is never closed ends at the next ">", which ends the tag.
// - Character references in values are decoded to Windows-1252 bytes: the named ones of HTML 4
//   for Latin-1 and for the characters Windows-1252 adds (amp, lt, gt, quot, apos, nbsp, eacute,
//   euro, ndash...), and decimal and hexadecimal numeric ones. A reference that is unknown,
//   malformed, lacks its ";" or names a character Windows-1252 does not have stays as written.
//   Nothing else is changed: no white space is trimmed.
//
// Names of forms and inputs are compared exactly (letter case counts); lookups find the first of
// several that share a name. The parser reads the text once from left to right: time grows with
// the length of the page, and nothing reads outside it.
//
// A list belongs to the thread that parses with it; nothing is shared.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class HtmlFormInput {
public:
    HtmlFormInput(std::string_view inputName, std::string_view inputValue, std::string_view inputType);

    // Whether a browser would post this input with its form: a name that is not empty and the
    // type hidden, text or password in any letter case, or no type at all (which is text).
    // Submit buttons, check boxes, radio buttons and every other type are left out.
    bool IsPosted() const;

    std::string name;   // the name attribute
    std::string value;  // the value attribute, references decoded
    std::string type;   // the type attribute as written (letter case kept)
};

class HtmlForm {
public:
    using PostFields = std::vector<std::pair<std::string, std::string>>;

    explicit HtmlForm(std::string_view formAction = {}, std::string_view formMethod = {},
                      std::string_view formName = {});
    // Deep copies: the inputs are copied, name, action and method too.
    HtmlForm(const HtmlForm& other);
    HtmlForm& operator=(const HtmlForm& other);
    HtmlForm(HtmlForm&&) noexcept = default;
    HtmlForm& operator=(HtmlForm&&) noexcept = default;
    ~HtmlForm();

    // Replaces the inputs by those of a form body (the text between the form tag and its closing
    // tag) and returns how many are now held.
    int ParseInputs(std::string_view body);
    void ClearInputs();

    // The first input whose name equals `inputName` exactly, or null.
    HtmlFormInput* FindInput(std::string_view inputName);
    const HtmlFormInput* FindInput(std::string_view inputName) const;
    // Replaces the value of the first input of that name; false when there is none.
    bool SetInputValue(std::string_view inputName, std::string_view inputValue);
    // The value of the first input of that name; false, and `inputValue` untouched, when there is
    // none.
    bool GetInputValue(std::string_view inputName, std::string& inputValue) const;

    // The name/value pairs that the form posts (inputs for which IsPosted holds), in page order,
    // as they stand. For CHTTPThread::BeginPostRequest, which percent-encodes each part.
    PostFields BuildPostFields() const;
    // The same pairs as an application/x-www-form-urlencoded body: name=value joined by "&", each
    // name and value percent-encoded, so values may hold "&", "=", "+", "%", spaces or any byte.
    // Already encoded: not for CHTTPThread::BeginRequest, which would split and encode it again.
    std::string BuildPostData() const;

    // "\n\nForm name: %s, method: %s, action: %s\n" and then "\tInput name: %s, type: %s,
    // value: %s\n" for each input. The value of a password input is shown as "***" when it is not
    // empty.
    std::string DumpText() const;
    // Writes DumpText to `out` (the console; nothing when `out` is null).
    void Dump(std::FILE* out = stdout) const;

    std::string action;  // the action attribute (the address the form posts to, as written)
    std::string method;  // the method attribute
    std::string name;    // the name attribute
    std::vector<std::unique_ptr<HtmlFormInput>> inputs;  // in page order, never null
};

class HtmlFormList {
public:
    HtmlFormList();
    HtmlFormList(const HtmlFormList&) = delete;
    HtmlFormList& operator=(const HtmlFormList&) = delete;
    HtmlFormList(HtmlFormList&&) noexcept = default;
    HtmlFormList& operator=(HtmlFormList&&) noexcept = default;
    ~HtmlFormList();

    // Replaces the forms by those of a page and returns how many are now held.
    int ParseHtmlForms(std::string_view page);
    void ClearForms();

    // The first form whose name equals `formName` exactly, or null.
    HtmlForm* FindForm(std::string_view formName);
    const HtmlForm* FindForm(std::string_view formName) const;

    std::vector<std::unique_ptr<HtmlForm>> forms;  // in page order, never null
};

// Decodes the character references of an attribute value to Windows-1252 bytes (see above).
std::string DecodeHtmlEntities(std::string_view text);
