#include "platform/crash/CrashCollector.h"

#include "platform/core/BufferedWrite.h"
#include "platform/core/TempFile.h"
#include "platform/crash/CrashHandler.h"
#include "platform/crash/ElfSymbols.h"
#include "platform/crash/SystemInfoLog.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace platform {

namespace {

// The record's "Reason: uncaught exception of type <mangled>" line with the type's readable name.
std::string DemangleReason(std::string record) {
    static constexpr char kPrefix[] = "\nReason: uncaught exception of type ";
    const size_t at = record.find(kPrefix);
    if (at == std::string::npos) return record;
    const size_t begin = at + sizeof kPrefix - 1;
    const size_t end = record.find_first_of(":\n", begin);
    if (end == std::string::npos) return record;
    int status = -1;
    char* readable = abi::__cxa_demangle(record.substr(begin, end - begin).c_str(), nullptr, nullptr, &status);
    if (status == 0 && readable) record.replace(begin, end - begin, readable);
    std::free(readable);
    return record;
}

// Puts `text` in place of the file at `path`: a new file beside it, renamed over it once written
// whole, so that a short write (a full disk) leaves the old file as it was.
bool ReplaceFile(const std::string& path, const std::string& text) {
    const std::string next = path + ".new";
    unlink(next.c_str());
    const int out = open(next.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return false;
    bool ok = WriteAll(out, text.data(), text.size()) && fsync(out) == 0;
    ok = close(out) == 0 && ok;
    ok = ok && rename(next.c_str(), path.c_str()) == 0;
    if (!ok) unlink(next.c_str());
    return ok;
}

}  // namespace

int RunCrashCollector(int argc, char** argv) {
    std::string key, sender, record;
    pid_t pid = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--key")
            key = argv[i + 1];
        else if (name == "--sender")
            sender = argv[i + 1];
        else if (name == "--record")
            record = argv[i + 1];
        else if (name == "--pid")
            pid = static_cast<pid_t>(std::atoi(argv[i + 1]));
        else if (name != "--signal")
            return 2;
    }
    if (key.empty() || pid <= 0) {
        std::fprintf(stderr, "usage: %s --key <key path> --sender <path> --record <path> --pid <pid>\n", argv[0]);
        return 2;
    }
    // Whatever the crashed program left open stays out of the report sender.
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);

    PrepareTempFolder();
    char log[4096];
    const int fd = CreateTempFile("log", "txt", log, sizeof log);
    if (fd != INVALID_HANDLE_VALUE) {
        WriteSystemInfo(fd, pid);
        BufferedWrite(fd, "\n");
        WriteModuleList(fd, pid);
        FlushBufferedWrite(fd);
        close(fd);
    } else {
        log[0] = 0;
    }
    // The record's stack gets its function names here, outside the crashed process.
    if (!record.empty()) {
        std::ifstream in(record, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string named = DemangleReason(AddFunctionNames(text));
        if (!text.empty() && named != text) ReplaceFile(record, named);
    }
    std::fprintf(stderr, "Crash report: record %s, system information %s\n", record.empty() ? "(none)" : record.c_str(),
                 log[0] ? log : "(none)");
    if (sender.empty()) return 3;

    // A request that cannot be completed still starts the report sender: the user learns of the
    // crash and sends what the request holds (the registry trees, the files added before the
    // failure); the files left out stay in the temp folder.
    CCrashHandler request(sender);
    bool written = request.Open(key);
    if (written && log[0]) written = request.AddFile(log, kSystemInfoLogDescription);
    if (written && !record.empty()) written = request.AddFile(record, kCrashDumpDescription);
    if (!written) std::fprintf(stderr, "Crash report: the request %s could not be completed\n", key.c_str());
    const bool started = request.LaunchReportSender(request.ReportSenderArguments());
    if (!started) return 5;
    return written ? 0 : 4;
}

}  // namespace platform
