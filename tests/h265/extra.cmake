# Streams made by the encoder layer (see fixture_test.cpp), so that the decoder tests run without x265 too.
target_compile_definitions(h265_tests PRIVATE ZEL_H265_DATA_DIR="${dir}/data")

# The adapters over scripted libraries: fake_layers.cpp defines the H.265
# library calls, and being linked ahead of zelsc_static it is what the adapters
# reach (the layers over x265 and libde265 are then not linked in).
add_executable(h265_fake_tests ${dir}/fake_layers.cpp ${dir}/fake_layer_checks.cpp)
target_compile_options(h265_fake_tests PRIVATE ${ZEL_WARNINGS})
target_link_libraries(h265_fake_tests PRIVATE zelsc_static GTest::gtest GTest::gtest_main)
gtest_discover_tests(h265_fake_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 ENVIRONMENT "${zel_test_environment}")

# The X11 step is tested against windows the test makes with Xlib on an Xvfb of its own.
pkg_check_modules(H265_TEST_X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(h265_tests PRIVATE PkgConfig::H265_TEST_X11)
