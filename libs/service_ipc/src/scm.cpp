#include "service_ipc/scm.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "service_ipc/protocol.hpp"

namespace tarnwick_service_ipc::scm {

namespace fs = std::filesystem;
using nlohmann::json;

std::string_view to_string(ServiceState s) {
    switch (s) {
        case ServiceState::Stopped:
            return "Stopped";
        case ServiceState::StartPending:
            return "StartPending";
        case ServiceState::StopPending:
            return "StopPending";
        case ServiceState::Running:
            return "Running";
        case ServiceState::ContinuePending:
            return "ContinuePending";
        case ServiceState::PausePending:
            return "PausePending";
        case ServiceState::Paused:
            return "Paused";
    }
    return "?";
}

namespace {

constexpr int kServiceDoesNotExist = 1060;

base::Error winapi_error(std::string detail) {
    return base::Error("IO error in winapi call", base::Error(std::move(detail)));
}

base::Error not_registered_error() {
    return winapi_error(
        fmt::format("The specified service does not exist as an installed service. (os error {})",
                    kServiceDoesNotExist));
}

base::Error invalid_status(std::uint32_t raw) {
    return base::Error(
        "invalid service status value",
        base::Error(fmt::format("invalid unsigned integer for the target type: {}", raw)));
}

bool valid_state(std::uint32_t raw) {
    return raw >= 1 && raw <= 7;
}

base::Result<json> load_registry(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return json::object();
        return std::unexpected(base::Error(
            "IO error in winapi call", base::os_error(fmt::format("cannot read {}", path), errno)));
    }
    std::stringstream ss;
    ss << in.rdbuf();
    try {
        json j = json::parse(ss.str());
        if (!j.is_object())
            return std::unexpected(winapi_error("service registry is not an object"));
        return j;
    } catch (const std::exception& e) {
        return std::unexpected(
            winapi_error(fmt::format("service registry is malformed: {}", e.what())));
    }
}

ServiceRecord record_from(const json& j) {
    ServiceRecord r;
    r.state = j.value("state", 1u);
    r.pid = j.value("pid", 0u);
    if (j.contains("account") && j["account"].is_string())
        r.account = j["account"].get<std::string>();
    r.uid = j.value("uid", 0u);
    r.auto_start = j.value("auto_start", true);
    r.exit_code = j.value("exit_code", 0u);
    r.binary = j.value("binary", std::string());
    return r;
}

json record_to(const ServiceRecord& r) {
    json j{{"state", r.state},
           {"pid", r.pid},
           {"uid", r.uid},
           {"auto_start", r.auto_start},
           {"exit_code", r.exit_code},
           {"binary", r.binary}};
    j["account"] = r.account ? json(*r.account) : json(nullptr);
    return j;
}

template <class F>
base::Status modify_registry(const std::string& path, F f) {
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::string lock_path = path + ".lock";
    int lfd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lfd < 0) return base::fail(base::os_error("cannot lock the service registry", errno));
    ::flock(lfd, LOCK_EX);
    auto reg = load_registry(path);
    base::Status out;
    if (!reg) {
        out = std::unexpected(reg.error());
    } else {
        if (!(*reg).contains("services") || !(*reg)["services"].is_object())
            (*reg)["services"] = json::object();
        f((*reg)["services"]);
        std::string tmp = fmt::format("{}.tmp.{}", path, ::getpid());
        {
            std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
            o << reg->dump(2);
            o.flush();
            if (!o) out = base::fail(base::os_error("cannot write the service registry", errno));
        }
        if (out && ::rename(tmp.c_str(), path.c_str()) != 0)
            out = base::fail(base::os_error("cannot replace the service registry", errno));
    }
    ::flock(lfd, LOCK_UN);
    ::close(lfd);
    return out;
}

}  // namespace

namespace {

// Whether the process still runs; a zombie has ended. Another account's process answers
// EPERM, which means it runs (its /proc entry may be hidden from us).
bool process_runs(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!stat || !std::getline(stat, line)) return true;
    auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ||
           (line[close + 2] != 'Z' && line[close + 2] != 'X');
}

}  // namespace

base::Result<std::optional<ServiceRecord>> Registry::open_service(std::string_view name) const {
    auto reg = load_registry(path_);
    if (!reg) return std::unexpected(reg.error());
    auto it = reg->find("services");
    if (it == reg->end() || !it->is_object()) return std::optional<ServiceRecord>{};
    auto s = it->find(std::string(name));
    if (s == it->end() || !s->is_object()) return std::optional<ServiceRecord>{};
    ServiceRecord r = record_from(*s);
    // A service that crashed cannot mark itself stopped, so its record still says running:
    // the process it names decides.
    if (r.state == static_cast<std::uint32_t>(ServiceState::Running) && r.pid > 0 &&
        !process_runs(static_cast<pid_t>(r.pid)))
        r.state = static_cast<std::uint32_t>(ServiceState::Stopped);
    return std::optional<ServiceRecord>{std::move(r)};
}

base::Status Registry::register_service(std::string_view name, const ServiceRecord& record) const {
    return modify_registry(
        path_, [&](json& services) { services[std::string(name)] = record_to(record); });
}

base::Status Registry::unregister_service(std::string_view name) const {
    return modify_registry(path_, [&](json& services) { services.erase(std::string(name)); });
}

base::Result<PeerCredentials> read_peer_credentials(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return std::unexpected(base::os_error("cannot read the socket peer", errno));
    return PeerCredentials{cred.pid, cred.uid};
}

base::Status Registry::query_registered_service(pid_t pid, uid_t uid) const {
    auto reg = load_registry(path_);
    if (!reg)
        return base::fail(
            reg.error().context("failed to connect to the Windows Service Control Manager"));
    auto rec = open_service(kServiceName);
    if (!rec)
        return base::fail(rec.error().context(
            fmt::format("failed to query registered service {}", kServiceName)));
    if (!*rec)
        return base::fail(not_registered_error().context(
            fmt::format("failed to query registered service {}", kServiceName)));
    const ServiceRecord& r = **rec;
    if (!valid_state(r.state))
        return base::fail(invalid_status(r.state).context(
            fmt::format("failed to query status for service {}", kServiceName)));
    std::optional<std::uint32_t> service_pid;
    if (r.state == static_cast<std::uint32_t>(ServiceState::Running)) service_pid = r.pid;
    bool account_ok = false;
    if (r.account) {
        const std::string a = base::text::ascii_lower(*r.account);
        account_ok = a == "localsystem" || a == "nt authority\\system";
    }
    if (pid == 0 || !service_pid || *service_pid != static_cast<std::uint32_t>(pid) ||
        !account_ok || r.uid != uid)
        return base::fail(
            "Windows named-pipe server does not match the registered LocalSystem service process");
    return {};
}

base::Status Registry::confirm_service_stopped() const {
    auto rec = open_service(kServiceName);
    if (!rec) return base::fail(rec.error().context("cannot confirm that the service has stopped"));
    if (!*rec) return {};
    if (!valid_state((*rec)->state)) return base::fail(invalid_status((*rec)->state));
    auto state = static_cast<ServiceState>((*rec)->state);
    if (state != ServiceState::Stopped)
        return base::failf("service is {}; Sidecar fallback requires a stopped service",
                           to_string(state));
    return {};
}

// ---- /proc ----

namespace {

std::string base_name(std::string path) {
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The executable's file name: the link when it can be read, else the first argument.
std::optional<std::string> read_exe_name(const std::string& dir) {
    char buf[4096];
    ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof(buf) - 1);
    if (n > 0) return base_name(std::string(buf, static_cast<std::size_t>(n)));
    std::ifstream cmd(dir + "/cmdline", std::ios::binary);
    std::string argv0;
    if (!cmd || !std::getline(cmd, argv0, '\0') || argv0.empty()) return std::nullopt;
    return base_name(argv0);
}

// The parent's id from the stat line.
std::optional<pid_t> read_ppid(const std::string& dir) {
    std::ifstream stat(dir + "/stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) return std::nullopt;
    auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t ppid = 0;
    if (!(rest >> state >> ppid)) return std::nullopt;
    return ppid;
}

// The parent and the owner, read only for the processes a walk keeps: the stat and status
// files cost the kernel several times what the link does.
bool read_details(const std::string& dir, ProcessEntry& e) {
    auto ppid = read_ppid(dir);
    if (!ppid) return false;
    e.ppid = *ppid;
    // Without its owner a process cannot be told apart from another account's.
    std::ifstream status(dir + "/status");
    std::string line;
    while (status && std::getline(status, line)) {
        if (line.starts_with("Uid:")) {
            std::istringstream uids(line.substr(4));
            return static_cast<bool>(uids >> e.uid);
        }
    }
    return false;
}

class ProcWalk final : public ProcessWalk {
  public:
    ProcWalk(DIR* d, NameFilter wanted) : dir_(d), wanted_(std::move(wanted)) {}
    ~ProcWalk() override { ::closedir(dir_); }

    base::Result<std::optional<ProcessEntry>> next() override {
        for (;;) {
            errno = 0;
            dirent* ent = ::readdir(dir_);
            if (ent == nullptr) {
                if (errno != 0)
                    return std::unexpected(
                        base::os_error("core process enumeration did not complete", errno));
                return std::optional<ProcessEntry>{};
            }
            char* end = nullptr;
            long pid = std::strtol(ent->d_name, &end, 10);
            if (end == ent->d_name || *end != '\0' || pid <= 0) continue;
            // A process that ended or hides itself between listing and reading is skipped.
            const std::string dir = fmt::format("/proc/{}", pid);
            auto name = read_exe_name(dir);
            if (!name || (wanted_ && !wanted_(*name))) continue;
            ProcessEntry e;
            e.pid = static_cast<pid_t>(pid);
            e.exe_name = std::move(*name);
            if (read_details(dir, e)) return std::optional<ProcessEntry>{std::move(e)};
        }
    }

  private:
    DIR* dir_;
    NameFilter wanted_;
};

base::Result<std::unique_ptr<ProcessWalk>> open_proc_walk(NameFilter wanted) {
    DIR* d = ::opendir("/proc");
    if (d == nullptr)
        return std::unexpected(base::os_error("cannot inspect existing core processes", errno));
    return std::unique_ptr<ProcessWalk>(new ProcWalk(d, std::move(wanted)));
}

class ProcSource final : public ProcessSource {
  public:
    base::Result<std::unique_ptr<ProcessWalk>> snapshot() override { return open_proc_walk({}); }
    base::Result<std::unique_ptr<ProcessWalk>> snapshot_named(NameFilter wanted) override {
        return open_proc_walk(std::move(wanted));
    }
};

// The entries of another walk whose names pass.
class FilterWalk final : public ProcessWalk {
  public:
    FilterWalk(std::unique_ptr<ProcessWalk> inner, NameFilter wanted)
        : inner_(std::move(inner)), wanted_(std::move(wanted)) {}
    base::Result<std::optional<ProcessEntry>> next() override {
        for (;;) {
            auto e = inner_->next();
            if (!e || !*e || !wanted_ || wanted_((*e)->exe_name)) return e;
        }
    }

  private:
    std::unique_ptr<ProcessWalk> inner_;
    NameFilter wanted_;
};

}  // namespace

base::Result<std::unique_ptr<ProcessWalk>> ProcessSource::snapshot_named(NameFilter wanted) {
    auto walk = snapshot();
    if (!walk) return walk;
    return std::unique_ptr<ProcessWalk>(new FilterWalk(std::move(*walk), std::move(wanted)));
}

ProcessSource& proc_process_source() {
    static ProcSource source;
    return source;
}

namespace {
class ListWalk final : public ProcessWalk {
  public:
    explicit ListWalk(std::vector<ProcessEntry> l) : list_(std::move(l)) {}
    base::Result<std::optional<ProcessEntry>> next() override {
        if (i_ >= list_.size()) return std::optional<ProcessEntry>{};
        return std::optional<ProcessEntry>{list_[i_++]};
    }

  private:
    std::vector<ProcessEntry> list_;
    std::size_t i_ = 0;
};
}  // namespace

base::Result<std::unique_ptr<ProcessWalk>> SubtreeProcessSource::snapshot() {
    auto walk = proc_process_source().snapshot();
    if (!walk) return std::unexpected(walk.error());
    std::vector<ProcessEntry> all;
    for (;;) {
        auto e = (*walk)->next();
        if (!e) return std::unexpected(e.error());
        if (!*e) break;
        all.push_back(**e);
    }
    std::vector<ProcessEntry> below;
    for (const auto& p : all) {
        pid_t parent = p.ppid;
        for (int depth = 0; depth < 64 && parent > 1; ++depth) {
            if (parent == root_) {
                below.push_back(p);
                break;
            }
            auto it = std::find_if(all.begin(), all.end(),
                                   [&](const ProcessEntry& q) { return q.pid == parent; });
            if (it == all.end()) break;
            parent = it->ppid;
        }
    }
    return std::unique_ptr<ProcessWalk>(new ListWalk(std::move(below)));
}

base::Result<std::unique_ptr<ProcessWalk>> SubtreeProcessSource::snapshot_named(NameFilter wanted) {
    auto walk = proc_process_source().snapshot_named(std::move(wanted));
    if (!walk) return std::unexpected(walk.error());
    std::vector<ProcessEntry> below;
    for (;;) {
        auto e = (*walk)->next();
        if (!e) return std::unexpected(e.error());
        if (!*e) break;
        // The ancestors are read as the chain goes up; one that has ended ends the chain.
        std::optional<pid_t> parent = (*e)->ppid;
        for (int depth = 0; depth < 64 && parent && *parent > 1; ++depth) {
            if (*parent == root_) {
                below.push_back(std::move(**e));
                break;
            }
            parent = read_ppid(fmt::format("/proc/{}", *parent));
        }
    }
    return std::unique_ptr<ProcessWalk>(new ListWalk(std::move(below)));
}

base::Status inspect_core_processes(ProcessSource& source, bool include_service) {
    return inspect_core_processes(source, include_service, ::getuid());
}

base::Status inspect_core_processes(ProcessSource& source, bool include_service, uid_t owner) {
    const uid_t self = ::getuid();
    auto is_core = [include_service](std::string_view name) {
        for (auto core : kCoreExecutables)
            if (base::text::iequals_ascii(name, core)) return true;
        return include_service && base::text::iequals_ascii(name, kServiceExecutable);
    };
    auto walk = source.snapshot_named(is_core);
    if (!walk) {
        base::Error e = walk.error();
        if (e.message() != "cannot inspect existing core processes")
            e = e.context("cannot inspect existing core processes");
        return base::fail(std::move(e));
    }
    for (;;) {
        auto entry = (*walk)->next();
        if (!entry) {
            base::Error e = entry.error();
            if (e.message() != "core process enumeration did not complete")
                e = e.context("core process enumeration did not complete");
            return base::fail(std::move(e));
        }
        if (!*entry) return {};
        const auto& p = **entry;
        if (p.uid != owner && p.uid != self) continue;
        if (is_core(p.exe_name))
            return base::fail(
                base::Error(
                    fmt::format("process {} (PID {}) is still running; refusing a second core",
                                p.exe_name, p.pid))
                    .with_tag(RunningCore{p.pid, p.exe_name, p.uid}));
    }
}

}  // namespace tarnwick_service_ipc::scm
