// The report archive: a ZIP file (Deflate) in the private temp folder.
#pragma once

#include <string>
#include <vector>

// Packs every file of `paths` that exists, each under its base name (the text after the last "/"
// or "\"), into a fresh temp file "<baseName>_N.zip". The archive's path, or "" when no file
// existed or no archive could be made.
std::string PackReportZip(const std::vector<std::string>& paths, const std::string& baseName);

namespace tumblenote {

// The text after the last "/" or "\".
std::string ZipEntryName(const std::string& path);

}  // namespace tumblenote
