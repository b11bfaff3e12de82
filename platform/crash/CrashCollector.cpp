#include "platform/crash/CrashCollector.h"

#include "platform/core/BufferedWrite.h"
#include "platform/core/TempFile.h"
#include "platform/crash/CrashHandler.h"
#include "platform/crash/SystemInfoLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
