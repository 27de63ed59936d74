# The TUN check reads the core executable's file capabilities.
pkg_check_modules(LIBCAP REQUIRED IMPORTED_TARGET libcap)
tw_module_link(platform PkgConfig::LIBCAP)
