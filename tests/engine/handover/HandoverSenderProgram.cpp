// A sender of the hand-over protocol in a process of its own, for the tests.
//   handover_sender add <item number> [reply time-out ms]   AddItem
//   handover_sender registry                               AddRegistryAuctions
//   handover_sender hold                                   takes the sender mutex, writes "held"
//                                                          on stdout and sleeps until killed
// Exit code: 0 replied, 1 no reply, 2 mutex not obtained, 3 objects not open, 4 bad arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Quillbeam/engine/handover/HandoverSender.h"

int main(int argc, char** argv) {
    if (argc < 2) return 4;
    const std::string verb = argv[1];
    std::string error;
    if (verb == "hold") {
        platform::NamedMutex mutex;
        if (!mutex.Open(kHandoverSenderMutexName) || mutex.Wait(0) != platform::NamedMutex::WaitResult::Acquired)
            return 2;
        std::puts("held");
        std::fflush(stdout);
        for (;;) pause();
    }
    HandoverSendResult result;
    if (verb == "add" && argc >= 3) {
        const int replyTimeout = argc >= 4 ? std::atoi(argv[3]) : HandoverTimeout;
        result = SendHandoverOnce(AddItem, argv[2], error, HandoverTimeout, replyTimeout);
    } else if (verb == "registry") {
        result = SendHandoverOnce(AddRegistryAuctions, "", error);
    } else {
        return 4;
    }
    if (!error.empty()) std::fprintf(stderr, "handover_sender: %s\n", error.c_str());
    switch (result) {
        case HandoverSendResult::Replied: return 0;
        case HandoverSendResult::NoReply: return 1;
        case HandoverSendResult::MutexNotObtained: return 2;
        case HandoverSendResult::NotOpen: return 3;
    }
    return 4;
}
