# The desktop shell: GTK (WebKitGTK for the window, in a module of its own), brotli for the
# interface files, and the interface itself, built by Vite and compiled into the executable as an asset table.
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
# Global shortcuts grab keys on the X display; the window tests press them through XTest.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)

set(TW_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(TW_UI_DIST ${TW_UI_DIR}/dist)
set(TW_UI_GEN ${CMAKE_BINARY_DIR}/generated/ui)

# Rebuild the interface only when its sources, its configuration or the lock change.
file(GLOB_RECURSE tw_ui_sources CONFIGURE_DEPENDS ${TW_UI_DIR}/src/* ${TW_UI_DIR}/public/*)
list(FILTER tw_ui_sources EXCLUDE REGEX "\\.test\\.tsx?$")
# The index page is written on every interface build, so it doubles as the stamp.
set(tw_ui_stamp ${TW_UI_DIST}/index.html)
add_custom_command(
  OUTPUT ${tw_ui_stamp}
  COMMAND ${TW_NPM} run --silent build
  WORKING_DIRECTORY ${TW_UI_DIR}
  DEPENDS ${tw_ui_sources} ${TW_UI_DIR}/index.html ${TW_UI_DIR}/package-lock.json
          ${TW_UI_DIR}/vite.config.ts ${TW_UI_DIR}/tsconfig.json
  COMMENT "Building the interface"
  VERBATIM)

# The table generator shares the table code with the application.
add_executable(tw_asset_gen ${CMAKE_SOURCE_DIR}/tools/asset_gen.cpp
                            ${CMAKE_SOURCE_DIR}/src/shell/asset_build.cpp
                            ${CMAKE_SOURCE_DIR}/src/shell/assets.cpp)
target_include_directories(tw_asset_gen PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/libs/base/include)
target_link_libraries(tw_asset_gen PRIVATE tarnwick::base PkgConfig::BROTLIENC PkgConfig::BROTLIDEC OpenSSL::Crypto fmt::fmt)

add_custom_command(
  OUTPUT ${TW_UI_GEN}/ui_assets.cpp ${TW_UI_GEN}/ui_assets.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TW_UI_GEN}
  COMMAND tw_asset_gen ${TW_UI_DIST} ${TW_UI_GEN}/ui_assets.cpp ${TW_UI_GEN}/ui_assets.bin
  DEPENDS tw_asset_gen ${tw_ui_stamp}
  COMMENT "Compressing the interface into the asset table"
  VERBATIM)
add_library(tw_ui_assets STATIC ${TW_UI_GEN}/ui_assets.cpp)
target_include_directories(tw_ui_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
set_source_files_properties(${TW_UI_GEN}/ui_assets.cpp PROPERTIES OBJECT_DEPENDS ${TW_UI_GEN}/ui_assets.bin)

tw_module_link(shell tw_ui_assets PkgConfig::GTK PkgConfig::X11 PkgConfig::BROTLIDEC PkgConfig::BROTLIENC)
# The web-view window is a module loaded when the first window is made: WebKitGTK holds
# more memory than the rest of the program, and a headless run never needs it.
tw_loaded_module(window FILE tarnwick-window.so
                 SOURCES ${CMAKE_SOURCE_DIR}/src/shell/gtk_window_module.cpp
                 LIBS PkgConfig::GTK PkgConfig::WEBKIT)
# Global shortcuts in a Wayland session go through the desktop's portal, over GIO's D-Bus
# (linked to the platform module privately, src/CMakeLists.txt: only its client sees GIO).
pkg_check_modules(PORTAL_GIO REQUIRED IMPORTED_TARGET gio-2.0)
