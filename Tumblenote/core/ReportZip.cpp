#include "Tumblenote/core/ReportZip.h"

#include "platform/core/TempFile.h"

#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>

namespace tumblenote {

std::string ZipEntryName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tumblenote

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool AddFile(zipFile zip, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    zip_fileinfo info{};
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        std::tm local{};
        localtime_r(&st.st_mtime, &local);
        info.tmz_date = {static_cast<uInt>(local.tm_sec),  static_cast<uInt>(local.tm_min),
                         static_cast<uInt>(local.tm_hour), static_cast<uInt>(local.tm_mday),
                         static_cast<uInt>(local.tm_mon),  static_cast<uInt>(local.tm_year + 1900)};
    }
    const std::string name = tumblenote::ZipEntryName(path);
    if (zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                            Z_DEFAULT_COMPRESSION) != ZIP_OK)
        return false;
    char block[65536];
    bool ok = true;
    while (ok && in) {
        in.read(block, sizeof block);
        const std::streamsize n = in.gcount();
        if (n > 0) ok = zipWriteInFileInZip(zip, block, static_cast<unsigned>(n)) == ZIP_OK;
    }
    return zipCloseFileInZip(zip) == ZIP_OK && ok;
}

}  // namespace

std::string PackReportZip(const std::vector<std::string>& paths, const std::string& baseName) {
    char archive[4096];
    const int fd = CreateTempFile(baseName.c_str(), "zip", archive, sizeof archive);
    if (fd == INVALID_HANDLE_VALUE) return {};
    // The file made by CreateTempFile (the user's alone) is kept and written over by the archive.
    close(fd);
    zipFile zip = nullptr;
    for (const std::string& path : paths) {
        if (!IsRegularFile(path)) continue;
        if (!zip) {
            zip = zipOpen(archive, APPEND_STATUS_CREATE);
            if (!zip) break;
        }
        AddFile(zip, path);
    }
    if (!zip || zipClose(zip, nullptr) != ZIP_OK) {
        std::remove(archive);
        return {};
    }
    return archive;
}
