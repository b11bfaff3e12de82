#include "Quillbeam/engine/settings/ProgramVersion.h"

#include <mutex>

namespace {
std::mutex g_versionLock;
VersionTextProvider g_versionProvider;
}  // namespace

void SetVersionTextProvider(VersionTextProvider provider) {
    std::lock_guard<std::mutex> guard(g_versionLock);
    g_versionProvider = std::move(provider);
}

std::string GetProgramVersionText() {
    VersionTextProvider provider;
    {
        std::lock_guard<std::mutex> guard(g_versionLock);
        provider = g_versionProvider;
    }
    return provider ? provider() : std::string();
}
