// The private runtime folder of the user's Quillbeam processes: where the single-instance lock file
// and the instance socket live.
//
// $XDG_RUNTIME_DIR/Kestrelwick when XDG_RUNTIME_DIR is set (an absolute path), else
// $TMPDIR (or /tmp)/Kestrelwick-run-<uid>. The folder is made with mode 0700 when missing; an
// existing one is used only when it is a real folder (not a link), owned by this user, and
// neither group nor others have any access to it.
#pragma once

#include <optional>
#include <string>

namespace app {

// The folder, made when missing; nothing when it cannot be made or fails the checks.
std::optional<std::string> PrivateRuntimeFolder();

// True when `path` is a folder (not a link) owned by this user with no access for group and
// others.
bool IsPrivateFolder(const std::string& path);

}  // namespace app
