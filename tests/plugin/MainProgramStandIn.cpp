// Stands in for the main program when the plug-in starts one: writes its arguments and working
// folder to "started.txt" in the working folder, holds the single-instance lock, answers the
// instance socket and serves hand-overs, appending each item number to "items.txt" there. Ends
// after QB_STANDIN_SECONDS (default 20) seconds.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/plugin/RunningProgram.h"

namespace {

class FileOwner : public IEngineOwner {
public:
    bool IsSignedIn() override { return false; }
    bool IsAdultSignedIn() override { return false; }
    bool IsSigninBusy() override { return false; }
    bool IsAdultSigninBusy() override { return false; }
    intptr_t SendMessage(uint32_t message, uintptr_t, intptr_t lParam) override {
        if (message != UWM_ADD_BROWSER_ITEM) return 0;
        std::ofstream("items.txt", std::ios::app) << reinterpret_cast<const char*>(lParam) << "\n";
        return 1;
    }
    void PostMessage(uint32_t, uintptr_t, intptr_t) override {}
    void PostGridMessage(uint32_t, uintptr_t, intptr_t) override {}
};

}  // namespace

int main(int argc, char** argv) {
    {
        std::ofstream started("started.txt");
        char cwd[4096] = {};
        started << "pid " << getpid() << "\ncwd " << (getcwd(cwd, sizeof cwd) ? cwd : "") << "\nargs";
        for (int i = 1; i < argc; ++i) started << ' ' << argv[i];
        started << "\n";
    }
    FileOwner owner;
    qbtest::RunningProgram program(&owner);
    if (!program.Locked()) return 2;
    const char* seconds = std::getenv("QB_STANDIN_SECONDS");
    std::this_thread::sleep_for(std::chrono::seconds(seconds ? std::atoi(seconds) : 20));
    return 0;
}
