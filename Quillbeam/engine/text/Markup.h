// Helpers for the notification markup (the small HTML-like text of balloons, notices, tips and
// confirmation boxes) and for the stored form of item titles.
//
// Text that comes from a page or a server (titles, sellers, high bidders, currencies, error
// texts) is escaped before it goes into markup, so that it shows as written and can never add a
// tag or a link of its own.
//
// Item titles (and sellers and high bidders) are stored with every "%" written "%%", as the data
// file keeps them. That form stays in the record and the file; UndoPercentDoubling gives the text
// as the user should see it, and is the only place that undoes it.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/MarkupEscape.h"

// "&" -> "&amp;", "<" -> "&lt;", ">" -> "&gt;", '"' -> "&quot;"; every other byte as it is (shared
// with the plug-in and the report sender, which do not link the engine).
using platform::EscapeMarkup;

// Every "%" written "%%" (the stored form of a title read from a page).
std::string DoublePercent(std::string_view text);

// The stored form back to the shown text: every "%%" becomes "%"; a lone "%" stays.
std::string UndoPercentDoubling(std::string_view stored);
