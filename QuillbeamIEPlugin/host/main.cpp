// quillbeam-native-host: started by the browser for our extension (native messaging), it loads the
// plug-in library and serves the extension's messages until the browser closes the port.
//   quillbeam-native-host --register [user]     DllInstall: manifests and keys
//   quillbeam-native-host --unregister [user]
#include <cstdio>
#include <cstring>

#include "QuillbeamIEPlugin/QuillbeamIEPluginModule.h"
#include "QuillbeamIEPlugin/host/NativeHost.h"

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--register") == 0 || std::strcmp(argv[1], "--unregister") == 0)) {
        const bool install = std::strcmp(argv[1], "--register") == 0;
        const plugin::HRESULT result = DllInstall(install ? 1 : 0, argc >= 3 ? argv[2] : "");
        std::fprintf(stderr, "quillbeam-native-host: %s %s (0x%08x)\n", install ? "registration" : "unregistration",
                     result == plugin::S_OK ? "done" : "failed", unsigned(result));
        return result == plugin::S_OK ? 0 : 1;
    }
    if (!plugin::IsAllowedCaller(argc, argv)) {
        std::fprintf(stderr, "quillbeam-native-host: only the Quillbeam extension may use this host\n");
        return 1;
    }
    plugin::CNativeHost host;
    return host.Run(stdin, stdout);
}
