// The stand-in uninstaller: removes the service from the registry and exits with
// $STANDIN_UNINSTALL_EXIT (0 by default; any other code removes nothing).
#include <cstdio>
#include <string>

#include "record.hpp"
#include "service_ipc/protocol.hpp"
#include "service_ipc/scm.hpp"

int main(int argc, char** argv) {
    record_run("uninstall", argc, argv);
    const int code = std::stoi(env_or("STANDIN_UNINSTALL_EXIT", "0"));
    if (code != 0) return code;
    if (auto ok = tarnwick_service_ipc::scm::unregister_service(tarnwick_service_ipc::kServiceName);
        !ok) {
        std::fprintf(stderr, "cannot unregister: %s\n", ok.error().chained().c_str());
        return 4;
    }
    return 0;
}
