#include "utils/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <zlib.h>

#include "utils/dirs.hpp"

namespace utils::archive {

namespace {

bool windows_reserved(std::string_view component) {
    if (component.back() == '.' || component.back() == ' ') return true;
    for (char c : component) {
        auto u = static_cast<unsigned char>(c);
        if (u < 32 || std::string_view(R"(<>:"|?*)").find(c) != std::string_view::npos) return true;
    }
    std::string stem(component.substr(0, component.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static constexpr std::array<std::string_view, 4> kDevices = {"CON", "PRN", "AUX", "NUL"};
    if (std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end()) return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

// Every existing directory on the way must be a real one, not a link.
base::Status check_no_link_on_the_way(const fs::path& dest, const MemberName& n,
                                      std::string_view name) {
    fs::path at = dest;
    for (const auto& part : n.components) {
        at /= part;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) break;
        if (S_ISLNK(st.st_mode))
            return base::failf(
                "Path escapes the destination directory through an existing link: {}", name);
    }
    return {};
}

base::Status create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return base::fail(
            base::os_error(fmt::format("failed to create {}", utils::dirs::display(dir)), ec));
    return {};
}

struct Budget {
    const ExtractLimits& limits;
    const ExtractRules& rules;
    std::uint64_t allowance = 0;  // what the whole archive may unpack to
    std::uint64_t written = 0;
};

base::Status write_member(::archive* a, archive_entry* e, const fs::path& target,
                          std::string_view name, Budget& budget) {
    const bool declared = archive_entry_size_is_set(e) != 0;
    const auto declared_size = declared ? static_cast<std::uint64_t>(archive_entry_size(e)) : 0;
    if (declared && declared_size > budget.limits.max_entry_bytes)
        return base::failf("{} entry {} is larger than {} bytes", budget.rules.title, name,
                           budget.limits.max_entry_bytes);

    // A link left at the target is replaced, never followed.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(target.c_str());
    const bool exec = budget.rules.keep_exec && (archive_entry_perm(e) & S_IXUSR) != 0;
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          exec ? 0700 : 0600);
    if (fd < 0) return base::fail(base::os_error(fmt::format("failed to create {}", name), errno));
    auto fail_and_remove = [&](base::Error err) -> base::Status {
        ::close(fd);
        ::unlink(target.c_str());
        return base::fail(std::move(err));
    };

    std::uint64_t size = 0;
    std::array<char, 65536> buf{};
    for (;;) {
        la_ssize_t n = archive_read_data(a, buf.data(), buf.size());
        if (n == 0) break;
        if (n < 0) {
            std::string text = archive_text(a);
            if (text.find("CRC") != std::string::npos)
                return fail_and_remove(
                    base::Error(fmt::format("Invalid checksum for {}: {}", name, text)));
            return fail_and_remove(
                base::Error(fmt::format("Failed to read {} from the archive: {}", name, text)));
        }
        size += static_cast<std::uint64_t>(n);
        budget.written += static_cast<std::uint64_t>(n);
        if (declared && size > declared_size)
            return fail_and_remove(base::Error(
                fmt::format("File is larger than its declared uncompressed size: {}", name)));
        if (size > budget.limits.max_entry_bytes)
            return fail_and_remove(
                base::Error(fmt::format("{} entry {} is larger than {} bytes", budget.rules.title,
                                        name, budget.limits.max_entry_bytes)));
        if (budget.written > budget.allowance)
            return fail_and_remove(base::Error(fmt::format(
                "{} unpacks to more than {} bytes (at most {} bytes, or {} times its own size)",
                budget.rules.title, budget.allowance, budget.limits.max_total_bytes,
                budget.limits.max_ratio)));
        const char* p = buf.data();
        auto left = static_cast<std::size_t>(n);
        while (left > 0) {
            ssize_t w = ::write(fd, p, left);
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail_and_remove(
                    base::os_error(fmt::format("failed to write {}", name), errno));
            }
            p += w;
            left -= static_cast<std::size_t>(w);
        }
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(target.c_str());
        return base::fail(base::os_error(fmt::format("failed to write {}", name), err));
    }
    return {};
}

struct ReaderCloser {
    void operator()(::archive* a) const { archive_read_free(a); }
};

}  // namespace

Utf8Locale::Utf8Locale()
    : locale_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
    if (locale_ != static_cast<locale_t>(nullptr)) previous_ = uselocale(locale_);
}

Utf8Locale::~Utf8Locale() {
    if (locale_ == static_cast<locale_t>(nullptr)) return;
    uselocale(previous_);
    freelocale(locale_);
}

std::string archive_text(::archive* a) {
    const char* s = archive_error_string(a);
    return s != nullptr ? s : "unknown archive error";
}

base::Result<MemberName> check_name(std::string_view name) {
    MemberName out;
    if (name.empty())
        return base::fail("Path escapes the destination directory - component is not a plain name");
    if (name.front() == '/' || name.front() == '\\')
        return base::fail("Path escapes the destination directory - component is not a plain name");
    std::string_view rest = name;
    if (rest.back() == '/' || rest.back() == '\\') {
        out.directory = true;
        rest.remove_suffix(1);
    }
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = rest.size();
        std::string_view part = rest.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".")
            return base::fail(
                "Path escapes the destination directory - component is not a plain name");
        if (part == "..")
            return base::fail("Path escapes the destination directory - component is '..'");
        if (out.components.empty() && part.size() >= 2 && part[1] == ':' &&
            std::isalpha(static_cast<unsigned char>(part[0])))
            return base::fail(
                "Path escapes the destination directory - component is not a plain name");
        if (windows_reserved(part))
            return base::failf("Path component is invalid or reserved on Windows: {}", part);
        out.components.emplace_back(part);
    }
    return out;
}

base::Status extract_entries(::archive* a, std::uint64_t archive_size, const fs::path& dest,
                             const ExtractLimits& limits, const ExtractRules& rules) {
    if (auto made = create_dirs(dest); !made) return made;
    std::error_code ec;
    fs::path root = fs::canonical(dest, ec);
    if (ec) return base::fail(base::os_error("failed to resolve the destination directory", ec));

    Budget budget{limits, rules};
    const std::uint64_t by_ratio = archive_size * limits.max_ratio + (1ull << 20);
    budget.allowance = std::min(limits.max_total_bytes, by_ratio);

    std::size_t count = 0;
    // A second entry of one name would silently replace the first: which one wins depends on
    // the reader, so such an archive is no one's own and is refused whole.
    std::set<std::string> seen;
    for (;;) {
        archive_entry* e = nullptr;
        const int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) return base::failf("Invalid {}: {}", rules.noun, archive_text(a));
        if (++count > limits.max_entries)
            return base::failf("{} holds more than {} entries", rules.title, limits.max_entries);

        const char* raw = archive_entry_pathname_utf8(e);
        if (raw == nullptr)
            return base::failf("Invalid {}: an entry name cannot be decoded", rules.noun);
        const std::string name = raw;
        auto checked = check_name(name);
        if (!checked) return std::unexpected(std::move(checked.error()));
        if (archive_entry_is_encrypted(e) != 0)
            return base::failf("Password required to decrypt file: {}", name);
        const auto type = archive_entry_filetype(e);
        if (type == AE_IFLNK || archive_entry_hardlink(e) != nullptr)
            return base::failf("Link entries are not accepted in a {}: {}", rules.noun, name);
        if (type == AE_IFDIR)
            checked->directory = true;
        else if (type != AE_IFREG)
            return base::failf("Unexpected entry type in {}: {}", rules.noun, name);
        if (rules.expected && !rules.expected(*checked))
            return base::failf("Unexpected entry in {}: {}", rules.noun, name);
        std::string key = fmt::format("{}", fmt::join(checked->components, "/"));
        if (!seen.insert(std::move(key)).second)
            return base::failf("{} holds the entry {} more than once", rules.title, name);
        if (auto way = check_no_link_on_the_way(root, *checked, name); !way) return way;

        fs::path target = root;
        for (const auto& part : checked->components) target /= part;
        if (checked->directory) {
            if (auto made = create_dirs(target); !made) return made;
            continue;
        }
        if (auto made = create_dirs(target.parent_path()); !made) return made;
        if (auto wrote = write_member(a, e, target, name, budget); !wrote) return wrote;
    }
    return {};
}

base::Status extract_tar_gz(std::string_view bytes, const fs::path& dest,
                            const ExtractLimits& limits, const ExtractRules& rules) {
    Utf8Locale utf8;
    std::unique_ptr<::archive, ReaderCloser> a(archive_read_new());
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
    if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return base::failf("Invalid {}: {}", rules.noun, archive_text(a.get()));
    return extract_entries(a.get(), bytes.size(), dest, limits, rules);
}

base::Status gunzip(std::string_view bytes, std::uint64_t max_bytes,
                    const std::function<base::Status(std::string_view)>& sink) {
    if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x1f ||
        static_cast<unsigned char>(bytes[1]) != 0x8b)
        return base::fail("not a gzip stream");
    z_stream z{};
    // 16 + window bits: gzip framing only, with its trailer checked.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return base::fail("failed to start inflating");
    struct End {
        z_stream* z;
        ~End() { inflateEnd(z); }
    } end{&z};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    std::array<char, 64 * 1024> buf;
    std::uint64_t total = 0;
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buf.data());
        z.avail_out = static_cast<uInt>(buf.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            if (rc == Z_BUF_ERROR) return base::fail("the gzip stream is cut short");
            return base::failf("corrupt gzip stream: {}", z.msg != nullptr ? z.msg : zError(rc));
        }
        const std::size_t produced = buf.size() - z.avail_out;
        total += produced;
        if (total > max_bytes) return base::failf("the unpacked file exceeds {} bytes", max_bytes);
        if (produced > 0) {
            if (auto s = sink(std::string_view(buf.data(), produced)); !s) return s;
        }
        if (rc == Z_STREAM_END) break;
        if (z.avail_in == 0 && produced == 0) return base::fail("the gzip stream is cut short");
    }
    if (z.avail_in != 0) return base::fail("data follows the end of the gzip stream");
    return {};
}

}  // namespace utils::archive
