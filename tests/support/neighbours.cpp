#include "support/neighbours.hpp"

namespace tw_test {

void install_neutral_neighbours() {
    // Process-long: a test that replaces one puts this one back when it ends.
    static RecordedYamlNotices yaml_notices;
    static FakeProxySources proxy_sources;
    static FakeCoreRunMode core_run_mode;
    utils::help::notices.install(yaml_notices);
    utils::network::proxy_sources.install(proxy_sources);
    utils::dirs::core_run_mode.install(core_run_mode);
}

}  // namespace tw_test
