// Known folders and paths: where the system keeps its data, where the program file lies, and
// the one helper that joins path pieces. Paths are joined with "/".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The user's application-data folder: $XDG_DATA_HOME when set to an absolute path, else
// $HOME/.local/share. nullopt when neither can be found (no XDG_DATA_HOME and no home).
std::optional<std::string> ApplicationDataFolder();

// The full path of the running program file, and its folder (without a trailing "/").
std::string ModulePath();
std::string ModuleFolder();

// Joins two path pieces with exactly one "/" between them. An empty piece adds nothing.
std::string PathJoin(std::string_view a, std::string_view b);

template <typename... Rest>
std::string PathJoin(std::string_view a, std::string_view b, std::string_view c, Rest... rest) {
    return PathJoin(PathJoin(a, b), c, rest...);
}

// Creates one folder (mode 0700 unless given); true when it exists afterwards.
bool CreateFolder(const std::string& path, unsigned mode = 0700);

// Creates a folder and every missing parent (each with `mode`); true when it exists afterwards.
bool CreateFolders(const std::string& path, unsigned mode = 0700);

// True when a file or folder of that name exists (the C library's stat succeeds).
bool PathExists(const std::string& path);

}  // namespace platform
