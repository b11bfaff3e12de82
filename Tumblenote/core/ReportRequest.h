// The crash-report request as the report sender reads it: the option store over
// HKEY_CURRENT_USER\<request key> (globals: <request key>Globals), its registry trees exported
// into temp files, its files, the crashed program, and the restart rule.
#pragma once

#include "Tumblenote/core/ReportItem.h"

#include <string>
#include <vector>

inline constexpr char kReportOptionStoreName[] = "1D6F8B43-A52E-4c97-9B08-E3C614F75A2D";

namespace tumblenote {

class CSettings;

struct CrashReportRequest {
    std::vector<ReportItem> items;  // registry exports ("Registry Tree"), then the files
    std::string modulePath;         // ModuleName ("" when missing)
    bool autoRestartAsked = false;  // AutoRestart was not 0
    bool autoRestart = false;       // ... and the restart rule allows it now
    std::string restartCommandLine;
};

// Exports `registryPath` into a fresh temp file registry_N.txt and returns the report item for it
// (also when the export failed); false when no temp file could be made.
bool ExportRegistryItem(const std::string& registryPath, ReportItem& item);

// Reads the request; writes the restart moment back when AutoRestart is not 0.
CrashReportRequest ReadCrashReportRequest(const std::string& requestKey);

// The restart rule, with the store loaded: false when AutoRestartMinDelay is 0 (nothing written),
// else whether the last restart (AutoRestartLastRestartSec/MS) lies at least AutoRestartMinDelay
// milliseconds back (or never happened); in the latter case the moment now (platform::GetClock)
// is written and the store saved with the mask 3, whether the restart is allowed or not.
bool ApplyRestartRule(CSettings& store);

}  // namespace tumblenote
