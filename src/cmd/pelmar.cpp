#include "cmd/pelmar.hpp"

#include <optional>

#include <fmt/format.h>

#include "base/runtime.hpp"
#include "config/config.hpp"
#include "config/pelmar_file.hpp"
#include "config/pelmar_json.hpp"

namespace cmd::pelmar {

using config::pelmar::IPelmar;
using SettingsDraft = draft::Draft<IPelmar>;

std::string get_pelmar_config(const draft::Draft<config::pelmar::IPelmar>& settings) {
    return config::pelmar::serialize_json(*settings.committed());
}

base::Result<config::pelmar::IPelmar> decode_patch_payload(
    const config::pelmar::JsonValue* payload) {
    if (!payload) return base::fail("command patch_pelmar_config missing required key payload");
    auto patch = config::pelmar::deserialize_patch(*payload);
    if (!patch)
        return base::failf("invalid args `payload` for command `patch_pelmar_config`: {}",
                           patch.error().message());
    return patch;
}

namespace {

boost::asio::awaitable<SettingsDraft> settings() {
    co_return co_await config::config::pelmar();
}

// Merges, saves, and only then commits, so a failed save leaves the committed record.
boost::asio::awaitable<base::Status> default_patch(IPelmar patch) {
    SettingsDraft d = co_await settings();
    auto merged = d.edit_draft([&](IPelmar& draft) {
        config::pelmar::patch_config(draft, patch);
        return draft;
    });
    auto saved = co_await config::pelmar::save_file(std::move(merged));
    if (!saved) {
        d.discard();
        co_return saved;
    }
    d.apply();
    co_return base::Status{};
}

class MergeAndSave final : public PatchOperation {
  public:
    boost::asio::awaitable<base::Status> patch(IPelmar p) override {
        return default_patch(std::move(p));
    }
};

MergeAndSave g_merge_and_save;

}  // namespace

constinit base::Seam<PatchOperation> patch_operation{"cmd::pelmar::patch_operation",
                                                     &g_merge_and_save};

boost::asio::awaitable<std::expected<std::shared_ptr<const IPelmar>, CommandFailure>>
get_pelmar_config_command() {
    SettingsDraft d = co_await settings();
    co_return d.committed();
}

boost::asio::awaitable<std::expected<void, CommandFailure>> patch_pelmar_config(IPelmar payload) {
    std::optional<FailedOperation> op;
    if (payload.enable_system_proxy)
        op = *payload.enable_system_proxy ? FailedOperation::SystemProxyEnable
                                          : FailedOperation::SystemProxyDisable;
    const base::Status st = co_await patch_operation->patch(std::move(payload));
    if (!st) {
        auto failure = command_failure_from_error(st.error(), std::nullopt);
        failure.operation = op;
        co_return std::unexpected(std::move(failure));
    }
    co_return std::expected<void, CommandFailure>{};
}

void reset_settings_for_tests() {
    config::config::reset_for_tests();
}

}  // namespace cmd::pelmar
