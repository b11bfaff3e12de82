// The plug-in module: its registration and the exports of the shared library.
//
// Registration writes the keys of the module, of its two classes and of its type library into the
// registry store (platform/core/Registry.h), and the native-messaging host manifests that let the
// user's browsers start the host program (beside this library) for our extension:
//   Firefox   $HOME/.mozilla/native-messaging-hosts/com.kestrelwick.quillbeam.json
//   Chromium  $XDG_CONFIG_HOME (or ~/.config)/chromium/NativeMessagingHosts/com.kestrelwick.quillbeam.json
// Each manifest names the one extension it admits. Keys that belong to the module alone (the
// class ids, the ProgIDs, the AppID, the Extensions and helper-object keys, the type library)
// are removed whole and written anew, so that registering twice leaves one of each; the shared
// parent keys stay when unregistering. With per-user registration (DllInstall "user") the keys of
// HKEY_CLASSES_ROOT go to HKEY_CURRENT_USER\Software\Classes.
//
// When no install folder of the main program is registered yet and a main program lies beside
// this library, registration records that folder as its InstallLocation (HKEY_CURRENT_USER), so
// that the plug-in can start it; an installer's value is never changed.
#pragma once

#include <string>

#include "QuillbeamIEPlugin/PluginBrowser.h"

namespace plugin {

inline constexpr char kBhoClsid[] = "{D4A76C39-2E81-4B05-9F6D-715E08C3B2A9}";
inline constexpr char kCommandClsid[] = "{51E3F80B-C94D-4A27-86B0-0D2C7E95A1F6}";
inline constexpr char kLibId[] = "{9E46B1D0-7C28-4F5A-93E1-B62D048AF7C3}";
inline constexpr char kAppId[] = "{C80F27A5-1B6D-4E94-8A3C-5F07E2B9D146}";
inline constexpr char kExtensionsGuid[] = "{2B9C05E7-6F1A-4d83-BC49-A80E37D6F15C}";

// The native-messaging host: its name, and the one extension it serves in each browser.
inline constexpr char kNativeHostName[] = "com.kestrelwick.quillbeam";
inline constexpr char kNativeHostProgram[] = "quillbeam-native-host";
inline constexpr char kFirefoxExtensionId[] = "quillbeam@kestrelwick.example";
inline constexpr char kChromiumExtensionId[] = "hebbnlehnolbefgkeijolgdnmahkcfme";
inline constexpr char kChromiumExtensionOrigin[] = "chrome-extension://hebbnlehnolbefgkeijolgdnmahkcfme/";

class CQuillbeamIEPluginModule {
public:
    HRESULT DllRegisterServer();
    HRESULT DllUnregisterServer();
    // Per-user registration from now on (DllInstall with "user").
    void SetPerUser(bool perUser) { m_perUser = perUser; }
    bool IsPerUser() const { return m_perUser; }

    // The library's own path ("MODULE") and the host program beside it.
    static std::string ModulePath();
    static std::string HostProgramPath();
    // Where the manifests go.
    static std::string FirefoxManifestPath();
    static std::string ChromiumManifestPath();

private:
    bool m_perUser = false;
};

CQuillbeamIEPluginModule& Module();

}  // namespace plugin

// The library's exports.
extern "C" {
plugin::HRESULT DllRegisterServer();
plugin::HRESULT DllUnregisterServer();
// `install`: register (undoing a failed registration), else unregister. `commandLine` "user"
// (any letter case) registers per user.
plugin::HRESULT DllInstall(int install, const char* commandLine);
plugin::HRESULT DllCanUnloadNow();
}
