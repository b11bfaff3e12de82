// The report archive: a ZIP file (Deflate; ZIP64 for an entry of 4 GiB or more) in the private
// temp folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tumblenote {

struct PackResult {
    std::string archive;               // "" when none was made
    std::vector<std::string> leftOut;  // items that exist but could not be read whole
    bool stopped = false;              // the stop check answered true: no archive
};

// Packs every regular file of `paths` into a fresh temp file "<baseName>_N.zip", each under its
// base name (the text after the last "/" or "\"); a second item of a name already taken gets
// "_1", "_2", ... before its extension. An item that cannot be read whole is left out (the
// archive is made again without it) and listed. `stopRequested` is asked between blocks of 64 KiB;
// when it answers true, packing ends and the archive is removed.
PackResult PackReportFiles(const std::vector<std::string>& paths, const std::string& baseName,
                           const std::function<bool()>& stopRequested = {});

// The text after the last "/" or "\".
std::string ZipEntryName(const std::string& path);

}  // namespace tumblenote

// PackReportFiles' archive alone: its path, or "" when no file could be packed.
std::string PackReportZip(const std::vector<std::string>& paths, const std::string& baseName);
