# The zsc tests use the tool's parts directly and run the zsc binary itself (made by requires.cmake).
target_link_libraries(zsc_tests PRIVATE zsc_core)
add_dependencies(zsc_tests zsc)
target_compile_definitions(zsc_tests PRIVATE ZSC_BINARY="$<TARGET_FILE:zsc>")
# The tests' whiteboard codec library (tests/board), for the board family's row of zsc codecs.
if(TARGET zel_fake_boardcodec)
  add_dependencies(zsc_tests zel_fake_boardcodec)
  target_compile_definitions(zsc_tests PRIVATE ZSC_TEST_BOARD_DIR="$<TARGET_FILE_DIR:zel_fake_boardcodec>/")
endif()
