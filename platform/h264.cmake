# H.264 decoder library: libavcodec's H.264 decoder behind the decoder library's calls.
# libavcodec's compile flags go to its one source; the component only links the libraries.
pkg_check_modules(QELVANO_AVCODEC REQUIRED libavcodec libavutil)
set(platform_h264_sources ${CMAKE_CURRENT_LIST_DIR}/h264_decoder.cpp)
set_source_files_properties(${platform_h264_sources} PROPERTIES
  INCLUDE_DIRECTORIES "${QELVANO_AVCODEC_INCLUDE_DIRS}"
  COMPILE_OPTIONS "${QELVANO_AVCODEC_CFLAGS_OTHER}")
list(APPEND PLATFORM_SOURCES ${platform_h264_sources})
list(APPEND PLATFORM_PRIVATE_DEPS ${QELVANO_AVCODEC_LINK_LIBRARIES})
