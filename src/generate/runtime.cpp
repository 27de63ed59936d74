#include "generate/runtime.hpp"

#include "base/runtime.hpp"
#include "config/profiles.hpp"
#include "enhance/fixups.hpp"
#include "generate/runtime_bundle.hpp"

namespace generate {

boost::asio::awaitable<base::Result<enhance::ChainResult>> EnhanceChain::run(
    enhance::ChainInputs inputs) {
    co_return co_await enhance::enhance(runtime_, std::move(inputs));
}

namespace {

std::string file_text(const base::YamlMapping& config) {
    std::string text(kRuntimeHeader);
    text += "\n\n";
    text += base::yaml::to_string(config);
    return text;
}

// The record is the blocking task's own copy: the caller's may go before it runs.
boost::asio::awaitable<base::Result<std::string>> text_on_blocking_pool(
    std::shared_ptr<const config::runtime::IRuntime> record) {
    auto text_blocking = [record]() -> base::Result<std::string> {
        if (!record->config) return base::fail(std::string(kNoRuntimeConfig));
        return file_text(*record->config);
    };
    auto text = co_await base::spawn_blocking_caught(std::move(text_blocking));
    if (!text) co_return base::failf("runtime serialization task failed: {}", text.error());
    co_return std::move(*text);
}

}  // namespace

boost::asio::awaitable<base::Result<Generated>> document(Chain& chain, Inputs in) {
    std::optional<std::filesystem::path> home;
    if (in.app_home) home = *in.app_home;
    std::string profile = config::profiles::current_label(in.profiles);
    auto chain_inputs = enhance::make_chain_inputs(std::move(in.profiles), in.settings,
                                                   std::move(in.ruruv_template), std::move(home));
    auto out = co_await chain.run(std::move(chain_inputs));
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
    next.existing_keys.insert(out->existing_keys.begin(), out->existing_keys.end());
    for (auto& [uid, lines] : out->logs) {
        auto& target = next.item_logs[uid];
        for (auto& line : lines) target.emplace_back(line.level, line.message);
    }
    next.dns_decision = std::move(out->dns_decision);
    auto record = std::make_shared<config::runtime::IRuntime>(std::move(next));
    auto text = co_await text_on_blocking_pool(record);
    if (!text) co_return std::unexpected(std::move(text.error()));
    // The blocking task is done with the record.
    co_return Generated{std::move(*record), std::move(*text), *in.app_home / kRuntimeFile,
                        std::move(profile)};
}

boost::asio::awaitable<base::Result<std::string>> runtime_file_text(
    const config::runtime::IRuntime& record) {
    co_return co_await text_on_blocking_pool(
        std::make_shared<const config::runtime::IRuntime>(record));
}

boost::asio::awaitable<base::Result<std::string>> runtime_file_text(
    std::shared_ptr<const config::runtime::IRuntime> record) {
    co_return co_await text_on_blocking_pool(std::move(record));
}

}  // namespace generate
