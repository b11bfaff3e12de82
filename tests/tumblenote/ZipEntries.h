// Reading a report archive back: what the report sender's suites check of the archives it makes
// and sends.
#pragma once

#include <minizip/unzip.h>

#include <map>
#include <string>

namespace qbtest {

// The entries of the ZIP archive at `path`, content by name (none when it cannot be opened);
// each entry's compression method into `methods` when given.
inline std::map<std::string, std::string> ReadZipEntries(const std::string& path,
                                                         std::map<std::string, unsigned long>* methods = nullptr) {
    std::map<std::string, std::string> entries;
    unzFile zip = unzOpen(path.c_str());
    if (!zip) return entries;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info info;
        unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        if (methods) (*methods)[name] = info.compression_method;
        std::string content(info.uncompressed_size, '\0');
        unzOpenCurrentFile(zip);
        unzReadCurrentFile(zip, content.data(), static_cast<unsigned>(content.size()));
        unzCloseCurrentFile(zip);
        entries[name] = content;
    }
    unzClose(zip);
    return entries;
}

}  // namespace qbtest
