#include "utils/resolve/jobs.hpp"

#include "logging/log.hpp"
#include "utils/help_scheme.hpp"

namespace utils::resolve {

void register_scheme_job() {
    if (auto st = utils::help::register_url_scheme(); !st)
        TLOG_ERROR(Setup, "[{}] {}", logging::LogCategory::Setup, st.error().message());
}

}  // namespace utils::resolve
