#include "dravlin/commands/args.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "../client/json_scan.hpp"

namespace dravlin::commands {

namespace {

using json_scan::type_name;
using nlohmann::ordered_json;

template <class T>
Decoded<T> unsigned_of(const ordered_json& v, std::string_view expected) {
    // Values built in memory keep small integers signed; parsed ones are unsigned.
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        const auto n = v.get<std::uint64_t>();
        if (n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
        return std::unexpected(
            fmt::format("invalid value: integer `{}`, expected {}", n, expected));
    }
    if (v.is_number_integer()) {
        return std::unexpected(
            fmt::format("invalid value: integer `{}`, expected {}", v.dump(), expected));
    }
    return std::unexpected(fmt::format("invalid type: {}, expected {}", type_name(v), expected));
}

Decoded<std::string> string_of(const ordered_json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(fmt::format("invalid type: {}, expected a string", type_name(v)));
}

}  // namespace

std::string Args::state_missing(std::string_view command) {
    return fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before "
        "using this command",
        command);
}

std::string Args::refuse(std::string_view key, std::string_view why) const {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, why);
}

Decoded<const ordered_json*> Args::find(std::string_view key) const {
    if (std::holds_alternative<BytesPayload>(payload_)) {
        return std::unexpected(refuse(
            key, fmt::format(
                     "command {} expected a value for key {} but the IPC call used a bytes payload",
                     command_, key)));
    }
    const auto& json = std::get<ordered_json>(payload_);
    if (!json.is_object()) return nullptr;
    auto it = json.find(std::string(key));
    if (it == json.end()) return nullptr;
    return &*it;
}

Decoded<const ordered_json*> Args::required(std::string_view key) const {
    auto v = find(key);
    if (v && *v == nullptr) {
        return std::unexpected(
            refuse(key, fmt::format("command {} missing required key {}", command_, key)));
    }
    return v;
}

// Wraps a reader result into the argument's rejection.
#define TW_ARG_TRY(expr)                                          \
    do {                                                          \
        auto _r = (expr);                                         \
        if (!_r) return std::unexpected(refuse(key, _r.error())); \
        return *_r;                                               \
    } while (false)

Decoded<std::string> Args::text(std::string_view key) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    TW_ARG_TRY(string_of(**v));
}

Decoded<std::optional<std::string>> Args::optional_text(std::string_view key) const {
    auto v = find(key);
    if (!v) return std::unexpected(v.error());
    if (*v == nullptr || (*v)->is_null()) return std::optional<std::string>();
    TW_ARG_TRY(string_of(**v));
}

Decoded<std::optional<std::uint16_t>> Args::optional_port(std::string_view key) const {
    auto v = find(key);
    if (!v) return std::unexpected(v.error());
    if (*v == nullptr || (*v)->is_null()) return std::optional<std::uint16_t>();
    TW_ARG_TRY(unsigned_of<std::uint16_t>(**v, "u16"));
}

Decoded<std::uint32_t> Args::count32(std::string_view key) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    TW_ARG_TRY(unsigned_of<std::uint32_t>(**v, "u32"));
}

Decoded<std::optional<std::uint64_t>> Args::optional_count64(std::string_view key) const {
    auto v = find(key);
    if (!v) return std::unexpected(v.error());
    if (*v == nullptr || (*v)->is_null()) return std::optional<std::uint64_t>();
    TW_ARG_TRY(unsigned_of<std::uint64_t>(**v, "u64"));
}

Decoded<bool> Args::flag(std::string_view key) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    if ((*v)->is_boolean()) return (*v)->get<bool>();
    return std::unexpected(
        refuse(key, fmt::format("invalid type: {}, expected a boolean", type_name(**v))));
}

Decoded<ordered_json> Args::value(std::string_view key) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    return **v;
}

Decoded<mihomo::CoreUpdateChannel> Args::release_channel(std::string_view key) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    TW_ARG_TRY(parse_core_update_channel(**v));
}

Decoded<Uuid> Args::stream_id(std::string_view key) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_string()) {
        return std::unexpected(
            refuse(key, fmt::format("invalid type: {}, expected a UUID string", type_name(**v))));
    }
    auto id = Uuid::parse((*v)->get_ref<const std::string&>());
    if (!id)
        return std::unexpected(
            refuse(key, fmt::format("invalid value: {}, expected a UUID", (*v)->dump())));
    return *id;
}

Decoded<LogLevel> Args::log_level(std::string_view key) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    TW_ARG_TRY(parse_log_level(**v));
}

Decoded<std::shared_ptr<mihomo::Channel>> Args::channel(
    std::string_view key,
    const std::function<std::shared_ptr<mihomo::Channel>(std::string_view)>& lookup) const {
    auto v = required(key);
    if (!v) return std::unexpected(v.error());
    auto ch = lookup ? lookup(key) : nullptr;
    if (ch) return ch;
    return std::unexpected(refuse(
        key,
        fmt::format("invalid channel value `{}`, expected a string in the `__CHANNEL__:ID` format",
                    (*v)->dump())));
}

#undef TW_ARG_TRY

std::span<const std::string_view> core_update_channel_names() {
    static constexpr auto kNames = std::to_array<std::string_view>({"release", "alpha", "auto"});
    return kNames;
}

Decoded<mihomo::CoreUpdateChannel> parse_core_update_channel(const ordered_json& value) {
    std::string name;
    const ordered_json* payload = nullptr;
    if (value.is_string()) {
        name = value.get<std::string>();
    } else if (value.is_object()) {
        if (value.size() != 1) {
            return std::unexpected(
                std::string("invalid value: map, expected map with a single key"));
        }
        name = value.begin().key();
        payload = &value.begin().value();
    } else {
        return std::unexpected(
            fmt::format("invalid type: {}, expected enum CoreUpdateChannel", type_name(value)));
    }
    std::optional<mihomo::CoreUpdateChannel> variant;
    const auto names = core_update_channel_names();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (name == names[i]) variant = static_cast<mihomo::CoreUpdateChannel>(i);
    if (!variant) {
        return std::unexpected(
            fmt::format("unknown variant `{}`, expected one of `release`, `alpha`, `auto`", name));
    }
    if (payload != nullptr && !payload->is_null()) {
        return std::unexpected(
            fmt::format("invalid type: {}, expected unit variant", type_name(*payload)));
    }
    return *variant;
}

}  // namespace dravlin::commands
