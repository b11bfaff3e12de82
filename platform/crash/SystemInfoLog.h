// The system-information log of a crash report ("log_N.txt"), written by the crash collector
// about the crashed process while that process still waits for it.
#pragma once

#include <sys/types.h>
#include <ctime>
#include <string>

namespace platform {

// Local time as "month/day/year hh:mm:ss" (e.g. "12/17/2026 08:32:36"); "" when it cannot be
// converted.
std::string FormatFileTime(time_t time);

// Through BufferedWrite: the moment, the program of process `pid` and the user, the operating
// system (GetOsVersionText), processors and machine, memory in use, and six lines of megabytes
// (physical memory and free, swap and free, the process's address space and what is left of it).
void WriteSystemInfo(int file, pid_t pid);

// Through BufferedWrite: every file that process `pid` has mapped with execute rights (the
// program and its libraries), numbered from 1: its path, the address range it spans, its size and
// modification time.
void WriteModuleList(int file, pid_t pid);

}  // namespace platform
