# The public header compiled as C, and the shared library the host would load.
add_library(colour_header_c OBJECT ${dir}/header_check.c)
set_target_properties(colour_header_c PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
target_include_directories(colour_header_c PRIVATE ${PROJECT_SOURCE_DIR}/colour)
target_compile_options(colour_header_c PRIVATE -Wall -Wextra -pedantic)
target_sources(colour_tests PRIVATE $<TARGET_OBJECTS:colour_header_c>)
add_dependencies(colour_tests zel_conf_screencodec)
target_compile_definitions(colour_tests PRIVATE ZEL_SHARED_LIBRARY_PATH="$<TARGET_FILE:zel_conf_screencodec>")
