# The H.265 adapters built against scripted stand-ins of the encoder and
# decoder libraries: these objects come before the static library on the link
# line, so the real layers over x265 and libde265 are never pulled in.
target_sources(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/fake_ikp265.cpp)
