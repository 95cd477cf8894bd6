# Window services: the virtual backend and the x11 backend with the shared X connection
# (the choice between them is the backend table's, in the core). The X11 compile flags go to the x11 sources alone; the rest of the
# platform component only links the libraries.
pkg_check_modules(QELVANO_X11_WINDOW REQUIRED x11 xrandr)
set(platform_x11_window_sources
  ${CMAKE_CURRENT_LIST_DIR}/x11/connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/followed_windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/window.cpp)
set_source_files_properties(${platform_x11_window_sources} PROPERTIES
  INCLUDE_DIRECTORIES "${QELVANO_X11_WINDOW_INCLUDE_DIRS}"
  COMPILE_OPTIONS "${QELVANO_X11_WINDOW_CFLAGS_OTHER}")
list(APPEND PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/virtual/window.cpp
  ${platform_x11_window_sources})
list(APPEND PLATFORM_PRIVATE_DEPS ${QELVANO_X11_WINDOW_LINK_LIBRARIES})
