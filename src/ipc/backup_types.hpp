// Wire form and interface description of the local and WebDAV backup listings.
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

void register_webdav_file(TypeCollection& c, NamedTypeDescription& t);
JsonValue webdav_file_to_json(const feat::backup::WebDavFile& f);

template <>
struct Codec<feat::backup::WebDavFile> {
    static JsonValue encode(const feat::backup::WebDavFile& f) { return webdav_file_to_json(f); }
    static TypeDescription describe(TypeCollection& c) {
        // An interface record of its own, apart from the backup module's.
        return c.reference("app_lib::ipc::WebDavFile", {}, false, &register_webdav_file, nullptr);
    }
};

}  // namespace ipc
