# The interface's own tests: Vitest, ESLint and Prettier, and a type check of its tests.
add_test(NAME ui/vitest COMMAND ${TW_RUN_ISOLATED} ${TW_NPM} exec --offline -- vitest run
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
# The whole run's length follows the machine's load (110 s alone, past 300 s beside a loaded
# suite), so its limit only catches a hang.
set_tests_properties(ui/vitest PROPERTIES LABELS unit TIMEOUT 1200)
add_test(NAME ui/lint COMMAND ${TW_RUN_ISOLATED} ${TW_NPM} run --silent lint WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
add_test(NAME ui/typecheck_tests COMMAND ${TW_RUN_ISOLATED} ${TW_NPM} run --silent typecheck:tests
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
set_tests_properties(ui/lint ui/typecheck_tests PROPERTIES LABELS unit TIMEOUT 300)
