# The access units kept as fixtures beside the tests.
target_compile_definitions(${target} PRIVATE ZEL_UNITCHECK_DATA_DIR="${dir}/data")
# The H.265 streams our encoder layer recorded, shared with the h265 suite (tests/h265/fixtures.h).
target_compile_definitions(${target} PRIVATE ZEL_H265_DATA_DIR="${dir}/../h265/data")
