# Global hotkeys and lightweight mode in the running application on an X display: XTest
# plays the keys, the X server's window list shows the main window come and go.
find_program(XVFB_RUN xvfb-run REQUIRED)
pkg_check_modules(TW_XKEYS REQUIRED IMPORTED_TARGET xtst x11)
add_executable(hotkeys_x11 ${CMAKE_CURRENT_SOURCE_DIR}/window_shell/hotkeys_x11.cpp)
target_link_libraries(hotkeys_x11 PRIVATE tw_testsupport_libs tw_testmain_libs PkgConfig::TW_XKEYS)
add_dependencies(hotkeys_x11 tarnwick standin-core)
# Each X test starts its search for a free display at a number of its own: two `-a`
# searches started together can pick the same one. No reset when the first case's last
# client leaves: the next case's connection would race the server's reset.
add_test(NAME integration/hotkeys_x11
         COMMAND ${TW_RUN_ISOLATED} ${XVFB_RUN} -a -n 110 -s "-screen 0 1280x800x24 -noreset"
                 $<TARGET_FILE:hotkeys_x11> --gtest_filter=-*InAWaylandSession*)
set_tests_properties(integration/hotkeys_x11 PROPERTIES LABELS integration TIMEOUT 300
                     ENVIRONMENT "TARNWICK_BINARY_DIR=${CMAKE_BINARY_DIR}")
# The same application as a Wayland session sees it: the stand-in GlobalShortcuts portal on
# a private session bus without service activation holds the keys. A GLib critical in the
# application (a D-Bus object used after its release) ends it there, and the test fails.
add_dependencies(hotkeys_x11 standin-portal)
add_test(NAME integration/hotkeys_portal
         COMMAND ${TW_RUN_ISOLATED} --bus ${CMAKE_CURRENT_SOURCE_DIR}/standins/notifications/session.conf
                 -- ${XVFB_RUN} -a -n 160 -s "-screen 0 1280x800x24 -noreset"
                 $<TARGET_FILE:hotkeys_x11> --gtest_filter=*InAWaylandSession*)
set_tests_properties(integration/hotkeys_portal PROPERTIES LABELS integration TIMEOUT 300
                     ENVIRONMENT "TARNWICK_BINARY_DIR=${CMAKE_BINARY_DIR};TARNWICK_BUILD_DIR=${CMAKE_BINARY_DIR};G_DEBUG=fatal-criticals")
