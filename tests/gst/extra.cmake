# The GStreamer tests load the build's plugin into their own process and run real pipelines through it.
# Without the plugin (no GStreamer, or ZEL_BUILD_GST=OFF) the binary holds one test that says so.
if(TARGET gstzsc)
  pkg_check_modules(ZSC_GST_TEST QUIET IMPORTED_TARGET
    gstreamer-1.0 gstreamer-video-1.0 gstreamer-app-1.0 gstreamer-check-1.0 gio-2.0 x11)
  if(NOT ZSC_GST_TEST_FOUND)
    message(WARNING "gst_tests: GStreamer's app and check libraries or X11 not found "
                    "(libgstreamer-plugins-base1.0-dev libgstreamer1.0-dev libx11-dev): the plugin is built, not tested.")
  endif()
endif()
if(TARGET gstzsc AND ZSC_GST_TEST_FOUND)
  target_link_libraries(${target} PRIVATE PkgConfig::ZSC_GST_TEST)
  add_dependencies(${target} gstzsc)
  target_compile_definitions(${target} PRIVATE
    ZSC_GST_TESTS=1
    ZSC_GST_PLUGIN_DIR="${ZSC_GST_PLUGIN_DIR}"
    ZSC_GST_REGISTRY="${CMAKE_CURRENT_BINARY_DIR}/gst_test_registry.bin")
endif()

# gst-inspect-1.0 and gst-launch-1.0 on the installed plugin; they cannot load a sanitizer build's plugin.
if(TARGET gstzsc AND NOT ZEL_SANITIZE AND NOT ZEL_BUILD_FUZZ)
  add_test(NAME GstPluginInstalledIntoPrefix COMMAND ${CMAKE_CURRENT_LIST_DIR}/install_check.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(GstPluginInstalledIntoPrefix PROPERTIES TIMEOUT 180)
endif()
