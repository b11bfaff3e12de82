// The application object: start-up, the single instance, the program's version text.
//
// main() builds the process-wide objects in order (ProcessObjects.h), makes the QApplication,
// sets LC_NUMERIC and LC_TIME back to "C", then runs InitInstance and, on every path,
// ExitInstance. InitInstance runs the main window until it closes and always returns false.
// Everything here runs on the main thread (the GUI thread), except GetVersionText, which any
// thread may call.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Quillbeam/ui/app/SingleInstance.h"

class CCrashHandler;
class CQuillbeamDlg;
struct CPicture;
namespace platform::widgets {
class SystemSoundPlayer;
}

class CQuillbeamApp {
public:
    CQuillbeamApp();
    ~CQuillbeamApp();
    CQuillbeamApp(const CQuillbeamApp&) = delete;
    CQuillbeamApp& operator=(const CQuillbeamApp&) = delete;

    // Crash capture: start-up's first act, before the application object of the toolkit is made.
    void StartCrashCapture();
    // `commandLine`: the arguments after the program's name, joined by blanks.
    bool InitInstance(const std::string& commandLine);
    int ExitInstance();

    // Hands AddRegistryAuctions to the running instance over the hand-over block; true when its
    // hand-over server replied in time.
    bool SendAddRegistryAuctions();

    // "Quillbeam version 1.0.6 (3)" for version 1.0.6.3.
    static std::string GetVersionText();

private:
    bool RunSecondInstance(const std::string& commandLine);

    std::unique_ptr<CCrashHandler> m_crashHandler;
    std::unique_ptr<platform::widgets::SystemSoundPlayer> m_soundPlayer;  // installed while the window runs
    app::SingleInstanceLock m_instanceLock;
    std::string m_runtimeFolder;
};

namespace app {

class InstanceServer;
class ShutdownSignals;

inline constexpr char kTraySwitch[] = "-tray";
inline constexpr char kAddRegistryAuctionsSwitch[] = "-add_auctions_from_registry";

// The arguments after the program's name, joined by blanks.
std::string JoinCommandLine(int argc, char** argv);
// A switch is any occurrence of its text in the command line, letter case kept.
bool HasSwitch(std::string_view commandLine, std::string_view name);

// Right after the application object exists: numbers and times in logs, settings and pages do
// not follow the desktop's locale.
void RestoreCNumericAndTimeLocale();

// The help collection of the program at `programPath`: the same path with the extension of its
// file name replaced by ".qhc" (added when the name has none). Letter case is kept.
std::string HelpFilePath(const std::string& programPath);

// Reads an image file with Qt's image reader into plain pixels (the engine's thumbnail decoder).
bool DecodePictureWithQt(const std::string& path, CPicture& out);

// The pictures that notification markup names (icons 128 and 181, bitmaps 188 and 187, the image
// list of `ilst`) into the image registry. Start-up does it before any window exists.
void RegisterProgramPictures();

// How the program ends: the window's shutdown ends the event loop; a termination signal or a
// quit from elsewhere runs the window's unattended shutdown; the session manager's save request
// saves the list and the settings and leaves the program running.
void ConnectProgramEnd(CQuillbeamDlg& window, ShutdownSignals& terminations);

// A second start of the program, over the instance socket, brings the window forward
// (CQuillbeamDlg::ComeForward).
void ConnectSecondStarts(CQuillbeamDlg& window, InstanceServer& server);

// The line the main window shows about the site the program talks to.
std::string DescribeSiteConnection();

}  // namespace app
