// Escaping text for the small HTML-like texts the programs write: the notification markup of
// balloons and message boxes, and the HTML that the plug-in adds to a page. Text from a page, a
// server or the user goes through it before it stands between tags or inside a double-quoted
// attribute value, so that it shows as written and can never add a tag, an attribute or a link
// of its own. Attribute values are always written in double quotes.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;", '"' -> "&quot;"; every other byte as it is.
std::string EscapeMarkup(std::string_view text);

}  // namespace platform
