# Installs the build into a fresh prefix and runs the kiv found there.
# Usage: cmake -DBUILD_DIR=... -DPREFIX=... -P install_test.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE installed OUTPUT_QUIET)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${installed}")
endif()
execute_process(COMMAND "${PREFIX}/bin/kiv" --version RESULT_VARIABLE status OUTPUT_VARIABLE version)
file(REMOVE_RECURSE "${PREFIX}")
if(NOT status EQUAL 0 OR NOT version STREQUAL "kiv 0.2.2\n")
  message(FATAL_ERROR "the installed kiv printed '${version}' (status ${status})")
endif()
