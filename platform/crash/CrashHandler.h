// The crash-report request: the registry key that the main program fills at every start and
// completes at a crash, and from which the report sender learns what to report.
//
// Key HKEY_CURRENT_USER\<key path> (kCrashDescriptionKey): ModuleName (REG_SZ), AutoRestart,
// AutoRestartMinDelay (REG_DWORD, 4 bytes), AutoRestartCmdLine (REG_SZ); the report sender alone
// writes AutoRestartLastRestartSec/MS. Sub-key RegistryKeys: reg_key_0, reg_key_1, ... (REG_SZ,
// registry trees to report). Sub-key Files: file_name_N and file_description_N (REG_SZ, files to
// attach, written at the crash by the crash collector).
//
// The report sender is started as "<report sender path> /s <key path> /t 0" (each a separate
// argument), in its own session, with this process's environment and folder.
//
// One CCrashHandler at a time is the process's own (Current()); it is not shared between threads.
#pragma once

#include "platform/core/Registry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr char kCrashDescriptionKey[] = "Software\\Kestrelwick\\Tumblenote\\Quillbeam";
inline constexpr char kCrashSettingsTree[] = "HKEY_CURRENT_USER\\Software\\Kestrelwick\\Quillbeam\\Settings";
inline constexpr char kSystemInfoLogDescription[] = "System Info Log";
inline constexpr char kCrashDumpDescription[] = "Crash Dump";

class CCrashHandler {
public:
    // `reportSenderPath` empty: nothing is started at a crash (the files stay in the temp folder).
    explicit CCrashHandler(std::string reportSenderPath);
    ~CCrashHandler();
    CCrashHandler(const CCrashHandler&) = delete;
    CCrashHandler& operator=(const CCrashHandler&) = delete;

    // The handler made last and not yet deleted, or null.
    static CCrashHandler* Current();

    // Creates and opens the key and its two sub-keys, empties both sub-keys, writes
    // AutoRestartMinDelay 10000 and ModuleName (this program's path, "Unknown" when unknown).
    // Each step runs only when the one before succeeded.
    bool Init(const std::string& keyPath);
    // Opens the key and its sub-keys as they are (the crash collector, which adds the files).
    bool Open(const std::string& keyPath);

    // Each returns false without writing when the key is not open, and false when the store
    // refuses the write.
    bool SetModuleName(const std::string& path);
    bool SetAutoRestart(bool restart);
    bool SetAutoRestartCmdLine(const std::string& arguments);
    bool SetAutoRestartMinDelay(uint32_t milliseconds);
    // Adds the next reg_key_N.
    bool AddRegistryKey(const std::string& fullPath);
    // Adds the next file_name_N and, only when that succeeded, the next file_description_N.
    bool AddFile(const std::string& path, const std::string& description);

    // Starts the report sender with these arguments; false when the path is empty or the
    // program cannot be started. It runs on its own: nobody waits for it.
    bool LaunchReportSender(const std::vector<std::string>& arguments);
    // The arguments of the report sender for this request: /s <key path> /t 0.
    std::vector<std::string> ReportSenderArguments() const;

    const std::string& GetKeyPath() const { return m_keyPath; }
    const std::string& GetReportSenderPath() const { return m_reportSenderPath; }

private:
    void CloseKeys();
    bool AddNumbered(platform::HKEY key, const char* prefix, const std::string& text);

    platform::HKEY m_key = nullptr;
    platform::HKEY m_registryKeysKey = nullptr;
    platform::HKEY m_filesKey = nullptr;
    std::string m_keyPath;
    std::string m_reportSenderPath;
};

namespace platform {

// Where the report sender is: $QUILLBEAM_REPORT_SENDER when set, else "Tumblenote" beside this
// program ("" when this program's folder is unknown).
std::string DefaultReportSenderPath();
// Where the crash collector is: "quillbeam-crash-collector" beside this program.
std::string DefaultCrashCollectorPath();

// Crash capture at start-up, the program's first act: makes the handler with the report sender
// path, installs the crash handlers (InstallCrashCapture, with the collector path), writes the
// request (Init with kCrashDescriptionKey, the settings tree as reg_key_0, AutoRestart 0,
// AutoRestartCmdLine "", AutoRestartMinDelay 20000). Failures are not reported: start-up goes on.
// The caller keeps the handler until the program exits.
std::unique_ptr<CCrashHandler> SetUpCrashCapture(const std::string& reportSenderPath = DefaultReportSenderPath(),
                                                 const std::string& collectorPath = DefaultCrashCollectorPath());

}  // namespace platform
