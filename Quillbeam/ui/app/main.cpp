// The main program: the process-wide objects in their order, the application object's run.
//
// The engine's own process-wide objects (the site-value lock, the network benchmark's state, the
// settings store, the first-refresh lock) are mutexes and containers that need no other object to
// be built; the application's are built here, explicitly and in order, and go in the reverse
// order when main returns.
#include <QApplication>

#include "Quillbeam/ui/app/QuillbeamApp.h"
#include "Quillbeam/ui/app/UxThemeLoader.h"
#include "platform/core/ProcessMemory.h"

namespace {

struct ProcessObjects {
    CQuillbeamApp app;       // the application object, the only instance
    CUxThemeLoader uxTheme;  // the visual-style binding
};

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists: one worker thread per auction, each allocating little.
    platform::ConfigureProcessMemory();
    platform::RaiseDescriptorLimit();
    ProcessObjects objects;
    objects.app.StartCrashCapture();  // a crash while the toolkit starts is reported too
    const std::string commandLine = app::JoinCommandLine(argc, argv);
    QApplication application(argc, argv);
    app::RestoreCNumericAndTimeLocale();
    QApplication::setApplicationName(QStringLiteral("Quillbeam"));
    QApplication::setOrganizationName(QStringLiteral("Kestrelwick"));
    objects.app.InitInstance(commandLine);
    return objects.app.ExitInstance();
}
