# Sound device: the choice of backend, what the backends share, the virtual backend and
# the alsa backend. The ALSA compile flags go to the alsa sources alone; the rest of the
# platform component only links the library.
pkg_check_modules(QELVANO_ALSA REQUIRED alsa)
set(platform_alsa_sources
  ${CMAKE_CURRENT_LIST_DIR}/alsa/pcm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/alsa/dsound.cpp)
set_source_files_properties(${platform_alsa_sources} PROPERTIES
  INCLUDE_DIRECTORIES "${QELVANO_ALSA_INCLUDE_DIRS}"
  COMPILE_OPTIONS "${QELVANO_ALSA_CFLAGS_OTHER}")
list(APPEND PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dsound.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dsound_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/virtual/dsound.cpp
  ${platform_alsa_sources})
list(APPEND PLATFORM_PRIVATE_DEPS ${QELVANO_ALSA_LINK_LIBRARIES})
