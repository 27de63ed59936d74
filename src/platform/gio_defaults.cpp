#define G_SETTINGS_ENABLE_BACKEND
#include "platform/gio_defaults.hpp"

#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

namespace platform::gio {

void make_defaults() {
    // The file system first: the settings store's constructor asks for it.
    (void)g_vfs_get_default();
    // GIO keeps its own reference to the default; this one is ours.
    g_object_unref(g_settings_backend_get_default());
}

}  // namespace platform::gio
