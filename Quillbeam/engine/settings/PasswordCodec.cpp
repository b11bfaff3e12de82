/*
 * Turns a clear password into its stored hex text and back by working in place on one CBuffer:
 * append, encrypt, hex on the way in; append, unhex, decrypt on the way out. The last two
 * functions run the same steps over the settings store. A failure reaches the caller as a false
 * result, with an error text when decoding, whether the buffer returned false or threw a const
 * char*.
 */
#include "Quillbeam/engine/settings/PasswordCodec.h"

#include <cstdio>

#include "Quillbeam/engine/buffer/Buffer.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"

namespace {

// Sixteen digits stand for one 8-byte cipher block: 32 digits can pass, 24 cannot.
bool IsStoredForm(std::string_view stored) {
    if (stored.size() % 16 != 0) return false;
    for (char c : stored)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

}  // namespace

bool EncodePassword(std::string_view clear, std::string_view key, std::string& stored) {
    stored.clear();
    if (clear.empty()) return true;
    if (key.empty()) return false;
    try {
        CBuffer buffer(CBuffer::kFlagWipe);
        if (!buffer.Append(clear) || !buffer.Encrypt(key) || !buffer.Char2Hex()) return false;
        stored = buffer.GetString();
        return true;
    } catch (const char*) {
        return false;
    }
}

DecodedPassword DecodePassword(std::string_view stored, std::string_view key) {
    DecodedPassword result;
    // Empty must be caught before the form check, which it would pass since 0 % 16 is 0; it needs
    // no key either.
    if (stored.empty()) {
        result.ok = true;
        return result;
    }
    if (!IsStoredForm(stored)) {
        result.error = "the stored password is not upper-case hex in whole 16-digit blocks";
        return result;
    }
    if (key.empty()) {
        result.error = "the password key is empty";
        return result;
    }
    try {
        CBuffer buffer(CBuffer::kFlagWipe);
        if (!buffer.Append(stored) || !buffer.Hex2Char() || !buffer.Decrypt(key)) {
            result.error = "the stored password could not be deciphered";
            return result;
        }
        result.password = buffer.GetString();
        result.ok = true;
    } catch (const char* what) {
        result.error = std::string("the stored password could not be deciphered: ") + what;
    }
    return result;
}

DecodedPassword GetStoredPassword() {
    DecodedPassword result =
        DecodePassword(theSettings.GetString(Setting::eBayPass), theSettings.GetString(Setting::eBayPassKey));
    if (!result.ok) std::fprintf(stderr, "Quillbeam: %s; please enter the password again.\n", result.error.c_str());
    return result;
}

bool SetStoredPassword(std::string_view clear) {
    std::string stored;
    // A failed encoding returns before the store is touched, so the earlier password stays.
    if (!EncodePassword(clear, theSettings.GetString(Setting::eBayPassKey), stored)) return false;
    return theSettings.SetString(Setting::eBayPass, stored);
}
