# The real window under Xvfb on the embedded interface: a paste from the GTK clipboard and
# a profile file dropped on the window through X drag and drop (XTest moves the pointer).
add_executable(paste_and_drop ${CMAKE_CURRENT_SOURCE_DIR}/window_shell/paste_and_drop.cpp)
target_link_libraries(paste_and_drop PRIVATE tarnwick_app PkgConfig::WEBKIT PkgConfig::XTST)
tw_carry_modules(paste_and_drop)
# It links no test helper, so it takes the test programs' own level here.
target_compile_options(paste_and_drop PRIVATE ${tw_test_debug})
find_program(XVFB_RUN xvfb-run REQUIRED)
add_test(NAME window/paste_and_drop
         COMMAND ${TW_RUN_ISOLATED} ${XVFB_RUN} -a -n 120 -s "-screen 0 1280x800x24" $<TARGET_FILE:paste_and_drop>)
set_tests_properties(window/paste_and_drop PROPERTIES LABELS window TIMEOUT 120)
# The same plugins in the running headless application, called from a chromium page.
add_test(NAME e2e/shell_plugins COMMAND ${TW_RUN_ISOLATED} ${TW_NODE} ${CMAKE_SOURCE_DIR}/ui/e2e/shell-plugins.e2e.mjs
                                        $<TARGET_FILE:tarnwick>)
set_tests_properties(e2e/shell_plugins PROPERTIES LABELS e2e TIMEOUT 120)
