#include "config/dns.hpp"

#include "config/announce.hpp"
#include "config/config.hpp"
#include "config/pelmar_file.hpp"

namespace config::dns {

bool take_dns_override_notice(config::Config& configuration) {
    return configuration.dns_override_notice_pending().exchange(false);
}

ProfileDnsSettings effective_settings(const pelmar::IPelmar& settings, std::string_view uid) {
    if (auto it = settings.profile_dns_settings.find(std::string(uid));
        it != settings.profile_dns_settings.end())
        return it->second;
    return ProfileDnsSettings{settings.enable_dns_settings.value_or(false), std::nullopt};
}

DnsOverrideDecision resolve_dns_override(std::string uid, std::optional<std::string> fingerprint,
                                         bool enabled, std::optional<std::string> confirmation) {
    bool applies = enabled && (!fingerprint || (confirmation && *confirmation == *fingerprint));
    return DnsOverrideDecision{std::move(fingerprint), std::move(confirmation), std::move(uid),
                               applies, enabled};
}

bool profile_dns_settings(const DnsOverrideDecision& d, pelmar::IPelmar& settings) {
    if (d.profile_uid.empty()) return false;
    ProfileDnsSettings current = effective_settings(settings, d.profile_uid);
    // The user changed the choice after the generation; theirs stands.
    if (current.enabled != d.enabled || current.confirmation != d.confirmation) return false;
    auto write = [&](bool enabled) {
        settings.profile_dns_settings[d.profile_uid] = ProfileDnsSettings{enabled, std::nullopt};
        return true;
    };
    if (d.confirmation && (!d.fingerprint || *d.fingerprint != *d.confirmation))
        return write(d.applies);
    if (d.applies != current.enabled) return write(false);
    if (settings.profile_dns_settings.contains(d.profile_uid)) return false;
    return write(current.enabled);
}

boost::asio::awaitable<base::Status> update_dns_settings(config::Config& configuration) {
    auto lock = co_await configuration.lock_update();
    auto rt = co_await configuration.runtime();
    std::optional<DnsOverrideDecision> decision = rt.committed()->dns_decision;
    if (!decision) co_return base::Status{};

    auto settings = co_await configuration.pelmar();
    std::vector<draft::DraftLayer> layers{settings.layer()};
    auto set = draft::begin_all(std::move(layers));
    if (!set) co_return base::fail(set.error().message());

    bool changed =
        settings.edit_draft([&](pelmar::IPelmar& p) { return profile_dns_settings(*decision, p); });
    if (!changed) co_return base::Status{};  // dropping the set discards the draft

    draft::commit_all(std::move(*set));
    if (decision->enabled && !decision->applies) {
        configuration.dns_override_notice_pending().store(true);
        announce::notice_message(kAutoDisabledNotice, std::string());
    }
    auto committed = settings.committed();
    auto st = co_await pelmar::save_file(configuration, *committed);
    announce::queue_refresh(announce::RefreshKind::PelmarConfig);
    co_return st;
}

}  // namespace config::dns
