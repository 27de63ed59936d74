# The interface's own tests, the browser test against the headless application, and the
# main window under Xvfb.
add_test(NAME ui/vitest COMMAND ${TW_NPM} exec --offline -- vitest run
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
set_tests_properties(ui/vitest PROPERTIES LABELS unit TIMEOUT 300)
# ESLint and Prettier over the interface, and a type check of its tests.
add_test(NAME ui/lint COMMAND ${TW_NPM} run --silent lint WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
add_test(NAME ui/typecheck_tests COMMAND ${TW_NPM} run --silent typecheck:tests
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
set_tests_properties(ui/lint ui/typecheck_tests PROPERTIES LABELS unit TIMEOUT 300)

add_test(NAME e2e/shell_bridge COMMAND ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/bridge.e2e.mjs
                                       $<TARGET_FILE:tarnwick>)
set_tests_properties(e2e/shell_bridge PROPERTIES LABELS e2e TIMEOUT 120)

add_executable(main_window_snapshot ${CMAKE_CURRENT_SOURCE_DIR}/window_shell/main_window_snapshot.cpp)
target_link_libraries(main_window_snapshot PRIVATE tarnwick_app)
find_program(XVFB_RUN xvfb-run REQUIRED)
add_test(NAME window/main_window_snapshot
         COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24"
                 $<TARGET_FILE:main_window_snapshot> ${CMAKE_BINARY_DIR}/test-output/main-window.png)
set_tests_properties(window/main_window_snapshot PROPERTIES LABELS window TIMEOUT 120
                     FIXTURES_REQUIRED tw_test_output)
add_test(NAME window/test_output_dir COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/test-output)
set_tests_properties(window/test_output_dir PROPERTIES FIXTURES_SETUP tw_test_output LABELS window)
