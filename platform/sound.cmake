# Sound device: the choice of backend, what the backends share and the virtual backend.
list(APPEND PLATFORM_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dsound.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dsound_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/virtual/dsound.cpp)
