/*
 * Registers and unregisters the plug-in. Registration runs in a fixed order: registry keys, then,
 * if each of those writes succeeded, the two browser manifests, then the main program's install
 * folder. Registry results are collected and judged afterwards, so one failure doesn't stop the
 * remaining key writes or removals. The exported functions work on one shared module object, whose
 * per-user flag picks the root of the class keys; it has to be set before registering or
 * unregistering, or the keys go to, or are looked for in, the wrong root.
 */
#include "QuillbeamIEPlugin/QuillbeamIEPluginModule.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "QuillbeamIEPlugin/HandoverClient.h"
#include "QuillbeamIEPlugin/ItemPage.h"
#include "platform/core/AsciiCase.h"
#include "platform/core/KnownFolders.h"
#include "platform/core/Registry.h"

namespace plugin {

namespace {

using namespace platform;

// Puts the low 16 bits of a registry error into a failure HRESULT: 5 becomes 0x80070005, while
// ERROR_SUCCESS becomes S_OK.
constexpr HRESULT HResultFromWin32(LONG code) {
    return code == ERROR_SUCCESS ? S_OK : HRESULT(0x80070000u | (uint32_t(code) & 0xFFFF));
}

constexpr char kExtensionsKey[] = "Software\\Microsoft\\Internet Explorer\\Extensions\\";
constexpr char kBhoKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\";
constexpr char kModuleName[] = "QuillbeamIEPlugin";
constexpr char kTypeLibHelp[] = "QuillbeamIEPlugin 1.0 Type Library";
// Internet Explorer's class for a button that runs a COM object.
constexpr char kButtonClass[] = "{1FBA04EE-3024-11d2-8F1F-0000F87ABD16}";

struct ClassEntry {
    const char* clsid;
    const char* progId;       // with its version
    const char* progIdNoVer;  // version-independent
    const char* description;
};
// Both registration and unregistration loop over this table, so a class added here gets its keys
// written and removed without further code.
const ClassEntry kClasses[] = {
    {kBhoClsid, "QuillbeamIEPlugin.QuillbeamIEPluginBH.1", "QuillbeamIEPlugin.QuillbeamIEPluginBHO",
     "QuillbeamIEPluginBHO Class"},
    {kCommandClsid, "QuillbeamIEPlugin.QuillbeamIEPluginCO.1", "QuillbeamIEPlugin.QuillbeamIEPluginCOM",
     "QuillbeamIEPluginCOM Class"},
};

// A value to write: text, or a number (REG_DWORD).
struct Value {
    std::string name;
    std::string text;
    bool isDword = false;
    DWORD number = 0;
};

// Writes a key's values; `fresh` removes the key whole first.
LONG WriteKey(HKEY root, const std::string& path, const std::vector<Value>& values, bool fresh) {
    if (fresh) {
        // The delete takes the subkeys along, so a key written fresh must come before the keys
        // beneath it. A key that isn't there yet is no failure.
        const LONG removed = RegDeleteTree(root, path);
        if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) return removed;
    }
    HKEY key = nullptr;
    LONG result = RegCreateKeyEx(root, path, KEY_ALL_ACCESS, &key);
    if (result != ERROR_SUCCESS) return result;
    // An empty list leaves just the key itself. The first value that fails ends the loop, but the
    // key is still closed before the error is returned.
    for (const Value& value : values) {
        result = value.isDword ? RegSetDword(key, value.name, value.number) : RegSetString(key, value.name, value.text);
        if (result != ERROR_SUCCESS) break;
    }
    RegCloseKey(key);
    return result;
}

LONG RemoveKey(HKEY root, const std::string& path) {
    const LONG result = RegDeleteTree(root, path);
    // A key already gone counts as removed, so unregistering works twice in a row or after a
    // registration that got only halfway.
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

// Where HKEY_CLASSES_ROOT's keys go.
struct Classes {
    HKEY root;
    std::string prefix;
    // The prefix is either empty or ends in a backslash, so plain joining is enough: per user,
    // "AppID\X" becomes "Software\Classes\AppID\X".
    std::string operator()(const std::string& path) const { return prefix + path; }
};
Classes ClassesRoot(bool perUser) {
    return perUser ? Classes{HKEY_CURRENT_USER, "Software\\Classes\\"} : Classes{HKEY_CLASSES_ROOT, ""};
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string ManifestText(const std::string& hostPath, bool firefox) {
    std::string text = "{\n  \"name\": " + JsonString(kNativeHostName) +
                       ",\n  \"description\": \"Quillbeam: sends the auction of an item page to Quillbeam\",\n"
                       "  \"path\": " +
                       JsonString(hostPath) + ",\n  \"type\": \"stdio\",\n";
    // The browsers differ in how a manifest names its callers: Firefox lists extension ids,
    // Chromium lists origins.
    if (firefox) {
        text += "  \"allowed_extensions\": [" + JsonString(kFirefoxExtensionId) + "]\n}\n";
    } else {
        text += "  \"allowed_origins\": [" + JsonString(kChromiumExtensionOrigin) + "]\n}\n";
    }
    return text;
}

// Writes a file whole (a temporary file renamed over it), mode 0644 as browsers read it.
bool WriteFileWhole(const std::string& path, const std::string& text) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || !CreateFolders(path.substr(0, slash), 0755)) return false;
    // The temporary file lies in the target's own folder, so the rename stays within one file
    // system and replaces the old manifest in one step. A browser reading meanwhile sees the old
    // text or the new one, not a part.
    const std::string temporary = path + ".tmp";
    // O_TRUNC clears what an interrupted run left behind, and O_NOFOLLOW makes the open fail when
    // the temporary name is a symbolic link.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    // A short write counts as failure. The fsync comes before the rename, so the final name isn't
    // given to data that has yet to reach the disk.
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    close(fd);
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::string HomeFolder() {
    // A relative HOME is treated like a missing one, since paths built on it would depend on the
    // current folder.
    const char* home = std::getenv("HOME");
    return home && *home == '/' ? home : "";
}

// Records the folder beside this library as the main program's install folder when none is set.
void RecordInstallFolderWhenMissing() {
    if (!GetMainProgramInstallFolder().empty()) return;
    const std::string module = CQuillbeamIEPluginModule::ModulePath();
    const std::string folder = module.substr(0, module.rfind('/'));
    // The folder is recorded only if the main program really lies in it.
    if (folder.empty() || !PathExists(PathJoin(folder, kMainProgramFileName))) return;
    // Not fresh: the key belongs to the main program, and a fresh write would delete its other
    // values.
    WriteKey(HKEY_CURRENT_USER, kMainProgramUninstallKey, {{kInstallLocationValue, folder}}, false);
}

}  // namespace

CQuillbeamIEPluginModule& Module() {
    // Built on the first call and kept for the life of the process, and the per-user flag with it.
    static CQuillbeamIEPluginModule module;
    return module;
}

std::string CQuillbeamIEPluginModule::ModulePath() {
    Dl_info info{};
    // Looks up the library that contains the exported function, hence the leading "::", which
    // picks the export and not the member of the same name.
    if (dladdr(reinterpret_cast<void*>(&::DllRegisterServer), &info) == 0 || !info.dli_fname) return {};
    // Resolves symbolic links, so files "beside the library" are sought where it really lies. The
    // buffer comes from malloc and is freed here; if resolving fails, the loader's name for the
    // library is used.
    char* real = realpath(info.dli_fname, nullptr);
    if (!real) return info.dli_fname;
    std::string path = real;
    std::free(real);
    return path;
}

std::string CQuillbeamIEPluginModule::HostProgramPath() {
    const std::string module = ModulePath();
    // For a library /opt/q/plugin.so this gives the host program's name in /opt/q.
    return PathJoin(module.substr(0, module.rfind('/')), kNativeHostProgram);
}

std::string CQuillbeamIEPluginModule::FirefoxManifestPath() {
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    return PathJoin(home, ".mozilla/native-messaging-hosts", std::string(kNativeHostName) + ".json");
}

std::string CQuillbeamIEPluginModule::ChromiumManifestPath() {
    std::string config;
    // An XDG_CONFIG_HOME that is empty or relative is passed over for ~/.config. With /data/cfg
    // the manifest goes to /data/cfg/chromium/NativeMessagingHosts.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
        config = xdg;
    } else if (const std::string home = HomeFolder(); !home.empty()) {
        config = PathJoin(home, ".config");
    } else {
        return {};
    }
    return PathJoin(config, "chromium/NativeMessagingHosts", std::string(kNativeHostName) + ".json");
}

HRESULT CQuillbeamIEPluginModule::DllRegisterServer() {
    const std::string module = ModulePath();
    // The per-user choice moves just the class keys. The Extensions key goes to HKEY_CURRENT_USER
    // and the helper-object key to HKEY_LOCAL_MACHINE either way.
    const Classes classes = ClassesRoot(m_perUser);
    std::vector<LONG> results;

    // The module's own keys.
    results.push_back(WriteKey(classes.root, classes(std::string("AppID\\") + kAppId), {{"", kModuleName}}, false));
    results.push_back(WriteKey(classes.root, classes("AppID\\QuillbeamIEPlugin.DLL"), {{"AppID", kAppId}}, false));
    results.push_back(WriteKey(HKEY_CURRENT_USER, std::string(kExtensionsKey) + kExtensionsGuid,
                               {{"", "Kestrelwick Quillbeam"},
                                {"MenuCustomize", "Tools"},
                                {"MenuText", "Snipe with Quillbeam"},
                                {"MenuStatusBar", "Snipe this auction with  Quillbeam"},
                                {"Default Visible", "Yes"},
                                {"ButtonText", "Snipe this auction"},
                                {"HotIcon", module + ",202"},
                                {"Icon", module + ",201"},
                                {"CLSID", kButtonClass},
                                {"ClsidExtension", kCommandClsid}},
                               true));
    // NoExplorer set to 1 keeps the Windows file manager from loading the helper object, which is
    // meant for Internet Explorer.
    results.push_back(WriteKey(HKEY_LOCAL_MACHINE, std::string(kBhoKey) + kBhoClsid,
                               {{"", "Kestrelwick Quillbeam"}, {"NoExplorer", "", true, 1}}, true));

    // The classes, then the type library.
    for (const ClassEntry& entry : kClasses) {
        const std::string clsidKey = classes(std::string("CLSID\\") + entry.clsid);
        results.push_back(WriteKey(classes.root, classes(entry.progId), {{"", entry.description}}, false));
        results.push_back(WriteKey(classes.root, classes(entry.progId) + "\\CLSID", {{"", entry.clsid}}, false));
        results.push_back(WriteKey(classes.root, classes(entry.progIdNoVer), {{"", entry.description}}, false));
        results.push_back(WriteKey(classes.root, classes(entry.progIdNoVer) + "\\CLSID", {{"", entry.clsid}}, false));
        results.push_back(WriteKey(classes.root, classes(entry.progIdNoVer) + "\\CurVer", {{"", entry.progId}}, false));
        // This fresh write clears the whole class key, so it has to stay ahead of the subkeys
        // written below; moved after them, it would delete them.
        results.push_back(WriteKey(classes.root, clsidKey, {{"", entry.description}}, true));
        results.push_back(WriteKey(classes.root, clsidKey + "\\ProgID", {{"", entry.progId}}, false));
        results.push_back(
            WriteKey(classes.root, clsidKey + "\\VersionIndependentProgID", {{"", entry.progIdNoVer}}, false));
        // Has no values: the presence of the key is the whole message.
        results.push_back(WriteKey(classes.root, clsidKey + "\\Programmable", {}, true));
        results.push_back(WriteKey(classes.root, clsidKey + "\\InprocServer32",
                                   {{"", module}, {"ThreadingModel", "Apartment"}}, false));
        results.push_back(WriteKey(classes.root, clsidKey + "\\TypeLib", {{"", kLibId}}, false));
    }
    results.push_back(
        WriteKey(classes.root, classes(std::string("TypeLib\\") + kLibId) + "\\1.0", {{"", kTypeLibHelp}}, true));

    // Reports the first failure in the order of writing. Returning here leaves the manifests
    // unwritten, so browsers aren't pointed at the host by a failed registration.
    for (LONG result : results) {
        if (result != ERROR_SUCCESS) return HResultFromWin32(result);
    }

    // The browsers' manifests for the host program.
    const std::string host = HostProgramPath();
    for (bool firefox : {true, false}) {
        const std::string path = firefox ? FirefoxManifestPath() : ChromiumManifestPath();
        // An empty path, as when HOME is missing, fails the registration too. Firefox comes first,
        // so its manifest may already be in place when Chromium's fails; DllInstall then removes
        // it by unregistering.
        if (path.empty() || !WriteFileWhole(path, ManifestText(host, firefox)))
            return HResultFromWin32(ERROR_CANTWRITE);
    }
    // Its outcome doesn't change the result: the registration itself is complete by now.
    RecordInstallFolderWhenMissing();
    return S_OK;
}

HRESULT CQuillbeamIEPluginModule::DllUnregisterServer() {
    // Must run with the same per-user setting as the registration, or the class keys are looked
    // for under the other root.
    const Classes classes = ClassesRoot(m_perUser);
    std::vector<LONG> results;
    for (const ClassEntry& entry : kClasses) {
        results.push_back(RemoveKey(classes.root, classes(std::string("CLSID\\") + entry.clsid)));
        results.push_back(RemoveKey(classes.root, classes(entry.progId)));
        results.push_back(RemoveKey(classes.root, classes(entry.progIdNoVer)));
    }
    results.push_back(RemoveKey(classes.root, classes(std::string("TypeLib\\") + kLibId)));
    results.push_back(RemoveKey(classes.root, classes(std::string("AppID\\") + kAppId)));
    results.push_back(RemoveKey(classes.root, classes("AppID\\QuillbeamIEPlugin.DLL")));
    results.push_back(RemoveKey(HKEY_CURRENT_USER, std::string(kExtensionsKey) + kExtensionsGuid));
    results.push_back(RemoveKey(HKEY_LOCAL_MACHINE, std::string(kBhoKey) + kBhoClsid));
    for (const std::string& path : {FirefoxManifestPath(), ChromiumManifestPath()}) {
        // A manifest that is already absent is fine; any other failure to delete is reported as
        // access denied, after both files have been tried.
        if (!path.empty() && unlink(path.c_str()) != 0 && errno != ENOENT) results.push_back(ERROR_ACCESS_DENIED);
    }
    for (LONG result : results) {
        if (result != ERROR_SUCCESS) return HResultFromWin32(result);
    }
    return S_OK;
}

}  // namespace plugin

extern "C" {

plugin::HRESULT DllRegisterServer() { return plugin::Module().DllRegisterServer(); }

plugin::HRESULT DllUnregisterServer() { return plugin::Module().DllUnregisterServer(); }

plugin::HRESULT DllInstall(int install, const char* commandLine) {
    // The whole command line must be the word, in any letter case. The flag is set before either
    // branch so that both use the same root, and this function doesn't reset it for later calls.
    if (commandLine && platform::AsciiLowerText(commandLine) == "user") plugin::Module().SetPerUser(true);
    if (!install) return DllUnregisterServer();
    const plugin::HRESULT result = DllRegisterServer();
    // Clears away the keys and manifests written before the failure. The caller gets the
    // registration's error, not the outcome of this cleanup.
    if (result != plugin::S_OK) DllUnregisterServer();
    return result;
}

plugin::HRESULT DllCanUnloadNow() { return plugin::S_OK; }
}
