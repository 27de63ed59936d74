#include "shell/plugins/updater.hpp"

#include "core/service/version.hpp"

namespace shell::plugins {

bool should_update(std::string_view current, std::string_view offered) {
    // compare_versions(a, b): a <= b; newer means the current one is not at least as new.
    return !core::service::compare_versions(offered, current);
}

}  // namespace shell::plugins
