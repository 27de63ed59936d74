// The stand-in installer. "--prepare-install [--core-only] [--gid N] --prompt TEXT
// (--core NAME PATH)...". $STANDIN_INSTALL_MODE: "ok" (default) registers the service
// running as $STANDIN_SERVICE_PID; "reject" and "missing" end with the installation report
// line, every core rejected ($STANDIN_INSTALL_REJECT_REASON) or missing; "fail" exits 3.
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "record.hpp"
#include "service_ipc/installer.hpp"
#include "service_ipc/places.hpp"
#include "service_ipc/protocol.hpp"
#include "service_ipc/scm.hpp"

namespace ipc = tarnwick_service_ipc;

int main(int argc, char** argv) {
    record_run("install", argc, argv);
    std::vector<std::string> cores;
    bool prepared = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--prepare-install") prepared = true;
        if (a == "--core" && i + 2 < argc) {
            cores.push_back(argv[i + 1]);
            i += 2;
        } else if ((a == "--prompt" || a == "--gid") && i + 1 < argc) {
            ++i;
        }
    }
    if (!prepared) {
        std::fprintf(stderr, "usage: install --prepare-install ...\n");
        return 2;
    }
    const std::string mode = env_or("STANDIN_INSTALL_MODE", "ok");
    if (mode == "fail") {
        std::fprintf(stderr, "installer failed on purpose\n");
        return 3;
    }
    if (mode == "reject" || mode == "missing") {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& c : cores) {
            nlohmann::json avail =
                mode == "reject" ? nlohmann::json{{"state", "rejected"},
                                                  {"reason", env_or("STANDIN_INSTALL_REJECT_REASON",
                                                                    "signature is not trusted")}}
                                 : nlohmann::json{{"state", "missing"}};
            list.push_back({{"name", c}, {"availability", avail}});
        }
        nlohmann::json status = {{"service_sha256", ""},
                                 {"protocol",
                                  {{"build_version", "2.7.7"},
                                   {"protocol", {{"epoch", 2}, {"revision", 6}}},
                                   {"min_client_revision", 6}}},
                                 {"cores", list},
                                 {"core_busy", false}};
        std::printf("installing...\n%s%s\n", std::string(ipc::kInstallationReportPrefix).c_str(),
                    nlohmann::json{{"status", status}}.dump().c_str());
        return 1;
    }
    ipc::scm::ServiceRecord rec;
    rec.state = static_cast<std::uint32_t>(ipc::scm::ServiceState::Running);
    rec.pid = static_cast<std::uint32_t>(std::stoul(env_or("STANDIN_SERVICE_PID", "0")));
    rec.account = "LocalSystem";
    rec.uid = ::getuid();
    rec.binary = "tarnwick-service";
    const ipc::scm::Registry registry(ipc::places_from_environment().registry);
    if (auto ok = registry.register_service(ipc::kServiceName, rec); !ok) {
        std::fprintf(stderr, "cannot register: %s\n", ok.error().chained().c_str());
        return 4;
    }
    return 0;
}
