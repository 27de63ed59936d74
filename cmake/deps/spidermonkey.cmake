# SpiderMonkey for user scripts. Only the script module (src/enhance/script_module.cpp)
# links it; the program loads that module on the first script run. Loaded that way, the
# abort() libmozjs exports never replaces the C library's in the program.
pkg_check_modules(MOZJS REQUIRED IMPORTED_TARGET mozjs-102)
tw_loaded_module(script FILE tarnwick-script.so
                 SOURCES ${CMAKE_SOURCE_DIR}/src/enhance/script_module.cpp
                 LIBS PkgConfig::MOZJS)
