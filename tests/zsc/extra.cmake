# The zsc tests use the tool's parts directly and run the zsc binary itself (made by requires.cmake).
target_link_libraries(zsc_tests PRIVATE zsc_core)
add_dependencies(zsc_tests zsc)
target_compile_definitions(zsc_tests PRIVATE ZSC_BINARY="$<TARGET_FILE:zsc>")
