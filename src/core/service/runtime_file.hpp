// Copying one file of the service's runtime directory into the app home: one chunk per
// request, written to a temporary file beside the target that the caller renames in or
// removes. The target itself is never written here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"
#include "core/owner_identity/owner_token.hpp"
#include "core/service/session.hpp"

namespace core::service {

inline constexpr std::string_view kServiceUnreachable = "无法连接到Tarnwick Service";

struct ChunkFetched {
    std::string hex;
    std::uint64_t len = 0;
    std::optional<std::uint64_t> mtime_ns;
};
struct FileAbsent {};
struct SessionEnded {};
using RuntimeFileFetch = std::variant<ChunkFetched, FileAbsent, SessionEnded>;

boost::asio::awaitable<base::Result<RuntimeFileFetch>> fetch_runtime_file(
    const owner_identity::OwnerIdentity& identity, const OwnerSession& session,
    std::string destination, std::uint64_t offset);

// "hex payload is malformed", with no cause: a pair of characters that is not two digits.
base::Error hex_payload_error();
base::Result<std::string> decode_hex_payload(std::string_view text);

// An open temporary file; closed when dropped.
struct SyncTempFile {
    std::filesystem::path path;
    std::FILE* file = nullptr;
    SyncTempFile() = default;
    SyncTempFile(std::filesystem::path p, std::FILE* f) : path(std::move(p)), file(f) {}
    SyncTempFile(SyncTempFile&& o) noexcept : path(std::move(o.path)), file(o.file) {
        o.file = nullptr;
    }
    SyncTempFile& operator=(SyncTempFile&& o) noexcept {
        if (this != &o) {
            if (file != nullptr) std::fclose(file);
            path = std::move(o.path);
            file = o.file;
            o.file = nullptr;
        }
        return *this;
    }
    ~SyncTempFile() {
        if (file != nullptr) std::fclose(file);
    }
};

// Tells a taken name (worth another try) from every other failure.
struct NameTaken {};

boost::asio::awaitable<base::Result<SyncTempFile>> create_temp_file_beside(
    std::filesystem::path target);
base::Result<SyncTempFile> try_create_temp_file_beside(const std::filesystem::path& target,
                                                       const std::string& name);

struct DownloadComplete {
    std::optional<std::uint64_t> mtime_ns;
    std::uint64_t len = 0;
};
struct NotCopied {};
using RuntimeFileDownload = std::variant<DownloadComplete, NotCopied, SessionEnded>;

// Takes the file over and closes it before returning.
boost::asio::awaitable<base::Result<RuntimeFileDownload>> download_runtime_file(
    const owner_identity::OwnerIdentity& identity, const OwnerSession& session,
    std::string destination, SyncTempFile file);

boost::asio::awaitable<void> remove_file_quietly(std::filesystem::path path);

// Nanoseconds since the epoch by the injectable clock; 0 before the epoch.
std::uint64_t wall_clock_ns();

}  // namespace core::service
