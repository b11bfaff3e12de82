#include "Quillbeam/engine/site/EbayInfo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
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
constexpr std::size_t kMaxAnswer = kEbayInfoAnswerSize - 1;
constexpr std::size_t kMaxField = kEbayInfoFieldSize - 1;
// A profile larger than this is not read.
constexpr std::size_t kMaxProfileBytes = 16 * 1024 * 1024;

// One lookup at a time in the process: held only around the provider call.
std::mutex g_ebayInfoLock;

// --- The site-profile file ------------------------------------------------------------------

std::string_view TrimBlanks(std::string_view text) {
    const auto isBlank = [](char c) {
        return c == ' ' || c == '\t';
    };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::string MakeKey(std::string_view location, std::string_view section, std::string_view name) {
    std::string key;
    key.reserve(location.size() + section.size() + name.size() + 2);
    key.append(location).push_back('\0');
    key.append(section).push_back('\0');
    key.append(name);
    return key;
}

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

class SiteProfile {
public:
    // Reads the file of the moment when it changed; then answers from memory.
    void GetValue(const EbayInfoRequest& request, char (&answer)[kEbayInfoAnswerSize]) {
        const std::string location(request.location, strnlen(request.location, kEbayInfoFieldSize));
        const std::string section(request.section, strnlen(request.section, kEbayInfoFieldSize));
        const std::string name(request.name, strnlen(request.name, kEbayInfoFieldSize));
        std::lock_guard<std::mutex> guard(m_lock);
        Refresh();
        auto it = m_values.find(MakeKey(location, section, name));
        if (it != m_values.end()) Write(it->second, answer);
    }

    void GetServers(char (&answer)[kEbayInfoAnswerSize]) {
        std::lock_guard<std::mutex> guard(m_lock);
        Refresh();
        std::string list;
        for (const auto& location : m_locations) {
            if (!list.empty()) list.push_back(',');
            list += location;
        }
        Write(list, answer);
    }

private:
    static void Write(const std::string& text, char (&answer)[kEbayInfoAnswerSize]) {
        const std::size_t length = std::min(text.size(), kMaxAnswer);
        std::memcpy(answer, text.data(), length);
        answer[length] = '\0';
    }

    static std::string ProfilePath() {
        if (const char* named = std::getenv(kProfileVariable); named && *named) return named;
        static const std::string besideProgram = platform::PathJoin(platform::ModuleFolder(), kProfileFileName);
        if (platform::PathExists(besideProgram)) return besideProgram;
        std::string dataFolder = theSettings.GetString(Setting::StartDir);
        if (dataFolder.empty()) {
            if (auto appData = platform::ApplicationDataFolder())
                dataFolder = platform::PathJoin(*appData, "Kestrelwick", "Quillbeam");
        }
        if (dataFolder.empty()) return std::string();
        return platform::PathJoin(dataFolder, kProfileFileName);
    }

    void Refresh() {
        const std::string path = ProfilePath();
        const FileStamp stamp = StampOf(path);
        if (m_loaded && path == m_path && stamp == m_stamp) return;
        m_loaded = true;
        m_path = path;
        m_stamp = stamp;
        m_values.clear();
        m_locations.clear();
        if (!stamp.exists) {
            std::fprintf(stderr, "site profile %s: not found; every site value is empty\n",
                         path.empty() ? "(no data folder)" : path.c_str());
            return;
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
            return;
        }
        Parse(content);
    }

    void Parse(const std::string& text) {
        std::string location;
        std::string section;
        bool inSection = false;
        std::size_t lineNumber = 0;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string_view line(text.data() + start, end - start);
            start = end + 1;
            ++lineNumber;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const std::string_view trimmed = TrimBlanks(line);
            if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') continue;

            if (trimmed.front() == '[' && trimmed.back() == ']') {
                const std::string_view inner = trimmed.substr(1, trimmed.size() - 2);
                const std::size_t slash = inner.rfind('/');
                inSection = false;
                if (slash == std::string_view::npos) {
                    Warn(m_path, lineNumber, "a section header must be [Location/section]; its values are skipped");
                    continue;
                }
                location = TrimBlanks(inner.substr(0, slash));
                section = TrimBlanks(inner.substr(slash + 1));
                if (location.empty()) {
                    Warn(m_path, lineNumber, "a section header without a Location; its values are skipped");
                    continue;
                }
                inSection = true;
                if (std::find(m_locations.begin(), m_locations.end(), location) == m_locations.end())
                    m_locations.push_back(location);
                continue;
            }

            const std::size_t equals = trimmed.find('=');
            if (equals == std::string_view::npos) {
                Warn(m_path, lineNumber, "not a header, a comment or name = value; skipped");
                continue;
            }
            if (!inSection) {
                Warn(m_path, lineNumber, "a value outside any [Location/section]; skipped");
                continue;
            }
            const std::string_view name = TrimBlanks(trimmed.substr(0, equals));
            const std::string_view value = TrimBlanks(trimmed.substr(equals + 1));
            if (value.size() > kMaxAnswer) Warn(m_path, lineNumber, "a value longer than 10239 characters is cut");
            m_values[MakeKey(location, section, name)] = std::string(value);
        }
    }

    std::mutex m_lock;
    bool m_loaded = false;
    std::string m_path;
    FileStamp m_stamp;
    std::unordered_map<std::string, std::string> m_values;
    std::vector<std::string> m_locations;
};

SiteProfile& Profile() {
    static SiteProfile profile;
    return profile;
}

void CopyField(char (&field)[kEbayInfoFieldSize], std::string_view text) {
    const std::size_t length = std::min(text.size(), kMaxField);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// --- Compiled patterns ------------------------------------------------------------------------

class PatternCache {
public:
    RegEx Get(std::string_view pattern, bool caseInsensitive, std::string_view section, std::string_view name) {
        std::string key;
        key.reserve(pattern.size() + 1);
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
            pos = open + 2;
        }
    }
    if (pos < text.size()) out.append(text.substr(pos));
    return out;
}

}  // namespace

// --- Provider and lookup ------------------------------------------------------------------------

void EbayInfoProvider(const char* operation, const EbayInfoRequest* request, char (&answer)[kEbayInfoAnswerSize]) {
    answer[0] = '\0';
    if (!operation) return;
    try {
        if (std::strcmp(operation, "EbayInfoGetValue") == 0) {
            if (request) Profile().GetValue(*request, answer);
        } else if (std::strcmp(operation, "EbayInfoGetServers") == 0) {
            Profile().GetServers(answer);
        }
    } catch (const std::exception& e) {
        answer[0] = '\0';
        std::fprintf(stderr, "site profile: %s failed: %s\n", operation, e.what());
    }
}

std::string EbayInfoGetValue(std::string_view section, std::string_view name) {
    std::unique_lock<std::mutex> guard(g_ebayInfoLock, std::defer_lock);
    try {
        guard.lock();
    } catch (const std::system_error&) {
        return std::string();
    }
    EbayInfoRequest request;
    CopyField(request.location, theSettings.GetString(Setting::Location));
    CopyField(request.section, section);
    CopyField(request.name, name);
    // Lookups run one at a time (the lock above), so one answer block serves them all. A block of
    // this size on the caller's stack would stay resident on every auction worker's thread.
    static char answer[kEbayInfoAnswerSize];
    answer[0] = '\0';
    EbayInfoProvider("EbayInfoGetValue", &request, answer);
    answer[kMaxAnswer] = '\0';
    std::string value(answer);
    guard.unlock();
    return value;
}

std::string EbayInfoGetServers() {
    char answer[kEbayInfoAnswerSize];
    answer[0] = '\0';
    EbayInfoProvider("EbayInfoGetServers", nullptr, answer);
    answer[kMaxAnswer] = '\0';
    return std::string(answer);
}

void EbayInfoInit() {}

void EbayInfoSetLocation(std::string_view /*location*/) {}

// --- Templates ----------------------------------------------------------------------------------

std::string PercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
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

std::string FillTemplate(std::string_view text, std::initializer_list<TemplateValue> values) {
    return Fill(text, std::span<const TemplateValue>(values.begin(), values.size()), true);
}

std::string FillTemplate(std::string_view text, std::span<const TemplateValue> values) {
    return Fill(text, values, true);
}

std::string FillTemplateRaw(std::string_view text, std::initializer_list<TemplateValue> values) {
    return Fill(text, std::span<const TemplateValue>(values.begin(), values.size()), false);
}

std::string FillTemplateRaw(std::string_view text, std::span<const TemplateValue> values) {
    return Fill(text, values, false);
}

// --- Patterns -----------------------------------------------------------------------------------

RegEx GetSitePattern(std::string_view section, std::string_view name, bool caseInsensitive) {
    const std::string pattern = EbayInfoGetValue(section, name);
    return Patterns().Get(pattern, caseInsensitive, section, name);
}

RegEx CompileCachedPattern(std::string_view pattern, bool caseInsensitive) {
    return Patterns().Get(pattern, caseInsensitive, std::string_view(), std::string_view());
}

std::string SiteVariantName(std::string_view name, int variant) {
    std::string result(name);
    if (variant > 1) result += std::to_string(variant);
    return result;
}

int SearchSiteVariants(RegEx& found, std::string_view section, std::string_view name, int variants,
                       std::string_view text, bool caseInsensitive) {
    for (int variant = 1; variant <= variants; ++variant) {
        found = GetSitePattern(section, SiteVariantName(name, variant), caseInsensitive);
        if (found.Search(text)) return variant;
    }
    return 0;
}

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
