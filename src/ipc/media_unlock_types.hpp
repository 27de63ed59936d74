// Wire form and interface description of the media-unlock result.
#pragma once

#include "ipc/codec.hpp"
#include "media_unlock/types.hpp"

namespace ipc {

void register_unlock_item(TypeCollection& c, NamedTypeDescription& t);
JsonValue unlock_item_to_json(const tarnwick_media_unlock::types::UnlockItem& item);

template <>
struct Codec<tarnwick_media_unlock::types::UnlockItem> {
    static JsonValue encode(const tarnwick_media_unlock::types::UnlockItem& item) {
        return unlock_item_to_json(item);
    }
    static TypeDescription describe(TypeCollection& c) {
        return describe_named<tarnwick_media_unlock::types::UnlockItem>(c, &register_unlock_item);
    }
};

}  // namespace ipc
