#include "feat/ruruv_tls.hpp"

#include <mutex>

#include <fmt/format.h>

#include "logging/panic.hpp"

namespace feat::ruruv {

std::shared_ptr<const utils::network::TlsConfig> delay_test_tls_config() {
    static std::once_flag once;
    static std::shared_ptr<const utils::network::TlsConfig> config;
    std::call_once(once, [] {
        auto built = utils::network::build_tls_config();
        if (!built)
            throw logging::Panic(fmt::format("Failed to set TLS versions: {:#}", built.error()));
        config = std::make_shared<const utils::network::TlsConfig>(std::move(*built));
    });
    return config;
}

}  // namespace feat::ruruv
