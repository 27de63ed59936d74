# The window plugin against a real GTK window under Xvfb.
find_program(XVFB_RUN xvfb-run REQUIRED)
add_executable(window_plugin_gtk ${CMAKE_CURRENT_SOURCE_DIR}/window_shell/window_plugin_gtk.cpp)
target_link_libraries(window_plugin_gtk PRIVATE tw_testsupport tw_testmain PkgConfig::XTST)
add_test(NAME window/window_plugin_gtk
         COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24" $<TARGET_FILE:window_plugin_gtk>)
set_tests_properties(window/window_plugin_gtk PROPERTIES LABELS window TIMEOUT 120)
