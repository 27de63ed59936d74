// Wire forms and interface descriptions of the install-update command's answer and its
// download progress.
#pragma once

#include "core/updater.hpp"
#include "ipc/codec.hpp"

namespace ipc {

void register_install_update_outcome(TypeCollection& c, NamedTypeDescription& t);
void register_download_event(TypeCollection& c, NamedTypeDescription& t);

// "installed", "cancelled", "update_changed"
JsonValue install_update_outcome_to_json(core::updater::InstallUpdateOutcome o);
// {"event":"Started","data":{"contentLength":N|null}}, {"event":"Progress","data":
// {"chunkLength":N}}, {"event":"Finished"}
JsonValue download_event_to_json(const core::updater::DownloadEvent& e);

template <>
struct Codec<core::updater::InstallUpdateOutcome> {
    static JsonValue encode(core::updater::InstallUpdateOutcome o) {
        return install_update_outcome_to_json(o);
    }
    static TypeDescription describe(TypeCollection& c) {
        return c.reference("app_lib::core::updater::InstallUpdateOutcome", {}, false,
                           &register_install_update_outcome, nullptr);
    }
};

template <>
struct Codec<core::updater::DownloadEvent> {
    static JsonValue encode(const core::updater::DownloadEvent& e) {
        return download_event_to_json(e);
    }
    static TypeDescription describe(TypeCollection& c) {
        return c.reference("app_lib::core::updater::DownloadEvent", {}, false,
                           &register_download_event, nullptr);
    }
};

}  // namespace ipc
