// Shared pieces of the benchmarks that run auction workers against the loopback auction site:
// a data folder of their own, the settings the workers read, the signed-in session in the
// process-wide cookie store, armed workers, and the process's resident memory.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "Quillbeam/engine/EngineOwner.h"
#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "platform/core/HttpClient.h"
#include "platform/core/ProcessMemory.h"
#include "tests/support/TestEnvironment.h"

namespace qbbench {

inline constexpr const char* kUser = "testbuyer";

// A fresh folder under the system's temporary folder with Logs/ and Thumbs/ (the data folder of
// the workers), removed with everything in it at the end.
class BenchFolder {
public:
    BenchFolder() {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        std::string pattern = (ec ? std::string("/tmp") : base.string()) + "/qb-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return;
        m_path = pattern;
        std::filesystem::create_directories(m_path + "/Logs", ec);
        std::filesystem::create_directories(m_path + "/Thumbs", ec);
        std::filesystem::create_directories(m_path + "/registry", ec);
    }
    ~BenchFolder() {
        if (m_path.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    bool ok() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The engine's process-wide state as in a fresh process (qbtest::ResetEngineState: proxies off,
// so transfers to 127.0.0.1 go straight there), the registry store in the bench folder (nothing
// touches the user's own), and the settings of an armed sniper: US site, the test user, a
// bidding time of 3 bidding periods, no incremental bidding (every automatic bid is the maximum
// bid).
inline void ConfigureWorkers(const BenchFolder& folder) {
    qbtest::ResetEngineState();
    ::setenv("QUILLBEAM_REGISTRY_DIR", (folder.path() + "/registry").c_str(), 1);
    theSettings.SetString(Setting::StartDir, folder.path());
    theSettings.SetString(Setting::Location, "US");
    theSettings.SetString(Setting::eBayID, kUser);
    theSettings.SetString(Setting::AllowBids, "3");
    theSettings.SetString(Setting::IncrementalBidding, "0");
}

// The memory settings the program makes at its start (platform::ConfigureProcessMemory).
inline void ConfigureProcessMemory() { platform::ConfigureProcessMemory(); }

// The site's session `sid` in the process-wide cookie store, as after a sign-in.
inline bool UseSession(const std::string& sid) {
    CHttpClientT::ClearAllCookies();
    return CHttpClientT::SetCookie("127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\t" + sid);
}

// A worker for `item`, armed with the maximum bid and a quantity of one, not yet started.
inline std::shared_ptr<CEbayItemThread> MakeArmedWorker(const std::string& item, int64_t maxBidCents,
                                                        IEngineOwner* owner) {
    auto worker = std::make_shared<CEbayItemThread>();
    if (!worker->SetItemNumber(item)) return nullptr;
    worker->SetMaxBidCents(maxBidCents);
    worker->SetMaxQuantity(1);
    worker->SetSnipeEnabled(true);
    worker->SetOwner(owner);
    return worker;
}

// The process's resident memory in bytes (/proc/self/statm), 0 when it cannot be read.
inline int64_t ResidentBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) return 0;
    long long size = 0;
    long long resident = 0;
    const int read = std::fscanf(file, "%lld %lld", &size, &resident);
    std::fclose(file);
    if (read != 2) return 0;
    return static_cast<int64_t>(resident) * ::sysconf(_SC_PAGESIZE);
}

// An integer from the environment, or `fallback` when unset or not a positive number.
inline long EnvNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return (end && *end == '\0' && value > 0) ? value : fallback;
}

}  // namespace qbbench
