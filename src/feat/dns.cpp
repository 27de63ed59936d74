#include "feat/dns.hpp"

#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/dns.hpp"
#include "config/pelmar_file.hpp"
#include "config/prfitem_json.hpp"
#include "config/profiles.hpp"
#include "core/manager/config.hpp"
#include "enhance/dns.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"

namespace feat::dns {

namespace asio = boost::asio;
namespace cfg = ::config::config;
using ::config::dns::ProfileDnsSettings;

namespace {

asio::awaitable<base::Status> check_override_file() {
    auto home = utils::dirs::app_home_dir();
    if (!home) co_return std::unexpected(std::move(home.error()));
    auto read = co_await utils::help::read_mapping(*home / "dns_config.yaml");
    if (!read) co_return std::unexpected(std::move(read.error()));
    co_return base::Status{};
}

}  // namespace

asio::awaitable<base::Result<DnsOverrideOutcome>> set_dns_override(
    core::manager::CoreManager& manager, cfg::Config& config, std::string profile_uid, bool enabled,
    std::optional<std::string> confirmation) {
    // Held to the end, so the profile checked here is the one the core gets; given back
    // in the reverse order.
    auto profile_lock = co_await config.profile_list_lock().lock();
    auto update_lock = co_await config.lock_update();

    auto profiles = (co_await config.profiles()).committed();
    if (!profiles->current || *profiles->current != profile_uid)
        co_return base::fail(std::string(kActiveProfileChanged));
    auto mapping = co_await ::config::profiles::current_file(*profiles);
    if (!mapping) co_return std::unexpected(std::move(mapping.error()));
    auto fingerprint = enhance::dns_policy_fingerprint(profile_uid, *mapping);
    if (!fingerprint) co_return std::unexpected(std::move(fingerprint.error()));

    if (enabled) {
        if (auto unconfirmed = ::config::profiles::unless_same_uid(*fingerprint, confirmation))
            co_return DnsOverrideOutcome::confirmation_required(std::move(*unconfirmed));
        if (auto checked = co_await check_override_file(); !checked)
            co_return std::unexpected(std::move(checked.error()));
    }

    auto settings = co_await config.pelmar();
    auto begun = draft::begin_all({settings.layer()});
    if (!begun) co_return base::fail(begun.error().message());
    // Dropped without a commit, the set discards the settings draft.
    draft::DraftEditSet edit = std::move(*begun);
    const ProfileDnsSettings chosen =
        enabled ? ProfileDnsSettings{true, *fingerprint} : ProfileDnsSettings{false, std::nullopt};
    settings.edit_draft(
        [&](::config::pelmar::IPelmar& p) { p.profile_dns_settings[profile_uid] = chosen; });

    // The generation reads the pending settings, so the core gets the new choice.
    if (auto updated = co_await core::manager::config::update_config(manager); !updated)
        co_return std::unexpected(std::move(updated.error()));

    std::optional<std::string> source;
    if (enabled) {
        auto decision = (co_await config.runtime()).committed()->dns_decision;
        if (decision && !decision->applies) {
            // The profile changed under the generation: what the core runs does not
            // apply the override, so the choice is stored switched off.
            settings.edit_draft([&](::config::pelmar::IPelmar& p) {
                p.profile_dns_settings[profile_uid] = ProfileDnsSettings{false, std::nullopt};
            });
            source = decision->fingerprint;
        }
    }
    draft::commit_all(std::move(edit));

    auto saved = co_await ::config::pelmar::save_file(config, *settings.committed());
    ::config::announce::queue_refresh(::config::announce::RefreshKind::PelmarConfig);
    ::config::announce::queue_refresh(::config::announce::RefreshKind::RuruvConfig);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    if (source) co_return DnsOverrideOutcome::confirmation_required(std::move(*source));
    co_return DnsOverrideOutcome::applied();
}

}  // namespace feat::dns
