# Desktop notifications go through libnotify.
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
tw_app_link(PkgConfig::LIBNOTIFY)
