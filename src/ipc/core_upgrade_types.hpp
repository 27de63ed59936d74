// Wire form and interface description of the core upgrade's answer.
#pragma once

#include "feat/core_upgrade.hpp"
#include "ipc/codec.hpp"

namespace ipc {

void register_core_upgrade_report(TypeCollection& c, NamedTypeDescription& t);

template <>
struct Codec<feat::core_upgrade::CoreUpgradeReport> {
    static JsonValue encode(const feat::core_upgrade::CoreUpgradeReport& r) {
        JsonValue v = JsonValue::object();
        v["upgraded"] = r.upgraded;
        return v;
    }
    static TypeDescription describe(TypeCollection& c) {
        return describe_named<feat::core_upgrade::CoreUpgradeReport>(c,
                                                                     &register_core_upgrade_report);
    }
};

}  // namespace ipc
