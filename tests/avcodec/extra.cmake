# libde265 beside the library's own decoders, the H.264 fixture of the access-unit check, and a program that
# installs no log callback of its own (the host that leaves libavutil's default in place).
target_link_libraries(${target} PRIVATE PkgConfig::ZEL_AVCODEC_TEST_DE265)
add_executable(zel_avcodec_log_default ${dir}/log_default_main.cpp)
target_compile_options(zel_avcodec_log_default PRIVATE ${ZEL_WARNINGS})
target_link_libraries(zel_avcodec_log_default PRIVATE zelsc_static)
add_dependencies(${target} zel_avcodec_log_default)
target_compile_definitions(${target} PRIVATE
  ZEL_AVCODEC_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/unitcheck/data"
  ZEL_AVCODEC_LOG_DEFAULT="$<TARGET_FILE:zel_avcodec_log_default>")
