# Display device: the shared pixel helpers, the virtual backend and the x11 backend on the
# shared X connection (the backend table in the core chooses). As with the window service,
# the X11 compile flags go to the x11 sources alone; the rest of the component only links
# the libraries.
pkg_check_modules(QELVANO_X11_DISPLAY REQUIRED x11 xext xv)
set(platform_x11_display_sources
  ${CMAKE_CURRENT_LIST_DIR}/x11/ddraw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/ddraw_discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/ddraw_images.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/ddraw_shared.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11/ddraw_surfaces.cpp)
set_source_files_properties(${platform_x11_display_sources} PROPERTIES
  INCLUDE_DIRECTORIES "${QELVANO_X11_DISPLAY_INCLUDE_DIRS}"
  COMPILE_OPTIONS "${QELVANO_X11_DISPLAY_CFLAGS_OTHER}")
list(APPEND PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ddraw_clipper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ddraw_monitors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ddraw_stretch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/virtual/ddraw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/virtual/ddraw_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/virtual/ddraw_surface.cpp
  ${platform_x11_display_sources})
list(APPEND PLATFORM_PRIVATE_DEPS ${QELVANO_X11_DISPLAY_LINK_LIBRARIES})
