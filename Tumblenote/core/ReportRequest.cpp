/*
 * Reads what a crashed program left in the registry for the report sender and turns it into a list
 * of files, a program path and a restart decision. ReadCrashReportRequest loads a CSettings store,
 * has ExportRegistryItem write the listed registry trees to temp files, and hands the still loaded
 * store to ApplyRestartRule. That call may write to the registry, so reading the same request
 * twice in a row can give two different restart answers.
 */
#include "Tumblenote/core/ReportRequest.h"

#include "Tumblenote/core/RegistryExport.h"
#include "Tumblenote/core/Settings.h"
#include "platform/core/Clock.h"
#include "platform/core/TempFile.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace tumblenote {

bool ExportRegistryItem(const std::string& registryPath, ReportItem& item) {
    char path[4096];
    const int fd = CreateTempFile("registry", "txt", path, sizeof path);
    if (fd == INVALID_HANDLE_VALUE) return false;
    // The file stays this process's own: the export writes over it. An export that fails leaves
    // no file, whether it failed before or after opening it.
    close(fd);
    if (!ExportRegistryTree(registryPath, path)) std::remove(path);
    // After a failed export the path names no file; PackReportFiles passes over such an item
    // because it takes existing regular files.
    item = ReportItem{path, "Registry Tree", true, true};
    return true;
}

bool ApplyRestartRule(CSettings& store) {
    const uint32_t minDelay = store.GetDWORD("AutoRestartMinDelay");
    if (minDelay == 0) return false;
    const int64_t nowMs = platform::GetClock().Now().time_since_epoch().count();
    const int64_t nowSec = nowMs / 1000;
    const int64_t nowMilli = nowMs % 1000;
    const uint32_t lastSec = store.GetDWORD("AutoRestartLastRestartSec");
    const uint32_t lastMilli = store.GetDWORD("AutoRestartLastRestartMS");
    bool restart = true;
    if (lastSec != 0) {
        // In 64 bits: a moment in the future (the clock was set back) counts as too recent.
        const int64_t elapsed = (nowSec - static_cast<int64_t>(lastSec)) * 1000 + nowMilli - lastMilli;
        if (elapsed < static_cast<int64_t>(minDelay)) restart = false;
    }
    // A refused restart moves the moment forward as well, so a program that keeps crashing within
    // the delay stays refused until a long enough pause.
    store.SetDWORD("AutoRestartLastRestartSec", static_cast<uint32_t>(nowSec));
    store.SetDWORD("AutoRestartLastRestartMS", static_cast<uint32_t>(nowMilli));
    store.Save(OPTION_FLAG_ORDINARY | OPTION_FLAG_SHARED);
    return restart;
}

CrashReportRequest ReadCrashReportRequest(const std::string& requestKey) {
    CrashReportRequest request;
    CSettings store;
    // Name and roots come before Load, which opens these keys and derives the names of the shared
    // blocks from the store name and the globals path.
    store.SetName(kReportOptionStoreName);
    store.SetRegistryRoot(platform::HKEY_CURRENT_USER, requestKey);
    store.SetGlobalsRoot(platform::HKEY_CURRENT_USER, requestKey + "Globals");
    store.Load();
    // The numbers must run from 0 without a gap: with reg_key_0 and reg_key_2 the loop ends at 1.
    // The file list below follows the same rule.
    for (int n = 0;; ++n) {
        const std::string tree = store.GetString("RegistryKeys\\reg_key_" + std::to_string(n));
        if (tree.empty()) break;
        ReportItem item;
        if (ExportRegistryItem(tree, item)) request.items.push_back(item);
    }
    for (int n = 0;; ++n) {
        const std::string path = store.GetString("Files\\file_name_" + std::to_string(n));
        const std::string description = store.GetString("Files\\file_description_" + std::to_string(n));
        if (path.empty() || description.empty()) break;
        request.items.push_back(ReportItem{path, description, true, true});
    }
    request.modulePath = store.GetString("ModuleName");
    if (store.GetDWORD("AutoRestart") != 0) {
        request.autoRestartAsked = true;
        request.restartCommandLine = store.GetString("AutoRestartCmdLine");
        request.autoRestart = ApplyRestartRule(store);
    }
    return request;
}

}  // namespace tumblenote
