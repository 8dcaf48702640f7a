# The H.264 library records' 32-bit layout, checked by compiling their headers
# for i386 (syntax only: no 32-bit C library is needed).
find_program(ZEL_CLANGXX clang++)
if(ZEL_CLANGXX)
  add_test(NAME H264Records.LayoutOn32BitTargets
           COMMAND ${ZEL_CLANGXX} --target=i386-linux-gnu -ffreestanding -std=c++20 -fsyntax-only
                   -I${PROJECT_SOURCE_DIR} -x c++ ${dir}/records32_check.cpp)
endif()

# Packets that overflowed a decoder library's heap, fed through the public API.
target_compile_definitions(${target} PRIVATE ZEL_VIDEO_FIXTURE_DIRS="${PROJECT_SOURCE_DIR}/tests/unitcheck/data:${PROJECT_SOURCE_DIR}/tests/upstream/data")
