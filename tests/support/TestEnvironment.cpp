/*
 * Undoes what one test can leave behind in globals and static stores, taking no lock around the
 * sequence.
 */
#include "tests/support/TestEnvironment.h"

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/auction/NetworkBenchmark.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "platform/core/HttpClient.h"
#include "tests/support/ProxyEnvironment.h"

namespace qbtest {

void ResetEngineState() {
    // Leaves no_proxy and NO_PROXY alone; unsetenv must not race with getenv on another thread.
    ClearProxyEnvironment();
    theSettings.Clear();
    CNetworkBenchmark::Reset();
    CHttpClientT::ClearAllCookies();
    CHttpClientT::SetDefaultOptions(HttpClientOptions{});
    g_FirstRefreshWaits.store(0);
}

}  // namespace qbtest
