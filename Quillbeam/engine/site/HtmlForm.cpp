#include "Quillbeam/engine/site/HtmlForm.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "Quillbeam/engine/site/EbayInfo.h"
#include "platform/core/AsciiCase.h"

namespace {

// --- Characters ----------------------------------------------------------------------------------

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

using platform::EqualsNoCase;

// Whether `word` (lower case) stands at `pos` of the text, in any letter case.
bool HasWordAt(std::string_view text, size_t pos, std::string_view word) {
    return pos <= text.size() && text.size() - pos >= word.size() && EqualsNoCase(text.substr(pos, word.size()), word);
}

// --- Character references ------------------------------------------------------------------------

struct NamedEntity {
    std::string_view name;
    unsigned char byte;
};

// The Latin-1 names of HTML 4, for the bytes 0xA0 to 0xFF in order.
constexpr std::array<std::string_view, 96> kLatin1Names = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

// The ASCII names, and those of the characters that Windows-1252 puts at 0x80 to 0x9F.
constexpr NamedEntity kOtherNames[] = {
    {"amp", '&'},     {"AMP", '&'},     {"lt", '<'},      {"LT", '<'},      {"gt", '>'},      {"GT", '>'},
    {"quot", '"'},    {"QUOT", '"'},    {"apos", '\''},   {"euro", 0x80},   {"sbquo", 0x82},  {"fnof", 0x83},
    {"bdquo", 0x84},  {"hellip", 0x85}, {"dagger", 0x86}, {"Dagger", 0x87}, {"circ", 0x88},   {"permil", 0x89},
    {"Scaron", 0x8A}, {"lsaquo", 0x8B}, {"OElig", 0x8C},  {"Zcaron", 0x8E}, {"lsquo", 0x91},  {"rsquo", 0x92},
    {"ldquo", 0x93},  {"rdquo", 0x94},  {"bull", 0x95},   {"ndash", 0x96},  {"mdash", 0x97},  {"tilde", 0x98},
    {"trade", 0x99},  {"scaron", 0x9A}, {"rsaquo", 0x9B}, {"oelig", 0x9C},  {"zcaron", 0x9E}, {"Yuml", 0x9F},
};

// Unicode code points of the Windows-1252 bytes 0x80 to 0x9F (0 where the code page has none).
constexpr std::array<uint16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The longest name of the tables above, and a bound on the digits of a numeric reference that
// still fits the table of code points (leading zeros aside).
constexpr size_t kMaxEntityName = 6;
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

bool LookUpName(std::string_view entityName, unsigned char& byte) {
    for (const NamedEntity& entity : kOtherNames) {
        if (entity.name == entityName) {
            byte = entity.byte;
            return true;
        }
    }
    for (size_t i = 0; i < kLatin1Names.size(); ++i) {
        if (kLatin1Names[i] == entityName) {
            byte = static_cast<unsigned char>(0xA0 + i);
            return true;
        }
    }
    return false;
}

// The Windows-1252 byte of a code point; false for 0 and for characters the code page lacks.
// References to 0x80..0x9F mean the Windows-1252 characters of those bytes, as browsers read them.
bool CodePointToCp1252(uint32_t codePoint, unsigned char& byte) {
    if (codePoint == 0) return false;
    if (codePoint <= 0xFF) {
        byte = static_cast<unsigned char>(codePoint);
        return true;
    }
    for (size_t i = 0; i < kCp1252High.size(); ++i) {
        if (kCp1252High[i] == codePoint) {
            byte = static_cast<unsigned char>(0x80 + i);
            return true;
        }
    }
    return false;
}

int DigitValue(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the reference that starts with the "&" at `amp`. On success stores its byte and the
// position after its ";" and returns true.
bool ReadReference(std::string_view text, size_t amp, unsigned char& byte, size_t& end) {
    size_t pos = amp + 1;
    if (pos < text.size() && text[pos] == '#') {
        ++pos;
        bool hex = false;
        if (pos < text.size() && (text[pos] == 'x' || text[pos] == 'X')) {
            hex = true;
            ++pos;
        }
        const size_t digitsStart = pos;
        uint32_t codePoint = 0;
        bool tooLarge = false;
        int digit;
        while (pos < text.size() && (digit = DigitValue(text[pos], hex)) >= 0) {
            if (!tooLarge) {
                codePoint = codePoint * (hex ? 16u : 10u) + static_cast<uint32_t>(digit);
                tooLarge = codePoint > kMaxCodePoint;
            }
            ++pos;
        }
        if (pos == digitsStart || pos >= text.size() || text[pos] != ';' || tooLarge) return false;
        if (!CodePointToCp1252(codePoint, byte)) return false;
        end = pos + 1;
        return true;
    }
    const size_t nameStart = pos;
    while (pos < text.size() && pos - nameStart <= kMaxEntityName &&
           ((text[pos] >= 'a' && text[pos] <= 'z') || (text[pos] >= 'A' && text[pos] <= 'Z') ||
            (text[pos] >= '0' && text[pos] <= '9')))
        ++pos;
    if (pos == nameStart || pos >= text.size() || text[pos] != ';') return false;
    if (!LookUpName(text.substr(nameStart, pos - nameStart), byte)) return false;
    end = pos + 1;
    return true;
}

// --- Tags ----------------------------------------------------------------------------------------

// The attributes of one tag that the forms keep.
struct TagAttributes {
    static constexpr size_t kCount = 5;
    static constexpr std::array<std::string_view, kCount> kNames = {"name", "type", "value", "method", "action"};
    enum Index { kName, kType, kValue, kMethod, kAction };

    std::array<std::string, kCount> values;
    std::array<bool, kCount> present{};
    bool any = false;  // the tag has at least one attribute, kept or not

    void Set(std::string_view attributeName, std::string_view rawValue) {
        any = true;
        for (size_t i = 0; i < kCount; ++i) {
            if (!present[i] && EqualsNoCase(attributeName, kNames[i])) {
                present[i] = true;
                values[i] = DecodeHtmlEntities(rawValue);
                return;
            }
        }
    }
};

constexpr size_t kNotFound = std::string_view::npos;

// Reads the attributes of a tag from `pos`, right after the tag's name, to its closing ">".
// Returns the position after the ">", or kNotFound when the text ends inside the tag.
size_t ReadTag(std::string_view text, size_t pos, TagAttributes& tag) {
    const size_t size = text.size();
    while (true) {
        while (pos < size && (IsSpace(text[pos]) || text[pos] == '/')) ++pos;
        if (pos >= size) return kNotFound;
        if (text[pos] == '>') return pos + 1;

        // The name runs to white space, "/", ">" or "="; a "=" in first place belongs to it.
        const size_t nameStart = pos++;
        while (pos < size && !IsSpace(text[pos]) && text[pos] != '/' && text[pos] != '>' && text[pos] != '=') ++pos;
        const std::string_view attributeName = text.substr(nameStart, pos - nameStart);

        size_t look = pos;
        while (look < size && IsSpace(text[look])) ++look;
        if (look >= size) return kNotFound;
        if (text[look] != '=') {
            // An attribute without a value; what follows is the next attribute or the end.
            tag.Set(attributeName, {});
            pos = look;
            continue;
        }
        pos = look + 1;
        while (pos < size && IsSpace(text[pos])) ++pos;
        if (pos >= size) return kNotFound;

        const char first = text[pos];
        if (first == '"' || first == '\'') {
            const size_t close = text.find(first, pos + 1);
            if (close == kNotFound) {
                // The quote is never closed: its value ends at the next ">", and so does the tag.
                const size_t gt = text.find('>', pos + 1);
                if (gt == kNotFound) return kNotFound;
                tag.Set(attributeName, text.substr(pos + 1, gt - pos - 1));
                return gt + 1;
            }
            tag.Set(attributeName, text.substr(pos + 1, close - pos - 1));
            pos = close + 1;
        } else if (first == '>') {
            tag.Set(attributeName, {});
            return pos + 1;
        } else {
            const size_t valueStart = pos;
            while (pos < size && !IsSpace(text[pos]) && text[pos] != '>') ++pos;
            tag.Set(attributeName, text.substr(valueStart, pos - valueStart));
        }
    }
}

// Whether an opening tag `word` (lower case) starts at the "<" at `lt`: the word in any case,
// then white space.
bool IsOpeningTag(std::string_view text, size_t lt, std::string_view word) {
    const size_t after = lt + 1 + word.size();
    return HasWordAt(text, lt + 1, word) && after < text.size() && IsSpace(text[after]);
}

// Whether "</form>" (any case, white space before the ">") starts at the "<" at `lt`; stores the
// position after it.
bool IsFormClose(std::string_view text, size_t lt, size_t& end) {
    if (!HasWordAt(text, lt, "</form")) return false;
    size_t pos = lt + 6;
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] != '>') return false;
    end = pos + 1;
    return true;
}

// Reads the inputs from `pos` on and appends them. With `stopAtFormClose`, stops at the first
// "</form>" and returns the position after it; returns kNotFound when the text ends first (always
// so without `stopAtFormClose`).
size_t ReadInputs(std::string_view text, size_t pos, bool stopAtFormClose,
                  std::vector<std::unique_ptr<HtmlFormInput>>& inputs) {
    while (pos < text.size()) {
        const size_t lt = text.find('<', pos);
        if (lt == kNotFound) break;
        if (IsOpeningTag(text, lt, "input")) {
            TagAttributes tag;
            const size_t end = ReadTag(text, lt + 6, tag);
            if (end == kNotFound) break;  // the rest of the text is inside the tag
            if (tag.any)
                inputs.push_back(std::make_unique<HtmlFormInput>(tag.values[TagAttributes::kName],
                                                                 tag.values[TagAttributes::kValue],
                                                                 tag.values[TagAttributes::kType]));
            pos = end;
            continue;
        }
        size_t end = 0;
        if (stopAtFormClose && IsFormClose(text, lt, end)) return end;
        pos = lt + 1;
    }
    return kNotFound;
}

}  // namespace

// --- References ----------------------------------------------------------------------------------

std::string DecodeHtmlEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t amp = text.find('&', pos);
        if (amp == kNotFound) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, amp - pos));
        unsigned char byte = 0;
        size_t end = 0;
        if (ReadReference(text, amp, byte, end)) {
            out.push_back(static_cast<char>(byte));
            pos = end;
        } else {
            out.push_back('&');
            pos = amp + 1;
        }
    }
    return out;
}

// --- HtmlFormInput -------------------------------------------------------------------------------

HtmlFormInput::HtmlFormInput(std::string_view inputName, std::string_view inputValue, std::string_view inputType)
    : name(inputName), value(inputValue), type(inputType) {}

bool HtmlFormInput::IsPosted() const {
    if (name.empty()) return false;
    return type.empty() || EqualsNoCase(type, "hidden") || EqualsNoCase(type, "text") || EqualsNoCase(type, "password");
}

// --- HtmlForm ------------------------------------------------------------------------------------

HtmlForm::HtmlForm(std::string_view formAction, std::string_view formMethod, std::string_view formName)
    : action(formAction), method(formMethod), name(formName) {}

HtmlForm::HtmlForm(const HtmlForm& other) : action(other.action), method(other.method), name(other.name) {
    inputs.reserve(other.inputs.size());
    for (const auto& input : other.inputs) inputs.push_back(std::make_unique<HtmlFormInput>(*input));
}

HtmlForm& HtmlForm::operator=(const HtmlForm& other) {
    if (this == &other) return *this;
    HtmlForm copy(other);
    *this = std::move(copy);
    return *this;
}

HtmlForm::~HtmlForm() = default;

int HtmlForm::ParseInputs(std::string_view body) {
    ClearInputs();
    ReadInputs(body, 0, false, inputs);
    return static_cast<int>(inputs.size());
}

void HtmlForm::ClearInputs() { inputs.clear(); }

HtmlFormInput* HtmlForm::FindInput(std::string_view inputName) {
    for (const auto& input : inputs)
        if (input->name == inputName) return input.get();
    return nullptr;
}

const HtmlFormInput* HtmlForm::FindInput(std::string_view inputName) const {
    return const_cast<HtmlForm*>(this)->FindInput(inputName);
}

bool HtmlForm::SetInputValue(std::string_view inputName, std::string_view inputValue) {
    HtmlFormInput* input = FindInput(inputName);
    if (!input) return false;
    input->value = inputValue;
    return true;
}

bool HtmlForm::GetInputValue(std::string_view inputName, std::string& inputValue) const {
    const HtmlFormInput* input = FindInput(inputName);
    if (!input) return false;
    inputValue = input->value;
    return true;
}

HtmlForm::PostFields HtmlForm::BuildPostFields() const {
    PostFields fields;
    for (const auto& input : inputs)
        if (input->IsPosted()) fields.emplace_back(input->name, input->value);
    return fields;
}

std::string HtmlForm::BuildPostData() const {
    std::string body;
    for (const auto& input : inputs) {
        if (!input->IsPosted()) continue;
        if (!body.empty()) body.push_back('&');
        body += PercentEncode(input->name);
        body.push_back('=');
        body += PercentEncode(input->value);
    }
    return body;
}

std::string HtmlForm::DumpText() const {
    std::string text = "\n\nForm name: " + name + ", method: " + method + ", action: " + action + "\n";
    for (const auto& input : inputs) {
        const bool hidden = EqualsNoCase(input->type, "password") && !input->value.empty();
        text += "\tInput name: " + input->name + ", type: " + input->type +
                ", value: " + (hidden ? std::string("***") : input->value) + "\n";
    }
    return text;
}

void HtmlForm::Dump(std::FILE* out) const {
    if (!out) return;
    const std::string text = DumpText();
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

// --- HtmlFormList --------------------------------------------------------------------------------

HtmlFormList::HtmlFormList() = default;
HtmlFormList::~HtmlFormList() = default;

int HtmlFormList::ParseHtmlForms(std::string_view page) {
    ClearForms();
    size_t pos = 0;
    while (pos < page.size()) {
        const size_t lt = page.find('<', pos);
        if (lt == kNotFound) break;
        if (!IsOpeningTag(page, lt, "form")) {
            pos = lt + 1;
            continue;
        }
        TagAttributes tag;
        const size_t bodyStart = ReadTag(page, lt + 5, tag);
        if (bodyStart == kNotFound) break;  // the rest of the page is inside the tag
        if (!tag.any) {
            pos = bodyStart;
            continue;
        }
        auto form = std::make_unique<HtmlForm>(tag.values[TagAttributes::kAction], tag.values[TagAttributes::kMethod],
                                               tag.values[TagAttributes::kName]);
        const size_t end = ReadInputs(page, bodyStart, true, form->inputs);
        // Without its closing tag the form is not read, and no later one can have one either.
        if (end == kNotFound) break;
        forms.push_back(std::move(form));
        pos = end;
    }
    return static_cast<int>(forms.size());
}

void HtmlFormList::ClearForms() { forms.clear(); }

HtmlForm* HtmlFormList::FindForm(std::string_view formName) {
    for (const auto& form : forms)
        if (form->name == formName) return form.get();
    return nullptr;
}

const HtmlForm* HtmlFormList::FindForm(std::string_view formName) const {
    return const_cast<HtmlFormList*>(this)->FindForm(formName);
}
