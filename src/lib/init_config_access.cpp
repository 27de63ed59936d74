// What the first-start step reads and writes of the configuration: the global object's
// settings and the core settings template's defaults. Tests may replace either.
#include <mutex>

#include "base/runtime.hpp"
#include "base/yaml.hpp"
#include "config/config.hpp"
#include "config/pelmar_file.hpp"
#include "config/ruruv.hpp"
#include "utils/help.hpp"
#include "lib/init.hpp"

// g++ 12 reports its own coroutine frame deallocation as mismatched (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace app_lib::init {

namespace asio = boost::asio;

namespace {

std::mutex g_mutex;
std::optional<ConfigAccess> g_access;

asio::awaitable<draft::Draft<config::pelmar::IPelmar>> default_settings() {
    co_return co_await config::config::pelmar();
}

asio::awaitable<base::Status> default_save_template(fs::path path, std::string header) {
    auto text = header + "\n\n" + base::yaml::to_string(base::YamlMapping(config::ruruv::template_()));
    co_return co_await utils::help::save_yaml(std::move(path), std::move(text));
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

}  // namespace app_lib::init
