// Interim profile-list file access until the profile store provides its own load and
// save: reads with the record readers, refuses to write.
#include <fstream>
#include <sstream>

#include "config/profile_list_io.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"

namespace config::profiles {

boost::asio::awaitable<IProfiles> load() {
    auto path = utils::dirs::profiles_path();
    if (!path) {
        TLOG_ERROR(Config, "failed to load profiles: {:#}", path.error());
        co_return IProfiles{};
    }
    std::ifstream in(*path, std::ios::binary);
    if (!in) co_return IProfiles{};
    std::ostringstream ss;
    ss << in.rdbuf();
    auto rec = deserialize_yaml(ss.str());
    if (!rec) {
        TLOG_ERROR(Config, "failed to load profiles: {:#}", rec.error());
        co_return IProfiles{};
    }
    co_return std::move(*rec);
}

boost::asio::awaitable<base::Status> save_file(const IProfiles&) {
    co_return base::fail("the profile list cannot be saved by this build");
}

}  // namespace config::profiles
