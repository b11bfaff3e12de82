/*
 * Keeps two replaceable provider functions behind one mutex and answers version queries through
 * them. Each getter copies its provider under the lock and calls the copy after releasing it, so a
 * provider may itself use these functions without deadlocking on the non-recursive mutex.
 */
#include "Quillbeam/engine/settings/ProgramVersion.h"

#include <mutex>

namespace {
std::mutex g_versionLock;
VersionTextProvider g_versionProvider;
FileVersionProvider g_fileVersionProvider;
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

void SetFileVersionProvider(FileVersionProvider provider) {
    std::lock_guard<std::mutex> guard(g_versionLock);
    g_fileVersionProvider = std::move(provider);
}

std::optional<FileVersion> GetProgramFileVersion() {
    FileVersionProvider provider;
    {
        std::lock_guard<std::mutex> guard(g_versionLock);
        provider = g_fileVersionProvider;
    }
    // An installed provider has the last word: when it returns nothing, the build's version is not
    // tried instead.
    if (provider) return provider();
#if defined(QB_VERSION_MAJOR) && defined(QB_VERSION_MINOR) && defined(QB_VERSION_PATCH) && defined(QB_VERSION_TWEAK)
    return FileVersion{QB_VERSION_MAJOR, QB_VERSION_MINOR, QB_VERSION_PATCH, QB_VERSION_TWEAK};
#else
    return std::nullopt;
#endif
}
