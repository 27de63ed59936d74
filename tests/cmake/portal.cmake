# Global shortcuts through the desktop's GlobalShortcuts portal: the stand-in portal on a
# private session bus with no service activation, so no real portal can answer instead.
find_program(DBUS_RUN_SESSION dbus-run-session REQUIRED)
add_executable(portal_shortcuts_bus ${CMAKE_CURRENT_SOURCE_DIR}/desktop_portal/portal_shortcuts_bus.cpp)
target_link_libraries(portal_shortcuts_bus PRIVATE tw_testsupport tw_testmain)
tw_carry_modules(portal_shortcuts_bus)
add_dependencies(portal_shortcuts_bus standin-portal)
add_test(NAME integration/portal_shortcuts
         COMMAND ${TW_RUN_ISOLATED} --bus ${CMAKE_CURRENT_SOURCE_DIR}/standins/notifications/session.conf
                 -- $<TARGET_FILE:portal_shortcuts_bus>)
set_tests_properties(integration/portal_shortcuts PROPERTIES
                     LABELS integration TIMEOUT 120
                     ENVIRONMENT "TARNWICK_BINARY_DIR=${CMAKE_BINARY_DIR}")
