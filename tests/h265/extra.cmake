# Streams made by the encoder layer (see fixture_test.cpp), so that the decoder tests run without x265 too.
target_compile_definitions(h265_tests PRIVATE ZEL_H265_DATA_DIR="${dir}/data")

# The X11 step is tested against windows the test makes with Xlib on an Xvfb of its own.
pkg_check_modules(H265_TEST_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(h265_tests PRIVATE PkgConfig::H265_TEST_X11)
