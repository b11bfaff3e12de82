#include "platform/crash/CrashCollector.h"

#include "platform/core/BufferedWrite.h"
#include "platform/core/TempFile.h"
#include "platform/crash/CrashHandler.h"
#include "platform/crash/ElfSymbols.h"
#include "platform/crash/SystemInfoLog.h"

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
        const std::string named = AddFunctionNames(text);
        const int out = named != text ? open(record.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (out >= 0) {
            WriteAll(out, named.data(), named.size());
            close(out);
        }
    }
    std::fprintf(stderr, "Crash report: record %s, system information %s\n", record.empty() ? "(none)" : record.c_str(),
                 log[0] ? log : "(none)");
    if (sender.empty()) return 3;

    CCrashHandler request(sender);
    if (!request.Open(key)) return 4;
    if (log[0] && !request.AddFile(log, kSystemInfoLogDescription)) return 4;
    if (!record.empty() && !request.AddFile(record, kCrashDumpDescription)) return 4;
    return request.LaunchReportSender(request.ReportSenderArguments()) ? 0 : 5;
}

}  // namespace platform
