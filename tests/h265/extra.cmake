# Streams made by the encoder layer (see fixture_test.cpp), so that the decoder tests run without x265 too.
target_compile_definitions(h265_tests PRIVATE ZEL_H265_DATA_DIR="${dir}/data")
