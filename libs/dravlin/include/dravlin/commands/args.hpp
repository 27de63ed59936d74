// Reading a command's arguments from the call's payload, with the rejection texts the
// interface receives.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dravlin/client/command_operations.hpp"
#include "dravlin/client/streams.hpp"
#include "dravlin/client/uuid.hpp"
#include "dravlin/plugin.hpp"

namespace dravlin::commands {

// Every failure is the whole rejection text (not yet a JSON string).
template <class T>
using Decoded = std::expected<T, std::string>;

class Args {
  public:
    Args(std::string_view command, const Payload& payload) : command_(command), payload_(payload) {}

    Decoded<std::string> text(std::string_view key) const;
    Decoded<std::optional<std::string>> optional_text(std::string_view key) const;
    Decoded<std::optional<std::uint16_t>> optional_port(std::string_view key) const;
    Decoded<std::uint32_t> count32(std::string_view key) const;
    Decoded<std::optional<std::uint64_t>> optional_count64(std::string_view key) const;
    Decoded<bool> flag(std::string_view key) const;
    // Any JSON value, null included; only an absent key is refused.
    Decoded<nlohmann::ordered_json> value(std::string_view key) const;
    Decoded<mihomo::CoreUpdateChannel> release_channel(std::string_view key) const;
    Decoded<Uuid> stream_id(std::string_view key) const;
    Decoded<LogLevel> log_level(std::string_view key) const;
    Decoded<std::shared_ptr<mihomo::Channel>> channel(
        std::string_view key,
        const std::function<std::shared_ptr<mihomo::Channel>(std::string_view)>& lookup) const;

    static std::string state_missing(std::string_view command);

  private:
    // The key's value; null pointer when the key is absent.
    Decoded<const nlohmann::ordered_json*> find(std::string_view key) const;
    Decoded<const nlohmann::ordered_json*> required(std::string_view key) const;
    std::string refuse(std::string_view key, std::string_view why) const;

    std::string_view command_;
    const Payload& payload_;
};

// The release channel from its argument value: a name, or an object of one name -> null.
Decoded<mihomo::CoreUpdateChannel> parse_core_update_channel(const nlohmann::ordered_json& value);
// The channels' names, in the order of `CoreUpdateChannel`.
std::span<const std::string_view> core_update_channel_names();

}  // namespace dravlin::commands
