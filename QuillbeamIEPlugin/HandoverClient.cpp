/*
 * Hands a page's item number to the main program, starting that program first when none answers.
 * The address is checked before the program is looked for, so a wrong page starts nothing. A held
 * lock and the right answer from the socket together mean that the program runs; otherwise the
 * registry gives the folder to start it from. The hand-over objects and the message receiver are
 * shared by the whole process without a lock, so calls must stay on one thread.
 */
#include "QuillbeamIEPlugin/HandoverClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "Quillbeam/engine/handover/HandoverSender.h"
#include "Quillbeam/engine/text/ItemNumber.h"
#include "QuillbeamIEPlugin/ItemPage.h"
#include "platform/core/KnownFolders.h"
#include "platform/core/MarkupEscape.h"
#include "platform/core/Registry.h"
#include "platform/core/RuntimeFolder.h"

namespace plugin {

namespace {

// Not owned here. While it is null, messages are dropped and only the result code tells of the
// failure.
IPluginUi* g_ui = nullptr;
CHandoverObjects g_handover;

void ShowMessage(const std::string& markup, const std::string& caption, uint32_t style) {
    if (g_ui) g_ui->ShowMessageBox(markup, caption, style);
}

std::string SupportLink() {
    return "<a href=\"" + platform::EscapeMarkup(kSupportUrl) + "\">click here to contact Support</a>";
}

// A key that cannot be opened gives nullopt, which lets the caller try the next root. A key whose
// value is unreadable or not text gives "", which ends the search there.
std::optional<std::string> ReadInstallLocation(platform::HKEY root) {
    using namespace platform;
    HKEY key = nullptr;
    if (RegOpenKeyEx(root, kMainProgramUninstallKey, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return std::nullopt;
    // The installer's value, up to 260 characters.
    char text[260 * 4] = {};
    DWORD type = REG_NONE;
    // One byte is held back from the zeroed buffer, so the text stays terminated even when the
    // stored value is not.
    DWORD size = sizeof text - 1;
    const LONG read = RegQueryValueEx(key, kInstallLocationValue, &type, text, &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::string();
    return std::string(text, strnlen(text, size));
}

}  // namespace

void SetPluginUi(IPluginUi* ui) { g_ui = ui; }

std::string InvalidPageMessage() {
    return "<h3><font color=blue>Invalid eBay Auction Page</font></h3><br><hr><br>The current browser window does not "
           "seem to contain a valid eBay auction.<br><br>Please navigate to the auction page you would like to send to "
           "Quillbeam,<br>then press the Snipe button in Internet Explorer Tools.<br><br>If if believe this is an "
           "error, " +
           SupportLink() + ".";
}

std::string InvalidInstallationMessage() {
    return "<h3><font color=red>Invalid Installation</font></h3><br><hr><br>Unable to locate the Quillbeam executable "
           "on your computer.<br>It is possible that Quillbeam application was not properly installed!<br><br>Please "
           "reinstall Quillbeam and then try again.<br><br>If the problem persists, " +
           SupportLink() + ".";
}

void OpenHandoverObjects() {
    std::string error;
    if (!g_handover.Open(error)) std::fprintf(stderr, "QuillbeamIEPlugin: %s\n", error.c_str());
}

void CloseHandoverObjects() { g_handover.Close(); }

bool AreHandoverObjectsOpen() { return g_handover.IsOpen(); }

bool IsFileLockHeld(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    // Lines such as "1: FLOCK  ADVISORY  WRITE 4242 00:1a:123456 0 EOF" ("->" marks a waiter).
    std::ifstream locks("/proc/locks");
    if (!locks) return true;  // cannot tell: the socket's answer decides
    char device[64];
    // The lock table names a file by device and inode, not by path: major and minor in
    // hexadecimal, the inode in decimal. Major 0, minor 26 and inode 123456 give "00:1a:123456",
    // the form of the sixth field.
    std::snprintf(device, sizeof device, "%02x:%02x:%lu", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long>(info.st_ino));
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, field;
        fields >> number >> kind;
        // In a waiter's line the arrow stands where the lock kind is otherwise. A waiter does not
        // hold the lock, so it must not count.
        if (kind == "->") continue;
        if (kind != "FLOCK") continue;
        std::string mode, access, pid, where;
        fields >> mode >> access >> pid >> where;
        if (where == device) return true;
    }
    return false;
}

bool AskAreYouQuillbeam(const std::string& path, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Every poll gets what is left of one deadline, so connecting and an answer in several pieces
    // share timeoutMs. With 150 of 200 ms used, the next poll waits 50 at most; past the deadline
    // it gets 0 and only looks, as a negative value would wait forever.
    auto left = [&deadline] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        return int(ms < 0 ? 0 : ms);
    };
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The array must also hold the terminating zero, hence ">=": a path exactly as long as the
    // array is refused.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool answered = false;
    // Runs once; the loop is there so that each failure can break to the one close() below.
    do {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            if (errno != EINPROGRESS && errno != EAGAIN) break;
            pollfd out{fd, POLLOUT, 0};
            if (poll(&out, 1, left()) != 1) break;
            // Being writable only means that the connection attempt has ended; SO_ERROR tells
            // whether it succeeded.
            int error = 0;
            socklen_t size = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) break;
        }
        const std::string question = std::string(kAreYouQuillbeam) + "\n";
        // MSG_NOSIGNAL turns a closed peer into an error here; otherwise SIGPIPE could end the
        // whole host process.
        if (send(fd, question.data(), question.size(), MSG_NOSIGNAL) != ssize_t(question.size())) break;
        std::string answer;
        // The answer may come in pieces, so they are gathered up to the newline. The size limit
        // stops a peer that never sends one: the last read starts at 255 bytes or fewer and adds
        // at most 128.
        while (answer.find('\n') == std::string::npos && answer.size() < 256) {
            pollfd in{fd, POLLIN, 0};
            if (poll(&in, 1, left()) != 1) break;
            char bytes[128];
            const ssize_t n = recv(fd, bytes, sizeof bytes, 0);
            if (n <= 0) break;
            answer.append(bytes, size_t(n));
        }
        // Without a newline find() gives npos and substr() keeps the whole text, so an answer
        // ended by closing the connection can match too.
        answered = answer.substr(0, answer.find('\n')) == kAreYouQuillbeam;
    } while (false);
    close(fd);
    return answered;
}

bool FindMainProgramWindow() {
    const auto folder = platform::PrivateRuntimeFolder();
    if (!folder) return false;
    // The lock is looked up first, so the socket and its wait are spared when no process holds it.
    if (!IsFileLockHeld(platform::PathJoin(*folder, kSingleInstanceLockName))) return false;
    return AskAreYouQuillbeam(platform::PathJoin(*folder, kInstanceSocketName), kAreYouQuillbeamWaitMs);
}

std::string GetMainProgramInstallFolder() {
    if (auto folder = ReadInstallLocation(platform::HKEY_LOCAL_MACHINE)) return *folder;
    if (auto folder = ReadInstallLocation(platform::HKEY_CURRENT_USER)) return *folder;
    return {};
}

bool StartMainProgram(const std::string& program, const std::string& folder) {
    // Prepared before the fork: the child only calls what is safe between fork and exec.
    std::string programCopy = program;
    std::string tray = "-tray";
    char* const argv[] = {programCopy.data(), tray.data(), nullptr};
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // A grandchild of its own session, so that the main program outlives the host and is
        // never left a zombie of it.
        setsid();
        // _exit leaves out the exit handlers and the stdio buffers that the fork copied from the
        // host; exit() would run and flush them a second time.
        if (fork() != 0) _exit(0);
        if (chdir(folder.c_str()) != 0) _exit(127);
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    // Waits for the first child only, which ends right after its own fork, so the call does not
    // last as long as the program. A wait broken by a signal is repeated, or the child would stay
    // unreaped and status unset.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

HRESULT SendItemToMainProgram(const std::string& url) {
    // The objects may have been closed by another object of this process since the last use, so
    // they are opened again on demand.
    if (!AreHandoverObjectsOpen()) OpenHandoverObjects();
    const std::string itemNumber = GetItemNumberFromUrl(url);
    if (!AreHandoverObjectsOpen() || !IsSiteItemPage(url) || !IsValidItemNumber(itemNumber)) {
        ShowMessage(InvalidPageMessage(), "Note", MB_ICONEXCLAMATION);
        return E_FAIL;
    }
    if (!FindMainProgramWindow()) {
        const std::string folder = GetMainProgramInstallFolder();
        const std::string program = folder.empty() ? std::string() : platform::PathJoin(folder, kMainProgramFileName);
        struct stat info {};
        if (program.empty() || stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            ShowMessage(InvalidInstallationMessage(), "Error", MB_ICONHAND);
            return E_FAIL;
        }
        // A failed start is logged without a message box, and the hand-over is still attempted.
        if (!StartMainProgram(program, folder))
            std::fprintf(stderr, "QuillbeamIEPlugin: %s could not be started\n", program.c_str());
    }
    SendHandover(g_handover, AddItem, itemNumber);
    return S_OK;
}

}  // namespace plugin
