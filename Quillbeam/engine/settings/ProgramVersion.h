// The program's version text as the engine's log headers show it ("Log Started: " + text).
//
// The text is built by the application from its own version information; the engine has no way
// to read it, so the application installs a provider at start. Without one the text is empty (as
// when the version information cannot be read). Any thread may ask; the provider is called
// outside every lock of this module and must be safe to call from any thread.
#pragma once

#include <functional>
#include <string>

using VersionTextProvider = std::function<std::string()>;

// Installs the provider (an empty function removes it).
void SetVersionTextProvider(VersionTextProvider provider);

// The provider's text, or the empty text when none is installed.
std::string GetProgramVersionText();
