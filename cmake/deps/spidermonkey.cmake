# SpiderMonkey for user scripts; its headers stay inside src/enhance/script*.cpp.
pkg_check_modules(MOZJS REQUIRED IMPORTED_TARGET mozjs-102)
# The C library's abort() kept over the one libmozjs exports (see spidermonkey_abort.cpp).
add_library(tw_spidermonkey_abort OBJECT ${CMAKE_CURRENT_LIST_DIR}/spidermonkey_abort.cpp)
tw_module_link(enhance "$<TARGET_OBJECTS:tw_spidermonkey_abort>" PkgConfig::MOZJS)
