// CSigninThread's My eBay import and update check. Each has a begin step and a completion handler
// and runs on the sign-in thread.
#include <algorithm>
#include <array>

#include "Quillbeam/engine/buffer/StringTokenizer.h"
#include "Quillbeam/engine/settings/ProgramVersion.h"
#include "Quillbeam/engine/signin/SigninThread.h"
#include "Quillbeam/engine/site/EbayInfo.h"
#include "Quillbeam/engine/site/MakerServer.h"
#include "Quillbeam/engine/site/RegEx.h"
#include "Quillbeam/engine/text/Markup.h"
#include "Quillbeam/engine/text/TextFormat.h"

namespace {

// The longest answer that can be a version text.
constexpr size_t kMaxVersionText = 16;

// Both positions found are inclusive, hence the "+ 1" in the length. A text of blanks only comes
// back empty, which OnCheckUpdateDone treats as no version at all.
std::string TrimWhiteSpace(std::string_view text) {
    const char* const kBlanks = " \t\r\n\f\v";
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(kBlanks);
    return std::string(text.substr(first, last - first + 1));
}

// The first four parts of a dotted version text; a piece that is not a number reads as 0, a
// missing part is 0.
std::array<long long, 4> VersionParts(std::string_view text) {
    std::array<long long, 4> parts{};
    CStringTokenizer tokens(text, ".");
    std::string piece;
    // The index is tested before NextToken runs, so "1.2.3.4.5" stops after the fourth piece and
    // the 5 plays no part in a comparison.
    for (size_t i = 0; i < parts.size() && tokens.NextToken(piece); ++i) {
        long long value = 0;
        for (char c : piece) {
            // One character that is not a digit discards the digits before it too: "3b" reads as
            // 0, not as 3.
            if (c < '0' || c > '9') {
                value = 0;
                break;
            }
            // The cap keeps value * 10 + 9 well inside a long long however many digits arrive. Two
            // pieces that both reach the cap compare as equal.
            value = std::min<long long>(value * 10 + (c - '0'), 1'000'000'000'000LL);
        }
        parts[i] = value;
    }
    return parts;
}

// The link as written in the page, with every "&amp;" read as "&".
std::string UnescapeAmpersands(std::string_view link) {
    std::string out;
    out.reserve(link.size());
    for (size_t i = 0; i < link.size(); ++i) {
        out += link[i];
        // The "&" is copied already. Skipping four more characters, plus the loop's own step,
        // passes "amp;". The output is not scanned again, so "&amp;amp;" becomes "&amp;".
        if (link[i] == '&' && link.substr(i, 5) == "&amp;") i += 4;
    }
    return out;
}

}  // namespace

// --- Update check ----------------------------------------------------------------------------------

int CSigninThread::IsNewerVersion(std::string_view a, std::string_view b) {
    const std::array<long long, 4> pa = VersionParts(a);
    const std::array<long long, 4> pb = VersionParts(b);
    for (size_t i = 0; i < pa.size(); ++i) {
        if (pa[i] < pb[i]) return -1;
        if (pa[i] > pb[i]) return 1;
    }
    return 0;
}

int CSigninThread::CheckUpdate(std::string& error) {
    BeginActivity(SIGNIN_STATUS_UPDATE_CHECK,
                  StringPrintf("(Attempt %d) Checking software updates...", m_attempts + 1));
    const std::string url = GetMakerUrl("/SoftwareRegistration/check_version_extended.php");
    m_logFile->Log("URL: %s", url.c_str());
    return BeginRequest(url, "", error);
}

void CSigninThread::OnCheckUpdateDone(std::string& error) {
    std::string result;
    if (m_done) {
        std::string text = GetResponseText();
        // Only what stands before the first lower-case "<br>" can be the version. Without one the
        // whole answer stays, and the length limit below has to reject a longer page.
        if (const size_t br = text.find("<br>"); br != std::string::npos) text.resize(br);
        text = TrimWhiteSpace(text);
        bool newer = false;
        // The text comes from outside: it is escaped before it goes anywhere near markup.
        const std::string shown = EscapeMarkup(text);
        if (!text.empty() && text.size() <= kMaxVersionText) {
            if (const std::optional<FileVersion> running = GetProgramFileVersion()) {
                const std::string runningText =
                    StringPrintf("%d.%d.%d.%d", (*running)[0], (*running)[1], (*running)[2], (*running)[3]);
                // The running version is the first argument, so -1 means that the answer names the
                // newer one.
                if (IsNewerVersion(runningText, text) == -1) {
                    // The message carries a pointer into shown, which lives only to the end of
                    // this branch. A receiver that needs the text for longer has to copy it.
                    SendOwnerMessage(UWM_NEW_VERSION, 0, reinterpret_cast<intptr_t>(shown.c_str()));
                    newer = true;
                }
            }
        }
        m_attempts = 0;
        result = newer ? "Update check complete: new version " + shown + " is available!"
                       : "Update check complete: your software version is up to date.";
        PushFrontThreadCommand(THREAD_CMD_RUN, 0);
    } else {
        // Read before FailedAttempt is called, so the extra log line depends on the count of the
        // attempt that has just failed.
        const bool last = m_attempts >= kRetries;
        result =
            FailedAttempt(SIGNIN_CMD_CHECK_UPDATE, "Update check failed: Retrying", "Update check failed: ", error, -1);
        if (last) m_logFile->Log("ERROR: Update check failed: %s", error.c_str());
    }
    EndActivity(result);
}

// --- My eBay import --------------------------------------------------------------------------------

void CSigninThread::RequestImportGroup(const std::string& group) {
    const std::string name = group;
    SendOwnerMessage(UWM_ADD_MYEBAY_GROUP, 0, reinterpret_cast<intptr_t>(name.c_str()));
}

int CSigninThread::ImportItems(std::string& error) {
    SetActivityStatus(SIGNIN_STATUS_IMPORTING);
    // The list is cleared only at the first try of the first page; retries and later pages keep
    // it. Addresses left from an earlier import would make ParseImportPage take the new list's
    // second page for one already fetched.
    if (m_importPage == 0 && m_attempts == 0) m_importSeen.clear();
    RequestImportGroup("Items " + m_importLabel);
    BeginActivity(SIGNIN_STATUS_IMPORTING, StringPrintf("(Attempt %d) Importing My eBay Auctions that %s...",
                                                        m_attempts + 1, m_importLabel.c_str()));
    m_logFile->Log("URL: %s", m_importUrl.c_str());
    return BeginRequest(m_importUrl, "", error);
}

// Returns 1 when the list is finished, 6 when another page waits in m_importUrl, and 5 when the
// user is not logged in. OnImportDone adds 2 for a failed transfer and handles 5 and 2 alike, as a
// failed attempt.
int CSigninThread::ParseImportPage(std::string& message) {
    if (!IsLoggedIn(message)) {
        message = StringPrintf("Importing My eBay Auctions %s Failed!", m_importLabel.c_str());
        PostOwnerMessage(UWM_NOT_LOGGED_IN);
        return 5;
    }
    const std::string page = GetResponseText();
    // Must be the same text that ImportItems gives to RequestImportGroup, so that the items name
    // the group requested there.
    const std::string group = "Items " + m_importLabel;
    RegEx items = GetSitePattern("import_items", "item_exp", false);
    std::vector<std::string> found;
    items.Grep(found, page);
    for (const std::string& match : found) {
        // Each collected text is searched again on its own to reach its first group; one that does
        // not match alone is skipped.
        if (!items.Search(match)) continue;
        const std::string item = items.What(1);
        ImportedItemInfo info;
        info.group = &group;
        info.itemNumber = &item;
        // The owner files the number unless it is on the list already (or not an item number).
        SendOwnerMessage(UWM_IMPORT_ITEM, 0, reinterpret_cast<intptr_t>(&info));
    }

    // The current page is recorded before its link is examined, so a page that names itself as the
    // next one also ends the import.
    m_importSeen.push_back(m_importUrl);
    RegEx next = GetSitePattern("import_items", "next_page", false);
    if (!next.Search(page)) return 1;
    // The link may come from either of two groups, the first taking precedence. It is unescaped
    // before the comparison below because followed addresses are stored unescaped; a raw "&amp;"
    // would hide a repeat.
    const std::string url = UnescapeAmpersands(next.What(1).empty() ? next.What(2) : next.What(1));
    if (url.empty()) return 1;
    if (std::find(m_importSeen.begin(), m_importSeen.end(), url) != m_importSeen.end()) {
        m_logFile->Log("The next page (%s) was fetched already: the list ends here", url.c_str());
        return 1;
    }
    // m_importPage counts from 0, so the last page fetched has the index kMaxImportPages - 1.
    if (m_importPage + 1 >= kMaxImportPages) {
        m_logFile->Log("The list has more than %d pages: the import ends here", kMaxImportPages);
        return 1;
    }
    m_importUrl = url;
    m_logFile->Log("next page present: %s", url.c_str());
    return 6;
}

void CSigninThread::OnImportDone(std::string& error) {
    const int code = m_done ? ParseImportPage(error) : 2;
    std::string result;
    if (code == 1 || code == 6) {
        m_attempts = 0;
        if (code == 6) {
            const Param id = m_nextImportJob++;
            // The job is stored under its id before the command that carries the id is queued. It
            // holds copies, so the queued page does not depend on later changes to the members.
            m_importJobs.emplace(id, ImportJob{m_importLabel, m_importUrl, m_importPage + 1});
            PushFrontThreadCommand(SIGNIN_CMD_IMPORT_NEXT, id);
        } else {
            result = "Successfully imported My eBay auctions that " + m_importLabel;
            PushFrontThreadCommand(THREAD_CMD_RUN, 0);
        }
    } else if (m_attempts < kRetries) {
        if (!error.empty()) m_logFile->Log("ERROR: %s", error.c_str());
        // The same page is queued again with the count raised, which also keeps ImportItems from
        // clearing the list of seen pages. As the count starts at 0, a page gets kRetries + 1
        // tries in all.
        ++m_attempts;
        const Param id = m_nextImportJob++;
        m_importJobs.emplace(id, ImportJob{m_importLabel, m_importUrl, m_importPage});
        PushFrontThreadCommand(SIGNIN_CMD_IMPORT_NEXT, id);
    } else {
        m_attempts = 0;
        result = error;
        if (!error.empty()) m_logFile->Log("ERROR: %s", error.c_str());
        PushFrontThreadCommand(THREAD_CMD_RUN, 0);
    }
    EndActivity(result);
}
