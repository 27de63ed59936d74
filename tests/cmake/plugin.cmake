# Core-API plugin commands called from a chromium page through the bridge, against the
# stand-in core.
add_test(NAME e2e/plugin_core_api
         COMMAND ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/plugin.e2e.mjs $<TARGET_FILE:tarnwick>
                 $<TARGET_FILE:standin-core>)
set_tests_properties(e2e/plugin_core_api PROPERTIES LABELS e2e TIMEOUT 120)
