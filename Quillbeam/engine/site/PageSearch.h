// Finding a site pattern in a large page quickly.
//
// An item page is some hundred kilobytes, and most page patterns begin with a piece of literal
// markup. Every match of such a pattern starts where that piece occurs, so the regular
// expression need only run from the piece's first occurrence, which a plain text search finds
// far faster than the matcher's own scan. The leftmost match and its groups are the same either
// way; patterns whose start cannot be told for sure are searched as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Quillbeam/engine/site/RegEx.h"

// The literal text that every match of `pattern` begins with; empty when none can be told. It is
// the pattern's leading ordinary characters, up to the first one that is special, escaped, not
// ASCII, or made optional or repeated by a quantifier. A pattern with an alternative at its top
// level gives none (its match need not begin there), and so does one that holds \G, \Q, "(?<"
// (look-behinds, named groups), inline options or comments ("(?i)", "(?#...)").
std::string LiteralPrefix(std::string_view pattern);

// The first position of `needle` in `text`, with ASCII letters in any case when `foldCase`;
// npos when it does not occur (0 for an empty needle).
std::size_t FindLiteral(std::string_view text, std::string_view needle, bool foldCase);

// RegEx::Search of `page`, started at the first occurrence of the pattern's literal prefix (not
// found at once when it does not occur). Found or not and the groups' texts are those of
// pattern.Search(page); Position() counts from where the search started.
bool SearchPage(RegEx& pattern, std::string_view page);
