// The private runtime folder of the user's Quillbeam processes: the single-instance lock file, the
// instance socket and the named objects (NamedObjects.h) live there.
//
// $XDG_RUNTIME_DIR/Kestrelwick when XDG_RUNTIME_DIR is set (an absolute path), else
// $TMPDIR (or /tmp)/Kestrelwick-run-<uid>. The folder is made with mode 0700 when missing; an
// existing one is used only when it is a real folder (not a link), owned by this user, and
// neither group nor others have any access to it. The environment is read at every call, so a
// test that points XDG_RUNTIME_DIR elsewhere gets objects of its own.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The folder, made when missing; nothing when it cannot be made or fails the checks.
std::optional<std::string> PrivateRuntimeFolder();

// True when `path` is a folder (not a link) owned by this user with no access for group and
// others.
bool IsPrivateFolder(const std::string& path);

}  // namespace platform
