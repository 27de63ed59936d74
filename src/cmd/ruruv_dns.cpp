#include <sys/stat.h>

#include "cmd/ruruv.hpp"
#include "config/announce.hpp"
#include "core/manager/config.hpp"
#include "logging/log.hpp"
#include "utils/dirs.hpp"
#include "utils/help.hpp"
#include "utils/yaml_emitter.hpp"

namespace cmd::ruruv {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using core::validate::ValidationOutcome;

namespace {

constexpr std::string_view kDnsFile = "dns_config.yaml";
constexpr std::string_view kDnsFileMissing = "DNS config file not found";

base::Result<fs::path> dns_file() {
    auto home = utils::dirs::app_home_dir();
    if (!home) return std::unexpected(std::move(home.error()));
    return *home / kDnsFile;
}

// Whether the file system can tell anything about the path; a refused query counts as
// missing too.
bool has_metadata(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string_view kind_name(const base::YamlValue& v) {
    switch (v.kind()) {
        case base::YamlKind::Null:
            return "unit value";
        case base::YamlKind::Bool:
            return "boolean";
        case base::YamlKind::Number:
            return "number";
        case base::YamlKind::String:
            return "string";
        case base::YamlKind::Sequence:
            return "sequence";
        case base::YamlKind::Mapping:
            return "map";
        case base::YamlKind::Tagged:
            break;
    }
    return "tagged value";
}

base::Status parse_mapping(std::string_view text) {
    auto parsed = base::yaml::parse(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (!parsed->as_mapping())
        return base::failf("invalid type: {}, expected a YAML mapping", kind_name(*parsed));
    return {};
}

asio::awaitable<std::expected<void, CommandFailure>> regenerate(core::manager::CoreManager& manager,
                                                                std::string_view failure_log,
                                                                std::string_view success_log) {
    auto updated = co_await core::manager::config::update_config(manager);
    if (!updated) {
        TLOG_ERROR(Config, "{}{}", failure_log, updated.error().chained());
        co_return std::unexpected(command_failure_from_error(updated.error(), std::nullopt));
    }
    TLOG_INFO(Config, "{}", success_log);
    config::announce::queue_refresh(config::announce::RefreshKind::RuruvConfig);
    co_return std::expected<void, CommandFailure>{};
}

}  // namespace

asio::awaitable<std::expected<feat::dns::DnsOverrideOutcome, CommandFailure>> set_dns_override(
    const Context& context, std::string profile_uid, bool enabled,
    std::optional<std::string> confirmation) {
    auto outcome = co_await feat::dns::set_dns_override(
        context.effects.manager, context.effects.config, std::move(profile_uid), enabled,
        std::move(confirmation));
    if (!outcome)
        co_return std::unexpected(
            command_failure_from_error(outcome.error(), kDnsOverrideUpdateFailed));
    co_return std::move(*outcome);
}

asio::awaitable<std::expected<ValidationOutcome, CommandFailure>> validate_dns_config(
    const Context& context) {
    auto path = dns_file();
    if (!path) co_return std::unexpected(command_failure_plain(path.error()));
    if (!has_metadata(*path)) {
        co_return ValidationOutcome::invalid(core::validate::classify_error(kDnsFileMissing),
                                             std::string(kDnsFileMissing));
    }
    // A path that is no UTF-8 text is checked as an empty one. Named first: g++ 12
    // mishandles a conditional operator inside a co_await operand.
    auto text = utils::dirs::path_to_str(*path);
    std::string shown;
    if (text) shown = std::string(*text);
    auto checked = co_await context.validator.validate_file(std::move(shown), /*is_merge=*/true);
    if (!checked) co_return std::unexpected(command_failure_plain(checked.error()));
    co_return std::move(*checked);
}

asio::awaitable<std::expected<std::optional<std::string>, CommandFailure>>
get_dns_config_content() {
    auto path = dns_file();
    if (!path) co_return std::unexpected(command_failure_plain(path.error()));
    auto text = co_await utils::help::read_utf8_file(*path);
    if (!text) co_return std::unexpected(command_failure_plain(text.error()));
    co_return std::move(*text);
}

asio::awaitable<std::expected<void, CommandFailure>> save_dns_config(base::YamlMapping dns_config) {
    auto path = dns_file();
    if (!path) co_return std::unexpected(command_failure_plain(path.error()));
    std::string text = utils::yaml_emitter::emit(base::yaml::to_string(dns_config));
    // What the quoting pass wrote must read back; the old file stays otherwise.
    if (auto parsed = base::yaml::parse(text); !parsed) {
        TLOG_ERROR(Config, "DNS config not saved, it does not read back: {}",
                   parsed.error().message());
        co_return std::unexpected(command_failure_plain(parsed.error()));
    }
    if (auto saved = co_await utils::help::save_yaml(*path, std::move(text)); !saved)
        co_return std::unexpected(command_failure_plain(saved.error()));
    TLOG_INFO(Config, "DNS config saved to {}", path->string());
    co_return std::expected<void, CommandFailure>{};
}

asio::awaitable<std::expected<void, CommandFailure>> apply_dns_config(const Context& context,
                                                                      bool apply) {
    if (!apply) {
        TLOG_INFO(Config, "DNS settings disabled, regenerating config");
        co_return co_await regenerate(
            context.effects.manager,
            "failed to apply the regenerated config: ", "Config regenerated successfully");
    }
    auto path = dns_file();
    if (!path) co_return std::unexpected(command_failure_plain(path.error()));
    const std::string shown = path->string();
    if (!has_metadata(*path)) {
        TLOG_WARN(Config, "DNS config file not found: {}", shown);
        co_return std::unexpected(command_failure_plain(std::string(kDnsFileMissing)));
    }
    auto text = co_await utils::help::read_utf8_file(*path);
    if (text && !*text) {
        // Gone since the check above.
        TLOG_WARN(Config, "DNS config file not found: {}", shown);
        co_return std::unexpected(command_failure_plain(std::string(kDnsFileMissing)));
    }
    if (!text) {
        TLOG_ERROR(Config, "Failed to read DNS config {}: {}", shown, text.error().message());
        co_return std::unexpected(command_failure_plain(text.error()));
    }
    if (auto parsed = parse_mapping(**text); !parsed) {
        TLOG_ERROR(Config, "Failed to parse DNS config {}: {}", shown, parsed.error().message());
        co_return std::unexpected(command_failure_plain(parsed.error()));
    }
    co_return co_await regenerate(context.effects.manager, "failed to apply the config with DNS: ",
                                  "DNS config successfully applied");
}

}  // namespace cmd::ruruv
