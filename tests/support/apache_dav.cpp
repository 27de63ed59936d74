#include "support/apache_dav.hpp"

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "support/ports.hpp"

namespace tw_test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kApache = "/usr/sbin/apache2";
constexpr const char* kHtpasswd = "/usr/bin/htpasswd";
constexpr const char* kModules = "/usr/lib/apache2/modules";

void write(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

int run(std::vector<std::string> args) {
    // Made before the fork: a child that allocates while another thread held the heap's
    // lock at the fork hangs.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The worker identity when started as root (apache refuses to serve as root).
std::optional<std::pair<uid_t, gid_t>> worker_identity() {
    if (::geteuid() != 0) return std::nullopt;
    const passwd* pw = ::getpwnam("www-data");
    if (!pw) throw std::runtime_error("no www-data user for apache2");
    return std::pair{pw->pw_uid, pw->pw_gid};
}

void hand_over(const fs::path& p) {
    if (auto id = worker_identity()) {
        if (::chown(p.c_str(), id->first, id->second) != 0)
            throw std::runtime_error("cannot chown " + p.string());
    }
}

// Waits, without polling on a timer, until `file` appears in `dir` (or 20 s pass).
bool wait_for_file(const fs::path& dir, const fs::path& file, pid_t child) {
    int fd = ::inotify_init1(IN_CLOEXEC);
    if (fd < 0) return false;
    ::inotify_add_watch(fd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
    bool found = false;
    for (int rounds = 0; rounds < 200 && !found; ++rounds) {
        std::error_code ec;
        if (fs::exists(file, ec) && fs::file_size(file, ec) > 0) {
            found = true;
            break;
        }
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) {
            char buf[4096];
            (void)::read(fd, buf, sizeof buf);
        }
    }
    ::close(fd);
    return found;
}

}  // namespace

ApacheDav::ApacheDav(std::optional<TestCa::Leaf> tls) : tls_(tls.has_value()) {
    if (::access(kApache, X_OK) != 0 || ::access(kHtpasswd, X_OK) != 0)
        throw std::runtime_error("apache2 or htpasswd is missing: run scripts/bootstrap");
    char tmpl[] = "/tmp/tw-apache-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(root_ / "dav");
    fs::create_directories(root_ / "run");
    hand_over(root_ / "dav");
    hand_over(root_ / "run");
    if (run({kHtpasswd, "-b", "-c", "-B", (root_ / "users").string(), std::string(kUser),
             std::string(kPassword)}) != 0)
        throw std::runtime_error("htpasswd failed");
    port_ = free_loopback_port();

    std::string conf;
    conf += fmt::format("ServerRoot \"{}\"\nListen 127.0.0.1:{}\nServerName 127.0.0.1\n",
                        root_.string(), port_);
    for (const char* m : {"mpm_event", "authz_core", "authz_user", "authn_core", "authn_file",
                          "auth_basic", "dav", "dav_fs"})
        conf += fmt::format("LoadModule {}_module {}/mod_{}.so\n", m, kModules, m);
    if (worker_identity()) conf += "User www-data\nGroup www-data\n";
    conf += fmt::format(
        "PidFile {0}/run/pid\nDefaultRuntimeDir {0}/run\nErrorLog {0}/run/error.log\n"
        "LogLevel info\nDAVLockDB {0}/run/davlock\nDocumentRoot {0}/dav\n"
        "<Directory \"{0}/dav\">\n  Dav On\n  AuthType Basic\n  AuthName \"dav\"\n"
        "  AuthUserFile {0}/users\n  Require valid-user\n</Directory>\n",
        root_.string());
    if (tls) {
        write(root_ / "cert.pem", tls->cert_pem);
        write(root_ / "key.pem", tls->key_pem);
        for (const char* m : {"ssl", "socache_shmcb"})
            conf += fmt::format("LoadModule {}_module {}/mod_{}.so\n", m, kModules, m);
        conf += fmt::format(
            "SSLEngine on\nSSLCertificateFile {0}/cert.pem\n"
            "SSLCertificateKeyFile {0}/key.pem\n",
            root_.string());
    }
    write(root_ / "apache.conf", conf);

    const std::string conf_path = (root_ / "apache.conf").string();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execl(kApache, kApache, "-X", "-f", conf_path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The pid file is written after the listener is open.
    if (!wait_for_file(root_ / "run", root_ / "run" / "pid", pid_)) {
        std::string why = log();
        stop();
        throw std::runtime_error("apache2 did not start: " + why);
    }
}

ApacheDav::~ApacheDav() {
    stop();
}

void ApacheDav::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (!root_.empty()) {
        std::error_code ec;
        fs::remove_all(root_, ec);
        root_.clear();
    }
}

std::string ApacheDav::url(std::string_view path) const {
    return fmt::format("{}://127.0.0.1:{}{}", tls_ ? "https" : "http", port_, path);
}

fs::path ApacheDav::served(std::string_view relative) const {
    return relative.empty() ? root_ / "dav" : root_ / "dav" / relative;
}

void ApacheDav::make_dir(std::string_view relative) const {
    fs::path p = root_ / "dav";
    for (const auto& part : fs::path(relative)) {
        p /= part;
        fs::create_directories(p);
        hand_over(p);
    }
}

void ApacheDav::put_file(std::string_view relative, std::string_view content) const {
    const fs::path rel(relative);
    if (rel.has_parent_path()) make_dir(rel.parent_path().string());
    write(served(relative), content);
    hand_over(served(relative));
}

std::string ApacheDav::log() const {
    std::ifstream in(root_ / "run" / "error.log");
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace tw_test
