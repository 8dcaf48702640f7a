# Board codec libraries of our own, written under the exact file name the
# bridge looks for into folders of the build tree that a test names with
# ZEL_DLL_DIR:
#   board_lib/            a library that records every call, with a dependency
#                         (libzel_board_helper.so) that only its own folder holds
#   board_lib_nocreate/   the same without "CreateBoardCodec"
#   dep_probe/            a plain library and its dependency, for the module loader
set(zel_board_dir ${CMAKE_CURRENT_BINARY_DIR}/board_lib)
set(zel_board_nocreate_dir ${CMAKE_CURRENT_BINARY_DIR}/board_lib_nocreate)
set(zel_dep_probe_dir ${CMAKE_CURRENT_BINARY_DIR}/dep_probe)

function(zel_test_library name dir)
  add_library(${name} SHARED ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${ZEL_WARNINGS})
  # No run path: a dependency is found beside the library by our loader alone.
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${dir} SKIP_BUILD_RPATH ON)
endfunction()

zel_test_library(zel_board_helper ${zel_board_dir} ${CMAKE_CURRENT_LIST_DIR}/fake_board_helper.cpp)

zel_test_library(zel_fake_boardcodec ${zel_board_dir} ${CMAKE_CURRENT_LIST_DIR}/fake_board_codec.cpp)
target_compile_definitions(zel_fake_boardcodec PRIVATE ZEL_FAKE_BOARD_WITH_HELPER)
target_link_libraries(zel_fake_boardcodec PRIVATE zel_board_helper)

zel_test_library(zel_fake_boardcodec_nocreate ${zel_board_nocreate_dir} ${CMAKE_CURRENT_LIST_DIR}/fake_board_codec.cpp)
target_compile_definitions(zel_fake_boardcodec_nocreate PRIVATE ZEL_FAKE_BOARD_WITHOUT_CREATE)

foreach(lib zel_fake_boardcodec zel_fake_boardcodec_nocreate)
  set_target_properties(${lib} PROPERTIES OUTPUT_NAME zel_conf_boardcodec PREFIX "" SUFFIX ".dll")
endforeach()

zel_test_library(zel_dep_probe_helper ${zel_dep_probe_dir} ${CMAKE_CURRENT_LIST_DIR}/dep_probe_helper.cpp)
zel_test_library(zel_dep_probe ${zel_dep_probe_dir} ${CMAKE_CURRENT_LIST_DIR}/dep_probe.cpp)
target_link_libraries(zel_dep_probe PRIVATE zel_dep_probe_helper)

add_dependencies(${target} zel_fake_boardcodec zel_fake_boardcodec_nocreate zel_dep_probe)
target_compile_definitions(${target} PRIVATE
  ZEL_TEST_BOARD_DIR="${zel_board_dir}/"
  ZEL_TEST_BOARD_NOCREATE_DIR="${zel_board_nocreate_dir}/"
  ZEL_TEST_BOARD_HELPER_NAME="$<TARGET_FILE_NAME:zel_board_helper>"
  ZEL_TEST_DEP_PROBE_PATH="$<TARGET_FILE:zel_dep_probe>"
  ZEL_TEST_DEP_PROBE_HELPER_NAME="$<TARGET_FILE_NAME:zel_dep_probe_helper>")
