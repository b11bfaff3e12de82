#include "Quillbeam/ui/app/RuntimeFolder.h"

#include "platform/core/RuntimeFolder.h"

namespace app {

// The folder is the platform's, shared with the hand-over objects and the browser plug-in.
bool IsPrivateFolder(const std::string& path) { return platform::IsPrivateFolder(path); }

std::optional<std::string> PrivateRuntimeFolder() { return platform::PrivateRuntimeFolder(); }

}  // namespace app
