// The maker's web server: the update check and the log upload go there, and the new-version
// notice links to its download page.
//
// The addresses are build values (CMake cache variables QB_MAKER_SERVER and QB_DOWNLOAD_PAGE,
// scheme included; the defaults use https). The environment variable QUILLBEAM_MAKER_SERVER, when
// set and not empty, names another server in place of the build value (the loopback site of the
// tests and of scripts/run.sh). Any thread.
#pragma once

#include <string>
#include <string_view>

// The server as "scheme://host[:port]", without a trailing "/".
std::string GetMakerServer();
// GetMakerServer() + `path` (which begins with "/").
std::string GetMakerUrl(std::string_view path);
// The page from which a new version is downloaded (http or https).
std::string GetDownloadPageUrl();
