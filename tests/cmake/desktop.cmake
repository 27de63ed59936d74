# Desktop integration: notifications and the autostart entry.
# Desktop notifications through libnotify to the stand-in notification server, on a
# private session bus of their own.
find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
add_executable(desktop_notify_bus ${CMAKE_CURRENT_SOURCE_DIR}/desktop_notify/desktop_notify_bus.cpp)
target_link_libraries(desktop_notify_bus PRIVATE tw_testsupport tw_testmain)
tw_carry_modules(desktop_notify_bus)
add_dependencies(desktop_notify_bus standin-notifications)
add_test(NAME integration/desktop_notify_bus
         COMMAND ${TW_RUN_ISOLATED} --bus ${CMAKE_CURRENT_SOURCE_DIR}/standins/notifications/session.conf
                 -- $<TARGET_FILE:desktop_notify_bus>)
set_tests_properties(integration/desktop_notify_bus PROPERTIES
                     LABELS integration TIMEOUT 120
                     ENVIRONMENT "TARNWICK_BINARY_DIR=${CMAKE_BINARY_DIR}")

# The autostart entry in the running application, driven through the bridge.
add_test(NAME e2e/autostart COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/autostart.e2e.mjs
                                    $<TARGET_FILE:tarnwick>)
set_tests_properties(e2e/autostart PROPERTIES LABELS e2e TIMEOUT 120)
