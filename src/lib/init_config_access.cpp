// The first-start steps' surroundings as the application has them.
#include "base/runtime.hpp"
#include "base/yaml.hpp"
#include "config/config.hpp"
#include "config/pelmar_file.hpp"
#include "config/ruruv.hpp"
#include "core/logger.hpp"
#include "lib/init.hpp"
#include "utils/help.hpp"

namespace app_lib::init {

namespace asio = boost::asio;

asio::awaitable<draft::Draft<config::pelmar::IPelmar>> ApplicationInit::settings() {
    co_return co_await config_.pelmar();
}

asio::awaitable<draft::Draft<config::profiles::IProfiles>> ApplicationInit::profile_list() {
    co_return co_await config_.profiles();
}

asio::awaitable<base::Status> ApplicationInit::save_ruruv_template(fs::path path,
                                                                   std::string header) {
    auto text =
        header + "\n\n" + base::yaml::to_string(base::YamlMapping(config::ruruv::template_()));
    co_return co_await utils::help::save_yaml(std::move(path), std::move(text));
}

base::Status ApplicationInit::start_logger(std::uint8_t level, std::uint64_t max_size_kib,
                                           std::uint64_t max_count, const fs::path& app_logs,
                                           const fs::path& sidecar_logs) {
    core::logger::LogSettings ls;
    ls.level = static_cast<logging::Level>(level);
    ls.max_size_kib = max_size_kib;
    ls.max_count = max_count;
    return core::logger::startup(ls, app_logs.parent_path(), sidecar_logs);
}

}  // namespace app_lib::init
