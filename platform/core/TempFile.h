// The user's private temp folder and the numbered files made in it (crash records, logs, the
// report sender's exports and archives).
//
// The folder is "<$TMPDIR, else /tmp>/Kestrelwick-<user id>", mode 0700. A folder at that place
// that is a symbolic link, not a folder, or owned by someone else is refused; the user's own
// folder with a wider mode is narrowed to 0700. Files in it are made with mode 0600 and O_EXCL,
// so a name that exists is never opened.
#pragma once

#include <cstddef>
#include <string>

// The result of CreateTempFile when no file was made.
inline constexpr int INVALID_HANDLE_VALUE = -1;

// Creates the file "<temp folder>/<base name>_<n>.<extension>" for the first n from 0 whose name
// is free, open for writing (close-on-exec), and writes its path into `outPath` (0-terminated).
// INVALID_HANDLE_VALUE when the temp folder is unknown or refused, the path does not fit
// `outSize`, or the file cannot be made for a reason other than "it exists". Uses only system
// calls once the folder is known (PrepareTempFolder ran in this process), so a signal handler
// may call it; before that, the first call finds the folder.
int CreateTempFile(const char* baseName, const char* extension, char* outPath, size_t outSize);

namespace platform {

// Finds the temp folder from $TMPDIR and the user id (again at every call), makes it when
// missing and checks it. Its path, or "" when it is refused or cannot be made.
std::string PrepareTempFolder();

}  // namespace platform
