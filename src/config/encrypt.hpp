// The WebDAV fields of the settings are stored encrypted (AES-256-GCM under the user's
// key file) and are plain everywhere else. Whether a (de)serialisation encrypts, and
// under which key, is a property of the moment: the encryption scope, set only around the
// synchronous parse or serialisation of a configuration file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace config::encrypt {

// Source of the key bytes, given to the configuration object at construction; the default
// is the key file of the app home (utils::dirs::get_encryption_key, which makes it only
// when it is missing).
using KeyProvider = std::function<base::Result<std::string>()>;
base::Result<std::string> get_encryption_key(const KeyProvider& key);

base::Result<std::string> encrypt_value(const KeyProvider& key, std::string_view plain);
base::Result<std::string> decrypt_value(const KeyProvider& key, std::string_view stored);

bool in_scope();

// Sets the scope, with the key it encrypts under, for the duration of one synchronous call
// on this thread; the previous scope is put back afterwards, so nothing leaks to later
// work on the same thread. `key` outlives the guard.
class ScopeGuard {
  public:
    explicit ScopeGuard(const KeyProvider& key);
    ~ScopeGuard();
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

  private:
    const KeyProvider* previous_;
};

template <class F>
decltype(auto) in_encryption_scope(const KeyProvider& key, F&& f) {
    ScopeGuard guard(key);
    return std::forward<F>(f)();
}

// Field adapters. Writing: inside the scope the stored text of the JSON form of the
// value (a present value: its JSON string literal; absent: null); outside it the plain
// value. Reading: inside the scope absent or empty stored text gives absent, anything
// else must decrypt to a JSON string or null.
base::Result<std::optional<std::string>> serialize_encrypted(
    const std::optional<std::string>& value);
base::Result<std::optional<std::string>> deserialize_encrypted(std::optional<std::string> stored);

}  // namespace config::encrypt
