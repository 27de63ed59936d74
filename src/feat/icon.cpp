#include "feat/icon.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "base/runtime.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"
#include "utils/network.hpp"

namespace feat::icon {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInvalidName = "invalid icon cache file name";

base::Error os_error(int e) {
    std::error_code ec(e, std::generic_category());
    return base::Error(ec.message(), ec);
}

bool present(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

std::string path_text(const fs::path& p) {
    return base::utf8::lossy(p.native());
}

// The format is told by the leading bytes; only these three are ever decoded.
const char* image_type(std::string_view b) {
    if (b.starts_with("\x89PNG\r\n\x1a\n")) return "png";
    if (b.size() >= 4 && b.substr(0, 4) == std::string_view("\0\0\1\0", 4)) return "ico";
    if (b.starts_with("BM")) return "bmp";
    return nullptr;
}

bool decodes_completely(std::string_view bytes, const char* type) {
    GError* err = nullptr;
    std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> loader(
        gdk_pixbuf_loader_new_with_type(type, &err), g_object_unref);
    if (!loader) {
        g_clear_error(&err);
        return false;
    }
    const bool written = gdk_pixbuf_loader_write(
        loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &err);
    g_clear_error(&err);
    // Closing reports a truncated image; it must run even after a failed write.
    const bool closed = gdk_pixbuf_loader_close(loader.get(), &err) != FALSE;
    g_clear_error(&err);
    return written && closed && gdk_pixbuf_loader_get_pixbuf(loader.get()) != nullptr;
}

// The client's failure worded for the interface, with the URL it concerned.
std::string fetch_failure_text(const utils::network::FetchFailure& f, std::string_view url) {
    using Stage = utils::network::FetchFailure::Stage;
    if (f.over_cap)
        return fmt::format("icon is larger than {} bytes for url ({})", kIconBodyLimit, url);
    if (f.timed_out)
        return fmt::format("icon download timed out after {} seconds for url ({})",
                           kIconDownloadSeconds, url);
    switch (f.stage) {
        case Stage::Build:
            return fmt::format("builder error for url ({})", url);
        case Stage::Send:
            return fmt::format("error sending request for url ({})", url);
        case Stage::Body:
            break;
    }
    return fmt::format("request or response body error for url ({})", url);
}

std::string status_error_text(std::uint16_t status, std::string_view url) {
    auto text = utils::network::status_text(status);
    // "<code> <unknown status code>" has no reason phrase to show.
    if (text.find('<') != std::string::npos) text = std::to_string(status);
    return fmt::format("HTTP status {} error ({}) for url ({})", status < 500 ? "client" : "server",
                       text, url);
}

boost::asio::awaitable<base::Status> create_dirs(fs::path dir) {
    // Named: g++ 12 mishandles a capturing lambda temporary inside a co_await.
    auto job = [dir] {
        std::error_code ec;
        fs::create_directories(dir, ec);
        return ec;
    };
    auto made = co_await base::spawn_blocking_caught(std::move(job));
    if (!made) co_return base::fail("background task failed");
    if (*made) co_return base::fail(base::Error(made->message(), *made));
    co_return base::Status{};
}

// Writes, flushes and closes; 0 or the failing errno.
int write_all(const fs::path& p, const std::string& bytes, bool& opened) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    opened = fd >= 0;
    if (fd < 0) return errno;
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return e;
        }
        off += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        return e;
    }
    return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace

base::Result<std::string> validate_icon_file_name(std::string_view name) {
    std::string trimmed(base::text::trim_unicode(name));
    if (trimmed.empty() || trimmed.find('/') != std::string::npos ||
        trimmed.find('\\') != std::string::npos || trimmed.find("..") != std::string::npos)
        return base::fail(std::string(kInvalidName));
    const fs::path p(trimmed);
    // One plain component: no root, not ".", and no drive-like prefix.
    if (p.has_root_path() || trimmed == "." || p.filename() != p ||
        (trimmed.size() >= 2 && trimmed[1] == ':' && base::text::ascii_lower(trimmed[0]) >= 'a' &&
         base::text::ascii_lower(trimmed[0]) <= 'z'))
        return base::fail(std::string(kInvalidName));
    return trimmed;
}

base::Result<fs::path> icon_cache_path(const fs::path& dir, std::string_view name) {
    fs::path joined = dir / fs::path(std::string(name));
    if (!joined.has_parent_path() || joined.parent_path() != dir ||
        !joined.native().starts_with(dir.native()))
        return base::fail(std::string(kInvalidName));
    return joined;
}

bool is_valid_icon_content(std::string_view bytes) {
    std::string_view rest = bytes;
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    while (!rest.empty() &&
           std::string_view("\t\n\f\r ").find(rest.front()) != std::string_view::npos)
        rest.remove_prefix(1);
    const std::string head = base::text::ascii_lower(base::utf8::lossy(rest.substr(0, 2048)));
    for (std::string_view page : {"<!doctype html", "<html", "<head"})
        if (head.starts_with(page)) return false;
    if (const char* type = image_type(bytes); type != nullptr && decodes_completely(bytes, type))
        return true;
    if (head.starts_with("<svg")) return true;
    if ((head.starts_with("<?xml") || head.starts_with("<!doctype svg")) &&
        head.find("<svg") != std::string::npos)
        return true;
    return false;
}

boost::asio::awaitable<base::Result<std::string>> download_icon_cache(std::string url,
                                                                      std::string name) {
    auto home = utils::dirs::app_home_dir();
    if (!home) co_return base::fail(std::move(home.error()));
    const fs::path cache_dir = *home / "icons" / "cache";
    auto valid = validate_icon_file_name(name);
    if (!valid) co_return base::fail(std::move(valid.error()));
    auto cached = icon_cache_path(cache_dir, *valid);
    if (!cached) co_return base::fail(std::move(cached.error()));
    const std::string answer = path_text(*cached);
    if (present(*cached)) co_return answer;

    if (!present(cache_dir)) {
        if (auto st = co_await create_dirs(cache_dir); !st) co_return base::fail(st.error());
    }
    auto temp = icon_cache_path(cache_dir, *valid + ".downloading");
    if (!temp) co_return base::fail(std::move(temp.error()));

    if (const auto colon = url.find(':'); colon != std::string::npos) {
        const auto scheme = base::text::ascii_lower(url.substr(0, colon));
        if (scheme != "http" && scheme != "https")
            co_return base::failf("icon URL must use http or https: {}", url);
    }
    auto fetched = co_await utils::network::fetch_raw(url, kIconBodyLimit, kIconDownloadSeconds);
    if (!fetched) co_return base::fail(fetch_failure_text(fetched.error(), url));
    if (fetched->status >= 400 && fetched->status <= 599)
        co_return base::fail(status_error_text(fetched->status, url));

    const std::string bytes = std::move(fetched->body);
    const bool valid_image =
        co_await base::spawn_blocking([&bytes] { return is_valid_icon_content(bytes); });
    if (!valid_image) {
        (void)co_await utils::dirs::remove_file_logged(*temp);
        co_return base::failf("Downloaded content is not a valid image: {}", url);
    }

    auto written = co_await base::spawn_blocking([&] {
        bool opened = false;
        int e = write_all(*temp, bytes, opened);
        return std::pair{opened, e};
    });
    if (!written.first) {
        if (present(*cached)) co_return answer;
        co_return base::fail("Failed to create temporary file");
    }
    if (written.second != 0) co_return base::fail(os_error(written.second));

    if (present(*cached)) {
        (void)co_await utils::dirs::remove_file_logged(*temp);
        co_return answer;
    }
    const int renamed = co_await base::spawn_blocking(
        [&] { return ::rename(temp->c_str(), cached->c_str()) == 0 ? 0 : errno; });
    if (renamed == 0) co_return answer;
    (void)co_await utils::dirs::remove_file_logged(*temp);
    if (present(*cached)) co_return answer;
    co_return base::fail(
        os_error(renamed).context("Failed to move the downloaded icon into the cache"));
}

boost::asio::awaitable<base::Result<std::string>> copy_icon_file(std::string path,
                                                                 IconInfo icon_info) {
    auto name = validate_icon_file_name(icon_info.name);
    if (!name) co_return base::fail(std::move(name.error()));
    auto current = validate_icon_file_name(icon_info.current_t);
    if (!current) co_return base::fail(std::move(current.error()));
    std::optional<std::string> previous;
    if (!base::text::trim_unicode(icon_info.previous_t).empty()) {
        auto p = validate_icon_file_name(icon_info.previous_t);
        if (!p) co_return base::fail(std::move(p.error()));
        previous = std::move(*p);
    }

    auto home = utils::dirs::app_home_dir();
    if (!home) co_return base::fail(std::move(home.error()));
    const fs::path icons_dir = *home / "icons";
    if (!present(icons_dir)) {
        if (auto st = co_await create_dirs(icons_dir); !st) co_return base::fail(st.error());
    }

    const fs::path source(path);
    std::string ext = "ico";
    {
        const std::string file = source.filename().native();
        const auto dot = file.rfind('.');
        if (file != ".." && dot != std::string::npos && dot != 0)
            ext = base::utf8::lossy(file.substr(dot + 1));
    }
    auto dest = icon_cache_path(icons_dir, fmt::format("{}-{}.{}", *name, *current, ext));
    if (!dest) co_return base::fail(std::move(dest.error()));
    if (!present(source)) co_return base::fail("file not found");

    if (previous) {
        for (std::string_view old_ext : {"png", "ico"}) {
            auto old =
                icon_cache_path(icons_dir, fmt::format("{}-{}.{}", *name, *previous, old_ext));
            if (!old) co_return base::fail(std::move(old.error()));
            // The icon in use picked again: removing it would lose the file to copy.
            std::error_code ec;
            if (fs::equivalent(*old, source, ec)) continue;
            (void)co_await utils::dirs::remove_file_logged(*old);
        }
    }

    TLOG_DEBUG(Cmd, "copying icon file: {} -> {}", path, path_text(*dest));
    auto copied = co_await base::spawn_blocking_caught([&] {
        std::error_code ec;
        if (!fs::equivalent(source, *dest, ec))
            fs::copy_file(source, *dest, fs::copy_options::overwrite_existing, ec);
        return ec;
    });
    if (!copied) co_return base::fail("background task failed");
    if (*copied) co_return base::fail(base::Error(copied->message(), *copied));
    co_return path_text(*dest);
}

}  // namespace feat::icon
