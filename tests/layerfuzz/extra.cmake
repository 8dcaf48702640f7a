# The seeds are made from, and compared with, files of the source tree.
target_compile_definitions(${target} PRIVATE ZEL_LAYER_FUZZ_ROOT="${PROJECT_SOURCE_DIR}")
