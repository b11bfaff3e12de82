// The notification markup (the small HTML-like text of balloons, notices, tips and confirmation
// boxes) translated into the rich text that QTextDocument renders.
//
// The markup is forgiving: tags may be left open or closed out of order, attribute values come
// with or without double quotes and with blanks around "=". The translation is always balanced
// and well formed: a closing tag with no open match is dropped, an element left open is closed
// where its parent closes (or at the end), and a stray "<" or "&" shows as written.
//
// Tags: b, i, br, hr, h3, font (color, size), table (border, cellpadding), tr, td (colspan,
// rowspan, width, height, bgcolor), center, right, vcenter, a (href, msg), icon, bmp, ilst.
// Unknown tags are dropped with their text kept. Pictures name the image registry (ImageRegistry):
// `idres`, `handle` and the image list's `index`. Links: `href` becomes a link only for http and
// https addresses (anything else shows as plain text); `msg` becomes a link to "msg:<text>".
#pragma once

#include <QString>

namespace platform::widgets {

// The scheme of the links that stay in the program (`<a msg=...>`).
inline constexpr const char* kMessageLinkScheme = "msg";
// The scheme of picture names in the translated text (looked up in the image registry).
inline constexpr const char* kImageScheme = "qbimage";

QString TranslateMarkup(const QString& markup);

// True for an address that a link may open: an absolute http or https URL with a host.
bool IsOpenableAddress(const QString& address);

}  // namespace platform::widgets
