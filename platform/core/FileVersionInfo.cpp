/*
 * Finds a version record in a 64-bit little-endian ELF file and turns its fixed fields into a
 * FileVersionInfo. ReadFileVersionInfo opens the file, then FindRecord goes from the ELF header to
 * the section table, the section names and the named section, fetching each piece with ReadAt.
 * Counts and name indexes from the file are checked before use, and a failed check yields nothing.
 */
#include "platform/core/FileVersionInfo.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace platform {

namespace {

bool ReadAt(int fd, uint64_t offset, void* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        // pread may return less than asked; an error, or the end of the file before size bytes,
        // gives false.
        const ssize_t n = pread(fd, static_cast<char*>(out) + done, size - done, static_cast<off_t>(offset + done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Stops at the field's end when the field holds no terminator.
std::string FieldText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

std::optional<FileVersionRecord> FindRecord(int fd) {
    Elf64_Ehdr header{};
    // Capping the section count bounds the table read below, and requiring the exact entry size
    // lets it be read as an array of Elf64_Shdr.
    if (!ReadAt(fd, 0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shnum > 4096 ||
        header.e_shstrndx >= header.e_shnum)
        return std::nullopt;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!ReadAt(fd, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return std::nullopt;
    const Elf64_Shdr& names = sections[header.e_shstrndx];
    if (names.sh_size == 0 || names.sh_size > (1u << 20)) return std::nullopt;
    // The extra 0 ends a name that runs to the end of the table.
    std::vector<char> nameTable(names.sh_size + 1, 0);
    if (!ReadAt(fd, names.sh_offset, nameTable.data(), names.sh_size)) return std::nullopt;
    for (const Elf64_Shdr& section : sections) {
        // An SHT_NOBITS section has no bytes in the file to read.
        if (section.sh_name >= names.sh_size || section.sh_type == SHT_NOBITS) continue;
        if (std::string_view(&nameTable[section.sh_name]) != kFileVersionSection) continue;
        // The first section of that name decides: a short or wrong record ends the search.
        if (section.sh_size < sizeof(FileVersionRecord)) return std::nullopt;
        FileVersionRecord record{};
        if (!ReadAt(fd, section.sh_offset, &record, sizeof record)) return std::nullopt;
        if (std::memcmp(record.magic, kFileVersionMagic, sizeof record.magic) != 0) return std::nullopt;
        return record;
    }
    return std::nullopt;
}

}  // namespace

std::optional<FileVersionInfo> ReadFileVersionInfo(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    const std::optional<FileVersionRecord> record = FindRecord(fd);
    close(fd);
    if (!record) return std::nullopt;
    FileVersionInfo info;
    for (int i = 0; i < 4; ++i) {
        info.fileVersion[i] = record->fileVersion[i];
        info.productVersion[i] = record->productVersion[i];
    }
    info.companyName = FieldText(record->companyName, sizeof record->companyName);
    info.productName = FieldText(record->productName, sizeof record->productName);
    info.fileDescription = FieldText(record->fileDescription, sizeof record->fileDescription);
    return info;
}

}  // namespace platform
