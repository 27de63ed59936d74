#include "config/encrypt.hpp"

#include <memory>
#include <vector>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "utils/dirs.hpp"

namespace config::encrypt {

namespace {

// Per thread by nature: the scope marks one synchronous parse or serialisation running on
// this thread, and its key, which the field adapters deep inside it cannot be handed.
thread_local const KeyProvider* t_scope = nullptr;

constexpr std::size_t kKeyLen = 32;
constexpr std::size_t kNonceLen = 12;
constexpr std::size_t kTagLen = 16;

std::string openssl_error() {
    unsigned long code = ERR_get_error();
    if (code == 0) return "aead::Error";
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

base::Result<std::string> checked_key(const KeyProvider& provider) {
    auto key = get_encryption_key(provider);
    if (!key) return key;
    if (key->size() != kKeyLen) return base::fail("Invalid key length");
    return key;
}

}  // namespace

base::Result<std::string> get_encryption_key(const KeyProvider& key) {
    if (key) return key();
    auto bytes = utils::dirs::get_encryption_key();
    if (!bytes) return std::unexpected(bytes.error());
    return std::string(bytes->begin(), bytes->end());
}

base::Result<std::string> encrypt_value(const KeyProvider& provider, std::string_view plain) {
    auto key = checked_key(provider);
    if (!key) return std::unexpected(key.error());
    std::vector<unsigned char> out(kNonceLen + plain.size() + kTagLen);
    if (RAND_bytes(out.data(), kNonceLen) != 1)
        return base::failf("Failed to generate nonce: {}", openssl_error());
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<const unsigned char*>(key->data()), out.data()) != 1 ||
        (plain.size() > 0 && EVP_EncryptUpdate(ctx.get(), out.data() + kNonceLen, &len,
                                               reinterpret_cast<const unsigned char*>(plain.data()),
                                               static_cast<int>(plain.size())) != 1) ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceLen + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen,
                            out.data() + kNonceLen + plain.size()) != 1)
        return base::failf("Encryption failed: {}", openssl_error());
    return base::text::base64_encode(out);
}

base::Result<std::string> decrypt_value(const KeyProvider& provider, std::string_view stored) {
    auto key = checked_key(provider);
    if (!key) return std::unexpected(key.error());
    auto data = base::text::base64_decode(stored);
    if (!data) return std::unexpected(data.error());
    if (data->size() < kNonceLen) return base::fail("Invalid encrypted data");
    if (data->size() < kNonceLen + kTagLen) return base::fail("Decryption failed: aead::Error");
    std::size_t body = data->size() - kNonceLen - kTagLen;
    std::string plain(body, '\0');
    Ctx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    bool ok = ctx &&
              EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key->data()),
                                 data->data()) == 1 &&
              (body == 0 ||
               EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len,
                                 data->data() + kNonceLen, static_cast<int>(body)) == 1) &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen,
                                  data->data() + kNonceLen + body) == 1 &&
              EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len,
                                  &len) == 1;
    if (!ok) {
        ERR_clear_error();
        return base::fail("Decryption failed: aead::Error");
    }
    if (!base::utf8::is_valid(plain))
        return base::fail("invalid utf-8 sequence in decrypted value");
    return plain;
}

bool in_scope() {
    return t_scope != nullptr;
}

ScopeGuard::ScopeGuard(const KeyProvider& key) : previous_(std::exchange(t_scope, &key)) {}
ScopeGuard::~ScopeGuard() {
    t_scope = previous_;
}

base::Result<std::optional<std::string>> serialize_encrypted(
    const std::optional<std::string>& value) {
    if (!in_scope()) return value;
    std::string json = value ? nlohmann::json(*value).dump() : std::string("null");
    auto stored = encrypt_value(*t_scope, json);
    if (!stored) return std::unexpected(base::Error(stored.error().message()));
    return std::optional<std::string>(std::move(*stored));
}

base::Result<std::optional<std::string>> deserialize_encrypted(std::optional<std::string> stored) {
    if (!in_scope()) return stored;
    if (!stored || stored->empty()) return std::optional<std::string>();
    auto plain = decrypt_value(*t_scope, *stored);
    if (!plain) return std::unexpected(base::Error(plain.error().message()));
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(*plain);
    } catch (const nlohmann::json::exception& e) {
        return base::fail(e.what());
    }
    if (j.is_null()) return std::optional<std::string>();
    if (!j.is_string()) return base::failf("invalid type: {}, expected a string", j.type_name());
    return std::optional<std::string>(j.get<std::string>());
}

}  // namespace config::encrypt
