#include "lib/server.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/runtime.hpp"
#include "config/pelmar_json.hpp"
#include "logging/log.hpp"
#include "platform/descriptors.hpp"
#include "utils/dirs.hpp"
#include "utils/help_token.hpp"

namespace app_lib::server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

FileHandle::~FileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

std::string record_json(const SingletonRecord& record) {
    // The token is ours (hex), but escape it anyway: the text is read back as JSON.
    return fmt::format("{{\"port\":{},\"token\":{}}}", record.port,
                       nlohmann::json(record.token).dump());
}

namespace {

// Keys repeated inside an object are refused, which the plain parser would merge.
struct DuplicateKeyCheck {
    std::vector<std::vector<std::string>> stack;
    bool duplicate = false;
    bool operator()(int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        if (event == E::object_start) stack.emplace_back();
        if (event == E::object_end && !stack.empty()) stack.pop_back();
        if (event == E::key && depth == 1 && !stack.empty()) {
            const auto& k = parsed.get_ref<const std::string&>();
            for (const auto& seen : stack.back())
                if (seen == k) duplicate = true;
            stack.back().push_back(k);
        }
        return true;
    }
};

base::Result<std::uint16_t> port_of(const nlohmann::json& v) {
    if (!v.is_number_integer() && !v.is_number_unsigned())
        return base::fail("singleton record port is not an integer");
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > 65535) return base::failf("singleton record port {} is out of range", n);
        return static_cast<std::uint16_t>(n);
    }
    auto n = v.get<std::int64_t>();
    if (n < 0 || n > 65535) return base::failf("singleton record port {} is out of range", n);
    return static_cast<std::uint16_t>(n);
}

}  // namespace

base::Result<SingletonRecord> parse_record(std::string_view text) {
    DuplicateKeyCheck check;
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text.begin(), text.end(), std::ref(check));
    } catch (const std::exception& e) {
        return base::failf("invalid singleton record: {}", e.what());
    }
    if (check.duplicate) return base::fail("invalid singleton record: duplicate field");
    SingletonRecord rec;
    const auto refused = [](std::string reason) {
        return base::fail(base::Error("invalid singleton record", base::Error(std::move(reason))));
    };
    if (j.is_array()) {
        if (j.size() < 2)
            return refused(
                fmt::format("invalid length {}, expected struct InstanceRecord with 2 "
                            "elements",
                            j.size()));
        if (j.size() > 2)
            return refused(
                fmt::format("invalid length {}, expected fewer elements in array", j.size()));
        auto port = port_of(j[0]);
        if (!port) return std::unexpected(port.error());
        if (!j[1].is_string()) return base::fail("singleton record token is not a string");
        return SingletonRecord{*port, j[1].get<std::string>()};
    }
    if (!j.is_object()) {
        return refused(fmt::format("invalid type: {}, expected struct InstanceRecord",
                                   config::pelmar::describe_json(base::JsonValue(j))));
    }
    if (!j.contains("port")) return base::fail("invalid singleton record: missing field `port`");
    if (!j.contains("token")) return base::fail("invalid singleton record: missing field `token`");
    auto port = port_of(j["port"]);
    if (!port) return std::unexpected(port.error());
    if (!j["token"].is_string()) return base::fail("singleton record token is not a string");
    rec.port = *port;
    rec.token = j["token"].get<std::string>();
    return rec;
}

namespace {

// A private file of this user: ordinary, ours, and reachable by nobody else.
base::Status verify_private_file(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return base::fail(base::os_error("failed to inspect private file metadata", errno));
    if (!S_ISREG(st.st_mode)) return base::fail("current-user file is not an ordinary file");
    if (st.st_uid != ::geteuid()) return base::fail("current-user file owner or DACL is invalid");
    if ((st.st_mode & 077) != 0)
        return base::fail("current-user file grants access to another user");
    return {};
}

base::Status create_parent(const fs::path& path, std::string_view no_parent) {
    if (!path.has_parent_path()) return base::fail(std::string(no_parent));
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec)
        return base::fail(
            base::os_error(fmt::format("failed to create {}", path.parent_path().string()), ec));
    return {};
}

}  // namespace

base::Result<FileHandle> open_current_user_lock(const fs::path& path) {
    if (auto st = create_parent(path, "singleton lock has no parent"); !st)
        return std::unexpected(st.error());
    // O_NOFOLLOW: a link is refused as itself, never followed.
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        int e = errno;
        if (e == ELOOP) return base::fail("current-user lock is not an ordinary, single-link file");
        return base::fail(base::os_error("failed to open current-user lock file", e));
    }
    FileHandle h(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return base::fail(base::os_error("failed to inspect current-user lock file", errno));
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
        return base::fail("current-user lock is not an ordinary, single-link file");
    if (st.st_uid != ::geteuid())
        return base::fail("current-user lock belongs to a different Windows user");
    if (::fchmod(fd, 0600) != 0)
        return base::fail(
            base::os_error("failed to restrict current-user file permissions", errno));
    if (auto v = verify_private_file(fd); !v) return std::unexpected(v.error());
    return h;
}

base::Result<bool> try_lock(const FileHandle& handle) {
    if (::flock(handle.get(), LOCK_EX | LOCK_NB) == 0) return true;
    int e = errno;
    if (e == EWOULDBLOCK) return false;
    return base::fail(base::os_error("failed to lock singleton file", e)
                          .context("failed to acquire singleton lock"));
}

base::Result<SingletonRecord> read_instance_record(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return base::fail(base::os_error("failed to open private current-user file", errno));
    FileHandle h(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return base::fail(base::os_error("failed to inspect private file metadata", errno));
    if (!S_ISREG(st.st_mode)) return base::fail("singleton record is not an ordinary file");
    if (auto v = verify_private_file(fd); !v) return std::unexpected(v.error());
    std::string text;
    char buf[4096];
    for (;;) {
        auto n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::fail(base::os_error("failed to read singleton record", errno));
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > 64 * 1024) return base::fail("singleton record is too large");
    }
    return parse_record(text);
}

base::Status persist_singleton_record(const fs::path& path, const SingletonRecord& record) {
    if (auto st = create_parent(path, "singleton record has no parent"); !st) return st;
    auto id = utils::help::random_hex_token();
    if (!id) return std::unexpected(id.error());
    fs::path tmp = path;
    tmp.replace_extension(fmt::format("json.tmp-{}-{}", ::getpid(), id->substr(0, 16)));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return base::fail(base::os_error("failed to create private current-user file", errno));
    FileHandle h(fd);
    if (auto v = verify_private_file(fd); !v) return v;
    const std::string text = record_json(record);
    std::size_t off = 0;
    while (off < text.size()) {
        auto n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::fail(base::os_error("failed to write singleton record", errno));
        }
        off += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        return base::fail(base::os_error("failed to flush singleton record", errno));
    h = FileHandle();
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        return base::fail(base::os_error("failed to replace singleton record", errno));
    return {};
}

namespace {

std::vector<std::string> read_proc_cmdline() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < all.size()) {
        auto end = all.find('\0', start);
        if (end == std::string::npos) end = all.size();
        out.emplace_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (!out.empty()) out.erase(out.begin());
    return out;
}

}  // namespace

std::vector<std::string> command_line_args() {
    return read_proc_cmdline();
}

HandOverTarget hand_over_target(const std::vector<std::string>& args) {
    if (!args.empty()) {
        const std::string& first = args.front();
        // Both deep-link schemes are ours; letter case counts.
        if (first.starts_with("ruruv:") || first.starts_with("tarnwick:"))
            return {"/commands/scheme", first};
    }
    return {"/commands/visible", std::nullopt};
}

std::optional<std::uint16_t> InstanceServer::embedded_server_port() const {
    int p = port_.load();
    if (p < 0) return std::nullopt;
    return static_cast<std::uint16_t>(p);
}

base::Result<std::uint16_t> InstanceServer::get_embedded_server_port() const {
    if (auto p = embedded_server_port()) return *p;
    return base::fail("embedded server port is not initialized");
}

void InstanceServer::check_embedded_server_reserved() const {
    if (!embedded_server_port())
        TLOG_ERROR(Window, "embedded server was not reserved during singleton check");
}

namespace {

base::Result<tcp::acceptor> reserve_port(std::optional<std::uint16_t> preferred) {
    auto bind_at = [](std::uint16_t port) -> base::Result<tcp::acceptor> {
        tcp::acceptor acc(base::runtime().executor());
        boost::system::error_code ec;
        acc.open(tcp::v4(), ec);
        if (!ec) platform::descriptors::close_on_exec(acc.native_handle());
        if (!ec) acc.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            return base::fail(
                base::Error(ec.message(), std::error_code(ec.value(), std::generic_category())));
        return acc;
    };
    if (preferred && *preferred != 0) {
        if (auto acc = bind_at(*preferred)) return acc;
    }
    auto acc = bind_at(0);
    if (!acc)
        return base::fail(std::move(acc.error()).context("failed to reserve embedded server port"));
    return acc;
}

}  // namespace

// From the lock on, as a first instance.
base::Result<SingletonOutcome> InstanceServer::become_primary(FileHandle lock,
                                                              const fs::path& record_path) {
    std::optional<std::uint16_t> preferred;
    if (auto prev = read_instance_record(record_path)) preferred = prev->port;
    auto acceptor = reserve_port(preferred);
    if (!acceptor) return std::unexpected(std::move(acceptor.error()));
    boost::system::error_code ec;
    auto local = acceptor->local_endpoint(ec);
    if (ec)
        return base::fail(
            base::Error(ec.message()).context("failed to read embedded server address"));
    auto token = utils::help::random_hex_token();
    if (!token)
        return base::fail(
            std::move(token.error()).context("failed to generate singleton instance token"));
    SingletonRecord record{local.port(), *token};
    if (auto st = persist_singleton_record(record_path, record); !st)
        return base::fail(
            std::move(st.error()).context("failed to persist singleton instance record"));
    {
        std::lock_guard lock_cells(mutex_);
        if (lock_) return base::fail("singleton lock is already initialized");
        lock_.emplace(std::move(lock));
    }
    int expected = -1;
    port_.compare_exchange_strong(expected, local.port());
    start_embedded_server(std::move(*acceptor), std::move(*token));
    return SingletonOutcome::Primary;
}

asio::awaitable<base::Result<SingletonOutcome>> InstanceServer::acquire_singleton() {
    auto home = utils::dirs::app_home_dir();
    if (!home)
        co_return base::fail(
            std::move(home.error()).context("failed to resolve singleton instance record path"));
    const fs::path record_path = *home / kRecordFile;
    fs::path lock_path = record_path;
    lock_path.replace_filename(kLockFile);

    auto lock = open_current_user_lock(lock_path);
    if (!lock)
        co_return base::fail(
            std::move(lock.error()).context("failed to initialize singleton lock"));
    auto locked = try_lock(*lock);
    if (!locked) co_return std::unexpected(std::move(locked.error()));
    if (!*locked) {
        const auto deadline = base::steady_now() + options_.hand_over_window;
        Attempt last;
        const auto args = command_line_args();
        for (int attempt = 0; attempt < 401; ++attempt) {
            if (attempt > 0) co_await base::sleep_for(std::chrono::milliseconds(50));
            last = co_await notify_running_instance(deadline, *lock, record_path, args);
            if (last.kind != Attempt::Kind::Retry) break;
        }
        if (last.kind != Attempt::Kind::Done)
            co_return base::fail(last.error.value_or(base::Error(std::string(kStartingMessage))));
        if (last.accepted) co_return SingletonOutcome::Forwarded;
    }
    co_return become_primary(std::move(*lock), record_path);
}

}  // namespace app_lib::server
