// Proxy settings of the environment, for tests and benchmarks that talk to 127.0.0.1.
#pragma once

#include <cstdlib>
#include <string>

namespace qbtest {

// Takes proxy settings out of the environment: transfers to 127.0.0.1 then go straight there.
inline void ClearProxyEnvironment() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
}

// While it lives, https transfers go through the proxy at `proxyUrl` ("http://127.0.0.1:<port>"),
// also to 127.0.0.1 (no exceptions); plain http goes straight. Proxy settings are cleared again
// when it goes.
class ScopedHttpsProxy {
public:
    explicit ScopedHttpsProxy(const std::string& proxyUrl) {
        ClearProxyEnvironment();
        for (const char* name : {"no_proxy", "NO_PROXY"}) ::unsetenv(name);
        ::setenv("https_proxy", proxyUrl.c_str(), 1);
    }
    ~ScopedHttpsProxy() { ClearProxyEnvironment(); }
    ScopedHttpsProxy(const ScopedHttpsProxy&) = delete;
    ScopedHttpsProxy& operator=(const ScopedHttpsProxy&) = delete;
};

}  // namespace qbtest
