#include "support/neighbours.hpp"

#include "core/runtime_bundle.hpp"
#include "lib/neighbours.hpp"

// g++ 12 misreads the allocation of coroutine frames as mismatched.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tw_test {

boost::asio::awaitable<base::Result<config::chain::ChainOutput>> TestStages::enhance(config::profiles::IProfiles p) {
    auto f = enhance_fn.get();
    if (!f) co_return base::fail("this test installed no enhancement chain");
    co_return co_await f(std::move(p));
}

base::Status TestStages::relocate_provider_paths(base::YamlMapping& config, const std::filesystem::path& root) {
    return core::runtime_bundle::relocate_provider_paths(config, root);
}

boost::asio::awaitable<base::Result<core::validate::ValidationOutcome>> TestCoreApply::update_config_with_force(
    bool force) {
    auto f = with_force.get();
    if (!f) co_return base::fail("this test installed no configuration update");
    co_return co_await f(force);
}

boost::asio::awaitable<base::Result<feat::profile::ProfilesUpdateOutcome>> TestCoreApply::update_config_forced_with_profiles(
    config::profiles::IProfiles next, config::profiles::IProfiles previous) {
    auto f = forced_with_profiles.get();
    if (!f) co_return base::fail("this test installed no configuration update");
    co_return co_await f(std::move(next), std::move(previous));
}

void install_neutral_neighbours() {
    // Process-long: a test that installs its own puts these back when it ends.
    static RecordedYamlNotices yaml_notices;
    static FakeProxySources proxy_sources;
    static FakeCoreRunMode core_run_mode;
    utils::help::notices.install(yaml_notices);
    utils::network::proxy_sources.install(proxy_sources);
    utils::dirs::core_run_mode.install(core_run_mode);

    static TestAnnouncer announcer;
    static TestCoreApi core_api;
    static app_lib::neighbours::RuntimeStages stages;
    config::chain::stages.install(stages);

    static RecordingProfileMediator profile_mediator;
}

}  // namespace tw_test
