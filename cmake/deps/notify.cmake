# Desktop notifications go through libnotify.
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
tw_module_link(core PkgConfig::LIBNOTIFY)
