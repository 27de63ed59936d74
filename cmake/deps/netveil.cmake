# The desktop's proxy settings are read and written through GIO (GSettings, D-Bus).
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
tw_module_link(core tarnwick::netveil)
