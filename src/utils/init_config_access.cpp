// The stand-in for the global configuration object: one settings draft loaded from
// pelmar.yaml, and a core settings template with the core's default ports.
#include <mutex>

#include "base/runtime.hpp"
#include "config/pelmar_file.hpp"
#include "utils/help.hpp"
#include "utils/init.hpp"

// g++ 12 reports its own coroutine frame deallocation as mismatched (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace utils::init {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kRuruvTemplate =
    "mixed-port: 7897\n"
    "socks-port: 7898\n"
    "port: 7899\n"
    "allow-lan: false\n"
    "mode: rule\n"
    "log-level: info\n"
    "ipv6: true\n"
    "external-controller: 127.0.0.1:9097\n"
    "unified-delay: true\n"
    "tcp-concurrent: true\n";

std::mutex g_mutex;
std::optional<ConfigAccess> g_access;

asio::awaitable<draft::Draft<config::pelmar::IPelmar>> default_settings() {
    static std::once_flag once;
    static std::optional<draft::Draft<config::pelmar::IPelmar>> draft;
    auto load = [] { std::call_once(once, [] { draft.emplace(config::pelmar::load_or_template()); }); };
    co_await base::spawn_blocking(std::move(load));
    co_return *draft;
}

asio::awaitable<base::Status> default_save_template(fs::path path, std::string header) {
    co_return co_await help::save_yaml(std::move(path), header + "\n\n" + std::string(kRuruvTemplate));
}

}  // namespace

void set_config_access(ConfigAccess access) {
    std::lock_guard lock(g_mutex);
    g_access = std::move(access);
}

ConfigAccess config_access() {
    std::lock_guard lock(g_mutex);
    ConfigAccess a = g_access.value_or(ConfigAccess{});
    if (!a.settings) a.settings = default_settings;
    if (!a.save_ruruv_template) a.save_ruruv_template = default_save_template;
    return a;
}

}  // namespace utils::init
