/*
 * Turns the registry tree into its text form and back, and finds keys and values in the tree; it
 * works in memory only, with no file access or locking. Serialize walks the roots and recurses
 * through sub-keys, appending to one string. Parse goes the other way line by line: a key line
 * selects the current key and the value lines after it fill that key. Parsing stops at the first
 * damage and returns what was read so far with a message. The writing and reading halves mirror
 * each other, so a change to an escape or value form must be made in both.
 */
#include "platform/core/RegistryFile.h"

#include "platform/core/AsciiCase.h"

#include <cstdio>
#include <optional>
#include <utility>

namespace platform::regfile {

// The position here is the root's index in Tree::roots, and both Serialize and RootIndexFromName
// rely on it. A missing entry would still compile and leave an empty name at the end.
const std::array<std::string_view, kRootCount> kRootNames = {
    "HKEY_CLASSES_ROOT",     "HKEY_CURRENT_USER",   "HKEY_LOCAL_MACHINE", "HKEY_USERS",
    "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA"};

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Takes both letter cases, so hand-typed digits such as "FF" read the same as the lower-case ones
// the writer emits. The -1 lets callers test digits before combining them.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendHexByte(std::string& out, unsigned char c) {
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0xF];
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameName(text.substr(0, prefix.size()), prefix);
}

// The "\r" is stripped only at the end, which is what makes "\r\n" files readable. Spaces inside
// quotes survive, since the quotes shield them.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// ---- writing ----

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char ch : text) {
        // Plain char may be signed. Without the cast, bytes from 0x80 up could be negative, miss
        // the range test below and index the digit table out of bounds.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Exactly two digits are written, so a following character that looks like a digit
                // is not swallowed: byte 0x01 and then "a" becomes \x01a and reads back as two
                // bytes.
                if (c < 0x20 || c >= 0x7f) {
                    out += "\\x";
                    appendHexByte(out, c);
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

// A name is written so that it reads back as the same bytes: the reader splits a path at every
// "\\" and takes every "%HH" as one byte, so both "\\" and "%" inside a name are written %HH.
void appendKeyName(std::string& out, std::string_view name) {
    for (char ch : name) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7f || c == '%' || c == '\\') {
            out += '%';
            appendHexByte(out, c);
        } else {
            out += ch;
        }
    }
}

void appendHexList(std::string& out, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        appendHexByte(out, static_cast<unsigned char>(bytes[i]));
    }
}

// Text whose bytes are the text and one closing 0, with no other 0.
bool isPlainText(std::string_view data) {
    return !data.empty() && data.back() == '\0' && data.find('\0') == data.size() - 1;
}

// Picks the most readable form that still gives back the exact type and bytes; whatever lacks the
// regular shape falls through to hex(type). For instance, a REG_SZ holding "a", 0, "b", 0 has its
// first 0 at index 1 rather than 3, so it is written hex(1):61,00,62,00.
void appendValue(std::string& out, const Value& v) {
    if (v.name.empty())
        out += '@';
    else
        appendQuoted(out, v.name);
    out += '=';
    const std::string_view data = v.data;
    if (v.type == REG_SZ && isPlainText(data)) {
        appendQuoted(out, data.substr(0, data.size() - 1));
    } else if (v.type == REG_EXPAND_SZ && isPlainText(data)) {
        out += "expand:";
        appendQuoted(out, data.substr(0, data.size() - 1));
    } else if (v.type == REG_DWORD && data.size() == 4) {
        char buf[16];
        // Assembled byte by byte so the result doesn't depend on the machine's byte order: bytes
        // 2a 00 00 00 give 0x2a, written 0000002a.
        const DWORD n = static_cast<DWORD>(static_cast<unsigned char>(data[0])) |
                        static_cast<DWORD>(static_cast<unsigned char>(data[1])) << 8 |
                        static_cast<DWORD>(static_cast<unsigned char>(data[2])) << 16 |
                        static_cast<DWORD>(static_cast<unsigned char>(data[3])) << 24;
        std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(n));
        out += "dword:";
        out += buf;
    } else if (v.type == REG_BINARY) {
        out += "hex:";
        appendHexList(out, data);
    } else {
        char buf[24];
        // The longest result, "hex(ffffffff):", is 14 characters and a 0, which fits the buffer.
        std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
        out += buf;
        appendHexList(out, data);
    }
    out += '\n';
}

// One path buffer is shared by the whole recursion, already escaped and without brackets. Each
// level appends its sub-key's name and cuts the buffer back to the old length, so path is
// unchanged on return. A key gets its line even when it has no values, otherwise empty keys would
// be lost.
void appendKey(std::string& out, std::string& path, const Key& key) {
    out += '\n';
    out += '[';
    out += path;
    out += "]\n";
    for (const Value& v : key.values) appendValue(out, v);
    for (const Key& sub : key.subKeys) {
        const std::size_t mark = path.size();
        path += '\\';
        appendKeyName(path, sub.name);
        appendKey(out, path, sub);
        path.resize(mark);
    }
}

// ---- reading ----

// Reads a quoted text starting at text[pos] == '"'; pos ends after the closing quote.
std::optional<std::string> parseQuoted(std::string_view text, std::size_t& pos, std::string& error) {
    std::string out;
    ++pos;
    while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '"') return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character has nothing to escape, so it ends up as a missing
        // closing quote.
        if (pos >= text.size()) break;
        const char e = text[pos++];
        switch (e) {
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'x': {
                // Both positions are checked against the end before reading, so a cut such as
                // "\x4" is reported rather than read past.
                const int hi = pos < text.size() ? hexValue(text[pos]) : -1;
                const int lo = pos + 1 < text.size() ? hexValue(text[pos + 1]) : -1;
                if (hi < 0 || lo < 0) {
                    error = "bad \\x escape";
                    return std::nullopt;
                }
                out += static_cast<char>(hi * 16 + lo);
                pos += 2;
                break;
            }
            default: error = std::string("unknown escape \\") + e; return std::nullopt;
        }
    }
    error = "missing closing quote";
    return std::nullopt;
}

// An empty list is valid and means a value with no bytes. Otherwise each item between commas must
// be two digits, so "1" or a trailing comma, which leaves an empty last item, is an error.
std::optional<std::string> parseHexList(std::string_view list, std::string& error) {
    std::string out;
    list = trim(list);
    if (list.empty()) return out;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = list.find(',', start);
        const std::string_view item =
            trim(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (item.size() != 2 || hexValue(item[0]) < 0 || hexValue(item[1]) < 0) {
            error = "bad byte in hex list";
            return std::nullopt;
        }
        out += static_cast<char>(hexValue(item[0]) * 16 + hexValue(item[1]));
        if (comma == std::string_view::npos) return out;
        start = comma + 1;
    }
}

std::optional<DWORD> parseHexNumber(std::string_view s) {
    // Eight digits are the most a DWORD holds, so the multiplication below cannot overflow.
    if (s.empty() || s.size() > 8) return std::nullopt;
    DWORD n = 0;
    for (char c : s) {
        const int d = hexValue(c);
        if (d < 0) return std::nullopt;
        n = n * 16 + static_cast<DWORD>(d);
    }
    return n;
}

// Decodes one path component, already split from its neighbours. Because the split comes first,
// %5c turns into a backslash inside the name and does not act as a separator.
std::optional<std::string> parseKeyName(std::string_view text, std::string& error) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int hi = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        const int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) {
            error = "bad % escape in key name";
            return std::nullopt;
        }
        out += static_cast<char>(hi * 16 + lo);
        // With the loop's own step this skips all three characters of the escape.
        i += 2;
    }
    if (out.empty()) {
        error = "empty key name";
        return std::nullopt;
    }
    if (out.find('\0') != std::string::npos) {
        error = "zero byte in key name";
        return std::nullopt;
    }
    return out;
}

// Holds views into the caller's text, which must outlive it. It is good for one run, as the result
// is moved out at the end.
class Parser {
public:
    explicit Parser(std::string_view text) : m_text(text) {
        // Some editors start a file they save with a UTF-8 byte order mark.
        if (m_text.substr(0, 3) == "\xEF\xBB\xBF") m_pos = 3;
    }

    ParseResult run() {
        bool sawEnd = false;
        while (nextLine()) {
            const std::string_view line = trim(m_line);
            if (sawEnd) {
                if (!line.empty() && line.front() != ';') return fail("text after the end line");
                continue;
            }
            // This must come before the comment test, because the end line itself starts with ";".
            // It also precedes the unterminated test, so an end line without its "\n" still
            // counts.
            if (line == kEndLine) {
                sawEnd = true;
                continue;
            }
            // A cut line can still look valid: "hex:01,02" cut after "01" would parse as a shorter
            // value.
            if (m_unterminated) break;  // the last line of a file cut short: not to be trusted
            if (line.empty() || line.front() == ';') continue;
            std::string error;
            const bool ok = line.front() == '[' ? section(line, error) : value(line, error);
            if (!ok) return fail(error);
        }
        if (!sawEnd) {
            m_result.problem = "no end line after line " + std::to_string(m_lineNumber) + " (cut short?)";
            return std::move(m_result);
        }
        m_result.whole = true;
        return std::move(m_result);
    }

private:
    // The next line, without its "\n". m_unterminated tells that it is a last line without
    // "\n", which in a file cut short may be cut itself.
    bool nextLine() {
        if (m_pos >= m_text.size()) return false;
        const std::size_t nl = m_text.find('\n', m_pos);
        // Continuation lines of a hex list are counted too, so an error in a long list names the
        // last line read.
        ++m_lineNumber;
        if (nl == std::string_view::npos) {
            m_line = m_text.substr(m_pos);
            m_pos = m_text.size();
            m_unterminated = true;
        } else {
            m_line = m_text.substr(m_pos, nl - m_pos);
            m_pos = nl + 1;
        }
        return true;
    }

    // The tree keeps what was stored before the failure, so the caller can still use the part that
    // was read.
    ParseResult fail(const std::string& error) {
        m_result.whole = false;
        m_result.problem = "line " + std::to_string(m_lineNumber) + ": " + error;
        return std::move(m_result);
    }

    // Makes the named key current, adding parents that have no line of their own. A key named
    // again, in whatever ASCII case, is reused, so its values join the earlier ones.
    bool section(std::string_view line, std::string& error) {
        if (line.size() < 3 || line.back() != ']') {
            error = "bad key line";
            return false;
        }
        std::string_view path = line.substr(1, line.size() - 2);
        const std::size_t firstSep = path.find('\\');
        const int root = RootIndexFromName(path.substr(0, firstSep));
        if (root < 0) {
            error = "unknown root";
            return false;
        }
        Key* key = &m_result.tree.roots[static_cast<std::size_t>(root)];
        std::size_t start = firstSep;
        while (start != std::string_view::npos) {
            // For HKEY_USERS\a\b, start is 10 and next is 12, so the name is the one character at
            // 11; the second round finds no further separator and takes "b". Doubled or trailing
            // separators give an empty name, which is refused.
            const std::size_t next = path.find('\\', start + 1);
            const auto name = parseKeyName(
                path.substr(start + 1, next == std::string_view::npos ? std::string_view::npos : next - start - 1),
                error);
            if (!name) return false;
            Key* sub = key->findSubKey(*name);
            if (!sub) {
                // Growing this vector may move sibling keys, so older pointers to them can go
                // stale. That is why each key line walks down again from the root, and m_key is
                // replaced once the walk is done.
                key->subKeys.push_back(Key{*name, {}, {}});
                sub = &key->subKeys.back();
            }
            key = sub;
            start = next;
        }
        m_key = key;
        return true;
    }

    bool value(std::string_view line, std::string& error) {
        if (!m_key) {
            error = "value before any key";
            return false;
        }
        std::size_t pos = 0;
        Value v;
        if (line.front() == '@') {
            pos = 1;
        } else if (line.front() == '"') {
            auto name = parseQuoted(line, pos, error);
            if (!name) return false;
            v.name = std::move(*name);
            if (v.name.find('\0') != std::string::npos) {
                error = "zero byte in value name";
                return false;
            }
        } else {
            error = "unrecognised line";
            return false;
        }
        std::string_view rest = trim(line.substr(pos));
        if (rest.empty() || rest.front() != '=') {
            error = "missing =";
            return false;
        }
        rest = trim(rest.substr(1));
        if (!data(rest, v, error)) return false;
        // A repeated name takes the later type and data but keeps its first place and spelling.
        if (Value* old = m_key->findValue(v.name)) {
            old->type = v.type;
            old->data = std::move(v.data);
        } else {
            m_key->values.push_back(std::move(v));
        }
        return true;
    }

    bool quotedOnly(std::string_view text, std::string& out, std::string& error) {
        if (text.empty() || text.front() != '"') {
            error = "missing opening quote";
            return false;
        }
        std::size_t pos = 0;
        auto s = parseQuoted(text, pos, error);
        if (!s) return false;
        if (!trim(text.substr(pos)).empty()) {
            error = "text after the closing quote";
            return false;
        }
        out = std::move(*s);
        return true;
    }

    // Expects v.data to be empty, since the dword branch appends to it. The kind words match in
    // either case.
    bool data(std::string_view text, Value& v, std::string& error) {
        if (!text.empty() && text.front() == '"') {
            v.type = REG_SZ;
            if (!quotedOnly(text, v.data, error)) return false;
            // Puts back the closing 0 that appendValue leaves out of the quoted forms.
            v.data += '\0';
            return true;
        }
        if (startsWithNoCase(text, "expand:")) {
            v.type = REG_EXPAND_SZ;
            if (!quotedOnly(trim(text.substr(7)), v.data, error)) return false;
            v.data += '\0';
            return true;
        }
        if (startsWithNoCase(text, "dword:")) {
            const auto n = parseHexNumber(trim(text.substr(6)));
            if (!n) {
                error = "bad dword";
                return false;
            }
            v.type = REG_DWORD;
            // Lowest byte first, undoing the assembly in appendValue: 0000002a gives 2a 00 00 00.
            for (int i = 0; i < 4; ++i) v.data += static_cast<char>((*n >> (8 * i)) & 0xFF);
            return true;
        }
        std::string_view list;
        if (startsWithNoCase(text, "hex:")) {
            v.type = REG_BINARY;
            list = text.substr(4);
        } else if (startsWithNoCase(text, "hex(")) {
            const std::size_t close = text.find("):");
            const auto type =
                close == std::string_view::npos ? std::nullopt : parseHexNumber(text.substr(4, close - 4));
            if (!type) {
                error = "bad hex(type)";
                return false;
            }
            v.type = *type;
            list = text.substr(close + 2);
        } else {
            error = "unknown kind of value";
            return false;
        }
        // A list may continue over the following lines when a line ends in "\".
        std::string joined;
        list = trim(list);
        // The backslash is dropped and the pieces are joined, so "01,\" followed by "02" becomes
        // "01,02". The comma has to be there already, and a comment line in between would be taken
        // as list text.
        while (!list.empty() && list.back() == '\\') {
            joined.append(list.substr(0, list.size() - 1));
            // A last line without "\n" is refused here as well, since bytes may be missing from
            // its end.
            if (!nextLine() || m_unterminated) {
                error = "hex list cut short";
                return false;
            }
            list = trim(m_line);
        }
        joined.append(list);
        auto bytes = parseHexList(joined, error);
        if (!bytes) return false;
        v.data = std::move(*bytes);
        return true;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
    std::size_t m_lineNumber = 0;
    std::string_view m_line;
    bool m_unterminated = false;
    ParseResult m_result;
    // Points into m_result.tree; null until the first key line, which is how a value with no key
    // above it is caught.
    Key* m_key = nullptr;
};

// One body serves const and plain trees. The cast null gives both returns the same pointer type,
// which the deduced return type needs. An empty path yields the root itself.
template <typename K>
auto* findPath(K& tree, int root, const std::vector<std::string>& path) {
    if (root < 0 || root >= kRootCount) return static_cast<decltype(&tree.roots[0])>(nullptr);
    auto* key = &tree.roots[static_cast<std::size_t>(root)];
    for (const std::string& name : path) {
        key = key->findSubKey(name);
        if (!key) break;
    }
    return key;
}

}  // namespace

int RootIndexFromName(std::string_view name) {
    for (int i = 0; i < kRootCount; ++i)
        if (SameName(name, kRootNames[static_cast<std::size_t>(i)])) return i;
    return -1;
}

bool SameName(std::string_view a, std::string_view b) { return EqualsNoCase(a, b); }

// The pointer lasts only until values is next grown or reordered; the same goes for findSubKey and
// subKeys.
Value* Key::findValue(std::string_view valueName) {
    for (Value& v : values)
        if (SameName(v.name, valueName)) return &v;
    return nullptr;
}

// The shared search changes nothing, so casting const away only avoids a second copy of the loop.
const Value* Key::findValue(std::string_view valueName) const { return const_cast<Key*>(this)->findValue(valueName); }

Key* Key::findSubKey(std::string_view keyName) {
    for (Key& k : subKeys)
        if (SameName(k.name, keyName)) return &k;
    return nullptr;
}

const Key* Key::findSubKey(std::string_view keyName) const { return const_cast<Key*>(this)->findSubKey(keyName); }

Key* FindKey(Tree& tree, int root, const std::vector<std::string>& path) { return findPath(tree, root, path); }

const Key* FindKey(const Tree& tree, int root, const std::vector<std::string>& path) {
    return findPath(tree, root, path);
}

// The tree holds no comments, so any added by hand are gone once a parsed tree is written again;
// only this heading is put back.
std::string Serialize(const Tree& tree) {
    std::string out =
        "; Registry store of the Kestrelwick programs. It may be edited by hand while none of\n"
        "; them is writing it. Keys: [ROOT\\key\\key], with %HH for bytes below 0x20, 0x7f, from\n"
        "; 0x80 up and for \"%\" and \"\\\" in a name. Values: \"name\"=\"text\" (REG_SZ),\n"
        "; expand:\"text\" (REG_EXPAND_SZ), dword:0000002a, hex:01,02 (REG_BINARY), hex(type):01,02\n"
        "; (any type); @ is the default value. In quotes: \\\\ \\\" \\n \\r \\t \\xHH. A file without its\n"
        "; end line is taken as cut short.\n";
    std::string path;
    for (int i = 0; i < kRootCount; ++i) {
        const Key& root = tree.roots[static_cast<std::size_t>(i)];
        // An empty root needs no line, because Parse always returns a tree with all the roots in
        // it.
        if (root.values.empty() && root.subKeys.empty()) continue;
        path = kRootNames[static_cast<std::size_t>(i)];
        appendKey(out, path, root);
    }
    out += '\n';
    // Written last, so text cut short anywhere before it fails the whole test in Parse.
    out += kEndLine;
    out += '\n';
    return out;
}

ParseResult Parse(std::string_view text) { return Parser(text).run(); }

}  // namespace platform::regfile
