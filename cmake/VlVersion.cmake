# The program's version identifier: the 40-character source revision, fixed
# when the build tree is configured (zeros outside a git checkout).
execute_process(COMMAND git rev-parse HEAD
                WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                OUTPUT_VARIABLE VL_VERSION_ID
                OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET RESULT_VARIABLE git_result)
if(NOT git_result EQUAL 0 OR NOT VL_VERSION_ID MATCHES "^[0-9a-f]+$")
  set(VL_VERSION_ID "0000000000000000000000000000000000000000")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/vl_version.h.in ${PROJECT_BINARY_DIR}/generated/vl_version.h @ONLY)
