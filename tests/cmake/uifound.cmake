# The interface frame in headless chromium against the headless application; screenshots of
# both themes land in test-output.
add_test(NAME e2e/ui_frame COMMAND ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/frame.e2e.mjs
                                   $<TARGET_FILE:tarnwick> ${CMAKE_BINARY_DIR}/test-output
                                   $<TARGET_FILE:standin-core>)
set_tests_properties(e2e/ui_frame PROPERTIES LABELS e2e TIMEOUT 120)
