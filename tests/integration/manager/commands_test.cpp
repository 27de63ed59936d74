// The core, runtime and notice commands through the application's command table, on a
// temporary app home with the stand-in core running.
#include <sys/stat.h>

#include <future>
#include <set>

#include <fcntl.h>

#include "apply_fixture.hpp"
#include "core/manager/env.hpp"
#include "enhance/guarded.hpp"
#include "ipc/handler.hpp"
#include "shell/ipc.hpp"

namespace manager_test {
namespace {

using Json = base::JsonValue;

class CommandsTest : public ApplyTest {
  protected:
    Json call(const std::string& command, Json args = Json::object()) {
        return invoke_command(command, std::move(args));
    }
    Json value(const std::string& command, Json args = Json::object()) {
        auto r = call(command, std::move(args));
        EXPECT_TRUE(r["ok"].get<bool>()) << command << ": " << r;
        return r["value"];
    }
    std::vector<std::pair<std::string, std::string>> notices() {
        std::lock_guard l(extras_->mutex);
        return extras_->notices;
    }
};

TEST_F(CommandsTest, RuntimeViewsBeforeAndAfterTheFirstGeneration) {
    // The views below load the core settings: written first, the free port is the one the
    // generation later reads, not the default port another program may hold.
    const auto port = free_port();
    home_->write("config.yaml", fmt::format("mixed-port: {}\n", port));
    EXPECT_EQ(value("get_runtime_config"), nullptr);
    EXPECT_EQ(call("get_runtime_yaml")["error"],
              (Json{{"detail", "failed to parse config to yaml file"}}));
    EXPECT_EQ(call("get_runtime_proxy_chain_config", {{"proxyChainExitNode", "C"}})["error"],
              (Json{{"detail", "failed to parse config to yaml file"}}));
    EXPECT_EQ(value("get_runtime_logs"), Json::object());
    EXPECT_EQ(value("get_ruruv_logs"), Json::array());

    set_extra("x-standin-tag: shown\nfake-ip-filter: ['*.lan']\n");
    start_with(port);
    auto config = value("get_runtime_config");
    EXPECT_EQ(config["mode"], "rule");
    EXPECT_EQ(config["x-standin-tag"], "shown");
    auto yaml = value("get_runtime_yaml").get<std::string>();
    EXPECT_NE(yaml.find("x-standin-tag: shown"), std::string::npos) << yaml;
    // The wildcard entries of the filter are quoted for the core.
    EXPECT_NE(yaml.find("'*.lan'"), std::string::npos) << yaml;

    // The running Sidecar's output lines.
    auto lines = value("get_ruruv_logs");
    ASSERT_TRUE(lines.is_array());
    bool started = false;
    for (auto& l : lines)
        started |= l.get<std::string>().find("Start initial configuration") != std::string::npos;
    EXPECT_TRUE(started) << lines;
}

TEST_F(CommandsTest, CoreSettingsAsTheInterfaceShowsThem) {
    home_->write("config.yaml",
                 "mixed-port: '+7890'\nport: 0\nexternal-controller: '[::]:9090'\nsecret: 123\n"
                 "mode: global\n");
    EXPECT_EQ(value("get_ruruv_info"), (Json{{"mixed_port", 7890},
                                             {"socks_port", 7898},
                                             {"port", 7899},
                                             {"server", "127.0.0.1:9090"},
                                             {"secret", "123"}}));
    EXPECT_EQ(value("get_ruruv_mode"), "global");
}

TEST_F(CommandsTest, ModeThatIsNoTextAnswersNull) {
    home_->write("config.yaml", "mode: 3\n");
    EXPECT_EQ(value("get_ruruv_mode"), nullptr);
}

TEST_F(CommandsTest, RestartAndCoreSwitchReplaceTheRunningCore) {
    start_with(free_port());
    const int first = core_pid();
    EXPECT_EQ(value("restart_core"), nullptr);
    const int second = core_pid();
    EXPECT_NE(second, first);
    EXPECT_FALSE(process_alive(first) &&
                 wait_process_gone(first, std::chrono::seconds(5)) == false);
    ASSERT_FALSE(refreshes().empty());
    EXPECT_EQ(refreshes().back(), 0);

    // A name outside the two builds: refused before anything is stored or restarted.
    std::vector<std::string> stored;
    std::mutex stored_mutex;
    configuration_->store_core_name_fn =
        [&](std::string name) -> boost::asio::awaitable<base::Status> {
        std::lock_guard l(stored_mutex);
        stored.push_back(name);
        set_core(name);
        co_return base::Status{};
    };
    EXPECT_EQ(call("change_ruruv_core", {{"ruruvCore", "pelmar-mihomo-beta"}})["error"],
              (Json{{"code", "CORE_CHANGE_FAILED"},
                    {"detail", "invalid ruruv core: pelmar-mihomo-beta"}}));
    EXPECT_TRUE(stored.empty());
    EXPECT_EQ(core_pid(), second);
    ASSERT_EQ(notices().size(), 1u);
    EXPECT_EQ(notices()[0],
              (std::pair<std::string, std::string>{"config_core::change_error",
                                                   "invalid ruruv core: pelmar-mihomo-beta"}));

    // The alpha build: stored, and the core that runs afterwards is that executable.
    EXPECT_EQ(value("change_ruruv_core", {{"ruruvCore", "pelmar-mihomo-alpha"}}), nullptr);
    EXPECT_EQ(stored, (std::vector<std::string>{"pelmar-mihomo-alpha"}));
    const int third = core_pid();
    char exe[4096] = {};
    auto n = ::readlink(fmt::format("/proc/{}/exe", third).c_str(), exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(std::string(exe, n).ends_with("pelmar-mihomo-alpha")) << exe;
    EXPECT_EQ(notices().back(), (std::pair<std::string, std::string>{"config_core::change_success",
                                                                     "pelmar-mihomo-alpha"}));

    // While another update runs the change is not applied; the name stays stored.
    auto held = core::manager::ConfigUpdateGuard::claim(manager());
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(call("change_ruruv_core", {{"ruruvCore", "pelmar-mihomo"}})["error"]["code"],
              "CORE_CHANGE_FAILED");
    EXPECT_EQ(stored.back(), "pelmar-mihomo");
    EXPECT_EQ(call("restart_core")["error"],
              (Json{{"code", "CORE_RESTART_FAILED"},
                    {"detail", "configuration update is already running"}}));
}

TEST_F(CommandsTest, ProxyChainIsRewrittenOnlyWhenTheCoreTakesIt) {
    // Direct proxies: the core's check needs no server fields for them.
    set_extra(R"(proxies:
  - {name: A, type: direct}
  - {name: B, type: direct}
  - {name: C, type: direct, dialer-proxy: A}
)");
    start_with(free_port());
    EXPECT_EQ(
        value("get_runtime_proxy_chain_config", {{"proxyChainExitNode", "C"}}),
        "proxies:\n- name: A\n  type: direct\n- name: C\n  type: direct\n  dialer-proxy: A\n");

    EXPECT_EQ(value("update_proxy_chain_config_in_runtime",
                    {{"proxyChainConfig", Json::array({"A", "B", "C"})}}),
              (Json{{"status", "valid"}}));
    auto chain = value("get_runtime_proxy_chain_config", {{"proxyChainExitNode", "C"}});
    EXPECT_EQ(chain,
              "proxies:\n- name: A\n  type: direct\n- name: B\n  type: direct\n  dialer-proxy: A\n"
              "- name: C\n  type: direct\n  dialer-proxy: B\n");
    // The core runs the rewritten file.
    auto text = home_->read("tarnwick.yaml");
    EXPECT_NE(text.find("dialer-proxy: B"), std::string::npos) << text;

    // No list: every link goes.
    EXPECT_EQ(value("update_proxy_chain_config_in_runtime", {{"proxyChainConfig", nullptr}}),
              (Json{{"status", "valid"}}));
    EXPECT_EQ(value("get_runtime_config")["proxies"][2], (Json{{"name", "C"}, {"type", "direct"}}));

    // A rewrite the core's check refuses leaves the running file and the record as they were.
    const std::string running_before = home_->read("tarnwick.yaml");
    {
        auto& runtime = tw_test::block_on(tw_test::own_config().records())->runtime;
        auto begun = draft::begin_all({runtime.layer()});
        ASSERT_TRUE(begun.has_value());
        runtime.edit_draft([](config::runtime::IRuntime& rt) {
            rt.config->insert(base::YamlValue(std::string("x-standin-test")),
                              base::YamlValue(std::string("reject")));
        });
        draft::commit_all(std::move(*begun));
    }
    auto refused = value("update_proxy_chain_config_in_runtime",
                         {{"proxyChainConfig", Json::array({"B", "C"})}});
    EXPECT_EQ(refused["status"], "invalid") << refused;
    EXPECT_EQ(value("get_runtime_config")["proxies"][2], (Json{{"name", "C"}, {"type", "direct"}}));
    EXPECT_EQ(home_->read("tarnwick.yaml"), running_before);

    auto held = core::manager::ConfigUpdateGuard::claim(manager());
    EXPECT_EQ(value("update_proxy_chain_config_in_runtime"), (Json{{"status", "busy"}}));
}

TEST_F(CommandsTest, ProxyPortsAreDecodedByKeyOrPositionAndCheckedByTheFlow) {
    start_with(free_port());
    Json off = {{"enabled", false}, {"port", 7898}};
    Json no_redir = {{"mixedPort", 7897}, {"socks", off}, {"http", off}, {"tproxy", off}};
    EXPECT_EQ(call("save_proxy_ports", {{"settings", no_redir}})["error"],
              "invalid args `settings` for command `save_proxy_ports`: missing field `redir`");
    Json zero = Json::array({0, off, off, off, Json::array({false, 7895})});
    EXPECT_EQ(call("save_proxy_ports", {{"settings", zero}})["error"],
              (Json{{"detail", "mixed proxy port must be between 1 and 65535"}}));
    EXPECT_EQ(call("save_proxy_ports", {{"settings", Json::array({1, off, off, off})}})["ok"],
              false);
    EXPECT_EQ(call("save_proxy_ports", {{"settings",
                                         {{"mixedPort", 70000},
                                          {"socks", off},
                                          {"http", off},
                                          {"redir", off},
                                          {"tproxy", off}}}})["ok"],
              false);

    // A port somebody else holds is an answer, not a failure.
    const auto taken = free_port();
    Occupied other(taken);
    Json wanted = {{"mixedPort", taken}, {"socks", off},  {"http", off},
                   {"redir", off},       {"tproxy", off}, {"tun", true}};
    EXPECT_EQ(value("save_proxy_ports", {{"settings", wanted}}),
              (Json{{"status", "conflict"}, {"port", taken}, {"transport", "tcp"}}));

    const auto next = free_port();
    wanted["mixedPort"] = next;
    EXPECT_EQ(value("save_proxy_ports", {{"settings", wanted}}), (Json{{"status", "saved"}}));
    EXPECT_NE(home_->read("config.yaml").find(std::to_string(next)), std::string::npos);
}

TEST_F(CommandsTest, FailureRecordsAreReadAndNoticesTakenOnce) {
    // The revision counts on across the process's tests: each change moves it by one.
    manager().clear_sidecar_failure();
    const auto first = value("get_sidecar_failure");
    EXPECT_EQ(first["detail"], nullptr);
    const auto revision = first["revision"].get<std::int64_t>();
    EXPECT_EQ(value("get_core_startup_error"), nullptr);
    manager().set_pending_start_when_idle("core would not start: port taken");
    const Json failure = {{"kind", "startFailed"}, {"detail", "core would not start: port taken"}};
    EXPECT_EQ(value("get_core_startup_error"), failure);
    EXPECT_EQ(value("get_core_startup_error"), failure);
    start_with(free_port());
    EXPECT_EQ(value("get_core_startup_error"), nullptr);

    manager().set_sidecar_failure("Sidecar fallback failed");
    EXPECT_EQ(value("get_sidecar_failure"),
              (Json{{"revision", revision + 1}, {"detail", "Sidecar fallback failed"}}));
    manager().clear_sidecar_failure();
    EXPECT_EQ(value("get_sidecar_failure"),
              (Json{{"revision", revision + 2}, {"detail", nullptr}}));

    EXPECT_EQ(value("take_dns_override_notice"), false);
    enhance::notify_discarded_keys({"mixed-port", "tun"});
    EXPECT_EQ(value("take_discarded_keys_notice"), "mixed-port, tun");
    EXPECT_EQ(value("take_discarded_keys_notice"), nullptr);
}

// The descriptors of a process, as the kernel names what they point at.
std::set<std::string> open_targets(int pid) {
    std::set<std::string> out;
    const auto dir = fmt::format("/proc/{}/fd", pid);
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(e.path(), ec);
        if (!ec) out.insert(e.path().filename().string() + " " + target.string());
    }
    return out;
}

TEST_F(CommandsTest, TheCoreHoldsNoDescriptorOfTheApplication) {
    // A listener opened the way a library would, without close-on-exec, beside a file and
    // a pipe of the same kind.
    Occupied listener(free_port());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int file = ::open((home_->path() / "config.yaml").c_str(), O_RDONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    start_with(free_port());
    const int pid = core_pid();

    std::set<std::string> ours;
    for (const auto& t : open_targets(::getpid())) ours.insert(t.substr(t.find(' ') + 1));
    std::vector<std::string> shared;
    for (const auto& t : open_targets(pid)) {
        const auto fd = std::stoi(t.substr(0, t.find(' ')));
        const auto target = t.substr(t.find(' ') + 1);
        // The standard streams are the core's output pipes and /dev/null.
        // Anonymous inodes (event fds, epoll) carry no identity to compare.
        const bool identified = !target.starts_with("anon_inode:");
        if (fd > 2 && identified && ours.contains(target)) shared.push_back(t);
    }
    EXPECT_TRUE(shared.empty()) << ::testing::PrintToString(shared);
    const auto listener_target = fmt::format("socket:[{}]", [&] {
        struct stat st {};
        ::fstat(listener.fd, &st);
        return st.st_ino;
    }());
    for (const auto& t : open_targets(pid)) EXPECT_EQ(t.find(listener_target), std::string::npos);
    ::close(fds[0]);
    ::close(fds[1]);
    ::close(file);
}

}  // namespace
}  // namespace manager_test
