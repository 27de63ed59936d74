// What the updater tests share: a minisign key pair made in-process with OpenSSL, signed
// .tar.gz packages, and a release served over HTTPS by a code host and a mirror.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/text.hpp"
#include "core/updater.hpp"
#include "support/client_env.hpp"
#include "support/http_servers.hpp"
#include "utils/network.hpp"

namespace tw_test::updater {

// A minisign key: sign() gives the base64 of a .minisig file, pubkey() of a key file.
class Signer {
  public:
    Signer() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key_);
        EVP_PKEY_CTX_free(ctx);
        RAND_bytes(reinterpret_cast<unsigned char*>(id_), 8);
    }
    ~Signer() { EVP_PKEY_free(key_); }
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;

    // Another signer claiming this one's key id.
    void borrow_id(const Signer& other) { std::copy(other.id_, other.id_ + 8, id_); }

    std::string pubkey() const {
        unsigned char raw[32];
        std::size_t len = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_, raw, &len);
        std::string blob =
            "Ed" + std::string(id_, 8) + std::string(reinterpret_cast<char*>(raw), 32);
        const std::string file = "untrusted comment: minisign public key test\n" +
                                 base::text::base64_encode(blob) + "\n";
        return base::text::base64_encode(file);
    }

    // Prehashed ("ED", the minisign default) or legacy ("Ed").
    std::string sign(std::string_view bytes, bool prehashed = true,
                     std::string comment = "timestamp:1\tfile:pkg.tar.gz\thashed") const {
        std::string message(bytes);
        if (prehashed) {
            unsigned char d[64];
            unsigned n = 0;
            EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_blake2b512(), nullptr);
            message.assign(reinterpret_cast<char*>(d), n);
        }
        const std::string sig = raw_sign(message);
        const std::string line = (prehashed ? "ED" : "Ed") + std::string(id_, 8) + sig;
        const std::string global = raw_sign(sig + comment);
        const std::string file = "untrusted comment: signature from minisign secret key\n" +
                                 base::text::base64_encode(line) + "\ntrusted comment: " + comment +
                                 "\n" + base::text::base64_encode(global) + "\n";
        return base::text::base64_encode(file);
    }

  private:
    std::string raw_sign(std::string_view message) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
        unsigned char sig[64];
        std::size_t len = sizeof sig;
        EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size());
        EVP_MD_CTX_free(ctx);
        return std::string(reinterpret_cast<char*>(sig), len);
    }

    EVP_PKEY* key_ = nullptr;
    char id_[8]{};
};

struct Member {
    std::string name;
    std::string content;
    int mode = 0644;
    bool symlink = false;
};

// A .tar.gz in memory.
inline std::string tar_gz(const std::vector<Member>& members) {
    std::string out;
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    auto write_cb = [](archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
    };
    archive_write_open(a, &out, nullptr, write_cb, nullptr);
    for (const auto& m : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        if (m.symlink) {
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, m.content.c_str());
            archive_entry_set_perm(e, 0777);
            archive_write_header(a, e);
        } else {
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_perm(e, m.mode);
            archive_entry_set_size(e, static_cast<la_int64_t>(m.content.size()));
            archive_write_header(a, e);
            archive_write_data(a, m.content.data(), m.content.size());
        }
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// The trusted comment minisign writes for a file.
inline std::string minisign_comment(std::string_view file_name) {
    return fmt::format("timestamp:1765000000\tfile:{}\thashed", file_name);
}
inline std::string package_name(std::string_view version) {
    return fmt::format("tarnwick-{}.tar.gz", version);
}

// The program's package: its executable (named like the test program) and a resource.
inline std::string exe_name() {
    return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

inline std::string program_package(std::string marker) {
    return tar_gz({{exe_name(), "#!/bin/sh\necho " + marker + "\n", 0755},
                   {"resources/readme.txt", marker, 0644}});
}

// A code host and a mirror on 127.0.0.1 with TLS from the test CA; the updater is pointed
// at them: the code host's prefix, mirror 1 on the mirror server, mirror 2 nowhere.
class Release {
  public:
    explicit Release(core::updater::Updater& updater) : host_(ca_.issue()), mirror_(ca_.issue()) {
        net_env_.emplace(
            utils::network::ClientEnv{.platform = {ca_.ca_file().string(), std::nullopt}});
        core::updater::UpdaterSettings s;
        s.endpoints = {host_.url("/releases/update.json")};
        s.pubkey = signer.pubkey();
        s.current_version = "2.6.0";
        s.code_host_prefix = host_.url("/");
        s.mirror_prefixes = {mirror_.url("/"), fmt::format("https://127.0.0.1:{}/", closed_port())};
        s.install_dir = "";
        updater.configure(s);
    }
    ~Release() { net_env_.reset(); }

    // The package of the last announced version, named as releases name it.
    std::string package_path() const { return "/releases/" + file_; }
    std::string package_url() const { return host_.url(package_path()); }
    std::string mirror_path() const { return "/" + package_url(); }
    // The signature the release tool gives the package of `version`.
    std::string sign_release(std::string_view bytes, std::string_view version) const {
        return signer.sign(bytes, true, minisign_comment(package_name(version)));
    }

    // The manifest announcing `version` with the package and its signature.
    // `file`: the package's file name in the manifest's URL, when not the version's own.
    void announce(const std::string& version, const std::string& package,
                  std::optional<std::string> notes = std::nullopt,
                  std::optional<std::string> signature = std::nullopt,
                  std::optional<std::string> file = std::nullopt) {
        file_ = file.value_or(package_name(version));
        nlohmann_free_manifest(version, notes, signature.value_or(sign_release(package, version)));
        host_.route(package_path(),
                    Reply{200, "OK", {{"Content-Type", "application/gzip"}}, package});
    }

    HttpServer& host() { return host_; }
    HttpServer& mirror() { return mirror_; }
    Signer signer;

  private:
    void nlohmann_free_manifest(const std::string& version, const std::optional<std::string>& notes,
                                const std::string& signature) {
        std::string body =
            fmt::format(R"({{"version":"{}","pub_date":"2026-12-01T00:00:00Z",)", version);
        if (notes) body += fmt::format(R"("notes":"{}",)", *notes);
        body += fmt::format(R"("platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
                            package_url(), signature);
        host_.route("/releases/update.json",
                    Reply{200, "OK", {{"Content-Type", "application/json"}}, body});
    }

    std::string file_ = package_name("2.6.1");
    TestCa ca_;
    std::optional<OwnClientEnv> net_env_;
    HttpServer host_;
    HttpServer mirror_;
};

}  // namespace tw_test::updater
