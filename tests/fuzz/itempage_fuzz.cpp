// libFuzzer target for the item page parser, with the loopback site's profile: any page must be
// read or refused without reading outside it or crashing, and what was read must stay within the
// record's own bounds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "Quillbeam/engine/auction/EbayItemThread.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"
#include "tests/fakesite/Pages.h"

namespace {

// A record whose worker never runs: only its parser is used.
class ParsedItem : public CEbayItemThread {
protected:
    int ThreadProcedure() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The profile and the record's log in a folder of their own under the data folder, which
    // scripts/fuzz.sh makes for the run and removes after it.
    const char* base = std::getenv("XDG_DATA_HOME");
    if (!base || !*base) base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/itempage_fuzz.XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    const std::string profile = folder + "/sites.profile";
    std::ofstream(profile, std::ios::binary)
        << fakesite::detail::SiteProfileText("http://127.0.0.1:9", "https://127.0.0.1:9");
    setenv("QUILLBEAM_SITE_PROFILE", profile.c_str(), 1);
    std::filesystem::create_directories(folder + "/Logs");
    theSettings.SetString(Setting::StartDir, folder);
    theSettings.SetString(Setting::Location, "US");
    theSettings.SetString(Setting::eBayID, "testbuyer");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    // The first byte picks the Location, so both of the profile's are read.
    theSettings.SetString(Setting::Location, size > 0 && (data[0] & 1) ? "Germany" : "US");

    ParsedItem item;
    if (!item.SetItemNumber("110000000001")) __builtin_trap();
    item.SetSnipeEnabled(true);
    item.SetMaxBidCents(2000);
    item.SetMaxQuantity(2);
    std::string error;
    if (!item.ParseItemPage(page, error)) {
        if (error.empty()) __builtin_trap();  // every refusal says why
        return 0;
    }
    if (item.GetMaxQuantity() < 0) __builtin_trap();
    (void)item.GetShippingOptions();
    return 0;
}
