# Display device: the choice of backend, the shared pixel helpers and the virtual backend.
# The x11 backend is a component of its own (display.backends.cmake).
list(APPEND PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ddraw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ddraw_stretch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/virtual/ddraw.cpp)
list(APPEND PLATFORM_DEPS qelvano_platform_ddraw_x11)
