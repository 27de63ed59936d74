# The tray: the status-notifier item with its D-Bus menu in the desktop shell (GIO, through
# GTK), picture checks in the tray services, and the three built-in pictures compiled in.
pkg_check_modules(TRAY_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

set(tw_tray_icon_dir ${CMAKE_SOURCE_DIR}/src/core/tray_icons)
set(tw_tray_icon_cpp ${CMAKE_BINARY_DIR}/generated/tray_icons.cpp)
set(tw_tray_icon_body "#include <cstdint>\n#include <span>\n\nnamespace core::tray::builtin {\n")
foreach(name common zuzudodu tun)
  set(png ${tw_tray_icon_dir}/${name}.png)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${png})
  file(READ ${png} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND tw_tray_icon_body
         "static const std::uint8_t k_${name}[] = {${bytes}};\n"
         "extern const std::span<const std::uint8_t> ${name}(k_${name});\n")
endforeach()
string(APPEND tw_tray_icon_body "}  // namespace core::tray::builtin\n")
file(CONFIGURE OUTPUT ${tw_tray_icon_cpp} CONTENT "${tw_tray_icon_body}" @ONLY)
add_library(tw_tray_icons STATIC ${tw_tray_icon_cpp})

tw_module_link(core tw_tray_icons PkgConfig::TRAY_PIXBUF)
