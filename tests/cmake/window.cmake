# Real GTK windows under Xvfb: the main window's snapshot and the window plugin.
find_program(XVFB_RUN xvfb-run REQUIRED)
add_test(NAME window/test_output_dir COMMAND ${TW_RUN_ISOLATED} ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/test-output)
set_tests_properties(window/test_output_dir PROPERTIES FIXTURES_SETUP tw_test_output LABELS window)

add_executable(main_window_snapshot ${CMAKE_CURRENT_SOURCE_DIR}/window_shell/main_window_snapshot.cpp)
target_link_libraries(main_window_snapshot PRIVATE tarnwick_app PkgConfig::WEBKIT)
tw_carry_modules(main_window_snapshot)
# It links no test helper, so it takes the test programs' own level here.
target_compile_options(main_window_snapshot PRIVATE ${tw_test_debug})
add_test(NAME window/main_window_snapshot
         COMMAND ${TW_RUN_ISOLATED} ${XVFB_RUN} -a -n 140 -s "-screen 0 1280x800x24"
                 $<TARGET_FILE:main_window_snapshot> ${CMAKE_BINARY_DIR}/test-output/main-window.png)
set_tests_properties(window/main_window_snapshot PROPERTIES LABELS window TIMEOUT 120
                     FIXTURES_REQUIRED tw_test_output)

add_executable(window_plugin_gtk ${CMAKE_CURRENT_SOURCE_DIR}/window_shell/window_plugin_gtk.cpp)
target_link_libraries(window_plugin_gtk PRIVATE tw_testsupport tw_testmain PkgConfig::XTST)
tw_carry_modules(window_plugin_gtk)
add_test(NAME window/window_plugin_gtk
         COMMAND ${TW_RUN_ISOLATED} ${XVFB_RUN} -a -n 150 -s "-screen 0 1280x800x24" $<TARGET_FILE:window_plugin_gtk>)
set_tests_properties(window/window_plugin_gtk PROPERTIES LABELS window TIMEOUT 120)
