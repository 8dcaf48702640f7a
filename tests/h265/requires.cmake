# The player-window test draws windows with Xlib on an Xvfb of its own: without X11 the suite is left out.
pkg_check_modules(H265_TEST_X11 QUIET IMPORTED_TARGET x11)
if(NOT H265_TEST_X11_FOUND)
  set(zel_tests_missing "X11 (libx11-dev), which its player-window test needs")
endif()
