# The layers over libavcodec, compared with OpenH264's and libde265's own decoders: only in a build whose
# decoders are libavcodec's, with the H.264 family (its encoder makes the streams, OpenH264's decoder is the
# reference) and libde265 to compare with.
get_property(zel_avcodec_test_h264 GLOBAL PROPERTY ZEL_HAVE_H264)
if(NOT ZEL_VIDEO_DECODER STREQUAL "avcodec")
  set(zel_tests_missing "the build's video decoders are ${ZEL_VIDEO_DECODER}, not avcodec")
elseif(NOT zel_avcodec_test_h264)
  set(zel_tests_missing "the H.264 family (openh264), whose streams and decoder it compares with")
else()
  pkg_check_modules(ZEL_AVCODEC_TEST_DE265 QUIET IMPORTED_TARGET libde265)
  if(NOT ZEL_AVCODEC_TEST_DE265_FOUND)
    set(zel_tests_missing "libde265 (libde265-dev), the decoder its pictures are compared with")
  endif()
endif()
