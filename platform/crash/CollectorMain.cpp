// quillbeam-crash-collector: started by crash capture in a crashing program (see CrashCollector.h).
#include "platform/crash/CrashCollector.h"

int main(int argc, char** argv) { return platform::RunCrashCollector(argc, argv); }
