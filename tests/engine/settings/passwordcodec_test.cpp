// The stored password: round trips, the stored form, and values that must not throw.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "Quillbeam/engine/settings/PasswordCodec.h"
#include "Quillbeam/engine/settings/Settings.h"
#include "Quillbeam/engine/settings/SettingsCatalogue.h"

namespace {

// Checks the password codec first directly, through EncodePassword and DecodePassword, and then
// through SetStoredPassword and GetStoredPassword, which take the key and the stored text from the
// settings. The direct tests encode under kDefaultPasswordKey. A value that cannot be decoded is
// reported in the result's ok, error and password fields, not by an exception. Only the last test
// touches the global theSettings, so it clears it before and after.
TEST(PasswordCodec, RoundTripsEveryLength) {
    for (std::string clear :
         std::vector<std::string>{"a", "secret", "exactly8", "nine char", "p&ss=w+rd%20 ünï", std::string(56, 'x')}) {
        std::string stored;
        ASSERT_TRUE(EncodePassword(clear, kDefaultPasswordKey, stored));
        // Sixteen hex digits are eight bytes, so the text is made of whole 8-byte blocks: the 6
        // bytes of "secret" take 16 digits.
        EXPECT_EQ(stored.size() % 16, 0u) << clear;
        EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF"), std::string::npos) << stored;
        DecodedPassword back = DecodePassword(stored, kDefaultPasswordKey);
        EXPECT_TRUE(back.ok) << back.error;
        EXPECT_EQ(back.password, clear);
    }
}

TEST(PasswordCodec, StoredFormIsStable) {
    // A password stored by an earlier run must still be read: the stored form never changes.
    std::string stored;
    ASSERT_TRUE(EncodePassword("secret", kDefaultPasswordKey, stored));
    EXPECT_EQ(stored, "BC2DE89DE7777CEC");
}

TEST(PasswordCodec, EmptyPasswordIsEmptyText) {
    // Starting from "junk" shows that the encoder overwrites its output even when there is nothing
    // to encode.
    std::string stored = "junk";
    ASSERT_TRUE(EncodePassword("", kDefaultPasswordKey, stored));
    EXPECT_EQ(stored, "");
    DecodedPassword back = DecodePassword("", kDefaultPasswordKey);
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(back.password, "");
}

TEST(PasswordCodec, UnusableStoredValuesDecodeAsNoPassword) {
    std::string good;
    ASSERT_TRUE(EncodePassword("secret", kDefaultPasswordKey, good));
    std::string lower = good;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The good value has 16 digits. The "G1" case keeps that length, so only the digit check can
    // reject it.
    const std::string cases[] = {
        good.substr(0, 15),         // not a whole block
        good + "0",                 // odd length
        good.substr(0, 14) + "G1",  // not hex
        lower,                      // lower case is not the stored form
        "plain text password",
    };
    for (const std::string& stored : cases) {
        DecodedPassword back;
        ASSERT_NO_THROW(back = DecodePassword(stored, kDefaultPasswordKey)) << stored;
        EXPECT_FALSE(back.ok) << stored;
        EXPECT_EQ(back.password, "") << stored;
        EXPECT_FALSE(back.error.empty());
    }
    // A well-formed value still fails when the key is empty.
    EXPECT_FALSE(DecodePassword(good, "").ok);
}

TEST(PasswordCodec, OtherKeyDoesNotGiveThePassword) {
    std::string stored;
    ASSERT_TRUE(EncodePassword("secret", kDefaultPasswordKey, stored));
    DecodedPassword back = DecodePassword(stored, "another-key-of-some-length-1234");
    EXPECT_NE(back.password, "secret");
}

TEST(PasswordCodec, SettingsFormUsesTheKeySetting) {
    theSettings.Clear();
    theSettings.SetString(Setting::eBayPassKey, kDefaultPasswordKey);
    ASSERT_TRUE(SetStoredPassword("hunter2"));
    std::string stored = theSettings.GetString(Setting::eBayPass);
    EXPECT_NE(stored.find_first_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(GetStoredPassword().password, "hunter2");
    // Written past SetStoredPassword, so GetStoredPassword meets text the encoder did not produce.
    theSettings.SetString(Setting::eBayPass, "not hex");
    EXPECT_FALSE(GetStoredPassword().ok);
    theSettings.Clear();
}

}  // namespace
