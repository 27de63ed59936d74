// Which side effects a settings or core-settings patch calls for. Only the presence of
// fields and keys counts, never their values.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/yaml.hpp"
#include "config/pelmar.hpp"
#include "core/listener.hpp"
#include "feat/listener.hpp"

namespace feat::effects {

// In execution order.
enum class ConfigEffect : std::uint8_t {
    RestartCore,
    ReloadCore,
    AutoLaunch,
    Language,
    SystemProxyRefresh,
    Hotkeys,
    TrayMenu,
    TrayIcon,
    TrayTooltip,
    TrayClickAction,
    LightweightMode,
    LogLevel,
    LogFiles,
};
inline constexpr int kEffectCount = 13;
std::string_view to_text(ConfigEffect e);

// An ordered set: iteration yields the members in ascending order.
class EffectSet {
  public:
    EffectSet() = default;
    EffectSet(std::initializer_list<ConfigEffect> effects) {
        for (auto e : effects) insert(e);
    }
    void insert(ConfigEffect e) { bits_ |= bit(e); }
    void erase(ConfigEffect e) { bits_ &= static_cast<std::uint16_t>(~bit(e)); }
    bool contains(ConfigEffect e) const { return (bits_ & bit(e)) != 0; }
    bool empty() const { return bits_ == 0; }
    std::vector<ConfigEffect> members() const;
    bool operator==(const EffectSet&) const = default;

  private:
    static std::uint16_t bit(ConfigEffect e) {
        return static_cast<std::uint16_t>(1u << static_cast<unsigned>(e));
    }
    std::uint16_t bits_ = 0;
};

EffectSet effects_of_pelmar_patch(const ::config::pelmar::IPelmar& patch);
// Logs one warning per key it does not know.
EffectSet effects_of_ruruv_patch(const base::YamlMapping& patch);

// The port change goes on (nothing), stops with a conflict, or fails with the message.
base::Result<std::optional<feat::listener::SaveProxyPortsOutcome>> listener_effect_result(
    core::listener::ListenerProbeOutcome outcome);

// A key as the YAML library's debug form writes it: String("ipv6"), Number(1), ...
std::string yaml_debug(const base::YamlValue& key);

}  // namespace feat::effects
