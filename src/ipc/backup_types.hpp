// Wire form and interface description of the local backup listing.
#pragma once

#include "feat/backup.hpp"
#include "ipc/codec.hpp"

namespace ipc {

void register_local_backup_file(TypeCollection& c, NamedTypeDescription& t);
JsonValue local_backup_file_to_json(const feat::backup::LocalBackupFile& f);

template <>
struct Codec<feat::backup::LocalBackupFile> {
    static JsonValue encode(const feat::backup::LocalBackupFile& f) {
        return local_backup_file_to_json(f);
    }
    static TypeDescription describe(TypeCollection& c) {
        return describe_named<feat::backup::LocalBackupFile>(c, &register_local_backup_file);
    }
};

}  // namespace ipc
