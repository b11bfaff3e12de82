// The user's private temp folder and the numbered files made in it (crash records, logs, the
// report sender's exports and archives).
//
// The folder is "<$TMPDIR, else /tmp>/Kestrelwick-<user id>", mode 0700. A folder at that place
// that is a symbolic link, not a folder, or owned by someone else is refused; the user's own
// folder with a wider mode is narrowed to 0700. When it is refused or cannot be made, the folder
// "temp" in the private runtime folder (RuntimeFolder.h) takes its place, checked the same way. Files in it are made with mode 0600 and O_EXCL,
// so a name that exists is never opened.
#pragma once

#include <cstddef>
#include <string>

// The result of CreateTempFile when no file was made.
inline constexpr int INVALID_HANDLE_VALUE = -1;

// Creates the file "<temp folder>/<base name>_<n>.<extension>" for the first n from 0 whose name
// is free, open for writing (close-on-exec), and writes its path into `outPath` (0-terminated).
// INVALID_HANDLE_VALUE when the temp folder is unknown or refused, the path does not fit
// `outSize`, or the file cannot be made for a reason other than "it exists". The first call finds
// the folder when PrepareTempFolder has not run.
int CreateTempFile(const char* baseName, const char* extension, char* outPath, size_t outSize);
// The same in the folder that PrepareTempFolder found, with system calls only (no lock, no
// environment, no memory), for a signal handler; INVALID_HANDLE_VALUE when no folder was found.
int CreateTempFileInPreparedFolder(const char* baseName, const char* extension, char* outPath, size_t outSize);

namespace platform {

// Finds the temp folder from $TMPDIR and the user id (again at every call; else the fallback),
// makes it when missing and checks it. Its path, or "" when neither can be used.
std::string PrepareTempFolder();

}  // namespace platform
