// The stand-in uninstaller: removes the service from the registry and exits with
// $STANDIN_UNINSTALL_EXIT (0 by default; any other code removes nothing).
#include <cstdio>
#include <string>

#include "record.hpp"
#include "service_ipc/places.hpp"
#include "service_ipc/protocol.hpp"

int main(int argc, char** argv) {
    record_run("uninstall", argc, argv);
    const int code = std::stoi(env_or("STANDIN_UNINSTALL_EXIT", "0"));
    if (code != 0) return code;
    // The registry the service's places name, as the service finds it.
    const tarnwick_service_ipc::scm::Registry registry(
        tarnwick_service_ipc::places_from_environment().registry);
    if (auto ok = registry.unregister_service(tarnwick_service_ipc::kServiceName); !ok) {
        std::fprintf(stderr, "cannot unregister: %s\n", ok.error().chained().c_str());
        return 4;
    }
    return 0;
}
