// Item numbers: the one check that every door for an item number goes through.
//
// An item number names the auction's log and thumbnail files and fills request URLs, so it is
// accepted only as 1 to 19 ASCII digits ("0" to "9"); no sign, no blank, no other digit of any
// script or code page. Typed numbers, hand-overs, the "AddAuctions" list, pages and data files
// all use IsValidItemNumber.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr std::size_t kMaxItemNumberLength = 19;

constexpr bool IsValidItemNumber(std::string_view text) noexcept {
    if (text.empty() || text.size() > kMaxItemNumberLength) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}
