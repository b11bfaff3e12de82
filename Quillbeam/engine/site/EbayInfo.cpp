/*
 * Looks up the site's addresses, texts and patterns in a profile file and hands them out as plain
 * values, filled templates or compiled expressions. A lookup joins the Location setting with a
 * section and a name, and SiteProfile answers from a parsed table that is read again when the
 * file's path or stamp changes. GetSitePattern sends such a value on through PatternCache, which
 * keeps compiled expressions by their text. Table and cache are shared by the whole process, each
 * behind its own lock, so lookups may run on several threads. A missing file or an unknown key
 * gives an empty value, not an error.
 */
#include "Quillbeam/engine/site/EbayInfo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Quillbeam/engine/list/AtomicFile.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "platform/core/KnownFolders.h"

namespace {

constexpr const char* kProfileVariable = "QUILLBEAM_SITE_PROFILE";
constexpr const char* kProfileFileName = "sites.profile";
// One byte of the answer block is kept for the closing zero. Cut holds both kinds of answer to
// this length, which is why EbayInfoProvider can copy without a size check of its own.
constexpr std::size_t kMaxAnswer = kEbayInfoAnswerSize - 1;
constexpr std::size_t kMaxField = kEbayInfoFieldSize - 1;
// A profile larger than this is not read.
constexpr std::size_t kMaxProfileBytes = 16 * 1024 * 1024;

// --- The site-profile file ------------------------------------------------------------------

std::string_view TrimBlanks(std::string_view text) {
    // Only spaces and tabs count as blanks. The result is a view into the caller's text and is
    // valid only as long as that text is.
    const auto isBlank = [](char c) {
        return c == ' ' || c == '\t';
    };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The zero characters keep the parts apart: without them "ab" + "c" and "a" + "bc" would give the
// same key. Parse and GetValue both have to build their keys here, and the comparison is
// case-sensitive.
std::string MakeKey(std::string_view location, std::string_view section, std::string_view name) {
    std::string key;
    key.reserve(location.size() + section.size() + name.size() + 2);
    key.append(location).push_back('\0');
    key.append(section).push_back('\0');
    key.append(name);
    return key;
}

// Tells whether the file is still the one that was read. Device and inode reveal a file put in its
// place, size and modification time an edit of the same file.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long seconds = 0;
    long nanoseconds = 0;

    bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& path) {
    FileStamp stamp;
    struct stat info {};
    // An empty path, a failed look and anything but a regular file all give the same default
    // stamp. The empty table made for a missing file therefore stays valid until a file appears.
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return stamp;
    stamp.exists = true;
    stamp.device = info.st_dev;
    stamp.inode = info.st_ino;
    stamp.size = info.st_size;
    stamp.seconds = static_cast<long long>(info.st_mtim.tv_sec);
    stamp.nanoseconds = info.st_mtim.tv_nsec;
    return stamp;
}

void Warn(const std::string& path, std::size_t line, const char* what) {
    std::fprintf(stderr, "site profile %s:%zu: %s\n", path.c_str(), line, what);
}

// What one reading of the profile file gave. Never changed once made, so any number of lookups
// read it at the same time.
struct ProfileTable {
    std::string path;
    FileStamp stamp;
    // Keyed by MakeKey, with values in full length; they are cut only when handed out.
    std::unordered_map<std::string, std::string> values;
    // Each Location once, in the order of its first header; GetServers lists them in this order.
    std::vector<std::string> locations;
};

// Both lookups go through WithTable and return strings of their own, so nothing handed out refers
// to a table that a later reading replaces.
class SiteProfile {
public:
    // The value of the request's key, cut to 10239 characters; empty when not known.
    std::string GetValue(const EbayInfoRequest& request) {
        // strnlen stops at the field's size, so a field without a closing zero is not read past
        // its end.
        const std::string location(request.location, strnlen(request.location, kEbayInfoFieldSize));
        const std::string section(request.section, strnlen(request.section, kEbayInfoFieldSize));
        const std::string name(request.name, strnlen(request.name, kEbayInfoFieldSize));
        const std::string key = MakeKey(location, section, name);
        return WithTable([&key](const ProfileTable& table) {
            auto it = table.values.find(key);
            return it == table.values.end() ? std::string() : Cut(it->second);
        });
    }

    // Headers for A, B and A again give "A,B". A list over the answer limit is cut at that length,
    // even in the middle of a name.
    std::string GetServers() {
        return WithTable([](const ProfileTable& table) {
            std::string list;
            for (const auto& location : table.locations) {
                if (!list.empty()) list.push_back(',');
                list += location;
            }
            return Cut(list);
        });
    }

private:
    static std::string Cut(const std::string& text) { return text.substr(0, std::min(text.size(), kMaxAnswer)); }

    // Runs `read` on the table of the file of the moment, read again first when the file changed.
    // Lookups share the table; a new reading waits for the lookups under way and holds the next
    // ones until it is done.
    template <typename Read>
    std::string WithTable(Read read) {
        // Path and stamp are taken anew at each lookup and before any lock is held. An edited
        // profile thus takes effect at the next lookup without a restart, and other threads do not
        // wait for this look at the disk.
        const std::string path = ProfilePath();
        const FileStamp stamp = StampOf(path);
        {
            std::shared_lock<std::shared_mutex> shared(m_lock);
            // The reader runs while the shared lock is held; after that another thread may replace
            // the table.
            if (m_table && m_table->path == path && m_table->stamp == stamp) return read(*m_table);
        }
        std::unique_lock<std::shared_mutex> exclusive(m_lock);
        // The test is repeated because no lock was held between the two blocks, and another thread
        // may have loaded the table meanwhile. Without it, each waiting thread would parse the
        // file again.
        if (!m_table || m_table->path != path || !(m_table->stamp == stamp)) m_table = Load(path, stamp);
        return read(*m_table);
    }

    static std::string ProfilePath() {
        // A path named by the environment variable is final: when no file is there, the other
        // places are not tried. A variable that is set but empty counts as not set.
        if (const char* named = std::getenv(kProfileVariable); named && *named) return named;
        // The path is built once per process, while its existence is tested at each lookup, so a
        // file put beside the program later takes over from the data folder.
        static const std::string besideProgram = platform::PathJoin(platform::ModuleFolder(), kProfileFileName);
        if (platform::PathExists(besideProgram)) return besideProgram;
        std::string dataFolder = theSettings.GetString(Setting::StartDir);
        if (dataFolder.empty()) dataFolder = DefaultDataFolder().value_or("");
        if (dataFolder.empty()) return std::string();
        return platform::PathJoin(dataFolder, kProfileFileName);
    }

    // Gives a table in every outcome, an empty one when the file is missing or refused. WithTable
    // keeps that table under its stamp, so the message is not repeated at each lookup.
    static std::unique_ptr<const ProfileTable> Load(const std::string& path, const FileStamp& stamp) {
        auto table = std::make_unique<ProfileTable>();
        table->path = path;
        // This is the stamp from before the reading. If the file changes in between, the next
        // lookup finds a different stamp and reads again.
        table->stamp = stamp;
        if (!stamp.exists) {
            std::fprintf(stderr, "site profile %s: not found; every site value is empty\n",
                         path.empty() ? "(no data folder)" : path.c_str());
            return table;
        }
        // Opened without blocking and read only when it is a regular file: whatever took the
        // file's place since the look above (a named pipe, a device) is refused unread.
        std::string content;
        const ReadFileResult read = ReadWholeFile(path, kMaxProfileBytes, content);
        if (!read.ok) {
            std::fprintf(stderr, "site profile %s: %s; every site value is empty\n", path.c_str(),
                         read.notRegular ? "not a regular file"
                         : read.tooLarge ? "larger than 16 MB"
                                         : "could not be read");
            return table;
        }
        Parse(content, *table);
        return table;
    }

    // Reads line by line; a faulty line is reported and skipped, and the rest still counts.
    // "[X/account]" followed by "query = a=1" files "a=1" under X, account and query.
    static void Parse(const std::string& text, ProfileTable& table) {
        std::string location;
        std::string section;
        bool inSection = false;
        std::size_t lineNumber = 0;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            // A last line without a line break still counts; start then passes the end of the text
            // and the loop stops.
            if (end == std::string::npos) end = text.size();
            std::string_view line(text.data() + start, end - start);
            start = end + 1;
            ++lineNumber;
            // Removes the rest of a Windows line end, which TrimBlanks would leave on the value.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const std::string_view trimmed = TrimBlanks(line);
            // A comment must have a line to itself: "#" or ";" after a value belongs to the value.
            if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') continue;

            // Tested before the search for "=", so a bracketed line is a header even if it holds
            // one. Two different end characters mean at least two characters, so the length below
            // cannot underflow.
            if (trimmed.front() == '[' && trimmed.back() == ']') {
                const std::string_view inner = trimmed.substr(1, trimmed.size() - 2);
                // The last slash divides, so a Location may contain slashes itself: "[a/b/c]" is
                // Location "a/b" and section "c".
                const std::size_t slash = inner.rfind('/');
                // Closed before the header is checked, so that values after a faulty header are
                // skipped and not filed under the section before it.
                inSection = false;
                if (slash == std::string_view::npos) {
                    Warn(table.path, lineNumber, "a section header must be [Location/section]; its values are skipped");
                    continue;
                }
                location = TrimBlanks(inner.substr(0, slash));
                section = TrimBlanks(inner.substr(slash + 1));
                if (location.empty()) {
                    Warn(table.path, lineNumber, "a section header without a Location; its values are skipped");
                    continue;
                }
                inSection = true;
                if (std::find(table.locations.begin(), table.locations.end(), location) == table.locations.end())
                    table.locations.push_back(location);
                continue;
            }

            // The first "=" divides; further ones stay in the value, as query texts and patterns
            // need.
            const std::size_t equals = trimmed.find('=');
            if (equals == std::string_view::npos) {
                Warn(table.path, lineNumber, "not a header, a comment or name = value; skipped");
                continue;
            }
            if (!inSection) {
                Warn(table.path, lineNumber, "a value outside any [Location/section]; skipped");
                continue;
            }
            // An empty name is accepted: a line "= value" is what EbayInfoGetValue finds when it
            // is called with a section and an empty name.
            const std::string_view name = TrimBlanks(trimmed.substr(0, equals));
            const std::string_view value = TrimBlanks(trimmed.substr(equals + 1));
            if (value.size() > kMaxAnswer) Warn(table.path, lineNumber, "a value longer than 10239 characters is cut");
            // When a name is repeated in the same Location and section, the later line replaces
            // the earlier one.
            table.values[MakeKey(location, section, name)] = std::string(value);
        }
    }

    // Guards the pointer below. The table it points to is const, so holders of the shared lock can
    // read it together.
    std::shared_mutex m_lock;
    std::unique_ptr<const ProfileTable> m_table;  // the last reading; null before the first lookup
};

SiteProfile& Profile() {
    static SiteProfile profile;
    return profile;
}

// Text over the field's limit is cut, and the field ends with a zero in either case.
void CopyField(char (&field)[kEbayInfoFieldSize], std::string_view text) {
    const std::size_t length = std::min(text.size(), kMaxField);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// --- Compiled patterns ------------------------------------------------------------------------

class PatternCache {
public:
    // Returns a copy, so emptying the cache cannot take an expression away from a caller. Section
    // and name serve only the log line. As the pattern's text is part of the key, a changed
    // profile value is compiled anew and never meets an old entry.
    RegEx Get(std::string_view pattern, bool caseInsensitive, std::string_view section, std::string_view name) {
        std::string key;
        key.reserve(pattern.size() + 1);
        // The same text with and without case distinction is two different expressions, so the
        // leading letter keeps their entries apart.
        key.push_back(caseInsensitive ? 'i' : 's');
        key.append(pattern);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            auto it = m_patterns.find(key);
            if (it != m_patterns.end()) return it->second;
        }
        // Compiled outside the lock: another thread may compile the same text meanwhile, which
        // costs time but no harm.
        RegEx compiled(pattern, caseInsensitive);
        // A faulty pattern is cached like a good one, so it is not compiled and logged again while
        // its entry stays. An empty pattern, as a missing site value gives, is not reported.
        if (!compiled.IsValid() && !pattern.empty()) {
            std::string line = "Site value ";
            if (!section.empty() || !name.empty()) line.append(section).append("/").append(name).append(" ");
            line += "does not compile (error " + std::to_string(compiled.ErrorCode()) + "): " + compiled.ErrorText();
            RegEx::Log(line);
        }
        std::lock_guard<std::mutex> guard(m_lock);
        // Profiles change rarely; a cache that keeps growing means texts that change at every
        // call, and is simply started afresh.
        if (m_patterns.size() >= kMaxEntries) m_patterns.clear();
        // If another thread stored the same key first, emplace leaves that entry in place; this
        // caller still gets the one it compiled.
        m_patterns.emplace(std::move(key), compiled);
        return compiled;
    }

private:
    static constexpr std::size_t kMaxEntries = 1024;
    std::mutex m_lock;
    std::unordered_map<std::string, RegEx> m_patterns;
};

PatternCache& Patterns() {
    static PatternCache cache;
    return cache;
}

// Replaces each "%[name]" that is among the values and keeps unknown ones as written. With X = "1
// 2" and encoding on, "a=%[X]&b=%[Y]" becomes "a=1%202&b=%[Y]". Inserted values are not scanned,
// so a placeholder inside a value stays as it is.
std::string Fill(std::string_view text, std::span<const TemplateValue> values, bool encode) {
    std::string out;
    out.reserve(text.size() + 32);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find("%[", pos);
        if (open == std::string_view::npos) break;
        out.append(text.substr(pos, open - pos));
        const std::size_t close = text.find(']', open + 2);
        const TemplateValue* match = nullptr;
        if (close != std::string_view::npos) {
            const std::string_view placeholder = text.substr(open + 2, close - open - 2);
            for (const auto& value : values) {
                // When two values have the same name, the first one is used.
                if (value.name == placeholder) {
                    match = &value;
                    break;
                }
            }
        }
        if (match) {
            if (encode)
                out += PercentEncode(match->value);
            else
                out.append(match->value);
            pos = close + 1;
        } else {
            // Not one of ours: keep "%[" and look again right after it.
            out.append("%[");
            // Going on just behind the "%[" finds a placeholder inside a failed one: "%[a%[X]"
            // with X = "1" becomes "%[a1".
            pos = open + 2;
        }
    }
    if (pos < text.size()) out.append(text.substr(pos));
    return out;
}

}  // namespace

// --- Provider and lookup ------------------------------------------------------------------------

void EbayInfoProvider(const char* operation, const EbayInfoRequest* request, char (&answer)[kEbayInfoAnswerSize]) {
    // Set first, so a null or unknown operation, or a value lookup without a request, leaves a
    // valid empty answer.
    answer[0] = '\0';
    if (!operation) return;
    try {
        std::string text;
        if (std::strcmp(operation, "EbayInfoGetValue") == 0) {
            if (request) text = Profile().GetValue(*request);
        } else if (std::strcmp(operation, "EbayInfoGetServers") == 0) {
            text = Profile().GetServers();
        }
        std::memcpy(answer, text.data(), text.size());
        answer[text.size()] = '\0';
    } catch (const std::exception& e) {
        answer[0] = '\0';
        std::fprintf(stderr, "site profile: %s failed: %s\n", operation, e.what());
    }
}

std::string EbayInfoGetValue(std::string_view section, std::string_view name) {
    EbayInfoRequest request;
    // The Location is read from the settings at each call, so a changed setting applies from the
    // next lookup on.
    CopyField(request.location, theSettings.GetString(Setting::Location));
    CopyField(request.section, section);
    CopyField(request.name, name);
    // Straight from the provider's table, without the answer block: lookups run side by side (a
    // whole burst of auction workers parses its pages in the same moment), and a block per caller
    // would stay resident on every worker's stack.
    try {
        return Profile().GetValue(request);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "site profile: EbayInfoGetValue failed: %s\n", e.what());
        return std::string();
    }
}

std::string EbayInfoGetServers() {
    char answer[kEbayInfoAnswerSize];
    answer[0] = '\0';
    EbayInfoProvider("EbayInfoGetServers", nullptr, answer);
    // Bounds the string built below to the block, whatever the provider wrote.
    answer[kMaxAnswer] = '\0';
    return std::string(answer);
}

// Nothing needs preparing: the first lookup loads the table.
void EbayInfoInit() {}

// The argument is ignored, because EbayInfoGetValue takes the Location from the settings.
void EbayInfoSetLocation(std::string_view /*location*/) {}

// --- Templates ----------------------------------------------------------------------------------

std::string PercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        // Without the unsigned type, bytes from 0x80 up could be negative and give a wrong index
        // into kHex. The two UTF-8 bytes C3 A9 become "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

// For values that go into an address or a query: an "&" in a value becomes "%26" and cannot start
// another parameter.
std::string FillTemplate(std::string_view text, std::initializer_list<TemplateValue> values) {
    return Fill(text, std::span<const TemplateValue>(values.begin(), values.size()), true);
}

std::string FillTemplate(std::string_view text, std::span<const TemplateValue> values) {
    return Fill(text, values, true);
}

// Inserts the values unchanged, so any escaping the target text needs is up to the caller.
std::string FillTemplateRaw(std::string_view text, std::initializer_list<TemplateValue> values) {
    return Fill(text, std::span<const TemplateValue>(values.begin(), values.size()), false);
}

std::string FillTemplateRaw(std::string_view text, std::span<const TemplateValue> values) {
    return Fill(text, values, false);
}

// --- Patterns -----------------------------------------------------------------------------------

RegEx GetSitePattern(std::string_view section, std::string_view name, bool caseInsensitive) {
    // The text is looked up at each call and only its compiled form is cached, so an edited
    // profile changes the pattern at once.
    const std::string pattern = EbayInfoGetValue(section, name);
    return Patterns().Get(pattern, caseInsensitive, section, name);
}

RegEx CompileCachedPattern(std::string_view pattern, bool caseInsensitive) {
    return Patterns().Get(pattern, caseInsensitive, std::string_view(), std::string_view());
}

std::string SiteVariantName(std::string_view name, int variant) {
    std::string result(name);
    // The first variant has no number: "next" stays "next" for 1 and becomes "next2" for 2.
    if (variant > 1) result += std::to_string(variant);
    return result;
}

// Tries the variants in ascending order and returns the number of the first that matches, leaving
// its match in found. On 0, found holds the last pattern tried, or is unchanged when variants is
// below 1.
int SearchSiteVariants(RegEx& found, std::string_view section, std::string_view name, int variants,
                       std::string_view text, bool caseInsensitive) {
    for (int variant = 1; variant <= variants; ++variant) {
        found = GetSitePattern(section, SiteVariantName(name, variant), caseInsensitive);
        if (found.Search(text)) return variant;
    }
    return 0;
}

// Returns the place in names counted from 1, which leaves 0 for no match: if only the second of
// two names matches, the answer is 2. The order of names is thus their precedence.
int SearchSitePatterns(RegEx& found, std::string_view section, std::initializer_list<std::string_view> names,
                       std::string_view text, bool caseInsensitive) {
    int position = 0;
    for (std::string_view name : names) {
        ++position;
        found = GetSitePattern(section, name, caseInsensitive);
        if (found.Search(text)) return position;
    }
    return 0;
}
