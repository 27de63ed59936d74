# No test reaches the invoking user's home, desktop settings or session bus: every test
# starts through the isolating launcher, and the tests on a session bus of their own run
# again for a stand-in user whose home must stay as it was.
add_test(NAME integration/home_untouched
         COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/isolation/home_untouched.mjs
                 ${CMAKE_CTEST_COMMAND} ${CMAKE_BINARY_DIR} ${TW_RUN_ISOLATED}
                 integration/tray_indicator integration/tray_panel integration/desktop_notify_bus
                 e2e/autostart)
# It runs the tray test's display search again: never beside that test (tray.cmake).
set_tests_properties(integration/home_untouched PROPERTIES LABELS integration TIMEOUT 600
                     RESOURCE_LOCK tw_tray_display)
