// The maker's web server: the update check and the log upload go there, and the new-version
// notice links to its download page.
//
// Every address of the maker is a build value, here and nowhere else (CMake cache variables
// QB_MAKER_SERVER, QB_DOWNLOAD_PAGE, QB_MAKER_WEBSITE and QB_MAKER_SUPPORT_PAGE, scheme included;
// the defaults use https). The environment variable QUILLBEAM_MAKER_SERVER, when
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
// The maker's home page (the About box) and its support page (notices, the About box).
std::string GetMakerWebsiteUrl();
std::string GetSupportPageUrl();
