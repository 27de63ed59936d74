# The repository's scripts against fixtures of their own: the structure figures' list of
# namespace-scope variables, read from one object file of known ones.
add_library(tw_structure_fixture OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/scripts/structure_fixture.cpp)
add_test(NAME scripts/structure_figures
         COMMAND ${TW_RUN_ISOLATED} ${CMAKE_CURRENT_SOURCE_DIR}/scripts/structure_figures_test
                 ${CMAKE_SOURCE_DIR}/scripts/structure-figures $<TARGET_OBJECTS:tw_structure_fixture>)
set_tests_properties(scripts/structure_figures PROPERTIES LABELS unit)
