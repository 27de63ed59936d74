#include "generate/runtime.hpp"

#include "base/runtime.hpp"
#include "config/config.hpp"
#include "enhance/fixups.hpp"
#include "generate/ports.hpp"
#include "generate/runtime_bundle.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

namespace generate {

boost::asio::awaitable<base::Result<enhance::ChainResult>> EnhanceChain::run(
    enhance::ChainInputs inputs) {
    co_return co_await enhance::enhance(std::move(inputs));
}

TARNWICK_SEAM(Chain, chain, "generate::chain");

boost::asio::awaitable<base::Result<config::runtime::IRuntime>> document(Inputs in) {
    std::optional<std::filesystem::path> home;
    if (in.app_home) home = *in.app_home;
    auto chain_inputs = enhance::make_chain_inputs(std::move(in.profiles), in.settings,
                                                   std::move(in.ruruv_template), std::move(home));
    auto out = co_await chain->run(std::move(chain_inputs));
    if (!out) co_return std::unexpected(std::move(out.error()));
    if (!in.app_home) co_return std::unexpected(std::move(in.app_home.error()));
    if (auto st = runtime_bundle::relocate_provider_paths(out->config, *in.app_home); !st)
        co_return std::unexpected(std::move(st.error()));
    enhance::check_tunnels(out->config);
    if (in.mixed_port_override != 0)
        out->config.insert(base::YamlValue("mixed-port"),
                           base::YamlValue(static_cast<unsigned>(in.mixed_port_override)));

    config::runtime::IRuntime next;
    next.config = std::move(out->config);
    next.existing_keys.insert(out->exists_keys.begin(), out->exists_keys.end());
    for (auto& [uid, lines] : out->logs) {
        auto& target = next.item_logs[uid];
        for (auto& line : lines) target.emplace_back(line.level, line.message);
    }
    const auto& d = out->dns_decision;
    next.dns_decision = config::dns::DnsOverrideDecision{d.fingerprint, d.confirmation,
                                                         d.profile_uid, d.applies, d.enabled};
    co_return next;
}

namespace {

boost::asio::awaitable<Inputs> latest_inputs() {
    auto list = co_await config::config::profiles();
    auto ruruv = co_await config::config::ruruv();
    auto settings = co_await config::config::pelmar();
    Inputs in{*list.latest(), *settings.latest(), base::YamlMapping(*ruruv.latest()),
              ports::mixed_port_override(), utils::dirs::app_home_dir()};
    co_return in;
}

}  // namespace

boost::asio::awaitable<base::Status> generate() {
    auto next = co_await document(co_await latest_inputs());
    if (!next) co_return std::unexpected(std::move(next.error()));
    auto rt = co_await config::config::runtime();
    rt.edit_draft([&](config::runtime::IRuntime& r) { r = std::move(*next); });
    co_return base::Status{};
}

std::string runtime_file_text(const base::YamlMapping& config) {
    std::string text(kRuntimeHeader);
    text += "\n\n";
    text += base::yaml::to_string(config);
    return text;
}

namespace {

boost::asio::awaitable<base::Result<std::string>> text_on_blocking_pool(
    std::shared_ptr<const config::runtime::IRuntime> chosen,
    std::shared_ptr<const config::runtime::IRuntime> fallback) {
    auto text_blocking = [chosen, fallback]() -> base::Result<std::string> {
        const base::YamlMapping* config = chosen && chosen->config       ? &*chosen->config
                                          : fallback && fallback->config ? &*fallback->config
                                                                         : nullptr;
        if (!config) return base::fail(std::string(kNoRuntimeConfig));
        return runtime_file_text(*config);
    };
    auto text = co_await base::spawn_blocking_caught(std::move(text_blocking));
    if (!text) co_return base::failf("runtime serialization task failed: {}", text.error());
    co_return std::move(*text);
}

}  // namespace

boost::asio::awaitable<base::Result<std::string>> runtime_file_text(
    const config::runtime::IRuntime& document) {
    // A copy the blocking task owns: the caller's document may go before it runs.
    co_return co_await text_on_blocking_pool(
        std::make_shared<const config::runtime::IRuntime>(document), nullptr);
}

boost::asio::awaitable<base::Result<std::string>> serialize_runtime() {
    auto rt = co_await config::config::runtime();
    co_return co_await text_on_blocking_pool(rt.latest(), rt.committed());
}

boost::asio::awaitable<base::Result<std::filesystem::path>> write_runtime_file(std::string text) {
    auto home = utils::dirs::app_home_dir();
    if (!home) co_return std::unexpected(std::move(home.error()));
    auto path = *home / kRuntimeFile;
    auto st = co_await utils::help::save_yaml(path, std::move(text));
    if (!st) co_return std::unexpected(std::move(st.error()));
    co_return path;
}

boost::asio::awaitable<base::Result<std::filesystem::path>> generate_file() {
    auto text = co_await serialize_runtime();
    if (!text) co_return std::unexpected(std::move(text.error()));
    co_return co_await write_runtime_file(std::move(*text));
}

}  // namespace generate
