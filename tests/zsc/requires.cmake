# The zsc tests need the tool, which needs CLI11, libpng and X11; tools/CMakeLists.txt says which is missing.
include(${PROJECT_SOURCE_DIR}/tools/CMakeLists.txt)
if(NOT TARGET zsc_core)
  set(zel_tests_missing "the zsc tool is not built")
endif()
