#include "core/webdav.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "base/version.hpp"
#include "config/config.hpp"
#include "config/profiles.hpp"
#include "core/backup.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"
#include "utils/network.hpp"
#include "utils/network_detail.hpp"
#include "utils/url.hpp"

namespace core::backup {

namespace {

namespace net = utils::network;

constexpr std::string_view kDeadline = "deadline has elapsed";
constexpr std::string_view kNoSettings =
    "Unable to create web dav client, please make sure the webdav config is correct";
constexpr std::uint64_t kMaxReplyBytes = 16ull << 20;

constexpr std::string_view kPropfindBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
    "            <D:propfind xmlns:D=\"DAV:\">\n"
    "                <D:allprop/>\n"
    "            </D:propfind>\n"
    "        ";

using ClientMap = std::map<WebDavOperation, WebDavHandle>;

struct Cache {
    std::atomic<std::shared_ptr<const WebDavSettings>> settings;
    std::atomic<std::shared_ptr<const ClientMap>> clients{std::make_shared<const ClientMap>()};
};

Cache& cache() {
    static Cache c;
    return c;
}

std::string trim_trailing_slashes(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

bool is_success(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

// "scheme://host:port", lower case, the port always written; none for an unusable URL.
std::optional<std::string> origin_of(std::string_view url) {
    auto parsed = ::utils::url::parse(url);
    if (!parsed) return std::nullopt;
    const std::string scheme = base::text::ascii_lower(parsed->scheme);
    if (scheme != "http" && scheme != "https") return std::nullopt;
    const std::string port = parsed->port.value_or(scheme == "https" ? "443" : "80");
    return fmt::format("{}://{}:{}", scheme, base::text::ascii_lower(parsed->host), port);
}

bool basic_challenge(const net::HeaderList& headers) {
    for (const auto& [k, v] : headers)
        if (base::text::iequals_ascii(k, "www-authenticate") &&
            base::text::ascii_lower(v).find("basic") != std::string::npos)
            return true;
    return false;
}

std::string size_text(std::uint64_t bytes) {
    if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0)
        return fmt::format("{} GiB", bytes >> 30);
    if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0)
        return fmt::format("{} MiB", bytes >> 20);
    return fmt::format("{} bytes", bytes);
}

base::Error tagged(base::Error e, WebDavFailure f) {
    return std::move(e).with_tag(std::move(f));
}

}  // namespace

std::uint64_t timeout_seconds(WebDavOperation kind) {
    return static_cast<int>(kind) < 2 ? 300 : 30;
}

const WebDavFailure* webdav_failure(const base::Error& error) {
    return error.find_tag<WebDavFailure>();
}

WebDavClient::WebDavClient(WebDavSettings settings, std::uint64_t timeout_seconds)
    : settings_(std::move(settings)), timeout_seconds_(timeout_seconds) {}

std::string WebDavClient::url_for(std::string_view path) const {
    while (path.starts_with('/')) path.remove_prefix(1);
    return fmt::format("{}/{}", trim_trailing_slashes(settings_.url), path);
}

std::string WebDavClient::mask(std::string_view text) const {
    std::string out = utils::help::mask_user_info(text);
    // A header's value runs to the end of its line.
    constexpr std::string_view kHeader = "authorization:";
    const std::string lower = base::text::ascii_lower(out);
    std::string masked;
    std::size_t pos = 0;
    for (auto at = lower.find(kHeader); at != std::string::npos; at = lower.find(kHeader, pos)) {
        std::size_t value = at + kHeader.size();
        while (value < out.size() && (out[value] == ' ' || out[value] == '\t')) ++value;
        const std::size_t end = std::min(out.find_first_of("\r\n", value), out.size());
        masked.append(out, pos, value - pos);
        if (end > value) masked.append("***");
        pos = end;
    }
    masked.append(out, pos);
    return masked;
}

base::Error WebDavClient::status_error(const WebDavReply& reply) {
    WebDavFailure f{reply.status, error_document_message(reply.body)};
    std::string text = fmt::format("server answered {}", net::status_text(reply.status));
    if (f.message && !f.message->empty()) text += fmt::format(" ({})", *f.message);
    return tagged(base::Error(std::move(text)), std::move(f));
}

boost::asio::awaitable<base::Result<WebDavReply>> WebDavClient::request(
    std::string method, std::string path, std::vector<std::pair<std::string, std::string>> headers,
    std::optional<std::string> body, std::uint64_t max_bytes,
    const std::function<bool(std::string_view)>* sink) const {
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + net::client_env->timeout_unit * static_cast<std::int64_t>(timeout_seconds_);
    std::string url = url_for(path);
    const auto origin = origin_of(url);
    if (!origin) co_return base::fail(mask(fmt::format("invalid WebDAV URL: {}", url)));
    const bool secure = origin->starts_with("https://");
    bool with_credentials = secure || challenged_.load();
    for (int redirects = 0;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) co_return base::fail(std::string(kDeadline));
        net::ClientSettings client;
        client.timeout_seconds = timeout_seconds_;
        client.user_agent =
            fmt::format("tarnwick/{} ({} WebDAV-Client)", TARNWICK_VERSION, core::backup::kOsName);
        // No proxy of our own; the operating system's setting applies where one is known.
        client.proxy =
            net::proxy_sources.installed() ? net::ProxyChoice::System : net::ProxyChoice::None;
        net::RawRequest req;
        req.method = method;
        req.url = url;
        req.headers = headers;
        if (with_credentials)
            req.headers.emplace_back("Authorization",
                                     "Basic " + base::text::base64_encode(settings_.username + ":" +
                                                                          settings_.password));
        req.body = body;
        req.max_bytes = max_bytes;
        req.follow_redirects = false;
        req.time_left = left;
        req.sink = sink;
        auto send = net::send_raw(std::move(client), std::move(req));
        auto sent = co_await std::move(send);
        if (!sent) {
            if (sent.error().timed_out) co_return base::fail(std::string(kDeadline));
            if (sent.error().over_cap)
                co_return base::failf("the server's reply is larger than the {} limit",
                                      size_text(max_bytes));
            co_return base::fail(mask(sent.error().error.chained()));
        }
        if (sent->status == 401 && !with_credentials && basic_challenge(sent->headers)) {
            with_credentials = true;
            challenged_.store(true);
            continue;
        }
        if (sent->status >= 300 && sent->status <= 399 && sent->redirect_url) {
            if (++redirects > 4) co_return base::fail("重定向次数过多");
            if (origin_of(*sent->redirect_url) != origin)
                co_return base::failf("refused a redirect to another server: {}",
                                      mask(origin_of(*sent->redirect_url).value_or("?")));
            url = std::move(*sent->redirect_url);
            continue;
        }
        WebDavReply reply;
        reply.status = sent->status;
        for (const auto& [k, v] : sent->headers)
            if (base::text::iequals_ascii(k, "content-type")) reply.content_type = v;
        reply.body = std::move(sent->body);
        co_return reply;
    }
}

boost::asio::awaitable<base::Status> WebDavClient::mkcol(std::string path) const {
    auto send = request("MKCOL", std::move(path), {}, std::nullopt, kMaxReplyBytes);
    auto sent = co_await std::move(send);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    if (!is_success(sent->status)) co_return std::unexpected(status_error(*sent));
    co_return base::Status{};
}

boost::asio::awaitable<base::Status> WebDavClient::remove(std::string path) const {
    auto send = request("DELETE", std::move(path), {}, std::nullopt, kMaxReplyBytes);
    auto sent = co_await std::move(send);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    if (!is_success(sent->status)) co_return std::unexpected(status_error(*sent));
    co_return base::Status{};
}

bool is_plain_backup_name(std::string_view name) {
    // As a profile item's file name, and no colon anywhere (no drive prefix).
    return ::config::profiles::validate_file_name(name).has_value() &&
           name.find(':') == std::string_view::npos;
}

base::Result<std::string> remote_path(std::string_view file_name) {
    if (!is_plain_backup_name(file_name)) return base::fail("Invalid backup file name");
    return fmt::format("{}/{}", kRemoteDir, base::url::percent_encode(file_name, "-._~"));
}

void reset_client_cache() {
    cache().settings.store(nullptr);
    cache().clients.store(std::make_shared<const ClientMap>());
}

boost::asio::awaitable<base::Status> ensure_backup_dir(const WebDavClient& client) {
    auto mkcol = client.mkcol(std::string(kRemoteDir));
    auto made = co_await std::move(mkcol);
    if (made) {
        TLOG_INFO(Backup, "Successfully created backup directory");
        co_return base::Status{};
    }
    const WebDavFailure* f = webdav_failure(made.error());
    const auto status = f ? f->status : std::nullopt;
    if (status == 405) {
        TLOG_INFO(Backup, "Backup directory already exists");
        co_return base::Status{};
    }
    if (status == 409) {
        TLOG_WARN(Backup,
                  "Backup directory cannot be created because its parent folder does not exist");
        reset_client_cache();
        co_return base::fail("Failed to create backup directory: parent directory does not exist");
    }
    if (f && f->message) {
        auto lower = base::text::ascii_lower(*f->message);
        if (lower.find("already exist") != std::string::npos ||
            lower.find("already taken") != std::string::npos) {
            TLOG_INFO(Backup, "Backup directory already exists");
            co_return base::Status{};
        }
    }
    const std::string description = made.error().chained();
    TLOG_WARN(Backup, "Failed to create backup directory: {}", description);
    reset_client_cache();
    co_return base::failf("Failed to create backup directory: {}", description);
}

namespace {

boost::asio::awaitable<base::Result<std::shared_ptr<const WebDavSettings>>> cached_settings(
    ::config::config::Config& config) {
    if (auto settings = cache().settings.load()) co_return settings;
    auto draft = co_await config.pelmar();
    auto committed = draft.committed();
    if (!committed->webdav_url || !committed->webdav_username || !committed->webdav_password)
        co_return base::fail(std::string(kNoSettings));
    auto settings = std::make_shared<const WebDavSettings>(
        WebDavSettings{trim_trailing_slashes(*committed->webdav_url), *committed->webdav_username,
                       *committed->webdav_password});
    cache().settings.store(settings);
    co_return settings;
}

}  // namespace

boost::asio::awaitable<base::Status> require_settings(::config::config::Config& config) {
    auto settings = co_await cached_settings(config);
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    co_return base::Status{};
}

boost::asio::awaitable<base::Result<WebDavHandle>> acquire_client(::config::config::Config& config,
                                                                  WebDavOperation kind) {
    {
        auto map = cache().clients.load();
        if (auto it = map->find(kind); it != map->end()) co_return it->second;
    }
    auto settings = co_await cached_settings(config);
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    auto client = std::make_shared<const WebDavClient>(**settings, timeout_seconds(kind));
    auto ensure = ensure_backup_dir(*client);
    if (auto ready = co_await std::move(ensure); !ready)
        co_return std::unexpected(std::move(ready.error()));
    auto current = cache().clients.load();
    for (;;) {
        auto next = std::make_shared<ClientMap>(*current);
        (*next)[kind] = client;
        std::shared_ptr<const ClientMap> replacement = std::move(next);
        if (cache().clients.compare_exchange_weak(current, replacement)) break;
    }
    co_return client;
}

boost::asio::awaitable<base::Status> upload(::config::config::Config& config, fs::path archive,
                                            std::string file_name) {
    auto acquire = acquire_client(config, WebDavOperation::Upload);
    auto client = co_await std::move(acquire);
    if (!client) co_return std::unexpected(std::move(client.error()));
    auto path = remote_path(file_name);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto read = [archive]() -> base::Result<std::string> {
        std::ifstream in(archive, std::ios::binary);
        if (!in)
            return base::fail(base::os_error(
                fmt::format("failed to read {}", utils::dirs::display(archive)), errno));
        std::ostringstream ss;
        ss << in.rdbuf();
        if (in.bad()) return base::failf("failed to read {}", utils::dirs::display(archive));
        return std::move(ss).str();
    };
    auto reading = base::spawn_blocking(std::move(read));
    auto bytes = co_await std::move(reading);
    if (!bytes) co_return std::unexpected(std::move(bytes.error()));
    base::Status outcome;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) {
            TLOG_WARN(Backup, "Upload failed: {}, retrying in {}ms", outcome.error().message(),
                      kUploadRetryDelay.count());
            auto pause = base::sleep_for(kUploadRetryDelay);
            co_await std::move(pause);
        }
        // Each attempt sends its own copy of the archive.
        auto send = (*client)->request("PUT", *path, {{"Content-Type", "application/octet-stream"}},
                                       *bytes, kMaxReplyBytes);
        auto sent = co_await std::move(send);
        if (!sent)
            outcome = std::unexpected(std::move(sent.error()));
        else if (!is_success(sent->status))
            outcome = std::unexpected(WebDavClient::status_error(*sent));
        else
            co_return base::Status{};
    }
    co_return outcome;
}

boost::asio::awaitable<base::Status> download(::config::config::Config& config,
                                              std::string file_name, fs::path destination,
                                              std::uint64_t limit) {
    auto path = remote_path(file_name);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto acquire = acquire_client(config, WebDavOperation::Download);
    auto client = co_await std::move(acquire);
    if (!client) co_return std::unexpected(std::move(client.error()));
    auto failed = [&destination](int err) {
        return base::fail(base::os_error(
            fmt::format("failed to write {}", utils::dirs::display(destination)), err));
    };
    // An archive holds the settings and profiles: private from its first byte, and written
    // as it arrives so the limit is met before the memory is spent.
    const int fd =
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) co_return failed(errno);
    if (::fchmod(fd, 0600) != 0) {
        const int err = errno;
        ::close(fd);
        co_return failed(err);
    }
    int write_error = 0;
    const std::function<bool(std::string_view)> sink = [fd, &write_error](std::string_view rest) {
        while (!rest.empty()) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                write_error = n < 0 ? errno : EIO;
                return false;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    };
    auto send = (*client)->request("GET", *path, {}, std::nullopt, limit, &sink);
    auto sent = co_await std::move(send);
    const bool closed = ::close(fd) == 0;
    const int close_error = errno;
    base::Status outcome;
    if (write_error != 0)
        outcome = failed(write_error);
    else if (!sent)
        outcome = std::unexpected(std::move(sent.error()));
    else if (!is_success(sent->status))
        outcome = std::unexpected(WebDavClient::status_error(*sent));
    else if (!closed)
        outcome = failed(close_error);
    if (!outcome) ::unlink(destination.c_str());
    co_return outcome;
}

boost::asio::awaitable<base::Status> delete_file(::config::config::Config& config,
                                                 std::string file_name) {
    // A name that is not one plain component never reaches the server.
    auto path = remote_path(file_name);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto acquire = acquire_client(config, WebDavOperation::Delete);
    auto client = co_await std::move(acquire);
    if (!client) co_return std::unexpected(std::move(client.error()));
    auto removal = (*client)->remove(*path);
    co_return co_await std::move(removal);
}

boost::asio::awaitable<base::Result<std::vector<WebDavEntry>>> list(
    ::config::config::Config& config) {
    auto acquire = acquire_client(config, WebDavOperation::List);
    auto client = co_await std::move(acquire);
    if (!client) co_return std::unexpected(std::move(client.error()));
    auto send =
        (*client)->request("PROPFIND", fmt::format("{}/", kRemoteDir),
                           {{"Depth", "1"}, {"Content-Type", "text/xml; charset=\"utf-8\""}},
                           std::string(kPropfindBody), kMaxReplyBytes);
    auto sent = co_await std::move(send);
    if (!sent) co_return std::unexpected(std::move(sent.error()));
    if (!is_success(sent->status))
        co_return std::unexpected(
            tagged(base::Error(fmt::format("unexpected status {} (expected 207)",
                                           net::status_text(sent->status))),
                   WebDavFailure{sent->status, std::nullopt}));
    auto entries = parse_propfind(net::decode_body(
        sent->body,
        sent->content_type ? std::optional<std::string_view>(*sent->content_type) : std::nullopt));
    if (!entries) co_return std::unexpected(std::move(entries.error()));
    std::vector<WebDavEntry> files;
    for (auto& e : *entries)
        if (!e.folder) files.push_back(std::move(e));
    co_return files;
}

}  // namespace core::backup
