/*
 * Keeps the crash-report request in the registry and starts the report sender on it. Open fills
 * three key handles, which the setters and AddNumbered write through; while the handle they need
 * is null they return false. The main program comes in through SetUpCrashCapture, which empties
 * the lists by way of Init, while the crash collector calls Open alone, so that its files join
 * what is already there. g_current is a plain pointer without a lock, which fits the use from one
 * thread.
 */
#include "platform/crash/CrashHandler.h"

#include "platform/core/KnownFolders.h"
#include "platform/crash/CrashCapture.h"

#include <spawn.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

using namespace platform;

namespace {

CCrashHandler* g_current = nullptr;

// Deletes every value of the key (always the first, until none is left).
bool DeleteAllValues(HKEY key) {
    for (;;) {
        char name[16384 + 1];
        // Goes in as the buffer's size and comes back as the name's length, so it has to be set
        // again on each round.
        DWORD nameLength = sizeof name;
        // Once the value at index 0 is deleted the next one moves there; a rising index would skip
        // values. A failed delete must end the loop, or the same value would be met forever.
        const LONG rc = RegEnumValue(key, 0, name, &nameLength, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) return true;
        if (rc != ERROR_SUCCESS) return false;
        if (RegDeleteValue(key, std::string_view(name, nameLength)) != ERROR_SUCCESS) return false;
    }
}

}  // namespace

CCrashHandler::CCrashHandler(std::string reportSenderPath) : m_reportSenderPath(std::move(reportSenderPath)) {
    g_current = this;
}

CCrashHandler::~CCrashHandler() {
    CloseKeys();
    // A handler made later may be the current one by now. With two alive, deleting the older keeps
    // the newer current; deleting the newer first leaves null, not the older.
    if (g_current == this) g_current = nullptr;
}

CCrashHandler* CCrashHandler::Current() { return g_current; }

void CCrashHandler::CloseKeys() {
    // Goes through pointers to the members so that each handle itself becomes null: closing again
    // closes nothing twice, and the setters see that the key is gone.
    for (HKEY* key : {&m_key, &m_registryKeysKey, &m_filesKey}) {
        if (*key) RegCloseKey(*key);
        *key = nullptr;
    }
}

bool CCrashHandler::Open(const std::string& keyPath) {
    CloseKeys();
    // Set before anything can fail, because the crash collector starts the report sender even
    // after a failed Open and ReportSenderArguments must still name this request.
    m_keyPath = keyPath;
    // The sub-keys are created under m_key, so it comes first. After a failure part-way, the
    // handles already opened stay until the next Open or the destructor closes them.
    return RegCreateKeyEx(HKEY_CURRENT_USER, keyPath, KEY_ALL_ACCESS, &m_key) == ERROR_SUCCESS &&
           RegCreateKeyEx(m_key, "RegistryKeys", KEY_ALL_ACCESS, &m_registryKeysKey) == ERROR_SUCCESS &&
           RegCreateKeyEx(m_key, "Files", KEY_ALL_ACCESS, &m_filesKey) == ERROR_SUCCESS;
}

bool CCrashHandler::Init(const std::string& keyPath) {
    if (!Open(keyPath)) return false;
    std::string moduleName = ModulePath();
    if (moduleName.empty()) moduleName = "Unknown";
    // Emptying both lists makes AddNumbered start again at 0; otherwise this run's entries would
    // be added after those of the last run.
    return DeleteAllValues(m_registryKeysKey) && DeleteAllValues(m_filesKey) && SetAutoRestartMinDelay(10000) &&
           SetModuleName(moduleName);
}

bool CCrashHandler::SetModuleName(const std::string& path) {
    return m_key && RegSetString(m_key, "ModuleName", path) == ERROR_SUCCESS;
}

bool CCrashHandler::SetAutoRestart(bool restart) {
    return m_key && RegSetDword(m_key, "AutoRestart", restart ? 1 : 0) == ERROR_SUCCESS;
}

bool CCrashHandler::SetAutoRestartCmdLine(const std::string& arguments) {
    return m_key && RegSetString(m_key, "AutoRestartCmdLine", arguments) == ERROR_SUCCESS;
}

bool CCrashHandler::SetAutoRestartMinDelay(uint32_t milliseconds) {
    return m_key && RegSetDword(m_key, "AutoRestartMinDelay", milliseconds) == ERROR_SUCCESS;
}

bool CCrashHandler::AddRegistryKey(const std::string& fullPath) {
    return AddNumbered(m_registryKeysKey, "reg_key", fullPath);
}

bool CCrashHandler::AddFile(const std::string& path, const std::string& description) {
    return AddNumbered(m_filesKey, "file_name", path) && AddNumbered(m_filesKey, "file_description", description);
}

bool CCrashHandler::AddNumbered(HKEY key, const char* prefix, const std::string& text) {
    if (!key) return false;
    // The next number: count the names prefix_0, prefix_1, ... met in the store's order.
    int n = 0;
    for (DWORD index = 0;; ++index) {
        char name[1024 + 1];
        DWORD nameLength = sizeof name;
        const LONG rc = RegEnumValue(key, index, name, &nameLength, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA) continue;  // a longer name is none of ours
        // The end, or a key deleted meanwhile (then the write below fails too).
        if (rc != ERROR_SUCCESS) break;
        // With reg_key_0 and reg_key_1 met in that order, n goes from 0 to 2 and the write below
        // creates reg_key_2. The whole name is compared, so file_description_0 does not count
        // towards file_name.
        if (std::string_view(name, nameLength) == std::string(prefix) + "_" + std::to_string(n)) ++n;
    }
    return RegSetString(key, std::string(prefix) + "_" + std::to_string(n), text) == ERROR_SUCCESS;
}

std::vector<std::string> CCrashHandler::ReportSenderArguments() const { return {"/s", m_keyPath, "/t", "0"}; }

bool CCrashHandler::LaunchReportSender(const std::vector<std::string>& arguments) {
    if (m_reportSenderPath.empty()) return false;
    std::vector<char*> argv;
    // posix_spawn takes non-const pointers but leaves the strings alone. They are borrowed from
    // the member and from `arguments`, which both outlive the call.
    argv.push_back(const_cast<char*>(m_reportSenderPath.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Its own session: the report sender outlives the crashed program and is no part of its
    // terminal's process group.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, m_reportSenderPath.c_str(), nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return rc == 0;
}

namespace platform {

std::string DefaultReportSenderPath() {
    if (const char* path = std::getenv("QUILLBEAM_REPORT_SENDER"); path && *path) return path;
    const std::string folder = ModuleFolder();
    return folder.empty() ? std::string() : PathJoin(folder, "Tumblenote");
}

std::string DefaultCrashCollectorPath() {
    const std::string folder = ModuleFolder();
    return folder.empty() ? std::string() : PathJoin(folder, "quillbeam-crash-collector");
}

std::unique_ptr<CCrashHandler> SetUpCrashCapture(const std::string& reportSenderPath,
                                                 const std::string& collectorPath) {
    auto handler = std::make_unique<CCrashHandler>(reportSenderPath);
    // Comes before the registry work, so that a crash while the request is being written is
    // already caught.
    InstallCrashCapture({kCrashDescriptionKey, reportSenderPath, collectorPath});
    handler->Init(kCrashDescriptionKey);
    handler->AddRegistryKey(kCrashSettingsTree);
    handler->SetAutoRestart(false);
    handler->SetAutoRestartCmdLine("");
    handler->SetAutoRestartMinDelay(20000);
    return handler;
}

}  // namespace platform
