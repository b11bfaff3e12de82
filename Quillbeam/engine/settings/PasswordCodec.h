// The stored form of the account password (`eBayPass`): the password's bytes padded with zeros to
// whole 8-byte blocks, enciphered with Blowfish (ECB) under the password key, written as
// upper-case hex. An empty password is stored as the empty text. The key is the setting
// `eBayPassKey`, whose default is kDefaultPasswordKey.
#pragma once

#include <string>
#include <string_view>

// The password key the program has always used; the default of `eBayPassKey`.
inline constexpr std::string_view kDefaultPasswordKey = "q7m2xk9w4bt8rv1zn6hd3fj5ys0gcla";
static_assert(kDefaultPasswordKey.size() == 31);

struct DecodedPassword {
    bool ok = false;       // false: the stored value was unusable; password is then empty
    std::string password;  // the clear password ("" for an empty stored value)
    std::string error;     // why the stored value was refused (for the log; never holds secrets)
};

// The stored form of a clear password ("" for ""). An empty key gives "" and ok false.
bool EncodePassword(std::string_view clear, std::string_view key, std::string& stored);
// The clear password of a stored form. Never throws: a value that is not upper-case hex in whole
// 16-digit blocks, or a key that cannot be used, decodes as "no password" with an error text.
DecodedPassword DecodePassword(std::string_view stored, std::string_view key);

// The same two over the settings store: `eBayPass` under the key `eBayPassKey`.
// A refused stored value is written to stderr (the caller logs it where it belongs too).
DecodedPassword GetStoredPassword();
bool SetStoredPassword(std::string_view clear);
