// One file of the report.
#pragma once

#include <string>

struct ReportItem {
    std::string path;
    std::string description;
    bool send = true;  // the view dialog's tick
    // The report sender made the file (registry exports) or the crash-report request registered it
    // (crash record, system-information log): it goes when the report sender closes. Files named
    // with /f are the caller's own and stay.
    bool owned = true;
};
