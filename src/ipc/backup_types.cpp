#include "ipc/backup_types.hpp"

namespace ipc {

// Unlike most records, the keys are the field names as they stand (snake_case).
void register_local_backup_file(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "LocalBackupFile";
    t.module_path = "app_lib::feat::backup";
    t.body = StructBuilder()
                 .override_field("filename", describe_string(c))
                 .override_field("path", describe_string(c))
                 .override_field("last_modified", describe_string(c))
                 .field("content_length", Codec<std::uint64_t>::describe(c))
                 .build();
}

JsonValue local_backup_file_to_json(const feat::backup::LocalBackupFile& f) {
    JsonValue v = JsonValue::object();
    v["filename"] = f.filename;
    v["path"] = f.path;
    v["last_modified"] = f.last_modified;
    v["content_length"] = f.content_length;
    return v;
}

// Snake_case keys here too; the time is RFC 3339 text.
void register_webdav_file(TypeCollection& c, NamedTypeDescription& t) {
    t.name = "WebDavFile";
    t.module_path = "app_lib::ipc";
    t.body = StructBuilder()
                 .field("href", describe_string(c))
                 .override_field("last_modified", describe_string(c))
                 .build();
}

JsonValue webdav_file_to_json(const feat::backup::WebDavFile& f) {
    JsonValue v = JsonValue::object();
    v["href"] = f.href;
    v["last_modified"] = f.last_modified;
    return v;
}

}  // namespace ipc
