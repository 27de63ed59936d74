#include "ipc/media_unlock_types.hpp"

namespace ipc {

void register_unlock_item(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "UnlockItem";
    t.module_path = "tarnwick_media_unlock::types";
    t.body = StructBuilder()
                 .field("name", describe_string(c))
                 .field("status", describe_string(c))
                 .field("region", nullable(describe_string(c)))
                 .field("check_time", nullable(describe_string(c)))
                 .build();
}

JsonValue unlock_item_to_json(const tarnwick_media_unlock::types::UnlockItem& item) {
    // The package writes the record itself; the wire carries that very form.
    return JsonValue::parse(tarnwick_media_unlock::types::serialize_unlock_item(item));
}

}  // namespace ipc
