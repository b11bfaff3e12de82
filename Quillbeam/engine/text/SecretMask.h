// Secrets (the account password) kept out of texts that are written down, such as logs.
//
// A page or an address can carry a secret in another spelling than it was typed in: a form body
// or address percent-encodes it, a page that echoes a submitted value writes it HTML-escaped. So a
// secret is found in every spelling that these give, and in any mixture of them, byte by byte:
//  - the byte itself;
//  - "%" and two hex digits of either case;
//  - "+" for a space;
//  - a character reference: "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", or "&#" decimal digits
//    ";" or "&#x" hex digits ";" giving the byte's character (its Windows-1252 code point);
//  - for a byte above 0x7F, its character in UTF-8, as it stands or percent-encoded.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qb::text {

inline constexpr std::string_view kSecretMask = "***";

// Every occurrence of each secret in `text`, in any spelling above, replaced by kSecretMask. The
// empty secret is never looked for. Returns whether anything was replaced.
bool MaskSecrets(std::string& text, const std::vector<std::string>& secrets);

}  // namespace qb::text
