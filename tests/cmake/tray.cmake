# The tray through the real indicator library: a private session bus with the stand-in
# watcher on it, and a display, for the application started with the stand-in core.
find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
find_program(XVFB_RUN xvfb-run REQUIRED)
add_executable(tray_indicator ${CMAKE_CURRENT_SOURCE_DIR}/window_shell/tray_indicator.cpp)
target_link_libraries(tray_indicator PRIVATE tw_testsupport_libs PkgConfig::SNI_GIO)
add_dependencies(tray_indicator tarnwick standin-core standin-sni-watcher)
add_test(NAME integration/tray_indicator
         COMMAND ${TW_RUN_ISOLATED} --bus -- ${XVFB_RUN} -a -n 130 -s "-screen 0 1024x768x24"
                 $<TARGET_FILE:tray_indicator> $<TARGET_FILE:standin-sni-watcher>)
# integration/home_untouched runs this test again and searches the same displays.
set_tests_properties(integration/tray_indicator PROPERTIES LABELS integration TIMEOUT 180
                     ENVIRONMENT "TARNWICK_BINARY_DIR=${CMAKE_BINARY_DIR}" RESOURCE_LOCK tw_tray_display)

# The tray on a real panel: xfce4-panel (its status tray plugin is the watcher and draws the
# item and menu) and dunst on the private bus, under xvfb-run. Skipped, saying so, when
# either is not installed.
find_program(TW_XFCE4_PANEL xfce4-panel)
find_program(TW_DUNST dunst)
pkg_check_modules(TW_PANEL_X REQUIRED IMPORTED_TARGET xtst x11 gdk-pixbuf-2.0)
add_executable(tray_panel ${CMAKE_CURRENT_SOURCE_DIR}/window_shell/tray_panel.cpp)
target_link_libraries(tray_panel PRIVATE tw_testsupport_libs PkgConfig::SNI_GIO PkgConfig::TW_PANEL_X)
add_dependencies(tray_panel tarnwick standin-core)
set(tw_panel_args "${TW_XFCE4_PANEL}" "${TW_DUNST}")
if(NOT TW_XFCE4_PANEL OR NOT TW_DUNST)
  set(tw_panel_args none none)
endif()
add_test(NAME integration/tray_panel
         COMMAND ${TW_RUN_ISOLATED} --bus -- ${XVFB_RUN} -a -n 160 -s "-screen 0 1024x768x24"
                 $<TARGET_FILE:tray_panel> ${tw_panel_args})
set_tests_properties(integration/tray_panel PROPERTIES LABELS integration TIMEOUT 240
                     ENVIRONMENT "TARNWICK_BINARY_DIR=${CMAKE_BINARY_DIR}"
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" RESOURCE_LOCK tw_tray_display)
