#include "ipc/core_upgrade_types.hpp"

namespace ipc {

void register_core_upgrade_report(TypeCollection&, NamedTypeDescription& t) {
    t.name = "CoreUpgradeReport";
    t.module_path = "app_lib::feat::core_upgrade";
    t.body = StructBuilder()
                 .field("upgraded", primitive(Primitive::bool_),
                        " False when the managed core was already at the latest version.")
                 .build();
}

}  // namespace ipc
