// The stand-in service: HTTP/1.1 on its socket with the peer proof, protocol header,
// envelope, routes, owner checks and reply codes the client relies on; it really starts
// and stops a core process and holds the core execution lock while the core runs.
// Test controls (not part of the protocol) live under /__standin/: refusals, slow replies,
// silence, raw replies, a version override, and the record of every request.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/sha.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "service_ipc/execution.hpp"
#include "service_ipc/places.hpp"
#include "service_ipc/protocol.hpp"
#include "service_ipc/scm.hpp"

extern char** environ;

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
namespace ipc = tarnwick_service_ipc;
using nlohmann::json;
using local = asio::local::stream_protocol;

// Reply codes of this service.
constexpr int kBadPeerProof = 1001;
constexpr int kSessionNotActive = 1002;
constexpr int kCoreNotApproved = 1003;
constexpr int kOwnerRejected = 1004;
constexpr int kBadProtocol = 1005;
constexpr int kBadRequest = 1006;
constexpr int kNoRoute = 1007;
constexpr int kSessionReplaced = 1008;
constexpr int kCoreLockRefused = 1010;
constexpr int kCoreStartFailed = 1012;

struct Options {
    std::string socket;
    std::string state_dir = "/tmp/standin-service-state";
    std::string cores_dir;
    std::size_t chunk_size = 4096;
    bool isolate = false;
    bool register_self = true;
    // The environment's, with --registry and --coordination-dir over them.
    ipc::Places places = ipc::places_from_environment();
};

struct Behaviour {
    std::string mode = "normal";  // refuse, silent, slow, status, raw, close
    int code = 0;
    std::string message;
    int delay_ms = 0;
    int http_status = 200;
    std::string body;
};

struct Session {
    std::uint64_t generation = 0;
    std::string token;
    uid_t uid = 0;
};

struct State {
    std::mutex m;
    Options opt;
    std::map<std::string, Behaviour> behaviours;
    json version = {{"build_version", "2.7.7"},
                    {"protocol", {{"epoch", 2}, {"revision", 6}}},
                    {"min_client_revision", 6}};
    std::optional<bool> core_busy_override;
    json requests = json::array();
    std::vector<std::string> log;
    std::optional<Session> session;
    std::uint64_t generation = 0;
    std::uint64_t desired_updated_at = 0;
    pid_t core_pid = 0;
    std::uint64_t core_started_at = 0;
    std::string core_path;
    std::string runtime_dir;
    std::optional<std::string> last_exit;
    std::optional<ipc::execution::CoreExecutionLock> lock;
    json writer;
    json system_proxy;
    std::string service_sha256;
};

State g;

std::uint64_t now_ms() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

struct Reply {
    int http_status = 200;
    std::string body;
    bool silent = false;
    bool close = false;
};

Reply envelope(int code, std::string message, json data = nullptr, int http_status = 200) {
    json j = {{"code", code}, {"message", std::move(message)}, {"data", std::move(data)}};
    return Reply{http_status, j.dump()};
}

std::string sha256_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string bytes = ss.str();
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    return base::text::hex_encode(d);
}

// A destination below the runtime directory: relative, "/"-separated, no "." or "..".
bool safe_destination(const std::string& d) {
    if (d.empty() || d.front() == '/' || d.find('\\') != std::string::npos) return false;
    std::stringstream ss(d);
    std::string part;
    while (std::getline(ss, part, '/'))
        if (part.empty() || part == "." || part == "..") return false;
    return true;
}

void add_log(std::string line) {
    std::lock_guard lock(g.m);
    g.log.push_back(std::move(line));
}

// ---- the core ----

void reap_core(pid_t pid, int out_fd) {
    std::thread([pid, out_fd] {
        std::string pending;
        char buf[1024];
        ssize_t n;
        while ((n = ::read(out_fd, buf, sizeof(buf))) > 0) {
            pending.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                add_log(pending.substr(0, nl));
                pending.erase(0, nl + 1);
            }
        }
        ::close(out_fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::lock_guard lock(g.m);
        if (g.core_pid == pid) {
            g.core_pid = 0;
            g.lock.reset();
            g.last_exit = WIFEXITED(status)
                              ? fmt::format("exited with code {}", WEXITSTATUS(status))
                              : fmt::format("killed by signal {}", WTERMSIG(status));
        }
    }).detach();
}

// Caller holds g.m.
void stop_core_locked(std::unique_lock<std::mutex>& lock) {
    pid_t pid = g.core_pid;
    if (pid == 0) return;
    ::kill(pid, SIGTERM);
    lock.unlock();
    for (;;) {
        {
            std::lock_guard l(g.m);
            if (g.core_pid != pid) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    lock.lock();
}

Reply start_core(const json& payload, uid_t uid, const std::string& sid,
                 std::unique_lock<std::mutex>& lock) {
    const json& rt = payload.at("runtime");
    std::string core_path = rt.at("core_path").get<std::string>();
    struct stat st {};
    if (::stat(core_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(core_path.c_str(), X_OK) != 0)
        return envelope(kCoreNotApproved, fmt::format("approved core is missing: {}", core_path));
    if (!g.opt.cores_dir.empty() && fs::path(core_path).parent_path() != fs::path(g.opt.cores_dir))
        return envelope(kCoreNotApproved, fmt::format("core is not approved: {}", core_path));
    for (const auto& a : rt.at("assets"))
        if (!safe_destination(a.at("destination").get<std::string>()))
            return envelope(kBadRequest, "asset destination leaves the runtime directory");

    stop_core_locked(lock);
    auto acquired = ipc::execution::acquire_core_execution_lock_for(g.opt.places, uid);
    if (!acquired) return envelope(kCoreLockRefused, fmt::format("{:#}", acquired.error()));

    std::string dir = fmt::format("{}/runtime-{}", g.opt.state_dir, uid);
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::string config = dir + "/config.yaml";
    std::ofstream(config, std::ios::trunc) << rt.at("yaml").get<std::string>();
    for (const auto& a : rt.at("assets")) {
        fs::path dest = fs::path(dir) / a.at("destination").get<std::string>();
        fs::create_directories(dest.parent_path(), ec);
        fs::copy_file(a.at("source").get<std::string>(), dest, fs::copy_options::overwrite_existing,
                      ec);
        if (ec) return envelope(kBadRequest, fmt::format("cannot place asset: {}", ec.message()));
    }
    std::string pipe = ipc::pipe_socket_path(ipc::core_pipe_name(sid), uid);
    fs::create_directories(fs::path(pipe).parent_path(), ec);
    ::chmod(fs::path(pipe).parent_path().c_str(), 0700);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return envelope(kCoreStartFailed, "cannot capture core output");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::vector<std::string> args{core_path, "-d", dir, "-f", config, "-ext-ctl-unix", pipe};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text{fmt::format("STANDIN_SERVICE_PID={}", ::getpid())};
    for (char** e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with("STANDIN_SERVICE_PID=")) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The core starts with no signal blocked: this service blocks the ones it waits for.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, core_path.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return envelope(kCoreStartFailed, fmt::format("core did not start: {}", std::strerror(rc)));
    }
    g.lock = std::move(*acquired);
    g.core_pid = pid;
    g.core_path = core_path;
    g.runtime_dir = dir;
    g.core_started_at = now_ms();
    g.log.push_back(fmt::format("core started (pid {})", pid));
    reap_core(pid, out[0]);

    g.generation += 1;
    g.desired_updated_at = now_ms();
    g.session = Session{g.generation, payload.at("proposed_session_token").get<std::string>(), uid};
    json outcome = payload.contains("macos_proxy") && !payload["macos_proxy"].is_null()
                       ? json{{"status", "applied"}}
                       : json{{"status", "not_requested"}};
    return envelope(0, "ok",
                    {{"session", {{"generation", g.generation}}}, {"proxy_outcome", outcome}});
}

// ---- checks ----

std::optional<Reply> check_owner(const json& body, uid_t uid, std::string& sid_out) {
    if (!body.is_object() || !body.contains("credentials") || !body["credentials"].is_object())
        return envelope(kBadRequest, "request carries no credentials");
    const json& c = body["credentials"];
    std::string sid;
    try {
        sid = c.at("identity").at("Windows").at("sid").get<std::string>();
    } catch (const std::exception&) {
        return envelope(kOwnerRejected, "caller identity is missing");
    }
    if (sid != ipc::uid_identity_text(uid))
        return envelope(kOwnerRejected, "caller identity does not match the connection");
    if (!c.contains("app_data_dir") || !c["app_data_dir"].is_string() || !c.contains("token") ||
        !c["token"].is_string())
        return envelope(kOwnerRejected, "owner credentials are incomplete");
    std::string dir = c["app_data_dir"].get<std::string>();
    struct stat st {};
    if (dir.empty() || dir.front() != '/' || ::lstat(dir.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_uid != uid)
        return envelope(kOwnerRejected, "app data directory is not owned by the caller");
    std::string token_path = dir + "/.tarnwick-service-owner-token";
    if (::lstat(token_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid)
        return envelope(kOwnerRejected, "owner token is missing");
    std::ifstream in(token_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string bytes = ss.str();
    if (bytes.size() != 32 || base::text::hex_encode(bytes) != c["token"].get<std::string>())
        return envelope(kOwnerRejected, "owner token does not match");
    sid_out = sid;
    return std::nullopt;
}

// Caller holds g.m.
std::optional<Reply> check_session(const json& body, uid_t uid) {
    if (!g.session || g.session->uid != uid)
        return envelope(kSessionNotActive, "owner session is not active");
    if (!body.contains("session") || !body["session"].is_object())
        return envelope(kSessionNotActive, "owner session is not active");
    const json& s = body["session"];
    if (!s.contains("generation") || !s["generation"].is_number_unsigned() ||
        !s.contains("token") || !s["token"].is_string())
        return envelope(kBadRequest, "malformed owner session");
    if (s["generation"].get<std::uint64_t>() != g.session->generation ||
        s["token"].get<std::string>() != g.session->token)
        return envelope(kSessionReplaced, "owner session was replaced");
    return std::nullopt;
}

std::optional<std::string> header(const http::request<http::string_body>& req,
                                  std::string_view name) {
    auto it = req.find(beast::string_view(name.data(), name.size()));
    if (it == req.end()) return std::nullopt;
    return std::string(it->value());
}

json snapshot_locked() {
    // The owner session is served while it lasts, whether its core still runs or not.
    bool active = g.session.has_value();
    return json{{"is_active", active},
                {"active_generation", g.session ? json(g.session->generation) : json(nullptr)},
                {"service_state", "Running"},
                {"core_pid", g.core_pid != 0 ? json(g.core_pid) : json(nullptr)},
                {"core_started_at", g.core_pid != 0 ? json(g.core_started_at) : json(nullptr)},
                {"last_core_exit_reason", g.last_exit ? json(*g.last_exit) : json(nullptr)},
                {"restart_count", 0},
                {"last_recovery_at", nullptr},
                {"desired_core_should_be_running", g.session.has_value()},
                {"desired_generation", g.generation},
                {"desired_updated_at", g.desired_updated_at}};
}

const std::map<std::string, http::verb> kRoutes = {
    {"/magic", http::verb::get},
    {"/version", http::verb::get},
    {"/installation", http::verb::get},
    {"/status", http::verb::get},
    {"/ruruv/logs", http::verb::get},
    {"/ruruv/log-snapshot", http::verb::get},
    {"/ruruv/start", http::verb::post},
    {"/ruruv/stop", http::verb::delete_},
    {"/ruruv/stage-runtime", http::verb::put},
    {"/ruruv/runtime-file", http::verb::get},
    {"/system-proxy", http::verb::put},
    {"/writer", http::verb::put},
};

// The cores the client asked after, each as the service finds it in its folder.
Reply installation_reply(const json& body) {
    if (!body.is_array()) return envelope(kBadRequest, "expected a list of cores");
    json cores = json::array();
    for (const auto& e : body) {
        std::string name = e.value("name", "");
        std::string p = g.opt.cores_dir + "/" + name;
        json avail;
        struct stat st {};
        if (name.empty() || name.find('/') != std::string::npos || ::stat(p.c_str(), &st) != 0) {
            avail = {{"state", "missing"}};
        } else if (e.contains("sha256") && e["sha256"].is_string() &&
                   e["sha256"].get<std::string>() != sha256_file(p)) {
            avail = {{"state", "digest_mismatch"}};
        } else {
            avail = {{"state", "ready"}};
        }
        cores.push_back({{"name", name}, {"availability", avail}});
    }
    bool busy = g.core_busy_override.value_or(g.session.has_value() && g.core_pid != 0);
    return envelope(0, "ok",
                    {{"service_sha256", g.service_sha256},
                     {"protocol", g.version},
                     {"cores", cores},
                     {"core_busy", busy}});
}

// The runtime staged beside the running core's configuration, or why the core must be
// started again for it.
Reply stage_runtime_reply(const json& payload) {
    if (!payload.is_object() || !payload.contains("yaml") || !payload.contains("core_path"))
        return envelope(kBadRequest, "malformed runtime");
    if (g.core_pid == 0)
        return envelope(
            0, "ok",
            {{"outcome", "restart_required"}, {"reason", {{"reason", "core_not_running"}}}});
    if (payload["core_path"] != g.core_path)
        return envelope(
            0, "ok",
            {{"outcome", "restart_required"}, {"reason", {{"reason", "core_path_changed"}}}});
    // The staged runtime's files land beside the running core's configuration.
    if (payload.contains("assets") && payload["assets"].is_array()) {
        for (const auto& a : payload["assets"]) {
            std::string d = a.value("destination", "");
            if (!safe_destination(d))
                return envelope(kBadRequest, "asset destination leaves the runtime directory");
            std::error_code ec;
            fs::path dest = fs::path(g.runtime_dir) / d;
            fs::create_directories(dest.parent_path(), ec);
            fs::copy_file(a.value("source", ""), dest, fs::copy_options::overwrite_existing, ec);
            if (ec)
                return envelope(
                    0, "ok",
                    {{"outcome", "restart_required"},
                     {"reason", {{"reason", "runtime_unwritable"}, {"detail", ec.message()}}}});
        }
    }
    std::string staged = g.runtime_dir + "/config.yaml";
    std::ofstream o(staged, std::ios::trunc);
    o << payload["yaml"].get<std::string>();
    o.flush();
    if (!o)
        return envelope(
            0, "ok",
            {{"outcome", "restart_required"},
             {"reason", {{"reason", "runtime_unwritable"}, {"detail", std::strerror(errno)}}}});
    return envelope(0, "ok", {{"outcome", "staged"}, {"config_path", staged}});
}

// One piece of a file of the runtime directory, from the offset asked for.
Reply runtime_file_reply(const json& payload) {
    if (!payload.is_object() || !payload.contains("destination") ||
        !payload["destination"].is_string() || !payload.contains("offset") ||
        !payload["offset"].is_number_unsigned())
        return envelope(kBadRequest, "malformed runtime file request");
    std::string dest = payload["destination"].get<std::string>();
    if (!safe_destination(dest))
        return envelope(kBadRequest, "destination leaves the runtime directory");
    std::string p = g.runtime_dir + "/" + dest;
    struct stat st {};
    if (g.runtime_dir.empty() || ::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return envelope(0, "ok", {{"outcome", "absent"}});
    std::uint64_t offset = payload["offset"].get<std::uint64_t>();
    std::ifstream in(p, std::ios::binary);
    std::string piece;
    if (offset < static_cast<std::uint64_t>(st.st_size)) {
        in.seekg(static_cast<std::streamoff>(offset));
        piece.resize(std::min<std::uint64_t>(g.opt.chunk_size,
                                             static_cast<std::uint64_t>(st.st_size) - offset));
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    std::uint64_t mtime = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
                          static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    return envelope(0, "ok",
                    {{"outcome", "chunk"},
                     {"hex", base::text::hex_encode(piece)},
                     {"len", st.st_size},
                     {"mtime_ns", mtime}});
}

Reply handle_route(const http::request<http::string_body>& req, uid_t uid) {
    std::string path(req.target());
    auto route = kRoutes.find(path);
    if (route == kRoutes.end()) return envelope(kNoRoute, "unknown route", nullptr, 404);
    if (route->second != req.method())
        return envelope(kNoRoute, "method not allowed", nullptr, 405);
    auto magic = header(req, ipc::kPeerProofHeader);
    if (!magic || *magic != ipc::kPeerProof)
        return envelope(kBadPeerProof, "peer proof missing or wrong", nullptr, 403);
    if (path == "/magic") return envelope(0, "ok");

    std::unique_lock lock(g.m);
    if (path == "/version") return envelope(0, "ok", g.version);

    auto proto = header(req, ipc::kProtocolHeader);
    if (!proto) return envelope(kBadProtocol, "protocol header missing");
    unsigned epoch = 0, revision = 0;
    // The installation answer is how a client learns it must upgrade, so it is given to
    // clients of any revision.
    bool judged = path != "/installation";
    if (std::sscanf(proto->c_str(), "%u.%u", &epoch, &revision) != 2 ||
        (judged && (epoch != g.version["protocol"]["epoch"].get<unsigned>() ||
                    revision < g.version["min_client_revision"].get<unsigned>())))
        return envelope(kBadProtocol, fmt::format("client protocol {} is not supported", *proto));

    json body;
    try {
        body = json::parse(req.body());
    } catch (const std::exception&) {
        return envelope(kBadRequest, "request body is not JSON");
    }

    if (path == "/installation") return installation_reply(body);

    std::string sid;
    lock.unlock();
    if (auto refused = check_owner(body, uid, sid)) return *refused;
    lock.lock();

    if (path == "/status") return envelope(0, "ok", snapshot_locked());
    if (path == "/ruruv/logs") return envelope(0, "ok", g.log);
    if (path == "/ruruv/log-snapshot") {
        std::string all;
        for (const auto& l : g.log) all += l + "\n";
        return envelope(0, "ok", base::text::hex_encode(all));
    }
    if (path == "/ruruv/start") {
        if (!body.contains("payload") || !body["payload"].is_object())
            return envelope(kBadRequest, "start request has no payload");
        try {
            return start_core(body["payload"], uid, sid, lock);
        } catch (const std::exception& e) {
            return envelope(kBadRequest, fmt::format("malformed start request: {}", e.what()));
        }
    }

    if (auto refused = check_session(body, uid)) return *refused;
    const json payload = body.value("payload", json(nullptr));

    if (path == "/ruruv/stop") {
        stop_core_locked(lock);
        g.session.reset();
        g.desired_updated_at = now_ms();
        return envelope(0, "ok");
    }
    if (path == "/ruruv/stage-runtime") return stage_runtime_reply(payload);
    if (path == "/ruruv/runtime-file") return runtime_file_reply(payload);
    if (path == "/system-proxy") {
        bool ok = payload == json("disabled") ||
                  (payload.is_object() && payload.size() == 1 && payload.contains("global") &&
                   payload["global"].is_object() && payload["global"].contains("host") &&
                   payload["global"].contains("port") && payload["global"].contains("bypass")) ||
                  (payload.is_object() && payload.size() == 1 && payload.contains("pac") &&
                   payload["pac"].is_object() && payload["pac"].contains("url"));
        if (!ok) return envelope(kBadRequest, "malformed system proxy request");
        g.system_proxy = payload;
        return envelope(0, "ok", {{"status", "applied"}});
    }
    if (path == "/writer") {
        if (!payload.is_object() || !payload.contains("directory") ||
            !payload.contains("max_log_files") || !payload.contains("max_log_size"))
            return envelope(kBadRequest, "malformed log writer request");
        g.writer = payload;
        return envelope(0, "ok");
    }
    return envelope(kNoRoute, "unknown route", nullptr, 404);
}

Reply handle_control(const http::request<http::string_body>& req) {
    std::string path(req.target());
    std::lock_guard lock(g.m);
    json body = req.body().empty() ? json(nullptr) : json::parse(req.body(), nullptr, false);
    if (path == "/__standin/behaviour") {
        Behaviour b;
        b.mode = body.value("mode", "normal");
        b.code = body.value("code", 0);
        b.message = body.value("message", "");
        b.delay_ms = body.value("delay_ms", 0);
        b.http_status = body.value("http_status", 200);
        b.body = body.value("body", "");
        std::string route = body.value("route", "");
        if (b.mode == "normal")
            g.behaviours.erase(route);
        else
            g.behaviours[route] = b;
        return Reply{200, "{}"};
    }
    if (path == "/__standin/version") {
        g.version = body;
        return Reply{200, "{}"};
    }
    if (path == "/__standin/core-busy") {
        if (body.is_boolean())
            g.core_busy_override = body.get<bool>();
        else
            g.core_busy_override.reset();
        return Reply{200, "{}"};
    }
    if (path == "/__standin/requests") {
        if (req.method() == http::verb::delete_) {
            g.requests = json::array();
            return Reply{200, "[]"};
        }
        return Reply{200, g.requests.dump()};
    }
    if (path == "/__standin/state") {
        json s = snapshot_locked();
        s["runtime_dir"] = g.runtime_dir;
        s["session_token"] = g.session ? json(g.session->token) : json(nullptr);
        s["writer"] = g.writer;
        s["system_proxy"] = g.system_proxy;
        s["log"] = g.log;
        return Reply{200, s.dump()};
    }
    return Reply{404, "{}"};
}

Reply handle(const http::request<http::string_body>& req, uid_t uid) {
    std::string path(req.target());
    if (path.starts_with("/__standin/")) return handle_control(req);
    Behaviour b;
    {
        std::lock_guard lock(g.m);
        json headers = json::array();
        for (const auto& f : req)
            headers.push_back({std::string(f.name_string()), std::string(f.value())});
        g.requests.push_back({{"method", std::string(req.method_string())},
                              {"path", path},
                              {"headers", headers},
                              {"body", req.body()}});
        if (auto it = g.behaviours.find(path); it != g.behaviours.end()) b = it->second;
    }
    if (b.mode == "silent") return Reply{0, "", true};
    if (b.mode == "close") return Reply{0, "", false, true};
    if (b.mode == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(b.delay_ms));
    if (b.mode == "refuse") return envelope(b.code, b.message);
    if (b.mode == "status") return Reply{b.http_status, b.body};
    if (b.mode == "raw") return Reply{200, b.body};
    return handle_route(req, uid);
}

void serve(local::socket sock) {
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    ::getsockopt(sock.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len);
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> req;
        beast::error_code ec;
        http::read(sock, buffer, req, ec);
        if (ec) return;
        Reply r = handle(req, cred.uid);
        if (r.close) return;
        if (r.silent) continue;  // never answer; the client gives up and closes
        http::response<http::string_body> res{static_cast<http::status>(r.http_status), 11};
        res.set(http::field::content_type, "application/json");
        res.body() = std::move(r.body);
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        http::write(sock, res, ec);
        if (ec || !req.keep_alive()) return;
    }
}

void mark_stopped() {
    if (!g.opt.register_self) return;
    ipc::scm::ServiceRecord rec;
    rec.state = static_cast<std::uint32_t>(ipc::scm::ServiceState::Stopped);
    rec.account = "LocalSystem";
    rec.uid = ::getuid();
    (void)ipc::scm::Registry(g.opt.places.registry).register_service(ipc::kServiceName, rec);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--socket")
            g.opt.socket = next();
        else if (a == "--registry")
            g.opt.places.registry = next();
        else if (a == "--coordination-dir")
            g.opt.places.coordination = next();
        else if (a == "--state-dir")
            g.opt.state_dir = next();
        else if (a == "--cores-dir")
            g.opt.cores_dir = next();
        else if (a == "--chunk-size")
            g.opt.chunk_size = std::stoul(next());
        else if (a == "--isolate-processes")
            g.opt.isolate = true;
        else if (a == "--no-register")
            g.opt.register_self = false;
    }
    if (g.opt.socket.empty()) {
        std::fprintf(stderr, "usage: standin-service --socket PATH [options]\n");
        return 2;
    }
    // A stand-in must not outlive the test that started it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1) return 1;
    if (g.opt.isolate)
        g.opt.places.processes = std::make_shared<ipc::scm::SubtreeProcessSource>(::getpid());

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    g.service_sha256 = sha256_file("/proc/self/exe");
    asio::io_context io;
    ::unlink(g.opt.socket.c_str());
    local::acceptor acceptor(io, local::endpoint(g.opt.socket));
    ::chmod(g.opt.socket.c_str(), 0666);
    if (g.opt.register_self) {
        ipc::scm::ServiceRecord rec;
        rec.state = static_cast<std::uint32_t>(ipc::scm::ServiceState::Running);
        rec.pid = static_cast<std::uint32_t>(::getpid());
        rec.account = "LocalSystem";
        rec.uid = ::getuid();
        rec.binary = "/proc/self/exe";
        if (auto ok =
                ipc::scm::Registry(g.opt.places.registry).register_service(ipc::kServiceName, rec);
            !ok) {
            std::fprintf(stderr, "cannot register: %s\n", ok.error().chained().c_str());
            return 1;
        }
    }

    std::thread([&] {
        int sig = 0;
        sigwait(&set, &sig);
        {
            std::unique_lock lock(g.m);
            stop_core_locked(lock);
            g.lock.reset();
        }
        mark_stopped();
        ::unlink(g.opt.socket.c_str());
        std::fflush(stdout);
        std::_Exit(0);
    }).detach();

    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        local::socket sock(io);
        beast::error_code ec;
        acceptor.accept(sock, ec);
        if (ec) continue;
        std::thread(serve, std::move(sock)).detach();
    }
}
