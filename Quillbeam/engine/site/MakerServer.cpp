/*
 * Puts together the maker's web addresses from build-time macros; an environment variable can
 * replace the server at run time, which GetMakerUrl follows and the three page addresses do not.
 */
#include "Quillbeam/engine/site/MakerServer.h"

#include <cstdlib>

#ifndef QB_MAKER_SERVER
#define QB_MAKER_SERVER "https://www.kestrelwick.example"
#endif
#ifndef QB_DOWNLOAD_PAGE
#define QB_DOWNLOAD_PAGE "https://www.kestrelwick.example/quillbeam/download.html"
#endif
#ifndef QB_MAKER_WEBSITE
#define QB_MAKER_WEBSITE "https://www.kestrelwick.example/"
#endif
#ifndef QB_MAKER_SUPPORT_PAGE
#define QB_MAKER_SUPPORT_PAGE "https://www.kestrelwick.example/support/"
#endif

std::string GetMakerServer() {
    std::string server = QB_MAKER_SERVER;
    // Read anew on each call. Trailing slashes go afterwards, so "host//" joined with "/log" gives
    // "host/log".
    if (const char* named = std::getenv("QUILLBEAM_MAKER_SERVER"); named && *named) server = named;
    while (!server.empty() && server.back() == '/') server.pop_back();
    return server;
}

std::string GetMakerUrl(std::string_view path) { return GetMakerServer() + std::string(path); }

std::string GetDownloadPageUrl() { return QB_DOWNLOAD_PAGE; }

std::string GetMakerWebsiteUrl() { return QB_MAKER_WEBSITE; }

std::string GetSupportPageUrl() { return QB_MAKER_SUPPORT_PAGE; }
