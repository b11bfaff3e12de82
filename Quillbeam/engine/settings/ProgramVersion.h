// The program's version text as the engine's log headers show it ("Log Started: " + text).
//
// The text is built by the application from its own version information; the engine has no way
// to read it, so the application installs a provider at start. Without one the text is empty (as
// when the version information cannot be read). Any thread may ask; the provider is called
// outside every lock of this module and must be safe to call from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

using VersionTextProvider = std::function<std::string()>;

// Installs the provider (an empty function removes it).
void SetVersionTextProvider(VersionTextProvider provider);

// The provider's text, or the empty text when none is installed.
std::string GetProgramVersionText();

// The program's file version: four 16-bit parts, most significant first (1.0.6.3). The build
// gives it (the project's version); a test may put another in its place with
// SetFileVersionProvider (an empty function restores the build's). Nothing when the provider has
// none. Any thread.
using FileVersion = std::array<uint16_t, 4>;
using FileVersionProvider = std::function<std::optional<FileVersion>()>;
void SetFileVersionProvider(FileVersionProvider provider);
std::optional<FileVersion> GetProgramFileVersion();
