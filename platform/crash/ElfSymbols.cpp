/*
 * Turns the file offsets in a crash record's stack lines into function names by reading the ELF
 * files directly. AddFunctionNames picks out the unnamed frames line by line and asks
 * FindFunctionAtFileOffset for each one; that maps the file, converts the offset to an address
 * through the program headers and searches the symbol tables for it. The files are read as
 * untested input: tables are reached through MappedFile::At, which answers null for a range
 * outside the file, and a lookup that fails leaves its line unchanged.
 */
#include "platform/crash/ElfSymbols.h"

#include <cxxabi.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>

namespace platform {

namespace {

// A file mapped for reading, unmapped when done.
class MappedFile {
public:
    explicit MappedFile(const std::string& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        // mmap refuses a length of 0, so an empty file is left unmapped, like one that cannot be
        // opened; At then returns null for it.
        if (fstat(fd, &st) == 0 && st.st_size > 0) {
            void* data = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (data != MAP_FAILED) {
                m_data = static_cast<const unsigned char*>(data);
                m_size = static_cast<size_t>(st.st_size);
            }
        }
        // The mapping stays valid after its descriptor is closed.
        close(fd);
    }
    ~MappedFile() {
        if (m_data) munmap(const_cast<unsigned char*>(m_data), m_size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // A pointer to `count` objects of T at `offset`, or null when they do not lie in the file.
    template <typename T>
    const T* At(uint64_t offset, uint64_t count = 1) const {
        // Divides instead of multiplying, since count * sizeof(T) could overflow with a count
        // taken from a damaged file. With 100 bytes, offset 40 and 24-byte symbols, 60 / 24 gives
        // 2: a count of 2 fits, 3 gives null.
        if (!m_data || offset > m_size || count > (m_size - offset) / sizeof(T)) return nullptr;
        return reinterpret_cast<const T*>(m_data + offset);
    }
    size_t Size() const { return m_size; }

private:
    const unsigned char* m_data = nullptr;
    size_t m_size = 0;
};

std::string Demangle(const char* name) {
    int status = -1;
    char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // A name that is not a mangled C++ one, such as a plain C function's, fails to demangle and is
    // kept as it is.
    std::string result = status == 0 && readable ? readable : name;
    std::free(readable);
    return result;
}

}  // namespace

std::optional<SymbolAt> FindFunctionAtFileOffset(const std::string& path, uint64_t fileOffset) {
    const MappedFile file(path);
    const auto* header = file.At<Elf64_Ehdr>(0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64)
        return std::nullopt;

    // The file offset as an address of the file's own layout: through the loaded segment holding it.
    const auto* segments = file.At<Elf64_Phdr>(header->e_phoff, header->e_phnum);
    if (!segments || header->e_phentsize != sizeof(Elf64_Phdr)) return std::nullopt;
    std::optional<uint64_t> address;
    for (int i = 0; i < header->e_phnum; ++i) {
        const Elf64_Phdr& s = segments[i];
        // Symbols hold addresses, not file offsets. For a segment with p_offset 0x1000 and p_vaddr
        // 0x2000, file offset 0x1234 becomes address 0x2234. The size in the file is the bound,
        // because memory beyond it has no bytes there.
        if (s.p_type == PT_LOAD && fileOffset >= s.p_offset && fileOffset - s.p_offset < s.p_filesz)
            address = fileOffset - s.p_offset + s.p_vaddr;
    }
    if (!address) return std::nullopt;

    const auto* sections = file.At<Elf64_Shdr>(header->e_shoff, header->e_shnum);
    if (!sections || header->e_shentsize != sizeof(Elf64_Shdr)) return std::nullopt;
    // .symtab goes first because it also lists local functions; a stripped file often has only
    // .dynsym.
    for (const uint32_t wanted : {SHT_SYMTAB, SHT_DYNSYM}) {
        for (int i = 0; i < header->e_shnum; ++i) {
            const Elf64_Shdr& table = sections[i];
            if (table.sh_type != wanted || table.sh_entsize != sizeof(Elf64_Sym) || table.sh_link >= header->e_shnum)
                continue;
            // For a symbol table, sh_link is the index of the section holding its names, checked
            // against e_shnum above.
            const Elf64_Shdr& strings = sections[table.sh_link];
            const auto* symbols = file.At<Elf64_Sym>(table.sh_offset, table.sh_size / sizeof(Elf64_Sym));
            const auto* names = file.At<char>(strings.sh_offset, strings.sh_size);
            if (!symbols || !names) continue;
            for (uint64_t k = 0; k < table.sh_size / sizeof(Elf64_Sym); ++k) {
                const Elf64_Sym& sym = symbols[k];
                const int type = ELF64_ST_TYPE(sym.st_info);
                if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_shndx == SHN_UNDEF || sym.st_size == 0)
                    continue;
                // Subtracting after the first test avoids the overflow that st_value + st_size
                // could have. Address 0x2234 in a function at 0x2200 of size 0x80 gives offset
                // 0x34.
                if (*address < sym.st_value || *address - sym.st_value >= sym.st_size) continue;
                // Demangle reads up to a zero byte, so the name must end inside its string table.
                if (sym.st_name >= strings.sh_size ||
                    !std::memchr(names + sym.st_name, 0, strings.sh_size - sym.st_name))
                    continue;
                return SymbolAt{Demangle(names + sym.st_name), *address - sym.st_value};
            }
        }
    }
    return std::nullopt;
}

std::string AddFunctionNames(const std::string& record) {
    // Groups 1 and 3 are the text on either side of the "?", 2 the frame number, 4 the file and 5
    // the offset. The greedy path runs to the last "+0x", so a path that contains "+0x" itself is
    // still read whole.
    static const std::regex frame(R"(^(  #(\d+) +0x[0-9a-f]+  )\?(  \((.+)\+0x([0-9a-f]+)\))$)");
    std::istringstream in(record);
    std::string out;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, frame)) {
            // Past the first frame the addresses are return addresses: the call before one may be
            // the last instruction of its function (a call that never returns), so the byte
            // before it is looked up.
            const uint64_t back = m[2].str() == "0" ? 0 : 1;
            const uint64_t offset = std::stoull(m[5].str(), nullptr, 16);
            // The test keeps an offset of 0 from wrapping round to the largest number when 1 is
            // taken off.
            if (auto symbol = offset >= back ? FindFunctionAtFileOffset(m[4].str(), offset - back) : std::nullopt) {
                std::ostringstream named;
                // The byte taken off for the lookup is added again, so the printed offset belongs
                // to the recorded address: 0x1235 is looked up as 0x1234, found at 0x34 and
                // printed as 0x35.
                named << m[1].str() << symbol->name << "+0x" << std::hex << symbol->offset + back << m[3].str();
                line = named.str();
            }
        }
        out += line;
        // A last line without a newline gets none, so a record in which no name was found comes
        // back byte for byte and the collector can tell that nothing changed.
        if (!in.eof()) out += '\n';
    }
    return out;
}

}  // namespace platform
