/*
 * Writes the text of the system-information log: first the machine, the user and the memory, then
 * the files mapped as code in the process `pid`. The figures come from /proc, uname and prlimit,
 * and most of those that cannot be read become 0, "Unknown" or an empty text, so that the log goes
 * on. `pid` is the crashed process and not the caller, so it must still exist while both functions
 * run; crash capture keeps it waiting for the collector, for a limited time. The output is
 * buffered, and the caller flushes it.
 */
#include "platform/crash/SystemInfoLog.h"

#include "platform/core/BufferedWrite.h"
#include "platform/core/OsVersion.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace platform {

namespace {

constexpr uint64_t kMegabyte = 1048576;

// Rounds up: 1 byte gives 1, and 1048577 bytes give 2.
uint64_t Megabytes(uint64_t bytes) { return (bytes + kMegabyte - 1) / kMegabyte; }

// A "Name:   123 kB" line of /proc/meminfo or /proc/<pid>/status, in bytes; 0 when missing.
uint64_t KilobyteField(const std::string& path, const std::string& name) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // The colon is part of the comparison, so a longer field name that merely begins with
        // `name` does not match.
        if (line.compare(0, name.size() + 1, name + ":") != 0) continue;
        std::istringstream value(line.substr(name.size() + 1));
        uint64_t kilobytes = 0;
        // Reading stops at the blank before "kB"; 123 kB returns 125952. Text that is not a number
        // leaves 0.
        value >> kilobytes;
        return kilobytes * 1024;
    }
    return 0;
}

std::string ProcPath(pid_t pid, const char* name) { return "/proc/" + std::to_string(pid) + "/" + name; }

std::string ProgramOf(pid_t pid) {
    char buffer[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink(ProcPath(pid, "exe").c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("Unknown");
}

std::string UserName() {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // A user id without an entry returns 0 too, with `found` null, hence both tests. The name lies
    // in `buffer` and is copied into the returned string before that is freed. The id is the
    // calling process's own, not that of `pid`.
    if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return "Unknown";
}

// uint64_t is unsigned long on 64-bit Linux, while %llu expects unsigned long long; a variadic
// call does not convert it.
unsigned long long AsUll(uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

std::string FormatFileTime(time_t time) {
    tm local{};
    if (localtime_r(&time, &local) == nullptr) return {};
    char text[64];
    // tm counts months from 0 and years from 1900, so tm_mon 0 prints as 1 and tm_year 100 as
    // 2000.
    SafeFormat(text, sizeof text, "%d/%d/%d %02d:%02d:%02d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900,
               local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

void WriteSystemInfo(int file, pid_t pid) {
    BufferedWrite(file, "Error occurred at %s.\n", FormatFileTime(std::time(nullptr)).c_str());
    BufferedWrite(file, "%s, run by %s.\n", ProgramOf(pid).c_str(), UserName().c_str());
    char os[1024];
    if (!GetOsVersionText(os, sizeof os)) os[0] = 0;
    BufferedWrite(file, "%s\n", os);

    struct utsname names {};
    if (uname(&names) != 0) names.machine[0] = 0;
    BufferedWrite(file, "%ld processor(s), type %s.\n", sysconf(_SC_NPROCESSORS_ONLN), names.machine);

    const uint64_t total = KilobyteField("/proc/meminfo", "MemTotal");
    const uint64_t available = KilobyteField("/proc/meminfo", "MemAvailable");
    const uint64_t swapTotal = KilobyteField("/proc/meminfo", "SwapTotal");
    const uint64_t swapFree = KilobyteField("/proc/meminfo", "SwapFree");
    // Memory that can be reclaimed counts as available: a total of 16000 with 4000 available gives
    // 75%. The test on `total` avoids a division by zero when /proc/meminfo cannot be read.
    BufferedWrite(file, "%d%% memory in use.\n", total ? static_cast<int>((total - available) * 100 / total) : 0);

    // The address space open to the process: its limit, else what the processor gives a
    // process (47 address bits on x86-64 and the usual 48 elsewhere).
    uint64_t space = sizeof(void*) == 8 ? (uint64_t{1} << 47) : (uint64_t{1} << 32);
#if defined(__aarch64__)
    space = uint64_t{1} << 48;
#endif
    rlimit limit{};
    // With a null new limit prlimit only reads. The limit replaces the processor's figure only
    // when it is the smaller one.
    if (prlimit(pid, RLIMIT_AS, nullptr, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < space)
        space = limit.rlim_cur;
    const uint64_t used = KilobyteField(ProcPath(pid, "status"), "VmSize");

    BufferedWrite(file, "%llu MBytes physical memory.\n", AsUll(Megabytes(total)));
    BufferedWrite(file, "%llu MBytes physical memory free.\n", AsUll(Megabytes(available)));
    BufferedWrite(file, "%llu MBytes paging file.\n", AsUll(Megabytes(swapTotal)));
    BufferedWrite(file, "%llu MBytes paging file free.\n", AsUll(Megabytes(swapFree)));
    BufferedWrite(file, "%llu MBytes user address space.\n", AsUll(Megabytes(space)));
    // Both numbers are unsigned, so a plain subtraction would wrap to a huge value if `used` were
    // the larger.
    BufferedWrite(file, "%llu MBytes user address space free.\n", AsUll(Megabytes(space > used ? space - used : 0)));
}

void WriteModuleList(int file, pid_t pid) {
    struct Module {
        uint64_t start = UINT64_MAX;
        uint64_t end = 0;
        bool executable = false;
        size_t order = 0;
    };
    std::map<std::string, Module> modules;
    std::ifstream maps(ProcPath(pid, "maps"));
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, path;
        fields >> range >> permissions >> offset >> device >> inode;
        // The path is the rest of the line, since it may contain blanks that >> would split at.
        std::getline(fields >> std::ws, path);
        // Leaves out anonymous memory, which has no path, and entries such as [heap] and [stack].
        if (path.empty() || path[0] != '/') continue;
        const auto dash = range.find('-');
        if (dash == std::string::npos) continue;
        // A file has several lines, one for each mapped part, and they share one entry.
        // modules.size() is taken before the insertion, so a new file gets the next number from 0
        // and a known one keeps its own.
        Module& m = modules.try_emplace(path, Module{UINT64_MAX, 0, false, modules.size()}).first->second;
        // The entry grows to span all parts: 0x1000-0x2000 and 0x2000-0x5000 give base 0x1000 and
        // size 0x4000. Gaps between parts count in the size.
        m.start = std::min<uint64_t>(m.start, std::stoull(range.substr(0, dash), nullptr, 16));
        m.end = std::max<uint64_t>(m.end, std::stoull(range.substr(dash + 1), nullptr, 16));
        if (permissions.find('x') != std::string::npos) m.executable = true;
    }
    std::vector<std::pair<const std::string*, const Module*>> inOrder(modules.size());
    // The map sorts by path; this restores the order of first appearance. The order numbers run
    // from 0 without gaps, so each slot is filled, and the pointers hold because the map no longer
    // changes.
    for (const auto& [path, m] : modules) inOrder[m.order] = {&path, &m};

    int number = 1;
    for (const auto& [path, m] : inOrder) {
        // Files mapped only as data are left out and use up no module number.
        if (!m->executable) continue;
        struct stat st {};
        // Looks at the file on disk now; if it has been deleted since it was mapped, the size is 0
        // and the time empty.
        const bool known = stat(path->c_str(), &st) == 0;
        BufferedWrite(file, "Module %d\n", number++);
        BufferedWrite(file, "%s\n", path->c_str());
        BufferedWrite(file, "Image Base: 0x%016llx  Image Size: 0x%08llx\n", AsUll(m->start), AsUll(m->end - m->start));
        BufferedWrite(file, "File Size:  %-10lld  File Time:  %s\n", known ? static_cast<long long>(st.st_size) : 0LL,
                      known ? FormatFileTime(st.st_mtime).c_str() : "");
        BufferedWrite(file, "\n");
    }
}

}  // namespace platform
