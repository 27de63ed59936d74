#include "cmd/runtime.hpp"

#include <set>

#include "config/config.hpp"
#include "core/manager/config.hpp"
#include "core/manager/record.hpp"
#include "logging/log.hpp"
#include "utils/yaml_emitter.hpp"

namespace cmd::runtime {

namespace {

using base::YamlMapping;
using base::YamlSequence;
using base::YamlValue;
using core::validate::ValidationOutcome;

constexpr std::string_view kNoConfig = "failed to parse config to yaml file";
constexpr std::string_view kDialer = "dialer-proxy";

boost::asio::awaitable<RuntimeHandle> latest(const Context& context) {
    auto draft = co_await context.config.runtime();
    co_return draft.latest();
}

// A name matches a text equal byte for byte; a name that is no text matches the non-text
// mark (nullopt).
bool name_matches(const YamlValue& name, const std::optional<std::string>& current) {
    auto text = name.untagged().as_str();
    if (text) return current && *text == *current;
    return !current;
}

std::optional<std::string> name_of(const YamlValue& v) {
    if (auto t = v.untagged().as_str()) return std::string(*t);
    return std::nullopt;
}

// The mapping's last entry takes the place of the removed one.
void swap_remove(YamlMapping& m, std::string_view key) {
    auto i = m.find(key);
    if (i == YamlMapping::npos) return;
    YamlMapping out;
    const auto last = m.size() - 1;
    for (std::size_t j = 0; j < last; ++j) {
        const auto& e = m.entry(j == i ? last : j);
        out.push_back(e.first, e.second);
    }
    m = std::move(out);
}

}  // namespace

base::Result<YamlSequence> proxy_chain(const YamlMapping& config, std::string_view exit_node) {
    const auto* proxies = config.get("proxies");
    if (proxies == nullptr || !proxies->is_sequence())
        return base::fail("failed to get proxies or proxy-groups");
    const auto& entries = *proxies->as_sequence();
    std::optional<std::string> current = std::string(exit_node);
    YamlSequence chain;
    // A cycle of links ends the walk before an entry is taken twice, and with no entry
    // proxy (every one of them links onward).
    std::set<std::size_t> taken;
    bool cycle = false;
    for (;;) {
        std::optional<std::size_t> found;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto* m = entries[i].as_mapping();
            if (m == nullptr || !m->contains(kDialer)) continue;
            const auto* name = m->get("name");
            if (name != nullptr && name_matches(*name, current)) {
                found = i;
                break;
            }
        }
        if (!found) break;
        if (taken.contains(*found)) {
            cycle = true;
            break;
        }
        taken.insert(*found);
        chain.push_back(entries[*found]);
        current = name_of(*entries[*found].as_mapping()->get(kDialer));
    }
    if (!chain.empty() && !cycle) {
        for (const auto& e : entries) {
            const auto* m = e.untagged().as_mapping();
            if (m == nullptr) continue;
            const auto* name = m->get("name");
            if (name != nullptr && name_matches(*name, current)) {
                chain.push_back(e);
                break;
            }
        }
    }
    std::reverse(chain.begin(), chain.end());
    return chain;
}

void relink_proxy_chain(YamlMapping& config, const std::optional<YamlValue>& chain) {
    auto* proxies = config.get_mut("proxies");
    if (proxies == nullptr || !proxies->is_sequence()) return;
    auto& entries = *proxies->as_sequence_mut();
    for (auto& e : entries) {
        if (auto* m = e.untagged_mut().as_mapping_mut()) swap_remove(*m, kDialer);
    }
    if (!chain || !chain->is_sequence()) return;
    const auto& names = *chain->as_sequence();
    for (std::size_t i = 0; i < names.size(); ++i) {
        YamlValue* entry = nullptr;
        for (auto& e : entries) {
            const auto* m = e.untagged().as_mapping();
            const auto* name = m ? m->get("name") : nullptr;
            if (name != nullptr && *name == names[i]) {
                entry = &e;
                break;
            }
        }
        if (entry == nullptr || i == 0 || entry->is_tagged()) continue;
        entry->as_mapping_mut()->insert(YamlValue(std::string(kDialer)), names[i - 1]);
    }
}

boost::asio::awaitable<std::expected<RuntimeHandle, CommandFailure>> get_runtime_config(
    const Context& context) {
    co_return co_await latest(context);
}

boost::asio::awaitable<std::expected<std::string, CommandFailure>> get_runtime_yaml(
    const Context& context) {
    auto rt = co_await latest(context);
    if (!rt->config) co_return std::unexpected(command_failure_plain(std::string(kNoConfig)));
    co_return utils::yaml_emitter::emit(base::yaml::to_string(*rt->config));
}

boost::asio::awaitable<std::expected<config::runtime::RuntimeLogs, CommandFailure>>
get_runtime_logs(const Context& context) {
    auto rt = co_await latest(context);
    co_return rt->item_logs;
}

boost::asio::awaitable<std::expected<std::string, CommandFailure>> get_runtime_proxy_chain_config(
    const Context& context, std::string proxy_chain_exit_node) {
    auto rt = co_await latest(context);
    if (!rt->config) co_return std::unexpected(command_failure_plain(std::string(kNoConfig)));
    auto chain = proxy_chain(*rt->config, proxy_chain_exit_node);
    if (!chain) co_return std::unexpected(command_failure_plain(chain.error()));
    YamlMapping doc;
    doc.insert(YamlValue(std::string("proxies")), YamlValue(std::move(*chain)));
    co_return utils::yaml_emitter::emit(base::yaml::to_string(doc));
}

boost::asio::awaitable<std::expected<ValidationOutcome, CommandFailure>>
update_proxy_chain_config_in_runtime(const Context& context,
                                     std::optional<YamlValue> proxy_chain_config) {
    auto& manager = context.manager;
    auto claimed = core::manager::ConfigUpdateGuard::claim(manager);
    if (!claimed) {
        TLOG_DEBUG(Core, "Configuration update is already running");
        co_return ValidationOutcome::busy();
    }
    auto draft = co_await context.config.runtime();
    auto begun = draft::begin_all({draft.layer()});
    if (!begun) co_return std::unexpected(command_failure_plain(begun.error().message()));
    // An edited copy: the record takes it only once the core runs it.
    config::runtime::IRuntime next = *draft.latest();
    if (next.config) relink_proxy_chain(*next.config, proxy_chain_config);
    auto applied = co_await core::manager::config::apply_runtime_change(manager, std::move(next),
                                                                        std::move(*begun));
    if (!applied) co_return std::unexpected(command_failure_plain(applied.error()));
    co_return *applied;
}

boost::asio::awaitable<std::expected<core::proxy_view::ProxyViewV1, CommandFailure>> get_proxy_view(
    const Context& context) {
    auto view =
        co_await core::proxy_view::build_proxy_view(*context.manager.client(), context.config);
    if (!view) co_return std::unexpected(command_failure_plain(view.error()));
    co_return std::move(*view);
}

}  // namespace cmd::runtime
