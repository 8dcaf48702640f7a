# The H.264 adapters built against scripted stand-ins of the encoder and
# decoder libraries: these objects come before the static library on the link
# line, so the real layers over OpenH264 are never pulled in.
target_sources(${target} PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fake_ikp264.cpp
  ${PROJECT_SOURCE_DIR}/video/CEncode264.cpp
  ${PROJECT_SOURCE_DIR}/video/CDecode264.cpp)
