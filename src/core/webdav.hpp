// Backups on the user's WebDAV server: the clients built from the settings (one per kind of
// operation, cached until the settings change or a transfer fails), the remote directory
// "tarnwick-backup", and the transfers, listing and deletion in it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace config::config {
class Config;
}

namespace core::backup {

namespace fs = std::filesystem;

inline constexpr std::string_view kRemoteDir = "tarnwick-backup";

enum class WebDavOperation { Upload = 0, Download = 1, List = 2, Delete = 3 };

// Seconds each request of a kind may take: transfers get five minutes, the rest 30 s.
std::uint64_t timeout_seconds(WebDavOperation kind);

struct WebDavSettings {
    std::string url;  // trailing "/" removed
    std::string username;
    std::string password;
};

// What a failed request tells of the server's reply; attached to the error as a tag.
struct WebDavFailure {
    std::optional<std::uint16_t> status;
    std::optional<std::string> message;  // the message text of the reply's error document
};
const WebDavFailure* webdav_failure(const base::Error& error);

struct WebDavReply {
    std::uint16_t status = 0;
    std::optional<std::string> content_type;
    std::string body;
};

class WebDavClient {
  public:
    WebDavClient(WebDavSettings settings, std::uint64_t timeout_seconds);

    // The base URL, "/", and `path` without its leading "/".
    std::string url_for(std::string_view path) const;
    // One request within one total deadline, its redirects and credentials included; a
    // transport failure or time-out is an error, any status a reply. Over http the
    // credentials go only in answer to a Basic challenge (and then on to the same server);
    // over https from the first request. Redirects are followed only within the configured
    // origin. A 2xx body goes to `sink` when one is given. The password never appears in an
    // error text.
    boost::asio::awaitable<base::Result<WebDavReply>> request(
        std::string method, std::string path,
        std::vector<std::pair<std::string, std::string>> headers, std::optional<std::string> body,
        std::uint64_t max_bytes, const std::function<bool(std::string_view)>* sink = nullptr) const;
    // Succeeds on a 2xx reply, else fails with the status and the server's error text.
    boost::asio::awaitable<base::Status> mkcol(std::string path) const;
    boost::asio::awaitable<base::Status> remove(std::string path) const;

    // The error of a reply outside 2xx: status, and what its error document says.
    static base::Error status_error(const WebDavReply& reply);
    // Hides the credentials where they stand as credentials: the user information of a URL
    // and the value of an Authorization header. Never a password's text as such, which may be
    // any part of the rest ("p" of "port").
    std::string mask(std::string_view text) const;

  private:
    WebDavSettings settings_;
    std::uint64_t timeout_seconds_;
    // The server asked for the credentials once: later requests carry them at once.
    mutable std::atomic<bool> challenged_{false};
};

using WebDavHandle = std::shared_ptr<const WebDavClient>;

// A name the server is asked for: one plain path component, percent-encoded.
bool is_plain_backup_name(std::string_view name);
base::Result<std::string> remote_path(std::string_view file_name);

// The server settings are the committed ones of `config`, read once until the cache is
// reset.
// Fails, as a client would, when the URL, the user or the password is not set; asks no
// server.
boost::asio::awaitable<base::Status> require_settings(::config::config::Config& config);
boost::asio::awaitable<base::Result<WebDavHandle>> acquire_client(::config::config::Config& config,
                                                                  WebDavOperation kind);
boost::asio::awaitable<base::Status> ensure_backup_dir(const WebDavClient& client);
void reset_client_cache();

boost::asio::awaitable<base::Status> upload(::config::config::Config& config, fs::path archive,
                                            std::string file_name);
// Past `limit` bytes the reply is refused as it arrives and the file goes.
inline constexpr std::uint64_t kMaxDownloadBytes = 1ull << 30;
boost::asio::awaitable<base::Status> download(::config::config::Config& config,
                                              std::string file_name, fs::path destination,
                                              std::uint64_t limit = kMaxDownloadBytes);
boost::asio::awaitable<base::Status> delete_file(::config::config::Config& config,
                                                 std::string file_name);

struct WebDavEntry {
    std::string href;
    std::int64_t last_modified = 0;  // Unix seconds, UTC
    bool folder = false;
};
// The file entries of the remote directory, in reply order.
boost::asio::awaitable<base::Result<std::vector<WebDavEntry>>> list(
    ::config::config::Config& config);
// Every entry of a multistatus reply, folders included.
base::Result<std::vector<WebDavEntry>> parse_propfind(std::string_view text);
// The message text of a WebDAV error document, when the body is one.
std::optional<std::string> error_document_message(std::string_view body);

// The delay before the retry of an upload (tests read it).
inline constexpr std::chrono::milliseconds kUploadRetryDelay{500};

}  // namespace core::backup
