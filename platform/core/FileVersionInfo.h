// Version information of a program file, where the Windows version resource stood: a record in
// the ELF section "qb_version_info" of the program file, which any process can read from the file
// without running it (the report sender reads the crashed program's and its own).
//
// A program declares its record once, in a source file of the executable itself (a record in a
// static library would be left out by the linker):
//   QB_DEFINE_FILE_VERSION_INFO("Kestrelwick", "Quillbeam", "Quillbeam auction sniper", 1, 0, 6, 3);
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The record as it lies in the section. Texts are 0-terminated within their fields.
struct FileVersionRecord {
    char magic[8];  // kFileVersionMagic
    uint16_t fileVersion[4];
    uint16_t productVersion[4];
    char companyName[64];
    char productName[64];
    char fileDescription[128];
};

inline constexpr char kFileVersionMagic[8] = "QBVERS1";
inline constexpr char kFileVersionSection[] = "qb_version_info";

struct FileVersionInfo {
    uint16_t fileVersion[4] = {0, 0, 0, 0};  // major, minor, build, revision
    uint16_t productVersion[4] = {0, 0, 0, 0};
    std::string companyName;
    std::string productName;
    std::string fileDescription;
};

// The version information of the program file at `path`; nothing when the file cannot be read,
// is not a 64-bit ELF file, or has no valid record.
std::optional<FileVersionInfo> ReadFileVersionInfo(const std::string& path);

}  // namespace platform

#define QB_DEFINE_FILE_VERSION_INFO(company, product, description, major, minor, build, revision) \
    extern "C" __attribute__((used, section("qb_version_info")))                                  \
    const ::platform::FileVersionRecord qb_file_version_record = {                                \
        "QBVERS1", {major, minor, build, revision}, {major, minor, build, revision}, company, product, description}
