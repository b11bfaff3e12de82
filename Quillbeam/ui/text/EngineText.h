// Engine text as the interface's strings, and back: the one place where page, site and data-file
// text becomes a QString.
//
// Engine text is bytes in Windows-1252 (text/Windows1252.h). Item titles, sellers and high
// bidders are stored with every "%" written "%%" (text/Markup.h); TitleToQString gives them as
// the user should see them. Markup (balloons, notices) goes through ToQString whole: the engine
// has already escaped the page text inside it and undone the doubling of titles there.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace qb::text {

// Windows-1252 bytes as a QString, one character per byte; every byte converts and comes back.
QString ToQString(std::string_view engineText);

// A title (or seller, or high bidder) in its stored form, "%" doubled, as the user sees it:
// every "%%" shown as "%".
QString TitleToQString(std::string_view storedTitle);

// A QString as engine text: each character that Windows-1252 has becomes its byte, every other
// character (and each half of a broken surrogate pair) one "?". `lossless`, when given, says
// whether nothing was replaced.
std::string FromQString(const QString& text, bool* lossless = nullptr);

// File paths are not engine text: they are stored as the file system's bytes (QFile::encodeName)
// and shown as the file system names them, whatever their characters.
std::string PathFromQString(const QString& path);
QString PathToQString(std::string_view storedPath);

}  // namespace qb::text
