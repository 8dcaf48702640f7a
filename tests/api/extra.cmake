# A host program that sees nothing but the public header and the shared library.
add_executable(zel_host_check ${CMAKE_CURRENT_SOURCE_DIR}/api/host/host_check.cpp)
set_target_properties(zel_host_check PROPERTIES CXX_STANDARD 11 CXX_EXTENSIONS OFF)
target_include_directories(zel_host_check PRIVATE ${PROJECT_SOURCE_DIR}/api)
target_compile_options(zel_host_check PRIVATE -Wall -Wextra -pedantic)
target_link_libraries(zel_host_check PRIVATE zel_conf_screencodec)
add_dependencies(api_tests zel_host_check)
target_compile_definitions(api_tests PRIVATE
  ZEL_HOST_CHECK_PATH="$<TARGET_FILE:zel_host_check>"
  ZEL_SHARED_LIBRARY_PATH="$<TARGET_FILE:zel_conf_screencodec>")

# The installed library, header, pkg-config file and CMake package are enough for a host.
if(NOT ZEL_SANITIZE AND NOT ZEL_BUILD_FUZZ)
  add_test(NAME InstallAndBuildHostsWithPkgConfigAndCMake
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/api/install_check.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
                   ${CMAKE_COMMAND} "$<AND:$<BOOL:${ZEL_BUILD_TOOLS}>,$<TARGET_EXISTS:zsc>>")
endif()
target_compile_definitions(api_tests PRIVATE ZEL_PROJECT_VERSION="${PROJECT_VERSION}")
