// KDE Plasma keeps its proxy setting in kioslaverc; KIO reads it again when the session
// asks it to over the session bus.
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "netveil/windows.hpp"

namespace netveil::windows {

namespace {

constexpr std::string_view kGroup = "[Proxy Settings]";

// Unique within the process; O_EXCL refuses a name another process holds.
std::string random_suffix() {
    static std::atomic<unsigned> counter{0};
    return fmt::format("{}.{}", ::getpid(), counter.fetch_add(1));
}

struct Lines {
    std::vector<std::string> lines;
    bool existed = false;
    mode_t mode = 0600;
};

base::Result<Lines> read_lines(const std::filesystem::path& file) {
    Lines out;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return out;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return base::fail(
            make_error(ErrorKind::Io,
                       fmt::format("failed to read {}: {}", file.string(), std::strerror(errno))));
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) out.mode = st.st_mode & 07777;
    out.existed = true;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.lines.push_back(std::move(line));
    }
    return out;
}

// Temp file beside the target, written, flushed, renamed over it, directory flushed: a
// reader sees the old file or the new one, never a part.
base::Status save_atomic(const std::filesystem::path& file, const std::string& data, mode_t mode) {
    const auto dir = file.parent_path();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    auto tmp = dir / fmt::format(".{}.{}.tmp", file.filename().string(), random_suffix());
    const auto failed = [&](std::string_view what) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return base::fail(make_error(
            ErrorKind::SystemCall,
            fmt::format("failed to {} {}: {}", what, file.string(), std::strerror(err))));
    };
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return failed("write");
    std::size_t done = 0;
    while (done < data.size()) {
        auto n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return failed("write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
        ::close(fd);
        return failed("flush");
    }
    ::close(fd);
    if (::rename(tmp.c_str(), file.c_str()) != 0) return failed("replace");
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

// The values of the group, by key.
std::map<std::string, std::string> group_values(const Lines& f) {
    std::map<std::string, std::string> out;
    bool in_group = false;
    for (const auto& line : f.lines) {
        if (!line.empty() && line.front() == '[') {
            in_group = line == kGroup;
            continue;
        }
        if (!in_group) continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// Replaces or adds the keys in the group, keeping every other line as it was.
std::string with_values(const Lines& f,
                        const std::vector<std::pair<std::string, std::string>>& values) {
    std::vector<std::string> out;
    std::vector<bool> written(values.size(), false);
    const auto write_rest = [&] {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (!written[i]) out.push_back(values[i].first + "=" + values[i].second);
        written.assign(values.size(), true);
    };
    bool in_group = false;
    bool seen_group = false;
    for (const auto& line : f.lines) {
        if (!line.empty() && line.front() == '[') {
            if (in_group) write_rest();
            in_group = line == kGroup;
            seen_group = seen_group || in_group;
            out.push_back(line);
            continue;
        }
        if (in_group) {
            auto eq = line.find('=');
            if (eq != std::string::npos) {
                const auto key = line.substr(0, eq);
                bool replaced = false;
                for (std::size_t i = 0; i < values.size(); ++i) {
                    if (values[i].first != key) continue;
                    if (!written[i]) out.push_back(key + "=" + values[i].second);
                    written[i] = true;
                    replaced = true;
                }
                if (replaced) continue;
            }
        }
        out.push_back(line);
    }
    if (in_group) write_rest();
    if (!seen_group) {
        if (!out.empty() && !out.back().empty()) out.emplace_back();
        out.emplace_back(kGroup);
        write_rest();
    }
    std::string text;
    for (const auto& l : out) text += l + "\n";
    return text;
}

// "http://host port" as KDE writes it; "host:port" is read too.
std::pair<std::string, std::uint16_t> parse_server(std::string_view v) {
    if (auto scheme = v.find("://"); scheme != std::string_view::npos) v.remove_prefix(scheme + 3);
    std::string_view host = v;
    std::string_view port;
    if (auto sp = v.rfind(' '); sp != std::string_view::npos) {
        host = v.substr(0, sp);
        port = v.substr(sp + 1);
    } else if (auto colon = v.rfind(':'); colon != std::string_view::npos &&
                                          v.find(']', colon) == std::string_view::npos &&
                                          (v.front() == '[' || v.find(':') == colon)) {
        host = v.substr(0, colon);
        port = v.substr(colon + 1);
    }
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc{} || p != port.data() + port.size() || value > 65535) value = 0;
    return {std::string(host), static_cast<std::uint16_t>(value)};
}

std::string server_text(std::string_view scheme, const Zuzudodu& z) {
    const bool v6 = z.host.find(':') != std::string::npos;
    return fmt::format("{}://{}{}{} {}", scheme, v6 ? "[" : "", z.host, v6 ? "]" : "", z.port);
}

class Kde final : public Backend {
  public:
    Kde(std::filesystem::path dir, bool notify)
        : file_(std::move(dir) / "kioslaverc"), notify_(notify) {}

    std::string name() const override { return "kioslaverc"; }

    base::Result<Zuzudodu> get_system_proxy() override {
        auto f = read_lines(file_);
        if (!f) return base::fail(std::move(f).error());
        auto v = group_values(*f);
        Zuzudodu z;
        z.enable = v["ProxyType"] == "1";
        std::tie(z.host, z.port) = parse_server(v["httpProxy"]);
        z.bypass = stored_bypass(v["NoProxyFor"]);
        return z;
    }

    base::Result<Autoproxy> get_auto_proxy() override {
        auto f = read_lines(file_);
        if (!f) return base::fail(std::move(f).error());
        auto v = group_values(*f);
        return Autoproxy{v["Proxy Config Script"], v["ProxyType"] == "2"};
    }

    base::Status set_system_proxy(const Zuzudodu& z) override {
        return write({{"ProxyType", "1"},
                      {"httpProxy", server_text("http", z)},
                      {"httpsProxy", server_text("http", z)},
                      {"socksProxy", server_text("socks", z)},
                      {"NoProxyFor", stored_bypass(z.bypass)}});
    }

    base::Status set_auto_proxy(std::string_view url) override {
        return write({{"ProxyType", "2"}, {"Proxy Config Script", std::string(url)}});
    }

    base::Status reset_proxy() override { return write({{"ProxyType", "0"}}); }

  private:
    base::Status write(const std::vector<std::pair<std::string, std::string>>& values) {
        auto f = read_lines(file_);
        if (!f) return base::fail(std::move(f).error());
        if (auto st = save_atomic(file_, with_values(*f, values), f->mode); !st) return st;
        if (notify_) tell_session();
        return {};
    }

    // Best effort: a session that is not there has nothing to reload.
    static void tell_session() {
        if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return;
        GError* err = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (bus == nullptr) {
            PLOG_DEBUG("netveil::windows", "no session bus to announce the proxy change: {}",
                       err ? err->message : "");
            if (err) g_error_free(err);
            return;
        }
        if (!g_dbus_connection_emit_signal(bus, nullptr, "/KIO/Scheduler", "org.kde.KIO.Scheduler",
                                           "reparseSlaveConfiguration", g_variant_new("(s)", ""),
                                           &err)) {
            PLOG_DEBUG("netveil::windows", "announcing the proxy change failed: {}",
                       err ? err->message : "");
            if (err) g_error_free(err);
        }
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
    }

    std::filesystem::path file_;
    bool notify_;
};

}  // namespace

std::shared_ptr<Backend> kde_backend(std::filesystem::path config_dir, bool notify_session) {
    return std::make_shared<Kde>(std::move(config_dir), notify_session);
}

}  // namespace netveil::windows
