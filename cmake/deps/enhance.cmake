# SpiderMonkey for user scripts; its headers stay inside src/enhance/script*.cpp.
pkg_check_modules(MOZJS REQUIRED IMPORTED_TARGET mozjs-102)
tw_app_link(PkgConfig::MOZJS)
