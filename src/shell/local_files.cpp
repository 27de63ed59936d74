#include "shell/local_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "base/text.hpp"
#include "base/url.hpp"
#include "logging/log.hpp"

namespace shell::local_files {

namespace fs = std::filesystem;

namespace {

// Whether every segment between "/" is a plain name.
bool plain_segments(std::string_view path) {
    if (!path.starts_with('/')) return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view seg = path.substr(start, end - start);
        if (seg.empty() || seg == "." || seg == "..") return false;
        start = end + 1;
    }
    return true;
}

bool inside(const fs::path& file, const fs::path& root) {
    const std::string& r = root.native();
    const std::string& f = file.native();
    if (r == "/") return true;
    return f.size() > r.size() && f.starts_with(r) && f[r.size()] == '/';
}

bool is_svg_text(std::string_view bytes) {
    std::string_view head = bytes.substr(0, 4096);
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    head = base::text::trim_ascii(head);
    if (base::text::istarts_with_ascii(head, "<svg")) return true;
    return (base::text::istarts_with_ascii(head, "<?xml") ||
            base::text::istarts_with_ascii(head, "<!--")) &&
           head.find("<svg") != std::string_view::npos;
}

}  // namespace

std::expected<fs::path, Refusal> resolve(std::string_view encoded,
                                         const std::vector<fs::path>& roots) {
    // Segments are checked as written and as decoded: "%2e%2e" is as much a step up as "..".
    if (!plain_segments(encoded)) return std::unexpected(Refusal::NotPlain);
    const std::string decoded = base::url::percent_decode(encoded);
    if (decoded.find('\0') != std::string::npos || !plain_segments(decoded))
        return std::unexpected(Refusal::NotPlain);
    std::error_code ec;
    const fs::path real = fs::canonical(fs::path(decoded), ec);
    if (ec) return std::unexpected(Refusal::Missing);
    bool within = false;
    for (const fs::path& root : roots) {
        const fs::path real_root = fs::canonical(root, ec);
        if (ec) continue;
        if (inside(real, real_root)) {
            within = true;
            break;
        }
    }
    if (!within) return std::unexpected(Refusal::Outside);
    if (!fs::is_regular_file(real, ec)) return std::unexpected(Refusal::NotFile);
    return real;
}

std::string file_type(std::string_view bytes, std::string_view path) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
    if (bytes.starts_with(std::string_view("\0\0\1\0", 4))) return "image/vnd.microsoft.icon";
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
    if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (bytes.starts_with("BM")) return "image/bmp";
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
        return "image/webp";
    if (is_svg_text(bytes)) return "image/svg+xml";
    // An empty or unreadable head: the suffix of an image file may still name it.
    if (bytes.empty()) {
        static constexpr std::pair<std::string_view, std::string_view> kSuffixes[] = {
            {".png", "image/png"}, {".ico", "image/vnd.microsoft.icon"}, {".svg", "image/svg+xml"}};
        for (const auto& [suffix, type] : kSuffixes)
            if (base::text::iends_with_ascii(path, suffix)) return std::string(type);
    }
    return "application/octet-stream";
}

std::string address_of(const fs::path& file) {
    return std::string(kRoute) + base::url::percent_encode(file.native(), "/-._~");
}

bool LocalFiles::handles(std::string_view target) {
    const std::string_view path = target.substr(0, target.find_first_of("?#"));
    return path.starts_with(kRoute) && path.size() > kRoute.size() && path[kRoute.size()] == '/';
}

Reply LocalFiles::serve(std::string_view target) const {
    const std::string_view path = target.substr(0, target.find_first_of("?#"));
    if (!handles(path)) return Reply{404, "text/plain; charset=utf-8", "not found"};
    auto file = resolve(path.substr(kRoute.size()), roots_ ? roots_() : std::vector<fs::path>{});
    if (!file) {
        if (file.error() == Refusal::NotPlain)
            return Reply{403, "text/plain; charset=utf-8", "not a plain file path"};
        // Outside the roots reads as missing: the page learns nothing of other files.
        if (file.error() == Refusal::Outside)
            TLOG_WARN(Window, "local file outside the served folders refused: {}",
                      base::url::percent_decode(path.substr(kRoute.size())));
        return Reply{404, "text/plain; charset=utf-8", "not found"};
    }
    // The checked path has no link left in it; a link put in its place meanwhile is not followed.
    const int fd = ::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return Reply{404, "text/plain; charset=utf-8", "not found"};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Reply{404, "text/plain; charset=utf-8", "not found"};
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
        ::close(fd);
        return Reply{413, "text/plain; charset=utf-8", "file too large"};
    }
    std::string body;
    body.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < body.size()) {
        const ssize_t n = ::read(fd, body.data() + got, body.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    body.resize(got);
    Reply r;
    r.content_type = file_type(body, file->native());
    r.body = std::move(body);
    return r;
}

}  // namespace shell::local_files
