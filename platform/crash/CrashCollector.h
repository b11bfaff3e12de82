// The crash collector: the program that crash capture starts from a crashing process.
//
//   quillbeam-crash-collector --key <key path> --sender <report sender> --record <crash record>
//                             --pid <crashed process> --signal <number>
//
// It writes the system-information log "log_N.txt" into the private temp folder, puts the
// function names into the crash record's stack (ElfSymbols.h) and the readable name of an
// uncaught exception's type into its "Reason:" line (a new file renamed over the record, never
// rewritten in place), then, when a report sender is named: opens the crash-report request
// (without emptying it), adds the log as "System Info Log" and the crash record as "Crash Dump",
// and starts the report sender with "/s <key path> /t 0" - also when the request could not be
// completed, so that the user still sends what it holds. Exit codes: 0 the report sender runs,
// 2 bad arguments, 3 no report sender named (the files stay in the temp folder), 4 the request
// could not be completed (the report sender runs), 5 the report sender could not be started.
#pragma once

namespace platform {

int RunCrashCollector(int argc, char** argv);

}  // namespace platform
