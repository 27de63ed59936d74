// Minisign signatures checked with OpenSSL's Ed25519.
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "base/text.hpp"
#include "core/updater.hpp"
#include "utils/help.hpp"

namespace core::updater {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::string_view trim_line(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        out.push_back(trim_line(text.substr(start, nl - start)));
        start = nl + 1;
    }
    return out;
}

// The configured values are base64 of the whole minisign file; the file's own lines
// are accepted as well.
base::Result<std::string> file_text(std::string_view value, std::string_view what) {
    const std::string_view trimmed = base::text::trim_ascii(value, " \t\r\n");
    if (trimmed.starts_with("untrusted comment:")) return std::string(trimmed);
    auto decoded = base::text::base64_decode(trimmed);
    if (!decoded) return base::failf("the {} is not valid base64", what);
    return std::string(decoded->begin(), decoded->end());
}

base::Result<std::vector<unsigned char>> decode_line(std::string_view line, std::size_t size,
                                                     std::string_view what) {
    auto bytes = base::text::base64_decode(line);
    if (!bytes || bytes->size() != size) return base::failf("the {} is malformed", what);
    return std::move(*bytes);
}

bool ed25519_verify(const unsigned char* key, const unsigned char* sig, std::string_view message) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, 32));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), sig, 64,
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

base::Result<std::string> blake2b512(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_blake2b512(), nullptr) != 1)
        return base::fail("failed to hash the package");
    return std::string(reinterpret_cast<const char*>(digest), len);
}

std::string_view without_v(std::string_view v) {
    while (v.starts_with('v')) v.remove_prefix(1);
    return v;
}

// "tarnwick-2.6.1.tar.gz" and "tarnwick_v2.6.1-rc.1.tgz": the first piece after a
// separator that reads as a whole version up to the extension.
std::optional<std::string_view> version_in_file_name(std::string_view name) {
    for (std::string_view ext : {".tar.gz", ".tgz"}) {
        if (name.ends_with(ext)) {
            name.remove_suffix(ext.size());
            break;
        }
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') continue;
        if (i > 0 && std::string_view("-_v").find(name[i - 1]) == std::string_view::npos) continue;
        if (parse_version(name.substr(i))) return name.substr(i);
    }
    return std::nullopt;
}

}  // namespace

base::Result<std::string> verified_trusted_comment(std::string_view bytes,
                                                   std::string_view signature,
                                                   std::string_view pubkey) {
    auto key_text = file_text(pubkey, "updater public key");
    if (!key_text) return base::fail(std::move(key_text.error()));
    auto key_lines = lines_of(*key_text);
    if (key_lines.empty()) return base::fail("the updater public key is malformed");
    auto key =
        decode_line(key_lines.size() >= 2 ? key_lines[1] : key_lines[0], 42, "updater public key");
    if (!key) return base::fail(std::move(key.error()));
    if ((*key)[0] != 'E' || (*key)[1] != 'd')
        return base::fail("the updater public key is not an Ed25519 key");

    auto sig_text = file_text(signature, "signature");
    if (!sig_text) return base::fail(std::move(sig_text.error()));
    auto sig_lines = lines_of(*sig_text);
    if (sig_lines.size() < 4 || !sig_lines[2].starts_with("trusted comment: "))
        return base::fail("the signature is malformed");
    auto sig = decode_line(sig_lines[1], 74, "signature");
    if (!sig) return base::fail(std::move(sig.error()));
    auto global = decode_line(sig_lines[3], 64, "signature");
    if (!global) return base::fail(std::move(global.error()));

    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd'))
        return base::fail("the signature uses an unsupported algorithm");
    if (!std::equal(sig->begin() + 2, sig->begin() + 10, key->begin() + 2))
        return base::fail("the signature was made with another key than the updater's");

    std::string message;
    if (prehashed) {
        auto digest = blake2b512(bytes);
        if (!digest) return base::fail(std::move(digest.error()));
        message = std::move(*digest);
    } else {
        message.assign(bytes);
    }
    if (!ed25519_verify(key->data() + 10, sig->data() + 10, message))
        return base::fail(
            "signature verification failed: the package does not match its signature");

    const std::string_view comment =
        sig_lines[2].substr(std::string_view("trusted comment: ").size());
    std::string signed_comment(reinterpret_cast<const char*>(sig->data() + 10), 64);
    signed_comment.append(comment);
    if (!ed25519_verify(key->data() + 10, global->data(), signed_comment))
        return base::fail("signature verification failed: the trusted comment was altered");
    return std::string(comment);
}

base::Status check_trusted_comment(std::string_view comment, std::string_view package_name,
                                   std::string_view version) {
    std::optional<std::string_view> file, signed_version;
    for (std::string_view rest = comment; !rest.empty();) {
        const std::size_t tab = rest.find('\t');
        const std::string_view field = rest.substr(0, tab);
        rest = tab == std::string_view::npos ? std::string_view{} : rest.substr(tab + 1);
        if (field.starts_with("file:")) file = field.substr(5);
        if (field.starts_with("version:")) signed_version = field.substr(8);
    }
    if (!file) return base::fail("the signature's trusted comment names no package file");
    if (*file != package_name)
        return base::failf("the signature is for {}, not for the announced package {}", *file,
                           package_name);
    if (!signed_version) signed_version = version_in_file_name(*file);
    if (!signed_version || signed_version->empty())
        return base::failf("the signature's trusted comment names no version for {}", *file);
    auto ours = parse_version(without_v(version));
    auto theirs = parse_version(without_v(*signed_version));
    if (!ours || !theirs || canonical_text(*ours) != canonical_text(*theirs))
        return base::failf("the signature is for version {}, not for the announced {}",
                           *signed_version, version);
    return {};
}

base::Status verify_update(const UpdateRecord& update, std::string_view bytes,
                           std::string_view pubkey) {
    auto comment = verified_trusted_comment(bytes, update.signature, pubkey);
    if (!comment) return base::fail(std::move(comment.error()));
    const std::string name = utils::help::url_file_name(update.download_url).value_or("");
    return check_trusted_comment(*comment, name, update.version);
}

base::Status Updater::verify_update(const UpdateRecord& update, std::string_view bytes) const {
    return core::updater::verify_update(update, bytes, settings().pubkey);
}

base::Status Updater::newer_than_running(std::string_view version) const {
    const std::string running = settings().current_version;
    auto current = parse_version(without_v(running));
    auto offered = parse_version(without_v(version));
    if (!current || !offered || !should_update(*current, *offered))
        return base::failf("version {} is not newer than the running {}; it is not installed",
                           version, running);
    return {};
}

}  // namespace core::updater
