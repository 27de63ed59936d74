#include "shell/plugins/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "base/utf8.hpp"
#include "shell/plugins/args.hpp"

namespace shell::plugins {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// Where an absolute, normal path really leads: every link on the way followed, a dangling
// one too (a write through it would create its target).
base::Result<fs::path> real_location(const fs::path& path, bool follow_last) {
    fs::path done = path.root_path();
    std::deque<fs::path> rest(std::next(path.begin()), path.end());
    int links = 0;
    while (!rest.empty()) {
        const fs::path part = rest.front();
        rest.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            done = done.parent_path();
            continue;
        }
        const fs::path next = done / part;
        std::error_code ec;
        const bool link = fs::is_symlink(fs::symlink_status(next, ec));
        if (!link || (rest.empty() && !follow_last)) {
            done = next;
            continue;
        }
        if (++links > 40) return base::fail("too many levels of symbolic links");
        const fs::path target = fs::read_symlink(next, ec);
        if (ec) return base::fail(ec.message());
        if (target.is_absolute()) done = target.root_path();
        auto first = target.is_absolute() ? std::next(target.begin()) : target.begin();
        rest.insert(rest.begin(), first, target.end());
    }
    return done;
}

}  // namespace

base::Result<fs::path> path_in_scope(std::string_view text,
                                     const std::vector<permissions::Scope>& scopes,
                                     const permissions::PathVars& vars, bool follow_last) {
    std::string raw(text);
    if (base::text::istarts_with_ascii(raw, "file://")) {
        raw = raw.substr(7);
        // "file://localhost/x" and "file:///x" name the same file.
        if (base::text::istarts_with_ascii(raw, "localhost/")) raw = raw.substr(9);
        if (!raw.starts_with('/')) return base::failf("forbidden path: {}", text);
        raw = base::url::percent_decode(raw);
    } else if (const auto colon = raw.find(':');
               colon != std::string::npos && colon > 1 && raw.find('/') > colon) {
        // Another scheme ("http:", "ftp:", ...) names no local file.
        return base::failf("forbidden path: {}", text);
    }
    if (raw.empty() || raw.find('\0') != std::string::npos)
        return base::failf("forbidden path: {}", text);
    const fs::path written(raw);
    if (!written.is_absolute()) return base::failf("forbidden path: {} (not absolute)", text);
    for (const auto& part : written) {
        if (part == "..") return base::failf("forbidden path: {} (\"..\" is not allowed)", text);
    }
    const fs::path lexical = written.lexically_normal();
    const auto admits = [&](const fs::path& p) {
        std::string s = p.string();
        // "/a/b/" and "/a/b" are the same place.
        while (s.size() > 1 && s.ends_with('/')) s.pop_back();
        return permissions::path_allowed(scopes, s, vars);
    };
    if (!admits(lexical)) return base::failf("forbidden path: {}", text);

    auto real = real_location(lexical, follow_last);
    if (!real) return base::failf("forbidden path: {} ({})", text, real.error().message());
    if (!admits(*real))
        return base::failf("forbidden path: {} (it leads to {}, outside the allowed scope)", text,
                           real->string());
    return real;
}

namespace {

std::optional<double> millis(const struct timespec& t) {
    if (t.tv_sec == 0 && t.tv_nsec == 0) return std::nullopt;
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec / 1000000);
}

Json file_info(const struct stat& st) {
    Json out = {{"isFile", S_ISREG(st.st_mode)},
                {"isDirectory", S_ISDIR(st.st_mode)},
                {"isSymlink", S_ISLNK(st.st_mode)},
                {"size", static_cast<std::uint64_t>(st.st_size)},
                {"mtime", nullptr},
                {"atime", nullptr},
                {"birthtime", nullptr},
                {"readonly", (st.st_mode & S_IWUSR) == 0},
                {"mode", st.st_mode},
                {"uid", st.st_uid},
                {"gid", st.st_gid}};
    if (auto m = millis(st.st_mtim)) out["mtime"] = *m;
    if (auto a = millis(st.st_atim)) out["atime"] = *a;
    return out;
}

base::Result<std::string> read_whole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return base::failf("failed to open file at path: {} with error: {}", p.string(),
                           std::strerror(errno));
    std::ostringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return base::failf("failed to read file at path: {}", p.string());
    return std::move(buf).str();
}

// Writes next to the target and renames over it, so a failed write leaves the old content.
base::Status write_whole(const fs::path& p, const std::string& bytes, bool append, bool create) {
    std::error_code ec;
    const bool exists = fs::exists(p, ec);
    if (!exists && !create)
        return base::failf("failed to open file at path: {} with error: No such file or directory",
                           p.string());
    if (append) {
        std::ofstream out(p, std::ios::binary | std::ios::app);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) return base::failf("failed to write file at path: {}", p.string());
        return {};
    }
    static std::atomic<unsigned> serial{0};
    const fs::path tmp = p.parent_path() / fmt::format(".{}.tw-{}-{}", p.filename().string(),
                                                       ::getpid(), serial.fetch_add(1));
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            fs::remove(tmp, ec);
            return base::failf("failed to write file at path: {}", p.string());
        }
    }
    if (exists) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) ::chmod(tmp.c_str(), st.st_mode & 07777);
    }
    fs::rename(tmp, p, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(tmp, ignored);
        return base::failf("failed to write file at path: {} with error: {}", p.string(),
                           ec.message());
    }
    return {};
}

}  // namespace

void FsPlugin::commands(CommandTable& table) {
    const permissions::PathVars vars = vars_;
    // Resolves the call's "path" inside its scopes, then runs `op` on the blocking pool.
    auto add = [&table, vars](std::string name, bool follow_last,
                              std::function<InvokeResult(const fs::path&, const Json&)> op) {
        table.add(name,
                  [vars, follow_last,
                   op = std::move(op)](Invocation inv) -> asio::awaitable<InvokeResult> {
                      const auto text = args::text(inv.args, "path");
                      if (!text) co_return args::invalid(inv.command, "path", "expected a text");
                      auto path = path_in_scope(*text, inv.scopes, vars, follow_last);
                      if (!path) co_return std::unexpected(Json(path.error().message()));
                      auto job = [op, p = std::move(*path), a = std::move(inv.args)] {
                          return op(p, a);
                      };
                      co_return co_await base::spawn_blocking(std::move(job));
                  });
    };

    add("exists", true, [](const fs::path& p, const Json&) -> InvokeResult {
        std::error_code ec;
        return Json(fs::exists(p, ec));
    });
    add("stat", true, [](const fs::path& p, const Json&) -> InvokeResult {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0)
            return std::unexpected(
                Json(fmt::format("failed to get metadata of path: {} with error: {}", p.string(),
                                 std::strerror(errno))));
        return file_info(st);
    });
    add("lstat", false, [](const fs::path& p, const Json&) -> InvokeResult {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0)
            return std::unexpected(
                Json(fmt::format("failed to get metadata of path: {} with error: {}", p.string(),
                                 std::strerror(errno))));
        return file_info(st);
    });
    add("read_file", true, [](const fs::path& p, const Json&) -> InvokeResult {
        auto bytes = read_whole(p);
        if (!bytes) return std::unexpected(Json(bytes.error().message()));
        return args::byte_array(*bytes);
    });
    add("read_text_file", true, [](const fs::path& p, const Json&) -> InvokeResult {
        auto bytes = read_whole(p);
        if (!bytes) return std::unexpected(Json(bytes.error().message()));
        return Json(base::utf8::lossy(*bytes));
    });
    add("read_dir", true, [](const fs::path& p, const Json&) -> InvokeResult {
        std::error_code ec;
        fs::directory_iterator it(p, ec);
        if (ec)
            return std::unexpected(Json(fmt::format(
                "failed to read directory at path: {} with error: {}", p.string(), ec.message())));
        Json out = Json::array();
        for (const fs::directory_entry& e : it) {
            std::error_code sec;
            out.push_back({{"name", e.path().filename().string()},
                           {"isDirectory", e.is_directory(sec)},
                           {"isFile", e.is_regular_file(sec)},
                           {"isSymlink", e.is_symlink(sec)}});
        }
        return out;
    });
    add("write_file", true, [](const fs::path& p, const Json& a) -> InvokeResult {
        const auto bytes = args::bytes(a.value("data", Json()));
        if (!bytes) return args::invalid("plugin:fs|write_file", "data", "expected bytes");
        const Json opts = a.value("options", Json::object());
        const bool append = opts.is_object() && opts.value("append", false);
        const bool create = !opts.is_object() || opts.value("create", true);
        if (auto st = write_whole(p, *bytes, append, create); !st)
            return std::unexpected(Json(st.error().message()));
        return Json();
    });
}

}  // namespace shell::plugins
