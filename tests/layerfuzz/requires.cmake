# The seeds replay through this build's H.264 and H.265 decoder layers: both families must be in it.
get_property(zel_layerfuzz_h264 GLOBAL PROPERTY ZEL_HAVE_H264)
if(NOT zel_layerfuzz_h264)
  set(zel_tests_missing "the H.264 family is not in the build (openh264 not found)")
endif()
