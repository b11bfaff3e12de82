// The loopback auction site as a program: starts the site with a few auctions of every kind,
// prints its addresses, profile and CA file, and runs until Ctrl-C.
//
//   fakesite [--http-port N] [--https-port N] [--no-demo]
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fakesite/FakeSite.h"

namespace {

using namespace std::chrono_literals;

// Fills the site with one auction for each kind of page. The end times are counted from a single
// reading of the site's clock, so they keep their distance from each other.
void AddDemoAuctions(fakesite::FakeSite& site) {
    const platform::WallTime now = site.Now();
    struct Demo {
        const char* item;
        std::chrono::milliseconds left;
    };
    // The spread shows different time-left texts: 50 hours is 2 days and 2 hours, so the last one
    // displays days.
    const Demo running[] = {
        {"110000000001", 3min}, {"110000000002", 15min}, {"110000000003", 2h}, {"110000000004", 50h}};
    for (const Demo& d : running) site.PutAuction(fakesite::MakeAuction(d.item, now, d.left));

    fakesite::Auction fresh = fakesite::MakeAuction("110000000005", now, 40min);
    fresh.title = "Pocket compass, no bids yet";
    // MakeAuction supplies bids and a leading bidder, so the count and the name must be reset
    // together to give a consistent auction without bids.
    fresh.bidCount = 0;
    fresh.highBidder.clear();
    fresh.currentCents = 999;
    fresh.buyNowCents = 4900;
    site.PutAuction(fresh);

    fakesite::Auction fixed = fakesite::MakeAuction("110000000006", now, 0ms);
    fixed.title = "Ship's bell, Buy It Now only";
    fixed.fixedPrice = true;
    // Without a clock the zero time left above does not make the item count as ended.
    fixed.hasClock = false;
    fixed.bidCount = 0;
    fixed.highBidder.clear();
    fixed.buyNowCents = 12500;
    site.PutAuction(fixed);

    fakesite::Auction reserve = fakesite::MakeAuction("110000000007", now, 25min);
    reserve.title = "Sextant with reserve";
    // 300.00 in cents, well above the starting price, so the page says the reserve is not met.
    reserve.reserveCents = 30000;
    reserve.quantity = 2;
    site.PutAuction(reserve);

    fakesite::Auction motors = fakesite::MakeAuction("110000000008", now, 6h);
    motors.title = "1967 sports coupe, restored";
    motors.layout = fakesite::PageLayout::Motors;
    // 12,500.00 with the leader's maximum at 13,000.00: a new bid between the two is outbid at
    // once.
    motors.currentCents = 1'250'000;
    motors.highBidderMaxCents = 1'300'000;
    site.PutAuction(motors);

    fakesite::Auction adult = fakesite::MakeAuction("110000000009", now, 5h);
    adult.title = "Item in an adult category";
    adult.adult = true;
    site.PutAuction(adult);

    // Dated an hour back with no time left, so it is already over when the site starts.
    fakesite::Auction ended = fakesite::MakeAuction("110000000010", now - 1h, 0ms);
    ended.title = "Ended auction";
    site.PutAuction(ended);

    site.PutAuction(fakesite::MakeLargestAuction("110000000011", now));
    site.SetMyEbayList("testbuyer", fakesite::MyEbayList::Watching,
                       {"110000000001", "110000000002", "110000000003", "110000000004", "110000000005"});
    site.SetMyEbayList("testbuyer", fakesite::MyEbayList::Bidding, {"110000000001", "110000000007"});
    // With three rows to a page, the five watched items take two pages and the next link gets
    // used.
    site.SetMyEbayPageSize(3);
}

}  // namespace

int main(int argc, char** argv) {
    fakesite::Options options;
    bool demo = true;
    for (int i = 1; i < argc; ++i) {
        // An option given last without its value fails the i + 1 test, falls through to the usage
        // text and exits with 2. Otherwise ++i consumes the value so it is not read as an option.
        if (std::strcmp(argv[i], "--http-port") == 0 && i + 1 < argc) {
            options.httpPort = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--https-port") == 0 && i + 1 < argc) {
            options.httpsPort = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--no-demo") == 0) {
            demo = false;
        } else {
            std::fprintf(stderr, "usage: %s [--http-port N] [--https-port N] [--no-demo]\n", argv[0]);
            return 2;
        }
    }

    // The server threads inherit this mask, so only sigwait below sees Ctrl-C.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A blocked signal stays pending, so Ctrl-C pressed during start-up is not lost: sigwait picks
    // it up as soon as it is reached.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    fakesite::FakeSite site(options);
    if (!site.Start()) {
        std::fprintf(stderr, "fakesite: %s\n", site.LastError().c_str());
        return 1;
    }
    if (demo) AddDemoAuctions(site);

    std::printf("fakesite: http   %s\n", site.HttpBase().c_str());
    std::printf("fakesite: https  %s\n", site.HttpsBase().c_str());
    std::printf("fakesite: profile %s\n", site.ProfilePath().c_str());
    std::printf("fakesite: CA file %s\n", site.CaFile().c_str());
    std::printf("fakesite: Locations US (%s/us/...) and Germany (%s/de/...)\n", site.HttpBase().c_str(),
                site.HttpBase().c_str());
    std::printf("fakesite: account testbuyer, password s3cret&pass\n");
    if (demo) std::printf("fakesite: item pages e.g. %s\n", site.ItemUrl("110000000001").c_str());
    std::printf("fakesite: QUILLBEAM_SITE_PROFILE=%s\nfakesite: running; Ctrl-C stops\n", site.ProfilePath().c_str());
    // Output to a pipe or file is buffered in blocks; without the flush a script waiting for the
    // addresses would see nothing while the program sleeps in sigwait.
    std::fflush(stdout);

    int signal = 0;
    // Either signal ends the wait, and the site is then stopped in the ordinary way instead of the
    // process being killed.
    sigwait(&stopSignals, &signal);
    std::printf("fakesite: stopping\n");
    site.Stop();
    return 0;
}
