// Takes proxy settings out of the environment, for tests and benchmarks that talk to 127.0.0.1.
#pragma once

#include <cstdlib>

namespace qbtest {

// Transfers to 127.0.0.1 then go straight there.
inline void ClearProxyEnvironment() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
}

}  // namespace qbtest
