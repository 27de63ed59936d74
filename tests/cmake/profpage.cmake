# The profiles page in headless chromium against the headless application and a local
# subscription server; the three-profile screenshot lands in test-output.
add_test(NAME e2e/ui_profiles COMMAND ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/profiles.e2e.mjs
                                      $<TARGET_FILE:tarnwick> ${CMAKE_BINARY_DIR}/test-output
                                      $<TARGET_FILE:standin-core>)
set_tests_properties(e2e/ui_profiles PROPERTIES LABELS e2e TIMEOUT 180)
