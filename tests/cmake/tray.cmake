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
