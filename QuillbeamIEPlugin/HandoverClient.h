// The plug-in's hand-over sender: the item of a page goes to the running main program, which is
// started first (hidden, "-tray") when none runs.
//
// The hand-over objects are process-wide (one set per host process), opened on first use and
// closed by the objects that are done with them; only the host's one thread uses them.
//
// The main program runs when its single-instance lock file is held by a process (seen in the
// kernel's lock table, without opening the lock for ourselves and without making the file) and its
// instance socket answers the question "UWM_ARE_YOU_QUILLBEAM" within 200 milliseconds. Else the
// program file, the install folder joined with "Quillbeam", is started with "-tray" from that
// folder, and the hand-over goes out at once: its waits give the program time to start.
#pragma once

#include <string>

#include "QuillbeamIEPlugin/PluginBrowser.h"

namespace plugin {

// `MainProgramUninstallKey` (under HKEY_LOCAL_MACHINE, else HKEY_CURRENT_USER) and its value
// `InstallLocation`, the folder that holds the main program.
inline constexpr char kMainProgramUninstallKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{6E0B4D27-93C5-4A8F-B712-C4F96A3E805D}_is1";
inline constexpr char kInstallLocationValue[] = "InstallLocation";
inline constexpr char kMainProgramFileName[] = "Quillbeam";
inline constexpr int kAreYouQuillbeamWaitMs = 200;

// Where the plug-in's message boxes go (null: nowhere). Set by the host before any object runs.
void SetPluginUi(IPluginUi* ui);

// The item number of the item page at `url` to the main program. S_OK when a hand-over was
// attempted (its outcome is not looked at); E_FAIL after a message: not an item page of the site's
// hosts (IsSiteItemPage), no item number in the address, the hand-over objects missing, or the main program neither running nor
// found where its installer put it.
HRESULT SendItemToMainProgram(const std::string& url);

// True when the main program runs and answers (`FindMainProgramWindow`).
bool FindMainProgramWindow();
// The install folder, or "" when it is not registered.
std::string GetMainProgramInstallFolder();
// Starts `program` with "-tray" in `folder`, detached; does not wait. False when it could not be
// started.
bool StartMainProgram(const std::string& program, const std::string& folder);

void OpenHandoverObjects();
void CloseHandoverObjects();
bool AreHandoverObjectsOpen();

// True when some process holds a flock lock on the file at `path` (an existing file; never made).
bool IsFileLockHeld(const std::string& path);
// Asks the instance socket at `path`; true when it answered the question within `timeoutMs`.
bool AskAreYouQuillbeam(const std::string& path, int timeoutMs);

// The two messages, in notification markup.
std::string InvalidPageMessage();
std::string InvalidInstallationMessage();

}  // namespace plugin
