#include "feat/profile.hpp"

#include "config/config.hpp"
#include "config/profiles.hpp"
#include "core/manager/record.hpp"
#include "feat/profile_update.hpp"
#include "logging/log.hpp"

namespace feat::profile {

boost::asio::awaitable<base::Result<ValidationOutcome>> ManagerApply::update_config_with_force(
    bool force) {
    return core::manager::config::update_config_with_force(manager_, force);
}
boost::asio::awaitable<base::Result<ValidationOutcome>> ManagerApply::update_config_in_turn() {
    return core::manager::config::update_config_in_turn(manager_);
}
boost::asio::awaitable<base::Result<ValidationOutcome>> ManagerApply::apply(
    core::manager::config::Candidate candidate) {
    return core::manager::config::apply(manager_, std::move(candidate));
}

boost::asio::awaitable<base::Result<ValidationOutcome>> ManagerApply::apply_in_turn(
    core::manager::config::Candidate candidate) {
    return core::manager::config::apply_in_turn(manager_, std::move(candidate));
}

boost::asio::awaitable<base::Result<ValidationOutcome>> ManagerApply::apply_restoring_after(
    core::manager::config::Candidate candidate, std::shared_ptr<std::atomic<bool>> left) {
    return manager_.restore_marks().run_marked(apply(std::move(candidate)), std::move(left));
}

boost::asio::awaitable<base::Status> update_profile(
    CoreApply& core, ::config::config::Config& config, std::string uid,
    std::optional<::config::prfitem::PrfOption> option, bool manual) {
    logging::Span span("update_profile");
    auto d = co_await config.profiles();
    auto list = d.committed();
    auto item = ::config::profiles::get_item(*list, uid);
    if (!item) co_return std::unexpected(std::move(item.error()));
    if ((*item)->type != std::optional<std::string>("remote") || !(*item)->url)
        co_return base::failf("the profile \"{}\" is not a remote profile", uid);
    const std::string url = *(*item)->url;
    const auto stored = (*item)->option;
    const bool current = list->current == uid;
    auto updated =
        co_await perform_profile_update(config, uid, url, stored, std::move(option), manual);
    if (!updated) co_return updated;
    if (!current) co_return base::Status{};
    auto applied = co_await core.update_config_with_force(true);
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    if (!applied->is_valid()) co_return base::fail(applied->text());
    co_return base::Status{};
}

boost::asio::awaitable<base::Result<ValidationOutcome>> enhance_profiles(CoreApply& core) {
    co_return co_await core.update_config_with_force(true);
}

}  // namespace feat::profile
