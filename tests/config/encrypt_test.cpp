#include <gtest/gtest.h>

#include "config/encrypt.hpp"
#include "config/pelmar_yaml.hpp"

namespace {

namespace enc = config::encrypt;

enc::KeyProvider key_of(std::string key) {
    return [key]() -> base::Result<std::string> { return key; };
}

std::string key_a() {
    return std::string(32, 'a');
}
std::string key_b() {
    return std::string(32, 'b');
}

std::size_t decoded_len(const std::string& b64) {
    std::size_t pad = 0;
    while (pad < b64.size() && b64[b64.size() - 1 - pad] == '=') ++pad;
    return b64.size() / 4 * 3 - pad;
}

TEST(Encryption, RoundTripWithFreshNonces) {
    const auto key = key_of(key_a());
    auto one = enc::encrypt_value(key, "\"hello\"");
    auto two = enc::encrypt_value(key, "\"hello\"");
    ASSERT_TRUE(one && two);
    EXPECT_NE(*one, *two);
    EXPECT_EQ(decoded_len(*one), 12u + 7u + 16u);
    EXPECT_EQ(enc::decrypt_value(key, *one), "\"hello\"");
    EXPECT_EQ(enc::decrypt_value(key, *two), "\"hello\"");
}

TEST(Encryption, FailsCleanly) {
    std::string stored;
    stored = *enc::encrypt_value(key_of(key_a()), "secret");
    struct Case {
        std::string key;
        std::string stored;
        std::string message;
    };
    const std::vector<Case> cases = {
        {key_b(), stored, "Decryption failed: aead::Error"},
        {std::string(31, 'a'), stored, "Invalid key length"},
        {key_a(), "not base64!", "Invalid"},
        {key_a(), "QQ", "Invalid input length 2"},
        {key_a(), "QR==", "trailing bits"},
        {key_a(), "AAAAAAAA", "Invalid encrypted data"},                 // 6 bytes
        {key_a(), "AAAAAAAAAAAAAAAAAAAAAAAAAAAA", "Decryption failed"},  // 21 bytes
    };
    for (const auto& c : cases) {
        auto r = enc::decrypt_value(key_of(c.key), c.stored);
        ASSERT_FALSE(r) << c.stored;
        EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
    }
    auto e = enc::encrypt_value(key_of(std::string(16, 'x')), "x");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), "Invalid key length");
}

TEST(EncryptionScope, OnlyInsideTheScopeFieldsAreEncrypted) {
    const auto key = key_of(key_a());
    const auto other = key_of(key_b());
    std::optional<std::string> v = "pw";
    EXPECT_EQ(enc::serialize_encrypted(v).value(), v);
    EXPECT_EQ(enc::deserialize_encrypted(std::string("plain")).value(),
              std::optional<std::string>("plain"));
    EXPECT_FALSE(enc::in_scope());

    enc::in_encryption_scope(key, [&] {
        EXPECT_TRUE(enc::in_scope());
        { enc::ScopeGuard nested(other); }
        EXPECT_TRUE(enc::in_scope()) << "a nested scope puts back the outer value";
        auto stored = enc::serialize_encrypted(v);
        ASSERT_TRUE(stored && *stored);
        EXPECT_NE(**stored, "pw");
        EXPECT_EQ(enc::decrypt_value(key, **stored).value(), "\"pw\"")
            << "encrypted under the scope's own key, the nested one's put back";
        EXPECT_EQ(enc::deserialize_encrypted(*stored).value(), v);

        auto null_plain = enc::encrypt_value(key, "null");
        EXPECT_EQ(enc::deserialize_encrypted(*null_plain).value(), std::nullopt);
        EXPECT_EQ(enc::deserialize_encrypted(std::string()).value(), std::nullopt);
        EXPECT_EQ(enc::deserialize_encrypted(std::nullopt).value(), std::nullopt);
        auto number = enc::encrypt_value(key, "5");
        EXPECT_FALSE(enc::deserialize_encrypted(*number));
        EXPECT_FALSE(enc::deserialize_encrypted(std::string("plain text")));
    });
    EXPECT_FALSE(enc::in_scope());
}

TEST(EncryptionScope, SettingsYamlStoresOnlyPresentFieldsEncrypted) {
    const auto key = key_of(key_a());
    config::pelmar::IPelmar p;
    p.webdav_username = "user";
    auto text = enc::in_encryption_scope(key, [&] { return config::pelmar::serialize_yaml(p); });
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("webdav_url"), std::string::npos);
    EXPECT_EQ(text->find("webdav_password"), std::string::npos);
    ASSERT_NE(text->find("webdav_username: "), std::string::npos);
    EXPECT_EQ(text->find("user\n"), std::string::npos) << "never in the clear";

    // Outside the scope the stored text is taken as it is.
    auto outside = config::pelmar::deserialize_yaml(*text);
    ASSERT_TRUE(outside && outside->webdav_username);
    const std::string stored = *outside->webdav_username;
    EXPECT_EQ(decoded_len(stored), 12u + std::string("\"user\"").size() + 16u);

    auto in_scope =
        enc::in_encryption_scope(key, [&] { return config::pelmar::deserialize_yaml(*text); });
    ASSERT_TRUE(in_scope) << in_scope.error().message();
    EXPECT_EQ(in_scope->webdav_username, "user");

    auto wrong = enc::in_encryption_scope(key_of(key_b()),
                                          [&] { return config::pelmar::deserialize_yaml(*text); });
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().message().find("Decryption failed"), std::string::npos);
}

}  // namespace
