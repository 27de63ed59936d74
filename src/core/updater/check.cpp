// The updater's check against the release manifest, and the framework download of one
// package: what the desktop framework's updater does elsewhere.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "core/updater.hpp"
#include "core/updater/internal.hpp"
#include "i18n/i18n.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"
#include "utils/network.hpp"
#include "utils/network_stream.hpp"
#include "utils/url.hpp"

namespace core::updater {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> string_field(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// {"version", "notes", "pub_date", "platforms": {target: {"url", "signature"}}}
base::Result<std::optional<UpdateRecord>> read_manifest(std::string_view text,
                                                        const UpdaterSettings& s,
                                                        const VersionComparator& comparator) {
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return base::fail("the update manifest is not a JSON object");
    auto version_text = string_field(doc, "version");
    if (!version_text) return base::fail("the update manifest has no version");
    std::string_view v = *version_text;
    while (v.starts_with('v')) v.remove_prefix(1);
    auto remote = parse_version(v);
    if (!remote) return base::fail(std::move(remote.error()).context("invalid update manifest"));
    auto current = parse_version(s.current_version);
    if (!current) return base::fail(std::move(current.error()).context("invalid running version"));
    if (!comparator(*current, *remote)) return std::nullopt;

    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object() || !platforms->contains(s.target))
        return base::failf("the update manifest has no package for {}", s.target);
    const auto& entry = (*platforms)[s.target];
    if (!entry.is_object())
        return base::failf("the update manifest has no package for {}", s.target);
    auto url = string_field(entry, "url");
    auto signature = string_field(entry, "signature");
    if (!url || !signature)
        return base::failf("the update manifest's package for {} lacks its URL or signature",
                           s.target);
    auto parsed = utils::url::parse(*url);
    if (!parsed) return base::fail(std::move(parsed.error()).context("invalid package URL"));

    UpdateRecord r;
    r.version = std::string(v);
    r.current_version = s.current_version;
    r.body = string_field(doc, "notes");
    r.date = string_field(doc, "pub_date");
    r.download_url = parsed->to_string();
    r.signature = std::move(*signature);
    return std::optional<UpdateRecord>(std::move(r));
}

// The package goes to a private file as it arrives, so one larger than the limit is
// refused without being held; only a package within the limit is read back.
class DownloadFile {
  public:
    base::Status open() {
        std::error_code ec;
        const fs::path dir = fs::temp_directory_path(ec);
        if (ec) return base::fail(base::os_error("failed to find the temporary directory", ec));
        path_ = dir / fmt::format("tarnwick-update-{}.part", utils::help::random_temp_id());
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0)
            return base::fail(base::os_error(
                fmt::format("failed to create {}", utils::dirs::display(path_)), errno));
        return {};
    }
    bool write(std::string_view chunk) {
        while (!chunk.empty()) {
            const ssize_t n = ::write(fd_, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            chunk.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    base::Result<std::string> read_back() {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            return base::fail(base::os_error("failed to read the download", errno));
        std::string out(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n =
                ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                return base::fail(
                    base::os_error("failed to read the download", n < 0 ? errno : EIO));
            done += static_cast<std::size_t>(n);
        }
        return out;
    }
    ~DownloadFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

  private:
    fs::path path_;
    int fd_ = -1;
};

}  // namespace

base::Result<std::string> NetworkFetcher::fetch(const UpdateRecord& update, const ChunkFn& on_chunk,
                                                const std::function<bool()>& aborted) {
    // Read once: an abandoned fetch runs on and must not reach the updater again.
    const UpdaterSettings s = updater_.settings();
    auto client = utils::network::configure_client_tls(
        std::nullopt, {{"User-Agent", std::string(utils::network::kDefaultUserAgent)}}, false,
        std::nullopt, false);
    if (!client) return base::fail(std::move(client.error()));
    DownloadFile file;
    if (auto opened = file.open(); !opened) return base::fail(std::move(opened.error()));
    utils::network::StreamHooks hooks;
    hooks.on_chunk = [&on_chunk](std::string_view chunk, std::optional<std::uint64_t> total) {
        on_chunk(chunk.size(), total);
    };
    hooks.aborted = aborted;
    std::function<bool(std::string_view)> sink = [&file](std::string_view chunk) {
        return file.write(chunk);
    };
    auto got = utils::network::stream_get_to(**client, update.download_url,
                                             {{"Accept", "application/octet-stream"}},
                                             s.package_limit, hooks, sink);
    if (!got) return base::fail(std::move(got.error().error));
    if (got->status < 200 || got->status > 299)
        return base::failf("Download request failed with status: {}",
                           utils::network::status_text(got->status));
    auto bytes = file.read_back();
    if (!bytes) return bytes;
    if (auto ok = verify_update(update, *bytes, s.pubkey); !ok)
        return base::fail(std::move(ok.error()));
    return bytes;
}

boost::asio::awaitable<base::Result<std::optional<UpdateRecord>>> Updater::check(
    std::vector<std::string> installer_args) {
    const UpdaterSettings s = settings();
    const VersionComparator comparator = default_comparator();
    if (s.endpoints.empty()) co_return base::fail("the updater has no endpoints");
    std::optional<base::Error> last;
    for (const auto& endpoint : s.endpoints) {
        auto body = co_await utils::network::fetch_bytes(endpoint, s.manifest_limit, 30,
                                                         utils::network::ProxyChoice::None, false);
        if (!body) {
            last = std::move(body.error());
            continue;
        }
        auto record = read_manifest(*body, s, comparator);
        if (!record) {
            last = std::move(record.error());
            continue;
        }
        if (*record) (*record)->installer_args = std::move(installer_args);
        co_return std::move(*record);
    }
    co_return base::fail(std::move(*last).context("failed to check for updates"));
}

std::string installer_language_id(const std::optional<std::string>& setting,
                                  const std::optional<std::string>& system_language) {
    std::optional<std::string> code;
    if (setting && !setting->empty()) code = tarnwick_i18n::resolve_language(*setting);
    if (!code && system_language) code = tarnwick_i18n::resolve_language(*system_language);
    const std::string c = code.value_or("zh");
    if (c == "zh" || c == "zhtw") return "2052";
    if (c == "ru") return "1049";
    return "1033";
}

boost::asio::awaitable<base::Result<std::optional<UpdateRecord>>> Updater::check_for_update() {
    auto settings_now = (co_await config_.pelmar()).latest();
    const std::string id =
        installer_language_id(settings_now->language, tarnwick_i18n::system_locale());
    std::vector<std::string> args{"/LANG=" + id};
    co_return co_await check(std::move(args));
}

}  // namespace core::updater
