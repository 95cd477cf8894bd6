qelvano_component(platform_ddraw_x11 SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/x11/ddraw_shared.cpp
  DEPS qelvano_platform)
