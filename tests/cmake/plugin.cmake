# Core-API plugin commands called from a chromium page through the bridge, against the
# stand-in core.
find_program(NODE_PROGRAM node REQUIRED)
add_test(NAME e2e/plugin_core_api
         COMMAND ${NODE_PROGRAM} ${CMAKE_SOURCE_DIR}/ui/e2e/plugin.e2e.mjs $<TARGET_FILE:tarnwick>
                 $<TARGET_FILE:standin-core>)
set_tests_properties(e2e/plugin_core_api PROPERTIES LABELS e2e TIMEOUT 120)
