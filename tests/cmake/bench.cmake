# A bench that no longer builds fails this test: it builds the bench targets, which costs
# nothing when the tree is up to date.
add_test(NAME build/benches
         COMMAND ${TW_RUN_ISOLATED} ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target benchmarks
                 --parallel 2)
set_tests_properties(build/benches PROPERTIES LABELS unit TIMEOUT 1800)
