# The interface's tool chain runs on the Node and npm that scripts/bootstrap pins and links
# from .tools/node, never on whatever node is on PATH (Debian 12's own is too old for it).
set(TW_NODE_HOME ${CMAKE_SOURCE_DIR}/.tools/node)
set(TW_NODE ${TW_NODE_HOME}/bin/node)
set(TW_NPM ${TW_NODE_HOME}/bin/npm)
execute_process(COMMAND ${TW_NODE} --version OUTPUT_VARIABLE tw_node_version
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE tw_node_rc)
string(REGEX REPLACE "^v" "" tw_node_version "${tw_node_version}")
if(NOT tw_node_rc EQUAL 0 OR NOT EXISTS ${TW_NPM} OR tw_node_version VERSION_LESS 20.19)
  message(FATAL_ERROR "No usable Node in ${TW_NODE_HOME} ('${tw_node_version}'): run scripts/bootstrap")
endif()
